/*
 * Holds the editor's toolbar table and builds the JavaScript text the program runs in the web
 * view. The escapers js_string, file_url and html_escape feed the HTML and script builders, so
 * inserted text reaches the page as literal data. The fixed scripts keep their state on the page's
 * window; the picture packing script and its progress script share one job object there.
 * html_utf8_to_gbk carries editor HTML back the other way.
 */
#include "authoring/editor_commands.h"

#include <algorithm>
#include <cstdio>

#include "contentkit/base64.h"
#include "platform/gbk.h"

namespace authoring {

const char* const kEmptyQuestionBody = "<p><br></p>";

// The qs-editor meta is the mark kEditorReadyScript checks, together with an editable body, to
// tell this page apart from any other.
const char* const kEditorBlankPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta name=\"qs-editor\"></head>"
    "<body role=\"textbox\" aria-multiline=\"true\" aria-label=\"题目内容\"><p><br></p></body></html>";

const char* const kEditorReadyScript =
    "!!(document.querySelector(\"meta[name=qs-editor]\") && document.body && document.body.isContentEditable)";

const char* const kEditorMessageHandler = "qsEditor";

// Pending goes up before any read settles, so the returned number counts every read started. A bad
// response, an empty blob or a read error counts as failed, and the last then lowers pending on
// every path. A picture whose src changed during its read is left as it now is.
const char* const kPackPastedPicturesScript = R"((function(){
var stored=/^data:image\/[a-z0-9.+-]+;base64,[a-z0-9+\/]*={0,2}$/i;
var job={pending:0,failed:0};window.qsPastedPictures=job;
Array.prototype.forEach.call(document.body.getElementsByTagName("img"),function(img){
var src=img.getAttribute("src")||"";
if(!/^(blob|data):/i.test(src)||stored.test(src))return;
job.pending++;
fetch(src).then(function(r){if(!r.ok)throw 0;return r.blob();}).then(function(b){
if(!b.size)throw 0;
return new Promise(function(ok,no){var f=new FileReader();f.onload=function(){ok(f.result);};f.onerror=no;f.readAsDataURL(b);})
.then(function(url){
var type=b.type.split(";")[0].trim().toLowerCase();
if(!/^image\/[a-z0-9.+-]+$/.test(type))type="image/jpg";
if(img.getAttribute("src")===src)img.setAttribute("src","data:"+type+";base64,"+url.slice(url.indexOf(",")+1));
});
}).catch(function(){job.failed++;}).then(function(){job.pending--;});
});
return job.pending;
})())";

// Gives "0,0" when the packing script never ran in this page.
const char* const kPastedPicturesProgressScript =
    "(function(){var j=window.qsPastedPictures;return j?j.pending+\",\"+j.failed:\"0,0\";})()";

// Focusing can move the caret, so the first range is kept before blur and focus and put back
// afterwards. The script gives false when there is no body.
const char* const kEditorFocusBodyScript =
    "(function(){var b=document.body,s=getSelection();if(!b)return false;"
    "var r=s.rangeCount?s.getRangeAt(0):null;b.blur();b.focus();"
    "if(r){s.removeAllRanges();s.addRange(r);}return true;})()";

// Reading offsetHeight forces a layout with display set to flow-root. The style attribute is then
// restored exactly, or removed when there was none, and layout is forced again.
const char* const kEditorRenewBodyScript =
    "(function(){var b=document.body;if(!b)return false;var s=b.getAttribute(\"style\");"
    "b.style.display=\"flow-root\";b.offsetHeight;"
    "if(s===null)b.removeAttribute(\"style\");else b.setAttribute(\"style\",s);b.offsetHeight;return true;})()";

// The qsEditorTells flag keeps a repeated run from adding the listeners twice. Both listeners use
// the capture phase, and an error from a missing message handler is swallowed.
std::string editor_setup_script() {
  // A press anywhere in the page, or the page getting the keyboard focus, is
  // told to the program; the toolkit sees neither from inside the page.
  return std::string("(function(){document.execCommand(\"defaultParagraphSeparator\",false,\"p\");"
                     "if(!window.qsEditorTells){window.qsEditorTells=true;"
                     "var tell=function(){try{window.webkit.messageHandlers.") +
         kEditorMessageHandler +
         ".postMessage(\"focus\");}catch(e){}};"
         "document.addEventListener(\"mousedown\",tell,true);window.addEventListener(\"focus\",tell,true);}"
         "return true;})()";
}

