#include "examrunner/ui/exam_window.h"

#include <algorithm>

#include <wx/dcclient.h>
#include <wx/filename.h>
#include <wx/settings.h>

#include "examrunner/ui/client_state.h"
#include "examrunner/ui/exam_model_link.h"
#include "platform/dialogs.h"
#include "platform/launcher.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "platform/wx_access.h"
#include "platform/wx_app.h"
#include "platform/wx_style.h"
#include "platform/wx_text.h"
#include "platform/wx_webview.h"

namespace examrunner::ui {

const char* const kExamCaption = "考试系统 —— 考试与练习";

using platform::int_to_text;
using platform::wx_utf8;

namespace {

const char* const kExpanded = ">>>>>";
const char* const kCollapsed = "<<<<<";
const int kStripWidth = 336;

// Run when the page gets the keyboard focus: a screen reader follows the
// page's own focus, and nothing in a page without fields or links holds one
// (the reader would sit on the engine's empty outer object). The first time
// a page is entered its first line takes the focus with the caret at its
// start (the report's score line); later a link that held the focus gets it
// back, else the line (its paragraph) that holds the caret, which stays
// where the student left it. Elements focused so are marked by a tabindex
// of -1. Orca passes over the focus of a paragraph, so the first line is
// given the role of a list item, which it reads as its bare text. The caret
// is put back in one step: a selection emptied on the way takes the focus
// off the line (caret browsing), and the reader would hear nothing.
const char* const kPageFocusScript =
    "(function(){var d=document,b=d.body;if(!b)return false;var s=getSelection(),e=d.activeElement;"
    "if(!window.qsEntered){window.qsEntered=true;e=b.firstElementChild||b;if(e!==b)e.setAttribute('role','listitem');"
    "s.collapse(e,0);}"
    "else if(!e||e===b||e===d.documentElement||e.getAttribute('tabindex')==='-1'){"
    "var n=s.rangeCount?s.getRangeAt(0).startContainer:null;e=n?(n.nodeType===1?n:n.parentElement):b;"
    "while(e&&e!==b&&e.parentElement!==b&&getComputedStyle(e).display.indexOf('inline')===0)e=e.parentElement;}"
    "if(!e||!b.contains(e))e=b;if(e.tabIndex<0)e.setAttribute('tabindex','-1');"
    "var r=s.rangeCount?s.getRangeAt(0):null;e.blur();e.focus({preventScroll:true});"
    "if(r)s.setBaseAndExtent(r.startContainer,r.startOffset,r.endContainer,r.endOffset);return true;})()";

int screen_width() { return wxSystemSettings::GetMetric(wxSYS_SCREEN_X); }

}  // namespace

std::string clock_text(const platform::CivilTime& t) {
  std::string s = int_to_text(t.year) + "年" + int_to_text(t.month) + "月" + int_to_text(t.day) + "日";
  if (t.second != 0)
    s += int_to_text(t.hour) + "时" + int_to_text(t.minute) + "分" + int_to_text(t.second) + "秒";
  else if (t.minute != 0)
    s += int_to_text(t.hour) + "时" + int_to_text(t.minute) + "分";
  else if (t.hour != 0)
    s += int_to_text(t.hour) + "时";
  return s;
}

std::string countdown_text(int r) { return "剩余 [" + int_to_text(r / 60) + "：" + int_to_text(r % 60) + "]"; }

ExamWindow::ExamWindow() : wxFrame(nullptr, wxID_ANY, wx_utf8(kExamCaption), wxPoint(50, 50), wxSize(780, 550)) {
  platform::make_window_compact(this);
  build_controls();
  // Content shows as written: its scripts and handlers never run. The
  // program's own scripts still do.
  platform::block_document_scripts(互联网浏览器1);
  互联网浏览器1->EnableContextMenu(true);
  bind_events();
  时钟_现行时间->Start(1000);
  onMainWindowResize();
  // The toolkit puts the focus on a control, unseen, as the window shows:
  // the first Tab would then skip that control.
  platform::when_first_shown(this, [this] { platform::clear_keyboard_focus(this); });
}

ExamWindow::~ExamWindow() {
  delete 时钟_现行时间;
  delete 时钟_倒计时;
  platform::filter_navigation(互联网浏览器1, nullptr);
  platform::after_focus_told(互联网浏览器1, nullptr);
  on_destroy();
  pageFiles_.clear();
}

void ExamWindow::build_controls() {
  root = new wxPanel(this);
  互联网浏览器1 = wxWebView::New(root, wxID_ANY, wxWebViewDefaultURLStr, wxPoint(4, 0), wxSize(444, 496));
  // An empty page is no stop for Tab; the paper's page is (showPage).
  platform::set_keyboard_stop(互联网浏览器1, false);

  画板_backgroup = new wxPanel(root, wxID_ANY, wxPoint(449, 8), wxSize(295, 416));
  画板_backgroup->Hide();
  画板_page = new wxPanel(画板_backgroup, wxID_ANY, wxPoint(8, 8), wxSize(263, 113));
  画板_page->SetFont(wxFont(wxFontInfo(15).FaceName(wx_utf8("黑体"))));
  时钟_现行时间 = new wxTimer(this);
  时钟_倒计时 = new wxTimer(this);
  纵向滚动条1 = new wxScrollBar(root, wxID_ANY, wxPoint(751, 8), wxSize(16, 424), wxSB_VERTICAL);
  纵向滚动条1->Hide();

  // The templates of the answer sheet, hidden; copies are made per question.
  分组框0 = new platform::WxGroupBox(画板_page, wx_utf8("第0题"), wxPoint(8, 8), wxSize(256, 40));
  分组框0->SetForegroundColour(wxColour(255, 0, 0));
  分组框0->SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
  单选框0 = new wxRadioButton(分组框0, wxID_ANY, "A", wxPoint(8, 17), wxSize(40, 16), wxRB_GROUP);
  选择框0 = new wxCheckBox(分组框0, wxID_ANY, "B", wxPoint(47, 16), wxSize(40, 16));
  编辑框0 = new wxTextCtrl(分组框0, wxID_ANY, wxString(), wxPoint(184, 13), wxSize(72, 20));
  按钮0 = new wxButton(分组框0, wxID_ANY, wx_utf8("做这一题"), wxPoint(98, 11), wxSize(72, 22));
  // A control's tag is its name; the templates have none.
  // Each is hidden itself too: screen readers then pass them over.
  for (wxWindow* t : std::initializer_list<wxWindow*>{分组框0, 单选框0, 选择框0, 编辑框0, 按钮0}) {
    t->SetName(wxString());
    t->Hide();
  }

  分组框_试卷 = new platform::WxGroupBox(root, wxString(), wxPoint(456, 432), wxSize(296, 64));
  // The buttons are lower than GTK's own; a smaller font keeps their captions whole.
  const wxFont small = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Scaled(0.8f);
  auto button = [this, &small](const char* text, wxPoint p, wxSize sz) {
    // On the panel over the box: a GTK frame clips what it holds below its label.
    auto* b = new wxButton(root, wxID_ANY, wx_utf8(text), 分组框_试卷->GetPosition() + p, sz);
    b->SetFont(small);
    paperButtons_.push_back({b, p});
    return b;
  };
  按钮_收缩 = button(kExpanded, wxPoint(8, 11), wxSize(48, 20));
  按钮_scoreList = button("成绩单", wxPoint(8, 36), wxSize(48, 20));
  按钮_生成试卷 = button("生成试卷", wxPoint(63, 9), wxSize(96, 24));
  按钮_试卷另存为 = button("试卷另存为", wxPoint(63, 35), wxSize(96, 24));
  按钮_试卷另存为->Disable();
  按钮_显示网页 = button("以网页形式显示试卷", wxPoint(166, 24), wxSize(120, 25));
  按钮_显示网页->Disable();
  name_collapse_button();

  // Its parts are texts that screen readers read.
  状态条1 = new platform::WxStatusBar(this, 3, wxSTB_DEFAULT_STYLE & ~wxSTB_SIZEGRIP);
  SetStatusBar(状态条1);
  // The clock text ("2026年12月14日20时17分35秒") must fit its 180-pixel part,
  // which GTK's default font and the size grip would overrun.
  状态条1->SetFont(状态条1->GetFont().Smaller());
}

void ExamWindow::bind_events() {
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    onMainWindowResize();
    place_controls_later();
  });
  // Destroying the window inside a handler that is still using it would pull
  // the controls from under it (and lose the score being recorded).
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
    if (busy_ > 0 && e.CanVeto()) {
      closeWhenIdle_ = true;
      e.Veto();
      return;
    }
    e.Skip();
  });
  按钮_收缩->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { onToggleCollapse(); });
  按钮_scoreList->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { onOpenScoreFile(); });
  按钮_生成试卷->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { onGeneratePaper(); });
  按钮_试卷另存为->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { onCopyPaper(); });
  按钮_显示网页->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { onShowPageInBrowser(); });
  Bind(wxEVT_TIMER, [this](wxTimerEvent& e) {
    if (&e.GetTimer() == 时钟_现行时间) onClockTick();
    else if (&e.GetTimer() == 时钟_倒计时) onCountdownTick();
  });
  互联网浏览器1->Bind(wxEVT_WEBVIEW_LOADED, [this](wxWebViewEvent&) { ++pagesLoaded_; });
  // A frame or a refresh in the content must not start programs: only a
  // click on a link hands its target on.
  platform::filter_navigation(互联网浏览器1,
                              [this](const std::string& url, bool clicked) { return onPageNavigating(url, clicked); });
  // The page hands Tab back after passing the focus on: it moves once.
  platform::tab_moves_focus_once(互联网浏览器1);
  // A screen reader is taken into the page with the keyboard (after the
  // toolkit's news of the focus, which the page's then follows), also when
  // the page loads while the keyboard is in it already.
  platform::enable_caret_browsing(互联网浏览器1);
  platform::leave_focus_news_to_page(互联网浏览器1);
  platform::after_focus_told(互联网浏览器1,
                             [this] { platform::run_script_unanswered(互联网浏览器1, kPageFocusScript); });
  互联网浏览器1->Bind(wxEVT_WEBVIEW_LOADED, [this](wxWebViewEvent& e) {
    e.Skip();
    if (!shownPage_.empty() && platform::holds_keyboard_focus(互联网浏览器1))
      platform::run_script_unanswered(互联网浏览器1, kPageFocusScript);
  });
  // A link meant for a new window opens nothing in the page either.
  互联网浏览器1->Bind(wxEVT_WEBVIEW_NEWWINDOW,
                      [this](wxWebViewEvent& e) { onPageNavigating(platform::utf8_of(e.GetURL()), true); });

  // Every position change of the scroll bar, however it was made.
  for (auto type : {wxEVT_SCROLL_TOP, wxEVT_SCROLL_BOTTOM, wxEVT_SCROLL_LINEUP, wxEVT_SCROLL_LINEDOWN,
                    wxEVT_SCROLL_PAGEUP, wxEVT_SCROLL_PAGEDOWN, wxEVT_SCROLL_THUMBTRACK, wxEVT_SCROLL_THUMBRELEASE,
                    wxEVT_SCROLL_CHANGED})
    纵向滚动条1->Bind(type, [this](wxScrollEvent&) { onSheetScrollBar(); });

  画板_page->Bind(wxEVT_PAINT, [this](wxPaintEvent&) { paint_page(); });
  for (wxWindow* w : std::initializer_list<wxWindow*>{画板_page, 画板_backgroup, 分组框0}) {
    // The wheel goes to the window under the pointer here, so the panels
    // scroll the sheet as well as the answer controls.
    w->Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent& e) {
      if (e.GetWheelDelta() > 0) scrollSheet(e.GetWheelRotation() / e.GetWheelDelta());
    });
  }
  for (wxWindow* w : std::initializer_list<wxWindow*>{单选框0, 选择框0, 编辑框0, 按钮0}) bind_answer_control(w);
}

