/*
 * These tests drive run_export and dedup_bank against a real open bank set up by OpenBankTest.
 * FakeForm stands in for the export controls, and a scripted box double takes queued answers and
 * typed text before each call, then records every box it showed. ExportTest writes an empty bank
 * from bank_template as b.tk in the test folder and points the form at it. Each test adds rows to
 * the open bank, sets the mode, exports, then reads the target back with sql_on. The statement
 * builder and the type-code mapping are checked directly, without a bank.
 */
#include "authoring/export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "authoring/question_form.h"
#include "bank_test_support.h"
#include "export_form_fake.h"
#include "platform/files.h"
#include "platform/gbk.h"

using namespace authoring;
using namespace authoring::test_support;
using platform::Answer;

namespace {

class ExportTest : public OpenBankTest {
 protected:
  // A fresh template bank is written before each test so the export has a real target to attach;
  // if the write fails, the ASSERT ends the test.
  void SetUp() override {
    OpenBankTest::SetUp();
    target = dir + "/b.tk";
    ASSERT_TRUE(platform::write_file(target, bank_template()));
    form.target = target;
  }
  // Exports and returns the last box's text.
  std::string export_now() {
    run_export(state(), form, view);
    // An empty string when no box was shown, so a comparison against kDone fails rather than
    // reading from an empty vector.
    return boxes.shown.empty() ? "" : boxes.shown.back().text;
  }
  // Rows come back as "value|" each, in number order: rows n1 and n2 give "n1|n2|", and an empty
  // table gives "".
  std::string target_rows(const std::string& what = "number") {
    return sql_on(target, "select " + what + " from t_question order by number");
  }
  std::string target;
  FakeForm form;
};

// The success text; the tests compare it plus the target path.
const std::string kDone = "恭喜你，成功的完成了任务。目标文件是：";

}  // namespace

TEST(ExportSql, StatementsNameTheColumnsAndBindTheirValues) {
  const std::string cols = "number, content, type, keycount, key, value, title";
  const std::string head = "insert into new_db.t_question (" + cols + ") select ";
  // The column list appears twice, once naming the target columns and once in the select, and
  // distinct goes right after select.
  EXPECT_EQ(export_insert_sql(ExportMode::All, false), head + cols + " from t_question");
  EXPECT_EQ(export_insert_sql(ExportMode::All, true), head + "distinct " + cols + " from t_question");
  EXPECT_EQ(export_insert_sql(ExportMode::Ticked, false), head + cols + " from t_question where number = ?");
  EXPECT_EQ(export_insert_sql(ExportMode::Random, true),
            head + "distinct " + cols + " from t_question where type = ? order by random() limit ?");
  // The search clause is appended unchanged after the table name, double space included; an empty
  // clause gives the plain whole-table copy.
  EXPECT_EQ(export_insert_sql(ExportMode::SearchResult, false, "where  type = ?"),
            head + cols + " from t_question where  type = ?");
  EXPECT_EQ(export_insert_sql(ExportMode::SearchResult, false, ""), head + cols + " from t_question");
  // The mapping as pinned here: 0→1, 3→5, 4→7, and 5 gives 0.
  EXPECT_EQ(random_type_code(0), 1);
  EXPECT_EQ(random_type_code(3), 5);
  EXPECT_EQ(random_type_code(4), 7);
  EXPECT_EQ(random_type_code(5), 0);
}

// Distinct removes copies only within one export, not against rows already in the target. The
// first export gives n1,n2, the second appends n1,n2 again, and the third, without distinct, adds
// all 3 source rows: 4+3=7.
TEST_F(ExportTest, WholeBankTwiceWithDistinctGivesEveryRowTwice) {
  add_row("n1", 1);
  add_row("n1", 1);
  add_row("n2", 3);
  form.unique = true;
  EXPECT_EQ(export_now(), kDone + target);
  EXPECT_EQ(target_rows(), "n1|n2|");
  EXPECT_EQ(export_now(), kDone + target);
  EXPECT_EQ(target_rows(), "n1|n1|n2|n2|");
  form.unique = false;
  export_now();
  EXPECT_EQ(sql_on(target, "select count(*) from t_question"), "7|");
  // After three exports no transaction is left open, and progress was shown and hidden once per
  // export.
  EXPECT_FALSE(state().bankDb.in_transaction());
  EXPECT_EQ(form.progress_shown, 3);
  EXPECT_EQ(form.progress_hidden, 3);
}

