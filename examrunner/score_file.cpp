// The score file's one owner: its lock, read, write, in-place write,
// recovery and modes. A class shares one folder, each student's client
// under an account of its own, and any account that may write the folder
// may plant things in it.
//
// Trusted names: the folder's own path (the program's folder, as
// installed). In it a hand-in touches 成绩.csv and 成绩.csv.lock only, each
// only while it is a regular file with one link, and makes files only under
// fresh temporary names (O_EXCL), linked or renamed into place. Never
// followed: a symbolic link at any of these names (each is looked at
// without following and opened O_NOFOLLOW). Nothing is opened that could
// block (O_NONBLOCK), and modes change only through the descriptor of the
// file that was checked (fchmod). Anything else at either name is refused
// and named, for the teacher to remove.
//
// Who may write the lock file: it is made, and widened by its owner's
// client, with the score file's writers (its owner, and the group and
// others as far as the folder lets them write). The one thing a client acts
// on in it, the content a writer that died half-way left pending, is
// honoured only when at that moment every account that may write the lock
// file may also write the score file, so it gives no account power over the
// score file that it does not have already; a client writes in place only
// when its own pending content would be honoured so.
#include "examrunner/score_file.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "platform/files.h"
#include "platform/gbk.h"
#include "platform/text.h"

