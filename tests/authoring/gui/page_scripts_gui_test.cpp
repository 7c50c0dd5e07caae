// Commands given while an action waits for the editor's page: each script
// run in the page gets its own answer, and no click or key of the teacher
// makes a save refuse, store something else or crash.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <vector>

#include "authoring/ui/editor_window.h"
#include "editor_fixture.h"
#include "platform/gbk.h"
#include "platform/wx_app.h"
#include "platform/wx_dialogs.h"
#include "platform/wx_text.h"
#include "platform/wx_toolkit.h"

// Last: the X headers define macros (None, Bool) that clash with the others.
#include <X11/Xlib.h>

using namespace authoring;

namespace {

// Real (virtual) input given at once through X's test extension, found at
// run time (its headers are not installed): wxUIActionSimulator waits for its
// input to be handled, letting everything else run meanwhile.
struct FakeInput {
  using Open = void* (*)(const char*);
  using Button = int (*)(void*, unsigned, int, unsigned long);
  using Key = int (*)(void*, unsigned, int, unsigned long);
  using Motion = int (*)(void*, int, int, int, unsigned long);
  using Code = unsigned char (*)(void*, unsigned long);
  using Flush = int (*)(void*);
  using Sync = int (*)(void*, int);
  void* x11 = dlopen("libX11.so.6", RTLD_NOW);
  void* xtest = dlopen("libXtst.so.6", RTLD_NOW);
  Button button = xtest ? reinterpret_cast<Button>(dlsym(xtest, "XTestFakeButtonEvent")) : nullptr;
  Key key = xtest ? reinterpret_cast<Key>(dlsym(xtest, "XTestFakeKeyEvent")) : nullptr;
  Motion motion = xtest ? reinterpret_cast<Motion>(dlsym(xtest, "XTestFakeMotionEvent")) : nullptr;
  Code code = x11 ? reinterpret_cast<Code>(dlsym(x11, "XKeysymToKeycode")) : nullptr;
  Flush flush = x11 ? reinterpret_cast<Flush>(dlsym(x11, "XFlush")) : nullptr;
  Sync sync = x11 ? reinterpret_cast<Sync>(dlsym(x11, "XSync")) : nullptr;
  void* display = x11 ? reinterpret_cast<Open>(dlsym(x11, "XOpenDisplay"))(nullptr) : nullptr;
  bool ok() const { return display && button && key && motion && code && flush && sync; }

  // A click where the pointer stands.
  void click() {
    button(display, 1, 1, 0);
    button(display, 1, 0, 0);
    flush(display);
  }
  // A click at a point of the screen.
  void click_at(wxPoint p) {
    motion(display, -1, p.x, p.y, 0);
    click();
  }
  // Ctrl and a key (an X key symbol: 'u').
  void ctrl(unsigned long symbol) {
    const unsigned control = code(display, 0xffe3), k = code(display, symbol);
    key(display, control, 1, 0);
    key(display, k, 1, 0);
    key(display, k, 0, 0);
    key(display, control, 0, 0);
    flush(display);
  }
  void press(unsigned long symbol) {
    const unsigned k = code(display, symbol);
    key(display, k, 1, 0);
    key(display, k, 0, 0);
  }
  // Lower-case letters, digits and "-" (their X key symbols are their codes).
  void type(const std::string& text) {
    for (char c : text) press(static_cast<unsigned char>(c));
    flush(display);
  }
  // Returns once the X server has made everything given so far into events.
  void done() { sync(display, 0); }
};

FakeInput& fake_input() {
  static FakeInput input;
  return input;
}

// The text of stored HTML, tags left out.
std::string text_of(const std::string& html) { return std::regex_replace(html, std::regex("<[^>]*>"), ""); }

// Row one of the toolbar ends with 加粗.
wxPoint bold_button(ui::EditorWindow* w) {
  wxToolBar* row = w->工具条_browser;
  return row->GetScreenPosition() + wxPoint(row->GetBestSize().x - 11, row->GetSize().y / 2);
}

// While it lives, gives the editor a command every two milliseconds, so that
// commands land inside every wait of an action: the toolbar's and the format
// boxes' handlers run as they would from inside a wait, and real presses of
// Ctrl+U and real clicks at `clicked` (加粗 unless told) go to the window.
// `also` runs on every tick.
class Meddler : public wxEvtHandler {
 public:
  explicit Meddler(ui::EditorWindow* w, std::function<void()> also = nullptr, std::optional<wxPoint> clicked = {})
      : w_(w), also_(std::move(also)) {
    wxUIActionSimulator().MouseMove(clicked.value_or(bold_button(w)));
    timer_.SetOwner(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { tick(); });
    timer_.Start(2);
  }
  ~Meddler() override { timer_.Stop(); }
  int ticks = 0;