// "gone" matches no row and copies nothing; the quote in "it's" is bound as a value, so that row
// is found.
TEST_F(ExportTest, TickedRowsAreCopiedByNumberEvenWithQuotes) {
  add_row("n1", 1);
  add_row("it's", 2);
  add_row("n3", 3);
  form.chosen = ExportMode::Ticked;
  form.ticked = {"it's", "n3", "gone"};
  EXPECT_EQ(export_now(), kDone + target);
  EXPECT_EQ(target_rows(), "it's|n3|");

  // With nothing ticked the export still reports success and adds nothing.
  form.ticked.clear();
  EXPECT_EQ(export_now(), kDone + target);
  EXPECT_EQ(target_rows(), "it's|n3|");
}

// Index 4 maps to type 7, and a count of "1" limits the draw to one such row. Index 0 maps to type
// 1, and a count of 200 is more than its 50 rows, so each of them is drawn exactly once.
TEST_F(ExportTest, RandomDrawTakesOnlyTheChosenTypeUpToTheCount) {
  for (int i = 0; i < 50; ++i) add_row("s" + std::to_string(100 + i), SingleChoice);
  add_row("j1", TrueFalse);
  add_row("z1", Subjective);
  add_row("z2", Subjective);
  form.chosen = ExportMode::Random;
  form.type_index = 4;
  form.count = "1";
  export_now();
  EXPECT_EQ(sql_on(target, "select count(*), min(type), max(type) from t_question"), "1|7|7|");
  sql_on(target, "delete from t_question");
  form.type_index = 0;
  form.count = "200";
  export_now();
  EXPECT_EQ(sql_on(target, "select count(*), count(distinct number), max(type) from t_question"), "50|50|1|");
  // A negative count draws nothing instead of everything.
  sql_on(target, "delete from t_question");
  form.count = "-5";
  EXPECT_EQ(export_now(), kDone + target);
  EXPECT_EQ(sql_on(target, "select count(*) from t_question"), "0|");
}

TEST_F(ExportTest, SearchResultCopiesEveryMatchingRowNotOnlyAPage) {
  add_row("n1", 1, "<p>alpha</p>", "it's here");
  add_row("n2", 1, "<p>beta</p>", "other");
  add_row("n3", 3, "<p>alpha</p>", "it's there");
  form.chosen = ExportMode::SearchResult;
  struct Case {
    SearchControls controls;
    std::string rows;
  } cases[] = {
      {{"it's", SearchByTitle, "", false, 1}, "n1|"},
      {{"it's", SearchByTitle, "", false, 0}, "n1|n3|"},
      {{"alpha", SearchByContent, "", false, 0}, "n1|n3|"},
      {{"*", SearchByTitle, "", false, 3}, "n3|"},
      {{"n2", SearchByNumberRange, "n3", false, 0}, "n2|n3|"},
  };
  // Each case empties the target, builds the clause from the controls and exports, so no rows
  // carry over. The expected rows show the last field narrowing the matches to type 1 or type 3,
  // while 0 keeps them all.
  for (const auto& c : cases) {
    sql_on(target, "delete from t_question");
    form.where = build_search_where(c.controls);
    export_now();
    // Printing beginText names the failing case.
    EXPECT_EQ(target_rows(), c.rows) << c.controls.beginText;
  }
}

// Three spellings of one file: the plain path, a path through "./", and a symlink. Each one must
// get the refusal box.
TEST_F(ExportTest, RefusesTheOpenBankItselfUnderAnySpelling) {
  add_row("n1", 1);
  const std::string before = *platform::read_file(bank);
  ASSERT_EQ(symlink(bank.c_str(), (dir + "/link.tk").c_str()), 0);
  for (const std::string& self : {bank, dir + "/./a.tk", dir + "/link.tk"}) {
    form.target = self;
    EXPECT_EQ(export_now(), "不允许自身复制！") << self;
    EXPECT_EQ(boxes.shown.back().title, "有毛病！");
  }
  // The commit makes the bank file readable by path, and it still holds its one row.
  state().bankDb.commit();
  EXPECT_EQ(sql_on(bank, "select count(*) from t_question"), "1|");
}

// Surrounding spaces are trimmed, and the trimmed path is written back to the form. A text file
// and a SQLite file without t_question are both refused, and neither is changed: sqlite_master
// still lists only t_other.
TEST_F(ExportTest, TargetThatIsNoBankIsRefusedUntouched) {
  add_row("n1", 1);
  const std::string text = dir + "/notes.txt";
  ASSERT_TRUE(platform::write_file(text, "hello"));
  form.target = "  " + text + " ";
  EXPECT_NE(export_now().find("不是题库文件"), std::string::npos);
  EXPECT_EQ(form.target, text);
  EXPECT_EQ(*platform::read_file(text), "hello");

  const std::string other = dir + "/other.db";
  sql_on(other, "create table t_other (x)");
  form.target = other;
  EXPECT_NE(export_now().find("不是题库文件"), std::string::npos);
  EXPECT_EQ(sql_on(other, "select count(*) from sqlite_master"), "1|");
}

