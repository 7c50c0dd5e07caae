#include "authoring/result_list.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <functional>

#include "authoring/question_form.h"
#include "bank_test_support.h"
#include "platform/datetime.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/gbk.h"

using namespace authoring;
using platform::gbk;
using platform::sql::Blob;
using platform::sql::Text;

namespace {

// The list as plain rows.
class FakeList : public ResultListView {
 public:
  struct Row {
    std::string number, title, type;
    bool ticked = true;
  };
  std::vector<Row> rows;
  SearchControls search{.beginText = "*"};
  bool append = false;
  std::string size = "20";
  int current = -1;
  int progress_max = -1, progress_pos = 0;
  bool progress_visible = false;

  void show_bank_path(const std::string&) override {}
  std::string page_size_text() override { return size; }
  void set_page_size_text(const std::string& t) override { size = t; }
  void clear_list() override { rows.clear(); }
  void init_html_editor() override {}
  void process_pending_messages() override {}
  SearchControls search_controls() override { return search; }
  bool append_checked() override { return append; }
  int row_count() override { return static_cast<int>(rows.size()); }
  std::string cell(int r, int c) override { return c == 0 ? rows[r].number : c == 1 ? rows[r].title : rows[r].type; }
  void append_row(const std::string& n, const std::string& t, const std::string& ty) override {
    EXPECT_TRUE(progress_visible);
    rows.push_back({n, t, ty, true});
  }
  bool row_ticked(int r) override { return rows[r].ticked; }
  void set_row_ticked(int r, bool t) override { rows[r].ticked = t; }
  void delete_row(int r) override { rows.erase(rows.begin() + r); }
  int current_row() override { return current; }
  void show_progress(int maximum) override {
    progress_max = maximum;
    progress_pos = 0;
    progress_visible = true;
  }
  void set_progress(int p) override { progress_pos = p; }
  void hide_progress() override {
    progress_visible = false;
    progress_pos = 0;
  }

  std::vector<std::string> numbers() const {
    std::vector<std::string> out;
    for (auto& r : rows) out.push_back(r.number);
    return out;
  }
};

// "q" and the row's index, padded so that text order is number order.
std::string number_of(int i) {
  char buf[32];
  snprintf(buf, sizeof buf, "2601%02d000000_1%05d", i % 100, i);
  return buf;
}

}  // namespace

class ResultListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_dialogs(&boxes);
    init_globals();
    fill_type_names(state());
    path = platform::temp_dir() + "/qs-list-" + std::to_string(getpid()) + ".tk";
    ASSERT_TRUE(platform::write_file(path, bank_template()));
    state().bankPath = path;
    ASSERT_TRUE(open_bank(state(), view));
    state().bankIsOpen = true;
  }
  void TearDown() override {
    free_globals();
    platform::set_dialogs(nullptr);
    unlink(path.c_str());
  }
  // Rows 0..n-1, number i with title "题i" and type 1, 2, 3, 5, 7 in turn.
  void fill(int n) {
    const long long types[] = {1, 2, 3, 5, 7};
    begin_transaction(state());
    for (int i = 0; i < n; ++i)
      ASSERT_TRUE(state().bankDb.exec(
          "INSERT INTO t_question (number, type, title, content) VALUES (?, ?, ?, ?)",
          {Text{number_of(i)}, types[i % 5], Text{gbk("题") + std::to_string(i)}, Blob{gbk("<p>内容</p>")}}));
    commit_transaction(state());
  }
  long long bank_count() {
    auto v = state().bankDb.scalar("SELECT count(*) FROM t_question");
    return v ? std::get<long long>(*v) : -1;
  }
  platform::ScriptedDialogs boxes;
  FakeList view;
  std::string path;
};