 private:
  void tick() {
    if (inside_) return;  // a command's own wait lets the timer in again
    inside_ = true;
    switch (ticks++ % 5) {
      case 0: fake_input().click(); break;
      case 1: w_->on_editor_toolbar(15); break;  // 加粗
      case 2: w_->on_fore_colour_chosen(); break;
      case 3: w_->on_font_size_chosen(); break;
      case 4: fake_input().ctrl('u'); break;
    }
    if (also_) also_();
    inside_ = false;
  }
  ui::EditorWindow* w_;
  std::function<void()> also_;
  wxTimer timer_;
  bool inside_ = false;
};


// Runs `f` every two milliseconds while it lives, also inside the program's
// waits and boxes.
class Every : public wxEvtHandler {
 public:
  explicit Every(std::function<void()> f) : f_(std::move(f)) {
    timer_.SetOwner(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { f_(); });
    timer_.Start(2);
  }
  ~Every() override { timer_.Stop(); }

 private:
  std::function<void()> f_;
  wxTimer timer_;
};

// Until resumed, the process behind the editor's page is stopped, as a busy
// machine holds it: the program keeps what it hands the page meanwhile.
class PageProcessStopped {
 public:
  PageProcessStopped() {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream in(entry.path() / "stat");
      std::string stat;
      std::getline(in, stat);
      const auto close = stat.rfind(')');
      if (close == std::string::npos || stat.find("(WebKitWebProces)") == std::string::npos) continue;
      char state = 0;
      int parent = 0;
      if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2 || parent != getpid()) continue;
      const pid_t pid = std::stoi(entry.path().filename().string());
      if (kill(pid, SIGSTOP) == 0) pids_.push_back(pid);
    }
  }
  ~PageProcessStopped() { resume(); }
  bool any() const { return !pids_.empty(); }
  void resume() {
    for (pid_t pid : pids_) kill(pid, SIGCONT);
    pids_.clear();
  }

 private:
  std::vector<pid_t> pids_;
};

// The toolkit's own boxes, each answered with Enter on the real keyboard once
// it holds the keyboard and `may_answer` says so, as a teacher answers them.
class RealBoxes : public wxModalDialogHook {
 public:
  std::vector<std::string> texts;  // of the message boxes, in order
  std::function<bool()> may_answer = [] { return true; };

  RealBoxes() : answering_([this] { answer(); }) {
    Register();
    platform::set_dialogs(&real_);
  }
  ~RealBoxes() override { Unregister(); }
  // A box is open and holds the keyboard.
  bool box_active() const {
    static auto is_active = platform::toolkit_function<int (*)(void*)>("gtk_window_is_active");
    void* box = open_.empty() ? nullptr : open_.back()->GetHandle();
    return box && is_active && is_active(box);
  }
  int answered = 0;

 protected:
  int Enter(wxDialog* box) override {
    open_.push_back(box);
    if (auto* m = dynamic_cast<wxMessageDialog*>(box)) texts.push_back(platform::utf8_of(m->GetMessage()));
    return wxID_NONE;
  }
  void Exit(wxDialog* box) override {
    std::erase(open_, box);
    pressed_ = presented_ = false;
    ++answered;
  }

 private:
  void answer() {
    if (pressed_ || open_.empty() || !may_answer()) return;
    // A window manager may leave the focus where the teacher last worked: the
    // box is clicked into first, as the teacher would (once it is shown).
    static auto present = platform::toolkit_function<void (*)(void*)>("gtk_window_present");
    static auto is_visible = platform::toolkit_function<int (*)(void*)>("gtk_widget_get_visible");
    void* box = open_.back()->GetHandle();
    if (!box_active()) {
      if (box && !presented_ && is_visible && is_visible(box) && present) {
        present(box);
        presented_ = true;
      }
      return;
    }
    pressed_ = true;
    fake_input().press(0xff0d);  // Return
    fake_input().done();
  }
  platform::WxDialogs real_;
  std::vector<wxDialog*> open_;
  bool pressed_ = false, presented_ = false;
  Every answering_;
};

