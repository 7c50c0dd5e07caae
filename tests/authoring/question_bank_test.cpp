/*
 * Tests the question-bank operations on real SQLite files in a fresh temporary folder: creating a
 * bank from the built-in template, choosing and opening one, refusing files that are no usable
 * bank, deleting, optimising and opening read-only. Dialogs are scripted. Each test queues the
 * chooser's path and any Yes/No answer in `boxes` before calling the operation, then checks the
 * boxes recorded in `shown` and the program state. Files are read back through sql_on, from
 * outside the program's connection, so the checks see what is in the file itself. SetUp installs
 * the scripted dialogs before init_globals, and TearDown undoes the two in the reverse order
 * before removing the folder.
 */
#include "authoring/question_bank.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "authoring/fonts.h"
#include "authoring/question_form.h"
#include "bank_test_support.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/gbk.h"

using namespace authoring;
using namespace authoring::test_support;
using platform::Answer;

namespace {

// Each test gets its own folder from mkdtemp and a fresh set of globals reached through state().
// The FakeView's fields (shown_path, page_size, editor_inits) are what the operations set in place
// of a real window.
class BankTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so the template is a writable array rather than a
    // string literal.
    char tmpl[] = "/tmp/qs-bank-XXXXXX";
    dir = mkdtemp(tmpl);
    // The dialogs are installed before init_globals, so any box shown from then on is taken from
    // the script.
    platform::set_dialogs(&boxes);
    init_globals();
  }
  void TearDown() override {
    // The reverse of SetUp's order: globals first, then the dialogs they may still use.
    free_globals();
    platform::set_dialogs(nullptr);
    // Removes the folder and every bank file in it through the shell. The quotes keep the path one
    // argument.
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  // Creates a bank through the new-bank button, answering Yes to opening it.
  void create_and_open(const std::string& path) {
    // The path is queued first and the Yes second, matching the order in which
    // create_and_open_bank asks: first where the bank goes, then whether to open it.
    boxes.push_text(path);
    boxes.push_answer(Answer::Yes);
    create_and_open_bank(state(), view);
  }
  std::string dir;
  platform::ScriptedDialogs boxes;
  FakeView view;
};

}  // namespace

// The template's header is checked byte by byte. The first 16 bytes are the SQLite magic string.
// The page size is a big-endian 16-bit number at offset 16: bytes 0x04 0x00 give 4*256+0 = 1024,
// so the 2048 bytes are two pages. The two bytes at 105 and 106 must read as 854.
TEST(BankTemplate, IsAnEmptyQuestionBankOf2048Bytes) {
  const std::string& t = bank_template();
  ASSERT_EQ(t.size(), 2048u);
  EXPECT_EQ(t.substr(0, 16), std::string("SQLite format 3\0", 16));
  EXPECT_EQ(static_cast<unsigned char>(t[16]) * 256 + static_cast<unsigned char>(t[17]), 1024);
  EXPECT_EQ(static_cast<unsigned char>(t[105]) * 256 + static_cast<unsigned char>(t[106]), 854);

  // The template is written under a pid-based name and checked from outside. sql_on ends each
  // value with '|', so "ok|" is one row. The schema must hold only the t_question table, on page
  // 2, created by kQuestionTableSql, and the table must have no rows.
  std::string path = "/tmp/qs-template-" + std::to_string(getpid()) + ".tk";
  ASSERT_TRUE(platform::write_file(path, t));
  EXPECT_EQ(sql_on(path, "PRAGMA integrity_check"), "ok|");
  EXPECT_EQ(sql_on(path, "SELECT type, name, tbl_name, rootpage, sql FROM sqlite_master"),
            std::string("table|t_question|t_question|2|") + kQuestionTableSql + "|");
  EXPECT_EQ(sql_on(path, "SELECT count(*) FROM t_question"), "0|");
  unlink(path.c_str());
}

TEST_F(BankTest, CreatedBankOpensAndSeesRowsWrittenByOthers) {
  std::string path = dir + "/new.tk";
  // A page-size text of 5 must come back as 10. The new file must equal the template byte for
  // byte, and no transaction may stay open.
  view.page_size = "5";
  create_and_open(path);
  ASSERT_TRUE(state().bankIsOpen);
  EXPECT_EQ(platform::read_file(path), bank_template());
  EXPECT_EQ(view.shown_path, path);
  EXPECT_EQ(view.page_size, "10");
  EXPECT_EQ(view.editor_inits, 1);
  EXPECT_EQ(state().currentType, SingleChoice);
  EXPECT_FALSE(state().bankDb.in_transaction());
  // Exactly two boxes are shown: the chooser for the location, then the question whether to open
  // the new bank, with its default_button being 1.
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[0].title, "题库放在哪儿？");
  EXPECT_EQ(boxes.shown[1].text, "是否要打开这个新建的题库文件？");
  EXPECT_EQ(boxes.shown[1].default_button, 1);

  // Rows put in by the sqlite3 tool are seen after opening.
  close_bank(state());
  // The bank is closed first, so the row is put into a file that no connection of the program
  // holds. Opening the file again through the chooser must count that row.
  sql_on(path, "INSERT INTO t_question (number, type, title) VALUES ('26121409000_123456', 1, 'q')");
  boxes.push_text(path);
  choose_and_open_bank(state(), view);
  EXPECT_EQ(state().questionTable.count(), 1u);
}

