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

// While one lives, the user's clicks and key presses in the windows open
// when the first began wait, and so does the window manager's asking such a
// window to close; when the last one ends they are handed back to the
// toolkit, which handles them next, in order. Painting, timers, the page's
// answers and screen readers go on meanwhile, and a box opened meanwhile gets
// its own input (the toolkit would drop the waiting window's clicks and close
// under a modal box, and give it the keys). A handler that waits on its own
// work thus never runs another handler of the user's in the middle of it,
// nor loses what was given meanwhile.
class InputHold {
 public:
  InputHold();
  ~InputHold();
  InputHold(const InputHold&) = delete;
  InputHold& operator=(const InputHold&) = delete;
};

// Whether input waits: a hold lives, or input it held has not been handled yet.
bool input_waiting();

// Takes the language and conventions from the environment (LANG and the
// like), so that the toolkit's own labels ("OK", "Cancel") are in the user's
// language. Numbers keep the C conventions, which the stored formats use.
void use_environment_locale();

// Sends wx log output to stderr instead of modal log boxes, which would
// block unattended runs.
void route_logs_to_stderr();

// Ends the program on SIGTERM and SIGHUP (the session ending, a closed
// terminal) as the user's closing of its windows does: every top window is
// asked to close, from the event loop; one that refuses a close meanwhile
// (a handler still at work) does as it does for the user. Modal boxes open
// then are closed as their Cancel closes them, and every box asked for from
// then on is answered Cancel without showing, so nothing waits for a user
// who is gone; the windows are closed once no box is left open. The
// handlers only write a byte to a pipe that the event loop watches. Call
// once the application object exists; later calls do nothing. When the pipe
// or the handlers cannot be set up, the signals keep their default action
// and end the program at once.
void close_windows_on_session_signals();

// Whether such a signal has come: the program is ending.
bool session_ending();
// For tests, which go on in the same process: forgets that a signal came.
void forget_session_end_for_tests();

}  // namespace platform
