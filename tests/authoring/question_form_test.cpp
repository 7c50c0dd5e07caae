/*
 * Tests the question form's logic apart from the window. It covers answer-key normalisation by
 * question type, GBK-aware truncation, question numbers built from a clock and six random digits,
 * reading and writing rows of a real bank file, the order of form validation, and the editor's
 * script, URL and HTML helpers. Text is written as UTF-8 literals and passed through gbk() before
 * it reaches the code under test, which works on GBK bytes. Tests that show boxes install
 * ScriptedDialogs first and remove them at the end. QuestionRowTest gives each test a bank made
 * from the template, with its connection and t_question table already open.
 */
#include "authoring/question_form.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <deque>

#include "authoring/editor_commands.h"
#include "authoring/question_bank.h"
#include "bank_test_support.h"
#include "platform/datetime.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/gbk.h"

using namespace authoring;
using platform::gbk;

TEST(AnswerKeyTest, EachTypeNormalisesItsKey) {
  // One row per case: the type, the typed answer, the options-count text, the true/false choice,
  // the expected key and the expected keycount.
  struct Case {
    int type;
    const char* typed;  // UTF-8
    const char* options;
    bool yes;
    const char* key;  // UTF-8, "\t" between blanks
    int keycount;
  };
  // Single choice keeps the first whole character, upper-cased. Its keycount is the options
  // number; 0 or non-numeric text gives 1, and a full-width ６ reads as 6. Multiple choice
  // upper-cases, drops repeats and sorts by unsigned GBK bytes, so ',' (0x2C) comes before 'A'
  // (0x41) and ASCII before Chinese. True/false ignores the text and always gets keycount 2.
  // Fill-in splits on a single '*' into tab-separated blanks, with "**" standing for a literal
  // '*'. Subjective keeps the text as typed, and its keycount follows the options text.
  const Case cases[] = {
      {SingleChoice, "b", "4", true, "B", 4},
      {SingleChoice, "bc", "4", true, "B", 4},
      {SingleChoice, "a", "0", true, "A", 1},
      {SingleChoice, "a", "abc", true, "A", 1},
      {SingleChoice, "a", "６", true, "A", 6},
      {SingleChoice, "甲乙", "4", true, "甲", 4},  // a whole character, not its first byte
      {MultipleChoice, "dca", "5", true, "ACD", 5},
      {MultipleChoice, "CAD", "4", true, "ACD", 4},
      {MultipleChoice, "AAB", "4", true, "AB", 4},
      {MultipleChoice, "aAb", "4", true, "AB", 4},
      {MultipleChoice, "A,C", "4", true, ",AC", 4},
      {MultipleChoice, "乙a甲乙", "4", true, "A甲乙", 4},  // unsigned GBK order: 甲 BCD7, 乙 D2D2
      {TrueFalse, "whatever", "4", true, "√", 2},
      {TrueFalse, "", "4", false, "×", 2},
      {FillIn, "甲*乙*丙", "4", true, "甲\t乙\t丙", 3},
      {FillIn, "2**3*5", "4", true, "2*3\t5", 2},
      {FillIn, "a*", "4", true, "a\t", 1},
      {FillIn, "abc", "4", true, "abc", 1},
      {FillIn, "", "4", true, "", 1},
      {Subjective, "", "4", true, "", 4},
      {Subjective, "free text*", "0", true, "free text*", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + " as type " + std::to_string(c.type));
    // Typed text and options go in as GBK, and the expected key is converted the same way before
    // comparing.
    AnswerKey k = normalise_key(c.type, gbk(c.typed), gbk(c.options), c.yes);
    EXPECT_EQ(k.key, gbk(c.key));
    EXPECT_EQ(k.keycount, c.keycount);
  }
}

TEST(AnswerKeyTest, FillInKeysShowTheirBlanksAsAsterisks) {
  // key_for_display turns each tab back into '*'; a literal '*' stays, so 2*3\t5 shows as 2*3*5.
  EXPECT_EQ(key_for_display(gbk("甲\t乙")), gbk("甲*乙"));
  EXPECT_EQ(key_for_display("2*3\t5"), "2*3*5");
}

