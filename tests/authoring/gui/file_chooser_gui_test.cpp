// The toolkit's save chooser driven through a modal-dialog hook: the name is
// typed without its extension, and the box that follows is answered.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>

#include <cstdlib>

#include "platform/files.h"
#include "platform/wx_dialogs.h"
#include "platform/wx_text.h"

namespace {

// Types `name` into the file chooser and presses OK; answers every message
// box with `answer` and keeps its text.
class ChooserHook : public wxModalDialogHook {
 public:
  std::string name;
  int answer = wxID_NO;
  std::vector<std::string> boxes;
  ChooserHook() { timer_.Bind(wxEVT_TIMER, &ChooserHook::answer_chooser, this); }

 protected:
  int Enter(wxDialog* dialog) override {
    if (auto* chooser = dynamic_cast<wxFileDialog*>(dialog)) {
      // Answered once it is on screen, as a click on its OK button would;
      // the toolkit ignores a click while it is still reading the folder,
      // so it is clicked again until it closes.
      chooser_ = chooser;
      tries_ = 0;
      timer_.Start(200);
      return wxID_NONE;
    }
    if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
      boxes.push_back(platform::utf8_of(box->GetMessage()));
      return answer;
    }
    return wxID_NONE;
  }
  void Exit(wxDialog* dialog) override {
    if (dialog != chooser_) return;
    timer_.Stop();
    chooser_ = nullptr;
  }

 private:
  void answer_chooser(wxTimerEvent&) {
    if (!chooser_) return;
    if (!name.empty()) chooser_->SetFilename(platform::wx_utf8(name));
    using Respond = void (*)(void*, int);
    const int accept = -3, cancel = -6;  // GTK_RESPONSE_ACCEPT, GTK_RESPONSE_CANCEL
    // A chooser that never takes the name is given up, not waited for.
    reinterpret_cast<Respond>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"))(chooser_->GetHandle(),
                                                                          ++tries_ > 50 ? cancel : accept);
  }
  wxFileDialog* chooser_ = nullptr;
  int tries_ = 0;
  wxTimer timer_;
};

}  // namespace

// The name the teacher typed has no extension; the one the chooser adds may
// name an existing bank, which must not be replaced without asking.
TEST(SaveChooser, AnExistingFileReachedByTheAddedExtensionIsReplacedOnlyWhenConfirmed) {
  char tmpl[] = "/tmp/qs-chooser-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string existing = dir + "/数学 题库.tk";
  ASSERT_TRUE(platform::write_file(existing, "questions"));

  platform::FileChooser c;
  c.save = true;
  c.title = "题库放在哪儿？";
  c.filter = "题库文件（*.tk）|*.tk|*.*|*.*";
  c.default_ext = "tk";
  c.initial_dir = dir;
  c.confirm_overwrite = true;
  platform::WxDialogs dialogs;
  ChooserHook hook;
  hook.Register();
  hook.name = "数学 题库";

  hook.answer = wxID_NO;
  EXPECT_EQ(dialogs.choose_file(c), std::nullopt);
  ASSERT_EQ(hook.boxes.size(), 1u);
  EXPECT_NE(hook.boxes[0].find("数学 题库.tk"), std::string::npos) << hook.boxes[0];

  hook.answer = wxID_YES;
  EXPECT_EQ(dialogs.choose_file(c), existing);

  hook.boxes.clear();
  hook.name = "新题库";
  EXPECT_EQ(dialogs.choose_file(c), dir + "/新题库.tk");
  EXPECT_TRUE(hook.boxes.empty());

  // The name offered is taken as it stands.
  hook.name.clear();
  c.initial_name = "已输入 的名字.tk";
  EXPECT_EQ(dialogs.choose_file(c), dir + "/已输入 的名字.tk");
  hook.Unregister();
  std::system(("rm -rf '" + dir + "'").c_str());
}
