// The result list driven through the real window: searches typed into the
// search controls, the paging buttons, header clicks and the list menu.
#include <gtest/gtest.h>
#include <unistd.h>

#include "authoring/program_state.h"
#include "authoring/ui/editor_window.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/gbk.h"
#include "platform/wx_app.h"
#include "platform/wx_text.h"
#include "editor_fixture.h"
#include "screenshot.h"

using namespace authoring;
using platform::Answer;
using platform::gbk;
using platform::sql::Blob;
using platform::sql::Text;
using ui::EditorWindow;

namespace {

// Builds a 19-character number: "2601", two digits of i % 100, "000000_1", then i in five digits.
// For example, i = 3 gives "260103000000_100003".
std::string number_of(int i) {
  char buf[32];
  snprintf(buf, sizeof buf, "2601%02d000000_1%05d", i % 100, i);
  return buf;
}

}  // namespace

class ResultListGuiTest : public test_support::EditorWindowTest {
 protected:
  // Rows 0..n-1: number i, title "题i 标题", type 1, 2, 3, 5, 7 in turn,
  // content "<p>第i题的内容</p>".
  void fill(int n) {
    // Row i gets types[i % 5], so row 11 has type 2 and rows 4 and 9 have type 7.
    const long long types[] = {1, 2, 3, 5, 7};
    // The inserts share one transaction, which is committed before any search reads them.
    begin_transaction(state());
    for (int i = 0; i < n; ++i) {
      std::string t = std::to_string(i);
      // Title and content are stored as GBK; the content goes in as a blob, the same way the
      // editor stores it.
      ASSERT_TRUE(state().bankDb.exec("INSERT INTO t_question (number, type, title, content) VALUES (?, ?, ?, ?)",
                                      {Text{number_of(i)}, types[i % 5], Text{gbk("题" + t + " 标题")},
                                       Blob{gbk("<p>第" + t + "题的内容</p>")}}));
    }
    commit_transaction(state());
  }
  // SetSelection raises no event, so one is sent; SetInt fills in the selection for handlers that
  // read it from the event.
  void choose(wxChoice* c, int item) {
    c->SetSelection(item);
    wxCommandEvent e(wxEVT_CHOICE, c->GetId());
    e.SetInt(item);
    e.SetEventObject(c);
    c->GetEventHandler()->ProcessEvent(e);
  }
  void header_click(int column) {
    // The view's first column holds the check boxes.
    wxDataViewEvent e(wxEVT_DATAVIEW_COLUMN_HEADER_CLICK, w->list, w->list->GetColumn(column + 1));
    w->list->GetEventHandler()->ProcessEvent(e);
  }
  void search(const char* text, int option = SearchByTitle) {
    w->编辑框_查询begin->SetValue(wxString::FromUTF8(text));
    choose(w->组合框_搜索选项, option);
    click(w->查询按钮);
  }
  // Column `c` of every row, UTF-8.
  std::vector<std::string> column(int c = 0) {
    std::vector<std::string> out;
    for (int i = 0; i < w->list->GetItemCount(); ++i) out.push_back(w->list->GetItemText(i, c).utf8_string());
    return out;
  }
  long long bank_count() {
    auto v = state().bankDb.scalar("SELECT count(*) FROM t_question");
    // -1 when the count query gives no value.
    return v ? std::get<long long>(*v) : -1;
  }

};

TEST_F(ResultListGuiTest, SearchControlsStartAsGivenAndTheRangeBoxFollowsTheOption) {
  EXPECT_EQ(w->编辑框_查询end->GetValue(), wxS("*"));
  EXPECT_EQ(w->标签_搜索分隔符->GetLabel(), wxS("－－"));
  EXPECT_EQ(w->组合框_排序类型->GetSelection(), 1);
  EXPECT_FALSE(w->选择框_是否排序->GetValue());
  choose(w->组合框_搜索选项, SearchByNumberRange);
  EXPECT_TRUE(w->编辑框_查询end->IsShown());
  EXPECT_TRUE(w->标签_搜索分隔符->IsShown());
  choose(w->组合框_搜索选项, SearchByTitle);
  EXPECT_FALSE(w->编辑框_查询end->IsShown());
  EXPECT_FALSE(w->标签_搜索分隔符->IsShown());
  EXPECT_EQ(w->menu_list->GetMenuItemCount(), 15u);
  EXPECT_EQ(w->menu_list->GetLabelText(EditorWindow::kTickAllRows), wxS("全部打勾"));
  EXPECT_EQ(w->menu_list->GetLabelText(EditorWindow::kImportExamBank), wxS("导入考试库(edb)数据到本题库"));
}

