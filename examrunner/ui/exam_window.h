// ExamWindow: examclient's main window. The paper page on the left, the
// answer sheet with its scroll bar and the paper buttons on the right, the
// countdown and the clock in the status bar. The drawing, the pages, the
// grading and the score file come from the examrunner library; this file
// only reads and writes controls.
#pragma once
#include <wx/scrolbar.h>
#include <wx/webview.h>
#include <wx/wx.h>

#include <string>
#include <vector>

#include "examrunner/grading.h"
#include "examrunner/paper_page.h"
#include "platform/datetime.h"

namespace examrunner::ui {

// The texts of the status bar (UTF-8).
std::string clock_text(const platform::CivilTime& t);
std::string countdown_text(int remaining_seconds);

// The option controls a question of the slot gets on the answer sheet.
int option_count(int slot, int keycount);

class ExamWindow : public wxFrame {
 public:
  ExamWindow();
  ~ExamWindow() override;

  wxPanel* root;
  wxWebView* 互联网浏览器1;
  wxPanel* 画板_backgroup;
  wxPanel* 画板_page;
  wxTimer* 时钟_现行时间;
  wxTimer* 时钟_倒计时;
  wxScrollBar* 纵向滚动条1;
  wxStaticBox* 分组框_试卷;
  wxButton* 按钮_收缩;
  wxButton* 按钮_scoreList;
  wxButton* 按钮_生成试卷;
  wxButton* 按钮_试卷另存为;
  wxButton* 按钮_显示网页;
  wxStatusBar* 状态条1;

  // The hidden templates the answer sheet copies.
  wxStaticBox* 分组框0;
  wxRadioButton* 单选框0;
  wxCheckBox* 选择框0;
  wxTextCtrl* 编辑框0;
  wxButton* 按钮0;

  // Handlers; the events call them, tests may too.
  void onMainWindowResize();
  void onToggleCollapse();
  void onClockTick();
  void onCountdownTick();
  void onShowPageInBrowser();
  void onOpenScoreFile();
  void onCopyPaper();
  void onGeneratePaper();

  // Answer sheet.
  void buildAnswerSheet();
  void setSheetScrollRange();
  void scrollSheet(int notches);
  void onSheetScrollBar();
  // Scrolls the sheet so that `control` (with its question's caption, where
  // both fit) is in view.
  void scrollSheetTo(wxWindow* control);
  // Enter in an answer control: moves the focus on; returns the control
  // that got it (nullptr when none).
  wxWindow* onAnswerControlKey(wxWindow* control, int key_code);
  wxWindow* focusNextAnswer(const std::string& tag);
  // The first sheet control whose tag, read as a number, is `tag`.
  wxWindow* findByTag(int tag) const;

  // Submission and grading.
  void onSheetButton(wxWindow* button);
  // What the sheet's controls hold, question by question.
  SheetAnswers collectAnswers() const;
  // `timed_out`: the countdown ran out, and the name box says so.
  void gradePaper(bool timed_out = false);

  // Shows a page file in 互联网浏览器1 and remembers it for the browser button.
  void showPage(const std::string& path);
  // The browser is asked to go to `url`: true for the page the program
  // showed, once, and afterwards for a click on one of its anchors (and for
  // the empty page before the first paper); anything else is refused. A
  // click on an attachment the page unpacked, or on an http, https or mailto
  // address, hands it to the user's own program instead.
  bool onPageNavigating(const std::string& url, bool clicked);
  // The addresses refused so far, in order (a handful per paper: clicks
  // and what the content asks for once).
  const std::vector<std::string>& refusedAddresses() const { return refusedAddresses_; }
  int navigationsRefused() const { return static_cast<int>(refusedAddresses_.size()); }
  // The temporary files of the page shown (the page and what it unpacked).
  const std::vector<std::string>& pageFiles() const { return pageFiles_.files(); }
  const std::string& shownPage() const { return shownPage_; }
  // How many pages the browser has finished loading.
  int pagesLoaded() const { return pagesLoaded_; }

  // A text drawn on 画板_page (type headings, the total line).
  struct PanelText {
    int x, y;
    std::string text;  // UTF-8
    wxColour background;
  };
  const std::vector<PanelText>& panelTexts() const { return panelTexts_; }

  int savedWidth = 0;
  bool sheetBuilt = false;
  std::vector<wxStaticBox*> sheetGroups;
  // The controls of each group, in creation order (they lie on 画板_page).
  std::vector<std::vector<wxWindow*>> sheetControls;
  int sheetY = 0;
  int lastScrollPos = 0;

 private:
  void build_controls();
  void bind_events();
  void bind_answer_control(wxWindow* w);
  void dock_right(int width);
  void name_collapse_button();
  void clear_sheet();
  int below_caption(wxStaticBox* g, int top) const;
  int group_height_for_button(int button_top) const;
  bool show_paper_page(bool report, std::string& problem);
  wxStaticBox* copy_group();
  void paint_page();
  void on_destroy();
  // Places the controls now; after a resize once the toolkit is done with it.
  void place_controls();
  void place_controls_later();

  std::vector<PanelText> panelTexts_;
  std::vector<std::pair<wxButton*, wxPoint>> paperButtons_;  // offsets in 分组框_试卷
  std::string shownPage_;
  TempFiles pageFiles_;
  int pagesLoaded_ = 0;
  bool pageAskedFor_ = false;  // showPage's load has not been decided yet
  std::vector<std::string> refusedAddresses_;
  bool may_navigate(const std::string& url, bool clicked);
  bool laying_out_ = false;
  bool placing_ = false;
  // Handlers that let messages run hold the window open: a close asked for
  // meanwhile is kept and carried out when they end.
  int busy_ = 0;
  bool closeWhenIdle_ = false;
  void end_busy();
};

// The window caption.
extern const char* const kExamCaption;

}  // namespace examrunner::ui
