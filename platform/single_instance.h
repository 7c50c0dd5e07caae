// A named guard that one process of the user holds at a time (what a named
// mutex gives on other systems). Released when the process ends, however it ends.
#pragma once
#include <string>

namespace platform {

class SingleInstance {
 public:
  // Tries to take the guard `name` for this user. Never waits.
  explicit SingleInstance(const std::string& name);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when this process holds the guard.
  bool acquired() const { return fd_ >= 0; }
  // True only when another process holds the guard. A lock file that cannot
  // be opened (a foreign file in the way, a read-only folder) proves nothing
  // about other instances: the guard is then neither held nor refused.
  bool held_elsewhere() const { return held_elsewhere_; }

 private:
  int fd_ = -1;
  bool held_elsewhere_ = false;
};

}  // namespace platform
