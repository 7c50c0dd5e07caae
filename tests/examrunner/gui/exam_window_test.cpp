#include "examrunner/ui/exam_window.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/clipbrd.h>
#include <wx/filename.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>

#include "examrunner/exam_settings.h"
#include "examrunner/ui/client_state.h"
#include "examrunner/ui/exam_model_link.h"
#include "examrunner/ui/startup_window.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/gbk.h"
#include "platform/launcher.h"
#include "platform/text.h"
#include "platform/wx_app.h"
#include "platform/wx_dialogs.h"
#include "platform/wx_text.h"
#include "examrunner/record_store_bank.h"
#include "recordstore/commands.h"
#include "recordstore/exam_bank.h"
#include "tests/authoring/gui/screenshot.h"
#include "tests/examrunner/gui/exam_gui_support.h"

using namespace examrunner;
using namespace examrunner::ui;
using platform::Answer;
using platform::gbk;

namespace {

struct Question {
  int type;
  float value;
  int keycount;
  std::string key;  // UTF-8
};

// An exam bank held in memory; opens only with its password.
class MemoryBank : public ExamBank {
 public:
  MemoryBank(std::vector<Question> qs, std::string password, std::string given)
      : qs_(std::move(qs)), password_(std::move(password)), given_(std::move(given)) {}
  bool open() override {
    if (given_ != password_) {
      error_ = "wrong password";
      return false;
    }
    return true;
  }
  void close() override {}
  bool scan(std::vector<BankRecordHead>& records) override {
    for (size_t i = 0; i < qs_.size(); ++i)
      records.push_back({static_cast<int32_t>(i + 1), qs_[i].type, qs_[i].value});
    return true;
  }
  bool readQuestion(int32_t n, BankQuestionFields& f) override {
    const Question& q = qs_.at(n - 1);
    f.number = "24010100000" + std::to_string(100000 + n);
    f.keycount = q.keycount;
    f.key = gbk(q.key);
    f.value = q.value;
    return true;
  }
  bool readContent(int32_t n, std::string& html) override {
    html = gbk("<p>第" + std::to_string(n) + "条题目的内容</p>");
    return true;
  }
  std::string error() const override { return error_; }

 private:
  std::vector<Question> qs_;
  std::string password_, given_, error_;
};

std::string fresh_dir() {
  static int n = 0;
  std::string d = platform::temp_dir() + "/qs-exam-gui-" + std::to_string(getpid()) + "-" + std::to_string(++n);
  std::filesystem::create_directories(d);
  return d;
}

// Two single choice questions (key B; drawn in random order), one multiple choice (AC),
// one true/false (√), one fill-in with two blanks (a, b).
std::vector<Question> small_bank() {
  return {{1, 2, 4, "B"}, {1, 2, 4, "B"}, {2, 2, 3, "AC"}, {3, 2, 2, "√"}, {5, 4, 2, "a\tb"}};
}

class ExamGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_dialogs(&boxes);
    platform::set_launcher(&launched);
    initGlobalArrays();
    dir = fresh_dir();
    set_run_dir_for_tests(dir);
    set_end_program_for_tests([this](int code) { ended.push_back(code); });
    bank = small_bank();
    set_bank_factory_for_tests([this](const std::string& path, const std::string& password) {
      return std::make_unique<MemoryBank>(path == bankPath ? bank : std::vector<Question>{}, bankPassword, password);
    });
    auto& s = state().settings;
    s.examBankPath = bankPath;
    s.examBankPassword = bankPassword;
    s.remainingSeconds = 45 * 60;
    s.questionCount = {2, 1, 1, 1, 0};
    s.typeTotal = {40, 20, 20, 20, 0};
    s.scoreMode = {0, 0, 0, 0, 0};
  }
  void TearDown() override { examtest::end_exam_test(window, dir); }

  ExamWindow* open_window() {
    window = new ExamWindow();
    const wxSize size = window->GetSize();
    window->Show();
    // Sizes are the window manager's to give once it manages the window;
    // without one the layout checks would mean nothing.
    if (!examtest::wait_for_frame_extents(window)) throw std::runtime_error("no window manager framed the window");
    // Shown, the window passes through sizes of the toolkit's before its own.
    if (!examtest::wait_for_size(window, size)) throw std::runtime_error("the window did not get its size back");
    return window;
  }
  void generate() {
    click(window->按钮_生成试卷);
  }
  // Becomes true once the window is destroyed.
  std::shared_ptr<bool> watch_destruction() {
    auto gone = std::make_shared<bool>(false);
    wxWindow* w = window;
    window->Bind(wxEVT_DESTROY, [gone, w](wxWindowDestroyEvent& e) {
      if (e.GetEventObject() == w) *gone = true;
      e.Skip();
    });
    return gone;
  }
  static void click(wxWindow* button) {
    wxCommandEvent e(wxEVT_BUTTON, button->GetId());
    e.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(e);
  }
  template <class T>
  T* control(int tag) {
    return dynamic_cast<T*>(window->findByTag(tag));
  }
  wxWindow* submit_button() {
    return window->sheetControls.back().front();
  }
  std::string score_file() { return platform::read_file(dir + "/" + "成绩.csv").value_or(""); }
  std::string label(int question) { return platform::utf8_of(window->sheetGroups[question - 1]->GetLabel()); }
  // Waits until the browser has loaded `n` pages (or a few seconds passed).
  void wait_pages(int n) {
    for (int i = 0; i < 100 && window->pagesLoaded() < n; ++i) platform::pump_wait(30);
  }

  platform::ScriptedDialogs boxes;
  platform::RecordingLauncher launched;
  std::string dir;
  std::vector<int> ended;
  std::vector<Question> bank;
  std::string bankPath = "/exams/data.edb";
  std::string bankPassword = "secret";
  ExamWindow* window = nullptr;
};

