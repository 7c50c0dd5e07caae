// examclient for a student on the keyboard alone and with a screen reader:
// real keys on the virtual desktop, read back over the accessibility bus
// (AT-SPI). Needs a session bus, from which the accessibility bus starts;
// without one the tests are skipped.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <wx/uiaction.h>

#include <sstream>
#include <string>
#include <vector>

#include "examrunner/ui/client_state.h"
#include "examrunner/ui/exam_model_link.h"
#include "examrunner/ui/exam_window.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/gbk.h"
#include "platform/launcher.h"
#include "platform/wx_access.h"
#include "platform/wx_app.h"
#include "platform/wx_dialogs.h"
#include "platform/wx_text.h"
#include "tests/authoring/gui/screen_reader.h"
#include "tests/examrunner/fake_bank.h"
#include "tests/examrunner/gui/exam_gui_support.h"

using namespace examrunner::ui;
using authoring::test_support::accessibility_bus_possible;
using authoring::test_support::read_as_screen_reader;
using authoring::test_support::ScreenReader;

namespace {

class SheetAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_dialogs(&boxes);
    platform::set_launcher(&launched);
    initGlobalArrays();
    std::string pattern = platform::temp_dir() + "/qs-sheet-access-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    set_run_dir_for_tests(dir);
    set_end_program_for_tests([](int) {});
    // A sheet taller than its panel: the blanks lie below what shows at first.
    bank.addMany(2, 1, 10, 4, "A");
    bank.addMany(1, 2, 10, 4, "AB");
    bank.addMany(1, 3, 10, 2, platform::gbk("√"));
    bank.addMany(4, 5, 10, 3, "a\tb\tc");
    bank.addMany(1, 7, 10, 1, "essay");
    set_bank_factory_for_tests([this](const std::string&, const std::string&) {
      return std::make_unique<examtest::FakeBank>(bank);
    });
    auto& s = state().settings;
    s.examBankPath = "memory";
    s.remainingSeconds = 45 * 60;
    s.questionCount = {2, 1, 1, 4, 1};
    s.typeTotal = {20, 10, 10, 40, 10};
    s.scoreMode = {0, 0, 0, 0, 0};
  }
  void TearDown() override { examtest::end_exam_test(window, dir); }

  // The window on the desktop, holding the keyboard.
  void open_window() {
    window = new ExamWindow();
    window->Show();
    ASSERT_TRUE(examtest::wait_for_frame_extents(window)) << "no window manager";
    window->Raise();
    wxUIActionSimulator().MouseMove(window->GetScreenPosition() + wxPoint(40, 40));
    ASSERT_TRUE(examtest::wait_until([this] { return window->IsActive(); }));
  }
  void generate() {
    wxCommandEvent e(wxEVT_BUTTON, window->按钮_生成试卷->GetId());
    e.SetEventObject(window->按钮_生成试卷);
    window->按钮_生成试卷->GetEventHandler()->ProcessEvent(e);
  }
  std::string read(const std::vector<std::string>& commands) {
    std::string out = read_as_screen_reader("reader_atspi.py", commands, dir + "/reader.txt");
    if (out.find("APP") == std::string::npos) ADD_FAILURE() << "not seen on the accessibility bus: " << out;
    return out;
  }
  static bool has(const std::string& out, const std::string& line) {
    return out.find("\n" + line + "\n") != std::string::npos;
  }
  // The lines that begin with `head`, without it, in order.
  static std::vector<std::string> lines(const std::string& out, const std::string& head) {
    std::vector<std::string> found;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
      if (line.rfind(head, 0) == 0) found.push_back(line.substr(head.size()));
    return found;
  }
  // What each answer of the sheet reads as, in question order.
  static std::vector<std::string> answer_names() {
    std::vector<std::string> names;
    for (int n : {1, 2})
      for (const char* o : {"A", "B", "C", "D"}) names.push_back("radio button '第 " + std::to_string(n) + " 题 " + o + "'");
    for (const char* o : {"A", "B", "C", "D"}) names.push_back(std::string("check box '第 3 题 ") + o + "'");
    names.push_back("radio button '第 4 题 √ 对'");
    names.push_back("radio button '第 4 题 × 错'");
    for (int n = 5; n <= 8; ++n)
      for (int j = 1; j <= 3; ++j)
        names.push_back("text '第 " + std::to_string(n) + " 题 第 " + std::to_string(j) + " 空'");
    names.push_back("push button '做第[9]题'");
    names.push_back("push button '准备交卷'");
    return names;
  }

  platform::ScriptedDialogs boxes;
  platform::RecordingLauncher launched;
  examtest::FakeBank bank;
  std::string dir;
  ExamWindow* window = nullptr;
};

