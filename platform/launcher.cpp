#include "platform/launcher.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

class XdgOpen : public Launcher {
 public:
  bool open(const std::string& target) override {
    if (target.empty()) return false;
    std::string prog = "xdg-open";
    std::vector<char*> argv{prog.data(), const_cast<char*>(target.c_str()), nullptr};
    // Double fork through a short-lived child so no zombie is left behind
    // and the program never waits for the user's browser.
    pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
      ::setsid();
      pid_t grandchild;
      int rc = ::posix_spawnp(&grandchild, "xdg-open", nullptr, nullptr, argv.data(), environ);
      ::_exit(rc == 0 ? 0 : 127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

Launcher* installed = nullptr;

}  // namespace

Launcher& launcher() {
  static XdgOpen xdg;
  return installed ? *installed : xdg;
}

void set_launcher(Launcher* l) { installed = l; }

}  // namespace platform
