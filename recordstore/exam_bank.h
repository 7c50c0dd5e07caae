// The record of an exam bank: the question fields without the title, in the
// order both programs rely on, and the one way questions are written into
// an exam bank (bankeditor's export and the fill program share it).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "recordstore/data_file.h"
#include "recordstore/database.h"

namespace platform::sql {
class RecordSet;
}

namespace recordstore {

// number (text 19), content (memo), type (int), keycount (int), key (text
// 500), value (float): 539-byte records starting at offset 548.
std::vector<FieldInf> examBankFields();

// One question as an exam bank stores it; texts are GBK.
struct ExamQuestion {
  std::string number;
  std::string content;
  int64_t type = 0;
  int64_t keycount = 0;
  std::string key;
  double value = 0;
};

// The columns of a question bank an exam bank takes, in this order.
extern const char* const kExamQuestionColumns;  // "number, content, type, keycount, key, value"

// The current row of a record set selecting kExamQuestionColumns. Text
// stored as TEXT is converted to GBK; a BLOB is taken as the GBK bytes it
// holds.
ExamQuestion examQuestionFromRow(const platform::sql::RecordSet& row);

// The record values of a question.
std::vector<FieldInput> examRecord(const ExamQuestion& q);

// Appends the questions to an open exam bank, all or nothing
// (Database::appendRecords): a value that does not fit its field (-47 for a
// text too long, -72 for a number) refuses the batch before anything is
// written. *failedAt as appendRecords gives it.
DbError appendExamQuestions(Database& db, const std::vector<ExamQuestion>& questions, size_t* failedAt = nullptr);
// One batch of an append in batches (RecordAppender::add). The questions'
// contents are moved out rather than copied; the other fields stay.
DbError addExamQuestions(RecordAppender& appender, std::vector<ExamQuestion>& questions, size_t* failedAt = nullptr);

}  // namespace recordstore
