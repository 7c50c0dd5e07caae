// What every exam-window test puts back when it ends.
#pragma once
#include <wx/window.h>

#include <filesystem>
#include <string>

#include "examrunner/ui/client_state.h"
#include "examrunner/ui/exam_model_link.h"
#include "examrunner/ui/startup_window.h"
#include "platform/dialogs.h"
#include "platform/launcher.h"
#include "platform/wx_app.h"

namespace examtest {

// Closes the window (if any), lets its pending events run, forgets every
// replacement the test made and removes its folder.
inline void end_exam_test(wxWindow* window, const std::string& dir) {
  if (window) window->Destroy();
  platform::pump_wait(20);
  examrunner::ui::releaseGlobals();
  examrunner::ui::set_bank_factory_for_tests(nullptr);
  examrunner::ui::set_end_program_for_tests(nullptr);
  examrunner::ui::set_run_dir_for_tests("");
  platform::set_launcher(nullptr);
  platform::set_dialogs(nullptr);
  std::filesystem::remove_all(dir);
}

}  // namespace examtest