TEST_F(ResultListTest, StarLoadsTheNewestPageTickedWithTypeNames) {
  fill(25);
  run_search(state(), view);
  ASSERT_EQ(view.rows.size(), 20u);
  EXPECT_EQ(view.rows.front().number, number_of(24));
  EXPECT_EQ(view.rows.back().number, number_of(5));
  EXPECT_EQ(view.rows.front().title, gbk("题24"));
  EXPECT_EQ(view.rows.front().type, gbk("主观题"));
  EXPECT_EQ(view.rows[2].type, gbk("判断题"));
  EXPECT_EQ(state().rowsLoaded, 20);
  EXPECT_EQ(view.progress_max, 20);
  EXPECT_FALSE(view.progress_visible);
  EXPECT_FALSE(state().bankDb.in_transaction());
  for (auto& r : view.rows) EXPECT_TRUE(r.ticked);

  // Appending loads the same page once more after the first.
  view.append = true;
  run_search(state(), view);
  EXPECT_EQ(view.rows.size(), 40u);
  EXPECT_EQ(view.rows[20].number, number_of(24));
}

TEST_F(ResultListTest, EmptySearchTextLoadsNothing) {
  fill(3);
  view.rows.push_back({"keep", "", ""});
  view.search.beginText = gbk(" 　");
  run_search(state(), view);
  EXPECT_EQ(view.numbers(), std::vector<std::string>{"keep"});
  EXPECT_FALSE(state().bankDb.in_transaction());
}

TEST_F(ResultListTest, WithoutABankItSaysSoAndOffersToOpenOne) {
  state().bankIsOpen = false;
  run_search(state(), view);
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[0].text, "你没有打开题库，请打开或新建一个！");
  EXPECT_EQ(boxes.shown[0].title, "没有题库错误！");
  EXPECT_EQ(boxes.shown[1].kind, "file");
  EXPECT_TRUE(view.rows.empty());
}

TEST_F(ResultListTest, PagingMovesByThePageSizeWithinTheBank) {
  fill(45);
  auto page = [&] { return std::pair{view.rows.empty() ? std::string() : view.rows.front().number, view.rows.size()}; };
  last_page(state(), view);
  EXPECT_EQ(state().pageOffset, 25);
  EXPECT_EQ(page(), std::pair(number_of(19), size_t{20}));  // rows 26 to 45 from the newest
  next_page(state(), view);
  EXPECT_EQ(state().pageOffset, 45);
  EXPECT_TRUE(view.rows.empty());
  next_page(state(), view);
  EXPECT_EQ(state().pageOffset, 45);
  previous_page(state(), view);
  previous_page(state(), view);
  EXPECT_EQ(state().pageOffset, 5);
  EXPECT_EQ(page(), std::pair(number_of(39), size_t{20}));
  first_page(state(), view);
  EXPECT_EQ(page(), std::pair(number_of(44), size_t{20}));
  previous_page(state(), view);  // already at the start
  EXPECT_EQ(state().pageOffset, 0);

  // A search narrows the rows, not the bounds: 后页 still walks the bank's count.
  view.search.beginText = gbk("题4");  // 题4 and 题40..44
  first_page(state(), view);
  EXPECT_EQ(view.rows.size(), 6u);
  view.size = "4";
  next_page(state(), view);
  EXPECT_EQ(view.numbers(), (std::vector<std::string>{number_of(40), number_of(4)}));
}

TEST_F(ResultListTest, LastPageOfASmallBankShowsEveryRow) {
  fill(15);
  last_page(state(), view);
  EXPECT_EQ(state().pageOffset, -5);
  EXPECT_EQ(view.rows.size(), 15u);
}

// A page size typed at the ends of the int range moves the offset as far as
// it goes, never round to the first page.
TEST_F(ResultListTest, HugePageSizesDoNotWrapTheOffset) {
  fill(45);
  struct Case {
    const char* size;
    void (*page)(ProgramState&, ResultListView&);
    int expected_offset;
  };
  const Case cases[] = {
      {"2147483647", next_page, 2147483647},
      {"-2147483648", previous_page, 2147483647},
      {"-2147483648", last_page, 2147483647},
      {"99999999999", next_page, 2147483647},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    view.size = "20";
    first_page(state(), view);
    next_page(state(), view);
    ASSERT_EQ(state().pageOffset, 20);
    view.size = c.size;
    c.page(state(), view);
    EXPECT_EQ(state().pageOffset, c.expected_offset);
    EXPECT_TRUE(view.rows.empty());
  }
}