// The first Tab lands on the first button; Space on 生成试卷 draws a paper
// and puts the focus on question 1's first answer; Tab then walks every
// answer in question order, the sheet scrolling to each, and leaves the sheet
// for the buttons; Shift+Tab walks back.
TEST_F(SheetAccessTest, TabWalksTheAnswersInOrderEachOnScreen) {
  if (!accessibility_bus_possible()) GTEST_SKIP() << "no session bus for the accessibility bus";
  open_window();
  const std::vector<std::string> answers = answer_names();
  const std::string out = read({"first-tab", "press:生成试卷", "tabs:" + std::to_string(answers.size()),
                                "backtabs:2"});
  EXPECT_TRUE(has(out, "START nothing")) << out;
  EXPECT_TRUE(has(out, "FIRST push button '收起答题卡' shown")) << out;
  std::vector<std::string> expected;
  for (const std::string& a : answers) expected.push_back(" " + a + " shown");
  expected.push_back(" push button '收起答题卡' shown");
  expected.push_back(" push button '准备交卷' shown");
  expected.push_back(" push button '做第[9]题' shown");
  EXPECT_EQ(lines(out, "STOP"), expected) << out;
}

// Every answer reads its question and its own part; the hidden templates are
// offered to no one; the collapse button reads as what it does.
TEST_F(SheetAccessTest, EveryAnswerReadsItsQuestionAndItsPart) {
  if (!accessibility_bus_possible()) GTEST_SKIP() << "no session bus for the accessibility bus";
  open_window();
  generate();
  std::string out = read({"spoken"});
  for (const std::string& a : answer_names())
    EXPECT_NE(out.find("SAYS " + a + " "), std::string::npos) << a << "\n" << out;
  EXPECT_TRUE(has(out, "SAYS push button '收起答题卡' shown")) << out;
  for (const char* bare : {"'A'", "'B'", "'√'", "'第0题'", "'做这一题'", "''", "'第 1 题：（10分）'"})
    EXPECT_EQ(out.find(bare), std::string::npos) << bare << "\n" << out;
  // The captions on screen stay as they were.
  EXPECT_EQ(window->findByTag(101)->GetLabel(), wxS("A"));
  EXPECT_EQ(window->按钮_收缩->GetLabel(), wxS(">>>>>"));

  window->onToggleCollapse();
  out = read({"spoken"});
  EXPECT_TRUE(has(out, "SAYS push button '展开' shown")) << out;
  EXPECT_EQ(window->按钮_收缩->GetLabel(), wxS("<<<<<"));
}

// The countdown is status-bar text a reader reads, and shows in the strip;
// when the time runs out the name box says so, and the focus then waits on
// the graded report.
TEST_F(SheetAccessTest, TheCountdownIsReadAndTheEndOfTimeIsSaid) {
  if (!accessibility_bus_possible()) GTEST_SKIP() << "no session bus for the accessibility bus";
  open_window();
  generate();
  window->时钟_倒计时->Stop();  // the test ticks
  window->onCountdownTick();
  std::string out = read({"status"});
  EXPECT_TRUE(has(out, "STATUS '剩余 [44：59]'")) << out;

  platform::WxDialogs real;
  platform::set_dialogs(&real);
  {
    ScreenReader reader("reader_atspi.py", {"dialog:Wang"}, dir + "/box.txt");
    state().settings.remainingSeconds = 1;
    window->onCountdownTick();
    out = reader.finish();
  }
  ASSERT_TRUE(state().paperSubmitted);
  EXPECT_TRUE(has(out, "DIALOG CLOSED")) << out;
  const auto fields = lines(out, "FIELD text ");
  ASSERT_EQ(fields.size(), 1u) << out;
  EXPECT_NE(fields[0].find("考试时间到，试卷已经自动交卷。"), std::string::npos) << out;
  EXPECT_NE(platform::read_file(dir + "/成绩.csv").value_or("").find(",Wang,"), std::string::npos);
  EXPECT_TRUE(examtest::wait_until([this] { return platform::holds_keyboard_focus(window->互联网浏览器1); }));

  // Folded into the strip, the countdown keeps a place in it wide enough for
  // it, also after a resize that the toolkit reports with a width from before
  // the strip (the window manager answers such a resize late).
  window->onToggleCollapse();
  ASSERT_TRUE(examtest::wait_for_width(window, 336));
  // wx hands the width asked for to the window's resize handler at once,
  // from inside SetSize, as with a size the toolkit reports late.
  window->SetSize(780, window->GetSize().GetHeight());
  ASSERT_EQ(window->GetSize().GetWidth(), 336);
  wxStaticText* countdown = nullptr;
  for (wxWindow* c : window->状态条1->GetChildren())
    if (auto* t = dynamic_cast<wxStaticText*>(c); t && t->GetLabel() == window->状态条1->GetStatusText(1)) countdown = t;
  ASSERT_NE(countdown, nullptr);
  const wxRect place = countdown->GetRect();
  EXPECT_GE(place.x, 0);
  EXPECT_LE(place.GetRight(), window->GetClientSize().GetWidth()) << place.x;
  EXPECT_GE(place.width, countdown->GetTextExtent(countdown->GetLabel()).x);
}