TEST(ExamWindowTexts, ClockAndCountdown) {
  struct Case {
    platform::CivilTime t;
    const char* text;
  } cases[] = {
      {{2024, 3, 5, 9, 30, 5}, "2024年3月5日9时30分5秒"},
      {{2024, 3, 5, 0, 0, 7}, "2024年3月5日0时0分7秒"},
      {{2024, 12, 25, 9, 30, 0}, "2024年12月25日9时30分"},
      {{2024, 12, 25, 14, 0, 0}, "2024年12月25日14时"},
      {{2024, 1, 1, 0, 0, 0}, "2024年1月1日"},
  };
  for (const Case& c : cases) EXPECT_EQ(clock_text(c.t), c.text);
  EXPECT_EQ(countdown_text(2699), "剩余 [44：59]");
  EXPECT_EQ(countdown_text(5), "剩余 [0：5]");
}

TEST_F(ExamGuiTest, StartsEmptyAndFollowsResizing) {
  open_window();
  EXPECT_FALSE(window->画板_backgroup->IsShown());
  EXPECT_FALSE(window->纵向滚动条1->IsShown());
  EXPECT_FALSE(window->按钮_显示网页->IsEnabled());
  EXPECT_FALSE(window->按钮_试卷另存为->IsEnabled());
  EXPECT_TRUE(window->时钟_现行时间->IsRunning());
  EXPECT_FALSE(window->时钟_倒计时->IsRunning());
  EXPECT_EQ(window->按钮_收缩->GetLabel(), wxS(">>>>>"));

  window->SetSize(780, 550);
  ASSERT_TRUE(examtest::wait_for_size(window, wxSize(780, 550)));
  const int W = window->GetSize().GetWidth(), H = window->GetSize().GetHeight();
  wxRect part;
  window->状态条1->GetFieldRect(1, part);
  EXPECT_EQ(window->纵向滚动条1->GetPosition().x, W - 30);
  EXPECT_EQ(window->纵向滚动条1->GetSize().GetHeight(), H - 126);
  EXPECT_EQ(window->画板_backgroup->GetPosition().x, W - 330);
  EXPECT_EQ(window->分组框_试卷->GetPosition(), wxPoint(W - 324, H - 118));
  EXPECT_EQ(window->互联网浏览器1->GetSize(), wxSize(W - 336, H - 54));
  window->状态条1->GetFieldRect(0, part);
  EXPECT_NEAR(part.width, W - 330, 4);  // the field rectangle leaves out its border
}

TEST_F(ExamGuiTest, CollapseDocksAStripAndExpandRestoresTheWidth) {
  open_window();
  window->SetSize(700, 520);
  ASSERT_TRUE(examtest::wait_for_size(window, wxSize(700, 520)));
  const int screen = wxSystemSettings::GetMetric(wxSYS_SCREEN_X);
  click(window->按钮_收缩);
  examtest::wait_for_width(window, 336);
  EXPECT_EQ(window->按钮_收缩->GetLabel(), wxS("<<<<<"));
  EXPECT_FALSE(window->互联网浏览器1->IsShown());
  EXPECT_EQ(window->GetSize().GetWidth(), 336);
  EXPECT_EQ(window->GetPosition().x, screen - 336);
  EXPECT_EQ(window->savedWidth, 700);
  // While collapsed every resize docks the strip again.
  window->SetSize(100, 100, 500, 520);
  examtest::wait_for_width(window, 336);
  EXPECT_EQ(window->GetSize().GetWidth(), 336);
  click(window->按钮_收缩);
  examtest::wait_for_width(window, 700);
  for (int i = 0; i < 100 && window->GetPosition() != wxPoint(screen - 700, 0); ++i) platform::pump_wait(10);
  EXPECT_EQ(window->按钮_收缩->GetLabel(), wxS(">>>>>"));
  EXPECT_TRUE(window->互联网浏览器1->IsShown());
  EXPECT_EQ(window->GetSize().GetWidth(), 700);
  EXPECT_EQ(window->GetPosition(), wxPoint(screen - 700, 0));
}

TEST_F(ExamGuiTest, GeneratesAPaperWithItsSheet) {
  open_window();
  generate();
  wait_pages(2);
  EXPECT_TRUE(window->画板_backgroup->IsShown());
  EXPECT_TRUE(window->纵向滚动条1->IsShown());
  EXPECT_TRUE(window->按钮_显示网页->IsEnabled());
  EXPECT_TRUE(window->按钮_试卷另存为->IsEnabled());
  EXPECT_TRUE(window->时钟_倒计时->IsRunning());
  EXPECT_TRUE(window->sheetBuilt);
  EXPECT_EQ(window->GetTitle(), platform::wx_utf8(kExamCaption));
  ASSERT_FALSE(window->shownPage().empty());
  EXPECT_TRUE(platform::file_exists(window->shownPage()));

  // Five questions and the submit group.
  ASSERT_EQ(window->sheetGroups.size(), 6u);
  EXPECT_EQ(label(1), "第 1 题：（20分）");
  EXPECT_EQ(window->sheetGroups[0]->GetName(), wxS("1|104"));
  EXPECT_EQ(window->sheetGroups[2]->GetName(), wxS("2|303"));
  EXPECT_EQ(window->sheetGroups[3]->GetName(), wxS("3|402"));
  EXPECT_EQ(window->sheetGroups[4]->GetName(), wxS("5|502"));
  EXPECT_EQ(window->sheetGroups[5]->GetName(), wxS(""));
  EXPECT_EQ(label(6), "题目答完再交卷。");
  EXPECT_EQ(submit_button()->GetName(), wxS("88888888"));
  EXPECT_EQ(submit_button()->GetLabel(), wxS("准备交卷"));

  // Layout: headings, rows of options, the fill-in boxes' width.
  auto* opt = control<wxRadioButton>(104);
  ASSERT_NE(opt, nullptr);
  EXPECT_EQ(opt->GetLabel(), wxS("D"));
  EXPECT_EQ(opt->GetPosition() - window->sheetGroups[0]->GetPosition(), wxPoint(3 * 45 + 5, 17));
  EXPECT_EQ(control<wxRadioButton>(402)->GetLabel(), wxS("×"));
  EXPECT_EQ(control<wxTextCtrl>(502)->GetPosition().x - window->sheetGroups[4]->GetPosition().x, 85);
  EXPECT_EQ(control<wxTextCtrl>(502)->GetSize().GetWidth(), 77);
  EXPECT_EQ(window->sheetGroups[0]->GetPosition().y, 40);
  EXPECT_EQ(window->sheetGroups[0]->GetSize().GetHeight(), 17 + 16 + 5);
  // Every option control shows its whole caption at the template's size (a
  // label's line may be one pixel taller than the 16-pixel row: its leading).
  for (int tag : {101, 104, 301, 401, 402, 501}) {
    wxWindow* c = window->findByTag(tag);
    ASSERT_NE(c, nullptr) << tag;
    EXPECT_LE(c->GetBestSize().y, c->GetSize().y + 1) << tag;
    if (tag != 501) {
      EXPECT_LE(c->GetBestSize().x, c->GetSize().x) << tag;
    }
  }
  EXPECT_EQ(window->sheetGroups[1]->GetPosition().y, 40 + 38 + 4);
  ASSERT_GE(window->panelTexts().size(), 4u);
  EXPECT_EQ(window->panelTexts()[0].text, "[单选题]（40分）");
  EXPECT_EQ(window->panelTexts()[0].y, 10);

  // A second paper replaces the sheet; tags start again at 101.
  generate();
  EXPECT_EQ(window->sheetGroups.size(), 6u);
  EXPECT_NE(control<wxRadioButton>(101), nullptr);
  int submits = 0;
  for (wxWindow* c : window->画板_page->GetChildren())
    if (c->IsShown() && platform::utf8_of(c->GetLabel()) == "题目答完再交卷。") ++submits;
  EXPECT_EQ(submits, 1);
}