// Counts what reaches the program from the X server, before the toolkit
// sees it: button releases, key releases and requests to close a window
// sent by close_as_the_window_manager.
class Arrivals {
 public:
  Arrivals() {
    auto* d = static_cast<Display*>(fake_input().display);
    protocols_ = XInternAtom(d, "WM_PROTOCOLS", False);
    delete_ = XInternAtom(d, "WM_DELETE_WINDOW", False);
    mark_ = XInternAtom(d, "QS_TEST_MARK", False);
    add_(nullptr, &Arrivals::watch, this);
  }
  ~Arrivals() { remove_(nullptr, &Arrivals::watch, this); }
  int closes = 0, clicks = 0, keys = 0;

  // Sends `w` the window manager's request to close (WM_DELETE_WINDOW, as
  // its close button in the title bar sends it), then a mark that comes to
  // `closes` once the request has reached the program (the toolkit takes the
  // request itself before any filter).
  void close_as_the_window_manager(wxWindow* w) {
    static auto get_window = platform::toolkit_function<void* (*)(void*)>("gtk_widget_get_window");
    static auto xid_of = platform::toolkit_function<Window (*)(void*)>("gdk_x11_window_get_xid");
    auto* d = static_cast<Display*>(fake_input().display);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = xid_of(get_window(w->GetHandle()));
    e.xclient.message_type = protocols_;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(delete_);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
    e.xclient.message_type = mark_;
    XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
    XFlush(d);
  }

 private:
  using Filter = int (*)(void*, void*, void*);
  static int watch(void* x_event, void*, void* self) {
    auto* e = static_cast<XEvent*>(x_event);
    auto* me = static_cast<Arrivals*>(self);
    // The toolkit takes pointer and key events through the input extension.
    const int type = e->type == GenericEvent ? e->xcookie.evtype : e->type;
    if (type == ButtonRelease) ++me->clicks;
    if (type == KeyRelease) ++me->keys;
    if (e->type == ClientMessage && e->xclient.message_type == me->mark_) ++me->closes;
    return 0;  // GDK_FILTER_CONTINUE
  }
  void (*add_)(void*, Filter, void*) = platform::toolkit_function<void (*)(void*, Filter, void*)>("gdk_window_add_filter");
  void (*remove_)(void*, Filter, void*) =
      platform::toolkit_function<void (*)(void*, Filter, void*)>("gdk_window_remove_filter");
  Atom protocols_ = 0, delete_ = 0, mark_ = 0;
};

template <typename Done>
bool wait_for(Done done) {
  for (int i = 0; i < 3000 && !done(); ++i) platform::pump_wait(10);
  return done();
}

wxPoint centre_of(wxWindow* w) {
  const wxRect r = w->GetScreenRect();
  return r.GetPosition() + wxPoint(r.width / 2, r.height / 2);
}

}  // namespace

class PageScriptsGuiTest : public test_support::EditorWindowTest {
 protected:
  void SetUp() override {
    EditorWindowTest::SetUp();
    ASSERT_TRUE(w->editor_ready());
    ASSERT_TRUE(fake_input().ok());
    activate();
  }
  std::string script(const std::string& js) {
    std::string out;
    w->run_editor_script(js, &out);
    return out;
  }
  // The page holds `html`, all of it selected, as a teacher about to format it.
  void show_selected(const std::string& html) {
    w->set_editor_html(html);
    script("(function(){var r=document.createRange();r.selectNodeContents(document.body);"
           "var s=getSelection();s.removeAllRanges();s.addRange(r);return 1;})()");
  }
  // Runs `action` with commands landing all through it, and tells whether it
  // said the question was stored and nothing else.
  bool stored_with_commands(const std::function<void()>& action) {
    boxes.shown.clear();
    {
      Meddler m(w);
      action();
      EXPECT_GT(m.ticks, 0);
    }
    // Held clicks and keys are handled now.
    EXPECT_TRUE(settled());
    for (auto& b : boxes.shown) std::printf("  box: %s\n", b.text.c_str());
    return boxes.shown.size() == 1 && boxes.shown[0].text == "题目入库完毕！";
  }
  void fill_form(const std::string& title) {
    w->编辑框_title->SetValue(wxString::FromUTF8(title));
    w->编辑框_key->SetValue(wxS("A"));
  }
  // Waits until no page action runs and no input waits for one; false
  // when that takes more than half a minute.
  bool settled() {
    return wait_for([&] { return !w->page_action_running() && !platform::input_waiting(); });
  }
  // Clicks into the editor's page, below its first line, and waits until the
  // page has the caret and has seen the whole click (mouse and keys reach the
  // page by separate ways: a late click would select what is typed after it).
  void click_into_page() {
    script("window.qsClicked=false;addEventListener(\"mouseup\",function(){qsClicked=true;},{once:true});");
    fake_input().click_at(page_point());
    EXPECT_TRUE(wait_for([&] {
      return script("String(qsClicked&&document.hasFocus()&&document.activeElement===document.body)") == "true";
    }));
  }
  // A point in the page below its first line; clicks at points `apart` a
  // little are never taken for a double click.
  wxPoint page_point(int apart = 0) { return w->互联网浏览器1->GetScreenPosition() + wxPoint(200 + 40 * apart, 120); }
  // The page's text once everything typed has reached it.
  std::string page_text() {
    EXPECT_TRUE(w->let_typing_reach_page());
    return script("document.body.textContent");
  }
  static constexpr int kRounds = 10;
};