// truncate_gbk cuts to at most the given number of bytes and drops a two-byte character that would
// be split. 249 'a' plus 中 is 251 bytes, and the cut at kTitleMaxBytes leaves the 249 'a'. 中文 is 4
// bytes: a limit of 4 keeps both characters, a limit of 3 keeps only 中.
TEST(QuestionFormTest, TextsAreCutAtTheirByteLimitWithoutSplittingACharacter) {
  std::string title = std::string(249, 'a') + gbk("中");
  EXPECT_EQ(truncate_gbk(title, kTitleMaxBytes), std::string(249, 'a'));
  EXPECT_EQ(truncate_gbk(gbk("中文"), 4), gbk("中文"));
  EXPECT_EQ(truncate_gbk(gbk("中文"), 3), gbk("中"));
  EXPECT_EQ(truncate_gbk("abc", 500), "abc");
}

TEST(QuestionFormTest, NumbersAreTimeStampAndSixDigitsAndAvoidNumbersInTheBank) {
  // The first two digits of the 14-digit time stamp are dropped, and the six digits are joined
  // with '_': 12+1+6 = 19 characters.
  EXPECT_EQ(make_question_number("20090314153012", 482913), "090314153012_482913");
  for (int i = 0; i < 1000; ++i) {
    int r = random_six_digits();
    ASSERT_GE(r, 100000);
    ASSERT_LE(r, 999999);
  }

  platform::ScriptedDialogs boxes;
  platform::set_dialogs(&boxes);
  ProgramState s;
  std::string path = platform::temp_dir() + "/qs-number-" + std::to_string(getpid()) + ".tk";
  ASSERT_TRUE(platform::write_file(path, bank_template()));
  ASSERT_TRUE(s.bankDb.open(path));
  // The clock is fixed so the time part is known, and the draws are scripted. The first two draws
  // repeat the number already in the bank, so new_question_number draws again until 222222 gives a
  // number not present yet.
  platform::set_clock_for_tests([] { return platform::CivilTime{2009, 3, 14, 15, 30, 12}; });
  ASSERT_TRUE(s.bankDb.exec("INSERT INTO t_question (number) VALUES ('090314153012_111111')"));
  std::deque<int> draws{111111, 111111, 222222};
  std::string n = new_question_number(s, [&] {
    int d = draws.front();
    draws.pop_front();
    return d;
  });
  EXPECT_EQ(n, "090314153012_222222");
  // An empty function puts the real clock back for later tests.
  platform::set_clock_for_tests({});
  s.bankDb.close();
  platform::set_dialogs(nullptr);
  unlink(path.c_str());
}

// Each test gets a bank written from the template at a pid-based path in temp_dir. It is opened
// with bankIsOpen set and questionTable open on t_question, the state the form expects once a bank
// is chosen.
class QuestionRowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_dialogs(&boxes);
    path = platform::temp_dir() + "/qs-rows-" + std::to_string(getpid()) + ".tk";
    ASSERT_TRUE(platform::write_file(path, bank_template()));
    s.bankPath = path;
    ASSERT_TRUE(s.bankDb.open(path));
    s.bankIsOpen = true;
    s.questionTable.open("t_question", s.bankDb);
  }
  void TearDown() override {
    // The result set and the table are closed before the connection they read through.
    s.resultSet.close();
    s.questionTable.close();
    s.bankDb.close();
    platform::set_dialogs(nullptr);
    unlink(path.c_str());
  }
  // Counts through the program's own connection, so rows not yet committed are counted too.
  long long count() { return std::get<long long>(*s.bankDb.scalar("SELECT count(*) FROM t_question")); }
  platform::ScriptedDialogs boxes;
  ProgramState s;
  std::string path;
};

