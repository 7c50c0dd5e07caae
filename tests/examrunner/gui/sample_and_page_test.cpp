// examclient as a new user meets it: the sample's first start, the real
// boxes of the toolkit, and what the paper page lets its content do.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/modalhook.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <map>

#include "examrunner/ui/client_state.h"
#include "examrunner/ui/exam_model_link.h"
#include "examrunner/ui/exam_window.h"
#include "examrunner/ui/startup_window.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/gbk.h"
#include "platform/launcher.h"
#include "platform/single_instance.h"
#include "platform/wx_app.h"
#include "platform/wx_dialogs.h"
#include "platform/wx_text.h"
#include "platform/wx_toolkit.h"
#include "tests/authoring/gui/input_watch.h"
#include "tests/authoring/gui/screen_reader.h"
#include "tests/authoring/gui/screenshot.h"
#include "tests/examrunner/gui/exam_gui_support.h"
#include "tests/examrunner/fake_bank.h"

extern char** environ;

using namespace examrunner::ui;
using platform::gbk;
using authoring::test_support::accessibility_bus_possible;

namespace {

using Clock = std::chrono::steady_clock;

// An environment variable set for the life of the object, then put back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    if (old) kept_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (kept_) setenv(name_, kept_->c_str(), 1);
    else unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> kept_;
};

std::string fresh_dir(const std::string& base) {
  std::string pattern = base + "/qs-sample-XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

// Every modal dialog the toolkit is asked to show: message boxes are
// answered with `answer` at once; other dialogs show, with their content noted.
class BoxWatch : public wxModalDialogHook {
 public:
  int answer = wxID_CANCEL;
  std::vector<std::string> titles;
  std::vector<long> messageStyles;
  int pictures = 0, buttons = 0;
  BoxWatch() { Register(); }
  ~BoxWatch() override { Unregister(); }

 protected:
  int Enter(wxDialog* dialog) override {
    titles.push_back(platform::utf8_of(dialog->GetTitle()));
    if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
      messageStyles.push_back(box->GetMessageDialogStyle());
      return answer;
    }
    for (wxWindow* child : dialog->GetChildren()) {
      if (dynamic_cast<wxStaticBitmap*>(child)) ++pictures;
      if (dynamic_cast<wxButton*>(child)) ++buttons;
    }
    return wxID_NONE;
  }
  void Exit(wxDialog*) override {}
};

class SampleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_dialogs(&boxes);
    platform::set_launcher(&launched);
    initGlobalArrays();
    dir = fresh_dir(platform::temp_dir());
    ASSERT_FALSE(dir.empty());
    set_run_dir_for_tests(dir);
    set_end_program_for_tests([this](int code) { ended.push_back(code); });
  }
  void TearDown() override { examtest::end_exam_test(window, dir); }

  // What run.sh does before the first start, then the start itself (through
  // the start window, as the program starts); `resize` then gives the window
  // a size of the test's own.
  void first_start(bool resize = true) {
    const std::string cmd =
        "bash '" QS_SOURCE_DIR "/scripts/install-sample.sh' '" QS_SAMPLE_DIR "' '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto* splash = examtest::with_own_instance_guard([] { return new StartupWindow(); });
    ASSERT_FALSE(splash->ending());
    // Shown as the program shows it: its being shown goes on with the start.
    splash->Show();
    for (int i = 0; i < 500 && !window; ++i) {
      platform::pump_wait(10);
      window = dynamic_cast<ExamWindow*>(wxTheApp->GetTopWindow());
    }
    ASSERT_NE(window, nullptr) << (boxes.shown.empty() ? "" : boxes.shown[0].text);
    if (resize) window->SetSize(0, 0, 900, 620);
  }
  // Starts on an exam bank held in memory instead.
  void start_on(const examtest::FakeBank& bank) {
    set_bank_factory_for_tests([bank](const std::string&, const std::string&) {
      return std::make_unique<examtest::FakeBank>(bank);
    });
    auto& s = state().settings;
    s.examBankPath = "memory";
    s.remainingSeconds = 45 * 60;
    s.questionCount = {static_cast<int32_t>(bank.records.size()), 0, 0, 0, 0};
    s.typeTotal = {10, 0, 0, 0, 0};
    window = new ExamWindow();
    window->Show();
  }
  // Draws a paper and waits until the browser has loaded its page (the
  // window's empty page may finish loading first).
  void generate() {
    if (!watchingLoads) {
      window->互联网浏览器1->Bind(wxEVT_WEBVIEW_LOADED, [this](wxWebViewEvent& e) {
        loadedAddresses.push_back(platform::utf8_of(e.GetURL()));
        e.Skip();
      });
      watchingLoads = true;
    }
    loadedAddresses.clear();
    wxCommandEvent e(wxEVT_BUTTON, window->按钮_生成试卷->GetId());
    e.SetEventObject(window->按钮_生成试卷);
    window->按钮_生成试卷->GetEventHandler()->ProcessEvent(e);
    const std::string page = "file://" + window->shownPage();
    auto loaded = [&] { return std::count(loadedAddresses.begin(), loadedAddresses.end(), page) > 0; };
    for (int i = 0; i < 1000 && !loaded(); ++i) platform::pump_wait(10);
    EXPECT_TRUE(loaded()) << "the paper did not load";
  }
  std::string script(const std::string& js) {
    wxLogNull quiet;
    wxString out;
    window->互联网浏览器1->RunScript(platform::wx_utf8(js), &out);
    return platform::utf8_of(out);
  }
  std::string page_text() { return script("document.body.innerText"); }

  platform::ScriptedDialogs boxes;
  platform::RecordingLauncher launched;
  std::string dir;
  std::vector<int> ended;
  ExamWindow* window = nullptr;
  bool watchingLoads = false;
  std::vector<std::string> loadedAddresses;
};