TEST_F(ExamGuiTest, EmptyPapersAndOversizedQuestions) {
  open_window();
  // No questions: only the submit group, and a page too short to scroll.
  state().settings.questionCount = {0, 0, 0, 0, 0};
  generate();
  ASSERT_EQ(window->sheetGroups.size(), 1u);
  EXPECT_EQ(window->sheetGroups[0]->GetPosition().y, 40);
  EXPECT_EQ(window->画板_page->GetSize().GetHeight(), 150);
  window->scrollSheet(-5);
  EXPECT_EQ(window->画板_page->GetPosition().y, 0);
  EXPECT_EQ(window->lastScrollPos, 0);

  // A question claiming 150 options gets 99 controls, so tags stay unique
  // and the next question's tags are its own.
  bank = {{1, 1, 150, "A"}, {2, 1, 3, "B"}};
  state().settings.questionCount = {1, 1, 0, 0, 0};
  generate();
  ASSERT_EQ(window->sheetGroups.size(), 3u);
  EXPECT_EQ(window->sheetGroups[0]->GetName(), wxS("1|199"));
  EXPECT_TRUE(dynamic_cast<wxCheckBox*>(window->findByTag(201)));
}

TEST_F(ExamGuiTest, AnswerSubmitAndRecordTheScore) {
  open_window();
  generate();
  // Question 1 right (B), question 2 left unanswered, multiple choice right
  // (A and C), true/false wrong (×), fill-in half right.
  control<wxRadioButton>(102)->SetValue(true);
  control<wxCheckBox>(301)->SetValue(true);
  control<wxCheckBox>(303)->SetValue(true);
  control<wxRadioButton>(402)->SetValue(true);
  control<wxTextCtrl>(501)->SetValue("a");
  control<wxTextCtrl>(502)->SetValue("x");

  boxes.push_answer(Answer::Ok);
  boxes.push_answer(Answer::Ok);
  boxes.push_text(std::string("张三"));
  click(submit_button());

  ASSERT_EQ(boxes.shown.size(), 3u);
  EXPECT_EQ(boxes.shown[0].text, "你所有内容全答完，确定交卷吗？");
  EXPECT_EQ(boxes.shown[0].title, "警告！");
  EXPECT_EQ(boxes.shown[1].text, "交卷后不可再做题了，再问一次，你确定交卷吗？");
  EXPECT_EQ(boxes.shown[1].title, "再次警告！");
  EXPECT_EQ(boxes.shown[2].kind, "input");
  EXPECT_EQ(boxes.shown[2].text, "请输入你的姓名：");
  EXPECT_EQ(boxes.shown[2].title, "输入姓名：");
  EXPECT_TRUE(state().paperSubmitted);
  EXPECT_FALSE(window->时钟_倒计时->IsRunning());

  EXPECT_EQ(label(1), "第 1 题  √ [+20]");
  // Nothing chosen reads as unanswered, not as the first option.
  EXPECT_EQ(label(2), "第 2 题  × [-20]正确答案：B");
  EXPECT_EQ(state().paperByType[SingleSlot][1].answer, "");
  EXPECT_EQ(label(3), "第 3 题  √ [+20]");
  EXPECT_EQ(label(4), "第 4 题   × [-20]正确答案：√");
  EXPECT_EQ(label(5), "第 5 题   ≈ [+10]答案见试卷");
  EXPECT_EQ(window->sheetGroups[0]->GetForegroundColour(), wxColour(0, 0, 255));
  EXPECT_EQ(window->sheetGroups[1]->GetForegroundColour(), wxColour(255, 0, 0));
  EXPECT_EQ(control<wxTextCtrl>(501)->GetForegroundColour(), wxColour(0, 0, 255));
  EXPECT_EQ(control<wxTextCtrl>(502)->GetBackgroundColour(), wxColour(255, 0, 0));
  EXPECT_EQ(window->panelTexts().back().text, "总分（不含主观题）100分,\r\n你得了50分");

  std::string file = platform::gbk_to_utf8(score_file());
  EXPECT_NE(file.find(",张三,50,20,20,0,10,0\r\n"), std::string::npos) << file;

  // A second submission of the same paper is refused.
  boxes.shown.clear();
  click(submit_button());
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "你已经交过卷了，如果再做题，请重新运行程序！");
  EXPECT_EQ(boxes.shown[0].title, "你已经交过卷了");
}