TEST_F(QuestionRowTest, SaveReadUpdateAndDeleteARow) {
  FormFields f;
  f.title = gbk("标题");
  f.optionsText = "4";
  f.key = "dca";
  f.valueText = "2.5";
  // The content holds a zero byte at index 3, and the value text 2.5 becomes the value 2, which is
  // read back as the text "2". The key dca becomes ACD, with keycount 4 from the options text.
  QuestionRow row = row_from_form(MultipleChoice, f, std::string("<p>\0x</p>", 9));
  EXPECT_EQ(row.value, 2);
  // A successful insert shows the done box with the information icon, leaves no transaction open
  // and records the new number in lastNewNumber. The later update and delete use that number.
  ASSERT_EQ(save_question_row(s, row, true, {}), SaveResult::Written);
  EXPECT_EQ(boxes.shown.back().text, "题目入库完毕！");
  EXPECT_EQ(boxes.shown.back().icon, platform::Icon::Information);
  EXPECT_FALSE(s.bankDb.in_transaction());
  const std::string number = s.lastNewNumber;
  ASSERT_EQ(number.size(), 19u);

  auto q = read_question(s, number);
  ASSERT_TRUE(q && q->found);
  EXPECT_EQ(q->type, MultipleChoice);
  EXPECT_EQ(q->key, "ACD");
  EXPECT_EQ(q->keycount, 4);
  EXPECT_EQ(q->value, "2");
  EXPECT_EQ(q->content, "<p>");  // up to the first zero byte

  row.title = gbk("新标题");
  ASSERT_EQ(save_question_row(s, row, false, number), SaveResult::Written);
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(std::get<platform::sql::Text>(*s.bankDb.scalar("SELECT title FROM t_question")).gbk, gbk("新标题"));

  // A number with a quote in it that matches no row gives NotFound, both for the update, which
  // shows the possible-mistake box, and for the delete. A read of an absent number returns a value
  // with found false, not an empty optional.
  EXPECT_EQ(save_question_row(s, row, false, "it's not there"), SaveResult::NotFound);
  EXPECT_EQ(boxes.shown.back().text, "是不是点错了按钮?");
  EXPECT_EQ(boxes.shown.back().title, "可能有问题！");
  EXPECT_EQ(delete_question_row(s, "it's not there"), DeleteResult::NotFound);

  auto missing = read_question(s, "nothing");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->found);

  EXPECT_EQ(delete_question_row(s, number), DeleteResult::Deleted);
  EXPECT_EQ(count(), 0);
}

// VACUUM renumbers the rows; the form still finds its question afterwards.
TEST_F(QuestionRowTest, UpdateAndDeleteFindTheRowAfterOptimising) {
  // Rows are inserted while the table is already open, and the table is opened again so it sees
  // them. Deleting a, b and c before optimising leaves gaps, and d and e must still be hit by
  // number afterwards.
  for (const char* n : {"a", "b", "c", "d", "e"})
    ASSERT_TRUE(s.bankDb.exec("INSERT INTO t_question (number, title) VALUES (?, 't')", {platform::sql::Text{n}}));
  ASSERT_TRUE(s.questionTable.open("t_question", s.bankDb));
  for (const char* n : {"a", "b", "c"}) ASSERT_EQ(delete_question_row(s, n), DeleteResult::Deleted);
  optimise_bank(s);

  QuestionRow row;
  row.type = SingleChoice;
  row.title = "new";
  EXPECT_EQ(save_question_row(s, row, false, "e"), SaveResult::Written);
  EXPECT_EQ(std::get<platform::sql::Text>(*s.bankDb.scalar("SELECT title FROM t_question WHERE number = 'e'")).gbk,
            "new");
  EXPECT_EQ(delete_question_row(s, "d"), DeleteResult::Deleted);
  EXPECT_EQ(count(), 1);
}

TEST_F(QuestionRowTest, AFailedWriteIsReportedNotAnnouncedAsDone) {
  // query_only makes every write on this connection fail. The save must show the write-failure box
  // and never the done box, and no row may be left once writes are allowed again.
  ASSERT_TRUE(s.bankDb.exec("PRAGMA query_only = 1"));
  QuestionRow row;
  row.type = SingleChoice;
  EXPECT_EQ(save_question_row(s, row, true, {}), SaveResult::WriteFailed);
  EXPECT_EQ(boxes.shown.back().title, "写入失败");
  for (auto& b : boxes.shown) EXPECT_NE(b.text, "题目入库完毕！");
  s.bankDb.exec("PRAGMA query_only = 0");
  EXPECT_EQ(count(), 0);
}

