#include "examrunner/ui/startup_window.h"

#include <wx/activityindicator.h>

#include "contentkit/shared_password.h"
#include "examrunner/record_store_bank.h"
#include "examrunner/ui/client_state.h"
#include "examrunner/ui/exam_model_link.h"
#include "examrunner/ui/exam_window.h"
#include "platform/dialogs.h"
#include "platform/launcher.h"
#include "platform/wx_app.h"
#include "platform/wx_text.h"

namespace examrunner::ui {

using platform::wx_utf8;

bool isAlreadyRunning(const char* name) {
  auto guard = std::make_unique<platform::SingleInstance>(name);
  if (guard->held_elsewhere()) return true;
  state().instance = std::move(guard);
  return false;
}

bool loadSettings() {
  auto& s = state();
  // The shared password has been deciphered into examBankPassword already.
  LoadedSettings loaded = examrunner::loadSettings(run_dir(), s.settings.examBankPassword);
  if (loaded.wroteDefaultFile) platform::pump_messages();
  const ProbeResult found = settle_bank_password(loaded, probe_bank);
  s.settings = std::move(loaded.settings);
  std::fill(loaded.settingsPassword.begin(), loaded.settingsPassword.end(), '\0');
  if (found == ProbeResult::Opened) return true;
  // Nothing is wrong with the settings: another program (an export) is at
  // work on the bank, or it is still being copied in, and a new start will
  // do; or the account may not read it, which the teacher must change.
  const std::string& bank = s.settings.examBankPath;
  switch (found) {
    case ProbeResult::Busy:
      platform::dialogs().message(kBankBusyText, bank_busy_title(), platform::Buttons::Ok, platform::Icon::Warning);
      return false;
    case ProbeResult::Incomplete:
      platform::dialogs().message(std::string(kBankIncompleteText) + "\n" + bank, bank_incomplete_title(),
                                  platform::Buttons::Ok, platform::Icon::Warning);
      return false;
    case ProbeResult::Unreadable:
      platform::dialogs().message(std::string(kBankUnreadableText) + "\n" + bank, bank_unreadable_title(),
                                  platform::Buttons::Ok, platform::Icon::Error);
      return false;
    case ProbeResult::NotAFile:
      platform::dialogs().message(bankNotAFileText(bank), bank_not_a_file_title(), platform::Buttons::Ok,
                                  platform::Icon::Error);
      return false;
    default: break;
  }
  platform::dialogs().message(bank_open_failure_text(), bank_open_failure_title(), platform::Buttons::Ok,
                              platform::Icon::Error);
  // At a logout the box was closed for the student: no editor is started
  // for a session that is going.
  if (!platform::session_ending()) platform::launcher().open(settings_path(run_dir()));
  return false;
}

StartupWindow::StartupWindow()
    : wxFrame(nullptr, wxID_ANY, wx_utf8("请稍候。。。"), wxPoint(50, 50), wxSize(312, 157),
              wxCAPTION | wxSTAY_ON_TOP) {
  auto* panel = new wxPanel(this);
  标签1 = new wxStaticText(panel, wxID_ANY, wx_utf8("请稍候……"), wxPoint(40, 14), wxSize(136, 48));
  auto* p2 = new wxActivityIndicator(panel, wxID_ANY, wxPoint(8, 78), wxSize(184, 40));
  auto* p1 = new wxActivityIndicator(panel, wxID_ANY, wxPoint(211, 8), wxSize(64, 97));
  p2->Start();
  p1->Start();
  图片框2 = p2;
  图片框1 = p1;
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
    if (e.CanVeto() && !onSplashCanClose()) e.Veto();
    else Destroy();
  });
  // The first activation (or the window being shown) goes on with the start-up.
  platform::when_first_shown(this, [this] {
    if (ending_) return;
    onSplashActivated();
  });
  if (!onSplashCreated()) ending_ = true;
}

bool StartupWindow::onSplashCreated() {
  if (isAlreadyRunning(kInstanceName)) {
    platform::dialogs().timed_message("程序已经运行，请不要重复！", "已经有程序在运行！", 4000);
    end_program(0);
    return false;
  }
  // Without a usable shared password the settings file's password applies.
  auto shared = contentkit::decipher_shared_bank_password();
  state().settings.examBankPassword =
      shared.state == contentkit::SharedPasswordState::Ok ? std::move(shared.password) : std::string();
  return true;
}

ExamWindow* StartupWindow::onSplashActivated() {
  if (!loadSettings()) {
    ending_ = true;
    end_program(0);
    return nullptr;
  }
  platform::pump_wait(100);
  // The session ended while the program was starting: it ends here, as the
  // start window would have been closed.
  if (platform::session_ending()) {
    ending_ = true;
    end_program(0);
    return nullptr;
  }
  auto* main = new ExamWindow();
  main->Show();
  wxTheApp->SetTopWindow(main);
  Destroy();
  return main;
}

}  // namespace examrunner::ui
