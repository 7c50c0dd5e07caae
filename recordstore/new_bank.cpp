#include "recordstore/new_bank.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "platform/files.h"
#include "platform/shared_file.h"
#include "platform/text.h"
#include "recordstore/cipher.h"
#include "recordstore/commands.h"
#include "recordstore/data_file.h"
#include "recordstore/exam_bank.h"
#include "recordstore/locks.h"

namespace recordstore {

bool lexists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

namespace {

bool isLink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

const char* const kTempSuffixes[] = {".edb", ".EDT", ".new.edb", ".old.edb", ".old.EDT"};

// "." + the target's title + ".fill-", unless the longest hidden name would
// then exceed what the folder takes: the title is then cut (whole UTF-8
// characters) and a hash of all of it added, so the names stay its own.
std::string hiddenPrefix(const std::string& dir, const std::string& title) {
  const long limit = std::max(pathconf(dir.c_str(), _PC_NAME_MAX), 64L);
  // The prefix, a process number of up to 10 digits and ".old.edb".
  const size_t room = size_t(limit) - std::strlen(".") - std::strlen(".fill-") - 10 - std::strlen(".old.edb");
  if (title.size() <= room) return "." + title + ".fill-";
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : title) hash = (hash ^ c) * 1099511628211ull;
  char tail[18];
  std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(hash));
  size_t cut = room - std::strlen(tail);
  while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80) --cut;
  return "." + title.substr(0, cut) + tail + ".fill-";
}

bool syncPath(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

std::function<void(const char*)>& installStepHook() {
  static std::function<void(const char*)> hook;
  return hook;
}

// Whether the entry at `path` (not followed) is a file this account's maker
// may have left: a regular file of one link that this account owns. A
// hard link to another file would carry that file's owner, so one link only.
std::optional<ForeignFile> foreignAt(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1) return std::nullopt;
  return ForeignFile{path, platform::account_name(st.st_uid), platform::file_kind_of(st.st_mode)};
}

// Why the bank cannot be replaced where it is: renaming over a link or over
// a file with other hard links would leave the other names on the old files,
// and the bank they name would not get the new one.
bool linkProblem(const BankTarget& t, NewBankOutcome& out) {
  if (isLink(t.memo)) {
    out.step = NewBankStep::MemoIsLink;
    out.path = t.memo;
    return true;
  }
  const std::string namedMemo = replaceExtension(t.named, kMemoExtension);
  if (lexists(namedMemo) && !platform::same_file(namedMemo, t.memo)) {
    out.step = NewBankStep::MemoNotTheBanks;
    out.path = namedMemo;
    return true;
  }
  for (const std::string* path : {&t.data, &t.memo}) {
    struct stat st {};
    if (stat(path->c_str(), &st) == 0 && st.st_nlink > 1) {
      out.step = NewBankStep::HardLinks;
      out.path = *path;
      return true;
    }
  }
  return false;
}

// An exclusive lock on a fixed name beside the target, held by one maker at
// a time from the recovery of leftovers to its last rename: makers of one
// target run one after another, and hidden files that nobody's lock covers
// belong to a maker that has ended. The lock file goes when it is released.
// Any account's maker may take it, whoever made it.
class NewBankLock {
 public:
  NewBankLock() = default;
  NewBankLock(const NewBankLock&) = delete;
  NewBankLock& operator=(const NewBankLock&) = delete;
  ~NewBankLock() { release(); }

  // Takes the lock. While another maker holds it, `onWait` is asked once
  // whether to wait for it. Made on success; else what failed, with
  // `out.path` and `out.err`. Nothing is held then.
  NewBankStep take(const std::string& path, const std::function<bool()>& onWait, NewBankOutcome& out) {
    bool asked = false;
    out.path = path;
    for (;;) {
      bool making = false;
      if (const int err = file_.open(path, &making)) {
        out.err = err;
        const bool denied = err == EACCES || err == EPERM || err == EROFS;
        if (making && denied) out.path = path.substr(0, path.rfind('/'));
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) out.kind = platform::file_kind_of(st.st_mode);
        return making && denied ? NewBankStep::FolderNotWritable : NewBankStep::NoLock;
      }
      int rc = file_.try_lock();
      if (rc == EWOULDBLOCK) {
        if (asked || !onWait()) {
          file_.close();
          return NewBankStep::MakerBusy;
        }
        asked = true;
        rc = file_.lock();
      }
      if (rc != 0) {
        file_.close();
        out.err = rc;
        return NewBankStep::NoLock;
      }
      // The maker that held it may have removed it on the way out.
      if (file_.is_named(path)) {
        path_ = path;
        return NewBankStep::Made;
      }
    }
  }
  void release() {
    if (path_.empty()) return;
    unlink(path_.c_str());  // while still held, so no one takes a lock on a file that is gone
    file_.close();
    path_.clear();
  }

 private:
  platform::LockFile file_;
  std::string path_;
};

