#include "platform/wx_app.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/translation.h>
#include <wx/uilocale.h>
#include <wx/window.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <wx/evtloopsrc.h>
#include <wx/modalhook.h>
#include <wx/dialog.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/datetime.h"
#include "platform/wx_toolkit.h"

namespace platform {

namespace {

int g_input_holds = 0;

struct Toolkit {
  using Handler = void (*)(void*, void*);
  void (*set_handler)(Handler, void*, void (*)(void*)) =
      toolkit_function<void (*)(Handler, void*, void (*)(void*))>("gdk_event_handler_set");
  void (*dispatch)(void*) = toolkit_function<void (*)(void*)>("gtk_main_do_event");
  int (*iterate)(int) = toolkit_function<int (*)(int)>("gtk_main_iteration_do");
  void* (*copy)(const void*) = toolkit_function<void* (*)(const void*)>("gdk_event_copy");
  void (*free)(void*) = toolkit_function<void (*)(void*)>("gdk_event_free");
  int (*type_of)(const void*) = toolkit_function<int (*)(const void*)>("gdk_event_get_event_type");
  void* (*display)() = toolkit_function<void* (*)()>("gdk_display_get_default");
  void (*put)(void*, const void*) = toolkit_function<void (*)(void*, const void*)>("gdk_display_put_event");
  void* (*take)(void*) = toolkit_function<void* (*)(void*)>("gdk_display_get_event");
  int (*pending)() = toolkit_function<int (*)()>("gdk_events_pending");
  void* (*widget_of)(void*) = toolkit_function<void* (*)(void*)>("gtk_get_event_widget");
  void* (*toplevel_of)(void*) = toolkit_function<void* (*)(void*)>("gtk_widget_get_toplevel");
  void* (*list_toplevels)() = toolkit_function<void* (*)()>("gtk_window_list_toplevels");
  void (*free_list)(void*) = toolkit_function<void (*)(void*)>("g_list_free");
  void* (*ref)(void*) = toolkit_function<void* (*)(void*)>("g_object_ref");
  void (*unref)(void*) = toolkit_function<void (*)(void*)>("g_object_unref");
  bool ok() const {
    return set_handler && dispatch && iterate && copy && free && type_of && display && put && take && pending &&
           widget_of && toplevel_of && list_toplevels && free_list && ref && unref;
  }
};

const Toolkit& toolkit() {
  static const Toolkit t;
  return t;
}

// GLib's list cell.
struct ListCell {
  void* data;
  ListCell* next;
  ListCell* prev;
};

// Copies of the input held, oldest first; the windows it is held for (the
// top-level windows there were when the outermost hold began, each kept by a
// reference so that no new window takes its place); and how many events
// handed back to the toolkit have not been handled yet.
std::vector<void*> g_held_input;
std::vector<void*> g_held_windows;
int g_handed_back = 0;

const int kDelete = 0;  // GDK_DELETE: the window manager asks a window to close

bool is_user_input(int type) {
  // GDK's button presses and releases (4-7), key presses and releases
  // (8, 9), scrolling (31), touches, touchpad gestures and tablet pads (37-47).
  return (type >= 4 && type <= 9) || type == 31 || (type >= 37 && type <= 47);
}

// Input for a window that was there when the hold began waits, and so does
// a close of such a window: a modal box would make the toolkit drop both
// (it takes the keys for itself). A box opened meanwhile gets its own.
bool waits_for_hold(void* event, int type) {
  if (g_input_holds == 0 || (!is_user_input(type) && type != kDelete)) return false;
  const Toolkit& t = toolkit();
  void* widget = t.widget_of(event);
  void* top = widget ? t.toplevel_of(widget) : nullptr;
  return top && std::find(g_held_windows.begin(), g_held_windows.end(), top) != g_held_windows.end();
}

// The toolkit's event handler from the first hold on.
void route_event(void* event, void*) {
  const Toolkit& t = toolkit();
  const int type = t.type_of(event);
  if (g_handed_back > 0 && (is_user_input(type) || type == kDelete)) --g_handed_back;
  if (waits_for_hold(event, type))
    g_held_input.push_back(t.copy(event));
  else
    t.dispatch(event);
}

void begin_holding() {
  const Toolkit& t = toolkit();
  if (!t.ok()) return;
  auto* tops = static_cast<ListCell*>(t.list_toplevels());
  for (ListCell* c = tops; c; c = c->next) g_held_windows.push_back(t.ref(c->data));
  t.free_list(tops);
  t.set_handler(route_event, nullptr, nullptr);
}

// The held input goes back into the toolkit's queue ahead of what came
// after it, so that it is handled next, in the order it was given.
void end_holding() {
  const Toolkit& t = toolkit();
  if (!t.ok()) return;
  for (void* w : g_held_windows) t.unref(w);
  g_held_windows.clear();
  if (g_held_input.empty()) return;
  std::vector<void*> later;
  while (void* e = t.take(t.display())) later.push_back(e);
  std::vector<void*> held;
  held.swap(g_held_input);
  g_handed_back += static_cast<int>(held.size());
  for (auto* list : {&held, &later})
    for (void* e : *list) {
      t.put(t.display(), e);
      t.free(e);
    }
}

// Everything pending runs; the user's input meets the hold (route_event).
// wx's own selective yield holds the input too but undoes its filter for the
// yield around it when yields nest (a timer's handler that runs a script
// inside a wait).
void yield_all_but_input() {
  const Toolkit& t = toolkit();
  auto* app = static_cast<wxApp*>(wxApp::GetInstance());
  if (!t.ok() || !app) {
    const long all_but_input = wxEVT_CATEGORY_ALL & ~wxEVT_CATEGORY_USER_INPUT;
    if (wxEventLoopBase* active = wxEventLoopBase::GetActive()) {
      active->YieldFor(all_but_input);
    } else {
      wxEventLoop loop;
      loop.YieldFor(all_but_input);
    }
    return;
  }
  // Set again before each step: a handler run by the step may have yielded
  // in its own way and put the toolkit's dispatch back.
  while (app->EventsPending()) {
    t.set_handler(route_event, nullptr, nullptr);
    t.iterate(0);
  }
}

}  // namespace

InputHold::InputHold() {
  if (g_input_holds++ == 0) begin_holding();
}

InputHold::~InputHold() {
  if (--g_input_holds == 0) end_holding();
}

bool input_waiting() {
  // Events handed back are handled before anything that came later, so an
  // empty queue means they all have been.
  if (g_handed_back > 0 && toolkit().ok() && !toolkit().pending()) g_handed_back = 0;
  return g_input_holds > 0 || !g_held_input.empty() || g_handed_back > 0;
}

void pump_messages() {
  if (g_input_holds > 0) {
    yield_all_but_input();
  } else if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) {
    while (loop->Pending()) loop->Dispatch();
    loop->ProcessIdle();
  } else if (wxTheApp) {
    wxTheApp->Yield(true);
  }
}