// The failure box names the cause. A full disk is injected through SQLite
// as a bank that may not grow by one page; read-only as a read-only connection.
TEST_F(QuestionRowTest, AFailedWriteNamesItsCause) {
  struct Case {
    const char* inject;
    const char* undo;
    const char* cause;
  } cases[] = {
      {"PRAGMA max_page_count = 1", "PRAGMA max_page_count = 1073741823", "磁盘已满，没有空间写入。"},
      {"PRAGMA query_only = 1", "PRAGMA query_only = 0", "题库文件是只读的，不能写入。"},
  };
  QuestionRow row;
  row.type = SingleChoice;
  row.content = std::string(5000, 'x');  // needs pages the bank does not have yet
  // Each case injects its fault, expects the general not-written message followed by its own
  // cause, and then undoes the fault. The count staying 0 shows that a failed save leaves no
  // partial row.
  for (const auto& c : cases) {
    ASSERT_TRUE(s.bankDb.exec(c.inject));
    EXPECT_EQ(save_question_row(s, row, true, {}), SaveResult::WriteFailed) << c.inject;
    EXPECT_EQ(boxes.shown.back().text, std::string("题目没有写入题库，填写的内容仍在窗口中。\n") + c.cause);
    ASSERT_TRUE(s.bankDb.exec(c.undo));
    EXPECT_EQ(count(), 0);
  }
  // Without the fault the same row is written.
  EXPECT_EQ(save_question_row(s, row, true, {}), SaveResult::Written);
  EXPECT_EQ(count(), 1);
}