// Makes the new bank's two files new and empty, never through anything
// already at their names (a link planted there would be followed). 0 or
// the errno, with nothing of its own left.
int makeHiddenFiles(const HiddenBankNames& n) {
  for (const std::string* path : {&n.newData, &n.newMemo}) {
    const int fd = open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int err = errno;
      if (path == &n.newMemo) std::remove(n.newData.c_str());
      return err;
    }
    close(fd);
  }
  return 0;
}

// Removes the new bank's files: only this account's own, since a file
// another account put at one of these names after the recovery looked is
// not this maker's to remove.
void removeNewBank(const HiddenBankNames& n) {
  for (const std::string* path : {&n.newData, &n.newMemo, &n.readyData})
    if (lexists(*path) && !foreignAt(*path)) std::remove(path->c_str());
}

// Moves the finished bank into place (the old bank is put back on a
// failure). The target never holds a data file with a memo file not its
// own: the new data file first waits under its ".new" name, the old data
// file leaves, then its memo file; the new memo file arrives and the new
// data file last (an open needs the data file, and refuses one whose memo
// file is missing). Killed in between, the target holds no data file and the
// old bank waits under the hidden names for the next maker to put back. An
// old bank another program has open is waited for while lockWaitTimeout
// runs, then not replaced.
NewBankStep installNewBank(const HiddenBankNames& n, NewBankOutcome& out) {
  if (!syncPath(n.newData) || !syncPath(n.newMemo)) {
    out.code = kErrCreate;
    return NewBankStep::Install;
  }
  // Nobody may have the old bank open while it is replaced.
  CipherFile guard;
  const bool hadData = lexists(n.data);
  if (hadData) {
    platform::SharedFile::OpenFlags exclusive;
    exclusive.access = platform::FileAccess::ReadWrite;
    exclusive.share = platform::FileShare::Exclusive;
    const DbError code = openWithRetry(guard, n.data, exclusive);
    out.code = code;
    out.path = n.data;
    if (isBusy(code)) return NewBankStep::InUse;
    if (code == kErrAccessDenied) return NewBankStep::OldNotWritable;
    if (code != kOk) return NewBankStep::Install;
  }
  const bool hadMemo = lexists(n.memo);
  const auto move = [&](const std::string& from, const std::string& to, const char* step, bool report) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
      if (report) {
        out.err = errno;
        out.path = to;
      }
      return false;
    }
    if (step && installStepHook()) installStepHook()(step);
    return true;
  };
  const auto putBack = [&](bool memoOut) {
    if (memoOut) move(n.oldMemo, n.memo, nullptr, false);
    if (hadData) move(n.oldData, n.data, nullptr, false);
  };
  if (!move(n.newData, n.readyData, "ready", true)) return NewBankStep::Install;
  if (hadData && !move(n.data, n.oldData, "old-data-out", true)) return NewBankStep::Install;
  if (hadMemo && !move(n.memo, n.oldMemo, "old-memo-out", true)) {
    putBack(false);
    return NewBankStep::Install;
  }
  if (!move(n.newMemo, n.memo, "new-memo-in", true)) {
    putBack(hadMemo);
    return NewBankStep::Install;
  }
  if (!move(n.readyData, n.data, "new-data-in", true)) {
    move(n.memo, n.newMemo, nullptr, false);
    putBack(hadMemo);
    return NewBankStep::Install;
  }
  syncPath(n.dir);
  std::remove(n.oldData.c_str());
  std::remove(n.oldMemo.c_str());
  out.code = kOk;
  return NewBankStep::Made;
}

}  // namespace

