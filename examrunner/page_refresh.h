// Keeping a question's refresh out of the page files. A content-security
// policy does not govern <meta http-equiv="refresh">: a desktop browser
// showing the report page would reload it without end, or leave it for any
// address, whatever the policy says. And keeping each question's content
// from taking in the rest of the page.
#pragma once
#include <string>
#include <string_view>

namespace examrunner {

// `page` (GBK HTML) without its refresh elements: every META start tag whose
// http-equiv attribute says "refresh" (letters in any case, quoted either way
// or not at all, character references decoded, blanks around it ignored) is
// left out, as an HTML parser finds the tags: not inside comments, attribute
// values or the text of elements such as TITLE or TEXTAREA. A tag that only a
// parser in another state would find there (inside an SVG element, say) keeps
// its text but has its "<" written as "&lt;", which reads the same in those
// places and is no tag. Nothing else changes.
std::string without_refresh(std::string_view page);

// A question's content (GBK HTML) as it goes into a page, so that nothing of
// it takes in the questions after it: its NUL bytes left out, and followed
// by what ends whatever it leaves open (as a content cut short at a NUL by
// the bank leaves it): a comment, a tag or its quoted attribute value, the
// text of an element such as TITLE or TEXTAREA; a PLAINTEXT tag, which
// nothing ends, has its "<" written as "&lt;". Content that leaves nothing
// open is kept byte for byte.
std::string closed_off(std::string_view content);

}  // namespace examrunner