TEST_F(ResultListGuiTest, SearchesByChineseTitleNumberRangeAndContent) {
  fill(12);
  search("*");
  ASSERT_EQ(w->list->GetItemCount(), 12);
  // Results come newest number first, so row 11 leads.
  EXPECT_EQ(column(0).front(), number_of(11));
  EXPECT_EQ(column(1).front(), "题11 标题");
  EXPECT_EQ(column(2)[0], "多选题");  // 11 % 5 == 1
  // Rows arrive already ticked.
  EXPECT_TRUE(w->list->IsItemChecked(0) && w->list->IsItemChecked(11));
  EXPECT_FALSE(w->进度条_列表->IsShown());

  // The three expected rows fit matching each space-separated word on its own. "题1" occurs in
  // titles 1, 10 and 11, and "标题" occurs in every title.
  search("题1 标题");
  EXPECT_EQ(column(), (std::vector<std::string>{number_of(11), number_of(10), number_of(1)}));
  search("第7题", SearchByContent);
  EXPECT_EQ(column(), std::vector<std::string>{number_of(7)});

  w->编辑框_查询end->SetValue("260105");
  search("260103", SearchByNumberRange);
  // Number 5 is not returned, although the end value "260105" is its prefix.
  EXPECT_EQ(column(), (std::vector<std::string>{number_of(4), number_of(3)}));
  save_screenshot(w, "bankeditor-range-search.png");

  // An apostrophe is part of the word; the list is emptied, nothing breaks.
  search("题' OR '1'='1");
  EXPECT_EQ(w->list->GetItemCount(), 0);
  EXPECT_TRUE(boxes.shown.empty());

  choose(w->组合框_题目类型, 5);  // 主观题: 4, 9
  search("*");
  EXPECT_EQ(column(), (std::vector<std::string>{number_of(9), number_of(4)}));

  // Enter on the search button searches as a click does.
  choose(w->组合框_题目类型, 0);
  // Emptied first, so a full list afterwards can only come from the Enter key.
  w->list->DeleteAllItems();
  wxKeyEvent enter(wxEVT_KEY_DOWN);
  enter.m_keyCode = WXK_RETURN;
  enter.SetEventObject(w->查询按钮);
  w->查询按钮->GetEventHandler()->ProcessEvent(enter);
  EXPECT_EQ(w->list->GetItemCount(), 12);
}

TEST_F(ResultListGuiTest, PagingButtonsWalkTheBank) {
  fill(45);
  w->编辑框_每页条数->SetValue("20");
  // 45 rows at 20 per page: the last page starts at offset 45 − 20 = 25. Since rows run in
  // descending order, it begins with number 44 − 25 = 19.
  click(w->按钮_最后页);
  EXPECT_EQ(state().pageOffset, 25);
  EXPECT_EQ(column().front(), number_of(19));
  EXPECT_EQ(w->list->GetItemCount(), 20);
  click(w->下一页按钮);
  EXPECT_EQ(w->list->GetItemCount(), 0);
  // Offset 45 is past the end: the page is empty, and a second Next stays at 45.
  click(w->下一页按钮);
  EXPECT_EQ(state().pageOffset, 45);
  click(w->上一页按钮);
  click(w->上一页按钮);
  // Two steps back from 45 give 25, then 5, so the page starts at number 44 − 5 = 39.
  EXPECT_EQ(state().pageOffset, 5);
  EXPECT_EQ(column().front(), number_of(39));
  click(w->按钮_最前页);
  EXPECT_EQ(column().front(), number_of(44));
  EXPECT_EQ(column().back(), number_of(25));

  // With the append box ticked, the first page is added after the 20 rows already shown, giving 40
  // rows with number 44 again at index 20.
  w->选择框_结果附加->SetValue(true);
  click(w->按钮_最前页);
  EXPECT_EQ(w->list->GetItemCount(), 40);
  EXPECT_EQ(column()[20], number_of(44));
}

TEST_F(ResultListGuiTest, HeaderClicksSortOnlyWhenAskedAndKeepTicks) {
  fill(12);
  search("*");
  w->list->CheckItem(0, false);  // number 11, title "题11 标题"
  const auto loaded = column(1);
  // With the sort box unticked, a header click leaves the order as it was.
  header_click(1);
  EXPECT_EQ(column(1), loaded);

  w->选择框_是否排序->SetValue(true);
  header_click(1);  // text, ascending
  auto titles = column(1);
  EXPECT_TRUE(std::is_sorted(titles.begin(), titles.end())) << titles.front();
  EXPECT_EQ(titles.front(), "题0 标题");
  int row11 = static_cast<int>(w->list->FindItem(-1, wxString::FromUTF8(number_of(11))));
  // Ticks stay with their rows through the sort: number 11 stays unticked wherever it moved to.
  EXPECT_FALSE(w->list->IsItemChecked(row11));
  EXPECT_TRUE(w->list->IsItemChecked(0));

  choose(w->组合框_排序类型, 0);
  header_click(0);  // number kind, descending: "2601.." all read as 2601xx000000
  EXPECT_EQ(column(0).front(), number_of(11));
  EXPECT_EQ(column(0).back(), number_of(0));
}