TEST_F(ExamGuiTest, FailuresAreReported) {
  open_window();
  // The bank no longer opens: a box, and no sheet or countdown.
  bankPassword = "changed";
  generate();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].title, "生成试卷失败");
  EXPECT_EQ(boxes.shown[0].text.rfind("试卷无法生成：", 0), 0u);
  EXPECT_FALSE(window->sheetBuilt);
  EXPECT_FALSE(window->时钟_倒计时->IsRunning());

  // The score file cannot be written: the student is told, the grading stands.
  bankPassword = "secret";
  state().settings.examBankPassword = "secret";
  generate();
  std::filesystem::create_directory(dir + "/成绩.csv");
  boxes.shown.clear();
  boxes.push_answer(Answer::Ok);
  boxes.push_answer(Answer::Ok);
  boxes.push_text(std::nullopt);  // the name prompt cancelled
  click(submit_button());
  ASSERT_EQ(boxes.shown.size(), 4u);
  EXPECT_EQ(boxes.shown[3].title, "成绩无法保存");
  EXPECT_EQ(boxes.shown[3].icon, platform::Icon::Error);
  // The cause, and what the teacher needs to record the score by hand.
  const std::string& text = boxes.shown[3].text;
  EXPECT_EQ(text.rfind("成绩无法记入文件 " + dir + "/成绩.csv：那里是一个文件夹，不是普通文件，不会使用它；请老师删除它", 0), 0u)
      << text;
  EXPECT_NE(text.find("姓名 ，总分 0（单选题 0，复选题 0，判断题 0，填空题 0）"), std::string::npos) << text;
  EXPECT_TRUE(state().paperSubmitted);
  EXPECT_EQ(label(1), "第 1 题  × [-20]正确答案：B");
}

TEST_F(ExamGuiTest, CancelKeepsThePaperOpen) {
  open_window();
  generate();
  for (Answer second : {Answer::Cancel, Answer::Ok}) {
    boxes.push_answer(second == Answer::Cancel ? Answer::Cancel : Answer::Ok);
    if (second == Answer::Ok) boxes.push_answer(Answer::Cancel);
    click(submit_button());
    EXPECT_FALSE(state().paperSubmitted);
    EXPECT_TRUE(window->时钟_倒计时->IsRunning());
  }
  EXPECT_EQ(score_file(), "");
}

TEST_F(ExamGuiTest, CountdownRunsOutAndSubmits) {
  open_window();
  state().settings.remainingSeconds = 3;
  generate();
  window->onCountdownTick();
  EXPECT_EQ(window->状态条1->GetStatusText(1), wxS("剩余 [0：2]"));
  window->onCountdownTick();
  EXPECT_FALSE(state().paperSubmitted);
  boxes.push_text(std::string("李四"));
  window->onCountdownTick();
  EXPECT_TRUE(state().paperSubmitted);
  EXPECT_FALSE(window->时钟_倒计时->IsRunning());
  EXPECT_EQ(window->状态条1->GetStatusText(1), wxS("剩余 [0：0]"));
  ASSERT_EQ(boxes.shown.size(), 1u);  // no confirmation, only the name
  EXPECT_EQ(boxes.shown[0].kind, "input");
  EXPECT_NE(platform::gbk_to_utf8(score_file()).find(",李四,0,0,0,0,0,0\r\n"), std::string::npos);

  // After a time-out the next paper is free practice.
  generate();
  window->onCountdownTick();
  EXPECT_EQ(window->状态条1->GetStatusText(1), wxS("自由练习，不计时间。"));
  EXPECT_EQ(state().settings.remainingSeconds, -1);
  EXPECT_FALSE(window->时钟_倒计时->IsRunning());
}

TEST_F(ExamGuiTest, ClosingTheWindowWhileThePaperIsGradedWaitsForTheScore) {
  open_window();
  state().settings.remainingSeconds = 1;
  generate();
  const auto destroyed = watch_destruction();
  // The student closes the window as the countdown runs out: the close
  // waits in the queue until grading lets messages run, and then for the score.
  auto* e = new wxCloseEvent(wxEVT_CLOSE_WINDOW, window->GetId());
  e->SetEventObject(window);
  e->SetCanVeto(true);
  window->GetEventHandler()->QueueEvent(e);
  boxes.push_text(std::string("孙七"));
  window->onCountdownTick();
  EXPECT_NE(platform::gbk_to_utf8(score_file()).find(",孙七,"), std::string::npos);
  // The window goes once the grading is done.
  for (int i = 0; i < 20 && !*destroyed; ++i) platform::pump_wait(20);
  EXPECT_TRUE(*destroyed);
  window = nullptr;
}

TEST_F(ExamGuiTest, ClosingTheWindowWhileThePaperIsCopiedWaitsForTheCopy) {
  open_window();
  generate();
  const auto destroyed = watch_destruction();
  auto* e = new wxCloseEvent(wxEVT_CLOSE_WINDOW, window->GetId());
  e->SetEventObject(window);
  e->SetCanVeto(true);
  window->GetEventHandler()->QueueEvent(e);
  boxes.shown.clear();
  window->onCopyPaper();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].title, "试卷内容已经复制！");
  for (int i = 0; i < 20 && !*destroyed; ++i) platform::pump_wait(20);
  EXPECT_TRUE(*destroyed);
  window = nullptr;
}

// The session ends (SIGTERM at a logout, SIGHUP when the terminal goes):
// the window closes as when the student closes it, and the paper's pages go
// with it.
TEST_F(ExamGuiTest, TheSessionEndingClosesTheWindowAsTheStudentWould) {
  platform::close_windows_on_session_signals();
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    open_window();
    generate();
    const std::vector<std::string> pages = window->pageFiles();
    ASSERT_FALSE(pages.empty());
    const auto destroyed = watch_destruction();
    ASSERT_EQ(raise(sig), 0);
    EXPECT_TRUE(examtest::wait_until([&] { return *destroyed; }));
    for (const auto& f : pages) EXPECT_FALSE(platform::file_exists(f)) << f;
    window = nullptr;
    platform::forget_session_end_for_tests();
  }
}

