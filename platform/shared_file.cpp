/*
 * Opens regular files with share modes and byte-range locks, both built on open-file-description
 * locks, and maps errno values to FileCause. open resolves the path with absolute_path and refuses
 * anything but a regular file. It then read-locks one marker byte for each thing the opener does
 * or denies, and checks the opposite markers for another holder. Reads and writes go through pread
 * and pwrite at the object's own position, so the descriptor's offset is never used. Data locks
 * must end below kMarkerBase, so they never meet the markers.
 */
#include "platform/shared_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <vector>

#include "platform/text.h"

namespace platform {
namespace {

// Share markers live far above any position a record file uses, so data locks
// never touch them.
constexpr off_t kMarkerBase = off_t{1} << 62;
enum Marker : off_t { kReads = 0, kWrites = 1, kDeniesRead = 2, kDeniesWrite = 3 };

// EAGAIN and EACCES are what a refused F_OFD_SETLK gives, so both become LockViolation here,
// whereas cause_from_errno would turn EACCES into AccessDenied.
FileCause lock_cause(int err) {
  switch (err) {
    case EAGAIN:
    case EACCES:
      return FileCause::LockViolation;
    case EOPNOTSUPP:
    case ENOSYS:
      return FileCause::LockNotSupported;
    default:
      return cause_from_errno(err);
  }
}

// F_OFD_SETLK never waits and ties the lock to the open file description, so each SharedFile's
// locks are its own and go when its descriptor closes.
int set_lock(int fd, short type, off_t start, off_t length) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  return fcntl(fd, F_OFD_SETLK, &fl);
}

// True when another open file description holds a lock on the byte.
bool byte_taken(int fd, off_t pos, int* err) {
  struct flock fl = {};
  // Asking for a write lock conflicts with any lock another description holds on the byte, read
  // locks included. Locks of this same description never conflict, so the caller's own markers are
  // not reported.
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = pos;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) {
    *err = errno;
    return false;
  }
  return fl.l_type != F_UNLCK;
}

}  // namespace

FileCause cause_from_errno(int err) {
  switch (err) {
    case ENOENT:
      return FileCause::FileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return FileCause::BadPath;
    case EMFILE:
    case ENFILE:
      return FileCause::TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return FileCause::AccessDenied;
    case EBADF:
      return FileCause::InvalidHandle;
    case ESPIPE:
    case EOVERFLOW:
      return FileCause::BadSeek;
    case EIO:
      return FileCause::HardIO;
    case EAGAIN:
      return FileCause::LockViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return FileCause::DiskFull;
    default:
      return FileCause::Generic;
  }
}

namespace {
// Normalises as text only: empty and "." parts are dropped, and ".." removes the part before it
// but never climbs above the root. For example "/a/./b/../c" gives "/a/c", and "/.." gives "/".
std::string lexically_normal(const std::string& full) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= full.size()) {
    size_t j = full.find('/', i);
    if (j == std::string::npos) j = full.size();
    std::string part = full.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}
}  // namespace

std::string absolute_path(const std::string& path) {
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    std::vector<char> buf(4096);
    // The buffer doubles from 4096 bytes while getcwd reports ERANGE, and the result is empty once
    // the buffer has grown past 1 MiB.
    while (!getcwd(buf.data(), buf.size())) {
      if (errno != ERANGE || buf.size() > (1u << 20)) return {};
      buf.resize(buf.size() * 2);
    }
    full = std::string(buf.data()) + "/" + path;
  }
  // The folder as the system resolves it (links and ".." included), so the
  // path names the file that opening the given path would reach; the file's
  // own name is kept. A folder that does not exist is resolved as text.
  size_t slash = full.rfind('/');
  std::string name = full.substr(slash + 1);
  // A path ending in "/", "." or ".." has no file name to keep, so the whole path is normalised as
  // text.
  if (name.empty() || name == "." || name == "..") return lexically_normal(full);
  std::string dir = slash == 0 ? "/" : full.substr(0, slash);
  // realpath allocates its result, which is freed once copied. When the result is the root "/", no
  // second slash is added, so "/" and "f" give "/f".
  if (char* real = realpath(dir.c_str(), nullptr)) {
    std::string r = real;
    free(real);
    return (r == "/" ? r : r + "/") + name;
  }
  return lexically_normal(full);
}

