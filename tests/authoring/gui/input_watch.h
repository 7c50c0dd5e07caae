// Counts the input the program is handed, anywhere in it: key presses by
// their key code, mouse events by their type. Every event goes through this
// filter before any handler, and the waits look only once the loop that
// handed it on has returned: by then the input has been handled (a menu it
// opened, too). Real input arrives in the order it was made, so the last
// input's event shows that all before it were handled.
#pragma once
#include <wx/event.h>
#include <wx/eventfilter.h>

#include <map>

#include "platform/wx_app.h"

class InputWatch : public wxEventFilter {
 public:
  InputWatch() { wxEvtHandler::AddFilter(this); }
  ~InputWatch() override { wxEvtHandler::RemoveFilter(this); }
  InputWatch(const InputWatch&) = delete;
  InputWatch& operator=(const InputWatch&) = delete;

  // Presses of `key` (a wx key code) seen since the watch began.
  int presses(int key) const { return count(presses_, key); }
  // Events of `type` (a mouse event type) seen since the watch began.
  int events(wxEventType type) const { return count(events_, type); }

  // Wait (up to 10 s) until there have been `n` of them.
  bool wait_for_press(int key, int n = 1) {
    return wait([&] { return presses(key) >= n; });
  }
  bool wait_for_event(wxEventType type, int n = 1) {
    return wait([&] { return events(type) >= n; });
  }

  int FilterEvent(wxEvent& e) override {
    const wxEventType type = e.GetEventType();
    if (type == wxEVT_CHAR_HOOK) ++presses_[static_cast<wxKeyEvent&>(e).GetKeyCode()];
    else if (e.IsKindOf(wxCLASSINFO(wxMouseEvent))) ++events_[type];
    return Event_Skip;
  }

 private:
  static int count(const std::map<int, int>& m, int key) {
    const auto it = m.find(key);
    return it == m.end() ? 0 : it->second;
  }
  template <typename Done>
  static bool wait(Done done) {
    for (int i = 0; i < 1000 && !done(); ++i) platform::pump_wait(10);
    return done();
  }
  std::map<int, int> presses_, events_;
};