TEST_F(PageScriptsGuiTest, InsertsStoreTheirOwnPageWhateverIsClickedMeanwhile) {
  int saved = 0;
  for (int i = 0; i < kRounds; ++i) {
    show_selected("<p>question " + std::to_string(i) + "</p>");
    fill_form("t" + std::to_string(i));
    if (stored_with_commands([&] { click(w->按钮_插入新题); })) ++saved;
  }
  std::printf("inserts saved %d of %d\n", saved, kRounds);
  EXPECT_EQ(saved, kRounds);
  auto stored = contents();
  ASSERT_EQ(stored.size(), static_cast<size_t>(kRounds));
  for (int i = 0; i < kRounds; ++i) EXPECT_EQ(text_of(stored[i]), "question " + std::to_string(i)) << stored[i];
}

TEST_F(PageScriptsGuiTest, UpdatesStoreTheirOwnPageWhateverIsClickedMeanwhile) {
  show_selected("<p>first</p>");
  fill_form("t");
  click(w->按钮_插入新题);
  ASSERT_EQ(contents().size(), 1u);
  int saved = 0;
  for (int i = 0; i < kRounds; ++i) {
    w->编辑框_number->ChangeValue(wxString::FromUTF8(platform::gbk_to_utf8(state().lastNewNumber)));
    show_selected("<p>version " + std::to_string(i) + "</p>");
    fill_form("t");
    bool ok = stored_with_commands([&] { click(w->按钮_修改本题); });
    auto stored = contents();
    if (ok && stored.size() == 1 && text_of(stored[0]) == "version " + std::to_string(i)) ++saved;
  }
  std::printf("updates saved %d of %d\n", saved, kRounds);
  EXPECT_EQ(saved, kRounds);
}

// A pasted picture is read inside the page while the save waits for it.
TEST_F(PageScriptsGuiTest, PastedPicturesArePackedWhateverIsClickedMeanwhile) {
  // A 1 x 1 PNG.
  const std::string png_b64 =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";
  int saved = 0;
  for (int i = 0; i < kRounds; ++i) {
    show_selected("<p>picture " + std::to_string(i) + "<img src=\"blob:x\"></p>");
    script("(function(){var b=Uint8Array.from(atob(\"" + png_b64 +
           "\"),function(c){return c.charCodeAt(0);});"
           "document.images[0].src=URL.createObjectURL(new Blob([b],{type:\"image/png\"}));return 1;})()");
    fill_form("p" + std::to_string(i));
    if (stored_with_commands([&] { click(w->按钮_插入新题); })) ++saved;
  }
  std::printf("pictures saved %d of %d\n", saved, kRounds);
  EXPECT_EQ(saved, kRounds);
  auto stored = contents();
  ASSERT_EQ(stored.size(), static_cast<size_t>(kRounds));
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_EQ(text_of(stored[i]), "picture " + std::to_string(i)) << stored[i];
    EXPECT_NE(stored[i].find("src=\"data:image/png;base64," + png_b64 + "\""), std::string::npos) << stored[i];
  }
}

// Boxes that, as real ones do while they are open, let the program's idle
// work run (where windows closed meanwhile are destroyed).
struct BoxesWithIdleWork : platform::ScriptedDialogs {
  platform::Answer message(const std::string& text, const std::string& title, platform::Buttons buttons,
                           platform::Icon icon, int default_button) override {
    wxTheApp->ProcessIdle();
    return ScriptedDialogs::message(text, title, buttons, icon, default_button);
  }
};

