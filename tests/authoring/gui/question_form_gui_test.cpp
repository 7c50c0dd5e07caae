// The question editor and form driven through the real window: a bank is
// made, questions are written, saved, loaded, changed and deleted, and the
// rows are read back through a separate SQLite connection.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>
#include <wx/image.h>

#include <cstdlib>

#include "authoring/editor_commands.h"
#include "authoring/program_state.h"
#include "authoring/ui/editor_window.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/gbk.h"
#include "platform/wx_app.h"
#include "platform/wx_text.h"
#include "platform/wx_webview.h"
#include "editor_fixture.h"
#include "screenshot.h"

using namespace authoring;
using platform::Answer;
using platform::wx_utf8;

namespace {

struct Row {
  std::string number, key, title;
  long long type = 0, keycount = 0, value = 0;
  std::string content;  // GBK bytes
};

// Every row of t_question, read through a connection of its own.
std::vector<Row> rows_of(const std::string& path) {
  // Every call opens a read-only connection of its own and closes it before returning, so it sees
  // only what the editor's connection has committed. If opening fails, the result is empty, the
  // same as a bank with no questions.
  std::vector<Row> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 can hand back a handle even when it fails, so the handle is closed here too;
    // closing a null handle does nothing.
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* st = nullptr;
  // The prepare result is not checked. If it fails, st stays null, the loop's st test stops at
  // once and an empty vector comes back. ORDER BY rowid gives rows in the order they were
  // inserted.
  sqlite3_prepare_v2(db, "SELECT number, key, title, type, keycount, value, content FROM t_question ORDER BY rowid",
                     -1, &st, nullptr);
  // A NULL column gives a null text pointer, which becomes an empty string rather than a crash.
  auto text = [&](int i) {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    return p ? std::string(p) : std::string();
  };
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    // The brace order follows the SELECT's column order. The key is turned back into GBK so a
    // true/false key can be compared with platform::gbk("×"); ASCII keys are the same bytes either
    // way.
    Row r{text(0), platform::utf8_to_gbk(text(1)), text(2), sqlite3_column_int64(st, 3), sqlite3_column_int64(st, 4),
          sqlite3_column_int64(st, 5), {}};
    // The content is read as a blob with an explicit byte count, so GBK bytes and any zero bytes
    // come through unchanged. A null pointer (empty or NULL content) gives an empty string.
    auto blob = static_cast<const char*>(sqlite3_column_blob(st, 6));
    r.content.assign(blob ? blob : "", static_cast<size_t>(sqlite3_column_bytes(st, 6)));
    rows.push_back(r);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

}  // namespace

// Uses the base fixture's w, boxes, bank, dir, click and state(); boxes holds queued dialog
// answers and records every box shown.
class QuestionFormGuiTest : public test_support::EditorWindowTest {
 protected:
  void SetUp() override {
    // make_picture saves PNG files, which needs the PNG handler; the check keeps handlers from
    // being added again in later tests.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
    EditorWindowTest::SetUp();
    // Every script call below needs the editor page loaded, so the test stops here if it is not.
    ASSERT_TRUE(w->editor_ready());
    // Files are named after the running test, so files written by different tests never clash in
    // the shared directory.
    stem = dir + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  // SetValue on a radio button raises no event, so one is sent by hand; this lets the window's
  // type handler run and update which boxes are shown and the key hint.
  void choose_type(wxRadioButton* r) {
    r->SetValue(true);
    wxCommandEvent e(wxEVT_RADIOBUTTON, r->GetId());
    e.SetEventObject(r);
    r->GetEventHandler()->ProcessEvent(e);
  }
  std::string script(const std::string& js) {
    std::string out;
    // EXPECT rather than ASSERT: a failed script is reported and gives "", and the test goes on.
    EXPECT_TRUE(w->run_editor_script(js, &out)) << js;
    return out;
  }
  std::string body() { return script("document.body.innerHTML"); }
  // A small PNG picture of its own.
  std::string make_picture(const std::string& name) {
    // A 96×64 picture; the load check later waits for a naturalWidth of exactly 96.
    wxImage img(96, 64);
    img.SetRGB(wxRect(0, 0, 96, 64), 250, 240, 200);
    img.SetRGB(wxRect(8, 8, 40, 48), 200, 30, 30);
    img.SetRGB(wxRect(52, 20, 36, 36), 30, 90, 200);
    std::string path = stem + "-" + name;
    EXPECT_TRUE(img.SaveFile(wx_utf8(path), wxBITMAP_TYPE_PNG));
    return path;
  }
  std::string make_file(const std::string& name, const std::string& bytes) {
    std::string path = stem + "-" + name;
    EXPECT_TRUE(platform::write_file(path, bytes));
    return path;
  }
  // Moving the list's focus to a row loads it through the list's event.
  void focus_list_row(int row) {
    w->list->set_current_row(row);
  }
  void save_screenshot(const std::string& name) { ::save_screenshot(w, name); }
  // The last message box's text, "" when none was shown.
  std::string last_text() { return boxes.shown.empty() ? std::string() : boxes.shown.back().text; }

  std::string stem;
};

TEST_F(QuestionFormGuiTest, EditorIsEditableAndToolbarCommandsFormatTheSelection) {
  EXPECT_EQ(script("document.body.isContentEditable"), "true");
  EXPECT_EQ(body(), kEmptyQuestionBody);
  // set_editor_html takes GBK bytes, so the text is converted first.
  w->set_editor_html(platform::gbk("<p>加粗文字</p>"));
  // Selects the whole body so the toolbar commands below apply to all the text.
  script("(function(){var r=document.createRange();r.selectNodeContents(document.body);"
         "var s=getSelection();s.removeAllRanges();s.addRange(r);return 1;})()");
  // Bold and superscript, clicked as the toolbars report clicks.
  for (auto [bar, index] : {std::pair{w->工具条_browser, 15}, std::pair{w->工具条_browser_row2, 24}}) {
    // Tool ids are wxID_HIGHEST + 500 + button index, the same base the tooltip test uses.
    wxCommandEvent tool(wxEVT_TOOL, wxID_HIGHEST + 500 + index);
    tool.SetEventObject(bar);
    bar->GetEventHandler()->ProcessEvent(tool);
  }
  // SetSelection raises no choice event, so the handler is called directly; item 6 is expected to
  // give size="7".
  w->组合框_size->SetSelection(6);
  w->on_font_size_chosen();
  w->颜色选择器_front->SetColour(wxColour(255, 0, 0));
  w->on_editor_toolbar(6);
  std::string html = body();
  EXPECT_TRUE(contains(html, "<b>")) << html;
  EXPECT_TRUE(contains(html, "<sup>")) << html;
  EXPECT_TRUE(contains(html, "size=\"7\"")) << html;
  EXPECT_TRUE(contains(html, "#ff0000")) << html;
  EXPECT_TRUE(contains(html, "加粗文字")) << html;

  // Blank buttons change nothing.
  for (int blank : {0, 5, 7, 13, 14}) w->on_editor_toolbar(blank);
  // The blank buttons must leave the HTML byte for byte as it was before.
  EXPECT_EQ(body(), html);

  // Clearing leaves a new question's empty paragraph, no formatting wrappers.
  w->clear_html_editor();
  EXPECT_EQ(body(), kEmptyQuestionBody);
}

TEST_F(QuestionFormGuiTest, ToolbarHasTwoRowsWithTheGivenTips) {
  auto* row1 = w->工具条_browser;
  auto* row2 = w->工具条_browser_row2;
  // A smaller y means the first row sits above the second.
  EXPECT_LT(row1->GetPosition().y, row2->GetPosition().y);
  const int base = wxID_HIGHEST + 500;
  EXPECT_EQ(row1->GetToolShortHelp(base + 15), wxS("加粗"));
  EXPECT_EQ(row1->GetToolShortHelp(base + 10), wxS("背景色，从右侧选"));
  EXPECT_EQ(row2->GetToolShortHelp(base + 36), wxS("插入本机上的文件，不要太大了。"));
  EXPECT_EQ(row2->GetToolShortHelp(base + 20), wxS("分散对齐，同左对齐"));
  // Button 16 lives only on the second row, while 15 is on the first, so the split between rows
  // falls between them.
  EXPECT_EQ(row1->GetToolPos(base + 16), wxNOT_FOUND);
  EXPECT_NE(row2->GetToolPos(base + 16), wxNOT_FOUND);
  // Each row holds all its buttons (none in an overflow menu), also with the
  // font box as wide as its face's name needs.
  for (auto* row : {row1, row2}) EXPECT_LE(row->GetBestSize().x, row->GetSize().x);
}

TEST_F(QuestionFormGuiTest, LinksAskForTheirAddressAndAttachmentNames) {
  // createLink without an address makes nothing, so the address is asked for.
  w->set_editor_html("abc");
  script("(function(){var r=document.createRange();r.selectNodeContents(document.body);"
         "var s=getSelection();s.removeAllRanges();s.addRange(r);return 1;})()");
  // The queued text answers the address prompt that the link button raises.
  boxes.push_text(std::string("http://example.org/"));
  w->on_editor_toolbar(32);
  EXPECT_TRUE(contains(body(), "<a href=\"http://example.org/\">abc</a>")) << body();
  // Button 33 is expected to remove the link, leaving no anchor.
  w->on_editor_toolbar(33);
  EXPECT_FALSE(contains(body(), "<a ")) << body();

  // A cancelled name prompt inserts no link.
  std::string file = make_file("a b.txt", "hello");
  w->clear_html_editor();
  // Two answers are queued in order: the file path for the chooser, then nullopt, which stands for
  // a cancelled name prompt.
  boxes.push_text(file);
  boxes.push_text(std::nullopt);
  w->on_editor_toolbar(36);
  EXPECT_EQ(body(), kEmptyQuestionBody);
  EXPECT_EQ(boxes.shown.back().text, "请输入附件的显示名称：");
  EXPECT_EQ(boxes.shown.back().title, "请输入附件的名称");

  boxes.push_text(file);
  boxes.push_text(std::string("说明<书>"));
  w->on_editor_toolbar(36);
  // The display name is HTML-escaped in the link text, and file_url percent-encodes the space in
  // "a b.txt".
  EXPECT_EQ(body(), "<p><a href=\"" + file_url(file) + "\">说明&lt;书&gt;</a><br></p>");
  EXPECT_TRUE(contains(body(), "a%20b.txt"));
}

TEST_F(QuestionFormGuiTest, ContentScriptsDoNotRunAndNavigationIsRefused) {
  // A listener of the test's own sees each picture fail before the
  // picture's own handler would run.
  script("window.failedPictures = 0; addEventListener('error', function(e) {"
         " if (e.target.tagName == 'IMG') ++failedPictures; }, true); 1");
  auto pictures_failed = [&](int n) {
    // Polls for up to about 10 seconds (1000 × 10 ms) before giving up.
    for (int i = 0; i < 1000 && script("failedPictures") != std::to_string(n); ++i) platform::pump_wait(10);
    return script("failedPictures") == std::to_string(n);
  };
  w->insert_editor_html("<img src=\"nowhere.png\" onerror=\"document.title='ran'\"><script>document.title='ran'</script>x");
  ASSERT_TRUE(pictures_failed(1));
  // An unchanged title shows that neither the onerror attribute nor the script element ran.
  EXPECT_NE(script("document.title"), "ran");
  EXPECT_FALSE(contains(body(), "onerror")) << body();
  // Stored content shown again is parsed the same way.
  w->set_editor_html("<img src=\"none.png\" onerror=\"document.title='ran'\">y");
  ASSERT_TRUE(pictures_failed(2));
  EXPECT_NE(script("document.title"), "ran");
  // The exact body shows the onerror attribute was removed and only src was kept.
  EXPECT_EQ(body(), "<img src=\"none.png\">y");

  // A dropped file would load it in place of the question being written.
  // The window's handler decides first; only what it lets through goes on to
  // the engine's own decision, where the test's filter notes it.
  std::vector<std::string> asked, passed;
  auto* view = w->互联网浏览器1;
  auto ask = [&](wxWebViewEvent& e) {
    asked.push_back(platform::utf8_of(e.GetURL()));
    // Skip passes the event on, so the window's own handler still decides it.
    e.Skip();
  };
  // The engine-level filter only records what reaches it; an empty passed list means the window
  // refused both navigations first.
  ASSERT_TRUE(platform::filter_navigation(view, [&](const std::string& url, bool) {
    passed.push_back(url);
    return true;
  }));
  view->Bind(wxEVT_WEBVIEW_NAVIGATING, ask);
  auto asked_for = [&](size_t n) {
    for (int i = 0; i < 1000 && asked.size() < n; ++i) platform::pump_wait(10);
    return asked.size() == n;
  };
  std::string page = make_file("page.html", "<html><body>other</body></html>");
  w->set_editor_html("kept");
  // LoadURL and Reload each raise one navigating event, so asked grows to 1 and then 2.
  view->LoadURL(wx_utf8(file_url(page)));
  EXPECT_TRUE(asked_for(1));
  view->Reload();
  EXPECT_TRUE(asked_for(2));
  EXPECT_EQ(passed, std::vector<std::string>{});
  EXPECT_EQ(body(), "kept");
  EXPECT_EQ(script("document.body.isContentEditable"), "true");
  // The filter and the extra binding are removed so they do not affect the fixture's teardown.
  platform::filter_navigation(view, nullptr);
  view->Unbind(wxEVT_WEBVIEW_NAVIGATING, ask);
}

TEST_F(QuestionFormGuiTest, SaveLoadUpdateAndDeleteAQuestion) {
  std::string picture = make_picture("pic.png");
  std::string doc = make_file("notes.TXT", "attached text");
  choose_type(w->单选框_多选题);
  w->编辑框_title->SetValue(wxS("第一题：选出质数"));
  // A lowercase, unordered key: "dca" is expected to be stored upper-cased and sorted as "ACD".
  w->编辑框_key->SetValue(wxS("dca"));
  w->编辑框_可供选项->SetValue(wxS("5"));
  w->编辑框_value->SetValue(wxS("3"));
  // The queued path answers the picture chooser opened by button 26; the next two answers feed the
  // attachment chooser and name prompt of button 36.
  boxes.push_text(picture);
  w->on_editor_toolbar(26);
  w->insert_editor_html("<p>中文题干</p>");
  boxes.push_text(doc);
  boxes.push_text(std::string("附件"));
  w->on_editor_toolbar(36);
  // Cleared so last_text and the title check see only the boxes shown by the insert.
  boxes.shown.clear();
  click(w->按钮_插入新题);

  ASSERT_EQ(last_text(), "题目入库完毕！");
  EXPECT_EQ(boxes.shown.back().title, "成功！");
  auto rows = rows_of(bank);
  ASSERT_EQ(rows.size(), 1u);
  const Row r = rows[0];
  // A 19-character number with '_' at index 12, the same shape as "260103000000_100003".
  EXPECT_EQ(r.number.size(), 19u);
  EXPECT_EQ(r.number[12], '_');
  EXPECT_EQ(r.number, platform::gbk_to_utf8(state().lastNewNumber));
  EXPECT_EQ(r.key, "ACD");
  EXPECT_EQ(r.keycount, 5);
  EXPECT_EQ(r.type, 2);
  EXPECT_EQ(r.value, 3);
  EXPECT_EQ(r.title, "第一题：选出质数");
  // The picture and the attachment are stored as base64 data in the content. The local path under
  // stem must not appear in it.
  EXPECT_TRUE(contains(r.content, "src=\"data:image/png;base64,")) << r.content;
  EXPECT_TRUE(contains(r.content, "href=\"file:///data:myfile/txt;base64,")) << r.content;
  EXPECT_TRUE(contains(r.content, platform::gbk("中文题干")));
  EXPECT_FALSE(contains(r.content, stem));
  // The list gains the row and the page is cleared.
  ASSERT_EQ(w->list->GetItemCount(), 1);
  EXPECT_EQ(platform::utf8_of(w->list->GetItemText(0, 0)), r.number);
  EXPECT_EQ(w->list->GetItemText(0, 2), wxS("多选题"));
  EXPECT_EQ(body(), kEmptyQuestionBody);
  EXPECT_TRUE(w->编辑框_key->IsEmpty());
  // After an insert the key is cleared but the title stays for the next question.
  EXPECT_EQ(w->编辑框_title->GetValue(), wxS("第一题：选出质数"));

  // Loading shows the question again, picture included.
  choose_type(w->单选框_单选题);
  w->编辑框_key->ChangeValue("x");
  focus_list_row(0);
  EXPECT_TRUE(w->单选框_多选题->GetValue());
  EXPECT_EQ(w->编辑框_key->GetValue(), wxS("ACD"));
  EXPECT_EQ(w->编辑框_可供选项->GetValue(), wxS("5"));
  EXPECT_EQ(w->编辑框_value->GetValue(), wxS("3"));
  EXPECT_EQ(platform::utf8_of(w->编辑框_number->GetValue()), r.number);
  EXPECT_TRUE(contains(body(), "中文题干"));
  std::string width;
  // Waits up to about 1 second for the picture to be decoded; 96 is make_picture's width.
  for (int i = 0; i < 100 && width != "96"; ++i) {
    platform::pump_wait(10);
    width = script("document.images.length ? String(document.images[0].naturalWidth) : 'none'");
  }
  EXPECT_EQ(width, "96");

  save_screenshot("bankeditor-question.png");

  // Update the loaded row: new title, type and key.
  w->编辑框_title->SetValue(wxS("第一题（改）"));
  choose_type(w->单选框_填空题);
  // A fill-in key is expected to store "**" as a literal "*" and a single "*" as a tab. So
  // "2**3*5" becomes "2*3\t5", with two blanks and a keycount of 2.
  w->编辑框_key->SetValue(wxS("2**3*5"));
  boxes.shown.clear();
  click(w->按钮_修改本题);
  ASSERT_EQ(last_text(), "题目入库完毕！");
  rows = rows_of(bank);
  ASSERT_EQ(rows.size(), 1u);
  // Same number: the update changed the loaded row in place rather than adding another.
  EXPECT_EQ(rows[0].number, r.number);
  EXPECT_EQ(rows[0].title, "第一题（改）");
  EXPECT_EQ(rows[0].type, 5);
  EXPECT_EQ(rows[0].key, "2*3\t5");
  EXPECT_EQ(rows[0].keycount, 2);
  EXPECT_TRUE(contains(rows[0].content, "data:image/png;base64,"));
  EXPECT_EQ(w->list->GetItemText(0, 1), wxS("第一题（改）"));
  EXPECT_EQ(w->list->GetItemText(0, 2), wxS("填空题"));

  // Delete: No keeps it, Yes removes row, list row and page.
  boxes.push_answer(Answer::No);
  click(w->按钮_删除);
  EXPECT_EQ(boxes.shown.back().text, "确认删除？");
  EXPECT_EQ(boxes.shown.back().title, "慎重考虑");
  EXPECT_EQ(w->list->GetItemCount(), 1);
  boxes.push_answer(Answer::Yes);
  click(w->按钮_删除);
  EXPECT_EQ(w->list->GetItemCount(), 0);
  EXPECT_TRUE(w->编辑框_number->IsEmpty());
  EXPECT_EQ(body(), kEmptyQuestionBody);
  // Committed so the separate read connection can see the delete.
  state().bankDb.commit();
  EXPECT_TRUE(rows_of(bank).empty());

  // With nothing loaded there is nothing to delete or update.
  click(w->按钮_删除);
  EXPECT_EQ(last_text(), "无数据可删除！");
  EXPECT_EQ(boxes.shown.back().title, "信息：");
  click(w->按钮_修改本题);
  EXPECT_EQ(last_text(), "你是不是按错了按钮?");
  EXPECT_EQ(boxes.shown.back().title, "修改个啥,插入吧!");
}

TEST_F(QuestionFormGuiTest, TrueFalseLoadsIntoItsRadios) {
  choose_type(w->单选框_判断题);
  // Choosing true/false hides the key and option-count boxes and shows the yes/no group instead.
  EXPECT_FALSE(w->编辑框_key->IsShown());
  EXPECT_TRUE(w->分组框_yesno->IsShown());
  EXPECT_FALSE(w->编辑框_可供选项->IsShown());
  w->单选框_no->SetValue(true);
  w->编辑框_title->SetValue(wxS("地球是方的"));
  w->set_editor_html(platform::gbk("判断"));
  click(w->按钮_插入新题);
  ASSERT_EQ(last_text(), "题目入库完毕！");
  auto rows = rows_of(bank);
  ASSERT_EQ(rows.size(), 1u);
  // The "no" radio is stored as the GBK bytes of "×", with a keycount of 2 even though the option
  // box was hidden.
  EXPECT_EQ(rows[0].key, platform::gbk("×"));
  EXPECT_EQ(rows[0].keycount, 2);

  // Other values are set first, so the load must restore the type and the "no" radio.
  choose_type(w->单选框_单选题);
  w->单选框_yes->SetValue(true);
  focus_list_row(0);
  EXPECT_TRUE(w->单选框_判断题->GetValue());
  EXPECT_TRUE(w->单选框_no->GetValue());
  EXPECT_FALSE(w->编辑框_key->IsShown());
  EXPECT_TRUE(w->分组框_yesno->IsShown());
  EXPECT_EQ(body(), "判断");
}

TEST_F(QuestionFormGuiTest, AQuestionLoadedFromOneBankIsNotChangedInTheNextOne) {
  w->编辑框_title->SetValue(wxS("留在副本里"));
  w->编辑框_key->SetValue(wxS("a"));
  w->set_editor_html(platform::gbk("原来的题干"));
  click(w->按钮_插入新题);
  ASSERT_EQ(last_text(), "题目入库完毕！");
  focus_list_row(0);
  ASSERT_FALSE(w->编辑框_number->GetValue().empty());

  // A copy of the bank, holding the same question number, is opened next.
  commit_transaction(state());
  const std::string copy = stem + "-copy.tk";
  ASSERT_TRUE(platform::write_file(copy, *platform::read_file(bank)));
  // The queued path answers the chooser of the open-bank button.
  boxes.push_text(copy);
  click(w->按钮_打开老题库);
  ASSERT_EQ(state().bankPath, copy);
  // Opening another bank clears the loaded number. The delete and update below, with a Yes queued,
  // therefore have nothing to act on, and the copy's row keeps its original content.
  EXPECT_TRUE(w->编辑框_number->GetValue().empty());

  boxes.push_answer(Answer::Yes);
  click(w->按钮_删除);
  click(w->按钮_修改本题);
  auto rows = rows_of(copy);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].content, platform::gbk("原来的题干"));
}

