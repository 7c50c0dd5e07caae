// Paper drawing reads the type and value of every record of an exam bank.
// This makes a question bank of 100,000 questions as bankeditor makes them
// (1 KB pages), fills a protected and an unprotected exam bank with the same
// rows, and times the exam client's read of every record against SQLite's
// "select type, value from t_question" over the question bank, in pairs,
// alternating which runs first, and prints the median of the ratios. The aim
// is at most 2 for both banks.
#include <cstdio>
#include <filesystem>
#include <string>

#include "bank_fixture.h"
#include "examrunner/record_store_bank.h"

namespace {

constexpr int kQuestions = 100000;
constexpr int kPairs = 21;
const char* const kPassword = "bench-password";

// One read of every record as paper drawing does it; the sum of the values.
double readExamBank(const std::string& path, const std::string& password) {
  examrunner::RecordStoreBank bank(path, password);
  std::vector<examrunner::BankRecordHead> heads;
  examrunner::BankSession session(bank);
  if (!session.isOpen() || !bank.scan(heads)) std::fprintf(stderr, "read failed: %s\n", bank.error().c_str());
  double sum = 0;
  for (const auto& h : heads) sum += h.type + double(h.value);
  return sum;
}

double selectSqlite(const std::string& path) {
  platform::sql::Database db;
  db.open(path);
  platform::sql::Statement st(db, "select type, value from t_question");
  double sum = 0;
  while (st.step() == SQLITE_ROW) {
    sum += double(sqlite3_column_int64(st.get(), 0));
    sum += sqlite3_column_double(st.get(), 1);
  }
  return sum;
}

}  // namespace

int main() {
  const std::string dir = bench::scratchDir();
  const std::string questionBank = dir + "/bank.tk", protectedBank = dir + "/exam.edb", plainBank = dir + "/plain.edb";
  if (!bench::makeQuestionBank(questionBank, kQuestions) ||
      !bench::makeExamBank(protectedBank, kPassword, kQuestions) || !bench::makeExamBank(plainBank, "", kQuestions)) {
    std::fprintf(stderr, "cannot make the banks in %s\n", dir.c_str());
    return 1;
  }
  const double expected = selectSqlite(questionBank);
  if (readExamBank(protectedBank, kPassword) != expected || readExamBank(plainBank, "") != expected)
    std::printf("warning: the stores read different values\n");

  volatile double sink = 0;
  for (const auto& [name, path, password] :
       {std::tuple{"protected", protectedBank, std::string(kPassword)}, std::tuple{"unprotected", plainBank, std::string()}}) {
    const bench::Pairs p = bench::comparePairs([&] { sink = sink + readExamBank(path, password); },
                                               [&] { sink = sink + selectSqlite(questionBank); }, kPairs);
    std::printf("read of %d records, %s exam bank: %.1f ms, SQLite (1 KB pages) %.1f ms; median ratio of %d pairs %.2f "
                "(aim: at most 2)\n",
                kQuestions, name, p.medianA * 1000, p.medianB * 1000, kPairs, p.medianRatio);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
