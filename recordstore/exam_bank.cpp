/*
 * Moves exam questions between query rows and exam bank records. examQuestionFromRow reads a row
 * that selects kExamQuestionColumns, and examRecord lists a question's values in the field order
 * of examBankFields. The two append functions turn each question into one record and hand the
 * whole batch to a Database or a RecordAppender.
 */
#include "recordstore/exam_bank.h"

#include "platform/sqlite_db.h"

namespace recordstore {

std::vector<FieldInf> examBankFields() {
  return {{"number", int32_t(FieldType::Text), 19}, {"content", int32_t(FieldType::Memo), 0},
          {"type", int32_t(FieldType::Int), 0},     {"keycount", int32_t(FieldType::Int), 0},
          {"key", int32_t(FieldType::Text), 500},   {"value", int32_t(FieldType::Float), 0}};
}

const char* const kExamQuestionColumns = "number, content, type, keycount, key, value";

ExamQuestion examQuestionFromRow(const platform::sql::RecordSet& row) {
  ExamQuestion q;
  q.number = row.text("number");
  q.content = row.text("content");
  q.type = row.integer("type");
  q.keycount = row.integer("keycount");
  q.key = row.text("key");
  q.value = row.real("value");
  return q;
}

std::vector<FieldInput> examRecord(const ExamQuestion& q) {
  return {{"number", q.number}, {"content", q.content}, {"type", q.type},
          {"keycount", q.keycount}, {"key", q.key}, {"value", q.value}};
}

DbError addExamQuestions(RecordAppender& appender, std::vector<ExamQuestion>& questions, size_t* failedAt) {
  std::vector<std::vector<FieldInput>> records;
  records.reserve(questions.size());
  for (auto& q : questions) {
    // The content is moved out first so that examRecord copies an empty memo. It is then moved
    // into index 1, which is the content value in examRecord's order.
    std::string content = std::move(q.content);
    q.content.clear();
    records.push_back(examRecord(q));
    records.back()[1].value = std::move(content);
  }
  return appender.add(records, failedAt);
}

DbError appendExamQuestions(Database& db, const std::vector<ExamQuestion>& questions, size_t* failedAt) {
  std::vector<std::vector<FieldInput>> records;
  records.reserve(questions.size());
  for (const auto& q : questions) records.push_back(examRecord(q));
  return db.appendRecords(records, failedAt);
}

}  // namespace recordstore