std::string resolveBankTarget(const std::string& named, BankTarget& t) {
  t.named = named;
  t.throughLink = isLink(named);
  if (t.throughLink) {
    char* real = realpath(named.c_str(), nullptr);
    if (!real) return named + " is a symbolic link to a file that does not exist";
    t.data = real;
    free(real);
  } else {
    t.data = platform::absolute_path(named);
    if (t.data.empty()) return "the current folder cannot be read";
  }
  t.memo = replaceExtension(t.data, kMemoExtension);
  return {};
}

HiddenBankNames hiddenBankNames(const std::string& data, const std::string& maker) {
  HiddenBankNames n;
  const size_t slash = data.rfind('/');
  n.dir = slash == 0 ? "/" : data.substr(0, slash);
  n.prefix = hiddenPrefix(n.dir, fileTitleOf(data));
  n.data = data;
  n.memo = replaceExtension(data, kMemoExtension);
  const std::string folder = n.dir == "/" ? "" : n.dir;
  const std::string base = folder + "/" + n.prefix + maker;
  n.newData = base + kTempSuffixes[0];
  n.newMemo = base + kTempSuffixes[1];
  n.readyData = base + kTempSuffixes[2];
  n.oldData = base + kTempSuffixes[3];
  n.oldMemo = base + kTempSuffixes[4];
  n.lock = folder + "/" + n.prefix + "lock";
  return n;
}

std::vector<ForeignFile> recoverStaleBanks(const HiddenBankNames& n, const std::string& keep) {
  DIR* d = opendir(n.dir.c_str());
  if (!d) return {};
  std::vector<std::string> makers;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.compare(0, n.prefix.size(), n.prefix) != 0) continue;
    size_t end = n.prefix.size();
    while (end < name.size() && end - n.prefix.size() < 10 && name[end] >= '0' && name[end] <= '9') ++end;
    if (end == n.prefix.size()) continue;
    const std::string maker = name.substr(n.prefix.size(), end - n.prefix.size());
    if (std::find(std::begin(kTempSuffixes), std::end(kTempSuffixes), name.substr(end)) != std::end(kTempSuffixes) &&
        std::find(makers.begin(), makers.end(), maker) == makers.end())
      makers.push_back(maker);
  }
  closedir(d);
  const auto isKept = [&](const std::string& f) { return !keep.empty() && platform::same_file(f, keep); };
  // First every file it would act on, and nothing done unless all are this
  // account's own.
  std::vector<ForeignFile> foreign;
  std::vector<HiddenBankNames> stale;
  for (const std::string& maker : makers) {
    HiddenBankNames s = hiddenBankNames(n.data, maker);
    const std::string files[] = {s.readyData, s.newData, s.newMemo, s.oldData, s.oldMemo};
    if (std::any_of(std::begin(files), std::end(files), isKept)) continue;
    for (const auto& f : files)
      if (auto other = foreignAt(f)) foreign.push_back(*other);
    // The target's memo file, which a maker killed once its memo file had
    // gone in takes out again.
    if (!lexists(n.data) && lexists(s.readyData))
      if (auto other = foreignAt(n.memo)) foreign.push_back(*other);
    stale.push_back(std::move(s));
  }
  if (!foreign.empty()) return foreign;
  for (const HiddenBankNames& s : stale) {
    if (!lexists(n.data)) {
      if (lexists(s.readyData) && !lexists(s.newMemo) && lexists(n.memo))
        std::rename(n.memo.c_str(), s.newMemo.c_str());
      if (lexists(s.oldMemo)) std::rename(s.oldMemo.c_str(), n.memo.c_str());
      if (lexists(s.oldData)) std::rename(s.oldData.c_str(), n.data.c_str());
    }
    for (const auto& f : {s.readyData, s.newData, s.newMemo, s.oldData, s.oldMemo}) std::remove(f.c_str());
  }
  return {};
}

