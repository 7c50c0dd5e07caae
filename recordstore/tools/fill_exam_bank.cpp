// fillexambank: fills a new exam bank with every question of a question bank.
//
//   fillexambank [--force] [--password-stdin | --password TEXT | --no-password] SOURCE.tk TARGET.edb
//
// The exam bank is protected by the shared exam-bank password of suite.ini
// (beside this program) unless another password is read from standard input
// (--password-stdin), given on the command line (--password, visible to
// other users of the machine) or refused (--no-password). An existing
// target is kept unless --force is given. The password is never printed.
#include <dirent.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "contentkit/shared_password.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/gbk.h"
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

void removeBank(const std::string& target) {
  std::string data = target;
  addDefaultExtension(data, kDataExtension);
  std::remove(data.c_str());
  std::remove(replaceExtension(target, kMemoExtension).c_str());
}

// Whether `path`, or a file of its folder whose name differs from it only in
// the case of letters (the record store finds those), is the file `source`
// names: the same device and inode, through links too.
bool namesFile(const std::string& path, const struct stat& source) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto same = [&](const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && st.st_dev == source.st_dev && st.st_ino == source.st_ino;
  };
  if (same(path)) return true;
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d))
    if (platform::equals_ignore_ascii_case(e->d_name, name) && same(dir + "/" + e->d_name)) found = true;
  closedir(d);
  return found;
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

int fill(const Options& o, bool& created);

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
  bool created = false;
  try {
    return fill(o, created);
  } catch (const std::exception& e) {
    // Memory ran out (or the like): no half bank stays behind.
    DbCloseAll();
    if (created) removeBank(o.target);
    return fail(std::string("the exam bank cannot be filled (") + e.what() + "); nothing was kept");
  }
}

namespace {

int fill(const Options& o, bool& created) {
  if (!platform::file_exists(o.source)) return fail("the question bank " + o.source + " does not exist");
  std::string target = o.target;
  addDefaultExtension(target, kDataExtension);
  // Before anything is opened or created: the new bank must not be made
  // over the question bank it is filled from.
  struct stat source;
  if (stat(o.source.c_str(), &source) == 0 &&
      (namesFile(target, source) || namesFile(replaceExtension(target, kMemoExtension), source)))
    return fail(o.target + " would be written over the question bank " + o.source +
                " (its data or memo file is that file); nothing was touched");

  platform::sql::Database bank;
  platform::sql::RecordSet rows;
  // The question bank is only read, straight from the page cache (mapped)
  // rather than a system call per 1 KB page.
  if (!bank.open(o.source) || !bank.exec("PRAGMA query_only = 1") || !bank.exec("PRAGMA mmap_size = 1073741824") ||
      !rows.open(bank, kQuestionsSql))
    return fail(o.source + " is not a question bank (no readable t_question table with the question columns)");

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
  created = true;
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

  // The new bank is this program's alone (opened exclusively): it is filled
  // batch by batch, and any failure removes it whole.
  Database* db = DatabaseRegistry::instance().current();
  size_t written = 0;
  std::vector<ExamQuestion> questions;
  while (!rows.eof() || !questions.empty()) {
    for (; !rows.eof() && questions.size() < kBatch; rows.next()) questions.push_back(examQuestionFromRow(rows));
    if (rows.failed()) {
      DbCloseAll();
      removeBank(target);
      return fail("question " + std::to_string(written + questions.size() + 1) + " of " + o.source +
                  " cannot be read (the question bank is damaged or locked); nothing was kept");
    }
    size_t failedAt = size_t(-1);
    const DbError code = db ? appendExamQuestions(*db, questions, &failedAt) : kErrNoCurrentDatabase;
    if (code != kOk) {
      DbCloseAll();
      removeBank(target);
      std::string which = "the questions";
      std::string why = codeText(code);
      if (failedAt < questions.size()) {
        const ExamQuestion& q = questions[failedAt];
        which = "question " + std::to_string(written + failedAt + 1) + " (number " + platform::gbk_to_utf8(q.number) + ")";
        if (const std::string m = misfit(q); !m.empty()) why = m + ": " + why;
      }
      return fail(which + " cannot be written: " + why + "; nothing was kept");
    }
    written += questions.size();
    questions.clear();
  }
  DbCloseAll();
  std::cout << written << " questions written to " << target << "\n";
  return 0;
}

}  // namespace