TEST_F(QuestionFormGuiTest, EachValidationFailureShowsItsMessageAndWritesNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* text;
    const char* title;
  };
  // Each case starts from a valid single-choice form and breaks one thing, then expects exactly
  // one error box. In the fill-in case, switching type empties the key, leaving only the
  // placeholder hint.
  const Case cases[] = {
      {"no title", [&] { w->编辑框_title->SetValue(wxString()); }, "选项个数、标题或分值为空！", "部分内容没有填写！"},
      {"no options", [&] { w->编辑框_可供选项->SetValue(wxString()); }, "选项个数、标题或分值为空！",
       "部分内容没有填写！"},
      {"no score", [&] { w->编辑框_value->SetValue(wxString()); }, "选项个数、标题或分值为空！", "部分内容没有填写！"},
      {"no key", [&] { w->编辑框_key->SetValue(wxString()); }, "请准备答案！", "答案没有填写！"},
      {"fill-in hint only", [&] { choose_type(w->单选框_填空题); }, "请准备答案！", "答案没有填写！"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    choose_type(w->单选框_单选题);
    w->编辑框_title->SetValue(wxS("标题"));
    w->编辑框_可供选项->SetValue(wxS("4"));
    w->编辑框_value->SetValue(wxS("2"));
    w->编辑框_key->SetValue(wxS("A"));
    c.arrange();
    boxes.shown.clear();
    click(w->按钮_插入新题);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, c.text);
    EXPECT_EQ(boxes.shown[0].title, c.title);
    EXPECT_EQ(boxes.shown[0].icon, platform::Icon::Error);
  }
  EXPECT_TRUE(rows_of(bank).empty());
  EXPECT_EQ(w->list->GetItemCount(), 0);
}

