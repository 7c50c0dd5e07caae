// examclient: the student's exam program.
#include <wx/wx.h>

#include "platform/wx_app.h"

namespace {

class ExamClientApp : public wxApp {
 public:
  bool OnInit() override {
    platform::route_logs_to_stderr();
    auto* frame = new wxFrame(nullptr, wxID_ANY, wxS("考试系统"), wxDefaultPosition, wxSize(800, 600));
    frame->Show();
    return true;
  }
};

}  // namespace

wxIMPLEMENT_APP(ExamClientApp);
