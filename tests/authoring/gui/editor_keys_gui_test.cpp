// Keys pressed on the real (virtual) keyboard in the editor window.
#include <gtest/gtest.h>
#include <wx/uiaction.h>

#include "authoring/ui/editor_window.h"
#include "editor_fixture.h"
#include "platform/wx_app.h"

using namespace authoring;

class EditorKeysGuiTest : public test_support::EditorWindowTest {
 protected:
  int ticked() {
    int n = 0;
    for (int i = 0; i < w->row_count(); ++i) n += w->row_ticked(i) ? 1 : 0;
    return n;
  }
};

TEST_F(EditorKeysGuiTest, CtrlAAndCtrlUTickAndUntickEveryRowFromTheSearchBox) {
  for (const char* n : {"1", "2", "3"}) w->append_row(n, "t", "x");
  w->set_row_ticked(1, false);  // rows come ticked
  w->编辑框_查询begin->SetFocus();
  platform::pump_wait(30);
  press('A', wxMOD_CONTROL);
  EXPECT_EQ(ticked(), 3);
  EXPECT_EQ(w->编辑框_查询begin->GetValue(), wxS("*"));  // the box's text is untouched
  w->编辑框_title->SetFocus();
  press('U', wxMOD_CONTROL);
  EXPECT_EQ(ticked(), 0);
}