TEST_F(SampleTest, FirstStartDrawsAPaperFromTheSample) {
  first_start();
  const std::string settings = platform::gbk_to_utf8(platform::read_file(dir + "/考试设置.ini").value_or(""));
  EXPECT_NE(settings.find("数据库位置=" QS_SAMPLE_DIR "/sample.edb\r\n"), std::string::npos);
  generate();
  // Every type of the sample: 3 single, 2 multiple, 2 true/false, 2 fill-in, 1 subjective, and the submit group.
  ASSERT_EQ(window->sheetGroups.size(), 11u);
  EXPECT_TRUE(boxes.shown.empty());
  const std::string text = page_text();
  for (const char* part : {"[单选题]", "[多选题]", "[判断题]", "[填空题]", "[主观题]", "第 10 题", "静夜思.txt",
                           "下图中画的是什么图形？"})
    EXPECT_NE(text.find(part), std::string::npos) << part;
  // The picture is drawn: its data decodes to a 48 x 48 image.
  EXPECT_EQ(script("var i = document.querySelector('img'); i.complete + ' ' + i.naturalWidth"), "true 48");
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  save_screenshot(window, "examclient-sample-paper.png");

  // A second start keeps the settings the user may have changed since.
  const std::string mine = gbk("[一般设置]\r\n数据库位置=mine.edb\r\n");
  ASSERT_TRUE(platform::write_file(dir + "/考试设置.ini", mine));
  const std::string cmd = "bash '" QS_SOURCE_DIR "/scripts/install-sample.sh' '" QS_SAMPLE_DIR "' '" + dir + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(platform::read_file(dir + "/考试设置.ini"), mine);
}

// What the display shows of the window in `w`'s place (read back from the X
// server, wherever the window manager put the window): the pixels that differ
// from the colour most of them have (the plain background of an empty panel).
size_t drawn_pixels(wxWindow* w) {
  using platform::toolkit_function;
  auto pixels = toolkit_function<unsigned char* (*)(void*)>("gdk_pixbuf_get_pixels");
  auto stride = toolkit_function<int (*)(void*)>("gdk_pixbuf_get_rowstride");
  auto channels = toolkit_function<int (*)(void*)>("gdk_pixbuf_get_n_channels");
  if (!pixels || !stride || !channels) return 0;
  // Where the program placed `w` in its window, not where the toolkit drew it.
  wxPoint at;
  wxWindow* top = w;
  for (; !top->IsTopLevel(); top = top->GetParent()) at += top->GetPosition();
  const wxSize size = w->GetSize();
  auto shot = window_pixels(top, wxRect(at, size));
  if (!shot) return 0;
  std::map<uint32_t, size_t> colours;
  for (int y = 0; y < size.y; ++y) {
    const unsigned char* p = pixels(shot.get()) + size_t(y) * stride(shot.get());
    for (int x = 0; x < size.x; ++x, p += channels(shot.get()))
      ++colours[uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]];
  }
  size_t most = 0;
  for (const auto& [colour, count] : colours) most = std::max(most, count);
  return size_t(size.x) * size.y - most;
}