// The session ends while the toolkit's real boxes wait for an answer (GTK's
// own message box, the name box drawn by wx): each closes as its Cancel, a
// box asked for afterwards is answered Cancel without showing, and the
// window closes once the handler is done, its pages gone.
TEST_F(ExamGuiTest, TheSessionEndingClosesOpenBoxesAsTheirCancel) {
  platform::close_windows_on_session_signals();
  platform::WxDialogs real;
  platform::set_dialogs(&real);
  // Each asks its box(es) and is true when answered as Cancel; the signal
  // comes once the innermost box is in its loop.
  auto confirm = [] {
    return platform::dialogs().message("你所有内容全答完，确定交卷吗？", "警告！", platform::Buttons::OkCancel,
                                       platform::Icon::Warning) == Answer::Cancel;
  };
  auto name = [] { return !platform::dialogs().input("请输入你的姓名：", "输入姓名：", "x").has_value(); };
  auto signal_then = [](std::function<bool()> ask) {
    wxTheApp->CallAfter([] { raise(SIGTERM); });
    return ask();
  };
  struct Case {
    const char* box;
    std::function<bool()> ask;
  } cases[] = {
      {"message", [&] { return signal_then(confirm); }},
      {"input", [&] { return signal_then(name); }},
      // The countdown runs out under a confirmation: the name box opens over it.
      {"input over message", [&] {
         bool inner = false;
         wxTheApp->CallAfter([&] { inner = signal_then(name); });
         return confirm() && inner;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    open_window();
    generate();
    const std::vector<std::string> pages = window->pageFiles();
    const auto destroyed = watch_destruction();
    const unsigned long long asked = platform::tick_ms();
    EXPECT_TRUE(c.ask());
    EXPECT_LT(platform::tick_ms() - asked, 3000u);
    EXPECT_FALSE(*destroyed);  // not from under the handler
    EXPECT_TRUE(confirm());    // the next box does not wait either
    EXPECT_TRUE(examtest::wait_until([&] { return *destroyed; }));
    for (const auto& f : pages) EXPECT_FALSE(platform::file_exists(f)) << f;
    window = nullptr;
    platform::forget_session_end_for_tests();
  }
}

// The session ends while the name box is open: the box goes as its Cancel,
// the graded paper's score is recorded as for a student who gave no name,
// and the window closes after.
TEST_F(ExamGuiTest, TheSessionEndingRecordsTheScoreOfAGradedPaper) {
  platform::close_windows_on_session_signals();
  open_window();
  generate();
  const auto destroyed = watch_destruction();
  struct NameBox : platform::ScriptedDialogs {
    bool closedUnderIt = false;
    ExamWindow* window = nullptr;
    std::optional<std::string> input(const std::string& p, const std::string& t, const std::string& i) override {
      ScriptedDialogs::input(p, t, i);
      wxDialog box(nullptr, wxID_ANY, "box");
      box.CallAfter([] { raise(SIGHUP); });
      const int answer = box.ShowModal();
      closedUnderIt = window->IsBeingDeleted() || wxTheApp->IsScheduledForDestruction(window);
      return answer == wxID_OK ? std::optional<std::string>("x") : std::nullopt;
    }
  } nameBox;
  nameBox.window = window;
  platform::set_dialogs(&nameBox);
  window->gradePaper();
  EXPECT_FALSE(nameBox.closedUnderIt);
  EXPECT_TRUE(examtest::wait_until([&] { return *destroyed; }));
  const std::string scores = platform::gbk_to_utf8(score_file());
  // The line of a student without a name (the header has no empty field).
  EXPECT_NE(scores.find(",,"), std::string::npos) << scores;
  window = nullptr;
  platform::forget_session_end_for_tests();
}

TEST_F(ExamGuiTest, HugeNegativeMinutesAreFreePractice) {
  open_window();
  const auto ini = platform::IniFile::parse(gbk("[一般设置]\r\n考试用时=-99999999999\r\n"));
  state().settings.remainingSeconds = parse_settings(ini, dir, "").settings.remainingSeconds;
  generate();
  window->onCountdownTick();
  EXPECT_EQ(window->状态条1->GetStatusText(1), wxS("自由练习，不计时间。"));
  EXPECT_EQ(state().settings.remainingSeconds, -1);
  EXPECT_FALSE(window->时钟_倒计时->IsRunning());
}

TEST_F(ExamGuiTest, TimersTickOnTheirOwn) {
  open_window();
  state().settings.remainingSeconds = 100;
  generate();
  for (int i = 0; i < 60 && state().settings.remainingSeconds == 100; ++i) platform::pump_wait(50);
  EXPECT_EQ(state().settings.remainingSeconds, 99);
  EXPECT_EQ(window->状态条1->GetStatusText(1), wxS("剩余 [1：39]"));
  EXPECT_TRUE(window->状态条1->GetStatusText(2).StartsWith(platform::wx_utf8(platform::int_to_text(platform::local_now().year) + "年")));
}

TEST_F(ExamGuiTest, CountdownEndingDuringTheConfirmationGradesOnce) {
  open_window();
  state().settings.remainingSeconds = 1;
  generate();
  // Boxes keep the timers running: the paper times out while the first box is open.
  struct Ticking : platform::ScriptedDialogs {
    ExamWindow* w = nullptr;
    platform::Answer message(const std::string& t, const std::string& ti, platform::Buttons b, platform::Icon i,
                             int d) override {
      if (b == platform::Buttons::OkCancel && shown.empty()) w->onCountdownTick();
      shown.push_back({"message", t, ti, b, i, d, {}, {}});
      return platform::Answer::Ok;
    }
  } ticking;
  ticking.w = window;
  ticking.push_text(std::string("王五"));
  platform::set_dialogs(&ticking);
  click(submit_button());
  platform::set_dialogs(&boxes);
  EXPECT_TRUE(state().paperSubmitted);
  std::string file = platform::gbk_to_utf8(score_file());
  EXPECT_EQ(file.find(",王五,"), file.rfind(",王五,"));  // one line only
  EXPECT_NE(file.find(",王五,"), std::string::npos);
}

// A bank opened with the password "?" asks for it at every opening, and
// timers keep firing while that box is open: here while the next paper is
// drawn. The last paper runs out then and is graded with its own sheet; the
// next one comes out ungraded, its countdown running.
TEST_F(ExamGuiTest, CountdownRunningOutWhileTheNextPaperIsDrawnGradesTheLastOne) {
  open_window();
  generate();
  const auto last = state().paperByType;
  state().settings.remainingSeconds = 1;
  // The paper as it stood when the countdown graded it.
  std::optional<PaperByType> graded;
  struct TickingBank : MemoryBank {
    using MemoryBank::MemoryBank;
    ExamWindow* w = nullptr;
    std::optional<PaperByType>* graded = nullptr;
    bool readContent(int32_t n, std::string& html) override {
      if (w->时钟_倒计时->IsRunning()) {
        w->onCountdownTick();
        if (state().paperSubmitted) *graded = state().paperByType;
      }
      return MemoryBank::readContent(n, html);
    }
  };
  set_bank_factory_for_tests([&](const std::string& path, const std::string& password) {
    auto b = std::make_unique<TickingBank>(bank, bankPassword, password);
    b->w = window;
    b->graded = &graded;
    return b;
  });
  boxes.push_text(std::string("周八"));
  generate();
  ASSERT_TRUE(graded) << "the countdown did not run out during the draw";
  ASSERT_EQ((*graded)[SingleSlot].size(), last[SingleSlot].size());
  for (size_t i = 0; i < last[SingleSlot].size(); ++i)
    EXPECT_EQ((*graded)[SingleSlot][i].recordNumber, last[SingleSlot][i].recordNumber);
  std::string file = platform::gbk_to_utf8(score_file());
  EXPECT_EQ(file.find(",周八,"), file.rfind(",周八,"));
  EXPECT_NE(file.find(",周八,"), std::string::npos);
  EXPECT_FALSE(state().paperSubmitted);
  EXPECT_TRUE(window->时钟_倒计时->IsRunning());
}

TEST_F(ExamGuiTest, EnterWalksOptionsAndQuestions) {
  bank.push_back({7, 5, 1, "essay"});
  state().settings.questionCount = {2, 1, 1, 1, 1};
  state().settings.typeTotal = {40, 20, 20, 20, 10};
  open_window();
  generate();
  ASSERT_EQ(window->sheetGroups.size(), 7u);
  // The Enter key itself, as the control receives it.
  wxWindow* second = window->findByTag(102);
  wxKeyEvent enter(wxEVT_KEY_DOWN);
  enter.m_keyCode = WXK_RETURN;
  enter.SetEventObject(second);
  second->GetEventHandler()->ProcessEvent(enter);
  EXPECT_TRUE(examtest::wait_until([&] { return wxWindow::FindFocus() == window->findByTag(103); }));
  EXPECT_EQ(window->onAnswerControlKey(window->findByTag(102), 13), window->findByTag(103));
  EXPECT_EQ(window->onAnswerControlKey(window->findByTag(104), 13), window->findByTag(201));
  EXPECT_EQ(window->onAnswerControlKey(window->findByTag(104), 9), nullptr);
  EXPECT_EQ(window->onAnswerControlKey(window->findByTag(303), 13), window->findByTag(401));
  EXPECT_EQ(window->onAnswerControlKey(window->findByTag(502), 13), window->findByTag(601));
  auto* essay = dynamic_cast<wxButton*>(window->findByTag(601));
  ASSERT_NE(essay, nullptr);
  EXPECT_EQ(essay->GetLabel(), wxS("做第[6]题"));
  EXPECT_EQ(window->onAnswerControlKey(essay, 13), nullptr);  // the last question
  EXPECT_EQ(window->onAnswerControlKey(submit_button(), 13), nullptr);
  // A subjective question's button does nothing.
  click(essay);
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(ExamGuiTest, WheelAndScrollBarMoveThePage) {
  // Enough questions for a page taller than its panel.
  for (int i = 0; i < 20; ++i) bank.push_back({1, 1, 6, "A"});
  state().settings.questionCount = {20, 0, 0, 0, 0};
  open_window();
  generate();
  const int page_h = window->画板_page->GetSize().GetHeight();
  const int bg_h = window->画板_backgroup->GetSize().GetHeight();
  ASSERT_GT(page_h, bg_h);
  window->scrollSheet(1);  // away from the user at the top: stays at 0
  EXPECT_EQ(window->画板_page->GetPosition().y, 0);
  EXPECT_EQ(window->纵向滚动条1->GetThumbPosition(), 0);
  window->scrollSheet(-3);
  EXPECT_EQ(window->画板_page->GetPosition().y, -30);
  EXPECT_EQ(window->lastScrollPos, 30);
  window->scrollSheet(-1000);  // bottom-aligned
  EXPECT_EQ(window->画板_page->GetPosition().y, bg_h - page_h);
  EXPECT_EQ(window->lastScrollPos, page_h - bg_h);
  window->纵向滚动条1->SetThumbPosition(page_h - bg_h - 25);
  window->onSheetScrollBar();
  EXPECT_EQ(window->画板_page->GetPosition().y, bg_h - page_h + 25);
}

TEST_F(ExamGuiTest, PaperButtonsOpenThePageTheScoreFileAndAWordProcessor) {
  open_window();
  generate();
  click(window->按钮_显示网页);
  ASSERT_EQ(launched.opened.size(), 1u);
  EXPECT_EQ(launched.opened[0], window->shownPage());
  click(window->按钮_scoreList);
  EXPECT_EQ(launched.opened.back(), dir + "/成绩.csv");

  launched.run_result = false;
  wait_pages(2);
  click(window->按钮_试卷另存为);
  wxString copied;
  for (int i = 0; i < 40 && copied.empty(); ++i) {
    platform::pump_wait(50);
    if (wxTheClipboard->Open()) {
      wxTextDataObject text;
      if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT)) wxTheClipboard->GetData(text);
      copied = text.GetText();
      wxTheClipboard->Close();
    }
  }
  EXPECT_TRUE(copied.Contains(wxS("第1条题目的内容"))) << copied.utf8_str();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].title, "试卷内容已经复制！");
  EXPECT_EQ(boxes.shown[0].icon, platform::Icon::Information);
  ASSERT_EQ(launched.ran.size(), 2u);  // the second word processor after the first failed
  EXPECT_EQ(launched.ran[1], std::vector<std::string>{"wps"});
}

