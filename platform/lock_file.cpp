#include "platform/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// Puts a lock file open to every account at `path`, unless one is there. It
// is made under another name and linked into place, so that no account ever
// meets it with the narrower mode its maker's umask gives. 0 or an errno.
int make_open_to_all(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  std::string temp = path.substr(0, name) + "." + path.substr(name) + "-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int err = ::fchmod(fd, 0666) == 0 ? 0 : errno;
  ::close(fd);
  if (err == 0 && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) err = errno;
  ::unlink(temp.c_str());
  if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS) return err;
  // A file system without hard links: made in place, its mode set after.
  const int made = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (made < 0) return errno == EEXIST ? 0 : errno;
  err = ::fchmod(made, 0666) == 0 ? 0 : errno;
  ::close(made);
  return err;
}

}  // namespace

int LockFile::open(const std::string& path, bool* making) {
  close();
  if (making) *making = false;
  fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0 && errno == ENOENT) {
    if (int err = make_open_to_all(path)) {
      if (making) *making = true;
      return err;
    }
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  // A lock file another account made narrower still serves: the lock needs
  // it open for reading only.
  if (fd_ < 0 && errno == EACCES) fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return fd_ < 0 ? errno : 0;
}

namespace {

int take(int fd, int how) {
  if (fd < 0) return EBADF;
  while (::flock(fd, how) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return EWOULDBLOCK;
    return errno == EINVAL || errno == EOPNOTSUPP ? ENOLCK : errno;
  }
  return 0;
}

}  // namespace

int LockFile::try_lock() { return take(fd_, LOCK_EX | LOCK_NB); }

int LockFile::lock() { return take(fd_, LOCK_EX); }

bool LockFile::is_named(const std::string& path) const {
  struct stat held {}, named {};
  return fd_ >= 0 && ::fstat(fd_, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

void LockFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace platform