TEST_F(QuestionFormGuiTest, TitleAndKeyBoxesHoldAtMostTheirGbkBytes) {
  // 200 copies of U+4E2D take 400 GBK bytes; keeping 125 characters means a 250-byte limit for the
  // title.
  w->编辑框_title->SetValue(wxString(wxUniChar(0x4E2D), 200));  // 400 GBK bytes
  EXPECT_EQ(w->编辑框_title->GetValue().length(), 125u);
  // ASCII takes one byte per character, so 500 kept characters means a 500-byte key limit.
  w->编辑框_key->SetValue(wxString('a', 600));
  EXPECT_EQ(w->编辑框_key->GetValue().length(), 500u);
}

TEST_F(QuestionFormGuiTest, FillInHintIsAPlaceholderNotTheKey) {
  w->编辑框_key->SetValue(wxS("typed"));
  choose_type(w->单选框_填空题);
  // Switching to fill-in clears a typed key, and read_form then reports an empty key, so the hint
  // itself is never saved as the answer.
  EXPECT_EQ(w->编辑框_key->GetValue(), wxString());
  EXPECT_TRUE(w->read_form().key.empty());
  EXPECT_EQ(w->编辑框_key->GetToolTipText(), wx_utf8(kFillInKeyHint));
  EXPECT_EQ(w->编辑框_key->GetHint(), wx_utf8(kFillInKeyHint));
  save_screenshot("bankeditor-fillin.png");
  choose_type(w->单选框_单选题);
  EXPECT_TRUE(w->编辑框_key->GetHint().empty());
}

