#include "authoring/exam_export.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "authoring/exam_bank.h"
#include "authoring/question_bank.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/gbk.h"
#include "platform/text.h"
#include "recordstore/commands.h"
#include "recordstore/data_file.h"
#include "recordstore/locks.h"

namespace authoring {

namespace {

using platform::Buttons;
using platform::Icon;
using platform::sql::Params;
using platform::sql::RecordSet;
using platform::sql::Text;
using recordstore::ExamQuestion;

bool is_record_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  if (!in.read(magic, sizeof magic)) return false;
  return std::memcmp(magic, recordstore::kDataMagic, 4) == 0 || std::memcmp(magic, recordstore::kProtectedMagic, 4) == 0;
}

// The first field the current database lacks, or holds with another type,
// of the exam-bank fields; empty when it has them all.
std::string unusable_exam_field() {
  recordstore::Database* db = recordstore::DatabaseRegistry::instance().current();
  for (const auto& f : recordstore::examBankFields()) {
    const recordstore::FieldDescriptor* d = db ? db->findField(f.name) : nullptr;
    if (!d || d->type() != f.type) return f.name;
  }
  return {};
}

// The numbers the current exam bank holds; nullopt when a record cannot be read.
std::optional<std::set<std::string>> held_numbers() {
  std::vector<recordstore::FieldValue> numbers;
  if (!recordstore::DbReadRecords(1, -1, {"number"}, numbers)) return std::nullopt;
  std::set<std::string> held;
  for (auto& number : numbers) held.insert(std::move(number.bytes));
  return held;
}

struct RowRef {
  long long rowid = 0;
  std::string number;
};

// Appends the rowids and numbers a query gives; false when the bank cannot be read.
bool collect(platform::sql::Database& db, const std::string& sql, const Params& params, std::vector<RowRef>& out) {
  RecordSet rows;
  if (!rows.open(db, sql, params)) return false;
  for (; !rows.eof(); rows.next()) out.push_back({rows.integer("row_id"), rows.text("number")});
  return !rows.failed();
}

std::string questions_written_text(size_t n, const std::string& target) {
  return "恭喜你，成功的完成了任务。写入了 " + std::to_string(n) + " 道题。目标文件是：" + target;
}

std::string not_written_text(recordstore::DbError code, size_t failed_at, const std::vector<ExamQuestion>& qs) {
  std::string why = platform::gbk_to_utf8(recordstore::dbErrorText(code));
  // Only a value that does not fit its field is the question's own doing; a
  // failing write is not.
  const bool value_refused = code == recordstore::kErrWriteField || code == recordstore::kErrValueType;
  if (value_refused && failed_at < qs.size())
    why = "第 " + std::to_string(failed_at + 1) + " 道题（编号 " + platform::gbk_to_utf8(qs[failed_at].number) +
          "）写不进考试库：" + why;
  return "导出没有完成，考试库没有改变。" + why;
}

// Refuses, with a message naming the file, a target that is no exam bank.
bool accept_exam_target(const std::string& target) {
  switch (export_target_kind(target)) {
    case TargetKind::ExamBank: return true;
    case TargetKind::Unreadable: error_box("目的文件不存在或不能读取，没有导出。\n" + target); return false;
    case TargetKind::QuestionBank:
      error_box("目的文件是题库文件，不是考试库文件，没有导出。要导出到题库，请选中“导出到题库还是考生库（选中为题库）”。\n" +
                target);
      return false;
    case TargetKind::Other: error_box("目的文件不是考试库文件，没有导出。\n" + target); return false;
  }
  return false;
}

struct Outcome {
  bool written = false;
  std::string text;
};

// With the exam bank current: the chosen questions appended.
Outcome write_questions(ProgramState& s, ExportForm& form, const std::string& target) {
  const std::string field = unusable_exam_field();
  if (!field.empty()) return {false, "目的文件不是考试库文件（没有可用的字段 " + field + "），没有导出。\n" + target};
  std::optional<std::set<std::string>> held;
  if (form.distinct()) {
    held = held_numbers();
    if (!held) return {false, "考试库文件的记录读不出来，没有导出。\n" + target};
  }
  auto questions = choose_exam_questions(s, form, held ? &*held : nullptr);
  if (!questions) return {false, "题库的题目读不出来，没有导出。\n" + s.bankPath + "\n" + s.bankDb.last_error()};
  recordstore::Database* db = recordstore::DatabaseRegistry::instance().current();
  size_t failed_at = size_t(-1);
  const recordstore::DbError code =
      db ? recordstore::appendExamQuestions(*db, *questions, &failed_at) : recordstore::kErrNoCurrentDatabase;
  if (code != recordstore::kOk) return {false, not_written_text(code, failed_at, *questions) + "\n" + target};
  return {true, questions_written_text(questions->size(), target)};
}

}  // namespace

