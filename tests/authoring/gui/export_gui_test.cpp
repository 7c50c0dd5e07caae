// The export group and the list menu's bank transfer commands driven through
// the real window: its radios, boxes and list decide what is copied, and
// imported questions land on top of the list.
#include <gtest/gtest.h>

#include "authoring/program_state.h"
#include "authoring/question_bank.h"
#include "authoring/ui/editor_window.h"
#include "editor_fixture.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/gbk.h"
#include "platform/wx_app.h"
#include "platform/wx_text.h"
#include "recordstore/commands.h"

using namespace authoring;
using platform::Answer;
using platform::wx_utf8;

namespace {

// Every number of t_question in number order, through a connection of its own.
std::string numbers_in(const std::string& path) {
  // Opens its own read-only connection, so it only sees rows the window's connection has
  // committed; if the open fails it returns an empty string.
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "select number from t_question order by number", -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW) out += reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) + std::string("|");
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

}  // namespace

class ExportGuiTest : public test_support::ExamBankWindowTest {
 protected:
  // Writes the row straight into the open bank and commits it, so numbers_in's separate connection
  // and the export both see it; only the number and the type vary.
  void add_row(const std::string& number, long long type) {
    ASSERT_TRUE(state().bankDb.exec("insert into t_question values (?, x'41', ?, 1, 'A', 2, 't')",
                                    {platform::sql::Text{number}, type}));
    state().bankDb.commit();
  }
  // Adds a row to the list alone, not to the bank; the tick decides whether checked-row export
  // takes it.
  void add_list_row(const std::string& number, bool ticked) {
    long i = w->list->InsertItem(w->list->GetItemCount(), wx_utf8(number));
    w->list->CheckItem(i, ticked);
  }
  std::string list_numbers() {
    std::string out;
    for (int i = 0; i < w->list->GetItemCount(); ++i) out += platform::utf8_of(w->list->GetItemText(i, 0)) + "|";
    return out;
  }
};

TEST_F(ExportGuiTest, TheCheckedModeAndItsBoxesDecideWhatIsCopied) {
  add_row("n1", SingleChoice);
  add_row("n2", Subjective);
  add_row("n3", Subjective);
  const std::string target = dir + "/b.tk";
  ASSERT_TRUE(platform::write_file(target, bank_template()));
  // The target is rewritten from the template before every export, so each result shows only that
  // export's rows and not the ones before it.
  auto export_into_empty_target = [&] {
    ASSERT_TRUE(platform::write_file(target, bank_template()));
    boxes.shown.clear();
    click(w->按钮_开始导出);
    ASSERT_FALSE(boxes.shown.empty());
    EXPECT_EQ(boxes.shown.back().title, "恭喜！") << boxes.shown.back().text;
    EXPECT_FALSE(w->进度条_列表->IsShown());
  };

  // The choose button fills the target box.
  boxes.push_text(target);
  click(w->按钮_选择库文件);
  EXPECT_EQ(platform::utf8_of(w->编辑框_考试库位置->GetValue()), target);
  w->编辑框_考试库位置->SetValue(wx_utf8("  " + target + " "));

  add_list_row("n1", true);
  add_list_row("n2", false);
  add_list_row("n3", true);
  // Only n1 and n3 are ticked, so only they are copied.
  w->单选框_导出当前表中打勾的数据->SetValue(true);
  export_into_empty_target();
  EXPECT_EQ(platform::utf8_of(w->编辑框_考试库位置->GetValue()), target);
  EXPECT_EQ(numbers_in(target), "n1|n3|");

  w->单选框_导出_随机导出->SetValue(true);
  w->组合框_随机_题目类型->SetSelection(4);
  w->编辑框_随机条数->SetValue("1");
  export_into_empty_target();
  std::string drawn = numbers_in(target);
  // Either subjective row may be drawn, so the assertion allows n2 or n3.
  EXPECT_TRUE(drawn == "n2|" || drawn == "n3|") << drawn;

  w->单选框_导出当前的搜索结果->SetValue(true);
  w->编辑框_查询begin->SetValue("*");
  // A "*" search narrowed by the type at index 5 yields the two subjective rows, n2 and n3.
  w->组合框_题目类型->SetSelection(5);
  export_into_empty_target();
  EXPECT_EQ(numbers_in(target), "n2|n3|");

  w->单选框_导出当前库中所有数据->SetValue(true);
  export_into_empty_target();
  EXPECT_EQ(numbers_in(target), "n1|n2|n3|");

  // The open bank itself is refused.
  w->编辑框_考试库位置->SetValue(wx_utf8(bank));
  click(w->按钮_开始导出);
  EXPECT_EQ(boxes.shown.back().text, "不允许自身复制！");
}

