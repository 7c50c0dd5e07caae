// The result list: loading a page of the search result, paging, the sort
// order of a clicked column, and the list menu's commands on ticks, rows and
// duplicates. Free of any window: the editor window implements ResultListView.
#pragma once
#include <string>

#include "authoring/program_state.h"
#include "authoring/question_bank.h"
#include "authoring/search_clause.h"

namespace authoring {

// The list, its paging and search controls as the list logic sees them.
// Rows are numbered from 0, top to bottom; cell texts are GBK.
class ResultListView : public BankView {
 public:
  virtual SearchControls search_controls() = 0;
  virtual bool append_checked() = 0;  // 附加列表: a load appends instead of replacing

  virtual int row_count() = 0;
  virtual std::string cell(int row, int column) = 0;  // 0 number, 1 title, 2 type name
  // Appends a ticked row.
  virtual void append_row(const std::string& number, const std::string& title, const std::string& type_name) = 0;
  virtual bool row_ticked(int row) = 0;
  virtual void set_row_ticked(int row, bool ticked) = 0;
  virtual void delete_row(int row) = 0;
  virtual int current_row() = 0;  // -1 when none

  virtual void show_progress(int maximum) = 0;  // position 0, visible
  virtual void set_progress(int position) = 0;
  virtual void hide_progress() = 0;  // hidden, position 0
};

// The SELECT of one page: the clause's condition, newest number first.
struct PageQuery {
  std::string sql;
  platform::sql::Params params;
};
PageQuery result_page_query(const SearchClause& where, int page_size, int offset);

// The integer value of the trimmed page-size box.
int page_size(ResultListView& v);

// Loads the page at s.pageOffset (0 while it is negative) for the current
// search controls. Without a bank it says so and offers to open one. An
// empty search text loads nothing. The page is read whole and its statement
// let go, so that nothing holds the bank while the list shows it.
void load_result_page(ProgramState& s, ResultListView& v);

// The search button: the page at the current offset.
void run_search(ProgramState& s, ResultListView& v);

// Paging; bounds use the number of rows of t_question, whatever the search.
void next_page(ProgramState& s, ResultListView& v);
void previous_page(ProgramState& s, ResultListView& v);
void first_page(ProgramState& s, ResultListView& v);
void last_page(ProgramState& s, ResultListView& v);

// Sort kinds of the sort box.
enum SortKind : int { SortAsNumber = 0, SortAsText = 1, SortAsDate = 2 };

// A header click while sorting is on: flips headerSortAscending and sets
// listSortType (kinds outside 0..2 sort as text) and listSortAscending.
void begin_header_sort(ProgramState& s, int kind);

// Orders two cell texts under listSortType and listSortAscending: negative
// when `a` goes first, 0 when equal, positive when `b` goes first.
int compare_list_items(const ProgramState& s, const std::string& a, const std::string& b);

// A cell text as a day count since 1899-12-30 ("2024-03-01", "2024/3/1 8:30",
// "2024-03-01 08:30:15"); a text that is no date gives the smallest date.
double list_text_to_date(const std::string& text);

// Menu commands on the list only.
void tick_all_rows(ResultListView& v);
void untick_all_rows(ResultListView& v);
void invert_ticks(ResultListView& v);
void delete_ticked_rows(ResultListView& v);
void delete_current_row(ResultListView& v);
// Neighbouring rows with the same number: all but the first go.
void remove_duplicate_rows(ResultListView& v);

// Menu commands on the list and the bank. A row whose question is no longer
// in the bank still leaves the list. Each command's deletions are one
// transaction, committed at once; when the bank refuses it (another program
// holding it past the wait, a read-only file) nothing is deleted, the list
// stays as it was and a message names the cause. Removing duplicates deletes
// one bank row for each list row removed but never the last row of a number.
void delete_ticked_questions(ProgramState& s, ResultListView& v);
void delete_current_question(ProgramState& s, ResultListView& v);
void remove_duplicate_questions(ProgramState& s, ResultListView& v);

}  // namespace authoring
