// Pieces of the GUI runtime that both programs use.
#pragma once

namespace platform {

// Waits `ms` milliseconds while window messages keep being handled.
void pump_wait(int ms);

// Lets pending window messages run once.
void pump_messages();

// Sends wx log output to stderr instead of modal log boxes, which would
// block unattended runs.
void route_logs_to_stderr();

}  // namespace platform
