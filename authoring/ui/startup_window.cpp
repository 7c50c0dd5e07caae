/*
 * Shows a small always-on-top waiting frame with two spinning activity indicators, then, once
 * shown, reads the shared bank password and hands over to the editor window. The password warning,
 * the state update and the editor's start happen in that one step. Afterwards this frame destroys
 * itself.
 */
#include "authoring/ui/startup_window.h"

#include <wx/activityindicator.h>

#include "authoring/program_state.h"
#include "authoring/ui/editor_window.h"
#include "contentkit/shared_password.h"
#include "platform/dialogs.h"
#include "platform/wx_app.h"
#include "platform/wx_text.h"

namespace authoring::ui {

StartupWindow::StartupWindow()
    : wxFrame(nullptr, wxID_ANY, wxS("题库编辑器"), wxDefaultPosition, wxSize(344, 173),
              wxCAPTION | wxSTAY_ON_TOP) {
  auto* panel = new wxPanel(this);
  new wxStaticText(panel, wxID_ANY, wxS("请稍候……"), wxPoint(130, 60));
  auto* 图片框2 = new wxActivityIndicator(panel, wxID_ANY, wxPoint(40, 50), wxSize(48, 48));
  auto* 图片框1 = new wxActivityIndicator(panel, wxID_ANY, wxPoint(256, 50), wxSize(48, 48));
  图片框2->Start();
  图片框1->Start();
  SetSize(wxSize(344, 173));
  Centre(wxBOTH);
  platform::when_first_shown(this, [this] { start_main_window(); });
}

void StartupWindow::start_main_window() {
  auto shared = contentkit::decipher_shared_bank_password();
  if (shared.state != contentkit::SharedPasswordState::Ok)
    platform::dialogs().message(contentkit::shared_password_problem_text(shared.state), "错误！",
                                platform::Buttons::Ok, platform::Icon::Warning);
  // The password is stored even when deciphering failed; the warning above does not stop start-up.
  state().sharedBankPassword = std::move(shared.password);
  SetTitle(wxS("献给每一位辛勤工作的老师"));
  auto* editor = new EditorWindow();
  editor->Show();
  // The editor becomes the top window before Destroy, so the application still has a top window
  // when this frame goes.
  wxTheApp->SetTopWindow(editor);
  Destroy();
}

}  // namespace authoring::ui
