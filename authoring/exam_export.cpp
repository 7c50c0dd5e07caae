#include "authoring/exam_export.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <new>

#include "authoring/exam_bank.h"
#include "authoring/question_bank.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/gbk.h"
#include "platform/text.h"
#include "recordstore/bank_files.h"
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

// Gathers chosen questions into batches for the sink, skipping the numbers
// the distinct box rules out and stopping at a random draw's count.
class Batcher {
 public:
  Batcher(const ProgramState& s, const std::set<std::string>* held, long long limit,
          const std::function<bool(std::vector<ExamQuestion>&)>& sink)
      : held_(held), limit_(limit), sink_(sink), max_questions_(std::max<size_t>(1, s.examExportBatchQuestions)),
        max_bytes_(s.examExportBatchBytes) {}

  // Whether a question of that number is to be written (and now counts as met).
  bool wanted(const std::string& number) {
    if (full()) return false;
    return !held_ || (!held_->count(number) && seen_.insert(number).second);
  }
  bool skips_numbers() const { return held_ != nullptr; }
  // False when the sink stopped.
  bool add(ExamQuestion&& q) {
    bytes_ += q.content.size();
    batch_.push_back(std::move(q));
    ++taken_;
    return batch_.size() < max_questions_ && bytes_ < max_bytes_ ? true : flush();
  }
  bool full() const { return limit_ >= 0 && taken_ >= limit_; }
  bool flush() {
    if (batch_.empty() || stopped_) return !stopped_;
    stopped_ = !sink_(batch_);
    batch_.clear();
    bytes_ = 0;
    return !stopped_;
  }
  bool stopped() const { return stopped_; }
  size_t batch_questions() const { return max_questions_; }

 private:
  const std::set<std::string>* held_;
  std::set<std::string> seen_;
  long long limit_;
  long long taken_ = 0;
  const std::function<bool(std::vector<ExamQuestion>&)>& sink_;
  size_t max_questions_, max_bytes_;
  std::vector<ExamQuestion> batch_;
  size_t bytes_ = 0;
  bool stopped_ = false;
};

const std::string kQuestionColumns = std::string("select ") + recordstore::kExamQuestionColumns + " from t_question ";

// The rows of one query over the exam-bank columns, read as they come.
bool stream_rows(platform::sql::Database& db, const std::string& sql, const Params& params, Batcher& out) {
  RecordSet rows;
  if (!rows.open(db, sql, params)) return false;
  for (; !rows.eof() && !out.full(); rows.next()) {
    if (out.skips_numbers() && !out.wanted(rows.text("number"))) continue;
    if (!out.add(recordstore::examQuestionFromRow(rows))) return true;
  }
  return !rows.failed();
}

// The rows of the rowids, in the order given: fetched a batch at a time with
// one query each.
bool stream_rowids(platform::sql::Database& db, const std::vector<long long>& rowids, Batcher& out) {
  // SQLite binds at most 999 values by default.
  const size_t chunk = std::min<size_t>(500, out.batch_questions());
  for (size_t from = 0; from < rowids.size(); from += chunk) {
    const size_t to = std::min(rowids.size(), from + chunk);
    std::string sql = std::string("select rowid as row_id, ") + recordstore::kExamQuestionColumns +
                      " from t_question where rowid in (";
    Params params;
    for (size_t k = from; k < to; ++k) {
      sql += k == from ? "?" : ", ?";
      params.push_back(rowids[k]);
    }
    RecordSet rows;
    if (!rows.open(db, sql + ")", params)) return false;
    std::map<long long, ExamQuestion> got;
    for (; !rows.eof(); rows.next()) got.emplace(rows.integer("row_id"), recordstore::examQuestionFromRow(rows));
    if (rows.failed()) return false;
    for (size_t k = from; k < to; ++k) {
      auto it = got.find(rowids[k]);
      if (it == got.end()) return false;  // gone since it was chosen
      if (!out.add(std::move(it->second))) return true;
    }
  }
  return true;
}

std::string questions_written_text(size_t n, const std::string& target) {
  return "恭喜你，成功的完成了任务。写入了 " + std::to_string(n) + " 道题。目标文件是：" + target;
}