TEST_F(ResultListTest, SearchesByChineseTitleContentAndNumberRange) {
  fill(12);
  ASSERT_TRUE(state().bankDb.exec("UPDATE t_question SET content = ? WHERE number = ?",
                                  {Blob{gbk("<p>唯一的苹果</p>")}, Text{number_of(7)}}));
  view.search = {.beginText = gbk("题1"), .option = SearchByTitle};
  run_search(state(), view);
  EXPECT_EQ(view.numbers(), (std::vector<std::string>{number_of(11), number_of(10), number_of(1)}));
  view.search = {.beginText = gbk("苹果"), .option = SearchByContent};
  run_search(state(), view);
  EXPECT_EQ(view.numbers(), std::vector<std::string>{number_of(7)});
  view.search = {"260103", SearchByNumberRange, "260105"};
  run_search(state(), view);
  EXPECT_EQ(view.numbers(), (std::vector<std::string>{number_of(4), number_of(3)}));
  view.search = {gbk("题1"), SearchByTitle, "", false, 2};  // 多选题: numbers 1, 6, 11
  run_search(state(), view);
  EXPECT_EQ(view.numbers(), (std::vector<std::string>{number_of(11), number_of(1)}));
}

TEST_F(ResultListTest, TickCommands) {
  view.rows = {{"a", "", "", true}, {"b", "", "", false}, {"c", "", "", true}};
  invert_ticks(view);
  EXPECT_FALSE(view.rows[0].ticked);
  EXPECT_TRUE(view.rows[1].ticked);
  delete_ticked_rows(view);
  EXPECT_EQ(view.numbers(), (std::vector<std::string>{"a", "c"}));
  tick_all_rows(view);
  EXPECT_TRUE(view.rows[0].ticked && view.rows[1].ticked);
  untick_all_rows(view);
  EXPECT_FALSE(view.rows[0].ticked || view.rows[1].ticked);
  delete_current_row(view);  // none current
  view.current = 1;
  delete_current_row(view);
  EXPECT_EQ(view.numbers(), std::vector<std::string>{"a"});
}

TEST_F(ResultListTest, DeletingTickedQuestionsRemovesBankRowsToo) {
  fill(4);
  run_search(state(), view);
  view.rows.push_back({"gone'1", "", "", true});  // no such question; a quote in the number
  view.rows[1].ticked = false;
  delete_ticked_questions(state(), view);
  EXPECT_EQ(view.numbers(), std::vector<std::string>{number_of(2)});
  EXPECT_EQ(bank_count(), 1);
  // Committed at once: another program sees it.
  EXPECT_FALSE(state().bankDb.in_transaction());
  EXPECT_EQ(authoring::test_support::sql_on(path, "SELECT count(*) FROM t_question"), "1|");
}

TEST_F(ResultListTest, DeletingTheCurrentQuestion) {
  fill(3);
  run_search(state(), view);
  delete_current_question(state(), view);  // none current
  EXPECT_EQ(bank_count(), 3);
  view.current = 1;
  delete_current_question(state(), view);
  EXPECT_EQ(view.numbers(), (std::vector<std::string>{number_of(2), number_of(0)}));
  EXPECT_EQ(bank_count(), 2);
}

TEST_F(ResultListTest, ClosedTableIsReportedAndNothingIsDeleted) {
  fill(2);
  run_search(state(), view);
  close_bank(state());  // the connection is gone; bankIsOpen still says open
  delete_ticked_questions(state(), view);
  ASSERT_FALSE(boxes.shown.empty());
  EXPECT_EQ(boxes.shown.back().text, "当前数据库关闭，请重新打开！");
  EXPECT_EQ(boxes.shown.back().title, "错误！");
  EXPECT_EQ(view.rows.size(), 2u);
}