TEST_F(ExamGuiTest, ScreenshotOfAPaper) {
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  bank.push_back({7, 5, 1, "自由作答"});
  state().settings.questionCount = {2, 1, 1, 1, 1};
  state().settings.typeTotal = {40, 20, 20, 20, 5};
  open_window();
  window->SetSize(0, 0, 900, 620);
  generate();
  wait_pages(2);
  // A button in a group stays clear of the group's caption, which GTK draws
  // taller than the template's button offset.
  for (wxWindow* button : {window->findByTag(601), submit_button()}) {
    ASSERT_NE(button, nullptr);
    wxStaticBox* group = nullptr;
    for (wxStaticBox* g : window->sheetGroups)
      if (g->GetRect().Contains(button->GetRect())) group = g;
    ASSERT_NE(group, nullptr);
    const int caption_bottom = group->GetPosition().y + group->GetTextExtent(group->GetLabel()).y;
    EXPECT_GE(button->GetPosition().y, caption_bottom) << button->GetLabel().utf8_string();
  }
  control<wxRadioButton>(102)->SetValue(true);
  control<wxCheckBox>(301)->SetValue(true);
  if (std::getenv("QS_SCREENSHOT_DIR")) platform::pump_wait(1500);  // WebKit paints on its own time
  save_screenshot(window, "examclient-paper.png");
}