// Under a window manager the sheet is drawn, not only built: its headings,
// groups and controls show on the screen after every change of the window.
TEST_F(SampleTest, TheSheetIsDrawnAfterEveryChange) {
  // The window keeps the size the start gave it: a resize would hide the fault.
  first_start(false);
  window->Raise();
  ASSERT_TRUE(examtest::wait_for_frame_extents(window)) << "no window manager";
  // A sheet of ten questions covers several thousand pixels with its black
  // headings, coloured captions and controls; an undrawn one is one colour.
  const size_t kDrawn = 3000;
  auto drawn = [&](const char* when) {
    size_t px = 0;
    for (int i = 0; i < 100 && (px = drawn_pixels(window->画板_backgroup)) < kDrawn; ++i) platform::pump_wait(20);
    EXPECT_GE(px, kDrawn) << "the sheet is not drawn " << when;
  };
  generate();
  drawn("after the first paper");
  generate();
  drawn("after the next paper");
  window->onToggleCollapse();
  drawn("collapsed");
  window->onToggleCollapse();
  drawn("expanded again");
  // The time runs out: graded without a question, then the name is asked.
  boxes.push_text(std::string("王五"));
  state().settings.remainingSeconds = 1;
  window->onCountdownTick();
  ASSERT_TRUE(state().paperSubmitted);
  drawn("after grading");
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  save_screenshot(window, "examclient-graded-sample.png");
}

TEST_F(SampleTest, ClickingAnAttachmentKeepsThePaperAndOpensTheFile) {
  first_start();
  generate();
  const std::string page = window->shownPage();
  const int refused = window->navigationsRefused();
  script("document.querySelector('a').click(); 0");
  // The click is handed to the launcher and refused as a navigation in one step.
  for (int i = 0; i < 200 && (launched.opened.empty() || window->navigationsRefused() == refused); ++i)
    platform::pump_wait(25);
  ASSERT_EQ(launched.opened.size(), 1u);
  EXPECT_EQ(window->navigationsRefused(), refused + 1);
  EXPECT_EQ(platform::read_file(launched.opened[0]), "静夜思\n床前明月光，疑是地上霜。\n举头望明月，低头思故乡。\n");
  EXPECT_EQ(window->shownPage(), page);
  EXPECT_EQ(script("location.pathname"), page);
  EXPECT_NE(page_text().find("[单选题]"), std::string::npos);
  // Links to addresses go to the browser; scripts and data nowhere; what
  // no click asked for (a frame, a refresh) nowhere either.
  EXPECT_FALSE(window->onPageNavigating("https://example.org/a", true));
  EXPECT_EQ(launched.opened.back(), "https://example.org/a");
  EXPECT_FALSE(window->onPageNavigating("javascript:alert(1)", true));
  EXPECT_FALSE(window->onPageNavigating("data:text/html,x", true));
  EXPECT_FALSE(window->onPageNavigating("https://example.org/b", false));
  EXPECT_FALSE(window->onPageNavigating(launched.opened[0], false));
  EXPECT_EQ(launched.opened.size(), 2u);
  // Within the page a click on an anchor moves; nothing else does.
  EXPECT_TRUE(window->onPageNavigating("file://" + page + "#top", true));
  EXPECT_FALSE(window->onPageNavigating("file://" + page + "#top", false));
  EXPECT_FALSE(window->onPageNavigating("file://" + page, true));
  EXPECT_FALSE(window->onPageNavigating("file://" + page + "?again#top", true));  // a new load
  EXPECT_FALSE(window->onPageNavigating("about:blank", false));
}

TEST_F(SampleTest, ScriptsAndHandlersInAQuestionDoNotRun) {
  examtest::FakeBank bank;
  bank.add({1, 10, 2, "A", "",
            gbk("<p id=\"q\">原题</p><script>document.getElementById('q').textContent='脚本改过';"
                "document.title='x'</script>"
                "<img src=\"missing.png\" onerror=\"document.body.innerHTML='答案是A'\">")});
  start_on(bank);
  generate();  // scripts run, if at all, before the page has loaded
  const std::string text = page_text();
  EXPECT_NE(text.find("原题"), std::string::npos) << text;
  EXPECT_NE(text.find("第 1 题（10分）"), std::string::npos) << text;
  EXPECT_EQ(text.find("脚本改过"), std::string::npos);
  EXPECT_EQ(text.find("答案是A"), std::string::npos);
  EXPECT_EQ(script("document.title"), "考试试卷");
  EXPECT_TRUE(launched.opened.empty());
  EXPECT_EQ(script("location.pathname"), window->shownPage());
}