TEST_F(ResultListTest, DuplicatesGoOnlyWhereTheyStandTogether) {
  view.rows = {{"A", "", ""}, {"A", "", ""}, {"B", "", ""}, {"A", "", ""}};
  remove_duplicate_rows(view);
  EXPECT_EQ(view.numbers(), (std::vector<std::string>{"A", "B", "A"}));

  // With the bank: a number twice in the list and twice in the bank stays once in each.
  fill(2);
  ASSERT_TRUE(state().bankDb.exec("INSERT INTO t_question (number, type) VALUES (?, 1)", {Text{number_of(1)}}));
  view.search.beginText = "*";
  view.append = true;
  view.rows.clear();
  run_search(state(), view);  // 1, 1, 0
  ASSERT_EQ(view.numbers(), (std::vector<std::string>{number_of(1), number_of(1), number_of(0)}));
  remove_duplicate_questions(state(), view);
  EXPECT_EQ(view.numbers(), (std::vector<std::string>{number_of(1), number_of(0)}));
  EXPECT_EQ(bank_count(), 2);
  EXPECT_FALSE(state().bankDb.in_transaction());

  // The same page loaded twice and sorted: each question stands twice in the
  // list but once in the bank, and the bank keeps it.
  run_search(state(), view);
  view.rows = {view.rows[0], view.rows[2], view.rows[1], view.rows[3]};  // 1, 1, 0, 0
  remove_duplicate_questions(state(), view);
  EXPECT_EQ(view.numbers(), (std::vector<std::string>{number_of(1), number_of(0)}));
  EXPECT_EQ(bank_count(), 2);
}