// Its own test: a second capture in one process shows the screen as it was.
TEST_F(ExamGuiTest, ScreenshotOfAGradedPaper) {
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  open_window();
  window->SetSize(0, 0, 900, 620);
  generate();
  wait_pages(2);
  control<wxRadioButton>(102)->SetValue(true);
  control<wxCheckBox>(301)->SetValue(true);
  control<wxTextCtrl>(501)->SetValue("a");
  boxes.push_answer(Answer::Ok);
  boxes.push_answer(Answer::Ok);
  boxes.push_text(std::string("张三"));
  click(submit_button());
  // The sheet pictured carries the verdicts.
  EXPECT_EQ(label(1), "第 1 题  √ [+20]");
  EXPECT_EQ(label(2), "第 2 题  × [-20]正确答案：B");
  wait_pages(3);
  if (std::getenv("QS_SCREENSHOT_DIR")) platform::pump_wait(1500);
  save_screenshot(window, "examclient-graded.png");
}

// Start-up.

TEST_F(ExamGuiTest, SecondCopyIsRefused) {
  const auto first =
      examtest::with_own_instance_guard([] { return std::make_unique<platform::SingleInstance>(kInstanceName); });
  ASSERT_TRUE(first->acquired());
  auto* splash = examtest::with_own_instance_guard([] { return new StartupWindow(); });
  EXPECT_TRUE(splash->ending());
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].kind, "timed");
  EXPECT_EQ(boxes.shown[0].text, "程序已经运行，请不要重复！");
  EXPECT_EQ(boxes.shown[0].title, "已经有程序在运行！");
  EXPECT_EQ(ended, std::vector<int>{0});
  splash->Destroy();
}

TEST_F(ExamGuiTest, StartupWritesTheSettingsAndOpensTheExamWindow) {
  // The default file names data.edb in the current folder, with an empty password.
  bankPath = "data.edb";
  bankPassword = "";
  auto* splash = examtest::with_own_instance_guard([] { return new StartupWindow(); });
  ASSERT_FALSE(splash->ending());
  EXPECT_TRUE(state().instance && state().instance->acquired());
  ExamWindow* main = splash->onSplashActivated();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(platform::read_file(dir + "/考试设置.ini"), default_settings_text());
  window = main;
  EXPECT_EQ(state().settings.examBankPath, "data.edb");
  EXPECT_EQ(state().settings.remainingSeconds, 2700);
  EXPECT_TRUE(ended.empty());
  EXPECT_TRUE(boxes.shown.empty());
}

// The session ends while the start window is up: the start goes on to its
// end and the program ends there, without its window, and with a bank that
// does not open its box closes unanswered and no editor is started.
TEST_F(ExamGuiTest, TheSessionEndingDuringStartUpEndsTheProgramThere) {
  platform::close_windows_on_session_signals();
  for (const char* path : {"data.edb", "elsewhere.edb"}) {
    SCOPED_TRACE(path);
    bankPath = path;
    bankPassword = "";
    ended.clear();
    launched.opened.clear();
    state().instance.reset();  // the guard the last start took
    std::filesystem::remove(dir + "/考试设置.ini");
    auto* splash = examtest::with_own_instance_guard([] { return new StartupWindow(); });
    ASSERT_FALSE(splash->ending());
    ASSERT_EQ(raise(SIGTERM), 0);
    platform::pump_wait(50);  // the close the signal asks for is refused by the start window
    EXPECT_EQ(splash->onSplashActivated(), nullptr);
    EXPECT_EQ(ended, std::vector<int>{0});
    EXPECT_TRUE(launched.opened.empty());
    splash->Destroy();
    platform::forget_session_end_for_tests();
  }
}

TEST_F(ExamGuiTest, StartupEndsWhenTheBankDoesNotOpen) {
  bankPath = "elsewhere.edb";
  auto* splash = examtest::with_own_instance_guard([] { return new StartupWindow(); });
  ASSERT_FALSE(splash->ending());
  EXPECT_EQ(splash->onSplashActivated(), nullptr);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].title, "数据库位置或数据库密码错误！");
  EXPECT_EQ(boxes.shown[0].icon, platform::Icon::Error);
  ASSERT_EQ(launched.opened.size(), 1u);
  EXPECT_EQ(launched.opened[0], dir + "/考试设置.ini");
  EXPECT_EQ(ended, std::vector<int>{0});
  splash->Destroy();
}

}  // namespace