namespace {

using A = EditorAction;

EditorButton blank(int i) { return {i, A::None}; }
EditorButton separator(int i) { return {i, A::Separator}; }

// Entries are pushed in index order, 0 to 36, so each entry's index equals its place in the
// vector. Fields follow the struct order: index, action, command, tip, icon, glyph, spoken.
std::vector<EditorButton> make_buttons() {
  std::vector<EditorButton> b;
  for (int i = 0; i <= 5; ++i) b.push_back(blank(i));
  b.push_back({6, A::ForeColour, "foreColor", "前景色，从右侧选", "format-text-color", "A"});
  for (int i = 7; i <= 9; ++i) b.push_back(blank(i));
  b.push_back({10, A::BackColour, "backColor", "背景色，从右侧选", "format-fill-color", "A"});
  for (int i = 11; i <= 13; ++i) b.push_back(blank(i));
  b.push_back(separator(14));
  b.push_back({15, A::Command, "bold", "加粗", "format-text-bold", "B"});
  b.push_back({16, A::Command, "italic", "倾斜", "format-text-italic", "I"});
  b.push_back({17, A::Command, "underline", "下划线", "format-text-underline", "U"});
  b.push_back({18, A::Command, "strikeThrough", "删除线", "format-text-strikethrough", "S"});
  b.push_back(separator(19));
  b.push_back({20, A::Command, "justifyLeft", "分散对齐，同左对齐", "format-justify-left", "≡"});
  b.push_back({21, A::Command, "justifyCenter", "居中", "format-justify-center", "≡"});
  b.push_back({22, A::Command, "justifyRight", "右对齐", "format-justify-right", "≡"});
  b.push_back(separator(23));
  b.push_back({24, A::Command, "superscript", "上标", "", "x²"});
  b.push_back({25, A::Command, "subscript", "下标", "", "x₂"});
  b.push_back({26, A::InsertPicture, "", "插入一张图片，插入后可以调整", "insert-image", "图"});
  b.push_back({27, A::EngineCommand, "cut", "剪切选中的内容", "edit-cut", "剪"});
  b.push_back({28, A::EngineCommand, "copy", "复制选中的内容", "edit-copy", "复"});
  b.push_back({29, A::EngineCommand, "paste", "从其它地方粘贴到此处", "edit-paste", "粘"});
  b.push_back({30, A::EngineCommand, "undo", "撤消到上一步", "edit-undo", "↶"});
  b.push_back({31, A::EngineCommand, "redo", "重复到下一步", "edit-redo", "↷"});
  b.push_back({32, A::CreateLink, "createLink",
               "插入链接。如果用fttp:///(可用ftp://)开头，将会加载文件到数据库中", "insert-link", "链"});
  b.push_back({33, A::Command, "unlink", "断开链接", "", "断"});
  b.push_back(separator(34));
  b.push_back({35, A::ScreenCapture, "", "", "camera-photo", "屏", "插入屏幕截图"});
  b.push_back({36, A::InsertFile, "", "插入本机上的文件，不要太大了。", "mail-attachment", "附"});
  return b;
}

void hex4(std::string& out, unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", v);
  out += buf;
}

}  // namespace

const std::vector<EditorButton>& editor_buttons() {
  static const std::vector<EditorButton> buttons = make_buttons();
  return buttons;
}