// The window's close button pressed while a save waits: the save is stored
// whole, and the window closes once it is done.
TEST_F(PageScriptsGuiTest, ClosingTheWindowDuringASaveClosesItAfterTheSave) {
  show_selected("<p>last words</p>");
  fill_form("t");
  wxWeakRef<ui::EditorWindow> window(w);
  BoxesWithIdleWork boxes;
  platform::set_dialogs(&boxes);
  {
    bool closed = false;
    Meddler m(w, [&] {
      if (!closed && window) window->Close();
      closed = true;
    });
    click(w->按钮_插入新题);
  }
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "题目入库完毕！");
  for (int i = 0; i < 200 && window; ++i) platform::pump_wait(10);
  EXPECT_FALSE(window) << "the window stayed open";
  if (!window) w = nullptr;
  auto stored = contents();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(text_of(stored[0]), "last words");
}

// Clicks on 插入新题 itself while its save waits: the question is stored
// once, and each later click meets the page the save left (a new question).
TEST_F(PageScriptsGuiTest, InsertClickedAgainDuringItsSaveStoresTheQuestionOnce) {
  show_selected("<p>once</p>");
  fill_form("t");
  const wxPoint insert = w->按钮_插入新题->GetScreenRect().GetPosition() + wxPoint(10, 10);
  wxUIActionSimulator().MouseMove(insert);
  for (int i = 0; i < 300 && wxGetMousePosition() != insert; ++i) platform::pump_wait(10);
  int clicks = 0;
  w->按钮_插入新题->Bind(wxEVT_BUTTON, [&](wxCommandEvent& e) {
    ++clicks;
    e.Skip();
  });
  {
    Meddler m(w, nullptr, insert);
    click(w->按钮_插入新题);
  }
  // The first was the click that started the save.
  for (int i = 0; i < 300 && clicks < 2; ++i) platform::pump_wait(10);
  ASSERT_GT(clicks, 1);
  ASSERT_TRUE(settled());
  ASSERT_FALSE(boxes.shown.empty());
  EXPECT_EQ(boxes.shown[0].text, "题目入库完毕！");
  for (size_t i = 1; i < boxes.shown.size(); ++i) EXPECT_EQ(boxes.shown[i].text, "请准备答案！");
  auto stored = contents();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(text_of(stored[0]), "once");
}

// Keys typed just before 插入新题 or 修改本题 while the page's process is
// busy, and so still on their way to the page when the click comes: the
// stored question holds every one of them, and none lands in the next.
TEST_F(PageScriptsGuiTest, ASaveHoldsEveryKeyTypedBeforeItsClickWhileThePageIsBusy) {
  fill_form("t");
  click(w->按钮_插入新题);
  ASSERT_EQ(contents().size(), 1u);
  const wxString number = wxString::FromUTF8(platform::gbk_to_utf8(state().lastNewNumber));
  const struct {
    wxButton* button;
    bool insert;
  } cases[] = {{w->按钮_插入新题, true}, {w->按钮_修改本题, false}};
  for (const auto& c : cases) {
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE(std::string(c.insert ? "insert " : "update ") + std::to_string(i));
      w->clear_editor_page();
      fill_form("t");
      if (!c.insert) w->编辑框_number->ChangeValue(number);
      click_into_page();
      const std::string typed = "body" + std::to_string(i) + "-end";
      boxes.shown.clear();
      {
        PageProcessStopped stopped;
        ASSERT_TRUE(stopped.any());
        fake_input().type(typed);
        fake_input().click_at(centre_of(c.button));
        fake_input().done();
        // The page's process goes on once the save has begun.
        Every go_on([&] {
          if (w->page_action_running()) stopped.resume();
        });
        ASSERT_TRUE(wait_for([&] { return !boxes.shown.empty(); })) << "no save";
      }
      ASSERT_TRUE(settled());
      ASSERT_EQ(boxes.shown.size(), 1u);
      EXPECT_EQ(boxes.shown[0].text, "题目入库完毕！");
      const auto stored = contents();
      EXPECT_EQ(text_of(c.insert ? stored.back() : stored.front()), typed);
      EXPECT_EQ(page_text(), c.insert ? "" : typed);
    }
  }
}

