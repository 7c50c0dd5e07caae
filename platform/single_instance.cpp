/*
 * Takes an exclusive, non-blocking flock on a per-user lock file and keeps the descriptor open
 * while the object lives; the destructor's close, or the process ending, releases it.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

SingleInstance::SingleInstance(const std::string& name) {
  // The per-user runtime folder when there is one; else a per-user name in /tmp.
  const char* rt = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  std::string dir = (rt && *rt && ::stat(rt, &st) == 0 && S_ISDIR(st.st_mode)) ? std::string(rt) : "/tmp";
  std::string path = dir + "/" + name + "-" + std::to_string(::getuid()) + ".lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Only EWOULDBLOCK means another holder; any other flock error leaves both flags false.
    held_elsewhere_ = errno == EWOULDBLOCK;
    ::close(fd);
    return;
  }
  fd_ = fd;
}

SingleInstance::~SingleInstance() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace platform
