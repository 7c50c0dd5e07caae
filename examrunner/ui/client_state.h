// examclient's program-wide state: made at start-up, released once at the end.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "examrunner/exam_settings.h"
#include "examrunner/paper.h"
#include "platform/single_instance.h"

namespace examrunner::ui {

// The name of the guard that lets one examclient run at a time.
inline constexpr const char* kInstanceName = "usb777";

struct ClientState {
  ExamSettings settings;
  PaperByType paperByType;
  PerType<float> earnedScores{};
  bool paperSubmitted = false;
  std::unique_ptr<platform::SingleInstance> instance;  // held until the process ends
};

// The state of the running program; initGlobalArrays must have run.
ClientState& state();
bool globals_ready();

// Creates the state empty. Safe to call again after releaseGlobals.
void initGlobalArrays();
// The exit handler: releases the state (the paper, the settings, the guard).
// Safe to call twice.
void releaseGlobals();

// Ends the program with `code` after running the exit handler. Tests
// replace it to see the end without leaving the process; when the
// replacement returns, the caller stops what it was doing.
void end_program(int code);
void set_end_program_for_tests(std::function<void(int)> f);

// The program's run folder (where the settings and score files live);
// tests point it elsewhere. Empty restores the program's own folder.
std::string run_dir();
void set_run_dir_for_tests(const std::string& dir);

}  // namespace examrunner::ui