TEST(ListSortTest, CompareByKindAndDirection) {
  ProgramState s;
  struct Case {
    int kind;
    const char *a, *b;
    int ascending;  // sign of the comparison when ascending
  };
  const Case cases[] = {
      {SortAsNumber, "9", "10", -1},
      {SortAsNumber, "260101120000_1", "250101120000_9", 1},  // beyond 32 bits
      {SortAsNumber, "abc", "0", 0},
      {SortAsNumber, "99999999999999999999", "-5", 1},  // far apart, beyond 64 bits
      {SortAsNumber, "-99999999999999999999", "5", -1},
      {SortAsText, "apple", "Banana", -1},  // letters without regard to case
      {SortAsText, "b", "a", 1},
      {SortAsText, "甲", "乙", -1},
      {SortAsText, "same", "same", 0},
      {SortAsDate, "2024-03-01", "2024/2/28 23:59", 1},
      {SortAsDate, "2024-03-01 08:00", "2024-03-01 07:59:59", 1},
      {SortAsDate, "no date", "0100-01-01", 0},  // the smallest date
      {SortAsDate, "1899-12-29 18:00", "1899-12-29 06:00", 1},  // time counts forward before 1899-12-30
      {SortAsDate, "1800-01-01", "no date", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    s.headerSortAscending = 0;
    begin_header_sort(s, c.kind);
    EXPECT_EQ(s.listSortAscending, 1);
    int up = compare_list_items(s, gbk(c.a), gbk(c.b));
    EXPECT_EQ((up > 0) - (up < 0), c.ascending);
    begin_header_sort(s, c.kind);
    EXPECT_EQ(s.listSortAscending, 0);
    int down = compare_list_items(s, gbk(c.a), gbk(c.b));
    EXPECT_EQ((down > 0) - (down < 0), -c.ascending);
  }
  begin_header_sort(s, 3);  // "其它类型" sorts as text
  EXPECT_EQ(s.listSortType, SortAsText);
}

TEST(ListSortTest, DatesOfTheList) {
  EXPECT_DOUBLE_EQ(list_text_to_date("1899-12-30"), 0);
  EXPECT_DOUBLE_EQ(list_text_to_date("1900-01-01 12:00"), 2.5);
  EXPECT_DOUBLE_EQ(list_text_to_date("2024-02-30"), -657434);
  EXPECT_DOUBLE_EQ(list_text_to_date("2024-02-29x"), -657434);
  EXPECT_DOUBLE_EQ(list_text_to_date(""), -657434);
}

// The page reads only what the list shows, yet holds the rows, in the order,
// that a query of whole rows gives: ties of equal numbers, NULL numbers and
// contents spread over several pages included.
TEST_F(ResultListTest, APageHoldsTheRowsAndOrderOfTheWholeRowQuery) {
  for (int i = 0; i < 60; ++i) {
    platform::sql::Value number = Text{number_of(i % 17)};
    if (i % 13 == 0) number = nullptr;
    ASSERT_TRUE(state().bankDb.exec(
        "INSERT INTO t_question (number, type, title, content) VALUES (?, ?, ?, ?)",
        {number, 1LL, Text{gbk("题") + std::to_string(i)}, Blob{std::string(static_cast<size_t>(i * 97 % 3000), 'c')}}));
  }
  commit_transaction(state());
  const struct {
    const char* text;
    int size, offset;
  } cases[] = {{"*", 20, 0}, {"*", 20, 40}, {"*", 7, 21}, {"1", 10, 0}, {"*", 100, 0}};
  for (const auto& c : cases) {
    view.search.beginText = c.text;
    view.size = std::to_string(c.size);
    state().pageOffset = c.offset;
    load_result_page(state(), view);
    const SearchClause where = build_search_where(view.search);
    platform::sql::Params params = where.params;
    params.push_back(static_cast<long long>(c.size));
    params.push_back(static_cast<long long>(c.offset));
    platform::sql::RecordSet whole;
    ASSERT_TRUE(whole.open(state().bankDb,
                           "select * from [t_question] " + where.where + " order by number desc limit ? offset ?",
                           params));
    std::vector<std::string> expected, shown;
    for (; !whole.eof(); whole.next()) expected.push_back(whole.text("number") + "/" + whole.text("title"));
    for (auto& r : view.rows) shown.push_back(r.number + "/" + r.title);
    EXPECT_EQ(shown, expected) << c.text << " " << c.size << " " << c.offset;
    EXPECT_FALSE(expected.empty());
  }
}

// A search SQLite refuses (more words than it takes in one condition) is
// said so; the list keeps the rows it showed.
TEST_F(ResultListTest, ARefusedSearchSaysSoAndKeepsTheList) {
  fill(3);
  load_result_page(state(), view);
  ASSERT_EQ(view.rows.size(), 3u);
  std::string words;
  for (int i = 0; i < 1200; ++i) words += "w" + std::to_string(i) + " ";
  view.search.beginText = words;
  load_result_page(state(), view);
  ASSERT_FALSE(boxes.shown.empty());
  EXPECT_EQ(boxes.shown.back().title, "查询失败");
  EXPECT_EQ(boxes.shown.back().text, "搜索条件太长或太复杂，没有查询。请减少搜索的词。");
  EXPECT_EQ(view.rows.size(), 3u);
  EXPECT_FALSE(state().bankDb.in_transaction());
}

// Deleting from the form or the list menu removes the rows from the list and
// the table cursor where they stand: no deletion reads the bank's rowids
// again (a walk of the whole table), and afterwards the list, the bank and
// the paging are what a fresh load shows, also for a row that another
// statement (an import) added after the table cursor was read.
TEST_F(ResultListTest, DeletionsReadNoRowidsAgainAndLeaveWhatAFreshLoadShows) {
  constexpr int kRows = 60;
  fill(kRows);
  int next_added = kRows;
  struct Case {
    const char* what;
    std::vector<int> gone;  // list rows the deletion removes
    std::function<void(ProgramState&, FakeList&)> run;
  } cases[] = {
      {"ticked rows", {0, 3, 19},
       [](ProgramState& s, FakeList& v) {
         for (size_t i = 0; i < v.rows.size(); ++i) v.rows[i].ticked = i == 0 || i == 3 || i == 19;
         delete_ticked_questions(s, v);
       }},
      {"the current row", {5},
       [](ProgramState& s, FakeList& v) {
         v.current = 5;
         delete_current_question(s, v);
       }},
      {"the form's question", {0},
       [](ProgramState& s, FakeList& v) {
         ASSERT_EQ(delete_question_row(s, v.rows[0].number), DeleteResult::Deleted);
         v.delete_row(0);
       }},
  };
  long long expected_count = kRows;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cursor was read before this row came, as after an import.
    const std::string added = number_of(next_added++);
    ASSERT_TRUE(state().bankDb.exec("INSERT INTO t_question (number, type, title) VALUES (?, 1, 't')",
                                    {Text{added}}));
    ++expected_count;
    view.current = -1;
    first_page(state(), view);
    ASSERT_EQ(view.rows.front().number, added);
    std::vector<std::string> expected = view.numbers();
    for (auto it = c.gone.rbegin(); it != c.gone.rend(); ++it) expected.erase(expected.begin() + *it);

    long long rows_read = 0;
    sqlite3_trace_v2(
        state().bankDb.handle(), SQLITE_TRACE_ROW,
        [](unsigned, void* n, void*, void*) {
          ++*static_cast<long long*>(n);
          return 0;
        },
        &rows_read);
    c.run(state(), view);
    sqlite3_trace_v2(state().bankDb.handle(), 0, nullptr, nullptr);
    expected_count -= static_cast<long long>(c.gone.size());

    EXPECT_LT(rows_read, kRows) << "the deletion read the bank's rowids again";
    EXPECT_EQ(view.numbers(), expected);
    EXPECT_EQ(bank_count(), expected_count);
    // A fresh load of the page holds the rows left, in their order, and
    // fills up from the next page.
    std::vector<std::string> kept = view.numbers();
    first_page(state(), view);
    ASSERT_EQ(view.rows.size(), 20u);
    view.rows.resize(kept.size());
    EXPECT_EQ(view.numbers(), kept);
    last_page(state(), view);
    EXPECT_EQ(state().pageOffset, expected_count - 20);
  }
}

