#include "authoring/export.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "authoring/exam_bank.h"
#include "authoring/exam_export.h"
#include "authoring/question_bank.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/gbk.h"
#include "platform/text.h"
#include "recordstore/commands.h"

namespace authoring {

namespace {

using platform::Buttons;
using platform::Icon;
using platform::sql::Params;
using platform::sql::Text;
using platform::sql::Utf8;

// Columns are named rather than taken by position, so a bank whose table
// lists them in another order still receives each value in its own column.
const char* const kColumns = "number, content, type, keycount, key, value, title";

std::string insert_from(const std::string& into, bool distinct, const std::string& from) {
  return "insert into " + into + " (" + kColumns + ") select " + (distinct ? "distinct " : "") + kColumns + " from " +
         from;
}

std::string trim_blanks(const std::string& text) {
  const char* blanks = " \t\r\n";
  size_t a = text.find_first_not_of(blanks);
  if (a == std::string::npos) return {};
  size_t b = text.find_last_not_of(blanks);
  return text.substr(a, b - a + 1);
}

// Detaches new_db, first taking back the copy's transaction when a failed
// copy left it open (SQLite refuses to detach inside one).
void detach(ProgramState& s) {
  if (s.bankDb.in_transaction()) s.bankDb.exec("ROLLBACK TRANSACTION");
  s.bankDb.exec("detach new_db");
}

// Asks what to do about a missing target. False when the export stops.
bool resolve_missing_target(ProgramState& s, ExportForm& form) {
  auto answer = platform::dialogs().message("目的文件不存在！请新建一个或重新选择文件！要新建一个文件吗？",
                                            "是新建还是选择文件？", Buttons::YesNo, Icon::Question, 0);
  if (answer == platform::Answer::Yes) {
    // The path typed is offered, so that it need not be typed again.
    const std::string typed = form.target_text();
    std::string made = form.to_question_bank() ? create_bank_file(s, typed) : choose_new_exam_bank(s, typed);
    if (made.empty()) return false;
    form.set_target_text(made);
    return true;
  }
  choose_export_target(form);
  return true;
}

// A target that must not or cannot receive the copy is refused with a message.
bool accept_target(const ProgramState& s, const std::string& target) {
  if (target == s.bankPath || platform::same_file(target, s.bankPath)) {
    platform::dialogs().message("不允许自身复制！", "有毛病！", Buttons::Ok, Icon::Error);
    return false;
  }
  switch (check_question_bank(target)) {
    case BankCheck::Ok: return true;
    case BankCheck::Unreadable:
      error_box("目的文件不存在或不能读取，没有导出。\n" + target);
      return false;
    case BankCheck::NotQuestionBank:
      error_box("目的文件不是题库文件（没有可用的 t_question 表），没有导出。\n" + target);
      return false;
    case BankCheck::Busy:
      error_box(std::string(kBankBusyText) + "\n" + target);
      return false;
  }
  return false;
}

std::vector<CopyStatement> statements_for(ExportForm& form, ExportMode mode, bool distinct) {
  std::vector<CopyStatement> out;
  switch (mode) {
    case ExportMode::All: out.push_back({export_insert_sql(mode, distinct), {}}); break;
    case ExportMode::SearchResult: {
      SearchClause where = form.search_where();
      out.push_back({export_insert_sql(mode, distinct, where.where), where.params});
      break;
    }
    case ExportMode::Ticked:
      for (auto& number : form.ticked_numbers()) out.push_back({export_insert_sql(mode, distinct), {Text{number}}});
      break;
    case ExportMode::Random: {
      // A negative limit would mean "no limit" to SQLite: it draws nothing.
      long long count = std::max(0LL, platform::text_to_int64(form.random_count_text()));
      out.push_back({export_insert_sql(mode, distinct),
                     {static_cast<long long>(random_type_code(form.random_type_index())), count}});
      break;
    }
  }
  return out;
}

// A hash of one row's seven columns under the equality DISTINCT uses: the
// storage class counts, an integer and a real of the same value are equal,
// texts and blobs compare byte for byte.
uint64_t row_hash(sqlite3_stmt* st) {
  uint64_t h = 0;
  auto mix = [&h](uint64_t v) { h = (h ^ v) * 0x100000001B3ULL + (h >> 29); };
  for (int i = 1; i <= 7; ++i) {
    const int type = sqlite3_column_type(st, i);
    const double d = type == SQLITE_FLOAT ? sqlite3_column_double(st, i) : 0;
    const bool whole = type == SQLITE_FLOAT && d >= -9.2e18 && d <= 9.2e18 && d == std::trunc(d);
    if (type == SQLITE_INTEGER || whole) {
      mix(SQLITE_INTEGER);
      mix(static_cast<uint64_t>(whole ? static_cast<long long>(d) : sqlite3_column_int64(st, i)));
    } else if (type == SQLITE_FLOAT) {
      mix(SQLITE_FLOAT);
      mix(std::hash<double>{}(d));
    } else if (type == SQLITE_NULL) {
      mix(SQLITE_NULL);
    } else {
      const void* p = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(st, i)) : sqlite3_column_blob(st, i);
      const auto n = static_cast<size_t>(sqlite3_column_bytes(st, i));
      mix(static_cast<uint64_t>(type));
      mix(std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(p ? p : ""), n)));
    }
  }
  return h;
}