TEST_F(QuestionFormGuiTest, AVanishedPictureIsReportedAndKeptAsALink) {
  std::string picture = make_picture("gone.png");
  boxes.push_text(picture);
  w->on_editor_toolbar(26);
  // The picture file is deleted before saving, so embedding it fails at insert time. That failure
  // is reported in a box of its own, and the question is still saved with a file_url link to it.
  unlink(picture.c_str());
  w->编辑框_title->SetValue(wxS("缺图"));
  w->编辑框_key->SetValue(wxS("b"));
  boxes.shown.clear();
  click(w->按钮_插入新题);
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[0].title, "文件没有找到");
  EXPECT_EQ(boxes.shown[1].text, "题目入库完毕！");
  auto rows = rows_of(bank);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(contains(rows[0].content, file_url(picture)));
  EXPECT_EQ(rows[0].key, "B");
}

TEST_F(QuestionFormGuiTest, AFailedWriteIsReportedAndTheFormKeepsItsText) {
  w->编辑框_title->SetValue(wxS("写不进去"));
  w->编辑框_key->SetValue(wxS("c"));
  w->set_editor_html(platform::gbk("题干"));
  ASSERT_TRUE(state().bankDb.exec("PRAGMA query_only = 1"));
  click(w->按钮_插入新题);
  EXPECT_EQ(boxes.shown.back().title, "写入失败");
  EXPECT_EQ(w->编辑框_title->GetValue(), wxS("写不进去"));
  EXPECT_EQ(w->编辑框_key->GetValue(), wxS("c"));
  EXPECT_EQ(body(), "题干");
  EXPECT_EQ(w->list->GetItemCount(), 0);
  state().bankDb.exec("PRAGMA query_only = 0");
  EXPECT_TRUE(rows_of(bank).empty());
}

