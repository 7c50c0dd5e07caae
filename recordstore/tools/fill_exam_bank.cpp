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
// what an ended fill of this account left behind, and puts back an old bank
// that it had taken out of the way; files under those names that another
// account owns stop it, named in its message. bankeditor's 新建考试库 makes
// its banks with the same steps (recordstore::makeNewBank).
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

const char* kindText(platform::FileKind kind) {
  switch (kind) {
    case platform::FileKind::Folder: return "a folder";
    case platform::FileKind::Fifo: return "a named pipe (FIFO)";
    case platform::FileKind::Device: return "a device";
    case platform::FileKind::Socket: return "a socket";
    case platform::FileKind::Link: return "a symbolic link";
    default: return "no regular file";
  }
}

// The message of a make that did not end with the bank in place.
std::string refusal(const NewBankOutcome& r, const Options& o) {
  const BankTarget& t = r.target;
  const std::string untouched = "; nothing was touched";
  std::string kept = "; nothing was kept";
  if (r.hadData)
    kept = "; the old bank " + t.named + " was kept";
  else if (r.hadMemo)
    kept = "; the old file " + replaceExtension(t.named, kMemoExtension) + " was kept";
  const std::string after = r.afterMaking() ? kept : untouched;
  const std::string why = r.err ? std::string(std::strerror(r.err)) : codeText(r.code);
  switch (r.step) {
    case NewBankStep::Made: return {};
    case NewBankStep::OverKept:
      return o.target + " would be written over the question bank " + o.source +
             (t.data.empty() ? " (its data or memo file is that file)" : " (through the link to " + t.data + ")") +
             untouched;
    case NewBankStep::BadTarget: return r.detail + untouched;
    case NewBankStep::NamedLikeMemo:
      return t.data + " is named like a memo file; an exam bank's data file needs another extension" + untouched;
    case NewBankStep::MemoOfAnother: return t.memo + " is the memo file of another bank beside " + t.data + untouched;
    case NewBankStep::NotAFile: return r.path + " is " + kindText(r.kind) + ", not an exam bank's file" + untouched;
    case NewBankStep::MakerBusy: return "another maker of the bank holds " + r.path + untouched;
    case NewBankStep::FolderNotWritable:
      return "this account may not write the folder " + r.path + " (" + why + ")" + untouched;
    case NewBankStep::NoLock:
      if (r.kind != platform::FileKind::Regular)
        return "cannot take the lock file " + r.path + ": it is " + kindText(r.kind) +
               ", not a regular file; remove it" + untouched;
      return "cannot take the lock file " + r.path + ": " + why + untouched;
    case NewBankStep::Leftovers: {
      std::string files;
      for (const ForeignFile& f : r.foreign)
        files += "\n  " + f.path + " (" + (f.kind == platform::FileKind::Regular ? "a file" : kindText(f.kind)) +
                 " owned by " + f.owner + ")";
      return "the folder holds files under a fill's hidden names that no fill of this account left; they were "
             "neither put in place nor removed (remove them once you know what they are):" +
             files + "\n" + untouched.substr(2);
    }
    case NewBankStep::Exists: return t.named + " already exists; give --force to replace it";
    case NewBankStep::MemoExists:
      return t.memo + " already exists (the memo file of " + t.named + "); give --force to replace it";
    case NewBankStep::MemoIsLink:
      return r.path + " is a symbolic link; only a memo file beside its data file can be replaced" + untouched;
    case NewBankStep::MemoNotTheBanks:
      return r.path + " is not the memo file of " + t.data + ", the bank " + t.named + " names" + untouched;
    case NewBankStep::HardLinks:
      return r.path + " has other hard links, which replacing it would leave on the old bank" + untouched;
    case NewBankStep::Create: return "cannot create the new bank beside " + t.data + ": " + why + kept;
    case NewBankStep::Open: return "cannot open the new bank: " + why + kept;
    case NewBankStep::Password: return "cannot set the password of the new bank: " + why + kept;
    case NewBankStep::Fill: return r.detail + kept;
    case NewBankStep::Exception: return "the exam bank cannot be filled (" + r.detail + ")" + kept;
    case NewBankStep::InUse: return t.data + " is in use by another program" + kept;
    case NewBankStep::OldNotWritable: return t.data + " cannot be replaced: this account may not write it" + kept;
    case NewBankStep::Install:
      if (r.err) return r.path + " cannot be made: " + why + kept;
      if (r.path.empty()) return "the new bank cannot be written to the disk" + kept;
      return r.path + " cannot be replaced: " + why + kept;
  }
  return "the exam bank was not made" + kept;
}

