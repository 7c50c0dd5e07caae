/*
 * Starts programs without waiting for them: a forked child spawns the program, exits at once, and
 * is the only process the caller reaps. The default launcher opens targets with xdg-open this way.
 * launcher() returns whatever set_launcher last installed, or that default when nothing is
 * installed.
 */
#include "platform/launcher.h"

#include <spawn.h>
#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

// Double fork through a short-lived child so no zombie is left behind and
// the program never waits for what it started.
bool spawn_detached(const std::vector<std::string>& args) {
  if (args.empty() || args[0].empty()) return false;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // argv is built before the fork, so the child only starts a new session, spawns and exits. Exit
  // code 127 tells the parent that the spawn failed.
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::setsid();
    pid_t grandchild;
    int rc = ::posix_spawnp(&grandchild, argv[0], nullptr, nullptr, argv.data(), environ);
    ::_exit(rc == 0 ? 0 : 127);
  }
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  return r == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class XdgOpen : public Launcher {
 public:
  bool open(const std::string& target) override {
    if (target.empty()) return false;
    return spawn_detached({"xdg-open", target});
  }
};

Launcher* installed = nullptr;

}  // namespace

bool Launcher::run(const std::vector<std::string>& argv) { return spawn_detached(argv); }

Launcher& launcher() {
  static XdgOpen xdg;
  return installed ? *installed : xdg;
}

void set_launcher(Launcher* l) { installed = l; }

}  // namespace platform
