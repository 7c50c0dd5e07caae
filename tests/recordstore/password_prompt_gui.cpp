// The password box on screen: its texts, the masked entry, and what OK and
// Cancel hand back to the record store.
#include <gtest/gtest.h>
#include <wx/wx.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/gbk.h"
#include "platform/wx_app.h"
#include "platform/wx_dialogs.h"
#include "platform/wx_text.h"
#include "recordstore/password_prompt.h"

namespace {

// Runs `act` on the modal dialog once it is up.
void whenShown(std::function<void(wxDialog&)> act) {
  // showModal blocks, so the timer checks every 50 ms for a modal dialog and acts from inside the
  // dialog's event loop.
  auto* timer = new wxTimer;
  timer->Bind(wxEVT_TIMER, [timer, act](wxTimerEvent&) {
    for (wxWindow* w : wxTopLevelWindows) {
      auto* d = dynamic_cast<wxDialog*>(w);
      if (!d || !d->IsModal()) continue;
      // The timer is stopped before act, because act ends the modal loop and a later tick could
      // find another dialog.
      timer->Stop();
      act(*d);
      // The timer is deleted after its handler has returned, not inside the handler that is still
      // running on it.
      wxTheApp->CallAfter([timer] { delete timer; });
      return;
    }
  });
  timer->Start(50);
}

struct Seen {
  std::string title;
  std::vector<std::string> texts;
  bool masked = false;
  bool hasPicture = false;
};

Seen look(wxDialog& d) {
  Seen s;
  s.title = platform::utf8_of(d.GetTitle());
  for (wxWindow* c : d.GetChildren()) {
    if (auto* t = dynamic_cast<wxStaticText*>(c)) s.texts.push_back(platform::utf8_of(t->GetLabel()));
    if (auto* b = dynamic_cast<wxButton*>(c)) s.texts.push_back(platform::utf8_of(b->GetLabel()));
    // The masked flag comes from the wxTE_PASSWORD style on the entry field.
    if (auto* e = dynamic_cast<wxTextCtrl*>(c)) s.masked = e->HasFlag(wxTE_PASSWORD);
    if (dynamic_cast<wxStaticBitmap*>(c)) s.hasPicture = true;
  }
  return s;
}

class WxPasswordPrompt : public ::testing::Test {
 protected:
  void SetUp() override { platform::set_dialogs(&dialogs_); }
  void TearDown() override { platform::set_dialogs(nullptr); }
  platform::WxDialogs dialogs_;
};

TEST_F(WxPasswordPrompt, ConfirmHandsBackTheTypedTextAsGbk) {
  Seen seen;
  whenShown([&](wxDialog& d) {
    seen = look(d);
    for (wxWindow* c : d.GetChildren())
      if (auto* e = dynamic_cast<wxTextCtrl*>(c)) e->ChangeValue(wxString::FromUTF8("口令a"));
    d.EndModal(wxID_OK);
  });
  recordstore::PasswordPromptDialog prompt;
  // With two failed tries, the box is expected to show one chance left.
  prompt.failedTries = 2;
  ASSERT_TRUE(prompt.showModal());
  EXPECT_EQ(prompt.typedPassword, platform::gbk("口令a"));
  EXPECT_EQ(seen.title, "密码输入");
  EXPECT_TRUE(seen.masked);
  EXPECT_TRUE(seen.hasPicture);
  auto has = [&](const std::string& t) { return std::find(seen.texts.begin(), seen.texts.end(), t) != seen.texts.end(); };
  EXPECT_TRUE(has("请输入数据库访问密码："));
  EXPECT_TRUE(has("密码错误，您还有 1 次重新输入的机会。"));
  EXPECT_TRUE(has("确认(&O)"));
  EXPECT_TRUE(has("取消(&C)"));
}

TEST_F(WxPasswordPrompt, CancelHandsBackNothing) {
  whenShown([](wxDialog& d) { d.EndModal(wxID_CANCEL); });
  recordstore::PasswordPromptDialog prompt;
  // A cancelled prompt returns false and must leave this earlier value as it was.
  prompt.typedPassword = "earlier";
  EXPECT_FALSE(prompt.showModal());
  EXPECT_EQ(prompt.typedPassword, "earlier");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests starts no wx, so it works without a display.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();  // listing needs no display
  wxApp::SetInstance(new wxApp);
  // wxEntryStart sets wx up without running a main loop; each test's showModal runs its own loop.
  if (!wxEntryStart(argc, argv)) return 1;
  wxTheApp->CallOnInit();
  platform::route_logs_to_stderr();
  int rc = RUN_ALL_TESTS();
  wxEntryCleanup();
  return rc;
}
