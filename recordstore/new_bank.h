// A new exam bank that appears only whole: it is made under hidden names
// beside its target (".TITLE.fill-ID.edb" and its memo file) and moved into
// place once complete, data file last. Whoever makes banks this way (the
// fill program, bankeditor's new-exam-bank button) takes turns with the
// others on a lock file beside the target (".TITLE.fill-lock") and first
// puts right what an ended maker left there.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/lock_file.h"
#include "platform/shared_file.h"
#include "recordstore/database.h"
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

// A file at a maker's hidden name (or the target's memo file that a maker
// would move) that this account's makers did not leave: another account
// owns it, or it is no regular file of one link. Never installed, moved
// or removed.
struct ForeignFile {
  std::string path;
  std::string owner;  // the account's name, or its number
  platform::FileKind kind = platform::FileKind::Regular;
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
//
// Only this account's own files are put back or removed: the folder may be
// one that other accounts write too (a class's shared folder), and a file
// planted under a hidden name would otherwise become the bank. When any
// file it would act on is foreign, nothing at all is done and those files
// are answered.
std::vector<ForeignFile> recoverStaleBanks(const HiddenBankNames& n, const std::string& keep);

// What makes a new bank (bankeditor's new-exam-bank button, the fill
// program): one sequence for both, in this order. The target is resolved
// (links followed) and refused when the new bank would be written over a
// `keep` file, when it is named like a memo file or its memo name is
// another bank's, or when a name holds no regular file. Then the lock is
// taken, leftovers of ended makers are put right, an existing bank is
// refused unless `replace`, and a target whose replacement would leave
// other names on the old files (links) is refused. The bank is made under
// hidden names (made new, never through anything already there), opened
// alone, protected, filled, closed and moved into place; on a failure from
// the making on, its files go again and the old bank stays.
struct NewBankRequest {
  std::string target;             // the data file as named (UTF-8)
  std::string password;           // GBK; empty: no password
  bool replace = false;           // an existing bank (or memo file) may be replaced
  std::vector<std::string> keep;  // question banks in use: never written over
  // Asked once, with the data file where the links lead, when another
  // maker of it holds the lock: whether to wait for it. None: not waited for.
  std::function<bool(const std::string& data)> waitForMaker;
  // Fills the new bank (open alone, and current); the caller's own words
  // for a failure, empty on success. None: the bank stays empty.
  std::function<std::string(Database&)> fill;
};

enum class NewBankStep {
  Made,
  OverKept,           // `path`: the kept file the bank would be written over
  BadTarget,          // `detail`: a link to nothing, a current folder that cannot be read
  NamedLikeMemo,      // the data file's name is a memo file's
  MemoOfAnother,      // `path`: the memo name belongs to another bank
  NotAFile,           // `path` is a `kind`
  MakerBusy,          // another maker of the target holds `path`, the lock file
  FolderNotWritable,  // `path`: the target's folder; `err`
  NoLock,             // `path`: the lock file cannot be made, opened or locked; `err`; `kind`
                      // when no regular file stands there
  Leftovers,          // `foreign`: what this account's makers did not leave
  Exists,             // the data file is there and `replace` is not given
  MemoExists,         // the memo file is there and `replace` is not given
  MemoIsLink,         // `path`: the memo file is a symbolic link
  MemoNotTheBanks,    // `path`: the named memo file is not the memo file of the linked bank
  HardLinks,          // `path` has other hard links
  Create,             // `code` (`err` when the hidden names could not be made)
  Open,               // `code`
  Password,           // `code`
  Fill,               // `detail`: the fill's own words
  Exception,          // `detail`: what went wrong (memory ran out, or the like)
  InUse,              // another program has the old bank open
  OldNotWritable,     // `path`: this account may not write the old bank
  Install,            // `path` cannot be made by a rename (`err`), or `code`
};

struct NewBankOutcome {
  NewBankStep step = NewBankStep::Made;
  BankTarget target;
  std::string path;
  std::string detail;
  DbError code = kOk;
  int err = 0;
  platform::FileKind kind = platform::FileKind::Regular;
  std::vector<ForeignFile> foreign;
  bool hadData = false, hadMemo = false;  // the target's files were there
  // Whether the step came after the making began (an old bank was kept),
  // rather than before anything was touched.
  bool afterMaking() const { return step >= NewBankStep::Create; }
};

NewBankOutcome makeNewBank(const NewBankRequest& request);

// Called with the step's name ("ready", "old-data-out", "old-memo-out",
// "new-memo-in", "new-data-in") right after each rename of an install, for
// tests that stop or kill a maker there; nullptr for none.
void setInstallStepHookForTests(std::function<void(const char*)> hook);

}  // namespace recordstore