void pump_wait(int ms) {
  unsigned long long end = tick_ms() + static_cast<unsigned long long>(ms < 0 ? 0 : ms);
  do {
    pump_messages();
    if (tick_ms() >= end) break;
    sleep_ms(5);
  } while (tick_ms() < end);
}

void when_first_shown(wxWindow* w, std::function<void()> start) {
  auto pending = std::make_shared<std::function<void()>>(std::move(start));
  auto go = [w, pending] {
    if (!*pending) return;
    w->CallAfter(std::move(*pending));
    *pending = nullptr;
  };
  w->Bind(wxEVT_SHOW, [go](wxShowEvent& e) {
    e.Skip();
    if (e.IsShown()) go();
  });
  w->Bind(wxEVT_ACTIVATE, [go](wxActivateEvent& e) {
    e.Skip();
    if (e.GetActive()) go();
  });
}

void use_environment_locale() {
  wxUILocale::UseDefault();
  std::setlocale(LC_NUMERIC, "C");
  // The toolkit's catalogue is read by wx itself, so it works even where the
  // C library has no data for the user's locale.
  auto* translations = new wxTranslations;
  translations->SetLanguage(wxLANGUAGE_DEFAULT);
  translations->AddStdCatalog();
  wxTranslations::Set(translations);
}