// Space on an answer checks it, and a screen reader hears of it on the answer
// that holds the focus, for radio buttons and check boxes alike.
TEST_F(SheetAccessTest, CheckingAnAnswerIsToldOnTheFocusedAnswer) {
  if (!accessibility_bus_possible()) GTEST_SKIP() << "no session bus for the accessibility bus";
  open_window();
  generate();
  ASSERT_TRUE(examtest::wait_until([this] { return platform::holds_keyboard_focus(window->findByTag(101)); }));
  // Tab goes from a question whose answer is chosen to the next question.
  const std::string out = read({"space", "tabs:1", "space", "tabs:1", "space"});
  EXPECT_EQ(lines(out, "CHECKED "), (std::vector<std::string>{"radio button '第 1 题 A' focused",
                                                              "radio button '第 2 题 A' focused",
                                                              "check box '第 3 题 A' focused"}))
      << out;
  EXPECT_TRUE(static_cast<wxCheckBox*>(window->findByTag(301))->GetValue());
}

// After grading, a screen reader is taken into the report: its score line
// has the focus and is read first, Down reads it on line by line, and
// Shift+Tab from the sheet comes back into the report where the caret was.
// Each answer on the sheet then reads its verdict.
TEST_F(SheetAccessTest, AfterGradingTheReaderIsInTheReportAndTheAnswersReadTheirVerdicts) {
  if (!accessibility_bus_possible()) GTEST_SKIP() << "no session bus for the accessibility bus";
  open_window();
  generate();
  static_cast<wxRadioButton*>(window->findByTag(102))->SetValue(true);  // question 1: B, the key is A
  static_cast<wxRadioButton*>(window->findByTag(201))->SetValue(true);  // question 2: A, right
  boxes.push_answer(platform::Answer::Ok);
  boxes.push_answer(platform::Answer::Ok);
  boxes.push_text(std::string("Wang"));
  std::string out;
  {
    ScreenReader reader("reader_atspi.py", {"report:1"}, dir + "/report.txt");
    // The reader listens before the paper is handed in.
    for (int i = 0; i < 1500 && reader.so_far().find("READY") == std::string::npos; ++i) platform::pump_wait(20);
    ASSERT_NE(reader.so_far().find("READY"), std::string::npos) << reader.so_far();
    wxWindow* submit = window->sheetControls.back().front();
    wxCommandEvent e(wxEVT_BUTTON, submit->GetId());
    e.SetEventObject(submit);
    submit->GetEventHandler()->ProcessEvent(e);
    ASSERT_TRUE(state().paperSubmitted);
    out = reader.finish();
  }
  const auto focus = lines(out, "FOCUS ");
  ASSERT_EQ(focus.size(), 1u) << out;
  // A line Orca reads on its focus (it passes over paragraphs), still
  // focused when the reader comes to the news.
  EXPECT_EQ(focus[0], "list item '总分（不含主观题）80分，你得了10分' sensitive") << out;
  EXPECT_EQ(lines(out, "HOLDS "), std::vector<std::string>{"focused"}) << out;
  // A document a reader reads on through, the score line first.
  EXPECT_TRUE(has(out, "DOCUMENT document web")) << out;
  const auto reads = lines(out, "READS ");
  ASSERT_EQ(reads.size(), 3u) << out;
  EXPECT_EQ(reads[0], "'总分（不含主观题）80分，你得了10分'") << out;
  EXPECT_EQ(reads[1], "'[单选题](总分20分,你得了10分)'") << out;
  EXPECT_EQ(reads[2].rfind("'第 1 题（10分）", 0), 0u) << out;
  // Down moves the caret to the next line, where the reader reads it.
  EXPECT_EQ(lines(out, "LINE "), std::vector<std::string>{"'[单选题](总分20分,你得了10分)'"}) << out;
  // Tab leaves the report for the sheet, on question 1's chosen answer, and
  // Shift+Tab comes back to the line the caret was left on.
  EXPECT_TRUE(has(out, "STOP radio button '第 1 题 B，错，正确答案 A' shown")) << out;
  const auto back = lines(out, "BACK ");
  ASSERT_FALSE(back.empty()) << out;
  EXPECT_EQ(back.back(), "paragraph '[单选题](总分20分,你得了10分)' sensitive") << out;
  // Nothing on the way is read as dimmed: the engine's outer object around
  // the page, which has no states, takes no focus.
  for (const std::string& said : back) EXPECT_EQ(said.find(" insensitive"), std::string::npos) << out;

  out = read({"spoken"});
  for (const char* said : {"radio button '第 1 题 B，错，正确答案 A'", "radio button '第 2 题 A，对'",
                           "check box '第 3 题 C，错，正确答案 A B'", "radio button '第 4 题 × 错，错，正确答案 √ 对'",
                           "text '第 5 题 第 1 空，错，答案见试卷'", "push button '做第[9]题'"})
    EXPECT_NE(out.find(std::string("SAYS ") + said + " "), std::string::npos) << said << "\n" << out;
}

