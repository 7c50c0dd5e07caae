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

// The lock file sits in a folder other accounts may write: a link planted
// at its name is never followed and a FIFO never waited on; only a regular
// file serves. ELOOP for a link, EINVAL for anything else.
int open_regular(const std::string& path, int access) {
  const int fd = ::open(path.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == EISDIR ? -EINVAL : -errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -EINVAL;
  }
  return fd;
}

}  // namespace

int LockFile::open(const std::string& path, bool* making) {
  close();
  if (making) *making = false;
  struct stat st {};
  // Seen before the open: opening a device can act on it.
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
  int fd = open_regular(path, O_RDWR);
  if (fd == -ENOENT) {
    if (int err = make_open_to_all(path)) {
      if (making) *making = true;
      return err;
    }
    fd = open_regular(path, O_RDWR);
  }
  // A lock file another account made narrower still serves: the lock needs
  // it open for reading only.
  if (fd == -EACCES) fd = open_regular(path, O_RDONLY);
  if (fd < 0) return -fd;
  fd_ = fd;
  return 0;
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