TEST_F(ExportTest, MissingTarget) {
  add_row("n1", 1);
  // Empty box, choose instead of creating, cancel: nothing is made anywhere.
  form.target = "";
  // No chooses an existing file; with no text queued the chooser is cancelled, and the last box
  // says the file is missing.
  boxes.push_answer(Answer::No);
  export_now();
  EXPECT_EQ(boxes.shown[0].title, "是新建还是选择文件？");
  EXPECT_EQ(boxes.shown[1].kind, "file");
  EXPECT_EQ(boxes.shown[1].chooser.title, "打开存在的题库文件");
  // Exam banks are offered right after question banks.
  EXPECT_EQ(boxes.shown[1].chooser.filter, "题库文件（*.tk）|*.tk|考试库文件（*.edb）|*.edb|*.*|*.*");
  EXPECT_EQ(boxes.shown[1].chooser.default_ext, "tk");
  EXPECT_NE(boxes.shown.back().text.find("不存在"), std::string::npos);

  // Yes: a new bank is made where the user says and receives the rows.
  boxes.shown.clear();
  const std::string made = dir + "/new.tk";
  form.target = made;
  // Yes asks for a new bank, and the pushed text is the path the save chooser returns.
  boxes.push_answer(Answer::Yes);
  boxes.push_text(made);
  EXPECT_EQ(export_now(), kDone + made);
  EXPECT_EQ(sql_on(made, "select number from t_question"), "n1|");
  EXPECT_EQ(boxes.shown[1].chooser.title, "题库放在哪儿？");
  EXPECT_EQ(boxes.shown[1].chooser.initial_dir, dir);  // the typed path is offered
  EXPECT_EQ(boxes.shown[1].chooser.initial_name, "new.tk");

  // Yes, then the save dialog cancelled: the export stops quietly.
  boxes.shown.clear();
  form.target = dir + "/never.tk";
  boxes.push_answer(Answer::Yes);
  export_now();
  // Only the question box and the cancelled chooser appear: no error box, and no file is made.
  EXPECT_EQ(boxes.shown.size(), 2u);
  EXPECT_FALSE(platform::file_exists(dir + "/never.tk"));
}

// A folder from the typed path seeds the chooser only when it exists. Otherwise, and for a bare or
// empty name, the chooser starts in the program folder, always with the typed file name.
TEST_F(ExportTest, TheNewBankChooserOffersTheTypedPath) {
  struct Case {
    std::string typed, folder, name;
  } cases[] = {
      {dir + "/题库 二.tk", dir, "题库 二.tk"},
      {dir + "/no-such-folder/x.tk", platform::program_dir(), "x.tk"},  // only a folder that exists
      {"bare.tk", platform::program_dir(), "bare.tk"},
      {"", platform::program_dir(), ""},
  };
  // The same for a new exam bank, while the box says the target is one.
  for (bool toQuestionBank : {true, false}) {
    form.question_bank = toQuestionBank;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.typed + (toQuestionBank ? " (question bank)" : " (exam bank)"));
      boxes.shown.clear();
      form.target = c.typed;
      boxes.push_answer(Answer::Yes);
      export_now();  // the chooser is cancelled
      ASSERT_EQ(boxes.shown.size(), 2u);
      EXPECT_EQ(boxes.shown[1].chooser.initial_dir, c.folder);
      EXPECT_EQ(boxes.shown[1].chooser.initial_name, c.name);
    }
  }
}

// A quote in the folder name must still reach the file.
TEST_F(ExportTest, OddFolderAndFileNamesReachTheRightFile) {
  add_row("n1", 1);
  const std::string folder = dir + "/it's";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  target = folder + "/x.tk";
  ASSERT_TRUE(platform::write_file(target, bank_template()));
  form.target = target;
  EXPECT_EQ(export_now(), kDone + target);
  EXPECT_EQ(target_rows(), "n1|");

  // A relative name beginning "file:" is a file name, not a URI with options.
  const std::string uri_like = "file:y.tk?mode=memory";
  ASSERT_TRUE(platform::write_file(folder + "/" + uri_like, bank_template()));
  // The working folder is changed so the relative name resolves inside folder. It is restored
  // before any check, so a failed check cannot leave the process in the wrong folder.
  char old[4096];
  ASSERT_TRUE(getcwd(old, sizeof old));
  ASSERT_EQ(chdir(folder.c_str()), 0);
  form.target = uri_like;
  std::string shown = export_now();
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(shown, kDone + uri_like);
  EXPECT_EQ(sql_on(folder + "/" + uri_like, "select number from t_question"), "n1|");
}