// After grading, the keys a student reads a page with work on the report:
// the focus is inside the page, not on the frame around it.
TEST_F(SheetAccessTest, AfterGradingTheKeysScrollTheReport) {
  for (auto& r : bank.records) r.content = "<p style=\"height:400px\">" + r.number + "</p>";
  open_window();
  generate();
  boxes.push_answer(platform::Answer::Ok);
  boxes.push_answer(platform::Answer::Ok);
  boxes.push_text(std::string("Wang"));
  const int loaded = window->pagesLoaded();
  wxWindow* submit = window->sheetControls.back().front();
  wxCommandEvent e(wxEVT_BUTTON, submit->GetId());
  e.SetEventObject(submit);
  submit->GetEventHandler()->ProcessEvent(e);
  ASSERT_TRUE(state().paperSubmitted);
  ASSERT_TRUE(examtest::wait_until([&] { return window->pagesLoaded() > loaded; }));
  auto scrolled = [this] {
    wxString y;
    return window->互联网浏览器1->RunScript(wxS("String(window.scrollY)"), &y) && y != wxS("0");
  };
  ASSERT_FALSE(scrolled());
  // The page holds the keyboard once the focus has gone into it and the
  // window manager has made the window active: the key is pressed then.
  auto page_has_focus = [this] {
    wxString yes;
    return window->互联网浏览器1->RunScript(wxS("String(document.hasFocus())"), &yes) && yes == wxS("true");
  };
  ASSERT_TRUE(examtest::wait_until(page_has_focus)) << "the focus did not go into the report";
  // The program puts the page's focus on the line once more after the
  // toolkit's news of the focus, and a key pressed in that moment can be
  // lost: the key comes a little later, as a person's would.
  platform::pump_wait(300);
  wxUIActionSimulator().Char(WXK_PAGEDOWN);
  EXPECT_TRUE(examtest::wait_until(scrolled));
}

// Tab and Shift+Tab in the paper's page, which has nowhere further to go,
// move one stop on: to question 1's first answer, and back to the last button.
TEST_F(SheetAccessTest, TabFromThePageMovesOneStop) {
  open_window();
  generate();
  wxWindow* first = window->findByTag(101);
  ASSERT_TRUE(examtest::wait_until([&] { return platform::holds_keyboard_focus(first); }));
  struct Case {
    int modifiers;
    wxWindow* next;
  } cases[] = {{wxMOD_NONE, first}, {wxMOD_SHIFT, window->按钮_显示网页}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modifiers);
    platform::give_keyboard_focus(window->互联网浏览器1);
    ASSERT_TRUE(examtest::wait_until([this] { return platform::holds_keyboard_focus(window->互联网浏览器1); }));
    wxUIActionSimulator().Char(WXK_TAB, c.modifiers);
    ASSERT_TRUE(examtest::wait_until([this] { return !platform::holds_keyboard_focus(window->互联网浏览器1); }));
    // The page's answer to the key comes before the answer to a script run
    // after it: by then whatever the key still does is done.
    window->互联网浏览器1->RunScript(wxS("1"));
    platform::pump_messages();
    EXPECT_TRUE(platform::holds_keyboard_focus(c.next)) << platform::utf8_of(wxWindow::FindFocus() ? wxWindow::FindFocus()->GetName() : wxString());
  }
}

}  // namespace
