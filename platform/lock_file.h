// A lock that processes of every account take turns on through a lock file
// beside what it guards: the file, made when missing, is open to every
// account whatever the umask of the one that made it, and the lock (flock)
// needs no write access to it. The lock goes with the object or the process.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class LockFile {
 public:
  LockFile() = default;
  ~LockFile() { close(); }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Opens the lock file at `path`, making it (readable and writable by all)
  // when missing. 0 on success, else the errno of the step that failed;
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

  // A holder that must change the guarded file in place (its folder refuses
  // to let it be replaced, as a sticky folder does with another account's
  // file) first puts the new content into the lock file, so that a holder
  // that dies half-way leaves the next one what the file should hold.
  //
  // That content, when a holder died while writing `path` in place and the
  // file is still the one it wrote (not replaced since); nullopt otherwise.
  std::optional<std::string> pending_content(const std::string& path) const;
  // Writes `bytes` over the existing regular file `path` in place, as said
  // above (a link is not followed), once it has put in place what a holder
  // that died left pending. 0 on success, else an errno: EBADF when the
  // lock file is open for reading only. After a failure while writing the
  // file itself the content stays pending.
  int write_in_place(const std::string& path, std::string_view bytes);
  // Drops a pending content, once the file has been replaced whole.
  void forget_pending();

 private:
  int fd_ = -1;
  bool writable_ = false;
};

// Tests: called by write_in_place once the new content is safe in the lock
// file, before the file is written; a hook that ends the process there is
// a holder that died half-way.
void set_in_place_hook_for_tests(std::function<void(const std::string& path, std::string_view bytes)> hook);

}  // namespace platform
