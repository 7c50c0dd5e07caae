// bankeditor: the teacher's question-bank editor.
#include <wx/wx.h>

#include "platform/wx_app.h"

namespace {

class BankEditorApp : public wxApp {
 public:
  bool OnInit() override {
    platform::route_logs_to_stderr();
    auto* frame = new wxFrame(nullptr, wxID_ANY, wxS("题库编辑器"), wxDefaultPosition, wxSize(800, 600));
    frame->Show();
    return true;
  }
};

}  // namespace

wxIMPLEMENT_APP(BankEditorApp);
