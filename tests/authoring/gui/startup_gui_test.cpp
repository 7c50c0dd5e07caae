// bankeditor started as a program: its main window comes up without its start
// window ever getting the focus.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <wx/wx.h>

#include <string>
#include <vector>

#include "authoring/ui/editor_window.h"
#include "platform/datetime.h"
#include "platform/wx_app.h"

// Last: the X headers define macros (None, Bool) that clash with the others.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace {

// A property of `w` as bytes; empty when it is not set.
std::string property(Display* d, Window w, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1024, False, type, &actual, &format, &count, &after,
                         &data) == Success &&
      data) {
    // Xlib hands 32-bit items over as longs.
    out.assign(reinterpret_cast<char*>(data), count * (format == 32 ? sizeof(long) : static_cast<unsigned long>(format / 8)));
    XFree(data);
  }
  return out;
}

// True when process `pid` shows a top-level window titled `title` (UTF-8).
// A window manager puts each program's window into a frame of its own and
// lists them on the root window; without one they are the root's children.
bool shows_window(Display* d, pid_t pid, const std::string& title) {
  // A window listed a moment ago may be gone when it is read (the start
  // window closes): the toolkit's handler would end this process for that.
  XSync(d, False);
  const auto toolkit_handler = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  struct Restore {
    Display* d;
    XErrorHandler handler;
    ~Restore() {
      XSync(d, False);
      XSetErrorHandler(handler);
    }
  } restore{d, toolkit_handler};
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  std::vector<Window> windows;
  const std::string managed = property(d, root, "_NET_CLIENT_LIST", XA_WINDOW);
  for (size_t i = 0; i + sizeof(long) <= managed.size(); i += sizeof(long))
    windows.push_back(static_cast<Window>(*reinterpret_cast<const long*>(managed.data() + i)));
  unsigned n = 0;
  if (windows.empty() && XQueryTree(d, root, &root, &parent, &children, &n)) windows.assign(children, children + n);
  if (children) XFree(children);
  for (Window w : windows) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) continue;
    std::string p = property(d, w, "_NET_WM_PID", XA_CARDINAL);
    if (p.size() < sizeof(long) || static_cast<pid_t>(*reinterpret_cast<const long*>(p.data())) != pid) continue;
    if (property(d, w, "_NET_WM_NAME", XInternAtom(d, "UTF8_STRING", False)) == title) return true;
  }
  return false;
}

pid_t start(const char* program) {
  pid_t pid = -1;
  char* argv[] = {const_cast<char*>(program), nullptr};
  return posix_spawn(&pid, program, nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

TEST(ProgramStartup, MainWindowsComeUpWhileAnotherWindowHasTheFocus) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  auto* holder = new wxFrame(nullptr, wxID_ANY, "focus holder", wxPoint(0, 0), wxSize(300, 200));
  auto* box = new wxTextCtrl(holder, wxID_ANY);
  holder->Show();
  holder->Raise();
  box->SetFocus();
  for (int i = 0; i < 500 && !holder->IsActive(); ++i) platform::pump_wait(10);
  ASSERT_TRUE(holder->IsActive()) << "the focus holder never got the focus";

  std::vector<pid_t> pids;
  for (int i = 0; i < 2; ++i) {
    pid_t pid = start(QS_BANKEDITOR);
    ASSERT_GT(pid, 0);
    pids.push_back(pid);
    const unsigned long long end = platform::tick_ms() + 10000;
    bool shown = false;
    while (!shown && platform::tick_ms() < end) {
      platform::pump_wait(100);
      shown = shows_window(d, pid, authoring::ui::kEditorCaption);
    }
    EXPECT_TRUE(shown) << "bankeditor " << i + 1;
  }
  for (pid_t pid : pids) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  holder->Destroy();
  XCloseDisplay(d);
}

}  // namespace