// The handlers every answer control shares with its template.
void ExamWindow::bind_answer_control(wxWindow* w) {
  w->Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent& e) {
    if (e.GetWheelDelta() > 0) scrollSheet(e.GetWheelRotation() / e.GetWheelDelta());
  });
  w->Bind(wxEVT_KEY_DOWN, [this, w](wxKeyEvent& e) {
    int code = e.GetKeyCode();
    bool enter = code == WXK_RETURN || code == WXK_NUMPAD_ENTER;
    // Enter only moves the focus: on a button the toolkit would also press
    // it, and on the submit button that starts handing in.
    if (!enter) e.Skip();
    else onAnswerControlKey(w, 13);
  });
  // However the focus came (Tab, Enter, a click), the control is shown.
  w->Bind(wxEVT_SET_FOCUS, [this, w](wxFocusEvent& e) {
    e.Skip();
    scrollSheetTo(w);
  });
  if (auto* b = dynamic_cast<wxButton*>(w)) b->Bind(wxEVT_BUTTON, [this, b](wxCommandEvent&) { onSheetButton(b); });
}

void ExamWindow::place_controls() { platform::place_controls_now(this); }

void ExamWindow::place_controls_later() {
  if (placing_) return;
  placing_ = true;
  CallAfter([this] {
    placing_ = false;
    place_controls();
  });
}

