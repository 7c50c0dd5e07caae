// What the exam-bank benchmarks share: a question bank as bankeditor makes
// them (its built-in template, 1 KB pages) holding many questions, an exam
// bank filled from it by the fill program's routine, timing, and pairs of
// runs compared by the median of their ratios.
#pragma once
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "authoring/question_bank.h"
#include "bench/pairs.h"
#include "platform/files.h"
#include "platform/sqlite_db.h"
#include "recordstore/commands.h"
#include "recordstore/exam_bank.h"

namespace bench {

inline std::string scratchDir() {
  char tmpl[] = "/tmp/qsbench.XXXXXX";
  return mkdtemp(tmpl);
}

// Question i as the benches store it: contents of 200 to 700 bytes, or of
// `contentBytes` when it is given.
inline recordstore::ExamQuestion questionAt(int i, size_t contentBytes = 0) {
  static const int types[] = {1, 2, 3, 5, 7};
  recordstore::ExamQuestion q;
  char number[32];
  std::snprintf(number, sizeof number, "261214%06d_%06d", i % 1000000, 100000 + i % 900000);
  q.number = number;
  q.content = "<p>Question " + std::to_string(i) + std::string(size_t(200 + (i * 37) % 500), '.') + "</p>";
  if (contentBytes > 0) q.content.resize(contentBytes, '.');
  q.type = types[i % 5];
  q.keycount = 4;
  q.key = "A";
  q.value = 1 + i % 4;
  return q;
}

// A question bank of n questions, made from bankeditor's template.
inline bool makeQuestionBank(const std::string& path, int n, size_t contentBytes = 0) {
  if (!platform::write_file(path, authoring::bank_template())) return false;
  platform::sql::Database db;
  if (!db.open(path) || !db.begin()) return false;
  // One statement for every row (the names and keys are ASCII, so their
  // GBK bytes are their UTF-8).
  platform::sql::Statement insert(db, "insert into t_question (number, content, type, keycount, key, value, title) "
                                      "values (?, ?, ?, ?, ?, ?, 'title')");
  if (!insert.ok()) return false;
  sqlite3_stmt* st = insert.get();
  for (int i = 0; i < n; ++i) {
    const recordstore::ExamQuestion q = questionAt(i, contentBytes);
    sqlite3_reset(st);
    sqlite3_bind_text(st, 1, q.number.data(), int(q.number.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 2, q.content.data(), int(q.content.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 3, q.type);
    sqlite3_bind_int64(st, 4, q.keycount);
    sqlite3_bind_text(st, 5, q.key.data(), int(q.key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(st, 6, q.value);
    if (sqlite3_step(st) != SQLITE_DONE) return false;
  }
  return db.commit();
}

// An exam bank of the same n questions, protected by the password unless it
// is empty.
inline bool makeExamBank(const std::string& path, const std::string& password, int n, size_t contentBytes = 0) {
  using namespace recordstore;
  if (!DbCreate(path, examBankFields()) || !DbOpen(path)) return false;
  if (!password.empty() && !DbSetPassword(password)) return false;
  std::vector<ExamQuestion> questions;
  bool ok = true;
  for (int i = 0; i < n && ok; ++i) {
    questions.push_back(questionAt(i, contentBytes));
    if (questions.size() == 4096 || i == n - 1) {
      ok = appendExamQuestions(*DatabaseRegistry::instance().current(), questions) == kOk;
      questions.clear();
    }
  }
  DbCloseAll();
  return ok;
}

struct Pairs {
  double medianRatio = 0;
  double medianA = 0, medianB = 0;  // seconds
};

// Runs a and b `pairs` times, alternating which goes first, and gives the
// median of the ratios a / b of each pair.
inline Pairs comparePairs(const std::function<void()>& a, const std::function<void()>& b, int pairs) {
  const auto timed = [](const std::function<void()>& side) {
    return std::function<double()>([&side] { return seconds_of(side); });
  };
  const auto [as, bs] = alternate_pairs<double>(pairs, timed(a), timed(b));
  std::vector<double> ratios;
  for (size_t i = 0; i < as.size(); ++i) ratios.push_back(as[i] / bs[i]);
  return {median(ratios), median(as), median(bs)};
}

}  // namespace bench
