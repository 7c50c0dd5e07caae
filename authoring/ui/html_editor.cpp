// The question editor: a web view whose blank document is made editable, its
// two toolbar rows, and the font, size and colour boxes.
#include <wx/artprov.h>
#include <wx/dcmemory.h>
#include <wx/log.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "authoring/editor_commands.h"
#include "authoring/ui/capture_window.h"
#include "authoring/ui/editor_window.h"
#include "platform/datetime.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/gbk.h"
#include "platform/wx_access.h"
#include "platform/wx_app.h"
#include "platform/wx_compact_toolbar.h"
#include "platform/wx_text.h"
#include "platform/wx_webview.h"

namespace authoring::ui {

namespace {

using platform::wx_utf8;

// The address of the editor's own document: a local one, so that pictures
// inserted from local files are shown.
const char* const kEditorBaseUrl = "file:///";
const int kToolIdBase = wxID_HIGHEST + 500;

// A 16x16 tool image: the desktop theme's icon when it has one, else a glyph.
wxBitmap tool_bitmap(const EditorButton& b) {
  const wxSize size(16, 16);
  if (*b.icon) {
    for (wxString name : {wx_utf8(b.icon), wx_utf8(b.icon) + wxS("-symbolic")}) {
      wxBitmap bm = wxArtProvider::GetBitmap(name, wxART_TOOLBAR, size);
      if (bm.IsOk() && bm.GetWidth() == 16 && bm.GetHeight() == 16) return bm;
    }
  }
  wxBitmap bm(16, 16, 32);
  wxMemoryDC dc(bm);
  wxColour back = b.action == EditorAction::BackColour ? wxColour(255, 255, 0) : wxColour(240, 240, 240);
  dc.SetBackground(wxBrush(back));
  dc.Clear();
  wxFont font(wxFontInfo(9).Bold(b.action == EditorAction::Command && std::string(b.command) == "bold"));
  dc.SetFont(font);
  dc.SetTextForeground(b.action == EditorAction::ForeColour ? *wxRED : *wxBLACK);
  wxString text = wx_utf8(b.glyph);
  wxSize extent = dc.GetTextExtent(text);
  dc.DrawText(text, (16 - extent.x) / 2, (16 - extent.y) / 2);
  dc.SelectObject(wxNullBitmap);
  return bm;
}

std::string colour_of(wxColourPickerCtrl* picker) {
  wxColour c = picker->GetColour();
  return css_colour(c.Red(), c.Green(), c.Blue());
}

std::string file_name_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void EditorWindow::build_editor_toolbar() {
  // Row one carries the font, size and colour boxes with the two colour
  // buttons between them; the blank buttons that lay under the boxes are the
  // boxes themselves here.
  工具条_browser->SetSize(wxSize(488, 30));
  工具条_browser_row2 = new platform::WxKeyboardToolBar(root, 工具条_browser->GetPosition() + wxPoint(0, 30), wxSize(488, 30),
                                                       wxTB_FLAT | wxTB_HORIZONTAL);
  for (auto* bar : {工具条_browser, 工具条_browser_row2}) {
    bar->SetToolBitmapSize(wxSize(16, 16));
    platform::make_toolbar_compact(bar);
  }

  auto control = [this](wxControl* c) {
    c->SetMinSize(c->GetSize());
    c->Reparent(工具条_browser);
    工具条_browser->AddControl(c);
  };
  // A picker is a composite that does not survive reparenting on GTK: make
  // it anew inside the bar with the same colour.
  // The swatch needs less than the template's width; the room goes to the
  // font box, so that the row still holds its last button.
  // It reads, and tips, as the colour it picks.
  auto picker = [this](wxColourPickerCtrl*& p, const char* name) {
    wxColour colour = p->GetColour();
    wxSize size(std::min(p->GetSize().x, 60), p->GetSize().y);
    p->Destroy();
    p = new wxColourPickerCtrl(工具条_browser, wxID_ANY, colour, wxDefaultPosition, size);
    p->GetPickerCtrl()->SetToolTip(wx_utf8(name));
    platform::set_accessible_name(p, wx_utf8(name));
    工具条_browser->AddControl(p);
  };
  for (const auto& b : editor_buttons()) {
    wxToolBar* bar = b.index <= kFirstRowLast ? 工具条_browser : 工具条_browser_row2;
    switch (b.index) {
      case 0: control(组合框_fonts); continue;
      case 3: control(组合框_size); continue;
      case 7: picker(颜色选择器_front, "前景色"); continue;
      case 11: picker(颜色选择器_backgroup, "背景色"); continue;
      default: break;
    }
    if (b.action == EditorAction::Separator) {
      bar->AddSeparator();
    } else if (b.action != EditorAction::None) {
      bar->AddTool(kToolIdBase + b.index, wxString(), tool_bitmap(b), wx_utf8(b.tip));
    }
  }
  工具条_browser->Realize();
  工具条_browser_row2->Realize();
  // Icons alone say nothing to a screen reader: the buttons read as their tips.
  for (const auto& b : editor_buttons()) {
    wxToolBar* bar = b.index <= kFirstRowLast ? 工具条_browser : 工具条_browser_row2;
    platform::name_tool(bar, kToolIdBase + b.index, wx_utf8(*b.tip ? b.tip : b.spoken));
  }
}

void EditorWindow::bind_html_editor() {
  platform::block_document_scripts(互联网浏览器1);
  for (auto* bar : {工具条_browser, 工具条_browser_row2})
    bar->Bind(wxEVT_TOOL, [this](wxCommandEvent& e) { on_editor_toolbar(e.GetId() - kToolIdBase); });
  组合框_fonts->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { on_font_name_chosen(); });
  组合框_size->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { on_font_size_chosen(); });
  颜色选择器_front->Bind(wxEVT_COLOURPICKER_CHANGED, [this](wxColourPickerEvent&) { on_fore_colour_chosen(); });
  颜色选择器_backgroup->Bind(wxEVT_COLOURPICKER_CHANGED, [this](wxColourPickerEvent&) { on_back_colour_chosen(); });
  编辑框_可供选项->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
    show_options_hint();
    e.Skip();
  });
  互联网浏览器1->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
    show_paste_hint();
    e.Skip();
  });
  // The engine would type Tab into the question and leaves Ctrl+Z and Ctrl+Y
  // unanswered: Tab moves on as everywhere in the form, the others undo and redo.
  platform::filter_keys(互联网浏览器1, [this](int key_code, int modifiers) { return on_editor_key(key_code, modifiers); });
  // The page takes keys in behind the program's back: reading it waits for them.
  platform::count_keys_for_page(互联网浏览器1);
  // Screen readers hear of the question itself first, not of the engine's
  // object around it.
  platform::leave_focus_news_to_page(互联网浏览器1);
  // Orca passes over the focus of the object it last followed a caret in:
  // the question is given a new one before each focus comes to it.
  platform::before_focus_given(互联网浏览器1, [this] {
    if (editorReady_) platform::run_script_unanswered(互联网浏览器1, kEditorRenewBodyScript);
  });
  // Screen readers would meet the page around the question last: its body
  // takes the focus again once they have heard of the page.
  platform::after_focus_told(互联网浏览器1, [this] {
    if (editorReady_) platform::run_script_unanswered(互联网浏览器1, kEditorFocusBodyScript);
  });
  // Clicks inside the page reach the program only through the page itself.
  互联网浏览器1->AddScriptMessageHandler(wx_utf8(kEditorMessageHandler));
  // The toolkit leaves the handler's name empty here; ours is the only one.
  互联网浏览器1->Bind(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED, [this](wxWebViewEvent&) { show_paste_hint(); });
  互联网浏览器1->Bind(wxEVT_WEBVIEW_LOADED, [this](wxWebViewEvent& e) {
    ++editorLoads_;
    e.Skip();
  });
  // Only the editor's own document may load: a dropped file, a reload or a
  // followed link would replace the question being written.
  互联网浏览器1->Bind(wxEVT_WEBVIEW_NAVIGATING, [this](wxWebViewEvent& e) {
    if (!editorLoading_) e.Veto();
  });
  互联网浏览器1->Bind(wxEVT_WEBVIEW_NEWWINDOW, [](wxWebViewEvent&) {});
}

