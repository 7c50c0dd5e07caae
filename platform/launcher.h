// Opening a file or an address in the user's own programs.
#pragma once
#include <string>
#include <vector>

namespace platform {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts `xdg-open target` (an argument vector, never a shell string) and
  // does not wait for it. False when the program could not be started.
  virtual bool open(const std::string& target) = 0;
  // Starts the program argv[0], looked up in PATH, with the arguments that
  // follow (never through a shell) and does not wait for it. False when it
  // could not be started (not found, not executable, empty argv).
  virtual bool run(const std::vector<std::string>& argv);
};

Launcher& launcher();
void set_launcher(Launcher* l);  // not owned; nullptr restores xdg-open

// Records what would have been opened; for tests.
class RecordingLauncher : public Launcher {
 public:
  std::vector<std::string> opened;
  bool open(const std::string& target) override {
    opened.push_back(target);
    return true;
  }
  // Every program start asked for; `run_result` is what run() answers.
  std::vector<std::vector<std::string>> ran;
  bool run_result = true;
  bool run(const std::vector<std::string>& argv) override {
    ran.push_back(argv);
    return run_result;
  }
};

}  // namespace platform
