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
#include <wx/toplevel.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/datetime.h"

namespace platform {

void pump_messages() {
  if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) {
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

// Counts the modal boxes open, and closes the windows when the last one
// goes if a signal came meanwhile.
class SessionEnd : public wxModalDialogHook, public wxEventLoopSourceHandler {
 public:
  bool waiting = false;

  int Enter(wxDialog*) override {
    ++open_;
    return wxID_NONE;
  }
  void Exit(wxDialog*) override {
    if (--open_ > 0 || !waiting) return;
    waiting = false;
    // After the box's handler has had its answer; that handler may open
    // another box first, which is waited for in turn.
    if (wxTheApp) wxTheApp->CallAfter([this] { close_unless_a_box_is_open(); });
  }
  void OnReadWaiting() override {
    char buf[64];
    while (::read(g_signal_pipe[0], buf, sizeof buf) > 0) {
    }
    close_unless_a_box_is_open();
  }
  void OnWriteWaiting() override {}
  void OnExceptionWaiting() override {}

 private:
  void close_unless_a_box_is_open() {
    if (open_ > 0)
      waiting = true;
    else
      close_top_windows();
  }

  int open_ = 0;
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

bool session_end_waiting() { return g_session_end && g_session_end->waiting; }

}  // namespace platform
