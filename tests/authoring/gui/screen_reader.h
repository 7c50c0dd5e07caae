// Runs a reader script of this folder on this process, as a screen reader
// would read it, while the windows keep answering. Needs a session bus, from
// which the accessibility bus starts.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/wx_app.h"

extern char** environ;

namespace authoring::test_support {

inline bool accessibility_bus_possible() {
  return std::getenv("DBUS_SESSION_BUS_ADDRESS") && access("/usr/bin/python3", X_OK) == 0;
}

// Started at construction; finish() waits (handling window messages) and
// returns what the script printed. `of` is the process read, this one unless
// given.
class ScreenReader {
 public:
  ScreenReader(const std::string& script, const std::vector<std::string>& commands, const std::string& out_path,
               pid_t of = getpid())
      : out_(out_path) {
    const std::string path = std::string(QS_SOURCE_DIR) + "/tests/authoring/gui/" + script;
    std::vector<std::string> args = {"/usr/bin/python3", path, std::to_string(of)};
    args.insert(args.end(), commands.begin(), commands.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&child_, argv[0], &files, nullptr, argv.data(), environ) != 0) child_ = -1;
    posix_spawn_file_actions_destroy(&files);
  }
  ~ScreenReader() { finish(); }
  std::string finish() {
    if (child_ > 0) {
      const unsigned long long end = platform::tick_ms() + 90000;
      int status = 0;
      while (waitpid(child_, &status, WNOHANG) == 0) {
        if (platform::tick_ms() > end) {
          kill(child_, SIGKILL);
          waitpid(child_, &status, 0);
          break;
        }
        platform::pump_wait(20);
      }
      child_ = -1;
    }
    return platform::read_file(out_).value_or("");
  }
  // What the script has printed so far.
  std::string so_far() const { return platform::read_file(out_).value_or(""); }

 private:
  std::string out_;
  pid_t child_ = -1;
};

inline std::string read_as_screen_reader(const std::string& script, const std::vector<std::string>& commands,
                                         const std::string& out_path) {
  return ScreenReader(script, commands, out_path).finish();
}

}  // namespace authoring::test_support
