// bankeditor: the teacher's question-bank editor.
#include <wx/wx.h>

#include "authoring/program_state.h"
#include "authoring/ui/startup_window.h"
#include "contentkit/timestamp.h"
#include "platform/dialogs.h"
#include "platform/wx_app.h"
#include "platform/wx_dialogs.h"

namespace {

class BankEditorApp : public wxApp {
 public:
  bool OnInit() override {
    platform::route_logs_to_stderr();
    platform::use_environment_locale();
    platform::set_dialogs(&dialogs_);
    authoring::init_globals();
    // Picture encoding needs no start-up here: the toolkit's image handlers
    // are registered once, below.
    wxInitAllImageHandlers();
    contentkit::init_interface_ids();
    contentkit::init_empty_module();
    contentkit::init_module_marker();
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
