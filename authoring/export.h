// Copying questions of the open bank into another question bank, and
// removing the bank's duplicate rows. Both attach the other file to the open
// connection as new_db and copy with SQL; the file name and every value are
// bound, never pasted into the statement.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "authoring/program_state.h"
#include "authoring/question_bank.h"
#include "authoring/search_clause.h"
#include "platform/sqlite_db.h"

namespace authoring {

enum class ExportMode { All, SearchResult, Ticked, Random };

// What the export group's controls hold, read by the window.
class ExportForm {
 public:
  virtual ~ExportForm() = default;
  virtual std::string target_text() = 0;  // UTF-8
  virtual void set_target_text(const std::string& utf8) = 0;
  virtual ExportMode mode() = 0;
  virtual bool distinct() = 0;
  virtual int random_type_index() = 0;          // 0..4: 单选题 .. 主观题
  virtual std::string random_count_text() = 0;  // GBK
  // The numbers (GBK) of the ticked list rows, top to bottom.
  virtual std::vector<std::string> ticked_numbers() = 0;
  // The condition the search controls give as they stand.
  virtual SearchClause search_where() = 0;
  virtual void show_progress(bool shown) = 0;
  // The box "导出到题库还是考生库（选中为题库）": checked, the target is a
  // question bank; unchecked, an exam bank.
  virtual bool to_question_bank() { return true; }
  virtual void set_to_question_bank(bool) {}
};

// The type code of the random draw's item (单选题 1, 多选题 2, 判断题 3,
// 填空题 5, 主观题 7); 0 for an index outside the list.
int random_type_code(int index);

// The insert statement of a mode, with "?" where values are bound: one
// number for Ticked, type and count for Random, the search condition's own
// placeholders for SearchResult.
std::string export_insert_sql(ExportMode mode, bool distinct, const std::string& where_sql = {});

// One copy job into an attached bank: statements run in order, each with its values.
struct CopyStatement {
  std::string sql;
  platform::sql::Params params;
};

enum class CopyResult { Copied, AttachFailed, CopyFailed };

// Closes the result set, commits what is pending on the open bank, attaches
// `target` (a UTF-8 path) as new_db, runs the statements in one transaction and commits them, and
// detaches in every case. When a statement or the commit fails the copy is
// rolled back: the target keeps what it had. `error` gets SQLite's message.
CopyResult copy_into_attached(ProgramState& s, const std::string& target, const std::vector<CopyStatement>& statements,
                              std::string* error = nullptr);

// The choose-target button: an open dialog for an existing bank; its path
// goes into the target box and the export box follows the file's kind (an
// exam bank unchecks it). False when cancelled.
bool choose_export_target(ExportForm& form);

// The start-export button. The open bank, the target path (asking to make
// or choose one when it is missing), the target being the open bank itself
// and the target being a question bank are checked in this order, with a
// message each, before anything is written. Leaves no transaction open.
// With the export box unchecked a missing target is made as an exam bank
// and the questions go to the exam bank (exam_export.h).
// Without an open bank it offers to open one through `view`.
void run_export(ProgramState& s, ExportForm& form, BankView& view);

// The list menu's "清除题库中所有重复数据": after a confirmation keeps one of each
// set of rows equal in all columns (the first by rowid). The copies are
// deleted where they stand, in one transaction, so nothing but the deletions
// is written and no scratch file is made: on any failure the table stays as
// it was and a message names the cause. `reload_list` runs after success (it
// empties the list and loads the page again).
void dedup_bank(ProgramState& s, const std::function<void()>& reload_list);

// The removal itself: commits what is pending, then deletes in a transaction
// of its own every row equal in all seven columns to one with a lower rowid.
// False (nothing removed, `error` naming the cause) on failure.
bool remove_duplicate_rows_in_place(platform::sql::Database& db, std::string* error = nullptr);

// A path SQLite takes as a plain file name: absolute, so that a name
// beginning "file:" is never read as a URI.
std::string absolute_path(const std::string& path);

}  // namespace authoring
