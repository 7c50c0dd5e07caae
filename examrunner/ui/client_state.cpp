/*
 * Keeps one process-wide ClientState, made on first use by state() or afresh by initGlobalArrays.
 * releaseGlobals zeroes the exam bank password before freeing that state. end_program hands the
 * exit code to a test hook when one is set. Otherwise it releases the state, flushes every C
 * stream and exits at once. run_dir gives the test folder when one is set, else the program's
 * folder.
 */
#include "examrunner/ui/client_state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/files.h"

namespace examrunner::ui {
namespace {

std::unique_ptr<ClientState> g_state;
std::function<void(int)> g_end_for_tests;
std::string g_run_dir_for_tests;

}  // namespace

ClientState& state() {
  if (!g_state) g_state = std::make_unique<ClientState>();
  return *g_state;
}

bool globals_ready() { return g_state != nullptr; }

void initGlobalArrays() { g_state = std::make_unique<ClientState>(); }

void releaseGlobals() {
  if (!g_state) return;
  // The password is a secret: do not leave it in freed memory.
  auto& pw = g_state->settings.examBankPassword;
  std::fill(pw.begin(), pw.end(), '\0');
  g_state.reset();
}

void end_program(int code) {
  if (g_end_for_tests) {
    g_end_for_tests(code);
    return;
  }
  releaseGlobals();
  std::fflush(nullptr);
  // _Exit runs no atexit handlers or static destructors, so the release and flush above are done
  // by hand first.
  std::_Exit(code);
}

void set_end_program_for_tests(std::function<void(int)> f) { g_end_for_tests = std::move(f); }

std::string run_dir() { return g_run_dir_for_tests.empty() ? platform::program_dir() : g_run_dir_for_tests; }

void set_run_dir_for_tests(const std::string& dir) { g_run_dir_for_tests = dir; }

}  // namespace examrunner::ui