// Clicks and keys given while a save waits, and so before its box, are
// handled once the box is answered, in order: after 插入新题 they go into
// the new question's page, after 修改本题 into the question still shown.
TEST_F(PageScriptsGuiTest, InputGivenDuringASaveIsHandledAfterItsBox) {
  const struct {
    wxButton* button;
    bool insert;
  } cases[] = {{w->按钮_插入新题, true}, {w->按钮_修改本题, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.insert ? "insert" : "update");
    show_selected("<p>abc</p>");
    fill_form("t");
    if (!c.insert) w->编辑框_number->ChangeValue(wxString::FromUTF8(platform::gbk_to_utf8(state().lastNewNumber)));
    const size_t rows = contents().size();
    {
      RealBoxes real;
      Arrivals arrived;
      PageProcessStopped stopped;
      // Given a piece at a time, each once the last has reached the program:
      // the window manager holds a click back a moment (it gives the focus
      // with it), and keys given meanwhile would overtake it.
      struct Piece {
        std::function<void()> give;
        int clicks, keys;
      };
      std::vector<Piece> pieces = {
          {[&] { fake_input().click_at(page_point(c.insert ? 1 : 2)); }, 1, 0},
          {[&] {
             fake_input().ctrl(0xff57);  // End
             fake_input().type("knn");
           },
           0, 5}};
      if (c.insert) {
        pieces.push_back({[&] { fake_input().click_at(bold_button(w)); }, 1, 0});
        pieces.push_back({[&] { fake_input().type("bnn"); }, 0, 3});
      }
      size_t next = 0;
      int clicks = 1, keys = 0;
      fake_input().click_at(centre_of(c.button));
      // The page's process goes on once all of it has come.
      Every give([&] {
        if (!w->page_action_running() || arrived.clicks < clicks || arrived.keys < keys) return;
        if (next == pieces.size()) {
          stopped.resume();
          return;
        }
        clicks += pieces[next].clicks;
        keys += pieces[next].keys;
        pieces[next++].give();
      });
      ASSERT_TRUE(wait_for([&] { return real.answered == 1; })) << "no box";
      EXPECT_EQ(next, pieces.size());
      ASSERT_TRUE(settled());
      EXPECT_EQ(real.texts, std::vector<std::string>{"题目入库完毕！"});
    }
    platform::set_dialogs(&boxes);
    const auto stored = contents();
    ASSERT_EQ(stored.size(), c.insert ? rows + 1 : rows);
    EXPECT_EQ(text_of(stored.back()), "abc");
    EXPECT_EQ(page_text(), c.insert ? "knnbnn" : "abcknn");
    if (c.insert) {
      EXPECT_NE(script("document.body.innerHTML").find("<b>bnn</b>"), std::string::npos);
    }
  }
}

// The window manager's close (its WM_DELETE_WINDOW, as from the title bar)
// during a save, while the save waits for the page or while its box is
// open: the question is stored whole, and the window closes after the box.
class WindowManagerCloseGuiTest : public PageScriptsGuiTest {
 protected:
  void close_during_save(bool while_box_open) {
    show_selected("<p>last words</p>");
    fill_form("t");
    wxWeakRef<ui::EditorWindow> window(w);
    Arrivals arrived;
    RealBoxes real;
    // The box is answered once the close has come.
    real.may_answer = [&] { return arrived.closes > 0; };
    std::optional<PageProcessStopped> stopped;
    if (!while_box_open) stopped.emplace();
    bool asked = false, open_when_answered = false;
    Every drive([&] {
      if (!asked && (while_box_open ? real.box_active() : w->page_action_running())) {
        arrived.close_as_the_window_manager(w);
        asked = true;
      }
      if (arrived.closes > 0 && stopped) stopped->resume();
      if (real.answered == 0) open_when_answered = static_cast<bool>(window);
    });
    click(w->按钮_插入新题);
    EXPECT_TRUE(asked);
    EXPECT_EQ(arrived.closes, 1);
    EXPECT_EQ(real.texts, std::vector<std::string>{"题目入库完毕！"});
    EXPECT_TRUE(open_when_answered);
    EXPECT_TRUE(wait_for([&] { return !window; })) << "the window stayed open";
    if (!window) w = nullptr;
    platform::set_dialogs(&boxes);
    const auto stored = contents();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(text_of(stored[0]), "last words");
  }
};

TEST_F(WindowManagerCloseGuiTest, WhileTheSaveWaitsForThePage) { close_during_save(false); }
TEST_F(WindowManagerCloseGuiTest, WhileTheSavesBoxIsOpen) { close_during_save(true); }
