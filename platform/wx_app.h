// Pieces of the GUI runtime that both programs use.
#pragma once
#include <functional>

class wxWindow;

namespace platform {

// Runs `start` once, from the event loop, after `w` has been shown or
// activated, whichever comes first. A window manager may never give `w` the
// focus (another window holds it), so being shown is enough.
void when_first_shown(wxWindow* w, std::function<void()> start);

// Waits `ms` milliseconds while window messages keep being handled.
void pump_wait(int ms);

// Lets pending window messages run once.
void pump_messages();

// Takes the language and conventions from the environment (LANG and the
// like), so that the toolkit's own labels ("OK", "Cancel") are in the user's
// language. Numbers keep the C conventions, which the stored formats use.
void use_environment_locale();

// Sends wx log output to stderr instead of modal log boxes, which would
// block unattended runs.
void route_logs_to_stderr();

}  // namespace platform