// Another program reading the bank makes the commit fail. The save is taken
// back at once: the failure names the cause, nothing of the row comes later,
// and the bank is not held: a third program reads it at once, and the next
// save goes through.
TEST_F(QuestionRowTest, ARefusedCommitIsTakenBackAndHoldsNothing) {
  ASSERT_TRUE(s.bankDb.exec("INSERT INTO t_question (number) VALUES ('old')"));
  sqlite3* reader = nullptr;
  // A second connection is opened straight through the SQLite API, outside the program's own
  // wrapper.
  ASSERT_EQ(sqlite3_open(path.c_str(), &reader), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT * FROM t_question", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);  // holds a read lock

  QuestionRow row;
  row.type = SingleChoice;
  row.title = "t";
  // The save fails with the busy cause. Afterwards no transaction is open, no rollback journal
  // file remains, and an outside read still counts only the old row.
  EXPECT_EQ(save_question_row(s, row, true, {}), SaveResult::WriteFailed);
  EXPECT_EQ(boxes.shown.back().title, "写入失败");
  EXPECT_EQ(boxes.shown.back().text, "题目没有写入题库，填写的内容仍在窗口中。\n题库正被其他程序使用，请稍后再试。");
  EXPECT_FALSE(s.bankDb.in_transaction());
  EXPECT_FALSE(platform::file_exists(path + "-journal"));
  EXPECT_EQ(authoring::test_support::sql_on(path, "SELECT count(*) FROM t_question"), "1|");
  sqlite3_finalize(st);
  sqlite3_close(reader);

  // With the reader gone, the row 't' is absent even on the program's own connection, so it was
  // taken back, not left pending. The next save then writes it, giving a count of 2.
  EXPECT_FALSE(s.bankDb.scalar("SELECT 1 FROM t_question WHERE title = 't'").has_value());
  EXPECT_EQ(save_question_row(s, row, true, {}), SaveResult::Written);
  EXPECT_EQ(count(), 2);
}

TEST_F(QuestionRowTest, AFailedReadLoadsNothing) {
  ASSERT_TRUE(s.bankDb.exec("INSERT INTO t_question (number, content) VALUES ('n1', x'41')"));
  // The row is committed first, so the other connection's exclusive lock stands between the form
  // and a row already in the file.
  commit_transaction(s);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  // A blocked read returns an empty optional, not a row with found false, and shows the
  // read-failure box. After ROLLBACK the same read finds the row.
  EXPECT_FALSE(read_question(s, "n1").has_value());
  EXPECT_EQ(boxes.shown.back().title, "读取失败");
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  auto q = read_question(s, "n1");
  ASSERT_TRUE(q);
  EXPECT_TRUE(q->found);
}

// validate_form shows exactly one box per failure. It checks in this order: no bank, then a
// missing number on an update, then an empty title, options or value, then an empty key for the
// types that need one.
TEST(QuestionValidationTest, ChecksRunInTheFormsOrder) {
  platform::ScriptedDialogs boxes;
  platform::set_dialogs(&boxes);
  ProgramState s;
  // Fields are set in declaration order, giving a form that passes once a bank is open.
  FormFields ok{SingleChoice, "t", "4", "A", true, "2", "090314153012_482913"};
  auto expect_box = [&](const FormFields& f, bool insert, const char* text, const char* title, platform::Icon icon) {
    boxes.shown.clear();
    EXPECT_FALSE(validate_form(s, f, insert));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, text);
    EXPECT_EQ(boxes.shown[0].title, title);
    EXPECT_EQ(boxes.shown[0].icon, icon);
  };
  // The same no-bank text and title come with the Error icon when inserting and with the Question
  // icon when updating.
  expect_box(ok, true, "你没有打开题库，请打开或新建一个！", "没有题库错误！", platform::Icon::Error);
  expect_box(ok, false, "你没有打开题库，请打开或新建一个！", "没有题库错误！", platform::Icon::Question);
  s.bankIsOpen = true;
  EXPECT_TRUE(validate_form(s, ok, true));
  FormFields f = ok;
  // An empty number is fine for an insert, but an update without one gets the wrong-button box.
  f.number.clear();
  EXPECT_TRUE(validate_form(s, f, true));
  expect_box(f, false, "你是不是按错了按钮?", "修改个啥,插入吧!", platform::Icon::Question);
  // A pointer to member walks the three required text fields, emptying one at a time.
  for (std::string FormFields::*field : {&FormFields::title, &FormFields::optionsText, &FormFields::valueText}) {
    f = ok;
    f.*field = "";
    expect_box(f, true, "选项个数、标题或分值为空！", "部分内容没有填写！", platform::Icon::Error);
  }
  f = ok;
  f.key.clear();
  // An empty key is refused for single choice, multiple choice and fill-in; true/false and
  // subjective questions pass without one.
  for (int type : {SingleChoice, MultipleChoice, FillIn}) {
    f.checkedType = type;
    expect_box(f, true, "请准备答案！", "答案没有填写！", platform::Icon::Error);
  }
  for (int type : {TrueFalse, Subjective}) {
    f.checkedType = type;
    EXPECT_TRUE(validate_form(s, f, true));
  }
  platform::set_dialogs(nullptr);
}

TEST(EditorCommandsTest, ScriptTextIsFullyEscaped) {
  EXPECT_EQ(js_string("a\"b\\c\nd\re'f"), "\"a\\\"b\\\\c\\nd\\re\\u0027f\"");
  EXPECT_EQ(js_string("x\xE2\x80\xA8y\xE2\x80\xA9z"), "\"x\\u2028y\\u2029z\"");
  EXPECT_EQ(js_string("</script>"), "\"\\u003c/script>\"");
  EXPECT_EQ(js_string(std::string("\x01", 1)), "\"\\u0001\"");
  EXPECT_EQ(js_string("中文"), "\"中文\"");
  // exec_command_script leaves out the value argument when none is given. css_colour writes each
  // channel as two lowercase hex digits.
  EXPECT_EQ(exec_command_script("fontSize", "7"), "document.execCommand(\"fontSize\", false, \"7\")");
  EXPECT_EQ(exec_command_script("bold"), "document.execCommand(\"bold\", false)");
  EXPECT_EQ(css_colour(255, 255, 0), "#ffff00");
}