namespace examrunner {

std::string scoreFilePath(const std::string& run_dir) { return run_dir + "/成绩.csv"; }

std::string scoreFileHeader() { return platform::gbk("时间,姓名,总分,单选题,复选题,判断题,填空题,主观题"); }

std::string scoreLockPath(const std::string& path) { return path + ".lock"; }

namespace {

ScoreFileHooks& hooks() {
  static ScoreFileHooks h;
  return h;
}

// What an errno says of a file or folder, for the student and the teacher.
std::string errnoText(int err) {
  switch (err) {
    case EACCES:
    case EPERM: return "没有权限";
    case ENOENT: return "不存在";
    case ENOSPC:
    case EDQUOT: return "磁盘已满";
    case EROFS: return "磁盘是只读的";
    case EMFILE:
    case ENFILE: return "打开的文件太多";
    default: return std::strerror(err);
  }
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::string nameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Why a file could not be made or replaced in the folder of `path`.
std::string folderText(const std::string& path, int err) {
  if (err == EACCES || err == EPERM) return "没有写入文件夹 " + folderOf(path) + " 的权限";
  if (err == ENOENT || err == ENOTDIR) return "文件夹 " + folderOf(path) + " 不存在";
  return errnoText(err);
}

// What stands at a name instead of a regular file with one link.
std::string kindOf(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "一个符号链接";
  if (S_ISDIR(st.st_mode)) return "一个文件夹";
  if (S_ISFIFO(st.st_mode)) return "一个命名管道（FIFO）";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "一个设备文件";
  if (S_ISSOCK(st.st_mode)) return "一个套接字";
  if (S_ISREG(st.st_mode)) return "一个硬链接（同一个文件还有别的名字）";
  return "一个特殊文件";
}

const char* const kRemoveIt = "，不是普通文件，不会使用它；请老师删除它";

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// One of the two files, open.
struct Named {
  int fd = -1;
  bool writable = false;
  struct stat st {};
  Named() = default;
  Named(const Named&) = delete;
  Named& operator=(const Named&) = delete;
  ~Named() {
    if (fd >= 0) ::close(fd);
  }
};

// openRegular's answer when something other than a regular file with one
// link stands at the name.
constexpr int kRefused = -1;

// Opens `name` in the folder, read-write where allowed, else read-only.
// 0, kRefused (*kind says what stands there), or an errno (ENOENT: missing).
int openRegular(int dir, const std::string& name, Named& out, std::string* kind) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    *kind = kindOf(st);
    return kRefused;
  }
  // Something swapped in since it was looked at is caught below: a link
  // fails the open, a FIFO does not block it, and the descriptor is checked.
  const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  out.fd = ::openat(dir, name.c_str(), O_RDWR | flags);
  out.writable = out.fd >= 0;
  if (out.fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
    out.fd = ::openat(dir, name.c_str(), O_RDONLY | flags);
  if (out.fd < 0) {
    if (errno != ELOOP && errno != EISDIR) return errno;
    st.st_mode = errno == ELOOP ? S_IFLNK : S_IFDIR;
    *kind = kindOf(st);
    return kRefused;
  }
  if (::fstat(out.fd, &out.st) != 0) return errno;
  if (!S_ISREG(out.st.st_mode) || out.st.st_nlink != 1) {
    *kind = kindOf(out.st);
    return kRefused;
  }
  return 0;
}

// Readable by every account, whatever the umask of the one that made it:
// each later client reads it to add its line.
constexpr mode_t kNewMode = 0644;

// The write permission (with read) that the folder gives the group and
// others: every account that may write the folder writes the files in turn,
// in place where the folder refuses a replace (a sticky folder and another
// account's file).
mode_t folderWriters(const struct stat& folder) {
  mode_t m = 0;
  if (folder.st_mode & S_IWGRP) m |= S_IRGRP | S_IWGRP;
  if (folder.st_mode & S_IWOTH) m |= S_IROTH | S_IWOTH;
  return m;
}

// Gives a file this account owns the bits of `wanted` it lacks.
void widen(Named& f, mode_t wanted) {
  const mode_t now = f.st.st_mode & 07777;
  if (f.st.st_uid == ::geteuid() && (now | wanted) != now && ::fchmod(f.fd, now | wanted) == 0)
    f.st.st_mode |= wanted;
}

std::string tempName(const std::string& base, int n) {
  if (hooks().tempName) return hooks().tempName(n);
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char r[8];
  if (::getrandom(r, sizeof r, 0) != ssize_t(sizeof r)) {
    std::random_device device;
    for (unsigned char& c : r) c = static_cast<unsigned char>(device());
  }
  std::string name = "." + base + ".";
  for (unsigned char c : r) name += kChars[c % (sizeof kChars - 1)];
  return name;
}

// Makes a new file with `mode` under a fresh temporary name beside `base`:
// never through anything planted at a name, which is passed by. Its
// descriptor, or -1 with errno set.
int makeTemp(int dir, const std::string& base, mode_t mode, std::string& name) {
  for (int n = 0; n < 100; ++n) {
    name = tempName(base, n);
    const int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (::fchmod(fd, mode) == 0) return fd;
      const int err = errno;
      ::close(fd);
      ::unlinkat(dir, name.c_str(), 0);
      errno = err;
      return -1;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Opens the lock file, making it when missing (under another name, linked
// into place, so that no account meets it narrower), and widens it when it
// is this account's. 0, kRefused or an errno; *making says the failure was
// in making it (a folder that may not be written).
int openLock(int dir, const std::string& name, mode_t mode, Named& lock, std::string* kind, bool* making) {
  for (int tries = 0; tries < 3; ++tries) {
    const int err = openRegular(dir, name, lock, kind);
    if (err != ENOENT) {
      if (err == 0 && lock.writable) widen(lock, mode);
      return err;
    }
    std::string temp;
    const int fd = makeTemp(dir, name, mode, temp);
    if (fd < 0) {
      *making = true;
      return errno;
    }
    ::close(fd);
    const int linked = ::linkat(dir, temp.c_str(), dir, name.c_str(), 0) == 0 || errno == EEXIST ? 0 : errno;
    ::unlinkat(dir, temp.c_str(), 0);
    if (linked == EPERM || linked == EOPNOTSUPP || linked == ENOSYS) {
      // A file system without hard links: made in place, its mode set after.
      const int made = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (made < 0 && errno != EEXIST) {
        *making = true;
        return errno;
      }
      if (made >= 0) {
        (void)!::fchmod(made, mode);
        ::close(made);
      }
    } else if (linked != 0) {
      *making = true;
      return linked;
    }
  }
  return ENOENT;
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// What shows that the queue moves: each hand-in changes the score file
// (a new file, or a longer one), and one writing in place the lock file.
struct Seen {
  ino_t ino = 0;
  off_t size = 0, lockSize = 0;
  timespec mtime{}, ctime{}, lockCtime{};
  bool operator==(const Seen& o) const {
    return ino == o.ino && size == o.size && lockSize == o.lockSize && sameTime(mtime, o.mtime) &&
           sameTime(ctime, o.ctime) && sameTime(lockCtime, o.lockCtime);
  }
};

Seen look(int dir, const std::string& name, int lockFd) {
  Seen s;
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
  }
  if (::fstat(lockFd, &st) == 0) {
    s.lockSize = st.st_size;
    s.lockCtime = st.st_ctim;
  }
  return s;
}

// Takes the lock, waiting while the queue moves. 0 when held, EWOULDBLOCK
// when the same holder kept it for kScoreLockWaitMs, ENOLCK when the file
// system has no such locks, else an errno. Nothing is held while waiting.
int takeTurn(int dir, const std::string& name, int lockFd) {
  using Clock = std::chrono::steady_clock;
  Seen last = look(dir, name, lockFd);
  auto still = Clock::now();
  std::minstd_rand spread(static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(Clock::now().time_since_epoch().count()));
  for (;;) {
    if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno == EINVAL || errno == EOPNOTSUPP ? ENOLCK : errno;
    const Seen now = look(dir, name, lockFd);
    if (!(now == last)) {
      last = now;
      still = Clock::now();
    } else if (Clock::now() - still >= std::chrono::milliseconds(kScoreLockWaitMs)) {
      return EWOULDBLOCK;
    }
    // Short pauses: the lock is seldom held long, and a free lock waits for
    // the next try.
    ::usleep(1000 + spread() % 4000);
  }
}

bool hasAcl(int fd) { return ::fgetxattr(fd, "system.posix_acl_access", nullptr, 0) > 0; }

bool inGroup(uid_t uid, gid_t gid) {
  if (uid == ::geteuid()) {
    // This process's own groups, whatever the account database says.
    if (::getegid() == gid) return true;
    std::vector<gid_t> mine(static_cast<size_t>(std::max(0, ::getgroups(0, nullptr))));
    const int n = ::getgroups(static_cast<int>(mine.size()), mine.data());
    return n > 0 && std::find(mine.begin(), mine.begin() + n, gid) != mine.begin() + n;
  }
  struct passwd entry {}, *found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(uid, &entry, buf.data(), buf.size(), &found) != 0 || !found) return false;
  if (found->pw_gid == gid) return true;
  std::vector<gid_t> groups(64);
  int n = static_cast<int>(groups.size());
  while (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &n) < 0) {
    if (n <= static_cast<int>(groups.size())) return false;
    groups.resize(static_cast<size_t>(n));
  }
  return std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

// Whether every account that may write the lock file may also write the
// score file, judged by modes and owners: the lock file's owner (who may
// always give itself write permission), and its group and others where
// they may write. A lock file with an access list is not judged; a score
// file's group counts only without one.
bool lockWritersMayWriteScore(const Named& lock, const Named& score) {
  const struct stat& l = lock.st;
  const struct stat& s = score.st;
  if (hasAcl(lock.fd)) return false;
  const bool others = s.st_mode & S_IWOTH;
  const bool group = (s.st_mode & S_IWGRP) && !hasAcl(score.fd);
  if ((l.st_mode & S_IWOTH) && !others) return false;
  if ((l.st_mode & S_IWGRP) && !others && !(group && l.st_gid == s.st_gid)) return false;
  return l.st_uid == 0 || l.st_uid == s.st_uid || others || (group && inGroup(l.st_uid, s.st_gid));
}

// The pending content in the lock file: a mark, the score file's inode (the
// same seen from every machine of a network folder, unlike the device), its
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

// What a holder that died while writing the score file in place left for
// it, when the lock file's writers may write the score file, the record is
// whole, unchanged while it was read, and for this very file: its inode, and
// a length between the old and the new (the file is not replaced since).
std::optional<std::string> pendingContent(Named& lock, const Named& score) {
  if (::fstat(lock.fd, &lock.st) != 0 || lock.st.st_size < off_t(kPendingHead + kPendingCheck) ||
      !lockWritersMayWriteScore(lock, score))
    return std::nullopt;
  std::string held;
  struct stat after {};
  if (!platform::read_whole(lock.fd, held) || ::fstat(lock.fd, &after) != 0 || after.st_size != lock.st.st_size ||
      !sameTime(after.st_ctim, lock.st.st_ctim) || held.size() < kPendingHead + kPendingCheck)
    return std::nullopt;
  const std::string_view all(held);
  const uint64_t before = get64(all, 16), length = get64(all, 24);
  if (all.substr(0, 8) != kPendingMark || length != held.size() - kPendingHead - kPendingCheck ||
      get64(all, held.size() - kPendingCheck) != checksum(all.substr(0, held.size() - kPendingCheck)))
    return std::nullopt;
  const uint64_t size = uint64_t(score.st.st_size);
  if (uint64_t(score.st.st_ino) != get64(all, 8) || size < std::min(before, length) || size > std::max(before, length))
    return std::nullopt;
  return held.substr(kPendingHead, length);
}

// A record of the lock file that counted or no longer counts goes once the
// score file holds what it should; one that others could have forged is
// left as it is.
void dropPending(Named& lock, const Named& score) {
  struct stat st {};
  if (lock.writable && ::fstat(lock.fd, &st) == 0 && st.st_size > 0 && lockWritersMayWriteScore(lock, score))
    (void)!::ftruncate(lock.fd, 0);
}

bool writeAll(int fd, std::string_view bytes) {
  return platform::write_whole(fd, bytes) && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 &&
         ::fdatasync(fd) == 0;
}

// Writes the score file in place: first what a holder that died left
// pending (until the score file holds it, the lock file must keep it), then
// the new content into the lock file, then into the score file. 0 or an
// errno; after a failure while writing the score file the new content stays
// pending.
int writeInPlace(const std::string& path, Named& lock, Named& score, const std::optional<std::string>& left,
                 std::string_view bytes) {
  if (left && (!writeAll(score.fd, *left) || ::fstat(score.fd, &score.st) != 0)) return errno;
  std::string pending(kPendingMark);
  put64(pending, score.st.st_ino);
  put64(pending, static_cast<uint64_t>(score.st.st_size));
  put64(pending, bytes.size());
  pending += bytes;
  put64(pending, checksum(pending));
  if (!writeAll(lock.fd, pending)) {
    const int err = errno;
    (void)!::ftruncate(lock.fd, 0);  // nothing of the score file was touched
    return err;
  }
  if (hooks().inPlace) hooks().inPlace(path, bytes);
  if (!writeAll(score.fd, bytes)) return errno;
  (void)!::ftruncate(lock.fd, 0);
  return 0;
}

// Replaces the score file with a new one, flushed, renamed into place, and
// its folder flushed, so that a power cut keeps it. 0 or an errno (the
// score file then unchanged, except when only the folder's flush failed).
int replaceWhole(int dir, const std::string& name, mode_t mode, std::string_view bytes) {
  std::string temp;
  const int fd = makeTemp(dir, name, mode, temp);
  if (fd < 0) return errno;
  int err = platform::write_whole(fd, bytes) && ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlinkat(dir, temp.c_str(), 0);
    return err;
  }
  // A folder this account may write but not read (a drop box), and a file
  // system that cannot flush a folder, leave the rename as safe as it gets.
  const Fd folder(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return errno == EACCES ? 0 : errno;
  return ::fsync(folder.get()) == 0 || errno == EINVAL || errno == EROFS ? 0 : errno;
}

// Whether the folder lets this account replace the score file: 0, or
// EACCES (it may not write the folder) or EPERM (a sticky folder and
// another account's file).
int folderRefusal(int dir, const struct stat& folder, const Named* score) {
  if (::faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0) return EACCES;
  const uid_t me = ::geteuid();
  if (!(folder.st_mode & S_ISVTX) || me == 0 || !score || score->st.st_uid == me || folder.st_uid == me) return 0;
  return EPERM;
}

}  // namespace

void setScoreFileHooksForTests(ScoreFileHooks h) { hooks() = std::move(h); }

std::optional<std::string> appendScoreLine(const std::string& path, const std::string& line) {
  auto failure = [&](const std::string& why) { return std::optional<std::string>("成绩无法记入文件 " + path + "：" + why); };
  const std::string name = nameOf(path), lockName = nameOf(scoreLockPath(path)), lockPath = scoreLockPath(path);
  const Fd dir(::open(folderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat folder {};
  if (dir.get() < 0 || ::fstat(dir.get(), &folder) != 0) return failure(folderText(path, errno));
  const mode_t writers = folderWriters(folder);

  // Clients of a class take turns on the lock file, from reading the score
  // file until its new content is in place; a lock on the score file itself
  // would go with the file that a rename replaces.
  std::string kind;
  Named lock;
  bool making = false;
  if (const int err = openLock(dir.get(), lockName, kNewMode | writers, lock, &kind, &making)) {
    if (err == kRefused) return failure("锁文件 " + lockPath + " 是" + kind + kRemoveIt);
    return failure(making ? folderText(lockPath, err) : "锁文件 " + lockPath + " 打不开（" + errnoText(err) + "）");
  }
  const int turn = takeTurn(dir.get(), name, lock.fd);
  if (turn == EWOULDBLOCK)
    return failure("另一个考试程序正在写入成绩，等了" + platform::int_to_text(kScoreLockWaitMs / 1000) + "秒仍未写完");
  // A file system without locks still gets the line, unguarded.
  if (turn != 0 && turn != ENOLCK) return failure("锁文件 " + lockPath + " 无法加锁（" + errnoText(turn) + "）");

  Named score;
  const int opened = openRegular(dir.get(), name, score, &kind);
  if (opened == kRefused) return failure("那里是" + kind + kRemoveIt);
  if (opened != 0 && opened != ENOENT) return failure("文件打不开（" + errnoText(opened) + "）");
  const bool exists = opened == 0;
  std::string content;
  std::optional<std::string> left;
  if (exists) {
    content.reserve(static_cast<size_t>(score.st.st_size) + line.size() + 64);
    left = pendingContent(lock, score);
    if (left)
      content = *left;
    else if (!platform::read_whole(score.fd, content))
      return failure("文件读不出来（" + errnoText(errno ? errno : EIO) + "）");
  }
  const std::string header = scoreFileHeader();
  // The header carries its own CR LF, and inserting it adds another.
  if (content.size() < header.size()) content.insert(0, header + "\r\n\r\n");
  content.insert(std::min<size_t>(50, content.size()), line);

  int refused = folderRefusal(dir.get(), folder, exists ? &score : nullptr);
  if (refused == 0) {
    const mode_t mode = (exists ? score.st.st_mode & 07777 : kNewMode) | writers;
    refused = replaceWhole(dir.get(), name, mode, content);
    if (refused == 0) {
      if (exists) dropPending(lock, score);
      return std::nullopt;
    }
    if (refused != EPERM && refused != EACCES) return failure(folderText(path, refused));
  }
  if (!exists) {
    // Another may have put something there meanwhile.
    struct stat now {};
    if (::fstatat(dir.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && (!S_ISREG(now.st_mode) || now.st_nlink != 1))
      return failure("那里是" + kindOf(now) + kRemoveIt);
    return failure(folderText(path, refused));
  }

  // A sticky folder lets only the owner replace a file, but any account
  // that may write the file may change it in place.
  const std::string folderPath = folderOf(path);
  const std::string why = refused == EPERM ? "文件夹 " + folderPath + " 只许文件的主人替换它"
                                           : "也没有写入文件夹 " + folderPath + " 的权限";
  if (!score.writable)
    return failure("文件属于账户 " + platform::account_name(score.st.st_uid) + "，本账户没有写入它的权限，" + why);
  if (!lock.writable)
    return failure("锁文件 " + lockPath + " 属于账户 " + platform::account_name(lock.st.st_uid) + "，本账户不能写入它，" +
                   why);
  widen(score, writers);
  if (::fstat(lock.fd, &lock.st) != 0 || !lockWritersMayWriteScore(lock, score))
    return failure("锁文件 " + lockPath + " 允许不能写入成绩文件的账户写入，不能在其中保存写到一半的成绩，" + why +
                   "；请老师删除这个锁文件");
  if (const int err = writeInPlace(path, lock, score, left, content)) return failure(errnoText(err));
  return std::nullopt;
}

}  // namespace examrunner
