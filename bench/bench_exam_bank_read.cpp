// Paper drawing reads the type and value of every record of an exam bank.
// This builds a protected exam bank of 100,000 questions and the same rows in
// a SQLite table, then times one walk over each: DbGoFirst / DbSkip /
// DbReadField against "select type, value". The aim is at most twice the
// time SQLite takes. The fill time of the exam bank is printed as well.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/sqlite_db.h"
#include "recordstore/commands.h"
#include "recordstore/exam_bank.h"

namespace {

using namespace recordstore;
using Clock = std::chrono::steady_clock;

constexpr int kQuestions = 100000;
const char* const kPassword = "bench-password";

struct Paths {
  std::string dir, examBank, sqlite;
};

Paths& paths() {
  static Paths p;
  return p;
}

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::vector<FieldInput> question(int i) {
  static const int types[] = {1, 2, 3, 5, 7};
  char number[32];
  std::snprintf(number, sizeof number, "261214%06d_%06d", i % 1000000, 100000 + i % 900000);
  return {{"number", std::string(number)},
          {"content", "<p>Question " + std::to_string(i) + std::string(180, '.') + "</p>"},
          {"type", int64_t(types[i % 5])},
          {"keycount", int64_t(4)},
          {"key", std::string("A")},
          {"value", double(1 + i % 4)}};
}

// Builds both stores; returns the exam bank's fill time in seconds.
double build() {
  Paths& p = paths();
  char tmpl[] = "/tmp/qsbench.XXXXXX";
  p.dir = mkdtemp(tmpl);
  p.examBank = p.dir + "/exam.edb";
  p.sqlite = p.dir + "/same.db";

  Clock::time_point start = Clock::now();
  DbCreate(p.examBank, examBankFields());
  DbOpen(p.examBank);
  DbSetPassword(kPassword);
  for (int i = 0; i < kQuestions; ++i)
    if (!DbAppendRecord(question(i))) std::fprintf(stderr, "append failed: %d\n", DbLastError());
  DbCloseAll();
  const double fill = seconds(start);

  platform::write_file(p.sqlite, "");
  platform::sql::Database db;
  db.open(p.sqlite);
  db.exec("CREATE TABLE t_question (number TEXT(19), content BLOB, type INTEGER, keycount INTEGER, "
          "key TEXT(500), value NUMERIC)");
  db.begin();
  for (int i = 0; i < kQuestions; ++i) {
    auto q = question(i);
    db.exec("insert into t_question values (?, ?, ?, ?, ?, ?)",
            {platform::sql::Text{std::get<std::string>(q[0].value)},
             platform::sql::Blob{std::get<std::string>(q[1].value)}, (long long)std::get<int64_t>(q[2].value),
             (long long)std::get<int64_t>(q[3].value), platform::sql::Text{std::get<std::string>(q[4].value)},
             std::get<double>(q[5].value)});
  }
  db.commit();
  return fill;
}

// One walk as paper drawing does it; gives the sum of the values read.
double walkExamBank() {
  DbOpenOptions options;
  options.password = kPassword;
  DbOpen(paths().examBank, options);
  double sum = 0;
  for (DbGoFirst(); !DbIsAfterLast(); DbSkip()) {
    sum += double(DbReadField("type").integer);
    sum += DbReadField("value").real;
  }
  DbCloseAll();
  return sum;
}

double walkSqlite() {
  platform::sql::Database db;
  db.open(paths().sqlite);
  platform::sql::Statement st(db, "select type, value from t_question");
  double sum = 0;
  while (st.step() == SQLITE_ROW) {
    sum += double(sqlite3_column_int64(st.get(), 0));
    sum += sqlite3_column_double(st.get(), 1);
  }
  return sum;
}

void BM_ExamBankWalk(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(walkExamBank());
}
void BM_SqliteSelect(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(walkSqlite());
}
BENCHMARK(BM_ExamBankWalk)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SqliteSelect)->Unit(benchmark::kMillisecond)->MinTime(1.0);

template <typename F>
double best(F f, int runs) {
  double shortest = 1e9;
  for (int i = 0; i < runs; ++i) {
    Clock::time_point start = Clock::now();
    benchmark::DoNotOptimize(f());
    shortest = std::min(shortest, seconds(start));
  }
  return shortest;
}

}  // namespace

int main(int argc, char** argv) {
  const double fill = build();
  std::printf("fill of %d questions (password set): %.2f s\n", kQuestions, fill);
  if (walkExamBank() != walkSqlite()) std::printf("warning: the two stores read different values\n");

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const double exam = best(walkExamBank, 5), sqlite = best(walkSqlite, 5);
  std::printf("walk of %d records: exam bank %.1f ms, SQLite %.1f ms, ratio %.2f (aim: at most 2)\n", kQuestions,
              exam * 1000, sqlite * 1000, exam / sqlite);
  std::filesystem::remove_all(paths().dir);
  return 0;
}