bool EditorWindow::on_editor_key(int key_code, int modifiers) {
  if (key_code == WXK_TAB && (modifiers == wxMOD_NONE || modifiers == wxMOD_SHIFT)) {
    platform::move_focus_on(互联网浏览器1, modifiers == wxMOD_NONE);
    return true;
  }
  if (modifiers != wxMOD_CONTROL || !editorReady_) return false;
  if (key_code == 'Z') 互联网浏览器1->Undo();
  else if (key_code == 'Y') 互联网浏览器1->Redo();
  else return false;
  return true;
}

void EditorWindow::init_html_editor() {
  PageAction busy(*this);
  editorReady_ = false;
  const int before = editorLoads_;
  editorLoading_ = true;
  互联网浏览器1->SetPage(wx_utf8(kEditorBlankPage), wx_utf8(kEditorBaseUrl));
  // The engine loads the page and switches editing on asynchronously.
  const auto deadline = platform::tick_ms() + 10000;
  while (editorLoads_ == before && platform::tick_ms() < deadline) platform::pump_wait(5);
  互联网浏览器1->SetEditable(true);
  std::string editable;
  while (platform::tick_ms() < deadline) {
    editorReady_ = true;
    if (run_editor_script(kEditorReadyScript, &editable) && editable == "true") break;
    editorReady_ = false;
    platform::pump_wait(10);
  }
  run_editor_script(editor_setup_script());
  // Not ready after the wait: the toolbar and the form's reads do nothing.
  editorLoading_ = false;
}