void ExamWindow::dock_right(int width) {
  laying_out_ = true;
  SetSize(screen_width() - width, 0, width, GetSize().GetHeight());
  laying_out_ = false;
}

void ExamWindow::onMainWindowResize() {
  if (laying_out_) return;
  int W = GetSize().GetWidth();
  bool expanded = 按钮_收缩->GetLabel() == wx_utf8(kExpanded);
  if (!expanded && (GetPosition() != wxPoint(screen_width() - kStripWidth, 0) || W != kStripWidth)) {
    dock_right(kStripWidth);
  }
  W = GetSize().GetWidth();
  // The parts follow the width the window ends with: a size reported late
  // by the toolkit, from before the strip was docked, would push the
  // countdown out of the strip.
  int widths[] = {W - 330, 150, 180};
  状态条1->SetStatusWidths(3, widths);
  int H = GetSize().GetHeight();
  纵向滚动条1->SetSize(W - 30, 纵向滚动条1->GetPosition().y, 纵向滚动条1->GetSize().GetWidth(), H - 126);
  画板_backgroup->SetSize(W - 330, 画板_backgroup->GetPosition().y, 画板_backgroup->GetSize().GetWidth(), H - 126);
  分组框_试卷->Move(W - 324, H - 118);
  for (const auto& [button, offset] : paperButtons_) button->Move(分组框_试卷->GetPosition() + offset);
  if (expanded) 互联网浏览器1->SetSize(W - 336, H - 54);
}