TargetKind export_target_kind(const std::string& path) {
  if (!platform::readable_regular_file(path)) return TargetKind::Unreadable;
  if (is_record_file(path)) return TargetKind::ExamBank;
  switch (check_question_bank(path)) {
    case BankCheck::Ok: return TargetKind::QuestionBank;
    case BankCheck::Unreadable: return TargetKind::Unreadable;
    case BankCheck::NotQuestionBank: return TargetKind::Other;
  }
  return TargetKind::Other;
}

void set_box_by_target_kind(ExportForm& form, const std::string& path) {
  switch (export_target_kind(path)) {
    case TargetKind::QuestionBank: form.set_to_question_bank(true); break;
    case TargetKind::ExamBank: form.set_to_question_bank(false); break;
    default: break;
  }
}

void new_exam_bank_target(const ProgramState& s, ExportForm& form) {
  const std::string made = choose_new_exam_bank(s);
  form.set_target_text(made);
  if (!made.empty()) form.set_to_question_bank(false);
}

std::optional<std::vector<ExamQuestion>> choose_exam_questions(ProgramState& s, ExportForm& form,
                                                               const std::set<std::string>* held) {
  auto& db = s.bankDb;
  // Named, as a column aliasing the rowid would otherwise lend it its name.
  const std::string head = "select rowid as row_id, number from t_question ";
  std::vector<RowRef> refs;
  // A random draw with the distinct box reads the whole type in random
  // order and stops at the count among the rows it keeps.
  long long limit = -1;
  bool read = true;
  switch (form.mode()) {
    case ExportMode::All: read = collect(db, head + "order by rowid", {}, refs); break;
    case ExportMode::SearchResult: {
      SearchClause where = form.search_where();
      read = collect(db, head + where.where + " order by rowid", where.params, refs);
      break;
    }
    case ExportMode::Ticked:
      for (const auto& number : form.ticked_numbers())
        if (!(read = collect(db, head + "where number = ? order by rowid", {Text{number}}, refs))) break;
      break;
    case ExportMode::Random: {
      // A negative count draws nothing, as it does for a question bank.
      limit = std::max(0LL, platform::text_to_int64(form.random_count_text()));
      const long long type = random_type_code(form.random_type_index());
      read = held ? collect(db, head + "where type = ? order by random()", {type}, refs)
                  : collect(db, head + "where type = ? order by random() limit ?", {type, limit}, refs);
      break;
    }
  }
  if (!read) return std::nullopt;

  std::set<std::string> seen;
  std::vector<ExamQuestion> out;
  for (const auto& ref : refs) {
    if (limit >= 0 && static_cast<long long>(out.size()) >= limit) break;
    if (held && (held->count(ref.number) || !seen.insert(ref.number).second)) continue;
    RecordSet row;
    if (!row.open(db, std::string("select ") + recordstore::kExamQuestionColumns + " from t_question where rowid = ?",
                  {ref.rowid}) ||
        row.eof() || row.failed())
      return std::nullopt;
    out.push_back(recordstore::examQuestionFromRow(row));
  }
  return out;
}

void export_to_exam_bank(ProgramState& s, ExportForm& form, const std::string& target) {
  if (!accept_exam_target(target)) return;
  // An exam client opening or reading the bank holds its locks for a
  // moment: wait for them as a record-count read would, rather than take a
  // busy bank for a wrong password.
  recordstore::ReaderLockWait wait;
  if (!open_exam_bank_asking(s, target)) return;
  form.show_progress(true);
  const Outcome outcome = write_questions(s, form, target);
  recordstore::DbClose();
  form.show_progress(false);
  // As after any export, nothing is left pending on the question bank.
  commit_transaction(s);
  if (outcome.written)
    platform::dialogs().message(outcome.text, "恭喜！", Buttons::Ok, Icon::Information);
  else
    error_box(outcome.text);
}

}  // namespace authoring
