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
#include <malloc.h>
#include <signal.h>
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
#include "platform/question_bank_check.h"
#include "platform/shared_file.h"
#include "platform/sqlite_db.h"
#include "platform/text.h"
#include "recordstore/commands.h"
#include "recordstore/exam_bank.h"
#include "recordstore/new_bank.h"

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
// right after the named step of the install, where a test kills it or lets
// it go on.
void stopAfterStepForTests() {
  static const char* const stopAfter = std::getenv("FILLEXAMBANK_STOP_AFTER");
  if (stopAfter)
    setInstallStepHookForTests([](const char* step) {
      if (std::strcmp(stopAfter, step) == 0) raise(SIGSTOP);
    });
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
  BankTarget t;
  HiddenBankNames names;
  NewBankLock lock;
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
  stopAfterStepForTests();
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
  if (const std::string error = resolveBankTarget(named, t); !error.empty()) return fail(error + untouched);
  if (overSource(t.data))
    return fail(o.target + " would be written over the question bank " + o.source + " (through the link to " + t.data +
                ")" + untouched);
  // Not even with --force: the other bank is not the one being replaced.
  if (const std::string error = bankMemoClash(t); !error.empty()) return fail(error + untouched);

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

  names = hiddenBankNames(t.data, std::to_string(getpid()));
  if (const std::string error = lock.take(names.lock, [&] {
        std::cerr << "fillexambank: another fill of " << t.data << " is running; waiting for it to finish\n";
        return true;
      });
      !error.empty())
    return fail(error + untouched);
  recoverStaleBanks(names, o.source);
  hadData = lexists(t.data);
  hadMemo = lexists(t.memo);
  if (hadData && !o.force) return fail(named + " already exists; give --force to replace it");
  if (hadMemo && !o.force)
    return fail(t.memo + " already exists (the memo file of " + named + "); give --force to replace it");
  if (const std::string error = bankLinkProblem(t); !error.empty()) return fail(error + untouched);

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
  if (const InstallResult r = installNewBank(names); r.code != kOk) return failNew(r.error);
  std::cout << written << " questions written to " << named;
  if (t.throughLink) std::cout << " (a link to " << t.data << ")";
  std::cout << "\n";
  return 0;
}

}  // namespace
