// A new exam bank that appears only whole: it is made under hidden names
// beside its target (".TITLE.fill-ID.edb" and its memo file) and moved into
// place once complete, data file last. Whoever makes banks this way (the
// fill program, bankeditor's new-exam-bank button) takes turns with the
// others on a lock file beside the target (".TITLE.fill-lock") and first
// puts right what an ended maker left there.
#pragma once
#include <functional>
#include <string>

#include "platform/lock_file.h"
#include "recordstore/db_error.h"

namespace recordstore {

// Whether a directory entry of that name exists (a dangling link counts).
bool lexists(const std::string& path);

// The bank a new one replaces: the named data file with its links resolved,
// and the memo file beside it. Renames replace directory entries, so they
// must happen where the files are, not on the links that name them.
struct BankTarget {
  std::string named;  // as given, with the default extension
  std::string data;   // absolute, links resolved
  std::string memo;
  bool throughLink = false;
};

// Fills `t` for the data file `named`; an error text, empty on success.
std::string resolveBankTarget(const std::string& named, BankTarget& t);

// Why the bank cannot be replaced where it is, or empty: renaming over a
// link or over a file with other hard links would leave the other names on
// the old files, and the bank they name would not get the new one.
std::string bankLinkProblem(const BankTarget& t);

// Why the target's memo file cannot be its own, or empty: a data file named
// like a memo file would be both files of the bank, and a memo name another
// bank's data file already uses (quiz.EDT of quiz.dat beside quiz.edb) would
// be taken from that bank.
std::string bankMemoClash(const BankTarget& t);

// The names of one maker: the target's files, the new bank while it is
// being made and while it waits to go in, the old bank while it is being
// replaced, and the lock that one maker of the target holds at a time.
struct HiddenBankNames {
  std::string dir;     // the target's folder
  std::string prefix;  // ".TITLE.fill-": what every hidden name starts with
  std::string data, memo;
  std::string newData, newMemo, readyData;
  std::string oldData, oldMemo;
  std::string lock;
};

// `maker` tells one maker from another: its process number.
HiddenBankNames hiddenBankNames(const std::string& data, const std::string& maker);

// Removes the new bank's files.
void removeNewBank(const HiddenBankNames& n);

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
  // whether to wait for it; without a wait the take fails and heldByAnother()
  // says why. An error text, empty on success; nothing is held then.
  std::string take(const std::string& path, const std::function<bool()>& onWait);
  bool heldByAnother() const { return heldByAnother_; }
  void release();

 private:
  platform::LockFile file_;
  std::string path_;
  bool heldByAnother_ = false;
};

// Puts right what makers of this target left when they ended before they
// were done (run under the lock, so no maker of this target is running,
// and before this one makes files of its own; it does not trust process
// numbers, which a restart hands out again). When the target's data file is
// missing, the killed maker had not put its bank in: its new memo file goes
// out again (its data file waiting under the ".new" name says the memo file
// had gone in), and the old bank it had moved aside comes back, memo file
// first, data file last. Then its files are removed, the ".new" name first,
// so that a recovery killed half-way is finished by the next one. Files
// that are `keep` (a question bank being read) are left alone.
void recoverStaleBanks(const HiddenBankNames& n, const std::string& keep);

struct InstallResult {
  DbError code = kOk;  // kErrSharing when another program has the old bank open
  std::string error;   // for the fill program's message; empty on success
};

// Moves the finished bank into place (the old bank is put back on a
// failure). The target never holds a data file with a memo file not its
// own: the new data file first waits under its ".new" name, the old data
// file leaves, then its memo file; the new memo file arrives and the new
// data file last (an open needs the data file, and refuses one whose memo
// file is missing). Killed in between, the target holds no data file and the
// old bank waits under the hidden names for the next maker to put back. An
// old bank another program has open is waited for while lockWaitTimeout
// runs, then not replaced.
InstallResult installNewBank(const HiddenBankNames& n);

// Called with the step's name ("ready", "old-data-out", "old-memo-out",
// "new-memo-in", "new-data-in") right after each rename of an install, for
// tests that stop or kill a maker there; nullptr for none.
void setInstallStepHookForTests(std::function<void(const char*)> hook);

}  // namespace recordstore
