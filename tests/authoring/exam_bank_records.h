// Exam-bank records and question-bank rows as texts that compare equal when
// an exam bank holds exactly those questions.
#pragma once
#include <string>
#include <vector>

#include "platform/sqlite_db.h"
#include "recordstore/commands.h"
#include "recordstore/exam_bank.h"

namespace authoring::test_support {

// Records of one list followed by those of another.
inline std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The value as the exam bank's float field holds it.
inline std::string exam_record_text(const recordstore::ExamQuestion& q) {
  return q.number + "|" + std::to_string(q.type) + "|" + std::to_string(q.keycount) + "|" + q.key + "|" +
         std::to_string(static_cast<float>(q.value)) + "|" + q.content;
}

// Every record of the exam bank in record order; {"open failed"} when it
// does not open with the password. Leaves nothing open.
inline std::vector<std::string> exam_bank_records(const std::string& path, const std::string& password) {
  using namespace recordstore;
  DbOpenOptions o;
  o.password = password;
  if (!DbOpen(path, o)) return {"open failed"};
  std::vector<std::string> out;
  DbGoFirst();
  while (!DbIsAfterLast()) {
    ExamQuestion q;
    q.number = DbReadField("number").bytes;
    q.content = DbReadField("content").bytes;
    q.type = DbReadField("type").asInteger();
    q.keycount = DbReadField("keycount").asInteger();
    q.key = DbReadField("key").bytes;
    q.value = DbReadField("value").asReal();
    out.push_back(exam_record_text(q));
    DbSkip();
  }
  DbClose();
  return out;
}

// The question bank's rows as records, through a connection of its own;
// `rest` follows "from t_question" (a condition, an order).
inline std::vector<std::string> question_rows_as_records(const std::string& bank, const std::string& rest,
                                                         const platform::sql::Params& params = {}) {
  platform::sql::Database db;
  platform::sql::RecordSet rows;
  std::vector<std::string> out;
  if (!db.open(bank) ||
      !rows.open(db, std::string("select ") + recordstore::kExamQuestionColumns + " from t_question " + rest, params))
    return {"bank unreadable"};
  for (; !rows.eof(); rows.next()) out.push_back(exam_record_text(recordstore::examQuestionFromRow(rows)));
  return out;
}

}  // namespace authoring::test_support
