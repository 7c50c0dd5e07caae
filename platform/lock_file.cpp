#include "platform/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/files.h"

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
  writable_ = fd_ >= 0;
  // A lock file another account made narrower (an older version did) still
  // serves: the lock needs it open for reading only.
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
  writable_ = false;
}

namespace {

std::function<void(const std::string&, std::string_view)>& in_place_hook() {
  static std::function<void(const std::string&, std::string_view)> hook;
  return hook;
}

// The pending content in the lock file: a mark, the file's inode (the same
// seen from every machine of a network folder, unlike the device), its
// length before and after, the new content, and a checksum of all that, so
// that a holder that died while writing it leaves nothing that counts.
constexpr std::string_view kPendingMark = "qs-inpl1";
constexpr size_t kPendingHead = 32;  // mark, inode, lengths before and after
constexpr size_t kPendingCheck = 8;

uint64_t checksum(std::string_view bytes) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

void put64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>(v >> (8 * i));
}

uint64_t get64(std::string_view in, size_t at) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return v;
}

}  // namespace

void set_in_place_hook_for_tests(std::function<void(const std::string&, std::string_view)> hook) {
  in_place_hook() = std::move(hook);
}

std::optional<std::string> LockFile::pending_content(const std::string& path) const {
  std::string held;
  if (fd_ < 0 || !read_whole(fd_, held) || held.size() < kPendingHead + kPendingCheck) return std::nullopt;
  const std::string_view all(held);
  const uint64_t after = get64(all, 24);
  if (all.substr(0, 8) != kPendingMark || after != held.size() - kPendingHead - kPendingCheck ||
      get64(all, held.size() - kPendingCheck) != checksum(all.substr(0, held.size() - kPendingCheck)))
    return std::nullopt;
  // A writer dies with the file between its old and its new length; a file
  // replaced since (by a writer that renames) is another inode.
  struct stat st {};
  const uint64_t before = get64(all, 16);
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_ino) != get64(all, 8) ||
      uint64_t(st.st_size) < std::min(before, after) || uint64_t(st.st_size) > std::max(before, after))
    return std::nullopt;
  return held.substr(kPendingHead, after);
}

int LockFile::write_in_place(const std::string& path, std::string_view bytes) {
  if (fd_ < 0 || !writable_) return EBADF;
  const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  int err = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  // What a holder that died left pending is put in place first: until the
  // file holds it, the lock file must keep it.
  if (err == 0) {
    if (auto left = pending_content(path)) {
      if (!write_whole(fd, *left) || ::ftruncate(fd, static_cast<off_t>(left->size())) != 0 || ::fdatasync(fd) != 0 ||
          ::fstat(fd, &st) != 0)
        err = errno;
    }
  }
  if (err == 0) {
    std::string pending(kPendingMark);
    put64(pending, st.st_ino);
    put64(pending, static_cast<uint64_t>(st.st_size));
    put64(pending, bytes.size());
    pending += bytes;
    put64(pending, checksum(pending));
    if (::ftruncate(fd_, 0) != 0 || !write_whole(fd_, pending) || ::fdatasync(fd_) != 0) {
      err = errno;
      (void)!::ftruncate(fd_, 0);  // nothing of the file was touched
    }
  }
  if (err == 0) {
    if (in_place_hook()) in_place_hook()(path, bytes);
    // The pending content goes only once the new one is on the disk.
    if (!write_whole(fd, bytes) || ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || ::fdatasync(fd) != 0)
      err = errno;
    else
      forget_pending();
  }
  ::close(fd);
  return err;
}

void LockFile::forget_pending() {
  struct stat st {};
  if (fd_ >= 0 && writable_ && ::fstat(fd_, &st) == 0 && st.st_size > 0) (void)!::ftruncate(fd_, 0);
}

}  // namespace platform