// failed_at: the 0-based question of the export the failure belongs to, or
// size_t(-1); number: its number (GBK).
std::string not_written_text(recordstore::DbError code, size_t failed_at, const std::string& number) {
  std::string why = recordstore::isBusy(code) ? std::string(kBankBusyText)
                                              : platform::gbk_to_utf8(recordstore::dbErrorText(code));
  // Only a value that does not fit its field is the question's own doing; a
  // failing write is not.
  const bool value_refused = code == recordstore::kErrWriteField || code == recordstore::kErrValueType;
  if (value_refused && failed_at != size_t(-1))
    why = "第 " + std::to_string(failed_at + 1) + " 道题（编号 " + platform::gbk_to_utf8(number) + "）写不进考试库：" + why;
  return "导出没有完成，考试库没有改变。" + why;
}

// When the bank could not be put back as it was after the failure `why`.
std::string maybe_damaged_text(const std::string& why) {
  return "导出没有完成，考试库也没能恢复原样，可能已经损坏。" + why;
}

// Refuses, with a message naming the file, a target that is no exam bank.
bool accept_exam_target(const std::string& target) {
  switch (export_target_kind(target)) {
    case TargetKind::ExamBank: return true;
    case TargetKind::Unreadable:
      if (const platform::FileKind kind = platform::file_kind(target);
          kind != platform::FileKind::Missing && kind != platform::FileKind::Regular) {
        error_box("目的文件是一个" + recordstore::fileKindText(kind) + "，不是考试库文件，没有导出。\n" + target);
        return false;
      }
      error_box("目的文件不存在或不能读取，没有导出。\n" + target);
      return false;
    case TargetKind::QuestionBank:
      error_box("目的文件是题库文件，不是考试库文件，没有导出。要导出到题库，请选中“导出到题库还是考生库（选中为题库）”。\n" +
                target);
      return false;
    case TargetKind::Other: error_box("目的文件不是考试库文件，没有导出。\n" + target); return false;
    case TargetKind::Busy: error_box(std::string(kBankBusyText) + "\n" + target); return false;
  }
  return false;
}

struct Outcome {
  bool written = false;
  std::string text;
};

// With the exam bank current: the chosen questions appended, batch by batch
// as they are read, all or nothing.
Outcome write_questions(ProgramState& s, ExportForm& form, const std::string& target) {
  const std::string field = unusable_exam_field();
  if (!field.empty()) return {false, "目的文件不是考试库文件（没有可用的字段 " + field + "），没有导出。\n" + target};
  recordstore::Database* db = recordstore::DatabaseRegistry::instance().current();
  if (!db) return {false, not_written_text(recordstore::kErrNoCurrentDatabase, size_t(-1), {}) + "\n" + target};
  // Until the commit nothing is in the bank; however this ends without one
  // (running out of memory included), the appender puts the bank back.
  recordstore::RecordAppender appender(*db);
  recordstore::DbError code = appender.begin();
  // The numbers the bank holds are read once no other writer can add any
  // (another export may have committed while this one waited).
  std::optional<std::set<std::string>> held;
  if (code == recordstore::kOk && form.distinct()) {
    held = held_numbers();
    if (!held) {
      const recordstore::DbError failure = recordstore::DbLastError();
      if (recordstore::isBusy(failure)) return {false, not_written_text(failure, size_t(-1), {}) + "\n" + target};
      return {false, "考试库文件的记录读不出来，没有导出。\n" + target};
    }
  }
  size_t done = 0, failed_at = size_t(-1);
  std::string failed_number;
  StreamEnd end = StreamEnd::Done;
  try {
    if (code == recordstore::kOk)
      end = stream_exam_questions(s, form, held ? &*held : nullptr, [&](std::vector<ExamQuestion>& batch) {
        size_t at = size_t(-1);
        code = recordstore::addExamQuestions(appender, batch, &at);
        if (code != recordstore::kOk) {
          if (at < batch.size()) {
            failed_at = done + at;
            failed_number = batch[at].number;
          }
          return false;
        }
        done += batch.size();
        return true;
      });
  } catch (const std::bad_alloc&) {
    code = recordstore::kErrNoMemory;
  }
  if (code == recordstore::kOk && end == StreamEnd::Unreadable) {
    appender.cancel();
    if (appender.putBackFailed()) return {false, maybe_damaged_text("题库的题目读不出来。") + "\n" + target};
    return {false, "题库的题目读不出来，没有导出。\n" + s.bankPath + "\n" + failure_cause(s.bankDb)};
  }
  if (code == recordstore::kOk) code = appender.commit();
  if (code != recordstore::kOk && appender.putBackFailed())
    return {false, maybe_damaged_text(platform::gbk_to_utf8(recordstore::dbErrorText(code))) + "\n" + target};
  if (code != recordstore::kOk) return {false, not_written_text(code, failed_at, failed_number) + "\n" + target};
  return {true, questions_written_text(done, target)};
}

}  // namespace