// Ticked rows are looked up in the bank together: ten of them cost about one
// walk of the table, not ten. A number ticked more often than the bank holds
// it deletes each of its rows once, lowest rowid first.
TEST_F(ResultListTest, TickedQuestionsAreFoundInOneWalkOfTheTable) {
  fill(200);
  // Table walking, counted as SQLite's virtual machine steps.
  const auto steps_of = [&](int ticks) {
    long long steps = 0;
    first_page(state(), view);
    for (int i = 0; i < view.row_count(); ++i) view.rows[size_t(i)].ticked = i < ticks;
    sqlite3_trace_v2(
        state().bankDb.handle(), SQLITE_TRACE_PROFILE,
        [](unsigned, void* n, void* st, void*) {
          *static_cast<long long*>(n) += sqlite3_stmt_status(static_cast<sqlite3_stmt*>(st), SQLITE_STMTSTATUS_VM_STEP, 0);
          return 0;
        },
        &steps);
    delete_ticked_questions(state(), view);
    sqlite3_trace_v2(state().bankDb.handle(), 0, nullptr, nullptr);
    return steps;
  };
  const long long one = steps_of(1), ten = steps_of(10);
  EXPECT_EQ(bank_count(), 189);
  EXPECT_LT(ten, 3 * one) << "one walk of the table for each ticked row";

  // 188 stands twice in the bank and is ticked once: the lower rowid goes.
  // 187 stands once and is ticked three times: it goes, and so do the rows.
  ASSERT_TRUE(state().bankDb.exec("INSERT INTO t_question (number, type, title) VALUES (?, 1, 'copy')",
                                  {Text{number_of(188)}}));
  view.rows = {{number_of(187), "", ""}, {number_of(188), "", ""}, {number_of(187), "", ""},
               {number_of(186), "", "", false}, {number_of(187), "", ""}};
  delete_ticked_questions(state(), view);
  EXPECT_EQ(view.numbers(), std::vector<std::string>{number_of(186)});
  EXPECT_EQ(bank_count(), 188);
  EXPECT_FALSE(state().bankDb.scalar("SELECT 1 FROM t_question WHERE number = ?", {Text{number_of(187)}}));
  EXPECT_EQ(std::get<Text>(*state().bankDb.scalar("SELECT title FROM t_question WHERE number = ?",
                                                  {Text{number_of(188)}})).gbk,
            "copy");
}