void ExamWindow::onToggleCollapse() {
  if (按钮_收缩->GetLabel() == wx_utf8(kExpanded)) {
    按钮_收缩->SetLabel(wx_utf8(kCollapsed));
    互联网浏览器1->Hide();
    savedWidth = GetSize().GetWidth();
    dock_right(kStripWidth);
  } else {
    按钮_收缩->SetLabel(wx_utf8(kExpanded));
    互联网浏览器1->Show();
    dock_right(savedWidth);
  }
  name_collapse_button();
  onMainWindowResize();
  place_controls();
}

// Arrows say nothing to a screen reader: the button reads as what it does.
void ExamWindow::name_collapse_button() {
  const bool expanded = 按钮_收缩->GetLabel() == wx_utf8(kExpanded);
  platform::set_accessible_name(按钮_收缩, wx_utf8(expanded ? "收起答题卡" : "展开"));
}

void ExamWindow::onClockTick() { 状态条1->SetStatusText(wx_utf8(clock_text(platform::local_now())), 2); }

void ExamWindow::onCountdownTick() {
  int& left = state().settings.remainingSeconds;
  left -= 1;
  if (left > 0) {
    状态条1->SetStatusText(wx_utf8(countdown_text(left)), 1);
  } else if (left == 0) {
    // The time shown runs out with the time itself, before the name is asked.
    状态条1->SetStatusText(wx_utf8(countdown_text(0)), 1);
    gradePaper(true);
  } else {
    状态条1->SetStatusText(wx_utf8("自由练习，不计时间。"), 1);
    left = -1;
    时钟_倒计时->Stop();
  }
}

void ExamWindow::showPage(const std::string& path) {
  shownPage_ = path;
  pageAskedFor_ = true;
  platform::set_keyboard_stop(互联网浏览器1, true);
  互联网浏览器1->LoadURL(wxFileName::FileNameToURL(wxFileName(wx_utf8(path))));
}

bool ExamWindow::onPageNavigating(const std::string& url, bool clicked) {
  const bool allowed = may_navigate(url, clicked);
  if (!allowed) refusedAddresses_.push_back(url);
  return allowed;
}