// The rows equal in all seven columns to a row with a lower rowid. Rows
// whose hashes meet are compared by SQLite itself, so only true copies count.
std::optional<std::vector<long long>> duplicate_rowids(platform::sql::Database& db) {
  platform::sql::Statement scan(db, "SELECT rowid, " + std::string(kColumns) + " FROM t_question ORDER BY rowid");
  platform::sql::Statement same(db,
                                "SELECT 1 FROM t_question a, t_question b WHERE a.rowid = ?1 AND b.rowid = ?2 AND "
                                "a.number IS b.number AND a.content IS b.content AND a.type IS b.type AND "
                                "a.keycount IS b.keycount AND a.key IS b.key AND a.value IS b.value AND "
                                "a.title IS b.title");
  if (!scan.ok() || !same.ok()) return std::nullopt;
  std::unordered_map<uint64_t, std::vector<long long>> kept;
  std::vector<long long> copies;
  int rc;
  while ((rc = scan.step()) == SQLITE_ROW) {
    const long long id = sqlite3_column_int64(scan.get(), 0);
    auto& candidates = kept[row_hash(scan.get())];
    bool copy = false;
    for (long long k : candidates) {
      sqlite3_reset(same.get());
      sqlite3_bind_int64(same.get(), 1, k);
      sqlite3_bind_int64(same.get(), 2, id);
      const int r = same.step();
      if (r != SQLITE_ROW && r != SQLITE_DONE) return std::nullopt;
      if (r == SQLITE_ROW) {
        copy = true;
        break;
      }
    }
    if (copy)
      copies.push_back(id);
    else
      candidates.push_back(id);
  }
  if (rc != SQLITE_DONE) return std::nullopt;
  return copies;
}

}  // namespace

bool remove_duplicate_rows_in_place(platform::sql::Database& db, std::string* error) {
  // The removal is one write transaction of its own (no action leaves work
  // pending), so a failure takes back only the removal.
  // The removed rows are copies of rows that stay, so their pages need not be
  // overwritten with zeros: that would write as much as the copies hold.
  auto secure = db.scalar("PRAGMA secure_delete");
  db.exec("PRAGMA secure_delete = FAST");
  const bool ok = db.write_transaction([&] {
    auto copies = duplicate_rowids(db);
    if (!copies) return false;
    platform::sql::Statement del(db, "DELETE FROM t_question WHERE rowid = ?");
    if (!del.ok()) return false;
    for (long long id : *copies) {
      sqlite3_reset(del.get());
      sqlite3_bind_int64(del.get(), 1, id);
      if (del.step() != SQLITE_DONE) return false;
    }
    return true;
  });
  if (!ok && error) *error = failure_cause(db);
  if (auto* mode = secure ? std::get_if<long long>(&*secure) : nullptr)
    db.exec("PRAGMA secure_delete = " + std::to_string(*mode));
  return ok;
}

int random_type_code(int index) {
  static constexpr std::array<int, 5> codes{SingleChoice, MultipleChoice, TrueFalse, FillIn, Subjective};
  return index >= 0 && index < static_cast<int>(codes.size()) ? codes[static_cast<size_t>(index)] : 0;
}

std::string export_insert_sql(ExportMode mode, bool distinct, const std::string& where_sql) {
  std::string sql = insert_from("new_db.t_question", distinct, "t_question");
  switch (mode) {
    case ExportMode::All: break;
    case ExportMode::SearchResult:
      if (!where_sql.empty()) sql += " " + where_sql;
      break;
    case ExportMode::Ticked: sql += " where number = ?"; break;
    case ExportMode::Random: sql += " where type = ? order by random() limit ?"; break;
  }
  return sql;
}

