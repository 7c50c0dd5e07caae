// What every exam-window test puts back when it ends.
#pragma once
#include <wx/window.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "examrunner/ui/client_state.h"
#include "examrunner/ui/exam_model_link.h"
#include "examrunner/ui/startup_window.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/launcher.h"
#include "platform/wx_app.h"
#include "platform/wx_toolkit.h"

namespace examtest {

// Waits until the window manager has framed `top` and mapped it, and the
// toolkit has taken the news of the frame in (it answers by changing its
// sizes). False when no frame came: no window manager.
inline bool wait_for_frame_extents(wxWindow* top) {
  using platform::toolkit_function;
  auto window_of = toolkit_function<void* (*)(void*)>("gtk_widget_get_window");
  auto atom = toolkit_function<void* (*)(const char*, int)>("gdk_atom_intern");
  auto get = toolkit_function<int (*)(void*, void*, void*, unsigned long, unsigned long, int, void**, int*, int*,
                                      unsigned char**)>("gdk_property_get");
  auto release = toolkit_function<void (*)(void*)>("g_free");
  auto state = toolkit_function<int (*)(void*)>("gdk_window_get_state");
  if (!window_of || !atom || !get || !release || !state) return false;
  // Reading the property is a round trip, so the notice of its change is
  // queued by the time the answer comes: what is queued is handled next.
  auto framed = [&] {
    void* type = nullptr;
    int format = 0, length = 0;
    unsigned char* data = nullptr;
    void* w = window_of(top->GetHandle());
    if (!w || !get(w, atom("_NET_FRAME_EXTENTS", 0), atom("CARDINAL", 0), 0, 4, 0, &type, &format, &length, &data))
      return false;
    release(data);
    return true;
  };
  const int kWithdrawn = 1;  // GDK_WINDOW_STATE_WITHDRAWN: not mapped yet
  for (int i = 0; i < 500; ++i) {
    if (framed() && !(state(window_of(top->GetHandle())) & kWithdrawn)) {
      platform::pump_messages();
      return true;
    }
    platform::pump_wait(10);
  }
  return false;
}

// Waits until `w` has the size asked for: under a window manager a resize is
// a request that the manager answers.
template <typename Ready>
bool wait_until(Ready ready) {
  for (int i = 0; i < 300 && !ready(); ++i) platform::pump_wait(10);
  return ready();
}
inline bool wait_for_size(wxWindow* w, wxSize size) {
  return wait_until([&] { return w->GetSize() == size; });
}
inline bool wait_for_width(wxWindow* w, int width) {
  return wait_until([&] { return w->GetSize().GetWidth() == width; });
}

// A runtime folder of this test process alone, made as the process starts
// (before any test points TMPDIR elsewhere) and removed when it ends. Its
// name is not one of the program's own temporary files ("qs-...").
struct OwnRuntimeDir {
  std::string dir;
  OwnRuntimeDir() {
    dir = platform::temp_dir() + "/examclient-tests-XXXXXX";
    if (!mkdtemp(dir.data())) dir = "/nonexistent";  // the guard is then neither held nor refused
  }
  ~OwnRuntimeDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};
inline const OwnRuntimeDir own_runtime_dir;

// Runs `take` (what takes the exam client's single-instance guard: a start
// window, a guard of the test's own) with XDG_RUNTIME_DIR set to that
// folder, so that an examclient the account runs meanwhile (a student's,
// another test run's) and the test neither refuse nor stop each other. Only
// for that moment: the page engine's helper processes keep the session's
// runtime folder.
template <typename Take>
auto with_own_instance_guard(Take take) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old ? old : "";
  setenv("XDG_RUNTIME_DIR", own_runtime_dir.dir.c_str(), 1);
  auto taken = take();
  if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
  return taken;
}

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
