/*
 * Checks the editor window without a bank opened first: the tables and control defaults it starts
 * with, what the new-bank button does to the title, status bar and page-size box, and layout rules
 * that keep each box's text whole and keep neighbours in a row from overlapping. Each test gets a
 * fresh window over freshly initialised globals. Every message box and chooser is answered by the
 * scripted dialogs, in the order the answers were pushed.
 */
#include "authoring/ui/editor_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "authoring/program_state.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/wx_app.h"
#include "platform/wx_text.h"

using namespace authoring;
using platform::Answer;

class EditorWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scripted dialogs are installed before the window is built, so any box shown while it is
    // constructed is answered from the script.
    platform::set_dialogs(&boxes);
    init_globals();
    window = new ui::EditorWindow();
    window->Show();
    platform::pump_wait(50);
  }
  void TearDown() override {
    // Destroy defers deletion of a top-level window to the event loop, so the loop is pumped
    // before the globals the window may still use are freed.
    window->Destroy();
    platform::pump_wait(20);
    free_globals();
    platform::set_dialogs(nullptr);
  }
  platform::ScriptedDialogs boxes;
  ui::EditorWindow* window = nullptr;
};

TEST_F(EditorWindowTest, StartsWithItsTablesAndControls) {
  auto& s = state();
  ASSERT_EQ(s.typeNames.size(), 7u);
  EXPECT_EQ(platform::wx_gbk(s.typeNames[4]), wxS("填空题"));
  EXPECT_TRUE(s.typeNames[3].empty());
  EXPECT_EQ(window->list->text_column_count(), 3);
  EXPECT_EQ(window->list->GetColumnTitle(0), wxS("编号"));
  EXPECT_GE(window->list->GetColumnWidth(0), 140);
  EXPECT_EQ(window->list->GetColumnTitle(2), wxS("类别"));
  // A whole number fits its column, and every column fits the list.
  EXPECT_LE(window->list->GetTextExtent(wxS("261214211211_123456")).x + 8, window->list->GetColumnWidth(0));
  // The sum starts with GetColumn(0)'s width, the column other tests click to toggle a tick, and
  // then adds the three text columns, so the whole row has to fit the list's client width.
  int widths = window->list->GetColumn(0)->GetWidth();
  for (int c = 0; c < 3; ++c) widths += window->list->GetColumnWidth(c);
  EXPECT_LE(widths, window->list->GetClientSize().x);
  EXPECT_EQ(s.ieMajorVersion, 11);
  EXPECT_FALSE(s.bankIsOpen);
  EXPECT_EQ(window->编辑框_查询begin->GetValue(), wxS("*"));
  EXPECT_EQ(window->编辑框_每页条数->GetValue(), wxS("20"));
  EXPECT_TRUE(window->单选框_单选题->GetValue());
  EXPECT_FALSE(window->编辑框_查询end->IsShown());
  EXPECT_FALSE(window->分组框_yesno->IsShown());
  EXPECT_EQ(window->组合框_size->GetCount(), 7u);
  EXPECT_GT(window->组合框_fonts->GetCount(), 0u);
  EXPECT_EQ(window->颜色选择器_backgroup->GetColour(), wxColour(255, 255, 0));
}

TEST_F(EditorWindowTest, NewBankButtonCreatesAndOpensTheBank) {
  // The process id in the name keeps parallel runs from sharing one file.
  std::string path = platform::temp_dir() + "/qs-gui-" + std::to_string(getpid()) + ".tk";
  boxes.push_text(path);
  // The chooser takes the pushed path, and the question asked next is answered Yes.
  boxes.push_answer(Answer::Yes);
  window->编辑框_每页条数->SetValue("5");
  wxCommandEvent click(wxEVT_BUTTON, window->按钮_新建题库->GetId());
  click.SetEventObject(window->按钮_新建题库);
  window->按钮_新建题库->GetEventHandler()->ProcessEvent(click);

  EXPECT_TRUE(state().bankIsOpen);
  wxString expected = wxS("当前数据库为：") + platform::wx_utf8(path);
  EXPECT_EQ(window->GetTitle(), expected);
  EXPECT_EQ(window->状态条1->GetStatusText(0), expected);
  // The 5 typed before the click does not survive: opening the new bank resets the page size to
  // 10.
  EXPECT_EQ(window->编辑框_每页条数->GetValue(), wxS("10"));
  unlink(path.c_str());
}

TEST_F(EditorWindowTest, BoxesShowTheirWholeTextAndCoverNoNeighbour) {
  ui::EditorWindow& w = *window;
  for (wxChoice* c : {w.组合框_搜索选项, w.组合框_题目类型, w.组合框_排序类型, w.组合框_随机_题目类型}) {
    EXPECT_LE(c->GetBestSize().y, c->GetSize().y) << c->GetStringSelection().utf8_string();
    EXPECT_LE(c->GetBestSize().x, c->GetSize().x) << c->GetStringSelection().utf8_string();
  }
  for (wxTextCtrl* t : {w.编辑框_每页条数, w.编辑框_随机条数, w.编辑框_查询begin, w.编辑框_value, w.编辑框_可供选项}) {
    EXPECT_LE(t->GetBestSize().y, t->GetSize().y) << t->GetValue().utf8_string();
    // The 4 pixels allow for the control's inner border.
    EXPECT_LT(t->GetTextExtent(t->GetValue()).x, t->GetClientSize().x - 4) << t->GetValue().utf8_string();
  }
  // The random draw's row, left to right, ends before the export button.
  const wxWindow* row[] = {w.单选框_导出_随机导出, w.组合框_随机_题目类型, w.编辑框_随机条数, w.按钮_开始导出};
  // Checks three neighbouring pairs, each control's right edge at or left of the next one's left
  // edge.
  for (int i = 1; i < 4; ++i) EXPECT_LE(row[i - 1]->GetRect().GetRight(), row[i]->GetPosition().x) << i;
  for (wxWindow* c : w.root->GetChildren()) {
    auto* word = dynamic_cast<wxStaticText*>(c);
    // Only static labels within 10 pixels of the radio's top are taken as belonging to this row.
    if (!word || word->GetPosition().y < w.单选框_导出_随机导出->GetPosition().y - 10 ||
        word->GetPosition().y > w.单选框_导出_随机导出->GetPosition().y + 10)
      continue;
    for (const wxWindow* other : row) EXPECT_FALSE(word->GetRect().Intersects(other->GetRect())) << word->GetLabel().utf8_string();
  }
  // The export group's two check boxes show their whole captions side by
  // side, within the group.
  wxCheckBox* checks[] = {w.选择框_导出到题库还是考试库, w.选择框_去除重复数据};
  for (wxCheckBox* c : checks) {
    EXPECT_LE(c->GetBestSize().x, c->GetSize().x) << c->GetLabel().utf8_string();
    EXPECT_LE(c->GetRect().GetRight(), w.分组框_数据库导出->GetRect().GetRight() - 2) << c->GetLabel().utf8_string();
  }
  // The first check box has to end before the second begins, so the two captions sit side by side.
  EXPECT_LE(checks[0]->GetRect().GetRight(), checks[1]->GetPosition().x);
    // The answer box stays within its group.
  EXPECT_LE(w.编辑框_key->GetRect().GetRight(), w.分组框_试题设置->GetRect().GetRight() - 2);
}
