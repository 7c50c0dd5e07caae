// fillexambank: fills a new exam bank with every question of a question bank.
//
//   fillexambank [--force] [--password-stdin | --password TEXT | --no-password] SOURCE.tk TARGET.edb
//
// The exam bank is protected by the shared exam-bank password of suite.ini
// (beside this program) unless another password is read from standard input
// (--password-stdin), given on the command line (--password, visible to
// other users of the machine) or refused (--no-password). An existing
// target is kept unless --force is given. The password is never printed.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "contentkit/shared_password.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/gbk.h"
#include "platform/sqlite_db.h"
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

void removeBank(const std::string& target) {
  std::string data = target;
  addDefaultExtension(data, kDataExtension);
  std::remove(data.c_str());
  std::remove(replaceExtension(target, kMemoExtension).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::cerr << kUsage;
    return 2;
  }

  if (!platform::file_exists(o.source)) return fail("the question bank " + o.source + " does not exist");
  platform::sql::Database bank;
  platform::sql::RecordSet rows;
  if (!bank.open(o.source) || !rows.open(bank, kQuestionsSql))
    return fail(o.source + " is not a question bank (no readable t_question table with the question columns)");

  std::string target = o.target;
  addDefaultExtension(target, kDataExtension);
  if (platform::file_exists(target) && !o.force)
    return fail(target + " already exists; give --force to replace it");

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

  if (!DbCreate(target, examBankFields())) return fail("cannot create " + target + ": " + codeText(DbLastError()));
  // Nobody else opens the bank while it is being filled.
  DbOpenOptions open;
  open.share = 4;
  if (!DbOpen(target, open)) {
    const DbError code = DbLastError();
    removeBank(target);
    return fail("cannot open " + target + ": " + codeText(code));
  }
  if (!password.empty() && !DbSetPassword(password)) {
    const DbError code = DbLastError();
    DbCloseAll();
    removeBank(target);
    return fail("cannot set the password of " + target + ": " + codeText(code));
  }
  std::fill(password.begin(), password.end(), ' ');

  std::vector<ExamQuestion> questions;
  for (; !rows.eof(); rows.next()) questions.push_back(examQuestionFromRow(rows));
  if (rows.failed()) {
    DbCloseAll();
    removeBank(target);
    return fail("question " + std::to_string(questions.size() + 1) + " of " + o.source +
                " cannot be read (the question bank is damaged or locked); nothing was kept");
  }
  size_t failedAt = size_t(-1);
  Database* db = DatabaseRegistry::instance().current();
  const DbError code = db ? appendExamQuestions(*db, questions, &failedAt) : kErrNoCurrentDatabase;
  if (code != kOk) {
    DbCloseAll();
    removeBank(target);
    std::string which = "the questions";
    if (failedAt < questions.size())
      which = "question " + std::to_string(failedAt + 1) + " (number " +
              platform::gbk_to_utf8(questions[failedAt].number) + ")";
    return fail(which + " cannot be written: " + codeText(code) + "; nothing was kept");
  }
  const size_t written = questions.size();
  DbCloseAll();
  std::cout << written << " questions written to " << target << "\n";
  return 0;
}
