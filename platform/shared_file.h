// Files opened with share modes and exclusive byte-range locks, as record
// files shared between processes need them.
//
// Share modes: every opener says what it does (read, write) and what it
// denies to others. A new open fails with SharingViolation when it would do
// what an existing opener denies, or deny what an existing opener does, in
// this process or in another. The modes are kept as open-file-description
// locks (F_OFD_SETLK) on marker bytes far above any data position, so they
// vanish with the descriptor, also when a process dies.
//
// Byte-range locks are open-file-description locks too: they belong to one
// SharedFile (two SharedFiles of one file in one process conflict like two
// processes) and never wait; a conflict is LockViolation. A read/write file
// takes exclusive locks. A read-only file cannot hold a write lock, so it
// takes shared locks: they exclude every writer's lock and are excluded by
// it, and two read-only openers, neither of which can change the file, do
// not exclude each other.
//
// No method throws. Failures return a FileCause other than None; a failure
// never comes back as None. Every descriptor is close-on-exec.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Why a file operation failed. The numbering is fixed (0 to 14); callers map
// it to their own codes.
enum class FileCause : int {
  None = 0,
  Generic = 1,
  FileNotFound = 2,
  BadPath = 3,
  TooManyOpenFiles = 4,
  AccessDenied = 5,
  InvalidHandle = 6,
  RemoveCurrentDir = 7,
  DirectoryFull = 8,
  BadSeek = 9,
  HardIO = 10,
  SharingViolation = 11,
  LockViolation = 12,
  DiskFull = 13,
  EndOfFile = 14,
  // The file system has no byte-range locks (outside the numbered causes).
  LockNotSupported = 100,
};

// errno -> cause. 0 and unknown values give Generic, never None.
FileCause cause_from_errno(int err);

enum class FileAccess { Read, ReadWrite };
enum class FileShare { DenyNone, DenyRead, DenyWrite, Exclusive };

// Absolute, normalised form of a UTF-8 path: relative paths are taken from
// the current directory; the folder part is resolved as the system resolves
// it ("." and "..", repeated "/", links to folders), or as text when it does
// not exist; the last name is kept as given. Empty when the current
// directory cannot be read.
std::string absolute_path(const std::string& path);

// When `path` does not exist but one file in its folder has the same name
// apart from the case of ASCII letters, that file's path; otherwise `path`.
std::string find_ignoring_case(const std::string& path);

// What a name stands for. Record files are Regular; the others are named
// when a bank's file is refused.
enum class FileKind { Missing, Regular, Folder, Fifo, Device, Socket, Link, Other };
FileKind file_kind_of(mode_t mode);
// What `path` names, its links followed (a dangling link is Missing). Never
// opens it.
FileKind file_kind(const std::string& path);

class SharedFile {
 public:
  SharedFile() = default;
  ~SharedFile();
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;

  struct OpenFlags {
    FileAccess access = FileAccess::Read;
    FileShare share = FileShare::DenyNone;
    bool create = false;    // make the file when it is missing (needs ReadWrite)
    bool truncate = false;  // empty it, only once the share check has passed
  };

  // Opens `path` (made absolute). A conflict with another opener's share mode
  // gives SharingViolation and leaves any existing file untouched. Anything
  // but a regular file (a folder, FIFO or device) gives AccessDenied at once,
  // without waiting for a FIFO's writer. On failure the object stays closed.
  FileCause open(const std::string& path, const OpenFlags& flags);
  // Closes the file; its locks and share markers go with it. Safe when closed.
  void close();
  bool is_open() const { return fd_ >= 0; }
  bool writable() const { return access_ == FileAccess::ReadWrite; }
  // The absolute path the file was opened under.
  const std::string& path() const { return path_; }
  // Device and inode: the identity of the file, whatever path reached it.
  bool same_file_as(const SharedFile& other) const;
  bool identity(dev_t* dev, ino_t* ino) const;

  // The position for the next read or write. Seeking past the end is allowed;
  // a negative position gives BadSeek.
  FileCause seek(int64_t position);
  int64_t position() const { return position_; }
  // Reads up to n bytes at the position; *got says how many came (fewer only
  // at the end of the file). The position moves by *got.
  FileCause read(void* buffer, size_t n, size_t* got);
  // Writes all n bytes at the position, or fails (DiskFull, HardIO, ...);
  // the position moves by what was written.
  FileCause write(const void* buffer, size_t n);
  FileCause length(int64_t* out) const;
  FileCause set_length(int64_t length);
  // Returns once what was written (and a changed length) is on the disk
  // (fdatasync); a failure means it may not be.
  FileCause sync();

  // Locks `length` bytes from `start`, never waiting: LockViolation when
  // another SharedFile holds an overlapping lock that excludes this one (two
  // read-only files do not exclude each other; see above). LockNotSupported
  // when the file system has no such locks.
  FileCause lock(int64_t start, int64_t length);
  // Releases any lock of this file within the range (also parts of larger
  // locks). Unlocking what is not locked succeeds.
  FileCause unlock(int64_t start, int64_t length);
  // Whether a shared lock on the range could be taken now, without taking
  // one: LockViolation when another SharedFile holds an exclusive lock
  // there. One query; works on a read-only file as on any other.
  FileCause probe_shared(int64_t start, int64_t length) const;

 private:
  FileCause check_share();
  int fd_ = -1;
  FileAccess access_ = FileAccess::Read;
  int64_t position_ = 0;
  std::string path_;
};

}  // namespace platform