void route_logs_to_stderr() { delete wxLog::SetActiveTarget(new wxLogStderr(stderr)); }

namespace {

int g_signal_pipe[2] = {-1, -1};

extern "C" void on_session_signal(int) {
  // Only what a signal handler may do: the event loop does the rest.
  const int saved = errno;
  const char c = 1;
  (void)!::write(g_signal_pipe[1], &c, 1);
  errno = saved;
}

void close_top_windows() {
  if (wxTopLevelWindows.empty()) {
    if (wxTheApp) wxTheApp->ExitMainLoop();
    return;
  }
  // Closing may take windows off the list.
  const std::vector<wxWindow*> tops(wxTopLevelWindows.begin(), wxTopLevelWindows.end());
  for (wxWindow* w : tops)
    if (!w->IsBeingDeleted()) w->Close();
}

// Ends a modal box as its Cancel does. GTK's own boxes (the message box)
// run a loop of their own that EndModal cannot end: they are answered
// through the toolkit, as a press of their Cancel would.
void cancel_box(wxDialog* box) {
  static auto dialog_type = toolkit_function<unsigned long (*)()>("gtk_dialog_get_type");
  static auto is_a = toolkit_function<int (*)(void*, unsigned long)>("g_type_check_instance_is_a");
  static auto respond = toolkit_function<void (*)(void*, int)>("gtk_dialog_response");
  const int kResponseCancel = -6;  // GTK_RESPONSE_CANCEL
  void* widget = box->GetHandle();
  if (widget && dialog_type && is_a && respond && is_a(widget, dialog_type()))
    respond(widget, kResponseCancel);
  else if (box->IsModal())
    box->EndModal(wxID_CANCEL);
}

// Knows the modal boxes open. Once a signal has come, the open ones are
// closed as their Cancel, any box asked for later is answered Cancel without
// showing, and the windows are closed when no box is left open.
class SessionEnd : public wxModalDialogHook, public wxEventLoopSourceHandler, public wxTimer {
 public:
  bool ending = false;

  int Enter(wxDialog* box) override {
    if (ending) return wxID_CANCEL;
    open_.push_back(box);
    return wxID_NONE;
  }
  void Exit(wxDialog* box) override {
    open_.erase(std::remove(open_.begin(), open_.end(), box), open_.end());
    if (!open_.empty() || !waiting_) return;
    waiting_ = false;
    Stop();
    // After the box's handler has had its answer (and ended: any box it
    // asks for now is answered at once).
    if (wxTheApp) wxTheApp->CallAfter([this] { close_unless_a_box_is_open(); });
  }
  void OnReadWaiting() override {
    char buf[64];
    while (::read(g_signal_pipe[0], buf, sizeof buf) > 0) {
    }
    ending = true;
    close_unless_a_box_is_open();
  }
  void OnWriteWaiting() override {}
  void OnExceptionWaiting() override {}
  // Every so often while boxes are open: a box not yet in its loop when it
  // was told to go is told again, and a box under one that has gone is next.
  void Notify() override { cancel_innermost_box(); }

 private:
  void close_unless_a_box_is_open() {
    if (open_.empty()) {
      close_top_windows();
      return;
    }
    waiting_ = true;
    cancel_innermost_box();
    if (!IsRunning()) Start(200);
  }
  // One box at a time, the innermost: ending a wx loop ends the innermost
  // loop running, so an outer box told first would take the inner one's end.
  void cancel_innermost_box() {
    if (!open_.empty()) cancel_box(open_.back());
  }

  std::vector<wxDialog*> open_;
  bool waiting_ = false;
};

SessionEnd* g_session_end = nullptr;

}  // namespace

void close_windows_on_session_signals() {
  if (g_session_end || ::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // Lives as long as the program.
  g_session_end = new SessionEnd;
  g_session_end->Register();
  if (!wxEventLoopBase::AddSourceForFD(g_signal_pipe[0], g_session_end, wxEVENT_SOURCE_INPUT)) return;
  struct sigaction sa {};
  sa.sa_handler = on_session_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

bool session_ending() { return g_session_end && g_session_end->ending; }

void forget_session_end_for_tests() {
  if (g_session_end) g_session_end->ending = false;
}

}  // namespace platform