bool EditorWindow::run_editor_script(const std::string& js, std::string* result) {
  if (!editorReady_) return false;
  // A script overtakes the keys the engine has not handed the page yet: it
  // would format, read or replace the page as it was before them.
  let_typing_reach_page();
  return platform::run_script(互联网浏览器1, js, result);
}

EditorWindow::PageAction::PageAction(EditorWindow& w) : w_(w) { ++w_.pageActions_; }

EditorWindow::PageAction::~PageAction() {
  if (--w_.pageActions_ > 0 || !w_.closeWanted_) return;
  w_.closeWanted_ = false;
  EditorWindow& w = w_;
  w.CallAfter([&w] { w.Close(); });
}

bool EditorWindow::close_waits_for_page(bool can_wait) {
  if (pageActions_ == 0 || !can_wait) return false;
  closeWanted_ = true;
  return true;
}

bool EditorWindow::let_typing_reach_page() {
  // Generous for a loaded machine, where the page's process may take its time over a key.
  const int kStallMs = 5000;
  return !editorReady_ || platform::keys_reach_page(互联网浏览器1, kStallMs);
}

void EditorWindow::clear_html_editor() {
  // Select-all and delete would leave formatting wrappers behind.
  run_editor_script(new_question_script());
  process_pending_messages();
}

void EditorWindow::set_editor_html(const std::string& gbk_html) {
  run_editor_script(set_body_script(platform::gbk_to_utf8(gbk_html)));
  process_pending_messages();
}

bool EditorWindow::insert_editor_html(const std::string& html) {
  bool ok = run_editor_script(insert_html_script(html));
  process_pending_messages();
  return ok;
}

void EditorWindow::pack_pasted_pictures() {
  std::string started;
  if (!run_editor_script(kPackPastedPicturesScript, &started) || started == "0") return;
  // The page reads them asynchronously; a large picture takes a moment.
  int pending = std::atoi(started.c_str()), failed = 0;
  const auto deadline = platform::tick_ms() + 20000;
  for (;;) {
    std::string progress;
    if (run_editor_script(kPastedPicturesProgressScript, &progress) &&
        std::sscanf(progress.c_str(), "%d,%d", &pending, &failed) == 2 && pending <= 0)
      break;
    if (platform::tick_ms() >= deadline) {
      failed += pending;
      break;
    }
    platform::pump_wait(10);
  }
  if (failed > 0)
    platform::dialogs().message("粘贴或拖入的图片中有 " + std::to_string(failed) + " 张读不出来，题目保存后不会显示它们。",
                                "图片读不到", platform::Buttons::Ok, platform::Icon::Warning);
}