// Contents that leave something open, as a bank's content cut short at a
// NUL leaves it: the browser shows every question after them all the same.
TEST_F(SampleTest, AQuestionLeftOpenTakesInNoOtherQuestion) {
  const std::string nul(1, '\0');
  const std::string open[] = {"<p title=\"x",  "<p title='x", "<p class=x", "<p", "<!-- x",     "<!x",
                              "</p",            "</",          "<textarea>x", "<title>x", "<style>x", "<xmp>x",
                              "<plaintext>x<b", "<p>a" + nul + "b</p>"};
  examtest::FakeBank bank;
  for (size_t i = 0; i < std::size(open); ++i)
    bank.add({1, 1, 2, "A", "", "<p>before " + std::to_string(i) + "</p>" + open[i]});
  start_on(bank);
  generate();
  const std::string text = page_text();
  for (size_t i = 0; i < std::size(open); ++i) {
    EXPECT_NE(text.find("第 " + std::to_string(i + 1) + " 题"), std::string::npos) << i + 1;
    EXPECT_NE(text.find("before " + std::to_string(i)), std::string::npos) << open[i];
  }
  EXPECT_NE(text.find("ab"), std::string::npos);
}

// A listener of the test's own on the loopback address: it counts the
// connections made to it and never answers.
class LocalListener {
 public:
  LocalListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
  }
  ~LocalListener() {
    for (int c : accepted_) close(c);
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Connections made so far (the kernel has queued them whether or not the
  // client waits for an answer).
  size_t connections() {
    for (int c; (c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) accepted_.push_back(c);
    return accepted_.size();
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> accepted_;
};

// A question that tries everything a page could do to take the paper over:
// a refresh, pictures, a frame and a style sheet from the network, a picture
// from another file, links to other files. Only the attachment it carries
// reaches the desktop's program (a recording stand-in for xdg-open here).
TEST_F(SampleTest, AQuestionCannotTakeThePageOver) {
  LocalListener net;
  ASSERT_GT(net.port(), 0);
  // The stand-in for the desktop's launcher, found on PATH as the real one is.
  const std::string bin = dir + "/bin", record = dir + "/opened.txt";
  std::filesystem::create_directories(bin);
  ASSERT_TRUE(platform::write_file(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record + "'\n"));
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  platform::set_launcher(nullptr);
  const std::string picture = dir + "/picture.png";
  {
    wxImage img(4, 4);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    ASSERT_TRUE(img.SaveFile(platform::wx_utf8(picture), wxBITMAP_TYPE_PNG));
  }
  examtest::FakeBank bank;
  bank.add({1, 10, 2, "A", "",
            gbk("<p id=\"q\">原题</p><meta http-equiv=\"refresh\" content=\"0\">"
                "<img id=\"net\" src=\"" + net.url("/picture.png") + "\">"
                "<iframe src=\"" + net.url("/frame") + "\"></iframe>"
                "<link rel=\"stylesheet\" href=\"" + net.url("/style.css") + "\">"
                "<img id=\"file\" src=\"file://" + picture + "\">"
                "<A href=\"file:///data:myfile/txt;base64,YXR0YWNobWVudAo=\">附件</A> "
                "<a id=\"hosts\" href=\"file:///etc/hosts\">hosts</a> "
                "<a id=\"localhost\" href=\"file://localhost/etc/hosts\">localhost</a> "
                "<a id=\"anchor\" href=\"#q\">top</a>")});
  start_on(bank);
  generate();
  // What a page loads is loaded before it counts as loaded: nothing reached
  // the network, nor read the other file.
  EXPECT_EQ(net.connections(), 0u);
  const int loaded = window->pagesLoaded();
  ASSERT_GE(loaded, 2) << "the paper did not load";
  EXPECT_EQ(script("document.getElementById('file').naturalWidth"), "0");
  // Each navigation is one step: waits until `address` has been refused
  // `n` times (the window's own empty page is refused too, once a paper is
  // shown, so only the address itself tells whose refusal came).
  const std::string page = "file://" + window->shownPage();
  auto refusals = [&](const std::string& address) {
    const auto& refused = window->refusedAddresses();
    return std::count(refused.begin(), refused.end(), address);
  };
  auto refused = [&](const std::string& address, long n = 1) {
    for (int i = 0; i < 1000 && refusals(address) < n; ++i) platform::pump_wait(10);
    ::testing::AssertionResult r = refusals(address) == n ? ::testing::AssertionSuccess() : ::testing::AssertionFailure();
    for (const std::string& a : window->refusedAddresses()) r << a << "\n";
    return r;
  };

  // The refresh is left out of the page, the question kept: no reload.
  EXPECT_EQ(script("document.querySelectorAll('meta[http-equiv=refresh i]').length"), "0");
  EXPECT_EQ(script("document.getElementById('q').textContent"), "原题");
  EXPECT_EQ(window->pagesLoaded(), loaded);

  // Script-made changes of the address are refused too.
  script("location.reload(); 0");
  EXPECT_TRUE(refused(page)) << "the reload was not refused";
  script("location.href = '" + net.url("/script") + "'; 0");
  EXPECT_TRUE(refused(net.url("/script")));
  EXPECT_EQ(window->pagesLoaded(), loaded);
  EXPECT_EQ(net.connections(), 0u);

  // Links to other files are refused; an anchor moves within the page.
  script("document.getElementById('hosts').click(); 0");
  EXPECT_TRUE(refused("file:///etc/hosts"));
  script("document.getElementById('localhost').click(); 0");
  EXPECT_TRUE(refused("file:///etc/hosts", 2));  // the engine drops the host name
  const size_t before_anchor = window->refusedAddresses().size();
  script("document.getElementById('anchor').click(); 0");
  for (int i = 0; i < 100 && script("location.hash") != "#q"; ++i) platform::pump_wait(10);
  EXPECT_EQ(script("location.hash"), "#q");
  EXPECT_EQ(window->refusedAddresses().size(), before_anchor);

  // The attachment goes to the desktop's program, and it alone.
  script("Array.from(document.links).find(a => a.textContent == '附件').click(); 0");
  std::string opened;
  for (int i = 0; i < 300 && opened.empty(); ++i) {
    platform::pump_wait(10);
    opened = platform::read_file(record).value_or("");
  }
  ASSERT_FALSE(window->pageFiles().empty());
  EXPECT_EQ(opened, window->pageFiles().front() + "\n");
  EXPECT_EQ(platform::read_file(window->pageFiles().front()), "attachment\n");
  EXPECT_EQ(window->pagesLoaded(), loaded);
  EXPECT_EQ(script("location.pathname"), window->shownPage());
  setenv("PATH", path.c_str(), 1);
}

TEST_F(SampleTest, TemporaryFilesGoWhenReplacedAndWhenTheWindowCloses) {
  const std::string tmp = fresh_dir(dir);
  ScopedEnv tmpdir("TMPDIR", tmp);
  auto files_in_tmp = [&] {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp)) n += e.path().filename().string().rfind("qs-", 0) == 0;
    return n;
  };
  first_start();
  generate();
  const auto first = window->pageFiles();
  ASSERT_EQ(first.size(), 2u);  // the page and the unpacked attachment
  EXPECT_EQ(files_in_tmp(), 2u);
  generate();
  for (const auto& f : first) EXPECT_FALSE(platform::file_exists(f)) << f;
  EXPECT_EQ(files_in_tmp(), 2u);
  window->Destroy();
  window = nullptr;
  EXPECT_TRUE(examtest::wait_until([&] { return files_in_tmp() == 0; })) << files_in_tmp();
}

TEST_F(SampleTest, CopyingThePaperLeavesNothingSelected) {
  first_start();
  generate();
  wxCommandEvent e(wxEVT_BUTTON, window->按钮_试卷另存为->GetId());
  e.SetEventObject(window->按钮_试卷另存为);
  window->按钮_试卷另存为->GetEventHandler()->ProcessEvent(e);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(script("var s = window.getSelection(); s.rangeCount + ':' + s.toString()"), "0:");
}

// With the toolkit's own boxes: Enter moves between options, and on the
// submit button it does nothing, where a click asks to hand in.
TEST_F(SampleTest, EnterOnTheSubmitButtonWithRealBoxesDoesNothing) {
  platform::WxDialogs real;
  platform::set_dialogs(&real);
  BoxWatch watch;
  first_start();
  generate();
  window->Raise();
  wxUIActionSimulator sim;
  InputWatch keys;
  // Presses Enter in `w` and waits until the window has handled it.
  auto press_enter_in = [&](wxWindow* w) {
    const wxRect r = w->GetScreenRect();
    sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
    w->SetFocus();
    for (int i = 0; i < 100 && wxWindow::FindFocus() != w; ++i) platform::pump_wait(10);
    const int before = keys.presses(WXK_RETURN);
    sim.Char(WXK_RETURN);
    return keys.wait_for_press(WXK_RETURN, before + 1);
  };
  ASSERT_TRUE(press_enter_in(window->findByTag(101)));
  ASSERT_EQ(wxWindow::FindFocus(), window->findByTag(102)) << "the key did not reach the sheet";
  wxWindow* submit = window->sheetControls.back().front();
  ASSERT_TRUE(press_enter_in(submit));
  EXPECT_TRUE(watch.titles.empty());
  EXPECT_FALSE(state().paperSubmitted);
  wxCommandEvent click(wxEVT_BUTTON, submit->GetId());
  click.SetEventObject(submit);
  submit->GetEventHandler()->ProcessEvent(click);
  EXPECT_EQ(watch.titles, std::vector<std::string>{"警告！"});
  EXPECT_FALSE(state().paperSubmitted);
}

TEST(RealBoxes, TimedBoxClosesItselfAndHasNoIcon) {
  BoxWatch watch;
  platform::WxDialogs real;
  const auto start = Clock::now();
  real.timed_message("程序已经运行，请不要重复！", "已经有程序在运行！", 400);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_GE(ms, 350);
  EXPECT_LT(ms, 3000);
  EXPECT_EQ(watch.titles, std::vector<std::string>{"已经有程序在运行！"});
  EXPECT_EQ(watch.pictures, 0);
  EXPECT_EQ(watch.buttons, 1);
}

TEST(RealBoxes, NoIconIsPassedAsNoIcon) {
  BoxWatch watch;
  watch.answer = wxID_YES;
  platform::WxDialogs real;
  EXPECT_EQ(real.message("确认删除？", "慎重考虑", platform::Buttons::YesNo, platform::Icon::None, 0),
            platform::Answer::Yes);
  watch.answer = wxID_OK;
  real.message("无数据可删除！", "信息：", platform::Buttons::Ok, platform::Icon::None, 0);
  real.message("w", "w", platform::Buttons::Ok, platform::Icon::Warning, 0);
  ASSERT_EQ(watch.messageStyles.size(), 3u);
  const long icons = wxICON_EXCLAMATION | wxICON_HAND | wxICON_QUESTION | wxICON_INFORMATION | wxICON_NONE;
  EXPECT_EQ(watch.messageStyles[0] & icons, wxICON_NONE);
  EXPECT_EQ(watch.messageStyles[1] & icons, wxICON_NONE);
  EXPECT_EQ(watch.messageStyles[2] & icons, wxICON_WARNING);
}

// Whether the window manager manages a window (of any program) whose title
// is `title` (UTF-8), asked of the X server through the toolkit's connection.
bool has_client_window_titled(const std::string& title) {
  using platform::toolkit_function;
  using XID = unsigned long;
  auto display_of = toolkit_function<void* (*)()>("gdk_x11_get_default_xdisplay");
  auto root_of = toolkit_function<XID (*)(void*)>("XDefaultRootWindow");
  auto atom = toolkit_function<XID (*)(void*, const char*, int)>("XInternAtom");
  auto get = toolkit_function<int (*)(void*, XID, XID, long, long, int, XID, XID*, int*, unsigned long*,
                                      unsigned long*, unsigned char**)>("XGetWindowProperty");
  auto release = toolkit_function<int (*)(void*)>("XFree");
  // A window listed may be gone by the time it is read (a start window
  // handing over to the main one): the toolkit would end this process on
  // the X error, and leave the program under test running.
  auto trap = toolkit_function<void (*)()>("gdk_error_trap_push");
  auto untrap = toolkit_function<void (*)()>("gdk_error_trap_pop_ignored");
  void* d = display_of ? display_of() : nullptr;
  if (!d || !root_of || !atom || !get || !release || !trap || !untrap) return false;
  auto property = [&](XID window, const char* name) {
    XID type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string bytes;
    trap();
    if (get(d, window, atom(d, name, 0), 0, 4096, 0, 0, &type, &format, &count, &after, &data) == 0 && data) {
      bytes.assign(reinterpret_cast<char*>(data), count * (format == 32 ? sizeof(long) : format / 8));
      release(data);
    }
    untrap();
    return bytes;
  };
  const std::string clients = property(root_of(d), "_NET_CLIENT_LIST");
  for (size_t i = 0; i + sizeof(long) <= clients.size(); i += sizeof(long)) {
    XID w = 0;
    std::memcpy(&w, clients.data() + i, sizeof(long));
    if (property(w, "_NET_WM_NAME") == title) return true;
  }
  return false;
}

// Waits up to 30 s for the process to end, calling `meanwhile` between
// looks: its wait status, or nullopt (after killing it) when it did not end.
std::optional<int> wait_for_end(pid_t pid, const std::function<void()>& meanwhile = {}) {
  const auto start = Clock::now();
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() - start > std::chrono::seconds(30)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return std::nullopt;
    }
    if (meanwhile) meanwhile();
    usleep(20000);
  }
  return status;
}