std::string find_ignoring_case(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) == 0) return path;
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR* d = opendir(dir.c_str());
  if (!d) return path;
  std::vector<std::string> matches;
  while (dirent* e = readdir(d)) {
    if (equals_ignore_ascii_case(e->d_name, name)) matches.push_back(e->d_name);
  }
  closedir(d);
  if (matches.empty()) return path;
  // Several names can differ only in case; sorting picks the bytewise smallest, so with "A.DAT"
  // and "a.dat" both present, "A.DAT" is chosen.
  std::sort(matches.begin(), matches.end());
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + matches.front();
}

FileKind file_kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Folder;
  if (S_ISFIFO(mode)) return FileKind::Fifo;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::Device;
  if (S_ISSOCK(mode)) return FileKind::Socket;
  // S_ISLNK is true only for a mode that lstat gave; file_kind uses stat, so it never returns
  // Link.
  if (S_ISLNK(mode)) return FileKind::Link;
  return FileKind::Other;
}

FileKind file_kind(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? file_kind_of(st.st_mode) : FileKind::Missing;
}

SharedFile::~SharedFile() { close(); }

void SharedFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  position_ = 0;
  path_.clear();
}

FileCause SharedFile::open(const std::string& path, const OpenFlags& flags) {
  close();
  if (path.empty()) return FileCause::FileNotFound;
  if (path.find('\0') != std::string::npos) return FileCause::BadPath;  // would name another file
  std::string full = absolute_path(path);
  if (full.empty()) return FileCause::BadPath;
  if (flags.create && flags.access != FileAccess::ReadWrite) return FileCause::AccessDenied;
  // Only regular files are record files: a FIFO would block the open until
  // a writer came, and opening a device can act on it. Refused before the
  // open, and checked again on the descriptor, which cannot block.
  if (const FileKind kind = file_kind(full); kind != FileKind::Missing && kind != FileKind::Regular)
    return FileCause::AccessDenied;
  // O_NONBLOCK keeps a FIFO that appears between the check and the open from blocking the open;
  // the fstat below then refuses it.
  int oflags = O_CLOEXEC | O_NONBLOCK | (flags.access == FileAccess::ReadWrite ? O_RDWR : O_RDONLY);
  if (flags.create) oflags |= O_CREAT;
  int fd = ::open(full.c_str(), oflags, 0666);
  if (fd < 0) return errno == EINVAL ? FileCause::BadPath : cause_from_errno(errno);  // a name the file system refuses
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return FileCause::AccessDenied;
  }
  fd_ = fd;
  access_ = flags.access;
  path_ = full;
  position_ = 0;

  // Take the markers of what this opener does and denies, then look for an
  // opener that conflicts. Two openers racing both see each other and both
  // fail, which the caller's retry rule resolves; none can slip past.
  std::vector<off_t> mine = {kReads};
  // Every opener reads, so every opener holds kReads. Markers are read-locked so that any number
  // of openers can hold the same one; for example, ReadWrite with DenyWrite holds Reads, Writes
  // and DeniesWrite.
  if (flags.access == FileAccess::ReadWrite) mine.push_back(kWrites);
  if (flags.share == FileShare::DenyRead || flags.share == FileShare::Exclusive) mine.push_back(kDeniesRead);
  if (flags.share == FileShare::DenyWrite || flags.share == FileShare::Exclusive) mine.push_back(kDeniesWrite);
  for (off_t m : mine) {
    if (set_lock(fd_, F_RDLCK, kMarkerBase + m, 1) != 0) {
      FileCause c = lock_cause(errno);
      if (c == FileCause::LockNotSupported) break;  // no share modes on this file system
      close();
      // A conflict on a marker becomes SharingViolation; any other cause is returned as it is,
      // with the file already closed.
      return c == FileCause::LockViolation ? FileCause::SharingViolation : c;
    }
  }
  for (off_t m : mine) {
    // Each marker is checked against its opposite. Continuing the example, a later ReadWrite
    // opener holds Writes, finds DeniesWrite held and gets SharingViolation, while a Read opener
    // with DenyNone checks only DeniesRead and succeeds.
    off_t opposite = m == kReads ? kDeniesRead : m == kWrites ? kDeniesWrite : m == kDeniesRead ? kReads : kWrites;
    int err = 0;
    if (byte_taken(fd_, kMarkerBase + opposite, &err)) {
      close();
      return FileCause::SharingViolation;
    }
  }
  if (flags.truncate && ftruncate(fd_, 0) != 0) {
    FileCause c = cause_from_errno(errno);
    close();
    return c;
  }
  return FileCause::None;
}

// Fails, leaving dev and ino untouched, when the file is closed or fstat fails, so same_file_as is
// false whenever either file is closed.
bool SharedFile::identity(dev_t* dev, ino_t* ino) const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return false;
  *dev = st.st_dev;
  *ino = st.st_ino;
  return true;
}