bool ExamWindow::may_navigate(const std::string& url, bool clicked) {
  // The empty page is there before the first paper only.
  if (url.empty() || url == "about:blank") return shownPage_.empty();
  if (platform::equals_ignore_ascii_case(url.substr(0, 5), "file:")) {
    const std::string file_url = url.substr(0, url.find_first_of("?#"));
    const std::string path = platform::utf8_of(wxFileName::URLToFileName(wx_utf8(file_url)).GetFullPath());
    if (!shownPage_.empty() && path == shownPage_) {
      // The page the program asked for loads once. After that a refresh, a
      // reload or a script would load it again and again; only a click on
      // an anchor moves within it.
      if (pageAskedFor_) {
        pageAskedFor_ = false;
        return true;
      }
      return clicked && url.find('#') != std::string::npos && url.find('?') == std::string::npos;
    }
    // Of the files, only what the page unpacked (its attachments) opens.
    const auto& own = pageFiles_.files();
    if (clicked && std::find(own.begin(), own.end(), path) != own.end()) platform::launcher().open(path);
    return false;
  }
  if (!clicked) return false;
  // Addresses go to the user's browser; scripts and data go nowhere.
  for (const char* scheme : {"http:", "https:", "mailto:"}) {
    const std::string_view s(scheme);
    if (platform::equals_ignore_ascii_case(url.substr(0, s.size()), s)) {
      platform::launcher().open(url);
      break;
    }
  }
  return false;
}

bool ExamWindow::show_paper_page(bool report, std::string& problem) {
  // The caption reports the progress while the page is built.
  const wxString kept = GetTitle();
  std::string page;
  std::vector<std::string> files;
  bool ok = write_page(
      state(), report, page, problem,
      [this, &kept](int percent) { SetTitle(kept + wx_utf8("－－－处理进度： " + int_to_text(percent) + " %")); },
      &files);
  SetTitle(kept);
  if (ok) {
    // The page shown before, and what it unpacked, is no longer needed.
    pageFiles_.replace(std::move(files));
    showPage(page);
  }
  return ok;
}

void ExamWindow::onShowPageInBrowser() {
  if (!shownPage_.empty()) platform::launcher().open(shownPage_);
}

void ExamWindow::onOpenScoreFile() { platform::launcher().open(score_file_path()); }

void ExamWindow::end_busy() {
  if (--busy_ == 0 && closeWhenIdle_) {
    closeWhenIdle_ = false;
    Close();
  }
}

void ExamWindow::onCopyPaper() {
  ++busy_;
  互联网浏览器1->SelectAll();
  platform::pump_messages();
  互联网浏览器1->Copy();
  platform::pump_messages();
  // The toolkit clears a selection only through a helper library that is
  // not always where it looks; the page's own selection object always can.
  {
    wxLogNull quiet;
    互联网浏览器1->RunScript("window.getSelection().removeAllRanges();");
  }
  platform::dialogs().message(
      "试卷文件已经复制到剪贴板上，请在word中粘贴它。如果你的电脑有word，电脑将自动启用word，如果没有，请手工启动其它程序，"
      "再粘贴。",
      "试卷内容已经复制！", platform::Buttons::Ok, platform::Icon::Information);
  // The word processors of this system: LibreOffice Writer, else WPS; none
  // at a logout, where nobody is left to paste.
  if (!platform::session_ending() && !platform::launcher().run({"libreoffice", "--writer"}))
    platform::launcher().run({"wps"});
  end_busy();
}

void ExamWindow::on_destroy() {
  close_all_banks();
  if (auto ini = platform::load_suite_settings()) {
    std::string page = ini->get_or("general", "info_page", "");
    if (!page.empty()) platform::launcher().open(page);
  }
}

void ExamWindow::onGeneratePaper() {
  auto& s = state();
  std::string problem;
  if (!draw_paper(s, problem)) {
    platform::dialogs().message("试卷无法生成：" + problem, "生成试卷失败", platform::Buttons::Ok,
                                platform::Icon::Error);
    return;
  }
  // The last paper is gone. Its countdown must not run out while the page is
  // built (a password box keeps timers firing) and grade the new paper
  // against the old sheet; it starts again below.
  时钟_倒计时->Stop();
  s.paperSubmitted = false;
  sheetBuilt = false;
  if (!show_paper_page(false, problem))
    platform::dialogs().message("试卷无法显示：" + problem, "生成试卷失败", platform::Buttons::Ok,
                                platform::Icon::Error);
  按钮_显示网页->Enable();
  按钮_试卷另存为->Enable();
  画板_backgroup->Show();
  纵向滚动条1->Show();
  buildAnswerSheet();
  place_controls();
  时钟_倒计时->Start(1000);
}

}  // namespace examrunner::ui