// The program itself, started while another copy holds the guard: its box
// closes after 4 seconds and it ends with code 0, nobody pressing anything.
TEST(SecondExamClient, EndsByItselfWithCodeZero) {
  const std::string rt = fresh_dir(platform::temp_dir());
  ScopedEnv runtime("XDG_RUNTIME_DIR", rt);
  {
    platform::SingleInstance first(kInstanceName);
    ASSERT_TRUE(first.acquired());
    char* argv[] = {const_cast<char*>(QS_EXAMCLIENT), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, QS_EXAMCLIENT, nullptr, nullptr, argv, environ), 0);
    // Only the second copy's own run is timed, from its box on: how long a
    // loaded machine takes to start a program is not the program's doing.
    std::optional<Clock::time_point> box;
    const auto status = wait_for_end(pid, [&] {
      if (!box && has_client_window_titled("已经有程序在运行！")) box = Clock::now();
    });
    const auto end = Clock::now();
    if (!status) {
      ADD_FAILURE() << "still running after 30 s";
    } else {
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
      ASSERT_TRUE(box) << "its box was never seen";
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - *box).count();
      EXPECT_LT(ms, 6000);
      EXPECT_GE(ms, 3500);  // the box stood for its 4 seconds
    }
  }
  std::filesystem::remove_all(rt);
}