NewBankOutcome makeNewBank(const NewBankRequest& r) {
  NewBankOutcome out;
  const auto stop = [&](NewBankStep step, const std::string& path = {}) {
    out.step = step;
    if (!path.empty()) out.path = path;
    return out;
  };
  std::string named = r.target;
  addDefaultExtension(named, kDataExtension);
  BankTarget& t = out.target;
  t.named = named;
  // Before anything is opened or created: the new bank must not be moved
  // over a question bank in use, by its name or where its links lead.
  if (const std::string kept = fileCreatedOver(named, true, r.keep); !kept.empty())
    return stop(NewBankStep::OverKept, kept);
  if (std::string error = resolveBankTarget(named, t); !error.empty()) {
    out.detail = std::move(error);
    return stop(NewBankStep::BadTarget, named);
  }
  if (const std::string kept = fileCreatedOver(t.data, true, r.keep); !kept.empty())
    return stop(NewBankStep::OverKept, kept);
  // Not even when replacing: the other bank is not the one being replaced.
  if (platform::equals_ignore_ascii_case(t.data, t.memo)) return stop(NewBankStep::NamedLikeMemo, t.data);
  if (memoNameTakenByAnother(t.data, t.memo)) return stop(NewBankStep::MemoOfAnother, t.memo);
  for (const std::string* path : {&t.data, &t.memo}) {
    const platform::FileKind kind = platform::file_kind(*path);
    if (kind != platform::FileKind::Missing && kind != platform::FileKind::Regular) {
      out.kind = kind;
      return stop(NewBankStep::NotAFile, *path);
    }
  }

  const HiddenBankNames names = hiddenBankNames(t.data, std::to_string(getpid()));
  NewBankLock lock;
  const auto wait = [&] { return r.waitForMaker && r.waitForMaker(t.data); };
  if (const NewBankStep taken = lock.take(names.lock, wait, out); taken != NewBankStep::Made)
    return stop(taken);
  out.path.clear();
  out.foreign = recoverStaleBanks(names, r.keep.empty() ? std::string() : r.keep.front());
  if (!out.foreign.empty()) return stop(NewBankStep::Leftovers);
  out.hadData = lexists(t.data);
  out.hadMemo = lexists(t.memo);
  if (out.hadData && !r.replace) return stop(NewBankStep::Exists, t.named);
  if (out.hadMemo && !r.replace) return stop(NewBankStep::MemoExists, t.memo);
  if (linkProblem(t, out)) return out;

  // From the making on a failure removes the new bank's files.
  bool made = false, opened = false, installed = false;
  AtScopeExit cleanUp([&] {
    if (opened) DatabaseRegistry::instance().close({});
    if (made && !installed) removeNewBank(names);
  });
  try {
    if (const int err = makeHiddenFiles(names)) {
      out.err = err;
      out.code = kErrCreate;
      const bool denied = err == EACCES || err == EPERM || err == EROFS;
      return stop(denied ? NewBankStep::FolderNotWritable : NewBankStep::Create, denied ? names.dir : names.newData);
    }
    made = true;
    if (!DbCreate(names.newData, examBankFields())) {
      out.code = DbLastError();
      return stop(NewBankStep::Create, names.newData);
    }
    // Nobody else opens the bank while it is made; without this open the
    // password would go to whatever database was current.
    DbOpenOptions alone;
    alone.share = 4;
    opened = DbOpen(names.newData, alone);
    if (!opened) {
      out.code = DbLastError();
      return stop(NewBankStep::Open, names.newData);
    }
    if (!r.password.empty() && !DbSetPassword(r.password)) {
      out.code = DbLastError();
      return stop(NewBankStep::Password);
    }
    if (r.fill) {
      Database* db = DatabaseRegistry::instance().current();
      if (std::string error = db ? r.fill(*db) : "the new bank is not open"; !error.empty()) {
        out.detail = std::move(error);
        return stop(NewBankStep::Fill);
      }
    }
    DatabaseRegistry::instance().close({});
    opened = false;
    // An exam client opening or reading the old bank holds it for a moment:
    // it is waited for, as an export waits.
    ReaderLockWait wait;
    const NewBankStep step = installNewBank(names, out);
    installed = step == NewBankStep::Made;
    return stop(step);
  } catch (const std::exception& e) {
    out.detail = e.what();
    return stop(NewBankStep::Exception);
  }
}

void setInstallStepHookForTests(std::function<void(const char*)> hook) { installStepHook() = std::move(hook); }

}  // namespace recordstore