// A bank still being copied in is no fault of the settings: the start-up
// says so, as it says a bank is busy, and leaves the settings file closed.
TEST_F(ExamGuiTest, StartupNamesABankStillBeingCopied) {
  using namespace recordstore;
  set_bank_factory_for_tests(nullptr);
  const std::string path = dir + "/bank.edb";
  ASSERT_TRUE(DbCreate(path, examBankFields()));
  ASSERT_TRUE(DbOpen(path));
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(DbAppendRecord({{"number", "N" + std::to_string(i)}, {"type", int64_t(1)}}));
  DbClose();
  const std::string whole = platform::read_file(path).value_or("");
  ASSERT_TRUE(platform::write_file(path, whole.substr(0, whole.size() - 100)));
  ASSERT_TRUE(platform::write_file(dir + "/考试设置.ini", gbk("[一般设置]\r\n数据库位置=" + path + "\r\n")));
  auto* splash = examtest::with_own_instance_guard([] { return new StartupWindow(); });
  EXPECT_EQ(splash->onSplashActivated(), nullptr);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].title, "题库还不完整");
  EXPECT_EQ(boxes.shown[0].text, std::string(examrunner::kBankIncompleteText) + "\n" + path);
  EXPECT_EQ(boxes.shown[0].icon, platform::Icon::Warning);
  EXPECT_TRUE(launched.opened.empty());
  EXPECT_EQ(ended, std::vector<int>{0});
  EXPECT_EQ(platform::read_file(path), whole.substr(0, whole.size() - 100));
  splash->Destroy();
}

// The start-up names what stands at the bank's names: a FIFO or folder
// (told at once; a FIFO read would wait for a writer for ever) in a box of
// its own, a bank caught between its two files as one still being copied.
// Neither opens the settings file.
TEST_F(ExamGuiTest, StartupNamesWhatStandsAtTheBanksNames) {
  using namespace recordstore;
  set_bank_factory_for_tests(nullptr);
  const std::string path = dir + "/bank.edb", memo = dir + "/bank.EDT";
  ASSERT_TRUE(DbCreate(path, examBankFields()));
  const std::string data0 = platform::read_file(path).value_or("");
  ASSERT_TRUE(platform::write_file(dir + "/考试设置.ini", gbk("[一般设置]\r\n数据库位置=" + path + "\r\n")));
  const struct {
    const char* what;
    std::function<bool()> make;
    std::string title, text;
    platform::Icon icon;
  } cases[] = {
      {"the data file a FIFO", [&] { return mkfifo(path.c_str(), 0644) == 0; }, "题库无法打开",
       "这里不是题库文件，而是一个命名管道（FIFO），请老师检查题库文件和‘考试设置.ini’中的‘数据库位置’。\n" + path,
       platform::Icon::Error},
      {"the memo file a folder",
       [&] { return platform::write_file(path, data0) && std::filesystem::create_directory(memo); }, "题库无法打开",
       "这里不是题库文件，而是一个文件夹，请老师检查题库文件和‘考试设置.ini’中的‘数据库位置’。\n" + memo,
       platform::Icon::Error},
      {"the data file without its memo file", [&] { return platform::write_file(path, data0); }, "题库还不完整",
       std::string(examrunner::kBankIncompleteText) + "\n" + path, platform::Icon::Warning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(path);
    std::filesystem::remove_all(memo);
    ASSERT_TRUE(c.make());
    boxes.shown.clear();
    ended.clear();
    state().instance.reset();  // the last start's guard
    auto* splash = examtest::with_own_instance_guard([] { return new StartupWindow(); });
    EXPECT_EQ(splash->onSplashActivated(), nullptr);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, c.title);
    EXPECT_EQ(boxes.shown[0].text, c.text);
    EXPECT_EQ(boxes.shown[0].icon, c.icon);
    EXPECT_TRUE(launched.opened.empty());
    EXPECT_EQ(ended, std::vector<int>{0});
    splash->Destroy();
  }
}

// The whole road on an exam bank on disk: start-up, paper, answers, score.
TEST_F(ExamGuiTest, RealExamBankFromStartToScore) {
  using namespace recordstore;
  set_bank_factory_for_tests(nullptr);
  const std::string path = dir + "/bank.edb";
  ASSERT_TRUE(DbCreate(path, {{"number", int32_t(FieldType::Text), 19}, {"content", int32_t(FieldType::Memo), 0},
                              {"type", int32_t(FieldType::Int), 0}, {"keycount", int32_t(FieldType::Int), 0},
                              {"key", int32_t(FieldType::Text), 500}, {"value", int32_t(FieldType::Float), 0}}));
  ASSERT_TRUE(DbOpen(path));
  for (int i = 1; i <= 3; ++i)
    ASSERT_TRUE(DbAppendRecord({{"number", "N" + std::to_string(i)},
                                {"content", gbk("<p>第" + std::to_string(i) + "题：选出正确答案</p>")},
                                {"type", int64_t(1)},
                                {"keycount", int64_t(3)},
                                {"key", std::string("C")},
                                {"value", 1.0}}));
  DbClose();
  std::string ini = "[一般设置]\r\n考试用时=30\r\n数据库位置=" + path +
                    "\r\n[试题设置]\r\n单选题数=2\r\n多选题数=0\r\n判断题数=0\r\n填空题数=0\r\n主观题数=0\r\n"
                    "[分值设置]\r\n单选题总分=10\r\n";
  ASSERT_TRUE(platform::write_file(dir + "/考试设置.ini", gbk(ini)));

  auto* splash = examtest::with_own_instance_guard([] { return new StartupWindow(); });
  window = splash->onSplashActivated();
  ASSERT_NE(window, nullptr) << (boxes.shown.empty() ? "" : boxes.shown[0].text);
  EXPECT_EQ(state().settings.remainingSeconds, 1800);
  generate();
  wait_pages(2);
  ASSERT_EQ(window->sheetGroups.size(), 3u);
  control<wxRadioButton>(103)->SetValue(true);  // right
  control<wxRadioButton>(201)->SetValue(true);  // wrong
  boxes.push_answer(Answer::Ok);
  boxes.push_answer(Answer::Ok);
  boxes.push_text(std::string("赵六"));
  click(submit_button());
  EXPECT_EQ(label(1), "第 1 题  √ [+5]");
  EXPECT_EQ(label(2), "第 2 题  × [-5]正确答案：C");
  wait_pages(3);
  EXPECT_EQ(window->pagesLoaded(), 3);
  std::string report = platform::gbk_to_utf8(platform::read_file(window->shownPage()).value_or(""));
  EXPECT_NE(report.find("你得了5分"), std::string::npos);
  EXPECT_NE(platform::gbk_to_utf8(score_file()).find(",赵六,5,5,0,0,0,0\r\n"), std::string::npos);
}
