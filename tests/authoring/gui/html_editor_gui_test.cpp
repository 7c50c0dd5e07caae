// The question editor used with the real (virtual) mouse and keyboard.
#include <gtest/gtest.h>
#include <wx/uiaction.h>

#include "authoring/editor_commands.h"
#include "authoring/ui/editor_window.h"
#include "editor_fixture.h"
#include "platform/wx_app.h"

using namespace authoring;

class HtmlEditorGuiTest : public test_support::EditorWindowTest {
 protected:
  void SetUp() override {
    EditorWindowTest::SetUp();
    ASSERT_TRUE(w->editor_ready());
  }
  // Clicks into the editor's page, below its first line, and waits until the
  // page has the caret.
  void click_editor() {
    w->Raise();
    wxUIActionSimulator sim;
    sim.MouseMove(w->互联网浏览器1->GetScreenPosition() + wxPoint(200, 120));
    platform::pump_wait(30);
    sim.MouseClick();
    wait_for("document.hasFocus()&&document.activeElement===document.body&&getSelection().rangeCount>0");
  }
  // Types on the keyboard and waits until the page shows it.
  void type(const char* text) {
    wxUIActionSimulator().Text(text);
    wait_for(std::string("document.body.textContent.indexOf(\"") + text + "\")>=0");
  }
  void press_enter() {
    const std::string before = body();
    wxUIActionSimulator().Char(WXK_RETURN);
    for (int i = 0; i < 300 && body() == before; ++i) platform::pump_wait(10);
  }
  void wait_for(const std::string& condition) {
    std::string out;
    for (int i = 0; i < 300 && out != "true"; ++i) {
      platform::pump_wait(10);
      w->run_editor_script("String(!!(" + condition + "))", &out);
    }
    EXPECT_EQ(out, "true") << condition;
  }
  void script_select_all() {
    w->run_editor_script("(function(){var r=document.createRange();r.selectNodeContents(document.body);"
                         "var s=getSelection();s.removeAllRanges();s.addRange(r);return 1;})()");
  }
  std::string body() {
    std::string out;
    w->run_editor_script("document.body.innerHTML", &out);
    return out;
  }
  void save_new(const char* title) {
    w->编辑框_title->SetValue(wxString::FromUTF8(title));
    w->编辑框_key->SetValue(wxS("A"));
    click(w->按钮_插入新题);
  }
};

TEST_F(HtmlEditorGuiTest, ClickingTheEditorShowsThePasteHint) {
  w->状态条1->SetStatusText(wxString(), 0);
  click_editor();
  for (int i = 0; i < 100 && w->状态条1->GetStatusText(0).empty(); ++i) platform::pump_wait(10);
  EXPECT_TRUE(w->状态条1->GetStatusText(0).StartsWith(wxS("你可以从wps/word/QQ中复制内容"))) << w->状态条1->GetStatusText(0);
}

TEST_F(HtmlEditorGuiTest, TypedQuestionsAreSavedInParagraphs) {
  EXPECT_EQ(body(), kEmptyQuestionBody);
  click_editor();
  type("first");
  press_enter();
  type("second");
  save_new("one");
  // The page is a new question again: typing starts in a paragraph.
  EXPECT_EQ(body(), kEmptyQuestionBody);
  click_editor();
  type("third");
  save_new("two");
  auto stored = contents();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0], "<p>first</p><p>second</p>");
  EXPECT_EQ(stored[1], "<p>third</p>");
}

TEST_F(HtmlEditorGuiTest, ToolbarInsertionsOnANewPageGoIntoItsParagraph) {
  w->insert_editor_html("<b>x</b>");
  EXPECT_EQ(body(), "<p><b>x</b><br></p>");
  w->set_editor_html("<p>a</p>");
  script_select_all();
  w->clear_html_editor();
  w->insert_editor_html("<b>y</b>");
  EXPECT_EQ(body(), "<p><b>y</b><br></p>");
  // A stored question is shown as it was written, without a paragraph.
  w->set_editor_html("bare <i>text</i>");
  EXPECT_EQ(body(), "bare <i>text</i>");
}

// With the caret in the question, Ctrl+A selects the question's text and
// Ctrl+U underlines it, as in any editor; the list's ticks stay as they were.
TEST_F(HtmlEditorGuiTest, CtrlAAndCtrlUBelongToTheEditorWhileItHasTheCaret) {
  for (const char* n : {"1", "2", "3"}) w->append_row(n, "t", "x");
  w->set_row_ticked(1, false);
  auto ticks = [this] {
    std::string t;
    for (int i = 0; i < w->row_count(); ++i) t += w->row_ticked(i) ? '+' : '-';
    return t;
  };
  click_editor();
  type("question");
  wxUIActionSimulator().Char('A', wxMOD_CONTROL);
  wait_for("String(getSelection())===\"question\"");
  wxUIActionSimulator().Char('U', wxMOD_CONTROL);
  // Underlined by the key's own handler, which ticks nothing when it underlines.
  wait_for("document.queryCommandState(\"underline\")");
  EXPECT_EQ(ticks(), "+-+");
  EXPECT_NE(body().find("<u>question</u>"), std::string::npos) << body();
}
