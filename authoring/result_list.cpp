#include "authoring/result_list.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "platform/datetime.h"
#include "platform/dialogs.h"
#include "platform/gbk.h"
#include "platform/text.h"

namespace authoring {

namespace {

using platform::sql::Text;

constexpr double kSmallestDate = -657434;  // 0100-01-01
constexpr double kLargestDate = 2958465;   // 9999-12-31

// Opens the table cursor when it is closed. An open one is kept: reading
// every rowid again would cost each deletion a walk of the whole table, and
// its find() sees rows that imports or other tools added since.
bool ensure_question_table(ProgramState& s) {
  if (s.questionTable.is_open() || s.questionTable.open("t_question", s.bankDb)) return true;
  platform::dialogs().message(s.bankDb.is_open() && s.bankDb.busy() ? kBankBusyText : "当前数据库关闭，请重新打开！",
                              "错误！", platform::Buttons::Ok, platform::Icon::Error);
  return false;
}

// Deletes the first bank row with `number`, if there is one. False when
// the deletion failed.
bool delete_bank_row(ProgramState& s, const std::string& number) {
  auto& t = s.questionTable;
  t.first();
  return !t.find("number = ?", {Text{number}}) || t.remove();
}

// Runs the bank's side of a list command in one transaction, committed at
// once. When refused the bank and the list stay as they were, and a
// message says why. False then.
bool change_bank(ProgramState& s, const std::function<bool()>& work) {
  if (s.bankDb.write_transaction(work)) return true;
  // Rows taken back may be missing from the cursor's list of rows. When the
  // bank is still held it stays closed and is read when next needed.
  s.questionTable.open("t_question", s.bankDb);
  platform::dialogs().message("题目没有从题库中删除。\n" + failure_cause(s.bankDb), "删除失败", platform::Buttons::Ok,
                              platform::Icon::Error);
  return false;
}

// The bank rows of each of `numbers`, lowest rowid first, found in one walk
// of the table for up to 500 numbers instead of one walk for each.
std::map<std::string, std::deque<long long>> bank_rows_of(ProgramState& s, const std::vector<std::string>& numbers) {
  std::map<std::string, std::deque<long long>> rows;
  constexpr size_t kChunk = 500;
  for (size_t from = 0; from < numbers.size(); from += kChunk) {
    platform::sql::Params params;
    std::string marks;
    for (size_t i = from; i < numbers.size() && i < from + kChunk; ++i) {
      params.push_back(Text{numbers[i]});
      marks += marks.empty() ? "?" : ", ?";
    }
    platform::sql::RecordSet found;
    if (!found.open(s.bankDb, "SELECT rowid AS id, number FROM t_question WHERE number IN (" + marks + ") ORDER BY rowid",
                    params))
      continue;
    for (; !found.eof(); found.next()) rows[found.text("number")].push_back(found.integer("id"));
  }
  return rows;
}

void report_refused_search(ProgramState& s) {
  const bool too_complex = s.bankDb.last_error_code() == SQLITE_ERROR;
  platform::dialogs().message(too_complex ? std::string("搜索条件太长或太复杂，没有查询。请减少搜索的词。")
                                          : "没有查询出结果。\n" + failure_cause(s.bankDb),
                              "查询失败", platform::Buttons::Ok, platform::Icon::Error);
}

// The bank's row count; nullopt once a box has said why it could not be
// counted (a bank another program holds, a damaged file).
std::optional<long long> bank_row_count(ProgramState& s) {
  auto n = s.bankDb.scalar("SELECT count(*) FROM t_question");
  if (!n) {
    report_refused_search(s);
    return std::nullopt;
  }
  auto* count = std::get_if<long long>(&*n);
  return count ? *count : 0;
}

// The rows that duplicate removal takes out of the list, top to bottom: each
// row with the same number as the row above it.
std::vector<int> neighbour_duplicates(ResultListView& v) {
  std::vector<int> rows;
  for (int i = 1; i < v.row_count(); ++i)
    if (v.cell(i, 0) == v.cell(i - 1, 0)) rows.push_back(i);
  return rows;
}

void delete_rows_bottom_up(ResultListView& v, const std::vector<int>& rows) {
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) v.delete_row(*it);
}

// A page offset moved by a typed page size, kept within the int range: a
// huge or very negative size must not wrap the offset round to the other end.
int moved_offset(long long offset, long long by) {
  return static_cast<int>(std::clamp<long long>(offset + by, std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max()));
}

// Compared, not subtracted: the difference of two far-apart values overflows.
int compare_numbers(long long x, long long y) { return x < y ? -1 : (x > y ? 1 : 0); }

// The system's text order: letters without regard to case first, then the bytes.
int compare_text(const std::string& a, const std::string& b) {
  if (int c = platform::upper_ascii(a).compare(platform::upper_ascii(b))) return c;
  return a.compare(b);
}

// A date for ordering: clamped to the years 100 to 9999, and before
// 1899-12-30 with the time of day counting forward.
double date_order_value(const std::string& text) {
  double v = std::clamp(list_text_to_date(text), kSmallestDate, kLargestDate);
  return v < 0 ? 2 * std::trunc(v) - v : v;
}

int days_in_month(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

}  // namespace

PageQuery result_page_query(const SearchClause& where, int size, int offset) {
  // Only what the list shows: contents would be carried through the sort.
  PageQuery q{"select rowid, number, title, type from [t_question] " + where.where +
                  " order by number desc limit ? offset ?",
              where.params};
  q.params.push_back(static_cast<long long>(size));
  q.params.push_back(static_cast<long long>(std::max(0, offset)));
  return q;
}

int page_size(ResultListView& v) {
  return platform::text_to_int(trim_search_text(platform::utf8_to_gbk(v.page_size_text())));
}

void load_result_page(ProgramState& s, ResultListView& v) {
  if (!s.bankIsOpen) {
    report_no_bank();
    choose_and_open_bank(s, v);
    return;
  }
  const SearchControls controls = v.search_controls();
  if (trim_search_text(controls.beginText).empty()) return;
  PageQuery q = result_page_query(build_search_where(controls), page_size(v), s.pageOffset);
  // The page is read once; its size sets the progress bar's range.
  struct PageRow {
    std::string number, title, type;
  };
  std::vector<PageRow> rows;
  bool read = s.resultSet.open(s.bankDb, q.sql, q.params);
  for (; read && !s.resultSet.eof(); s.resultSet.next())
    rows.push_back({s.resultSet.text("number"), s.resultSet.text("title"),
                    type_name(s, s.resultSet.integer("type"))});
  // A search SQLite refuses (too many words, a locked or damaged file) is
  // said so; the list keeps what it showed.
  if (!read || s.resultSet.failed()) {
    report_refused_search(s);
    return;
  }
  if (!v.append_checked()) v.clear_list();
  s.rowsLoaded = 0;
  v.show_progress(static_cast<int>(rows.size()));
  for (const auto& r : rows) {
    v.append_row(r.number, r.title, r.type);
    ++s.rowsLoaded;
    v.set_progress(s.rowsLoaded);
  }
  v.hide_progress();
}

void run_search(ProgramState& s, ResultListView& v) { load_result_page(s, v); }

void next_page(ProgramState& s, ResultListView& v) {
  const auto rows = bank_row_count(s);
  if (!rows || s.pageOffset >= *rows) return;
  s.pageOffset = moved_offset(s.pageOffset, page_size(v));
  load_result_page(s, v);
}

void previous_page(ProgramState& s, ResultListView& v) {
  if (s.pageOffset <= 0) return;
  s.pageOffset = moved_offset(s.pageOffset, -static_cast<long long>(page_size(v)));
  load_result_page(s, v);
}

void first_page(ProgramState& s, ResultListView& v) {
  s.pageOffset = 0;
  load_result_page(s, v);
}

void last_page(ProgramState& s, ResultListView& v) {
  const auto rows = bank_row_count(s);
  if (!rows) return;
  s.pageOffset = moved_offset(*rows, -static_cast<long long>(page_size(v)));
  load_result_page(s, v);
}

void begin_header_sort(ProgramState& s, int kind) {
  s.headerSortAscending = s.headerSortAscending ? 0 : 1;
  s.listSortType = kind >= SortAsNumber && kind <= SortAsDate ? kind : SortAsText;
  s.listSortAscending = s.headerSortAscending;
}

int compare_list_items(const ProgramState& s, const std::string& a, const std::string& b) {
  const std::string& first = s.listSortAscending ? a : b;
  const std::string& second = s.listSortAscending ? b : a;
  switch (s.listSortType) {
    case SortAsNumber:
      return compare_numbers(platform::text_to_int64(first), platform::text_to_int64(second));
    case SortAsDate: {
      double x = date_order_value(first), y = date_order_value(second);
      return x > y ? 1 : (x < y ? -1 : 0);
    }
    default:
      return compare_text(first, second);
  }
}

double list_text_to_date(const std::string& text) {
  // Year, month, day, then optionally hour, minute and second.
  int parts[6] = {0, 0, 0, 0, 0, 0};
  const char seps[6] = {0, '-', '-', ' ', ':', ':'};  // what stands before each part
  const std::string t = trim_search_text(text);
  size_t at = 0;
  int count = 0;
  for (; count < 6 && at < t.size(); ++count) {
    if (count > 0) {
      char c = t[at];
      bool ok = c == seps[count] || (count <= 2 && c == '/') || (count == 3 && c == 'T');
      if (!ok) break;
      ++at;
    }
    size_t start = at;
    while (at < t.size() && std::isdigit(static_cast<unsigned char>(t[at])) && at - start < 4)
      parts[count] = parts[count] * 10 + (t[at++] - '0');
    if (at == start) break;
  }
  const bool whole = at == t.size() && (count == 3 || count == 5 || count == 6);
  const int y = parts[0], m = parts[1], d = parts[2];
  if (!whole || y < 100 || y > 9999 || m < 1 || m > 12 || d < 1 || d > days_in_month(y, m) || parts[3] > 23 ||
      parts[4] > 59 || parts[5] > 59)
    return kSmallestDate;
  return platform::to_day_count({y, m, d, parts[3], parts[4], parts[5]});
}

void tick_all_rows(ResultListView& v) {
  for (int i = 0; i < v.row_count(); ++i) v.set_row_ticked(i, true);
}

void untick_all_rows(ResultListView& v) {
  for (int i = 0; i < v.row_count(); ++i) v.set_row_ticked(i, false);
}

void invert_ticks(ResultListView& v) {
  for (int i = 0; i < v.row_count(); ++i) v.set_row_ticked(i, !v.row_ticked(i));
}

void delete_ticked_rows(ResultListView& v) {
  for (int i = v.row_count() - 1; i >= 0; --i)
    if (v.row_ticked(i)) v.delete_row(i);
}

void delete_current_row(ResultListView& v) {
  int row = v.current_row();
  if (row >= 0) v.delete_row(row);
}

void remove_duplicate_rows(ResultListView& v) { delete_rows_bottom_up(v, neighbour_duplicates(v)); }

void delete_ticked_questions(ProgramState& s, ResultListView& v) {
  if (!ensure_question_table(s)) return;
  std::vector<int> ticked;
  std::vector<std::string> numbers;
  for (int i = v.row_count() - 1; i >= 0; --i)
    if (v.row_ticked(i)) {
      ticked.push_back(i);
      numbers.push_back(v.cell(i, 0));
    }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  auto& t = s.questionTable;
  const bool deleted = change_bank(s, [&] {
    // Each ticked row takes the lowest rowid left of its number, as finding
    // the first row of that number after each deletion would.
    auto rows = bank_rows_of(s, numbers);
    for (int i : ticked) {
      auto& ids = rows[v.cell(i, 0)];
      if (ids.empty()) continue;
      t.first();
      if (t.find("rowid = ?", {ids.front()}) && !t.remove()) return false;
      ids.pop_front();
    }
    return true;
  });
  if (!deleted) return;
  for (int i : ticked) v.delete_row(i);
}

void delete_current_question(ProgramState& s, ResultListView& v) {
  if (!ensure_question_table(s)) return;
  int row = v.current_row();
  if (row < 0) return;
  if (change_bank(s, [&] { return delete_bank_row(s, v.cell(row, 0)); })) v.delete_row(row);
}

void remove_duplicate_questions(ProgramState& s, ResultListView& v) {
  if (!ensure_question_table(s)) return;
  // The list changes only once the bank has.
  const std::vector<int> gone = neighbour_duplicates(v);
  const bool removed = change_bank(s, [&] {
    for (int i : gone) {
      // A row loaded twice (附加列表) may stand for a question the bank holds
      // once; that last copy stays.
      const std::string number = v.cell(i, 0);
      auto copies = s.bankDb.scalar("SELECT count(*) FROM t_question WHERE number = ?", {Text{number}});
      auto* n = copies ? std::get_if<long long>(&*copies) : nullptr;
      if (n && *n > 1 && !delete_bank_row(s, number)) return false;
    }
    return true;
  });
  if (removed) delete_rows_bottom_up(v, gone);
}

}  // namespace authoring
