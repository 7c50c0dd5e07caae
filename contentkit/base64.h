// Base64 in the standard alphabet with "=" padding and no line breaks: the
// text form of binary values kept inside text (the enciphered exam-bank
// password, pictures and attachments inside question HTML).
#pragma once
#include <string>
#include <string_view>

namespace contentkit {

// The Base64 characters of `bytes`; the empty input gives the empty text.
std::string base64_encode(std::string_view bytes);
// The same characters appended to `out`, with no copy in between.
void base64_encode_append(std::string_view bytes, std::string& out);

// The bytes a Base64 text stands for. Lenient and never failing, so that
// old or damaged data still decodes the way it always has:
// - only whole groups of 4 characters count; 1 to 3 trailing characters
//   are ignored;
// - every character outside the alphabet ("=", blanks, line breaks, bytes
//   of 128 and above) is a position of its own with the value 0;
// - the result loses 2 bytes at its end when "==" occurs anywhere in the
//   text, else 1 when "=" occurs anywhere.
std::string base64_decode(std::string_view text);

}  // namespace contentkit