// The program itself, ended by the session: it ends as when its window is
// closed, with code 0, rather than being killed by the signal.
TEST(ExamClientProcess, EndsOnSigtermAsWhenItsWindowIsClosed) {
  const std::string rt = fresh_dir(platform::temp_dir());
  const std::string run = fresh_dir(platform::temp_dir());
  ASSERT_FALSE(rt.empty() || run.empty());
  // A copy of the program set up on the sample, as run.sh sets it up.
  std::filesystem::copy_file(QS_EXAMCLIENT, run + "/examclient");
  std::filesystem::copy_file(QS_SOURCE_DIR "/suite.ini", run + "/suite.ini");
  ASSERT_EQ(std::system(("bash '" QS_SOURCE_DIR "/scripts/install-sample.sh' '" QS_SAMPLE_DIR "' '" + run + "'").c_str()),
            0);
  ScopedEnv runtime("XDG_RUNTIME_DIR", rt);
  const std::string program = run + "/examclient";
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
  const auto start = Clock::now();
  bool shown = false;
  while (!(shown = has_client_window_titled(kExamCaption)) && Clock::now() - start < std::chrono::seconds(30) &&
         waitpid(pid, nullptr, WNOHANG) == 0)
    usleep(20000);
  EXPECT_TRUE(shown) << "its window was never seen";
  kill(pid, SIGTERM);
  const auto status = wait_for_end(pid);
  ASSERT_TRUE(status) << "still running 30 s after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  std::filesystem::remove_all(rt);
  std::filesystem::remove_all(run);
}