TEST(EditorCommandsTest, LocalFilesBecomeFileUrlsAndEscapedHtml) {
  EXPECT_EQ(file_url("/tmp/a b/x.doc"), "file:///tmp/a%20b/x.doc");
  EXPECT_EQ(file_url("C:\\a b\\x.doc"), "file:///C:/a%20b/x.doc");
  EXPECT_EQ(file_url("/t/100%\"#.png"), "file:///t/100%25%22%23.png");
  EXPECT_EQ(file_url("/t/图.png"), "file:///t/%E5%9B%BE.png");
  EXPECT_EQ(attachment_html("/t/x.doc", "a<b>&\"c\""), "<a href=\"file:///t/x.doc\">a&lt;b&gt;&amp;&quot;c&quot;</a>");
  EXPECT_EQ(picture_html("/t/p.png"), "<img src=\"file:///t/p.png\">");
}

// The toolbar table has 37 entries, each with an index equal to its position. Positions 14, 19, 23
// and 34 are separators, and twelve of the early positions have no action.
TEST(EditorCommandsTest, ToolbarHasThirtySevenButtonsInIndexOrder) {
  const auto& b = editor_buttons();
  ASSERT_EQ(b.size(), 37u);
  for (size_t i = 0; i < b.size(); ++i) EXPECT_EQ(b[i].index, static_cast<int>(i));
  for (int sep : {14, 19, 23, 34}) EXPECT_EQ(b[sep].action, EditorAction::Separator);
  for (int blank : {0, 1, 2, 3, 4, 5, 7, 8, 9, 11, 12, 13}) EXPECT_EQ(b[blank].action, EditorAction::None);
  EXPECT_STREQ(b[18].command, "strikeThrough");
  EXPECT_STREQ(b[26].tip, "插入一张图片，插入后可以调整");
}

TEST(EditorCommandsTest, HtmlKeepsCharactersThatGbkCannotHold) {
  EXPECT_EQ(html_utf8_to_gbk("<p>中?</p>"), gbk("<p>中?</p>"));
  // Characters GBK can hold are converted. One it cannot hold, the emoji U+1F600, becomes the
  // decimal character reference 128512, which is 0x1F600.
  EXPECT_EQ(html_utf8_to_gbk("a\xF0\x9F\x98\x80" "b中"), "a&#128512;b" + gbk("中"));
}

// pack_editor_content takes a function that gives the page's outer HTML, and a pump function. No
// HTML at all, or a body without a closing tag, stops the save with a box before any pumping.
TEST(PackEditorContentTest, AnUnreadableBodyStopsTheSaveInsteadOfBeingStored) {
  platform::ScriptedDialogs boxes;
  platform::set_dialogs(&boxes);
  int pumps = 0;
  auto pump = [&] { ++pumps; };
  using Outer = std::optional<std::string>;
  EXPECT_FALSE(pack_editor_content([] { return Outer(); }, pump));
  EXPECT_EQ(boxes.shown.back().text, "不是网页内容。");
  EXPECT_FALSE(pack_editor_content([] { return Outer("<body contenteditable=\"true\">x"); }, pump));
  EXPECT_EQ(boxes.shown.back().text, "没有找到body");
  EXPECT_EQ(pumps, 0);

  // The same words as real content are kept.
  EXPECT_EQ(pack_editor_content([] { return Outer("<body contenteditable=\"true\">error</body>"); }, pump), "error");
  EXPECT_EQ(pack_editor_content([] { return Outer("<BODY>errer</BODY>"); }, pump), "errer");
  EXPECT_EQ(pumps, 4);

  // A picture whose file is gone is named in a warning and keeps its link.
  boxes.shown.clear();
  std::string gone = platform::temp_dir() + "/qs-gone-" + std::to_string(getpid()) + ".png";
  auto html = pack_editor_content([&] { return Outer("<body><img src=\"" + file_url(gone) + "\"></body>"); }, pump);
  ASSERT_TRUE(html);
  EXPECT_EQ(*html, "<img src=\"" + file_url(gone) + "\">");
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].title, "文件没有找到");
  EXPECT_NE(boxes.shown[0].text.find(file_url(gone)), std::string::npos);
  platform::set_dialogs(nullptr);
}
