// The result list as screen readers see it (AT-SPI). Needs a session bus,
// which the accessibility bus starts from; without one the test is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "editor_fixture.h"
#include "platform/wx_app.h"
#include "screen_reader.h"

namespace {

namespace test_support = authoring::test_support;

class ListAccessTest : public test_support::EditorWindowTest {
 protected:
  // The rows' ticks as read: "+" ticked, "-" not, top to bottom.
  std::string ticks_read() {
    std::istringstream out(test_support::read_as_screen_reader("reader_atspi.py", {"rows"}, dir + "/rows.txt"));
    std::string line, ticks;
    while (std::getline(out, line))
      if (line.rfind("ROW ", 0) == 0) ticks += line.find(" ticked ") != std::string::npos ? '+' : '-';
    return ticks;
  }
  std::string ticks_shown() {
    std::string ticks;
    for (int i = 0; i < w->row_count(); ++i) ticks += w->row_ticked(i) ? '+' : '-';
    return ticks;
  }
  // Waits for the list to show `ticks`.
  bool shows(const std::string& ticks) {
    for (int i = 0; i < 200 && ticks_shown() != ticks; ++i) platform::pump_wait(10);
    return ticks_shown() == ticks;
  }
  void add_rows(int n) {
    for (int i = 0; i < n; ++i) w->append_row("26121421121" + std::to_string(i) + "_123456", "t", "单选题");
  }
};

TEST_F(ListAccessTest, RowsAndTicksAreVisibleToScreenReaders) {
  if (!test_support::accessibility_bus_possible())
    GTEST_SKIP() << "no session bus for the accessibility bus";
  w->list->InsertItem(0, wxS("261214211211_123456"));
  w->list->SetItem(0, 1, wxS("第一题"));
  w->list->SetItem(0, 2, wxS("单选题"));
  w->list->CheckItem(0, true);
  w->list->InsertItem(1, wxS("261214211212_654321"));

  std::string rows = test_support::read_as_screen_reader("list_rows_atspi.py", {}, dir + "/rows.txt");
  // The program itself not seen: the accessibility bus is not working here.
  if (rows.find("APP") == std::string::npos) GTEST_SKIP() << "no accessibility bus: " << rows;
  EXPECT_NE(rows.find("TABLE"), std::string::npos) << rows;
  EXPECT_NE(rows.find("'261214211211_123456'"), std::string::npos) << rows;
  EXPECT_NE(rows.find("'第一题'"), std::string::npos) << rows;
  EXPECT_NE(rows.find("'单选题'"), std::string::npos) << rows;
  EXPECT_NE(rows.find("'261214211212_654321'"), std::string::npos) << rows;
  EXPECT_NE(rows.find("checked"), std::string::npos) << rows;
}

// Every change of the ticks reaches the screen reader: keys, a click, the
// menu's inversion and a row put on top.
TEST_F(ListAccessTest, TicksReadAsShownAfterEveryChange) {
  if (!test_support::accessibility_bus_possible()) GTEST_SKIP() << "no session bus for the accessibility bus";
  add_rows(3);
  const std::string first = ticks_read();
  if (first.empty()) GTEST_SKIP() << "no accessibility bus";
  EXPECT_EQ(first, "+++");

  w->list->SetFocus();
  press('U', wxMOD_CONTROL);
  ASSERT_TRUE(shows("---"));
  EXPECT_EQ(ticks_read(), "---");
  press('A', wxMOD_CONTROL);
  ASSERT_TRUE(shows("+++"));
  EXPECT_EQ(ticks_read(), "+++");

  const wxRect tick = w->list->GetItemRect(w->list->RowToItem(1), w->list->GetColumn(0));
  wxUIActionSimulator sim;
  sim.MouseMove(w->list->ClientToScreen(tick.GetPosition() + tick.GetSize() / 2));
  platform::pump_wait(30);
  sim.MouseClick();
  ASSERT_TRUE(shows("+-+"));
  EXPECT_EQ(ticks_read(), "+-+");

  menu(authoring::ui::EditorWindow::kInvertTicks);
  EXPECT_EQ(ticks_read(), "-+-");
  w->list->InsertItem(0, wxS("261214211219_000000"));
  EXPECT_EQ(ticks_read(), "--+-");
}

// Shift+F10 and the Menu key open the list menu where the current row is.
TEST_F(ListAccessTest, KeysOpenTheListMenuAtTheCurrentRow) {
  if (!test_support::accessibility_bus_possible()) GTEST_SKIP() << "no session bus for the accessibility bus";
  add_rows(5);
  w->list->set_current_row(3);
  w->list->SetFocus();
  platform::pump_wait(30);
  const wxPoint row = w->list->ClientToScreen(w->list->GetItemRect(w->list->RowToItem(3)).GetBottomLeft());
  for (auto [key, modifiers] : {std::pair{int(WXK_F10), int(wxMOD_SHIFT)}, {int(WXK_MENU), int(wxMOD_NONE)}}) {
    test_support::ScreenReader reader("reader_atspi.py", {"menu"}, dir + "/menu.txt");
    // The menu holds the key press until it closes: should the reader fail
    // to close it, this does, so that the test fails instead of hanging.
    wxTimer guard;
    guard.Bind(wxEVT_TIMER, [](wxTimerEvent&) { wxUIActionSimulator().Char(WXK_ESCAPE); });
    guard.StartOnce(25000);
    press(key, modifiers);
    guard.Stop();
    std::istringstream out(reader.finish());
    if (out.str().find("APP") == std::string::npos) GTEST_SKIP() << "no accessibility bus: " << out.str();
    std::string word, first;
    int x = -1, y = -1;
    out >> word >> word;  // APP name
    out >> word >> x >> y >> first;
    EXPECT_EQ(word, "MENU") << out.str();
    EXPECT_EQ(first, "'全部打勾'") << out.str();
    EXPECT_LE(std::abs(x - row.x), 24) << out.str() << " row at " << row.x << "," << row.y;
    EXPECT_LE(std::abs(y - row.y), 24) << out.str() << " row at " << row.x << "," << row.y;
    EXPECT_NE(out.str().find("MENU CLOSED"), std::string::npos) << out.str();
  }
}

}  // namespace