TEST(QuestionFormGuiNoBank, InsertWithoutABankReportsItAndOffersToOpenOne) {
  // No fixture here: dialogs, globals and a window are set up by hand, with no bank opened.
  platform::ScriptedDialogs boxes;
  platform::set_dialogs(&boxes);
  init_globals();
  auto* w = new ui::EditorWindow();
  w->编辑框_title->SetValue(wxS("t"));
  // The button event is sent straight to the handler, the same way click would.
  wxCommandEvent e(wxEVT_BUTTON, w->按钮_插入新题->GetId());
  w->按钮_插入新题->GetEventHandler()->ProcessEvent(e);
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[0].text, "你没有打开题库，请打开或新建一个！");
  EXPECT_EQ(boxes.shown[0].icon, platform::Icon::Error);
  // After the error box, the second dialog is a file chooser offering to open a bank.
  EXPECT_EQ(boxes.shown[1].kind, "file");
  EXPECT_EQ(boxes.shown[1].chooser.title, "打开存在的题库文件");
  // Destroy defers deleting a top-level window, so the loop is pumped before the globals are
  // freed. The dialog pointer is reset because boxes is a local that goes out of scope.
  w->Destroy();
  platform::pump_wait(20);
  free_globals();
  platform::set_dialogs(nullptr);
}

TEST_F(QuestionFormGuiTest, FocusShowsTheHintsInTheStatusBar) {
  // Raised so the focus changes below really deliver focus events.
  w->Raise();
  auto shows = [&](const wxString& hint) {
    // Polls for up to about 3 seconds for the status bar text to change.
    for (int i = 0; i < 300 && !w->状态条1->GetStatusText(0).StartsWith(hint); ++i) platform::pump_wait(10);
    return w->状态条1->GetStatusText(0).StartsWith(hint);
  };
  w->编辑框_可供选项->SetFocus();
  EXPECT_TRUE(shows(wxS("单选与多选题最少为个选项1"))) << w->状态条1->GetStatusText(0);
  w->互联网浏览器1->SetFocus();
  EXPECT_TRUE(shows(wxS("你可以从wps/word/QQ中复制内容"))) << w->状态条1->GetStatusText(0);
}
