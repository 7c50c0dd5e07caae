// Question HTML between the editor, the banks and the display.
//
// Stored form (what question banks and exam banks hold, and what other
// installations read back, so it never changes):
// - a picture is an IMG element whose src is
//   "data:image/" + extension + ";base64," + the file's bytes in Base64;
// - an attachment is an A element whose href is
//   "file:///" + "data:myfile/" + extension + ";base64," + the file's bytes
//   ("data:myfile/;base64," when the file name had no extension).
// Extensions are ASCII-lower-cased; the file's name and folder are not kept.
//
// Tag names are found in either case (WebKit writes <img>/<a>, banks from
// elsewhere hold <IMG>/<A>); attribute names are lower-case as every editor
// writes them. Texts are GBK; file paths on disk are UTF-8.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace contentkit {

// Reads the editor's document: returns the body element's outerHTML (GBK),
// e.g. "<body contenteditable=\"true\">…</body>", or nullopt when there is
// no document. The editor window implements it with a script run in its web
// view ("document.body.outerHTML") and converts the result to GBK. It is
// called once, on the GUI thread; a script run there may let other handlers
// run before it returns.
using BodyHtmlReader = std::function<std::optional<std::string>()>;

// The inner HTML of the editor's body: the text between the end of the body's
// start tag and the first following "</body>" in any case. When the text
// holds no tag, shows "不是网页内容。" and returns "errer"; when it has no body
// end tag, shows "没有找到body" and returns "error" (the boxes go through
// platform::dialogs()).
std::string get_editor_body_html(const BodyHtmlReader& read_body_outer_html);

// Packs every picture whose src names a readable local file ("file:///…",
// "file://localhost/…" or an absolute "/…" path; "&amp;" and percent escapes
// are decoded first) into the stored form, in place. Sources that are not
// local paths (data:, http:, https:, relative) are left alone silently. Only
// regular files are read. A local file that cannot be read or is empty keeps
// its src; such sources are returned (each once, in document order) so that
// the caller can warn that they were not packed. Never throws.
std::vector<std::string> inline_images(std::string& html);

// The same for attachments: A elements whose first attribute is
// href="file:///…" and whose start tag ends right after that value. Links
// already packed ("file:///data:…") are left alone silently.
std::vector<std::string> inline_attachments(std::string& html);

// Writes each inline picture to a new temporary file (unique name, created
// exclusively with mode 0600, named by the stored extension when that is
// letters and digits, else ".jpg") and points its src at the file as a
// "file:///…" URL. The same data twice gives one file. Sources that are not
// inline pictures, and pictures whose file cannot be written, are left as
// they are. The paths of the files written are added to `written` when given.
// Never throws.
void extract_inline_images(std::string& html, std::vector<std::string>* written = nullptr);

// The same for inline attachments; an attachment without a usable extension
// is written without one. The href becomes "file:///" + the file's path in
// URL form ("%20" for spaces).
void extract_inline_attachments(std::string& html, std::vector<std::string>* written = nullptr);

// The major version of the browser engine the programs show HTML with.
// WebKit shows "data:" pictures itself, so they stay inline.
inline constexpr int kBrowserMajorVersion = 11;

// Prepares stored content for display: pictures are unpacked only for an
// engine older than version 9, attachments always.
void unpack_for_display(std::string& html, int browser_major_version = kBrowserMajorVersion,
                        std::vector<std::string>* written = nullptr);

}  // namespace contentkit