TEST_F(BankTest, PageSizeBoxIsRaisedToTenOnlyWhenBelow) {
  int n = 0;
  // Each pair is the page-size text before and the text expected after: 5 and empty are raised to
  // 10, while 20 and 10 stay. Each round creates a new file p1.tk, p2.tk and so on, so no round is
  // refused for reusing the open bank's path.
  for (auto [before, after] : {std::pair{"5", "10"}, {"", "10"}, {"20", "20"}, {"10", "10"}}) {
    view.page_size = before;
    create_and_open(dir + "/p" + std::to_string(++n) + ".tk");
    EXPECT_EQ(view.page_size, after) << before;
  }
}

// Answering No still leaves the new file b.tk on disk. The open bank stays a.tk, with its
// connection open.
TEST_F(BankTest, AnsweringNoKeepsTheOpenBank) {
  create_and_open(dir + "/a.tk");
  boxes.push_text(dir + "/b.tk");
  boxes.push_answer(Answer::No);
  create_and_open_bank(state(), view);
  EXPECT_TRUE(platform::file_exists(dir + "/b.tk"));
  EXPECT_EQ(state().bankPath, dir + "/a.tk");
  EXPECT_TRUE(state().bankDb.is_open());
}

// The chooser gets the open bank's own path, spelled with an extra "/./". The refusal must see
// through that spelling, show the error box, and leave the committed 'keep' row in a.tk untouched.
TEST_F(BankTest, NewBankOverTheOpenBankIsRefused) {
  create_and_open(dir + "/a.tk");
  state().bankDb.exec("INSERT INTO t_question (number) VALUES ('keep')");
  commit_transaction(state());
  boxes.push_text(dir + "/./a.tk");
  create_and_open_bank(state(), view);
  EXPECT_EQ(boxes.shown.back().title, "错误！");
  EXPECT_EQ(sql_on(dir + "/a.tk", "SELECT number FROM t_question"), "keep|");
}

// An uncommitted insert is pending while five choices are tried: a cancelled chooser, a missing
// file, a text file, a database without t_question, and one whose t_question lacks the bank's
// columns. None may replace or close a.tk, and the pending row must survive every refusal, to be
// committed at the end.
TEST_F(BankTest, CancelledOrUnusableChoicesLeaveTheOpenBank) {
  create_and_open(dir + "/a.tk");
  begin_transaction(state());
  state().bankDb.exec("INSERT INTO t_question (number) VALUES ('pending')");

  platform::write_file(dir + "/text.tk", "not a database at all, just some text");
  sql_on(dir + "/other.db", "CREATE TABLE t_other (x)");
  sql_on(dir + "/partial.tk", "CREATE TABLE t_question (number, title)");
  const std::string choices[] = {"", dir + "/missing.tk", dir + "/text.tk", dir + "/other.db", dir + "/partial.tk"};
  for (const auto& choice : choices) {
    if (choice.empty())
      boxes.push_text(std::nullopt);  // cancelled
    else
      boxes.push_text(choice);
    size_t before = boxes.shown.size();
    choose_and_open_bank(state(), view);
    EXPECT_EQ(state().bankPath, dir + "/a.tk") << choice;
    EXPECT_TRUE(state().bankDb.is_open()) << choice;
    // The two-box count applies to real choices only; the cancelled chooser is not counted.
    if (!choice.empty()) {
      EXPECT_EQ(boxes.shown.size(), before + 2) << choice;  // chooser, then the refusal
    }
  }
  commit_transaction(state());
  EXPECT_EQ(sql_on(dir + "/a.tk", "SELECT number FROM t_question"), "pending|");
}