TargetKind export_target_kind(const std::string& path) {
  if (!platform::readable_regular_file(path)) return TargetKind::Unreadable;
  if (is_record_file(path)) return TargetKind::ExamBank;
  switch (check_question_bank(path)) {
    case BankCheck::Ok: return TargetKind::QuestionBank;
    case BankCheck::Unreadable: return TargetKind::Unreadable;
    case BankCheck::NotQuestionBank: return TargetKind::Other;
    case BankCheck::Busy: return TargetKind::Busy;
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

namespace {

// For its life the question bank's first pages are read straight from the
// page cache (mapped) rather than a system call per 1 KB page; the mapping
// is capped so that memory stays bounded however large the bank is.
class MappedReads {
 public:
  explicit MappedReads(platform::sql::Database& db) : db_(db) {
    const auto old = db.scalar("PRAGMA mmap_size");
    if (old && std::holds_alternative<long long>(*old)) saved_ = std::get<long long>(*old);
    db.exec("PRAGMA mmap_size = " + std::to_string(kMappedBytes));
  }
  ~MappedReads() { db_.exec("PRAGMA mmap_size = " + std::to_string(saved_)); }
  MappedReads(const MappedReads&) = delete;
  MappedReads& operator=(const MappedReads&) = delete;

 private:
  static constexpr long long kMappedBytes = 64LL << 20;
  platform::sql::Database& db_;
  long long saved_ = 0;
};

}  // namespace

StreamEnd stream_exam_questions(ProgramState& s, ExportForm& form, const std::set<std::string>* held,
                                const std::function<bool(std::vector<ExamQuestion>&)>& sink) {
  auto& db = s.bankDb;
  MappedReads mapped(db);
  // A random draw with the distinct box reads the whole type in random
  // order and stops at the count among the rows it keeps.
  long long limit = -1;
  if (form.mode() == ExportMode::Random)
    limit = std::max(0LL, platform::text_to_int64(form.random_count_text()));  // a negative count draws nothing
  Batcher out(s, held, limit, sink);
  bool read = true;
  switch (form.mode()) {
    case ExportMode::All: read = stream_rows(db, kQuestionColumns + "order by rowid", {}, out); break;
    case ExportMode::SearchResult: {
      SearchClause where = form.search_where();
      read = stream_rows(db, kQuestionColumns + where.where + " order by rowid", where.params, out);
      break;
    }
    case ExportMode::Ticked:
      for (const auto& number : form.ticked_numbers()) {
        if (out.stopped() || !(read = stream_rows(db, kQuestionColumns + "where number = ? order by rowid",
                                                  {Text{number}}, out)))
          break;
      }
      break;
    case ExportMode::Random: {
      // The draw is made on the numbers alone; only the questions it keeps are read whole.
      const long long type = random_type_code(form.random_type_index());
      const std::string head = "select rowid as row_id, number from t_question where type = ? order by random()";
      std::vector<RowRef> refs;
      read = held ? collect(db, head, {type}, refs) : collect(db, head + " limit ?", {type, limit}, refs);
      std::vector<long long> chosen;
      for (const auto& ref : refs) {
        if (static_cast<long long>(chosen.size()) >= limit) break;
        if (out.wanted(ref.number)) chosen.push_back(ref.rowid);
      }
      refs.clear();
      Batcher fetch(s, nullptr, -1, sink);
      read = read && stream_rowids(db, chosen, fetch);
      if (read && !fetch.flush()) return StreamEnd::Stopped;
      return read ? StreamEnd::Done : StreamEnd::Unreadable;
    }
  }
  if (!read) return StreamEnd::Unreadable;
  return out.flush() && !out.stopped() ? StreamEnd::Done : StreamEnd::Stopped;
}

void export_to_exam_bank(ProgramState& s, ExportForm& form, const std::string& target) {
  if (!accept_exam_target(target)) return;
  // An exam client opening or reading the bank holds its locks for a
  // moment: wait for them as a record-count read would, rather than call the
  // bank busy at once.
  recordstore::ReaderLockWait wait;
  if (!open_exam_bank_asking(s, target, BankUse::Writing)) return;
  form.show_progress(true);
  const Outcome outcome = write_questions(s, form, target);
  recordstore::DbClose();
  form.show_progress(false);
  // The question bank was only read, each query ending with its statement:
  // no transaction was begun on it.
  if (outcome.written)
    platform::dialogs().message(outcome.text, "恭喜！", Buttons::Ok, Icon::Information);
  else
    error_box(outcome.text);
}

}  // namespace authoring
