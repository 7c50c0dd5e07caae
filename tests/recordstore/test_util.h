// Helpers shared by the record-store tests: a scratch folder, whole-file
// access, the exam-bank field list and a second process to hold files.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/gbk.h"
#include "platform/shared_file.h"
#include "recordstore/data_file.h"
#include "recordstore/exam_bank.h"

namespace recordstore::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = platform::temp_dir() + "/rstest.XXXXXX";
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string slurp(const std::string& path) { return platform::read_file(path).value_or(std::string()); }
inline void spit(const std::string& path, const std::string& bytes) { platform::write_file(path, bytes); }

inline void putAt(std::string& bytes, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = char(uint32_t(v) >> (8 * i));
}
inline int32_t getAt(const std::string& bytes, size_t at) {
  return getI32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

// number, content, type, keycount, key, value.
using recordstore::examBankFields;

// A second process that runs `hold` (opening files, taking locks), tells the
// parent it is ready, and keeps what it holds until release() or the end.
class Holder {
 public:
  // hold returns false when it could not take what it should; the parent
  // then sees ready() false.
  // With autoReleaseMs >= 0 the child lets go by itself after that time.
  explicit Holder(const std::function<bool()>& hold, int autoReleaseMs = -1) {
    signal(SIGPIPE, SIG_IGN);  // the child may be gone when it is told to go
    if (pipe2(toParent_, O_CLOEXEC) != 0 || pipe2(toChild_, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      char ok = hold() ? 'y' : 'n';
      (void)!write(toParent_[1], &ok, 1);
      if (autoReleaseMs >= 0) {
        usleep(useconds_t(autoReleaseMs) * 1000);
        _exit(0);
      }
      char c;
      (void)!read(toChild_[0], &c, 1);
      _exit(0);
    }
    close(toParent_[1]);
    close(toChild_[0]);
    char c = 0;
    ready_ = read(toParent_[0], &c, 1) == 1 && c == 'y';
  }
  ~Holder() { release(); }
  bool ready() const { return ready_; }
  void release() {
    if (pid_ <= 0) return;
    char c = 'x';
    (void)!write(toChild_[1], &c, 1);
    close(toChild_[1]);
    close(toParent_[0]);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  int toParent_[2] = {-1, -1};
  int toChild_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Another process holding a byte lock on the file (opened for writing).
inline Holder holdByteOf(const std::string& path, int64_t position, int autoReleaseMs = -1) {
  return Holder(
      [path, position] {
        static platform::SharedFile f;
        platform::SharedFile::OpenFlags flags;
        flags.access = platform::FileAccess::ReadWrite;
        return f.open(path, flags) == platform::FileCause::None && f.lock(position, 1) == platform::FileCause::None;
      },
      autoReleaseMs);
}

// Whether another open file (of another process, or another of this one)
// holds a lock on the byte.
inline bool byteLocked(const std::string& path, int64_t position) {
  platform::SharedFile f;
  platform::SharedFile::OpenFlags flags;
  flags.access = platform::FileAccess::ReadWrite;
  return f.open(path, flags) == platform::FileCause::None && f.lock(position, 1) == platform::FileCause::LockViolation;
}

}  // namespace recordstore::testing