// A deletion is committed by itself: other programs see it at once, and
// switching banks has nothing left to commit.
TEST_F(BankTest, ADeletionIsInTheBankBeforeBanksAreSwitched) {
  create_and_open(dir + "/a.tk");
  state().bankDb.exec("INSERT INTO t_question (number) VALUES ('x')");
  ASSERT_EQ(delete_question_row(state(), "x"), DeleteResult::Deleted);
  // Right after the delete no transaction is open, and an outside reader already sees zero rows.
  // After switching to b.tk, a.tk still reads zero.
  EXPECT_FALSE(state().bankDb.in_transaction());
  EXPECT_EQ(sql_on(dir + "/a.tk", "SELECT count(*) FROM t_question"), "0|");
  create_and_open(dir + "/b.tk");
  EXPECT_EQ(sql_on(dir + "/a.tk", "SELECT count(*) FROM t_question"), "0|");
}

// Root may write any file, so as root the bank is opened by a child process
// that has given up root's rights; it reports what it saw.
TEST_F(BankTest, ReadOnlyBankIsReportedAndOpened) {
  // The file is made read-only, and the folder 0755 so the unprivileged child can still enter it
  // and open the file.
  std::string path = dir + "/ro.tk";
  ASSERT_TRUE(platform::write_file(path, bank_template()));
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  // The child does the opening and writes a text report into the pipe. Its state and recorded
  // boxes stay in the child; the parent only compares the report.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 65534 is used as the unprivileged user and group id. Supplementary groups go first and the
    // group goes before the user, since after setresuid the process could no longer change its
    // group.
    const uid_t nobody = 65534;
    std::string report;
    // Rights are dropped only when the effective uid is 0. A file that is still writable after
    // that would make the check meaningless, so that case is reported instead of opening.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
                           setresuid(nobody, nobody, nobody) != 0))
      report = "cannot give up root's rights";
    else if (access(path.c_str(), W_OK) == 0)
      report = "the file stays writable";
    else {
      boxes.push_text(path);
      choose_and_open_bank(state(), view);
      report = state().bankIsOpen ? "open" : "not open";
      // The last box shown is appended as "title: text", so the expected report also holds the
      // read-only notice and the path.
      if (!boxes.shown.empty()) report += "\n" + boxes.shown.back().title + ": " + boxes.shown.back().text;
    }
    (void)!write(out[1], report.data(), report.size());
    _exit(0);
  }
  // The parent closes its write end first, so read returns 0 once the child exits and the loop
  // ends.
  close(out[1]);
  std::string report;
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) report.append(buf, size_t(n));
  close(out[0]);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(report, "open\n提示: 这个题库文件是只读的，修改将不能保存。\n" + path);
}

// Without a bank, optimise shows exactly the no-bank box. With a bank, an uncommitted insert and a
// result set still open, it must end with no transaction and the row committed to the file.
TEST_F(BankTest, OptimiseNeedsABankAndLeavesNoTransaction) {
  optimise_bank(state());
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "你没有打开题库，请打开或新建一个！");
  EXPECT_EQ(boxes.shown[0].title, "没有题库错误！");

  create_and_open(dir + "/a.tk");
  state().bankDb.exec("INSERT INTO t_question (number) VALUES ('x')");
  state().resultSet.open(state().bankDb, "SELECT * FROM t_question");  // a statement still in progress
  optimise_bank(state());
  EXPECT_FALSE(state().bankDb.in_transaction());
  EXPECT_EQ(sql_on(dir + "/a.tk", "SELECT number FROM t_question"), "x|");
}

// sort_texts orders by bytes, keeps duplicates and puts the empty text first.
// browser_major_version_from takes the number before the first dot, or 0 for empty text.
TEST(ProgramState, SortTextsAndVersionsAndFonts) {
  std::vector<std::string> t{"b", "a", "b", ""};
  sort_texts(t);
  EXPECT_EQ(t, (std::vector<std::string>{"", "a", "b", "b"}));

  for (auto [text, major] : {std::pair{"11.0.9600", 11}, {"9.11.0", 9}, {"6.0.2900", 6}, {"", 0}})
    EXPECT_EQ(browser_major_version_from(text), major) << text;

  // Each of the five distinct faces, given as GBK, is appended with result 1. sorted_font_names
  // reads them back from fontListText with the Latin names first. default_font_index finds exactly
  // 宋体, not 宋体-方正, and gives -1 when 宋体 is absent.
  ProgramState s;
  for (const char* face : {"宋体", "Courier New", "黑体", "Arial", "宋体-方正"})
    EXPECT_EQ(append_font_name(s, platform::gbk(face)), 1);
  auto names = sorted_font_names(s.fontListText);
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[0], "Arial");
  EXPECT_EQ(names[1], "Courier New");
  EXPECT_EQ(names[default_font_index(names)], platform::gbk("宋体"));
  EXPECT_EQ(default_font_index({"Arial"}), -1);
}