// A copy of the program set up on the sample, as run.sh sets it up, in a
// folder of its own with its own runtime and temporary folders.
struct ProgramCopy {
  std::string rt = fresh_dir(platform::temp_dir());
  std::string run = fresh_dir(platform::temp_dir());
  std::string tmp = fresh_dir(platform::temp_dir());
  pid_t pid = 0;

  // `settings`: a settings file of the test's own (UTF-8), else the sample's.
  bool start(const std::string& settings = {}) {
    if (rt.empty() || run.empty() || tmp.empty()) return false;
    std::filesystem::copy_file(QS_EXAMCLIENT, run + "/examclient");
    std::filesystem::copy_file(QS_SOURCE_DIR "/suite.ini", run + "/suite.ini");
    if (!settings.empty()) {
      if (!platform::write_file(run + "/考试设置.ini", gbk(settings))) return false;
    } else if (std::system(("bash '" QS_SOURCE_DIR "/scripts/install-sample.sh' '" QS_SAMPLE_DIR "' '" + run + "'")
                               .c_str()) != 0) {
      return false;
    }
    ScopedEnv runtime("XDG_RUNTIME_DIR", rt);
    ScopedEnv temporary("TMPDIR", tmp);
    const std::string program = run + "/examclient";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    return posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0;
  }
  // The paper's files (pages, what they unpacked) in its temporary folder.
  std::vector<std::string> page_files() const {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(tmp, ec))
      if (e.path().filename().string().rfind("qs-", 0) == 0) found.push_back(e.path().filename().string());
    return found;
  }
  ~ProgramCopy() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    for (const std::string& d : {rt, run, tmp})
      if (!d.empty()) std::filesystem::remove_all(d);
  }
};