bool SharedFile::same_file_as(const SharedFile& other) const {
  dev_t d1, d2;
  ino_t i1, i2;
  return identity(&d1, &i1) && other.identity(&d2, &i2) && d1 == d2 && i1 == i2;
}

// Only the stored position changes and no system call is made; a later write past the end leaves a
// gap that reads back as zeros.
FileCause SharedFile::seek(int64_t position) {
  if (fd_ < 0) return FileCause::InvalidHandle;
  if (position < 0) return FileCause::BadSeek;
  position_ = position;
  return FileCause::None;
}

FileCause SharedFile::read(void* buffer, size_t n, size_t* got) {
  *got = 0;
  if (fd_ < 0) return FileCause::InvalidHandle;
  char* p = static_cast<char*>(buffer);
  // Repeats pread until n bytes have come or it returns 0 at the end, retrying on EINTR, and a
  // short count still returns None. For example, 5 bytes asked for at position 8 of a 10-byte file
  // give *got 2 and position 10.
  while (*got < n) {
    ssize_t r = pread(fd_, p + *got, n - *got, position_);
    if (r < 0) {
      if (errno == EINTR) continue;
      return cause_from_errno(errno);
    }
    if (r == 0) break;
    *got += static_cast<size_t>(r);
    position_ += r;
  }
  return FileCause::None;
}

FileCause SharedFile::write(const void* buffer, size_t n) {
  if (fd_ < 0) return FileCause::InvalidHandle;
  if (access_ != FileAccess::ReadWrite) return FileCause::AccessDenied;
  const char* p = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < n) {
    ssize_t r = pwrite(fd_, p + done, n - done, position_);
    if (r < 0) {
      if (errno == EINTR) continue;
      return cause_from_errno(errno);
    }
    // A pwrite that returns 0 while bytes remain is taken as a full disk. On any failure, the
    // position has already moved past the bytes written so far.
    if (r == 0) return FileCause::DiskFull;
    done += static_cast<size_t>(r);
    position_ += r;
  }
  return FileCause::None;
}

FileCause SharedFile::length(int64_t* out) const {
  *out = 0;
  struct stat st;
  if (fd_ < 0) return FileCause::InvalidHandle;
  if (fstat(fd_, &st) != 0) return cause_from_errno(errno);
  *out = st.st_size;
  return FileCause::None;
}

FileCause SharedFile::set_length(int64_t length) {
  if (fd_ < 0) return FileCause::InvalidHandle;
  if (access_ != FileAccess::ReadWrite) return FileCause::AccessDenied;
  if (length < 0) return FileCause::BadSeek;
  if (ftruncate(fd_, length) != 0) return cause_from_errno(errno);
  return FileCause::None;
}

FileCause SharedFile::sync() {
  if (fd_ < 0) return FileCause::InvalidHandle;
  while (fdatasync(fd_) != 0)
    if (errno != EINTR) return cause_from_errno(errno);
  return FileCause::None;
}

FileCause SharedFile::lock(int64_t start, int64_t length) {
  if (fd_ < 0) return FileCause::InvalidHandle;
  // Ranges must end at or below kMarkerBase so they never overlap the share markers: start
  // kMarkerBase-1 with length 1 is allowed, but length 2 is not.
  if (start < 0 || length <= 0 || start + length > kMarkerBase) return FileCause::Generic;
  short type = access_ == FileAccess::ReadWrite ? F_WRLCK : F_RDLCK;
  if (set_lock(fd_, type, start, length) != 0) return lock_cause(errno);
  return FileCause::None;
}

FileCause SharedFile::unlock(int64_t start, int64_t length) {
  if (fd_ < 0) return FileCause::InvalidHandle;
  if (start < 0 || length <= 0 || start + length > kMarkerBase) return FileCause::Generic;
  if (set_lock(fd_, F_UNLCK, start, length) != 0) return lock_cause(errno);
  return FileCause::None;
}

FileCause SharedFile::probe_shared(int64_t start, int64_t length) const {
  if (fd_ < 0) return FileCause::InvalidHandle;
  if (start < 0 || length <= 0 || start + length > kMarkerBase) return FileCause::Generic;
  struct flock fl = {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  // F_OFD_GETLK with F_RDLCK reports only write locks held by other descriptions, so neither this
  // SharedFile's own locks nor read-only openers' shared locks give LockViolation.
  if (fcntl(fd_, F_OFD_GETLK, &fl) != 0) return lock_cause(errno);
  return fl.l_type == F_UNLCK ? FileCause::None : FileCause::LockViolation;
}

}  // namespace platform