// A bank from elsewhere may hold SQL of its own. A trigger in it does not
// run when the bank is opened and a question saved; it stays in the file.
TEST_F(BankTest, TriggersInABankDoNotRun) {
  const std::string path = dir + "/trigger.tk";
  platform::write_file(path, bank_template());
  // The triggers are created from outside, after the 'victim' row. wipe would delete that row on
  // any insert, and touch would abort any update. Both saves must succeed and the rows read
  // "changed|new|" in rowid order, so neither trigger fired. The schema still lists both triggers.
  sql_on(path,
         "INSERT INTO t_question (number, title) VALUES ('victim', 'v');"
         "CREATE TRIGGER wipe AFTER INSERT ON t_question BEGIN DELETE FROM t_question WHERE number = 'victim'; END;"
         "CREATE TRIGGER touch BEFORE UPDATE ON t_question BEGIN SELECT raise(abort, 'trigger ran'); END;");
  boxes.push_text(path);
  choose_and_open_bank(state(), view);
  ASSERT_TRUE(state().bankIsOpen);
  QuestionRow row;
  row.type = SingleChoice;
  row.title = "new";
  row.content = "<p>x</p>";
  EXPECT_EQ(save_question_row(state(), row, true, {}), SaveResult::Written);
  row.title = "changed";
  EXPECT_EQ(save_question_row(state(), row, false, "victim"), SaveResult::Written);
  EXPECT_EQ(sql_on(path, "SELECT title FROM t_question ORDER BY rowid"), "changed|new|");
  EXPECT_EQ(sql_on(path, "SELECT name FROM sqlite_schema WHERE type = 'trigger' ORDER BY name"), "touch|wipe|");
}

// Files whose t_question is no ordinary table with rowids are refused by
// the bank check with its message: a virtual table runs code of its own in
// the connection (an FTS5 one crashed the program when the bank closed), and
// rows are addressed by rowid.
TEST_F(BankTest, ATQuestionThatIsNoOrdinaryTableIsRefused) {
  // Each case gives t_question the bank's columns, but as a virtual table or a WITHOUT ROWID
  // table. The fts4 case spells it T_QUESTION, so the name is matched without regard to case.
  // sql_on must run the SQL with no output.
  const std::string columns = "number, content, type, keycount, key, value, title";
  const struct {
    const char* name;
    std::string sql;
  } cases[] = {
      {"fts5.tk", "CREATE VIRTUAL TABLE t_question USING fts5(" + columns + ");"
                  "INSERT INTO t_question VALUES ('n', 'c', 1, 4, 'A', 2, 't')"},
      {"fts4.tk", "CREATE VIRTUAL TABLE T_QUESTION USING fts4(" + columns + ")"},
      {"norowid.tk", "CREATE TABLE t_question (number TEXT(19) PRIMARY KEY, content BLOB, type INTEGER, "
                     "keycount INTEGER, key TEXT(500), value NUMERIC, title TEXT(250)) WITHOUT ROWID"},
  };
  // a.tk is opened first, so each refusal can be seen leaving the open bank in place.
  create_and_open(dir + "/a.tk");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    ASSERT_EQ(sql_on(path, c.sql), "");
    // The bank check alone refuses the file, and so does opening it through the chooser; that path
    // shows the no-usable-t_question message ending in the path.
    EXPECT_EQ(check_question_bank(path), BankCheck::NotQuestionBank);
    boxes.push_text(path);
    choose_and_open_bank(state(), view);
    EXPECT_EQ(boxes.shown.back().text, "这个文件不是题库文件（没有可用的 t_question 表），没有打开。\n" + path);
    EXPECT_EQ(state().bankPath, dir + "/a.tk");
  }
}

// A t_question that is a view (over rows of another table) is no bank: it
// is refused by the bank check, when opened and as an export target.
TEST_F(BankTest, AViewNamedTQuestionIsRefused) {
  const std::string path = dir + "/view.tk";
  // The view has exactly the bank's columns, so only its being a view tells it apart from a bank.
  sql_on(path,
         "CREATE TABLE real_rows (number TEXT(19), content BLOB, type INTEGER, keycount INTEGER, key TEXT(500), "
         "value NUMERIC, title TEXT(250));"
         "CREATE VIEW T_Question AS SELECT * FROM real_rows;");
  EXPECT_EQ(check_question_bank(path), BankCheck::NotQuestionBank);
  create_and_open(dir + "/a.tk");
  boxes.push_text(path);
  choose_and_open_bank(state(), view);
  EXPECT_EQ(boxes.shown.back().text, "这个文件不是题库文件（没有可用的 t_question 表），没有打开。\n" + path);
  EXPECT_EQ(state().bankPath, dir + "/a.tk");
}
