// fillexambank: fills a new exam bank with every question of a question bank.
//
//   fillexambank [--force] [--password-stdin | --password TEXT | --no-password] SOURCE.tk TARGET.edb
//
// The exam bank is protected by the shared exam-bank password of suite.ini
// (beside this program) unless another password is read from standard input
// (--password-stdin), given on the command line (--password, visible to
// other users of the machine) or refused (--no-password). An existing
// target is kept unless --force is given. The password is never printed.
//
// The bank is built under hidden names beside the target
// (".TITLE.fill-PID.edb" and its memo file) and moved into place only once
// it is complete, so a fill that fails or is killed leaves the old bank (or
// none), never a part of one. A later fill of the same target removes what
// a fill whose process is gone left behind, and puts back an old bank that
// such a fill had taken out of the way.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "contentkit/shared_password.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/gbk.h"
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

// The names of one fill: the target's files, the new bank while it is
// being made, and the old bank while it is being replaced.
struct FillNames {
  std::string dir;     // the target's folder
  std::string prefix;  // ".TITLE.fill-": what every temporary name starts with
  std::string data, memo;
  std::string newData, newMemo;
  std::string oldData, oldMemo;
};

const char* const kTempSuffixes[] = {".edb", ".EDT", ".old.edb", ".old.EDT"};

FillNames fillNames(const std::string& target, pid_t pid) {
  FillNames n;
  const size_t slash = target.rfind('/');
  n.dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  n.prefix = "." + fileTitleOf(target) + ".fill-";
  n.data = target;
  n.memo = replaceExtension(target, kMemoExtension);
  const std::string base = (n.dir == "/" ? "" : n.dir) + "/" + n.prefix + std::to_string(pid);
  n.newData = base + kTempSuffixes[0];
  n.newMemo = base + kTempSuffixes[1];
  n.oldData = base + kTempSuffixes[2];
  n.oldMemo = base + kTempSuffixes[3];
  return n;
}

void removeNewBank(const FillNames& n) {
  std::remove(n.newData.c_str());
  std::remove(n.newMemo.c_str());
}

bool processGone(pid_t pid) { return pid == getpid() || (kill(pid, 0) != 0 && errno == ESRCH); }

platform::FileCause openExclusively(platform::SharedFile& f, const std::string& path) {
  platform::SharedFile::OpenFlags flags;
  flags.access = platform::FileAccess::ReadWrite;
  flags.share = platform::FileShare::Exclusive;
  return f.open(path, flags);
}

// Whether a program holds the file open (a fill opens its new bank exclusively).
bool inUse(const std::string& path) {
  platform::SharedFile f;
  return openExclusively(f, path) == platform::FileCause::SharingViolation;
}