TEST_F(ExportGuiTest, NewExamBankThenImportPutsItsRecordsOnTopOfTheList) {
  const std::string exam = dir + "/e.edb";
  boxes.push_text(exam);
  click(w->按钮_新建考试库);
  EXPECT_EQ(platform::utf8_of(w->编辑框_考试库位置->GetValue()), exam);
  EXPECT_EQ(platform::read_file(exam)->size(), 548u);
  // No chooser answer is pushed, so this click is cancelled, and cancelling clears the location
  // box.
  click(w->按钮_新建考试库);  // cancelled
  EXPECT_EQ(w->编辑框_考试库位置->GetValue(), wxString());

  recordstore::DbOpenOptions o;
  o.password = "pw";
  // The exam bank is opened with the fixture's shared password, pw, to append three records of
  // types 1, 3 and 7.
  ASSERT_TRUE(recordstore::DbOpen(exam, o));
  for (auto [number, type] : {std::pair{"R1", 1}, {"R2", 3}, {"R3", 7}})
    ASSERT_TRUE(recordstore::DbAppendRecord({{"number", std::string(number)},
                                             {"type", int64_t(type)},
                                             {"content", std::string("<p>") + number + "</p>"}}));
  recordstore::DbClose();

  add_list_row("L1", true);
  add_list_row("L2", true);
  boxes.push_text(exam);
  menu(ui::EditorWindow::kImportExamBank);
  // Each imported record goes to the top in turn, so the last one read, R3, ends up first, above
  // the rows already listed.
  EXPECT_EQ(list_numbers(), "R3|R2|R1|L1|L2|");
  EXPECT_EQ(w->list->GetItemText(0, 1), wxS("<p>R3</p>"));
  EXPECT_EQ(w->list->GetItemText(0, 2), wxS("主观题"));
  EXPECT_EQ(w->list->GetItemText(1, 2), wxS("判断题"));
  // Imported rows come unticked, while the rows already in the list keep their ticks.
  EXPECT_FALSE(w->list->IsItemChecked(0));
  EXPECT_TRUE(w->list->IsItemChecked(3));
  state().bankDb.commit();
  // The import also writes the three records into the open bank.
  EXPECT_EQ(numbers_in(bank), "R1|R2|R3|");
}

TEST_F(ExportGuiTest, WholeBankDeduplicationFromTheMenuReloadsTheList) {
  add_row("q1", SingleChoice);
  // Three copies of q1 give the deduplication something to remove.
  add_row("q1", SingleChoice);
  add_row("q1", SingleChoice);
  add_row("q2", TrueFalse);
  add_list_row("old", false);
  // Answers the confirmation that the menu command asks before it changes the bank.
  boxes.push_answer(Answer::Yes);
  menu(ui::EditorWindow::kDedupBank);
  EXPECT_EQ(boxes.shown.back().text, "恭喜你，成功的完成了任务。");
  // The list is rebuilt from the bank: the hand-added "old" row is gone, and only one q1 is left.
  EXPECT_EQ(list_numbers(), "q2|q1|");
  EXPECT_TRUE(w->list->IsItemChecked(0));
  state().bankDb.commit();
  EXPECT_EQ(numbers_in(bank), "q1|q2|");
}