TEST_F(ResultListGuiTest, ListMenuTicksAndDeletes) {
  fill(6);
  search("*");  // 5 4 3 2 1 0
  menu(EditorWindow::kUntickAllRows);
  EXPECT_FALSE(w->list->IsItemChecked(0));
  w->list->CheckItem(1, true);  // 4
  w->list->CheckItem(2, true);  // 3
  // Rows deleted above the current row leave it on its question.
  w->list->set_current_row(3);  // 2
  // Deleting ticked rows only takes them out of the list, so the bank still holds 6. The current
  // row moves from 3 to 1 because the two rows above it are gone.
  menu(EditorWindow::kDeleteTickedRows);
  EXPECT_EQ(column(), (std::vector<std::string>{number_of(5), number_of(2), number_of(1), number_of(0)}));
  EXPECT_EQ(bank_count(), 6);
  EXPECT_EQ(w->list->current_row(), 1);

  // Inverting ticks all four remaining rows; unticking 5 leaves 2, 1 and 0 to be deleted from the
  // bank, so 6 − 3 = 3 remain.
  menu(EditorWindow::kInvertTicks);
  w->list->CheckItem(0, false);  // leaves 2, 1, 0 ticked
  w->list->set_current_row(0);  // 5
  menu(EditorWindow::kDeleteTickedQuestions);
  EXPECT_EQ(column(), std::vector<std::string>{number_of(5)});
  EXPECT_EQ(bank_count(), 3);
  EXPECT_EQ(w->list->current_row(), 0);
  EXPECT_EQ(w->编辑框_number->GetValue().utf8_string(), number_of(5));

  // The current row, set as a click sets it, loads into the form; then it goes.
  search("*");  // 5 4 3
  // Setting the current row loads that question into the form.
  w->list->set_current_row(1);
  EXPECT_EQ(w->编辑框_number->GetValue().utf8_string(), number_of(4));
  EXPECT_EQ(w->编辑框_title->GetValue(), wxS("题4 标题"));
  menu(EditorWindow::kDeleteCurrentQuestion);
  EXPECT_EQ(bank_count(), 2);
  ASSERT_EQ(w->list->GetItemCount(), 2);
  EXPECT_EQ(column(), (std::vector<std::string>{number_of(5), number_of(3)}));
  menu(EditorWindow::kTickAllRows);
  EXPECT_TRUE(w->list->IsItemChecked(0) && w->list->IsItemChecked(1));
}

TEST_F(ResultListGuiTest, DuplicatesAreRemovedWhenSortedTogether) {
  fill(3);
  // A second row with number 1 is added, so the bank holds 4 rows.
  ASSERT_TRUE(state().bankDb.exec("INSERT INTO t_question (number, type, title) VALUES (?, 1, ?)",
                                  {Text{number_of(1)}, Text{gbk("题1 标题")}}));
  w->选择框_结果附加->SetValue(true);
  search("*");
  search("*");  // 2 1 1 0 2 1 1 0
  ASSERT_EQ(w->list->GetItemCount(), 8);
  // Only the list changes here, so the bank still holds 4.
  menu(EditorWindow::kRemoveDuplicateRows);  // only neighbours go
  EXPECT_EQ(column(), (std::vector<std::string>{number_of(2), number_of(1), number_of(0), number_of(2), number_of(1),
                                                number_of(0)}));
  EXPECT_EQ(bank_count(), 4);

  w->选择框_是否排序->SetValue(true);
  header_click(0);  // 0 0 1 1 2 2
  // This time the bank changes as well, keeping one row per number.
  menu(EditorWindow::kRemoveDuplicateQuestions);
  EXPECT_EQ(column(), (std::vector<std::string>{number_of(0), number_of(1), number_of(2)}));
  // Number 1 stood twice in the bank and loses one copy; the others keep their only row.
  EXPECT_EQ(bank_count(), 3);
  EXPECT_FALSE(state().bankDb.in_transaction());
}

TEST_F(ResultListGuiTest, WithoutABankTheSearchAsksForOne) {
  // Both the connection and the open flag are reset, so the search sees no bank.
  close_bank(state());
  state().bankIsOpen = false;
  click(w->查询按钮);
  ASSERT_GE(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[0].text, "你没有打开题库，请打开或新建一个！");
  EXPECT_EQ(boxes.shown[1].kind, "file");
}