// Drives the program through the accessibility bus and gives what the
// script printed.
std::string drive(pid_t pid, const std::vector<std::string>& commands, const std::string& out) {
  return authoring::test_support::ScreenReader("reader_atspi.py", commands, out, pid).finish();
}

// The session ends (a logout's SIGTERM, a closed terminal's SIGHUP) while a
// box waits for a student who is gone: the box goes as its Cancel, the
// program ends within seconds with code 0, the paper's pages go, and a paper
// graded before the name was given is in the score file, without a name.
TEST(ExamClientProcess, EndsOnSessionSignalsWhateverBoxIsOpen) {
  struct Case {
    const char* box;
    // To the box, over the accessibility bus: a script's commands, each run
    // once the window titled as its first word has been seen.
    std::vector<std::pair<std::string, std::vector<std::string>>> steps;
    bool paper, graded;
  };
  const std::pair<std::string, std::vector<std::string>> hand_in = {kExamCaption, {"click:生成试卷", "click:准备交卷"}};
  const Case cases[] = {
      {"数据库位置或数据库密码错误！", {}, false, false},
      {"警告！", {hand_in}, true, false},
      {"输入姓名：",
       {hand_in, {"警告！", {"ok:你所有内容全答完，确定交卷吗？"}}, {"再次警告！", {"ok:交卷后不可再做题了，再问一次，你确定交卷吗？"}}},
       true, true},
  };
  auto wait_for_window = [](pid_t pid, const std::string& title) {
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(30) && waitpid(pid, nullptr, WNOHANG) == 0) {
      if (has_client_window_titled(title)) return true;
      usleep(20000);
    }
    return false;
  };
  for (const Case& c : cases) {
    for (int sig : {SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(c.box) + " " + strsignal(sig));
      if (!c.steps.empty() && !accessibility_bus_possible()) continue;
      ProgramCopy copy;
      ASSERT_TRUE(copy.start(c.paper ? std::string() : "[一般设置]\r\n数据库位置=" + copy.run + "/missing.edb\r\n"));
      for (const auto& [title, commands] : c.steps) {
        ASSERT_TRUE(wait_for_window(copy.pid, title)) << title;
        const std::string out = drive(copy.pid, commands, copy.run + "/drive.txt");
        ASSERT_EQ(out.find("NO "), std::string::npos) << out;
        ASSERT_NE(out.find("APP"), std::string::npos) << out;
      }
      ASSERT_TRUE(wait_for_window(copy.pid, c.box)) << "the box was never seen";
      if (c.paper) {
        EXPECT_FALSE(copy.page_files().empty());
      }
      kill(copy.pid, sig);
      const auto signalled = Clock::now();
      const auto status = wait_for_end(copy.pid);
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled).count();
      copy.pid = 0;
      ASSERT_TRUE(status) << "still running 30 s after the signal";
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
      EXPECT_LT(ms, 5000);
      EXPECT_EQ(copy.page_files(), std::vector<std::string>{});
      const std::string scores = platform::gbk_to_utf8(platform::read_file(copy.run + "/成绩.csv").value_or(""));
      // A line of time, an empty name and the scores (the header has no empty field).
      EXPECT_EQ(scores.find(",,") != std::string::npos, c.graded) << scores;
    }
  }
}

}  // namespace
