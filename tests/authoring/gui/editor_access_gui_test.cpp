// The editor window as screen readers read it and as the keyboard alone
// reaches it (AT-SPI). Needs a session bus, from which the accessibility bus
// starts; without one the tests are skipped.
#include <gtest/gtest.h>

#include <string>

#include "authoring/editor_commands.h"
#include "editor_fixture.h"
#include "platform/wx_app.h"
#include "screen_reader.h"

namespace {

using namespace authoring;

class EditorAccessTest : public test_support::EditorWindowTest {
 protected:
  std::string read(const std::vector<std::string>& commands) {
    std::string out = test_support::read_as_screen_reader("reader_atspi.py", commands, dir + "/reader.txt");
    if (out.find("APP") == std::string::npos) ADD_FAILURE() << "not seen on the accessibility bus: " << out;
    return out;
  }
  static bool has(const std::string& out, const std::string& line) {
    return out.find("\n" + line + "\n") != std::string::npos;
  }
  std::string body() {
    std::string out;
    w->run_editor_script("document.body.innerHTML", &out);
    return out;
  }
};

TEST_F(EditorAccessTest, StatusBarBoxesToolsAndHeadersReadAsShown) {
  if (!test_support::accessibility_bus_possible()) GTEST_SKIP() << "no session bus for the accessibility bus";
  std::string out = read({"status", "texts", "tools", "rows"});
  EXPECT_TRUE(has(out, "STATUS '当前数据库为：" + bank + "'")) << out;
  for (const char* name : {"题目标题", "可供选项", "答案", "分值", "查询内容", "每页条数", "目的库位置", "随机选择条数"})
    EXPECT_TRUE(has(out, std::string("TEXT '") + name + "'")) << name << "\n" << out;
  EXPECT_EQ(out.find("TEXT ''"), std::string::npos) << out;
  for (const auto& b : editor_buttons())
    if (*b.tip) {
      EXPECT_TRUE(has(out, std::string("TOOL '") + b.tip + "'")) << b.index << "\n" << out;
    }
  for (const char* name : {"前景色", "背景色", "插入屏幕截图"})
    EXPECT_TRUE(has(out, std::string("TOOL '") + name + "'")) << name << "\n" << out;
  EXPECT_EQ(out.find("TOOL ''"), std::string::npos) << out;
  for (const char* name : {"打勾", "编号", "标题", "类别"})
    EXPECT_TRUE(has(out, std::string("HEADER '") + name + "'")) << name << "\n" << out;

  // The hints replace the text as they are shown.
  w->show_options_hint();
  out = read({"status"});
  EXPECT_NE(out.find("STATUS '单选与多选题最少为个选项1"), std::string::npos) << out;
}

// Tab reaches the editor's first tool row at its font box, the arrow keys
// walk the row's boxes, pickers and buttons, and Tab goes on to the second row.
TEST_F(EditorAccessTest, TabReachesTheEditorToolbarAndTheArrowsWalkIt) {
  if (!test_support::accessibility_bus_possible()) GTEST_SKIP() << "no session bus for the accessibility bus";
  activate();
  const std::string out = read({"walk:60"});
  EXPECT_NE(out.find("STOP table '数据列表' -"), std::string::npos) << out;
  EXPECT_EQ(out.find("''"), std::string::npos) << "a stop without a name\n" << out;
  const size_t first = out.find("STOP combo box '" + w->组合框_fonts->GetStringSelection().utf8_string() + "' 0");
  ASSERT_NE(first, std::string::npos) << out;
  const std::string row = out.substr(first);
  size_t at = 0;
  for (const char* name : {"MOVE combo box '三号' 0", "MOVE push button '前景色，从右侧选' 0", "MOVE push button '前景色' 0",
                           "MOVE push button '背景色，从右侧选' 0", "MOVE push button '背景色' 0", "MOVE push button '加粗' 0",
                           "STOP push button '倾斜' 1"}) {
    at = row.find(name, at);
    EXPECT_NE(at, std::string::npos) << name << "\n" << out;
  }
}

// Shift+Tab from the button under it and Tab from the tool before it enter
// the editor, which reads as an editable field from the first thing a reader
// hears of it (never as a dimmed one), also after typing in it, where Orca
// followed the caret; typing, Ctrl+Z and Ctrl+Y work on the question, and Tab
// and Shift+Tab move on without typing anything.
TEST_F(EditorAccessTest, TheEditorIsAFieldThatTypesUndoesAndLetsTabMoveOn) {
  if (!test_support::accessibility_bus_possible()) GTEST_SKIP() << "no session bus for the accessibility bus";
  ASSERT_TRUE(w->editor_ready());
  w->set_editor_html("<p>start</p>");
  activate();
  const std::string out = read({"editor"});
  size_t at = 0;
  for (const char* line : {"HEARD entry '题目内容' sensitive", "FIELD entry '题目内容' editable", "TEXT 'start word'",
                           "TEXT 'start'", "TEXT 'start word'", "STOP push button '清空页面' shown", "TEXT 'start word'",
                           "HEARD entry '题目内容' sensitive", "FIELD entry '题目内容' editable",
                           "STOP push button '插入本机上的文件，不要太大了。' shown", "HEARD entry '题目内容' sensitive",
                           "FIELD entry '题目内容' editable"}) {
    at = out.find(std::string("\n") + line + "\n", at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << out;
  }
  // Each way in is heard as the field itself, first; none is passed over.
  EXPECT_EQ(out.find("\nUNHEARD "), std::string::npos) << out;
  const std::string field = "\nHEARD entry '题目内容' sensitive\n";
  for (size_t heard = out.find("\nHEARD "); heard != std::string::npos; heard = out.find("\nHEARD ", heard + 1))
    EXPECT_EQ(out.compare(heard, field.size(), field), 0) << out;
  EXPECT_EQ(body(), "<p>start word</p>");
}

// Each box and check box reads its own name, never a nearby caption: the
// group captions and the dash between the range's bounds label nothing.
TEST_F(EditorAccessTest, ControlsReadTheirOwnNames) {
  if (!test_support::accessibility_bus_possible()) GTEST_SKIP() << "no session bus for the accessibility bus";
  w->组合框_搜索选项->SetSelection(1);  // 按“编号段”搜索 shows the range's end box
  w->on_search_option_changed();
  const std::string out = read({"spoken"});
  for (const char* line : {"SAYS text '编号段终点' shown", "SAYS text '目的库位置' shown",
                           "SAYS check box '单击表头排序' shown", "SAYS table '数据列表' shown",
                           "SAYS text '题目标题：' shown"})
    EXPECT_TRUE(has(out, line)) << line << "\n" << out;
  for (const char* caption : {"搜索框", "－－", "题目设置", "数据库导出导入"})
    EXPECT_EQ(out.find(std::string("'") + caption + "'"), std::string::npos) << caption << "\n" << out;
  EXPECT_EQ(out.find("''"), std::string::npos) << out;
}

}  // namespace
