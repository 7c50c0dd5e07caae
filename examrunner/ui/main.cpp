// examclient: the student's exam program.
#include <wx/wx.h>

#include "contentkit/timestamp.h"
#include "examrunner/ui/client_state.h"
#include "examrunner/ui/startup_window.h"
#include "platform/dialogs.h"
#include "platform/wx_app.h"
#include "platform/wx_dialogs.h"

namespace {

class ExamClientApp : public wxApp {
 public:
  bool OnInit() override {
    platform::route_logs_to_stderr();
    platform::use_environment_locale();
    platform::set_dialogs(&dialogs_);
    // A logout ends the program as closing its window does: the paper's
    // pages go, a score being recorded is recorded first.
    platform::close_windows_on_session_signals();
    examrunner::ui::initGlobalArrays();
    contentkit::init_interface_ids();
    contentkit::init_empty_module();
    contentkit::init_module_marker();
    (new examrunner::ui::StartupWindow())->Show();
    return true;
  }
  int OnExit() override {
    examrunner::ui::releaseGlobals();
    return 0;
  }

 private:
  platform::WxDialogs dialogs_;
};

}  // namespace

wxIMPLEMENT_APP(ExamClientApp);
