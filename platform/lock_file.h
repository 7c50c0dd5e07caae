// A lock that processes of every account take turns on through a lock file
// beside what it guards: the file, made when missing, is open to every
// account whatever the umask of the one that made it, and the lock (flock)
// needs no write access to it. The lock goes with the object or the process.
#pragma once
#include <string>

namespace platform {

class LockFile {
 public:
  LockFile() = default;
  ~LockFile() { close(); }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Opens the lock file at `path`, making it (readable and writable by all)
  // when missing. Only a regular file is opened: a link at `path` gives
  // ELOOP and anything else EINVAL at once, never followed nor waited on
  // (a FIFO). 0 on success, else the errno of the step that failed;
  // `*making` then says whether it failed making the file (a folder that
  // may not be written) rather than opening one that is there.
  int open(const std::string& path, bool* making = nullptr);
  // Takes the exclusive lock without waiting. 0 when held, EWOULDBLOCK when
  // another holds it, ENOLCK when the file system has no such locks, else
  // the errno of the failure.
  int try_lock();
  // Takes the exclusive lock, waiting as long as another holds it; codes as
  // try_lock's, EWOULDBLOCK aside.
  int lock();
  // Whether `path` still names the file this object has open: a holder that
  // removes the lock file on its way out leaves whoever waited for it
  // holding a lock that nobody else will look for.
  bool is_named(const std::string& path) const;
  // Lets the lock and the file go; harmless when not open.
  void close();

 private:
  int fd_ = -1;
};

}  // namespace platform
