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

  // False when another process holds the guard (or the lock file could not
  // be made, which is treated the same way only if it already exists).
  bool acquired() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace platform