// refusing_table_sql("n2") makes the target refuse the n2 row. The target stays empty even though
// n1 comes first, so the whole export is undone. The box carries both the unchanged-target text
// and the underlying "refused" error.
TEST_F(ExportTest, AFailedCopyLeavesTheTargetAsItWasAndDetaches) {
  add_row("n1", 1);
  add_row("n2", 1);
  sql_on(target, refusing_table_sql("n2"));
  form.chosen = ExportMode::Ticked;
  form.ticked = {"n1", "n2"};
  std::string shown = export_now();
  EXPECT_NE(shown.find("目的题库没有改变"), std::string::npos) << shown;
  EXPECT_NE(shown.find("refused"), std::string::npos);
  EXPECT_EQ(target_rows(), "");
  EXPECT_FALSE(state().bankDb.in_transaction());
  // new_db was detached: the next export attaches again.
  form.ticked = {"n1"};
  EXPECT_EQ(export_now(), kDone + target);
  EXPECT_EQ(target_rows(), "n1|");
}

// A loaded question leaves its record set on a row; the export must still
// detach the target, so that the next export can attach it again.
TEST_F(ExportTest, ExportsAgainAfterAQuestionWasLoaded) {
  // read_question leaves a record set on a row; two exports after it both succeed, and the source
  // bank keeps its 2 rows.
  add_row("n1", 1);
  add_row("n2", 1);
  ASSERT_TRUE(read_question(state(), "n1")->found);
  EXPECT_EQ(export_now(), kDone + target);
  EXPECT_EQ(export_now(), kDone + target);
  EXPECT_EQ(target_rows(), "n1|n1|n2|n2|");
  EXPECT_EQ(sql_on(bank, "select count(*) from t_question"), "2|");
}

// The delete is pending in an open transaction. The export copies nothing, and reading the bank
// file afterwards shows 0 rows, so the pending delete was kept, not rolled back.
TEST_F(ExportTest, WorkPendingInTheOpenBankIsKept) {
  add_row("n1", 1);
  auto& s = state();
  s.bankDb.begin();
  s.bankDb.exec("delete from t_question");
  export_now();
  EXPECT_EQ(target_rows(), "");
  EXPECT_EQ(sql_on(bank, "select count(*) from t_question"), "0|");
}

// With no bank open, the prompt box is followed by the open chooser, which is cancelled, and
// nothing is copied.
TEST_F(ExportTest, NoBankOpen) {
  close_bank(state());
  state().bankIsOpen = false;
  export_now();
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[0].text, "你没有打开题库，请打开或新建一个！");
  EXPECT_EQ(boxes.shown[1].chooser.title, "打开存在的题库文件");
  EXPECT_EQ(target_rows(), "");
}

class DedupTest : public OpenBankTest {
 protected:
  void dedup() {
    // Yes is queued for the confirmation box; the callback counts reloads.
    boxes.push_answer(Answer::Yes);
    dedup_bank(state(), [this] { ++reloads; });
  }
  std::string rows() {
    // The commit comes first so that reading the file by path sees the current rows.
    state().bankDb.commit();
    return sql_on(bank, "select number, content from t_question order by number, content");
  }
  int reloads = 0;
};

// The three q1 copies collapse to one. The two q2 rows differ in content, so both stay, leaving 3
// rows and one reload.
TEST_F(DedupTest, KeepsOneOfEachRowEqualInAllColumns) {
  add_row("q1", 1);
  add_row("q1", 1);
  add_row("q1", 1);
  add_row("q2", 1);
  add_row("q2", 1, "other content");
  dedup();
  EXPECT_EQ(boxes.shown[0].text, "确认清除重复数据？");
  EXPECT_EQ(boxes.shown[0].title, "慎重考虑！");
  EXPECT_EQ(boxes.shown.back().text, "恭喜你，成功的完成了任务。");
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(rows(), "q1|c|q2|c|q2|other content|");
  EXPECT_FALSE(state().bankDb.in_transaction());
  // The table cursor sees the new rows.
  EXPECT_EQ(state().questionTable.count(), 3u);
}

