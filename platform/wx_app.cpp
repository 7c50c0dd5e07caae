#include "platform/wx_app.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/translation.h>
#include <wx/uilocale.h>
#include <wx/window.h>

#include <clocale>
#include <cstdio>
#include <memory>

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

}  // namespace platform