// One run: what it fills from, and what it writes.
struct Fill {
  Options o;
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
    // Memory ran out (or the like) before the making: no half bank exists.
    return fail(std::string("the exam bank cannot be filled (") + e.what() + "); nothing was touched");
  }
}

namespace {

int Fill::run() {
  if (!platform::file_exists(o.source)) return fail("the question bank " + o.source + " does not exist");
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
  const std::string untouched = "; nothing was touched";
  if (check == platform::sql::BankCheck::Busy)
    return fail(o.source + " is in use by another program; try again later" + untouched);
  if (check != platform::sql::BankCheck::Ok || !bank.exec("PRAGMA query_only = 1") ||
      !bank.exec("PRAGMA mmap_size = 1073741824"))
    return fail(o.source + " is not a question bank (no ordinary t_question table with the question columns)");

  NewBankRequest request;
  request.target = o.target;
  request.replace = o.force;
  request.keep = {o.source};
  switch (o.password) {
    case Options::Password::Shared: {
      const auto shared = contentkit::decipher_shared_bank_password();
      if (shared.state != contentkit::SharedPasswordState::Ok)
        return fail(contentkit::shared_password_problem_text(shared.state));
      request.password = shared.password;
      break;
    }
    case Options::Password::Stdin:
      request.password = platform::utf8_to_gbk(platform::read_hidden_line("Exam-bank password: "));
      break;
    case Options::Password::Given:
      request.password = platform::utf8_to_gbk(o.givenPassword);
      break;
    case Options::Password::None:
      break;
  }
  if (request.password == "?") return fail("the password \"?\" cannot protect an exam bank");
  const AtScopeExit wipe([&] { std::fill(request.password.begin(), request.password.end(), ' '); });

  platform::sql::RecordSet rows;
  if (!rows.open(bank, kQuestionsSql))
    return fail(o.source + " cannot be read (the question bank is damaged or locked)" + untouched);
  request.waitForMaker = [](const std::string& data) {
    std::cerr << "fillexambank: another fill of " << data << " is running; waiting for it to finish\n";
    return true;
  };
  size_t written = 0;
  request.fill = [&](Database& db) -> std::string {
    std::vector<ExamQuestion> questions;
    while (!rows.eof() || !questions.empty()) {
      for (; !rows.eof() && questions.size() < kBatch; rows.next()) questions.push_back(examQuestionFromRow(rows));
      if (rows.failed())
        return "question " + std::to_string(written + questions.size() + 1) + " of " + o.source +
               " cannot be read (the question bank is damaged or locked)";
      size_t failedAt = size_t(-1);
      if (const DbError code = appendExamQuestions(db, questions, &failedAt); code != kOk) {
        std::string which = "the questions";
        std::string why = codeText(code);
        if (failedAt < questions.size()) {
          const ExamQuestion& q = questions[failedAt];
          which = "question " + std::to_string(written + failedAt + 1) + " (number " +
                  platform::gbk_to_utf8(q.number) + ")";
          if (const std::string m = misfit(q); !m.empty()) why = m + ": " + why;
        }
        return which + " cannot be written: " + why;
      }
      written += questions.size();
      questions.clear();
    }
    rows.close();
    bank.close();
    return {};
  };
  const NewBankOutcome made = makeNewBank(request);
  if (made.step != NewBankStep::Made) return fail(refusal(made, o));
  std::cout << written << " questions written to " << made.target.named;
  if (made.target.throughLink) std::cout << " (a link to " << made.target.data << ")";
  std::cout << "\n";
  return 0;
}

}  // namespace