// Answering No leaves both copies in place and never calls the reload callback.
TEST_F(DedupTest, NoChangesWithoutConfirmation) {
  add_row("q1", 1);
  add_row("q1", 1);
  boxes.push_answer(Answer::No);
  dedup_bank(state(), [this] { ++reloads; });
  EXPECT_EQ(reloads, 0);
  EXPECT_EQ(rows(), "q1|c|q1|c|");
}

// A failure injected through SQLite (the connection made read-only): the
// table stays as it was and the box names why.
TEST_F(DedupTest, AFailureLeavesTheTableAsItWasAndNamesTheCause) {
  add_row("q1", 1);
  add_row("q1", 1);
  add_row("q2", 1);
  // query_only makes every write fail, and the error text must reach the box.
  ASSERT_TRUE(state().bankDb.exec("PRAGMA query_only = 1"));
  dedup();
  EXPECT_EQ(reloads, 0);
  EXPECT_NE(boxes.shown.back().text.find("题库没有改变"), std::string::npos);
  EXPECT_NE(boxes.shown.back().text.find("题库文件是只读的"), std::string::npos) << boxes.shown.back().text;
  state().bankDb.exec("PRAGMA query_only = 0");
  EXPECT_EQ(rows(), "q1|c|q1|c|q2|c|");
}

// Rows are copies only when DISTINCT would call them equal: the storage
// class counts (text '1' is not the integer 1, a blob is not the same text),
// an integer equals the real of its value, NULL equals NULL. The first row
// of each set (by rowid) stays where it was.
TEST_F(DedupTest, CopiesAreRowsDistinctCallsEqualAndTheFirstStays) {
  state().bankDb.commit();
  sql_on(bank,
         "INSERT INTO t_question VALUES ('a', x'00ff', 1, 4, 'A', 2, 't');"    // 1
         "INSERT INTO t_question VALUES ('a', x'00ff', 1, 4, 'A', 2.0, 't');"  // 2: copy of 1
         "INSERT INTO t_question VALUES ('a', 255, 1, 4, 'A', 2, 't');"        // 3: integer content
         "INSERT INTO t_question VALUES ('a', 255.0, 1, 4, 'A', 2, 't');"      // 4: copy of 3
         "INSERT INTO t_question VALUES ('a', '255', 1, 4, 'A', 2, 't');"      // 5: text content
         "INSERT INTO t_question VALUES ('a', x'00fe', 1, 4, 'A', 2, 't');"    // 6: one byte differs
         "INSERT INTO t_question VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL);"  // 7
         "INSERT INTO t_question VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL);"  // 8: copy of 7
         "INSERT INTO t_question VALUES ('a', x'00ff', 1, 4, 'a', 2, 't');"    // 9: key case differs
         "INSERT INTO t_question VALUES ('a', x'00ff', 1, 4, 'A', 2, 't');");  // 10: copy of 1
  // The expected rowids come from grouping on all seven columns and keeping the smallest rowid of
  // each group; the fixed list below pins the equality rules described above.
  const std::string expected = sql_on(bank, "SELECT rowid FROM (SELECT min(rowid) AS rowid FROM t_question "
                                            "GROUP BY number, content, type, keycount, key, value, title) ORDER BY rowid");
  dedup();
  EXPECT_EQ(expected, "1|3|5|6|7|9|");
  EXPECT_EQ(sql_on(bank, "SELECT rowid FROM t_question ORDER BY rowid"), expected);
}

// Nothing is left in the temporary folder, whether the removal works or fails.
TEST_F(DedupTest, LeavesNoFileInTheTemporaryFolder) {
  // TMPDIR points at an empty folder inside the test folder so that anything written there can be
  // seen.
  const std::string tmp = dir + "/tmp";
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  add_row("q1", 1, std::string(3000, 'x'));
  add_row("q1", 1, std::string(3000, 'x'));
  // One pass that succeeds, then one that fails. Success leaves one q1 and one q2, so 2 rows; the
  // failing pass adds a q2 pair to those 2 and keeps all 4.
  for (bool fail : {false, true}) {
    add_row("q2", 1);
    add_row("q2", 1);
    state().bankDb.exec(fail ? "PRAGMA query_only = 1" : "PRAGMA query_only = 0");
    dedup();
    EXPECT_EQ(sql_on(bank, "SELECT count(*) FROM t_question"), fail ? "4|" : "2|");
    // The shell test passes only if ls -A prints nothing, which means no files at all, hidden ones
    // included.
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + tmp + "')\"").c_str()), 0) << (fail ? "failed" : "done");
  }
  state().bankDb.exec("PRAGMA query_only = 0");
  // TMPDIR is restored, or unset if it was not set before, so later tests see the same
  // environment.
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
}
