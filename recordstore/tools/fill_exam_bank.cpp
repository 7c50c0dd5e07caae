// fillexambank: fills a new exam bank with every question of a question bank.
//
//   fillexambank [--force] [--password-stdin | --password TEXT | --no-password] SOURCE.tk TARGET.edb
//
// The exam bank is protected by the shared exam-bank password of suite.ini
// (beside this program) unless another password is read from standard input
// (--password-stdin), given on the command line (--password, visible to
// other users of the machine) or refused (--no-password). The password is
// never printed.
//
// An existing target (its data file or its memo file) is replaced only
// with --force. A target named through symbolic links is filled where the
// links lead; one whose files have other hard links is refused.
//
// Fills of one target take turns on a lock file beside it
// (".TITLE.fill-lock"). The bank is built under hidden names beside the
// target (".TITLE.fill-PID.edb" and its memo file) and moved into place only
// once it is complete, so a fill that fails or is killed leaves the old bank
// (or none), never a part of one. The next fill of the same target removes
// what an ended fill left behind, and puts back an old bank that it had
// taken out of the way.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "contentkit/shared_password.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/gbk.h"
#include "platform/lock_file.h"
#include "platform/question_bank_check.h"
#include "platform/shared_file.h"
#include "platform/sqlite_db.h"
#include "platform/text.h"
#include "recordstore/commands.h"
#include "recordstore/exam_bank.h"

namespace {

using namespace recordstore;

const char* const kUsage =
    "usage: fillexambank [--force] [--password-stdin | --password TEXT | --no-password] SOURCE.tk TARGET.edb\n";

struct Options {
  bool force = false;
  enum class Password { Shared, Stdin, Given, None } password = Password::Shared;
  std::string givenPassword;  // UTF-8
  std::string source, target;
};

bool parse(int argc, char** argv, Options& o) {
  std::vector<std::string> paths;
  int passwordOptions = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--force") {
      o.force = true;
    } else if (a == "--password-stdin") {
      o.password = Options::Password::Stdin;
      ++passwordOptions;
    } else if (a == "--no-password") {
      o.password = Options::Password::None;
      ++passwordOptions;
    } else if (a == "--password" && i + 1 < argc) {
      o.password = Options::Password::Given;
      o.givenPassword = argv[++i];
      ++passwordOptions;
    } else if (a == "--") {
      for (++i; i < argc; ++i) paths.push_back(argv[i]);
    } else if (a.size() > 1 && a[0] == '-') {
      return false;
    } else {
      paths.push_back(a);
    }
  }
  if (paths.size() != 2 || passwordOptions > 1) return false;
  o.source = paths[0];
  o.target = paths[1];
  return true;
}

int fail(const std::string& message) {
  std::cerr << "fillexambank: " << message << "\n";
  return 1;
}

std::string codeText(DbError code) { return platform::gbk_to_utf8(dbErrorText(code)); }

// The question bank's rows with the columns an exam bank takes.
const std::string kQuestionsSql = std::string("select ") + kExamQuestionColumns + " from t_question order by rowid";

// The test hook: FILLEXAMBANK_STOP_AFTER=STEP stops the program (SIGSTOP)
// right after the named step, where a test kills it or lets it go on.
void reached(const char* step) {
  static const char* const stopAfter = std::getenv("FILLEXAMBANK_STOP_AFTER");
  if (stopAfter && std::strcmp(stopAfter, step) == 0) raise(SIGSTOP);
}

bool lexists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

bool isLink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The bank a fill replaces: the named data file with its links resolved,
// and the memo file beside it. Renames replace directory entries, so they
// must happen where the files are, not on the links that name them.
struct Target {
  std::string named;  // as given, with the default extension
  std::string data;   // absolute, links resolved
  std::string memo;
  bool throughLink = false;
};