std::string absolute_path(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::string cwd(4096, '\0');
  if (!getcwd(cwd.data(), cwd.size())) return "./" + path;
  cwd.resize(cwd.find('\0'));
  return cwd + "/" + path;
}

CopyResult copy_into_attached(ProgramState& s, const std::string& target, const std::vector<CopyStatement>& statements,
                              std::string* error) {
  auto fail = [&](CopyResult r) {
    if (error) *error = failure_cause(s.bankDb);
    return r;
  };
  // A loaded question's record set still reading a row would keep the
  // attached file in use, so the detach would fail and the next attach too.
  s.resultSet.close();
  // SQLite attaches only outside a transaction; none is open between
  // actions. The copy is one transaction, deferred so that only the target
  // is locked for writing (other programs may go on saving into the question
  // bank), committed here or taken back by the detach.
  if (!s.bankDb.exec("attach ? as new_db", {Utf8{absolute_path(target)}})) return fail(CopyResult::AttachFailed);
  CopyResult result = CopyResult::Copied;
  begin_transaction(s);
  for (const auto& st : statements)
    if (!s.bankDb.exec(st.sql, st.params)) {
      result = CopyResult::CopyFailed;
      break;
    }
  if (result == CopyResult::Copied && !s.bankDb.commit()) result = CopyResult::CopyFailed;
  if (result != CopyResult::Copied && error) *error = failure_cause(s.bankDb);
  detach(s);
  return result;
}

// Question banks first; exam banks, which the export also fills, next.
const char* const kExportTargetFilter = "题库文件（*.tk）|*.tk|考试库文件（*.edb）|*.edb|*.*|*.*";

bool choose_export_target(ExportForm& form) {
  auto path = platform::dialogs().choose_file(chooser_in_program_dir(false, "打开存在的题库文件", kExportTargetFilter, "tk"));
  if (!path || path->empty()) return false;
  form.set_target_text(*path);
  set_box_by_target_kind(form, *path);
  return true;
}

void run_export(ProgramState& s, ExportForm& form, BankView& view) {
  if (!s.bankIsOpen) {
    report_no_bank();
    choose_and_open_bank(s, view);
    return;
  }
  std::string target = trim_blanks(form.target_text());
  form.set_target_text(target);
  if (!platform::file_exists(target)) {
    if (!resolve_missing_target(s, form)) return;
    target = form.target_text();
  }
  if (!form.to_question_bank()) {
    export_to_exam_bank(s, form, target);
    return;
  }
  if (!accept_target(s, target)) return;

  // The ticked numbers and the search condition are read before the attach.
  const ExportMode mode = form.mode();
  auto statements = statements_for(form, mode, form.distinct());
  form.show_progress(true);
  std::string error;
  CopyResult r = copy_into_attached(s, target, statements, &error);
  form.show_progress(false);
  recordstore::DbClose();
  switch (r) {
    case CopyResult::Copied:
      platform::dialogs().message("恭喜你，成功的完成了任务。目标文件是：" + target, "恭喜！", Buttons::Ok,
                                  Icon::Information);
      break;
    case CopyResult::AttachFailed: error_box("目的题库不能打开，没有导出。\n" + target + "\n" + error); break;
    case CopyResult::CopyFailed: error_box("导出没有完成，目的题库没有改变。\n" + target + "\n" + error); break;
  }
}

void dedup_bank(ProgramState& s, const std::function<void()>& reload_list) {
  if (!s.bankIsOpen) {
    report_no_bank();
    return;
  }
  if (platform::dialogs().message("确认清除重复数据？", "慎重考虑！", Buttons::YesNo, Icon::None, 0) !=
      platform::Answer::Yes)
    return;
  // No statement of the page may still be reading the table being changed.
  s.resultSet.close();
  std::string error;
  const bool done = remove_duplicate_rows_in_place(s.bankDb, &error);
  // Row ids of the removed rows are gone: the table cursor reads them afresh.
  if (s.questionTable.is_open()) s.questionTable.open("t_question", s.bankDb);
  if (!done) {
    error_box("清除重复数据没有完成，题库没有改变。\n" + error);
    return;
  }
  reload_list();
  platform::dialogs().message("恭喜你，成功的完成了任务。", "恭喜！", Buttons::Ok, Icon::Information);
}

}  // namespace authoring
