// The export into an exam bank driven through the real window: questions of
// every type saved into a new question bank, a new exam bank made from the
// export group, the search result and a random draw exported into it, and a
// paper drawn from it by the exam client's own logic.
#include <gtest/gtest.h>

#include <map>

#include "../exam_bank_records.h"
#include "authoring/program_state.h"
#include "authoring/question_form.h"
#include "authoring/ui/editor_window.h"
#include "editor_fixture.h"
#include "examrunner/exam_settings.h"
#include "examrunner/paper.h"
#include "examrunner/record_store_bank.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/gbk.h"
#include "platform/wx_text.h"
#include "recordstore/commands.h"

using namespace authoring;
using namespace authoring::test_support;
using platform::gbk;
using platform::wx_utf8;

class ExamExportGuiTest : public test_support::ExamBankWindowTest {
 protected:
  // Saves a question as the form's insert button does.
  void save(int type, const std::string& title, const std::string& options, const std::string& key,
            const std::string& value, const std::string& html, bool yes = true) {
    FormFields f;
    f.checkedType = type;
    f.title = gbk(title);
    f.optionsText = options;
    f.key = gbk(key);
    f.yesChecked = yes;
    f.valueText = value;
    ASSERT_EQ(save_question_row(state(), row_from_form(type, f, gbk(html)), true, ""), SaveResult::Written);
  }
  std::string last_box() { return boxes.shown.empty() ? "" : boxes.shown.back().text; }
};

TEST_F(ExamExportGuiTest, SearchResultAndRandomDrawGoIntoANewExamBankThatTheClientDrawsFrom) {
  save(SingleChoice, "期中 一加一", "4", "b", "2", "<p>1+1=?</p><p>A. 1 B. 2 C. 3 D. 4</p>");
  save(MultipleChoice, "期中 偶数", "4", "db", "3", "<p>偶数？</p>");
  save(TrueFalse, "期中 地球是圆的", "", "", "1", "<p>地球是圆的</p>", false);
  save(FillIn, "期中 填空", "", "北京*上海", "4", "<p>首都 ___，最大城市 ___</p>");
  save(Subjective, "期中 作文", "1", "随意", "10", "<p>写一篇作文</p>");
  save(FillIn, "期末 填空", "", "一", "2", "<p>一 ___</p>");
  save(SingleChoice, "期末 单选", "3", "c", "2", "<p>选 C</p>");
  const std::string bank_before = *platform::read_file(bank);

  const std::string exam = dir + "/考试.edb";
  boxes.push_text(exam);
  click(w->按钮_新建考试库);
  EXPECT_EQ(platform::utf8_of(w->编辑框_考试库位置->GetValue()), exam);
  EXPECT_FALSE(w->选择框_导出到题库还是考试库->GetValue());
  EXPECT_TRUE(w->选择框_导出到题库还是考试库->IsEnabled());

  w->编辑框_查询begin->SetValue(wx_utf8("期中"));
  w->组合框_搜索选项->SetSelection(SearchByTitle);
  w->单选框_导出当前的搜索结果->SetValue(true);
  click(w->按钮_开始导出);
  EXPECT_EQ(last_box(), "恭喜你，成功的完成了任务。写入了 5 道题。目标文件是：" + exam);
  EXPECT_EQ(boxes.shown.back().title, "恭喜！");
  EXPECT_FALSE(w->进度条_列表->IsShown());

  w->单选框_导出_随机导出->SetValue(true);
  w->组合框_随机_题目类型->SetSelection(3);
  w->编辑框_随机条数->SetValue("1");
  w->选择框_去除重复数据->SetValue(true);  // the exam bank already holds 期中 填空
  click(w->按钮_开始导出);
  EXPECT_EQ(last_box(), "恭喜你，成功的完成了任务。写入了 1 道题。目标文件是：" + exam);

  state().bankDb.commit();
  EXPECT_EQ(*platform::read_file(bank), bank_before);
  const auto records = exam_bank_records(exam, "pw");
  EXPECT_EQ(records, question_rows_as_records(bank, gbk("where title like '期中%' order by rowid")) +
                         question_rows_as_records(bank, gbk("where title = '期末 填空'")));

  // The exam client draws every question of the bank onto a paper.
  examrunner::RecordStoreBank exam_bank(exam, gbk("pw"));
  examrunner::ExamSettings settings;
  settings.questionCount = {5, 5, 5, 5, 5};
  settings.typeTotal = {10, 10, 10, 10, 10};
  settings.scoreMode = {0, 0, 0, 0, 0};
  examrunner::PaperByType paper;
  examrunner::SeededRandomizer random(3);
  ASSERT_TRUE(examrunner::drawPaper(settings, paper, exam_bank, random)) << exam_bank.error();
  EXPECT_EQ(settings.questionCount, (examrunner::PerType<int32_t>{1, 1, 1, 2, 1}));
  std::map<std::string, std::string> drawn;
  for (const auto& type : paper)
    for (const auto& q : type)
      drawn[q.number] = std::to_string(q.type) + "|" + std::to_string(q.keycount) + "|" + q.key;
  std::map<std::string, std::string> expected;
  platform::sql::Database db;
  platform::sql::RecordSet rows;
  ASSERT_TRUE(db.open(bank));
  ASSERT_TRUE(rows.open(db, gbk("select number, type, keycount, key from t_question where title <> '期末 单选'")));
  for (; !rows.eof(); rows.next())
    expected[rows.text("number")] = rows.text("type") + "|" + rows.text("keycount") + "|" + rows.text("key");
  EXPECT_EQ(drawn, expected);
  EXPECT_EQ(expected.size(), 6u);
}
