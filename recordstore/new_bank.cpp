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
#include <vector>

#include "platform/files.h"
#include "platform/shared_file.h"
#include "platform/text.h"
#include "recordstore/cipher.h"
#include "recordstore/data_file.h"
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
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

std::function<void(const char*)>& installStepHook() {
  static std::function<void(const char*)> hook;
  return hook;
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

std::string bankLinkProblem(const BankTarget& t) {
  if (isLink(t.memo)) return t.memo + " is a symbolic link; only a memo file beside its data file can be replaced";
  const std::string namedMemo = replaceExtension(t.named, kMemoExtension);
  if (lexists(namedMemo) && !platform::same_file(namedMemo, t.memo))
    return namedMemo + " is not the memo file of " + t.data + ", the bank " + t.named + " names";
  for (const std::string* path : {&t.data, &t.memo}) {
    struct stat st {};
    if (stat(path->c_str(), &st) == 0 && st.st_nlink > 1)
      return *path + " has other hard links, which replacing it would leave on the old bank";
  }
  return {};
}

std::string bankMemoClash(const BankTarget& t) {
  if (platform::equals_ignore_ascii_case(t.data, t.memo))
    return t.data + " is named like a memo file; an exam bank's data file needs another extension";
  if (memoNameTakenByAnother(t.data, t.memo)) return t.memo + " is the memo file of another bank beside " + t.data;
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

void removeNewBank(const HiddenBankNames& n) {
  std::remove(n.newData.c_str());
  std::remove(n.newMemo.c_str());
  std::remove(n.readyData.c_str());
}

std::string NewBankLock::take(const std::string& path, const std::function<bool()>& onWait) {
  heldByAnother_ = false;
  bool asked = false;
  for (;;) {
    bool making = false;
    if (const int err = file_.open(path, &making))
      return (making ? "cannot make the lock file " : "cannot open the lock file ") + path + ": " + std::strerror(err);
    int rc = file_.try_lock();
    if (rc == EWOULDBLOCK) {
      if (asked || !onWait()) {
        file_.close();
        heldByAnother_ = true;
        return "another maker of the bank holds " + path;
      }
      asked = true;
      rc = file_.lock();
    }
    if (rc != 0) {
      file_.close();
      return "cannot lock " + path + ": " + std::strerror(rc);
    }
    // The maker that held it may have removed it on the way out.
    if (file_.is_named(path)) {
      path_ = path;
      return {};
    }
  }
}

void NewBankLock::release() {
  if (path_.empty()) return;
  unlink(path_.c_str());  // while still held, so no one takes a lock on a file that is gone
  file_.close();
  path_.clear();
}

void recoverStaleBanks(const HiddenBankNames& n, const std::string& keep) {
  DIR* d = opendir(n.dir.c_str());
  if (!d) return;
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
  for (const std::string& maker : makers) {
    const HiddenBankNames stale = hiddenBankNames(n.data, maker);
    const std::string files[] = {stale.readyData, stale.newData, stale.newMemo, stale.oldData, stale.oldMemo};
    const auto isKept = [&](const std::string& f) { return !keep.empty() && platform::same_file(f, keep); };
    if (std::any_of(std::begin(files), std::end(files), isKept)) continue;
    if (!lexists(n.data)) {
      if (lexists(stale.readyData) && !lexists(stale.newMemo) && lexists(n.memo))
        std::rename(n.memo.c_str(), stale.newMemo.c_str());
      if (lexists(stale.oldMemo)) std::rename(stale.oldMemo.c_str(), n.memo.c_str());
      if (lexists(stale.oldData)) std::rename(stale.oldData.c_str(), n.data.c_str());
    }
    for (const auto& f : files) std::remove(f.c_str());
  }
}

InstallResult installNewBank(const HiddenBankNames& n) {
  if (!syncPath(n.newData) || !syncPath(n.newMemo)) return {kErrCreate, "the new bank cannot be written to the disk"};
  // Nobody may have the old bank open while it is replaced.
  CipherFile guard;
  const bool hadData = lexists(n.data);
  if (hadData) {
    platform::SharedFile::OpenFlags exclusive;
    exclusive.access = platform::FileAccess::ReadWrite;
    exclusive.share = platform::FileShare::Exclusive;
    const DbError code = openWithRetry(guard, n.data, exclusive);
    if (isBusy(code)) return {kErrSharing, n.data + " is in use by another program"};
    if (code != kOk) return {code, n.data + " cannot be replaced"};
  }
  const bool hadMemo = lexists(n.memo);
  const auto move = [](const std::string& from, const std::string& to, const char* step, std::string* error) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
      if (error) *error = to + " cannot be made: " + std::strerror(errno);
      return false;
    }
    if (step && installStepHook()) installStepHook()(step);
    return true;
  };
  const auto putBack = [&](bool memoOut) {
    if (memoOut) move(n.oldMemo, n.memo, nullptr, nullptr);
    if (hadData) move(n.oldData, n.data, nullptr, nullptr);
  };
  std::string error;
  if (!move(n.newData, n.readyData, "ready", &error)) return {kErrCreate, error};
  if (hadData && !move(n.data, n.oldData, "old-data-out", &error)) return {kErrCreate, error};
  if (hadMemo && !move(n.memo, n.oldMemo, "old-memo-out", &error)) {
    putBack(false);
    return {kErrCreate, error};
  }
  if (!move(n.newMemo, n.memo, "new-memo-in", &error)) {
    putBack(hadMemo);
    return {kErrCreate, error};
  }
  if (!move(n.readyData, n.data, "new-data-in", &error)) {
    move(n.memo, n.newMemo, nullptr, nullptr);
    putBack(hadMemo);
    return {kErrCreate, error};
  }
  syncPath(n.dir);
  std::remove(n.oldData.c_str());
  std::remove(n.oldMemo.c_str());
  return {};
}

void setInstallStepHookForTests(std::function<void(const char*)> hook) { installStepHook() = std::move(hook); }

}  // namespace recordstore