std::optional<std::string> EditorWindow::editor_body_outer_html() {
  std::string out;
  if (!run_editor_script("document.body ? document.body.outerHTML : \"\"", &out)) return std::nullopt;
  return html_utf8_to_gbk(out);
}

void EditorWindow::on_editor_toolbar(int index) {
  if (index < 0 || index >= static_cast<int>(editor_buttons().size())) return;
  const EditorButton& b = editor_buttons()[static_cast<size_t>(index)];
  switch (b.action) {
    case EditorAction::None:
    case EditorAction::Separator:
      return;
    case EditorAction::ForeColour:
      on_fore_colour_chosen();
      return;
    case EditorAction::BackColour:
      on_back_colour_chosen();
      return;
    case EditorAction::Command:
      run_editor_script(exec_command_script(b.command));
      return;
    case EditorAction::EngineCommand: {
      if (!editorReady_) return;
      const std::string c = b.command;
      if (c == "cut") 互联网浏览器1->Cut();
      else if (c == "copy") 互联网浏览器1->Copy();
      else if (c == "paste") 互联网浏览器1->Paste();
      else if (c == "undo") 互联网浏览器1->Undo();
      else if (c == "redo") 互联网浏览器1->Redo();
      return;
    }
    case EditorAction::CreateLink: {
      // The engine makes no link without an address, so ask for one.
      if (!editorReady_) return;
      auto address = platform::dialogs().input("请输入链接地址：", "插入链接", "http://");
      if (!address || address->empty()) return;
      run_editor_script(exec_command_script(b.command, *address));
      return;
    }
    case EditorAction::InsertPicture: {
      if (!editorReady_) return;
      platform::FileChooser c;
      c.title = "插入图片";
      c.filter = "图片文件|*.jpg;*.jpeg;*.png;*.gif;*.bmp;*.JPG;*.JPEG;*.PNG;*.GIF;*.BMP|*.*|*.*";
      c.must_exist = true;
      auto path = platform::dialogs().choose_file(c);
      if (!path || path->empty()) return;
      insert_editor_html(picture_html(*path));
      return;
    }
    case EditorAction::ScreenCapture:
      if (!editorReady_) return;
      if (auto jpeg = capture_to_jpeg()) insert_editor_html(inline_picture_html("jpg", *jpeg));
      return;
    case EditorAction::InsertFile: {
      if (!editorReady_) return;
      platform::FileChooser c;
      c.title = "打开本机文件，不要过大。";
      c.filter = "*.*|*.*";
      c.initial_dir = platform::program_dir();
      c.must_exist = true;
      auto path = platform::dialogs().choose_file(c);
      if (!path || path->empty()) return;
      auto name = platform::dialogs().input("请输入附件的显示名称：", "请输入附件的名称", *path);
      if (!name) return;  // cancelled: no link
      insert_editor_html(attachment_html(*path, name->empty() ? file_name_of(*path) : *name));
      return;
    }
  }
}

void EditorWindow::on_font_name_chosen() {
  int i = 组合框_fonts->GetSelection();
  if (i == wxNOT_FOUND) return;
  run_editor_script(exec_command_script("fontName", platform::utf8_of(组合框_fonts->GetString(i))));
}

void EditorWindow::on_font_size_chosen() {
  int i = 组合框_size->GetSelection();
  if (i == wxNOT_FOUND) return;
  run_editor_script(exec_command_script("fontSize", std::to_string(i + 1)));
}

void EditorWindow::on_fore_colour_chosen() { run_editor_script(exec_command_script("foreColor", colour_of(颜色选择器_front))); }

void EditorWindow::on_back_colour_chosen() {
  run_editor_script(exec_command_script("backColor", colour_of(颜色选择器_backgroup)));
}

void EditorWindow::show_paste_hint() {
  状态条1->SetStatusText(
      wx_utf8("你可以从wps/word/QQ中复制内容图片等，也可以从网页编辑软件（dreamweave）中复制内容。"), 0);
}

void EditorWindow::show_options_hint() {
  状态条1->SetStatusText(
      wx_utf8("单选与多选题最少为个选项1，最多为99个选项；填空题最少1个空，最多为99个空。主观题与判断题不用填。"), 0);
}

}  // namespace authoring::ui
