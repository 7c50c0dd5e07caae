// What the question editor's toolbar does, and the script text it sends to
// the web view. Free of any window; texts here are UTF-8 (the web view's side).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace authoring {

enum class EditorAction {
  None,          // a blank button under the font, size and colour boxes
  Separator,
  ForeColour,    // the front colour picker's colour
  BackColour,    // the background colour picker's colour
  Command,       // a document editing command by name
  EngineCommand, // cut, copy, paste, undo, redo: the engine's own
  InsertPicture,
  CreateLink,
  ScreenCapture,
  InsertFile,
};

struct EditorButton {
  int index = 0;  // the index the toolbar's click reports
  EditorAction action = EditorAction::None;
  const char* command = "";  // the editing command's or the engine command's name
  const char* tip = "";
  const char* icon = "";   // desktop theme icon name
  const char* glyph = "";  // drawn when the theme has no such icon
  const char* spoken = "";  // what screen readers say for a button without a tip
};

// All 37 buttons, by index; the first row ends at index 15.
const std::vector<EditorButton>& editor_buttons();
inline constexpr int kFirstRowLast = 15;

// A JavaScript string literal (double-quoted) holding `utf8`: quotes,
// backslashes, line breaks, U+2028/U+2029 and other control characters escaped.
std::string js_string(const std::string& utf8);

// document.execCommand(name, false[, value]) as a script.
std::string exec_command_script(const std::string& name, const std::optional<std::string>& value = std::nullopt);

// "#rrggbb".
std::string css_colour(unsigned char red, unsigned char green, unsigned char blue);

// A local path as a "file:///" URL: "/" separators, and every byte outside
// the URL-safe set (spaces, "%", quotes, non-ASCII) percent-escaped.
std::string file_url(const std::string& path_utf8);

// Text made safe to stand in HTML content or an attribute value.
std::string html_escape(const std::string& utf8);

// The picture inserted for a local file, and the link for an attached file.
std::string picture_html(const std::string& path_utf8);
// A picture held inline, in the form a question stores it:
// "data:image/" + extension + ";base64," + the bytes.
std::string inline_picture_html(const std::string& extension, std::string_view bytes);
std::string attachment_html(const std::string& path_utf8, const std::string& name_utf8);

// A script that inserts `html_utf8` at the editor's selection, or at the end
// of the body's last paragraph (of the body when it ends in no paragraph)
// when the document has no selection inside the body.
std::string insert_html_script(const std::string& html_utf8);

// A script that makes the body hold exactly `html_utf8` (an empty body for "").
std::string set_body_script(const std::string& html_utf8);

// A script that makes the body a new question's, with the caret inside.
std::string new_question_script();

// Pictures that came in by paste or drop live in the page only ("blob:"
// addresses, gone with the page) or as inline data of another form than the
// stored one. The first script starts reading each such picture inside the
// page and, as each is read, points it at its bytes in the stored form
// (the type as the page read it, "image/jpg" when that was none of a picture);
// it gives how many it started. The second gives "pending,failed" until the
// pending count is 0; what failed keeps its address.
extern const char* const kPackPastedPicturesScript;
extern const char* const kPastedPicturesProgressScript;

// HTML read from the editor (UTF-8) as GBK; a character GBK cannot hold
// becomes a numeric character reference instead of being lost.
std::string html_utf8_to_gbk(const std::string& utf8);

// The body of a new question: one empty paragraph, so that the first line
// typed stands in a paragraph as the lines after an Enter do.
extern const char* const kEmptyQuestionBody;

// The editor's blank document (UTF-8), and a script that gives "true" once
// that document (not the engine's first empty page) is loaded and editable.
extern const char* const kEditorBlankPage;
extern const char* const kEditorReadyScript;

// The name under which the editor's document reports clicks and focus to the
// program, and the script that sets that up and makes Enter start paragraphs.
extern const char* const kEditorMessageHandler;
std::string editor_setup_script();

// Gives the body (the question, an editable field to screen readers) the
// page's focus afresh, keeping its caret: screen readers hear of it anew.
extern const char* const kEditorFocusBodyScript;

// Lays the body out anew, which gives it a new accessible object. Orca passes
// over the focus of the object it last followed a caret in (also one the
// program moved while the page had no focus): run before the page gets the
// focus, so that coming into the question is heard.
extern const char* const kEditorRenewBodyScript;

}  // namespace authoring