std::string js_string(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\u003c"; break;
      case '\'': out += "\\u0027"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          hex4(out, c);
        } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
          // U+2028 and U+2029 end a line inside older script engines' literals.
          hex4(out, static_cast<unsigned char>(s[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
          // Skips the two continuation bytes already written as the escape.
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// ("foreColor", "#ff0000") gives document.execCommand("foreColor", false, "#ff0000"); with no
// value there is no third argument.
std::string exec_command_script(const std::string& name, const std::optional<std::string>& value) {
  return "document.execCommand(" + js_string(name) + ", false" + (value ? ", " + js_string(*value) : "") + ")";
}

// (255, 0, 16) gives "#ff0010"; seven characters and the terminator fill the buffer.
std::string css_colour(unsigned char r, unsigned char g, unsigned char b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", r, g, b);
  return buf;
}

std::string file_url(const std::string& path) {
  std::string p = path;
  for (auto& c : p)
    if (c == '\\') c = '/';
  while (!p.empty() && p[0] == '/') p.erase(0, 1);
  std::string out = "file:///";
  for (unsigned char c : p) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("/-_.~:").find(static_cast<char>(c)) != std::string_view::npos;
    if (safe) {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Only these four characters change; the single quote and every other byte pass through.
std::string html_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// file_url escapes '"', so the URL cannot end the double-quoted src.
std::string picture_html(const std::string& path) { return "<img src=\"" + file_url(path) + "\">"; }

// The extension goes in as given, and the bytes are appended to the same string as base64.
std::string inline_picture_html(const std::string& extension, std::string_view bytes) {
  std::string html = "<img src=\"data:image/" + extension + ";base64,";
  contentkit::base64_encode_append(bytes, html);
  return html + "\">";
}

std::string attachment_html(const std::string& path, const std::string& name) {
  return "<a href=\"" + file_url(path) + "\">" + html_escape(name) + "</a>";
}

// With no selection in the body, the caret goes into the body's last child when that child is a P
// element and also the body's last node. It goes before that paragraph's trailing BR when there is
// one, as in an empty paragraph, or else at its end. Otherwise the caret goes to the body's end.
// The script gives insertHTML's result.
std::string insert_html_script(const std::string& html) {
  return "(function(){var b=document.body,s=window.getSelection();"
         "if(!s.rangeCount||!b.contains(s.getRangeAt(0).commonAncestorContainer)){"
         "b.focus();var l=b.lastElementChild,r=document.createRange();"
         "var t=l&&l===b.lastChild&&l.tagName===\"P\"?l:b,c=t.lastChild;"
         "if(t===l&&c&&c.nodeName===\"BR\"){r.setStartBefore(c);r.collapse(true);}"
         "else{r.selectNodeContents(t);r.collapse(false);}"
         "s.removeAllRanges();s.addRange(r);}"
         "return document.execCommand(\"insertHTML\",false," +
         js_string(html) + ");})()";
}

// The HTML travels as a string literal, so quotes and '<' in it stay text inside the script.
std::string set_body_script(const std::string& html) {
  return "(function(){document.body.innerHTML=" + js_string(html) + ";return true;})()";
}

std::string new_question_script() {
  // The caret goes into the paragraph: the old one went with the old content.
  return std::string("(function(){var b=document.body;b.innerHTML=") + js_string(kEmptyQuestionBody) +
         ";var r=document.createRange();r.setStart(b.firstChild,0);r.collapse(true);"
         "var s=window.getSelection();s.removeAllRanges();s.addRange(r);return true;})()";
}

// Converts the whole text first and keeps that result when it holds no more '?' than the input,
// counting each extra '?' as a character the conversion replaced. Otherwise it converts one UTF-8
// sequence at a time.
std::string html_utf8_to_gbk(const std::string& utf8) {
  std::string whole = platform::utf8_to_gbk(utf8);
  if (std::count(whole.begin(), whole.end(), '?') == std::count(utf8.begin(), utf8.end(), '?')) return whole;
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    // The length comes from the lead byte: under 0x80 one, from 0xC0 two, from 0xE0 three, from
    // 0xF0 four. A stray continuation byte counts as one, and the length is cut at the end of the
    // text.
    size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    n = std::min(n, utf8.size() - i);
    std::string one = utf8.substr(i, n);
    std::string g = platform::utf8_to_gbk(one);
    if (n > 1 && g == "?") {
      // The lead byte keeps 7 - n bits. For E2 82 AC that is 0x2; then 0x02 and 0x2C shift in,
      // giving 8364 and "&#8364;".
      unsigned cp = c & (0xFF >> (n + 1));
      for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
      out += "&#" + std::to_string(cp) + ";";
    } else {
      out += g;
    }
    i += n;
  }
  return out;
}

}  // namespace authoring