// What fills of this target left behind when their process ended before
// they were done: an old bank taken out of the way before the new one
// arrived is put back (memo file first, data file last), the rest is
// removed. Files of a fill still running, and the source, are left alone.
// (Called before this run makes files of its own.)
void recoverStaleFills(const FillNames& n, const std::string& source) {
  DIR* d = opendir(n.dir.c_str());
  if (!d) return;
  std::vector<pid_t> pids;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.compare(0, n.prefix.size(), n.prefix) != 0) continue;
    size_t end = n.prefix.size();
    while (end < name.size() && end - n.prefix.size() < 10 && name[end] >= '0' && name[end] <= '9') ++end;
    if (end == n.prefix.size()) continue;
    const auto suffix = std::find(std::begin(kTempSuffixes), std::end(kTempSuffixes), name.substr(end));
    const pid_t pid = pid_t(std::stoll(name.substr(n.prefix.size(), end - n.prefix.size())));
    if (suffix != std::end(kTempSuffixes) && processGone(pid) && std::find(pids.begin(), pids.end(), pid) == pids.end())
      pids.push_back(pid);
  }
  closedir(d);
  for (pid_t pid : pids) {
    const FillNames stale = fillNames(n.data, pid);
    const std::string files[] = {stale.newData, stale.newMemo, stale.oldData, stale.oldMemo};
    if (std::any_of(std::begin(files), std::end(files),
                    [&](const std::string& f) { return platform::same_file(f, source) || inUse(f); }))
      continue;
    if (platform::file_exists(stale.oldData) && !platform::file_exists(n.data)) {
      if (platform::file_exists(stale.oldMemo)) std::rename(stale.oldMemo.c_str(), n.memo.c_str());
      std::rename(stale.oldData.c_str(), n.data.c_str());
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

// Moves the finished bank into place; an error text, empty on success (the
// old bank is then put back). The target never holds a data file with a
// memo file not its own: the old data file leaves first, then its memo
// file; the new memo file arrives first and the new data file last (an
// open needs the data file, and refuses one whose memo file is missing).
// Killed in between, the target is absent and the old bank waits under the
// fill's names for the next run to put back.
std::string install(const FillNames& n) {
  if (!syncPath(n.newData) || !syncPath(n.newMemo)) return "the new bank cannot be written to the disk";
  // Nobody may have the old bank open while it is replaced.
  platform::SharedFile guard;
  const bool hadData = platform::file_exists(n.data);
  if (hadData) {
    const platform::FileCause c = openExclusively(guard, n.data);
    if (c == platform::FileCause::SharingViolation) return n.data + " is in use by another program";
    if (c != platform::FileCause::None) return n.data + " cannot be replaced";
  }
  const bool hadMemo = platform::file_exists(n.memo);
  const auto move = [](const std::string& from, const std::string& to, std::string* error) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    if (error) *error = to + " cannot be made: " + std::strerror(errno);
    return false;
  };
  const auto putBack = [&](bool memoOut) {
    if (memoOut) move(n.oldMemo, n.memo, nullptr);
    if (hadData) move(n.oldData, n.data, nullptr);
  };
  std::string error;
  if (hadData && !move(n.data, n.oldData, &error)) return error;
  if (hadMemo && !move(n.memo, n.oldMemo, &error)) {
    putBack(false);
    return error;
  }
  if (!move(n.newMemo, n.memo, &error)) {
    putBack(hadMemo);
    return error;
  }
  if (!move(n.newData, n.data, &error)) {
    move(n.memo, n.newMemo, nullptr);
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

// What a failure leaves, for its message.
std::string keptText(bool hadBank, const std::string& target) {
  return hadBank ? "; the old bank " + target + " was kept" : "; nothing was kept";
}

int fill(const Options& o, const FillNames& names, bool& hadBank);

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::cerr << kUsage;
    return 2;
  }
  // The batches' large buffers are kept for the next batch rather than
  // given back to the system and faulted in again.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  std::string target = o.target;
  addDefaultExtension(target, kDataExtension);
  const FillNames names = fillNames(target, getpid());
  bool hadBank = false;
  try {
    return fill(o, names, hadBank);
  } catch (const std::exception& e) {
    // Memory ran out (or the like): no half bank stays behind.
    DbCloseAll();
    removeNewBank(names);
    return fail(std::string("the exam bank cannot be filled (") + e.what() + ")" + keptText(hadBank, target));
  }
}

namespace {

int fill(const Options& o, const FillNames& names, bool& hadBank) {
  if (!platform::file_exists(o.source)) return fail("the question bank " + o.source + " does not exist");
  const std::string& target = names.data;
  // Before anything is opened or created: the new bank must not be moved
  // over the question bank it is filled from.
  if (!fileCreatedOver(target, true, {o.source}).empty())
    return fail(o.target + " would be written over the question bank " + o.source +
                " (its data or memo file is that file); nothing was touched");

  platform::sql::Database bank;
  platform::sql::RecordSet rows;
  // The question bank is only read, straight from the page cache (mapped)
  // rather than a system call per 1 KB page.
  if (!bank.open(o.source) || !bank.exec("PRAGMA query_only = 1") || !bank.exec("PRAGMA mmap_size = 1073741824") ||
      !rows.open(bank, kQuestionsSql))
    return fail(o.source + " is not a question bank (no readable t_question table with the question columns)");

  recoverStaleFills(names, o.source);
  hadBank = platform::file_exists(target);
  if (hadBank && !o.force) return fail(target + " already exists; give --force to replace it");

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

  const std::string kept = keptText(hadBank, target);
  // Every failure from here on closes the new bank and removes it.
  const auto failNew = [&](const std::string& message) {
    DbCloseAll();
    removeNewBank(names);
    return fail(message + kept);
  };
  if (!DbCreate(names.newData, examBankFields()))
    return failNew("cannot create the new bank beside " + target + ": " + codeText(DbLastError()));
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
  if (const std::string error = install(names); !error.empty()) return failNew(error);
  std::cout << written << " questions written to " << target << "\n";
  return 0;
}

}  // namespace