// An error text, empty when `t` is set.
std::string resolveTarget(const std::string& named, Target& t) {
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

// Why the bank cannot be replaced where it is, or empty: renaming over a
// link or over a file with other hard links would leave the other names on
// the old files, and the bank they name would not get what is reported.
std::string linkProblem(const Target& t) {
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

// The names of one fill: the target's files, the new bank while it is
// being made and while it waits to go in, the old bank while it is being
// replaced, and the lock that one fill of the target holds at a time.
struct FillNames {
  std::string dir;     // the target's folder
  std::string prefix;  // ".TITLE.fill-": what every hidden name starts with
  std::string data, memo;
  std::string newData, newMemo, readyData;
  std::string oldData, oldMemo;
  std::string lock;
};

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

// `fill` tells one fill from another: its process number.
FillNames fillNames(const std::string& data, const std::string& fill) {
  FillNames n;
  const size_t slash = data.rfind('/');
  n.dir = slash == 0 ? "/" : data.substr(0, slash);
  n.prefix = hiddenPrefix(n.dir, fileTitleOf(data));
  n.data = data;
  n.memo = replaceExtension(data, kMemoExtension);
  const std::string folder = n.dir == "/" ? "" : n.dir;
  const std::string base = folder + "/" + n.prefix + fill;
  n.newData = base + kTempSuffixes[0];
  n.newMemo = base + kTempSuffixes[1];
  n.readyData = base + kTempSuffixes[2];
  n.oldData = base + kTempSuffixes[3];
  n.oldMemo = base + kTempSuffixes[4];
  n.lock = folder + "/" + n.prefix + "lock";
  return n;
}

void removeNewBank(const FillNames& n) {
  std::remove(n.newData.c_str());
  std::remove(n.newMemo.c_str());
  std::remove(n.readyData.c_str());
}

// An exclusive lock on a fixed name beside the target, held by one fill at a
// time from the recovery of leftovers to its last rename: fills of one
// target run one after another, and hidden files that nobody's lock covers
// belong to a fill that has ended. The lock file goes when it is released.
// Any account's fill may take it, whoever made it.
class FillLock {
 public:
  FillLock() = default;
  FillLock(const FillLock&) = delete;
  FillLock& operator=(const FillLock&) = delete;
  ~FillLock() { release(); }

  // Takes the lock, waiting while another fill holds it (`onWait` is called
  // once, before the wait). An error text, empty on success; nothing is
  // held then.
  std::string take(const std::string& path, const std::function<void()>& onWait) {
    bool waited = false;
    for (;;) {
      bool making = false;
      if (const int err = file_.open(path, &making))
        return (making ? "cannot make the lock file " : "cannot open the lock file ") + path + ": " + std::strerror(err);
      int rc = file_.try_lock();
      if (rc == EWOULDBLOCK) {
        if (!waited) onWait();
        waited = true;
        rc = file_.lock();
      }
      if (rc != 0) {
        file_.close();
        return "cannot lock " + path + ": " + std::strerror(rc);
      }
      // The fill that held it may have removed it on the way out.
      if (file_.is_named(path)) {
        path_ = path;
        return {};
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

// Puts right what fills of this target left when they ended before they
// were done (run under the lock, so no fill of this target is running, and
// before this run makes files of its own; it does not trust process
// numbers, which a restart hands out again). When the target's data file is
// missing, the killed fill had not put its bank in: its new memo file goes
// out again (its data file waiting under the ".new" name says the memo file
// had gone in), and the old bank it had moved aside comes back, memo file
// first, data file last. Then its files are removed, the ".new" name first,
// so that a recovery killed half-way is finished by the next one. Files of
// a fill that are the question bank being read are left alone.
void recoverStaleFills(const FillNames& n, const std::string& source) {
  DIR* d = opendir(n.dir.c_str());
  if (!d) return;
  std::vector<std::string> pids;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.compare(0, n.prefix.size(), n.prefix) != 0) continue;
    size_t end = n.prefix.size();
    while (end < name.size() && end - n.prefix.size() < 10 && name[end] >= '0' && name[end] <= '9') ++end;
    if (end == n.prefix.size()) continue;
    const std::string pid = name.substr(n.prefix.size(), end - n.prefix.size());
    if (std::find(std::begin(kTempSuffixes), std::end(kTempSuffixes), name.substr(end)) != std::end(kTempSuffixes) &&
        std::find(pids.begin(), pids.end(), pid) == pids.end())
      pids.push_back(pid);
  }
  closedir(d);
  for (const std::string& pid : pids) {
    const FillNames stale = fillNames(n.data, pid);
    const std::string files[] = {stale.readyData, stale.newData, stale.newMemo, stale.oldData, stale.oldMemo};
    const auto isSource = [&](const std::string& f) { return platform::same_file(f, source); };
    if (std::any_of(std::begin(files), std::end(files), isSource)) continue;
    if (!lexists(n.data)) {
      if (lexists(stale.readyData) && !lexists(stale.newMemo) && lexists(n.memo))
        std::rename(n.memo.c_str(), stale.newMemo.c_str());
      if (lexists(stale.oldMemo)) std::rename(stale.oldMemo.c_str(), n.memo.c_str());
      if (lexists(stale.oldData)) std::rename(stale.oldData.c_str(), n.data.c_str());
    }
    for (const auto& f : files) std::remove(f.c_str());
  }
}

bool syncPath(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

platform::FileCause openExclusively(platform::SharedFile& f, const std::string& path) {
  platform::SharedFile::OpenFlags flags;
  flags.access = platform::FileAccess::ReadWrite;
  flags.share = platform::FileShare::Exclusive;
  return f.open(path, flags);
}

// Moves the finished bank into place; an error text, empty on success (the
// old bank is then put back). The target never holds a data file with a
// memo file not its own: the new data file first waits under its ".new"
// name, the old data file leaves, then its memo file; the new memo file
// arrives and the new data file last (an open needs the data file, and
// refuses one whose memo file is missing). Killed in between, the target
// holds no data file and the old bank waits under the fill's names for the
// next run to put back.
std::string install(const FillNames& n) {
  if (!syncPath(n.newData) || !syncPath(n.newMemo)) return "the new bank cannot be written to the disk";
  // Nobody may have the old bank open while it is replaced.
  platform::SharedFile guard;
  const bool hadData = lexists(n.data);
  if (hadData) {
    const platform::FileCause c = openExclusively(guard, n.data);
    if (c == platform::FileCause::SharingViolation) return n.data + " is in use by another program";
    if (c != platform::FileCause::None) return n.data + " cannot be replaced";
  }
  const bool hadMemo = lexists(n.memo);
  const auto move = [](const std::string& from, const std::string& to, const char* step, std::string* error) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
      if (error) *error = to + " cannot be made: " + std::strerror(errno);
      return false;
    }
    if (step) reached(step);
    return true;
  };
  const auto putBack = [&](bool memoOut) {
    if (memoOut) move(n.oldMemo, n.memo, nullptr, nullptr);
    if (hadData) move(n.oldData, n.data, nullptr, nullptr);
  };
  std::string error;
  if (!move(n.newData, n.readyData, "ready", &error)) return error;
  if (hadData && !move(n.data, n.oldData, "old-data-out", &error)) return error;
  if (hadMemo && !move(n.memo, n.oldMemo, "old-memo-out", &error)) {
    putBack(false);
    return error;
  }
  if (!move(n.newMemo, n.memo, "new-memo-in", &error)) {
    putBack(hadMemo);
    return error;
  }
  if (!move(n.readyData, n.data, "new-data-in", &error)) {
    move(n.memo, n.newMemo, nullptr, nullptr);
    putBack(hadMemo);
    return error;
  }
  syncPath(n.dir);
  std::remove(n.oldData.c_str());
  std::remove(n.oldMemo.c_str());
  return {};
}

// Why a question does not fit the exam bank's fields, for the message.
std::string misfit(const ExamQuestion& q) {
  for (const auto& f : examBankFields()) {
    if (f.type != int32_t(FieldType::Text)) continue;
    const size_t size = f.name == "number" ? q.number.size() : q.key.size();
    if (size > size_t(f.width))
      return "its " + f.name + " takes " + std::to_string(size) + " bytes, the field holds " + std::to_string(f.width);
  }
  for (auto [name, v] : {std::pair{"type", q.type}, std::pair{"keycount", q.keycount}})
    if (v < INT32_MIN || v > INT32_MAX) return std::string("its ") + name + " " + std::to_string(v) + " is no 32-bit number";
  if (std::isfinite(q.value) && std::fabs(q.value) > FLT_MAX)
    return "its value " + std::to_string(q.value) + " is beyond the range of the value field";
  return {};
}

// Questions are appended this many at a time.
constexpr size_t kBatch = 4096;

// One run: what it fills, its names, and the lock it holds until the
// program ends (also while a failure is cleaned up).
struct Fill {
  Options o;
  Target t;
  FillNames names;
  FillLock lock;
  bool hadData = false, hadMemo = false;

  // What a failure leaves, for its message.
  std::string keptText() const {
    if (hadData) return "; the old bank " + t.named + " was kept";
    if (hadMemo) return "; the old file " + replaceExtension(t.named, kMemoExtension) + " was kept";
    return "; nothing was kept";
  }
  int run();
};

}  // namespace

int main(int argc, char** argv) {
  Fill f;
  if (!parse(argc, argv, f.o)) {
    std::cerr << kUsage;
    return 2;
  }
  // The batches' large buffers are kept for the next batch rather than
  // given back to the system and faulted in again.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  try {
    return f.run();
  } catch (const std::exception& e) {
    // Memory ran out (or the like): no half bank stays behind.
    DbCloseAll();
    if (!f.names.newData.empty()) removeNewBank(f.names);
    return fail(std::string("the exam bank cannot be filled (") + e.what() + ")" + f.keptText());
  }
}

namespace {

int Fill::run() {
  if (!platform::file_exists(o.source)) return fail("the question bank " + o.source + " does not exist");
  std::string named = o.target;
  addDefaultExtension(named, kDataExtension);
  const auto overSource = [&](const std::string& target) {
    return !fileCreatedOver(target, true, {o.source}).empty();
  };
  const std::string untouched = "; nothing was touched";
  // Before anything is opened or created: the new bank must not be moved
  // over the question bank it is filled from.
  if (overSource(named))
    return fail(o.target + " would be written over the question bank " + o.source +
                " (its data or memo file is that file)" + untouched);
  if (const std::string error = resolveTarget(named, t); !error.empty()) return fail(error + untouched);
  if (overSource(t.data))
    return fail(o.target + " would be written over the question bank " + o.source + " (through the link to " + t.data +
                ")" + untouched);

  platform::sql::Database bank;
  // The question bank is only read, straight from the page cache (mapped)
  // rather than a system call per 1 KB page; bankeditor's test of a bank
  // decides what is one.
  // A bank another program is writing is waited for as bankeditor waits,
  // then named busy: that says nothing of what the file is.
  const auto check = [&] {
    if (!bank.open(o.source)) return platform::sql::BankCheck::NotQuestionBank;
    bank.wait_when_busy(platform::sql::kBankBusyWaitMs);
    return platform::sql::check_question_table(bank.handle());
  }();
  if (check == platform::sql::BankCheck::Busy)
    return fail(o.source + " is in use by another program; try again later" + untouched);
  if (check != platform::sql::BankCheck::Ok || !bank.exec("PRAGMA query_only = 1") ||
      !bank.exec("PRAGMA mmap_size = 1073741824"))
    return fail(o.source + " is not a question bank (no ordinary t_question table with the question columns)");

  std::string password;  // GBK
  switch (o.password) {
    case Options::Password::Shared: {
      const auto shared = contentkit::decipher_shared_bank_password();
      if (shared.state != contentkit::SharedPasswordState::Ok)
        return fail(contentkit::shared_password_problem_text(shared.state));
      password = shared.password;
      break;
    }
    case Options::Password::Stdin:
      password = platform::utf8_to_gbk(platform::read_hidden_line("Exam-bank password: "));
      break;
    case Options::Password::Given:
      password = platform::utf8_to_gbk(o.givenPassword);
      break;
    case Options::Password::None:
      break;
  }
  if (password == "?") return fail("the password \"?\" cannot protect an exam bank");

  names = fillNames(t.data, std::to_string(getpid()));
  if (const std::string error = lock.take(names.lock, [&] {
        std::cerr << "fillexambank: another fill of " << t.data << " is running; waiting for it to finish\n";
      });
      !error.empty())
    return fail(error + untouched);
  recoverStaleFills(names, o.source);
  hadData = lexists(t.data);
  hadMemo = lexists(t.memo);
  if (hadData && !o.force) return fail(named + " already exists; give --force to replace it");
  if (hadMemo && !o.force)
    return fail(t.memo + " already exists (the memo file of " + named + "); give --force to replace it");
  if (const std::string error = linkProblem(t); !error.empty()) return fail(error + untouched);

  platform::sql::RecordSet rows;
  if (!rows.open(bank, kQuestionsSql))
    return fail(o.source + " cannot be read (the question bank is damaged or locked)" + untouched);

  const std::string kept = keptText();
  // Every failure from here on closes the new bank and removes it.
  const auto failNew = [&](const std::string& message) {
    DbCloseAll();
    removeNewBank(names);
    return fail(message + kept);
  };
  if (!DbCreate(names.newData, examBankFields()))
    return failNew("cannot create the new bank beside " + t.data + ": " + codeText(DbLastError()));
  // Nobody else opens the bank while it is being filled.
  DbOpenOptions open;
  open.share = 4;
  if (!DbOpen(names.newData, open)) return failNew("cannot open the new bank: " + codeText(DbLastError()));
  if (!password.empty() && !DbSetPassword(password))
    return failNew("cannot set the password of the new bank: " + codeText(DbLastError()));
  std::fill(password.begin(), password.end(), ' ');

  Database* db = DatabaseRegistry::instance().current();
  size_t written = 0;
  std::vector<ExamQuestion> questions;
  while (!rows.eof() || !questions.empty()) {
    for (; !rows.eof() && questions.size() < kBatch; rows.next()) questions.push_back(examQuestionFromRow(rows));
    if (rows.failed())
      return failNew("question " + std::to_string(written + questions.size() + 1) + " of " + o.source +
                     " cannot be read (the question bank is damaged or locked)");
    size_t failedAt = size_t(-1);
    const DbError code = db ? appendExamQuestions(*db, questions, &failedAt) : kErrNoCurrentDatabase;
    if (code != kOk) {
      std::string which = "the questions";
      std::string why = codeText(code);
      if (failedAt < questions.size()) {
        const ExamQuestion& q = questions[failedAt];
        which = "question " + std::to_string(written + failedAt + 1) + " (number " + platform::gbk_to_utf8(q.number) + ")";
        if (const std::string m = misfit(q); !m.empty()) why = m + ": " + why;
      }
      return failNew(which + " cannot be written: " + why);
    }
    written += questions.size();
    questions.clear();
  }
  DbCloseAll();
  rows.close();
  bank.close();
  if (const std::string error = install(names); !error.empty()) return failNew(error);
  std::cout << written << " questions written to " << named;
  if (t.throughLink) std::cout << " (a link to " << t.data << ")";
  std::cout << "\n";
  return 0;
}

}  // namespace
