// Commands given while an action waits for the editor's page: each script
// run in the page gets its own answer, and no click or key of the teacher
// makes a save refuse, store something else or crash.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <cstdio>
#include <optional>
#include <regex>

#include "authoring/ui/editor_window.h"
#include "editor_fixture.h"
#include "platform/gbk.h"
#include "platform/wx_app.h"

using namespace authoring;

namespace {

// Real (virtual) input given at once through X's test extension, found at
// run time (its headers are not installed): wxUIActionSimulator waits for its
// input to be handled, letting everything else run meanwhile.
struct FakeInput {
  using Open = void* (*)(const char*);
  using Button = int (*)(void*, unsigned, int, unsigned long);
  using Key = int (*)(void*, unsigned, int, unsigned long);
  using Code = unsigned char (*)(void*, unsigned long);
  using Flush = int (*)(void*);
  void* x11 = dlopen("libX11.so.6", RTLD_NOW);
  void* xtest = dlopen("libXtst.so.6", RTLD_NOW);
  Button button = xtest ? reinterpret_cast<Button>(dlsym(xtest, "XTestFakeButtonEvent")) : nullptr;
  Key key = xtest ? reinterpret_cast<Key>(dlsym(xtest, "XTestFakeKeyEvent")) : nullptr;
  Code code = x11 ? reinterpret_cast<Code>(dlsym(x11, "XKeysymToKeycode")) : nullptr;
  Flush flush = x11 ? reinterpret_cast<Flush>(dlsym(x11, "XFlush")) : nullptr;
  void* display = x11 ? reinterpret_cast<Open>(dlsym(x11, "XOpenDisplay"))(nullptr) : nullptr;
  bool ok() const { return display && button && key && code && flush; }

  // A click where the pointer stands.
  void click() {
    button(display, 1, 1, 0);
    button(display, 1, 0, 0);
    flush(display);
  }
  // Ctrl and a letter key (an X key symbol: 'u').
  void ctrl(unsigned long letter) {
    const unsigned control = code(display, 0xffe3), k = code(display, letter);
    key(display, control, 1, 0);
    key(display, k, 1, 0);
    key(display, k, 0, 0);
    key(display, control, 0, 0);
    flush(display);
  }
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
    platform::pump_wait(30);
    for (auto& b : boxes.shown) std::printf("  box: %s\n", b.text.c_str());
    return boxes.shown.size() == 1 && boxes.shown[0].text == "题目入库完毕！";
  }
  void fill_form(const std::string& title) {
    w->编辑框_title->SetValue(wxString::FromUTF8(title));
    w->编辑框_key->SetValue(wxS("A"));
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
  platform::pump_wait(100);
  ASSERT_FALSE(boxes.shown.empty());
  EXPECT_EQ(boxes.shown[0].text, "题目入库完毕！");
  for (size_t i = 1; i < boxes.shown.size(); ++i) EXPECT_EQ(boxes.shown[i].text, "请准备答案！");
  auto stored = contents();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(text_of(stored[0]), "once");
}
