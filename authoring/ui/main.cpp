// bankeditor: the teacher's question-bank editor.
#include <wx/wx.h>

#include "authoring/program_state.h"
#include "authoring/ui/startup_window.h"
#include "platform/dialogs.h"
#include "platform/wx_app.h"
#include "platform/wx_dialogs.h"

namespace {

class BankEditorApp : public wxApp {
 public:
  bool OnInit() override {
    platform::route_logs_to_stderr();
    platform::set_dialogs(&dialogs_);
    authoring::init_globals();
    (new authoring::ui::StartupWindow())->Show();
    return true;
  }
  int OnExit() override {
    authoring::free_globals();
    return 0;
  }

 private:
  platform::WxDialogs dialogs_;
};

}  // namespace

wxIMPLEMENT_APP(BankEditorApp);
