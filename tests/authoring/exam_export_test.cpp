#include "authoring/exam_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <chrono>

#include "authoring/exam_bank.h"
#include "bank_test_support.h"
#include "exam_bank_records.h"
#include "export_form_fake.h"
#include "platform/files.h"
#include "platform/gbk.h"
#include "recordstore/cipher.h"
#include "recordstore/commands.h"
#include "recordstore/db_error.h"
#include "recordstore/locks.h"
#include "testsupport/classroom.h"

using namespace authoring;
using namespace authoring::test_support;
using platform::Answer;
using platform::gbk;
using platform::sql::Blob;
using platform::sql::Text;

namespace {

using Records = std::vector<std::string>;

std::string written(size_t n, const std::string& target) {
  return "恭喜你，成功的完成了任务。写入了 " + std::to_string(n) + " 道题。目标文件是：" + target;
}

class ExamExportTest : public OpenBankTest {
 protected:
  void SetUp() override {
    OpenBankTest::SetUp();
    state().sharedBankPassword = "sh4red";
    // One question of every type, with GBK text, a TAB key and a fraction.
    add("s1", 1, "<p>" + gbk("单选") + "</p>", "B", 4, 2);
    add("m1", 2, "<p>multi</p>", "AC", 4, 3);
    add("j1", 3, "<p>judge</p>", gbk("√"), 2, 1);
    add("f1", 5, "<p>fill ___ ___</p>", "x\ty", 2, 2.5);
    add("z1", 7, "<p>" + gbk("主观") + "</p>", gbk("随意"), 1, 10);
    add("s2", 1, "<p>second</p>", "A", 3, 2);
    exam = dir + "/e.edb";
    ASSERT_TRUE(create_exam_bank(state(), exam));
    form.target = exam;
    form.question_bank = false;
  }
  void TearDown() override {
    recordstore::setWriteFaultForTests(nullptr);
    recordstore::setLockTicksForTests({});
    recordstore::DbCloseAll();
    OpenBankTest::TearDown();
  }
  void add(const std::string& number, long long type, const std::string& content, const std::string& key,
           long long keycount, double value) {
    ASSERT_TRUE(state().bankDb.exec("insert into t_question values (?, ?, ?, ?, ?, ?, 't')",
                                    {Text{number}, Blob{content}, type, keycount, Text{key}, value}));
    state().bankDb.commit();
  }
  // Exports and returns the last box's text.
  std::string export_now() {
    run_export(state(), form, view);
    return boxes.shown.empty() ? "" : boxes.shown.back().text;
  }
  Records records(const std::string& password = "sh4red") { return exam_bank_records(exam, password); }
  Records rows(const std::string& rest, const platform::sql::Params& p = {}) {
    return question_rows_as_records(bank, rest, p);
  }
  Records row(const std::string& number) { return rows("where number = ? order by rowid", {Text{number}}); }
  std::string exam;
  FakeForm form;
};

}  // namespace

TEST_F(ExamExportTest, EachModeAppendsItsRowsAsExamRecords) {
  struct Case {
    ExportMode mode;
    std::function<void()> set;
    std::function<Records()> expected;
  } cases[] = {
      {ExportMode::All, [] {}, [&] { return rows("order by rowid"); }},
      {ExportMode::SearchResult,
       [&] { form.where = build_search_where({"*", SearchByTitle, "", false, 1}); },
       [&] { return rows("where type = 1 order by rowid"); }},
      {ExportMode::Ticked, [&] { form.ticked = {"z1", "none", "s1"}; }, [&] { return row("z1") + row("s1"); }},
      {ExportMode::Random,
       [&] {
         form.type_index = 3;
         form.count = "5";
       },
       [&] { return row("f1"); }},
  };
  const std::string bank_before = *platform::read_file(bank);
  for (auto& c : cases) {
    ASSERT_TRUE(create_exam_bank(state(), exam));
    form.chosen = c.mode;
    c.set();
    boxes.shown.clear();
    const Records expected = c.expected();
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(export_now(), written(expected.size(), exam)) << int(c.mode);
    EXPECT_EQ(boxes.shown.back().title, "恭喜！");
    EXPECT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(records(), expected) << int(c.mode);
    // A second export appends after what the bank holds.
    export_now();
    EXPECT_EQ(records(), expected + expected) << int(c.mode);
  }
  EXPECT_EQ(*platform::read_file(bank), bank_before);
  EXPECT_FALSE(state().bankDb.in_transaction());
  EXPECT_EQ(form.progress_shown, form.progress_hidden);
  EXPECT_EQ(recordstore::DbRecordNumber(), 0);  // the exam bank was closed
}

TEST_F(ExamExportTest, RandomDrawTakesAtMostTheCountOfTheType) {
  for (int i = 3; i <= 9; ++i) add("s" + std::to_string(i), 1, "<p>s</p>", "A", 2, 1);
  form.chosen = ExportMode::Random;
  form.type_index = 0;
  form.count = "3";
  EXPECT_EQ(export_now(), written(3, exam));
  form.count = "-2";
  EXPECT_EQ(export_now(), written(0, exam));
  Records got = records();
  ASSERT_EQ(got.size(), 3u);
  for (const auto& r : got) EXPECT_EQ(r.substr(0, 1) + r.substr(r.find('|'), 3), "s|1|") << r;
}

TEST_F(ExamExportTest, DistinctSkipsNumbersTheBankHoldsAndRepeatsAmongTheRows) {
  add("m1", 2, "<p>multi again</p>", "B", 4, 3);  // a second row under m1
  form.chosen = ExportMode::Ticked;
  form.ticked = {"s1"};
  export_now();
  const Records held = records();

  form.chosen = ExportMode::All;
  form.unique = true;
  EXPECT_EQ(export_now(), written(5, exam));
  EXPECT_EQ(records(), held + rows("where number <> 's1' and rowid <> (select max(rowid) from t_question) "
                                   "order by rowid"));
  EXPECT_EQ(export_now(), written(0, exam));
  EXPECT_EQ(records().size(), 6u);

  // Without the box every chosen row goes in, repeats included.
  form.unique = false;
  form.chosen = ExportMode::Ticked;
  form.ticked = {"m1"};
  EXPECT_EQ(export_now(), written(2, exam));

  // A random draw counts only the rows it keeps.
  ASSERT_TRUE(create_exam_bank(state(), exam));
  form.ticked = {"s1"};
  export_now();
  add("s3", 1, "<p>third</p>", "C", 4, 2);
  add("s3", 1, "<p>third</p>", "C", 4, 2);
  form.unique = true;
  form.chosen = ExportMode::Random;
  form.type_index = 0;
  form.count = "2";
  EXPECT_EQ(export_now(), written(2, exam));
  Records got = records();
  ASSERT_EQ(got.size(), 3u);
  std::sort(got.begin() + 1, got.end());
  EXPECT_EQ(got, row("s1") + row("s2") + rows("where number = 's3' limit 1"));
}

// Two teachers export the same questions into one bank at once: the second,
// with the distinct box, skips what the first has put in by the time the
// second may write, not only what the bank held when it started.
TEST_F(ExamExportTest, DistinctSkipsWhatAnExportAtWorkPutsIn) {
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    // The first export: s1 written, not yet committed.
    recordstore::DbOpenOptions o;
    o.password = "sh4red";
    auto* db = recordstore::DbOpen(exam, o) ? recordstore::DatabaseRegistry::instance().current() : nullptr;
    std::optional<recordstore::RecordAppender> appender;
    std::vector<recordstore::ExamQuestion> s1(1);
    s1[0].number = "s1";
    bool ok = db && appender.emplace(*db).begin() == recordstore::kOk &&
              recordstore::addExamQuestions(*appender, s1) == recordstore::kOk;
    char c = ok ? '1' : '0';
    (void)!write(ready[1], &c, 1);
    (void)!read(go[0], &c, 1);
    _exit(ok && appender->commit() == recordstore::kOk ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, '1');
  // The first export commits once the second has met its writer's lock.
  recordstore::setLockTicksForTests([&] {
    if (c) (void)!write(go[1], &c, 1);
    c = 0;
    return uint32_t(0);
  });
  form.chosen = ExportMode::All;
  form.unique = true;
  const std::string said = export_now();
  recordstore::setLockTicksForTests({});
  int status = -1;
  waitpid(other, &status, 0);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(said, written(5, exam));
  const Records got = records();
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(Records(got.begin() + 1, got.end()), rows("where number <> 's1' order by rowid"));

  // The numbers cannot be read for a client's lock on the first record,
  // taken as the other writer lets go (once the bank is open) and held past
  // the wait: busy.
  platform::SharedFile client;
  platform::SharedFile::OpenFlags rw;
  rw.access = platform::FileAccess::ReadWrite;
  ASSERT_EQ(client.open(exam, rw), platform::FileCause::None);
  ASSERT_EQ(client.lock(64, 1), platform::FileCause::None);  // the writer's lock
  bool moved = false;
  uint32_t now = 0;
  recordstore::setLockTicksForTests([&] {
    if (!moved && recordstore::DatabaseRegistry::instance().current())
      moved = client.lock(548, 1) == platform::FileCause::None && client.unlock(64, 1) == platform::FileCause::None;
    return now += 1000;
  });
  EXPECT_EQ(export_now(), "导出没有完成，考试库没有改变。题库正被其他程序使用，请稍后再试。\n" + exam);
  EXPECT_TRUE(moved);
  recordstore::setLockTicksForTests({});
  client.close();
  EXPECT_EQ(records(), got);
}

TEST_F(ExamExportTest, TargetsOfTheWrongKindAreRefusedUntouched) {
  const std::string question_bank = dir + "/b.tk";
  ASSERT_TRUE(platform::write_file(question_bank, bank_template()));
  const std::string text = dir + "/notes.txt";
  ASSERT_TRUE(platform::write_file(text, "hello"));
  auto record_file = [&](const std::string& name, std::vector<recordstore::FieldInf> fields) {
    const std::string path = dir + "/" + name;
    EXPECT_TRUE(recordstore::DbCreate(path, fields));
    EXPECT_TRUE(recordstore::DbOpen(path));
    EXPECT_TRUE(recordstore::DbSetPassword("sh4red"));
    recordstore::DbClose();
    return path;
  };
  auto double_value = recordstore::examBankFields();
  double_value[5].type = int32_t(recordstore::FieldType::Double);
  const std::string foreign = record_file("names.edb", {{"name", int32_t(recordstore::FieldType::Text), 10}});
  const std::string odd = record_file("odd.edb", double_value);

  // A FIFO is named at once: read, it would wait for a writer for ever.
  const std::string fifo = dir + "/piped.edb";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);

  const std::string wrong_kind = "目的文件是题库文件，不是考试库文件，没有导出。";
  struct Case {
    std::string target;
    bool box;
    std::string message;
  } cases[] = {
      {question_bank, false, wrong_kind},
      {bank, false, wrong_kind},
      {text, false, "目的文件不是考试库文件，没有导出。\n" + text},
      {foreign, false, "目的文件不是考试库文件（没有可用的字段 number），没有导出。\n" + foreign},
      {odd, false, "目的文件不是考试库文件（没有可用的字段 value），没有导出。\n" + odd},
      {exam, true, "目的文件不是题库文件（没有可用的 t_question 表），没有导出。\n" + exam},
      {fifo, false, "目的文件是一个命名管道（FIFO），不是考试库文件，没有导出。\n" + fifo},
  };
  for (const auto& c : cases) {
    const std::string before = platform::read_file(c.target).value_or("not a file");
    form.target = c.target;
    form.question_bank = c.box;
    boxes.shown.clear();
    std::string shown = export_now();
    EXPECT_EQ(shown.substr(0, c.message.size()), c.message) << c.target;
    EXPECT_NE(shown.find(c.target), std::string::npos) << shown;
    EXPECT_EQ(boxes.shown.back().title, "错误！");
    EXPECT_EQ(platform::read_file(c.target).value_or("not a file"), before) << c.target;
  }
  EXPECT_EQ(records(), Records{});
  EXPECT_EQ(recordstore::DbRecordNumber(), 0);
}

TEST_F(ExamExportTest, ABankUnderAnotherPasswordIsAskedForAsTheImportAsks) {
  recordstore::DbOpenOptions o;
  o.password = "sh4red";
  ASSERT_TRUE(recordstore::DbOpen(exam, o));
  ASSERT_TRUE(recordstore::DbSetPassword("secret"));
  recordstore::DbClose();

  boxes.push_text("wrong");
  EXPECT_EQ(export_now(), "密码错误，不能打开此 " + exam + " 考试库文件！");
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[0].kind, "password");
  EXPECT_EQ(boxes.shown[0].text, "请输入考试库的密码：");
  EXPECT_EQ(boxes.shown[0].title, "请输入密码");
  EXPECT_EQ(records("secret"), Records{});

  boxes.push_text("secret");
  EXPECT_EQ(export_now(), written(6, exam));
  EXPECT_EQ(records("secret"), rows("order by rowid"));
  EXPECT_EQ(records(), Records{"open failed"});  // still under its own password
}

// Cancel, or OK on an empty box, at the password box ends the export with
// nothing written: never "no password", which would open an unprotected bank
// and put the keys into it in the clear.
TEST_F(ExamExportTest, CancelOrNoPasswordEndsTheExport) {
  const std::string plain = dir + "/plain.edb";
  ASSERT_TRUE(recordstore::DbCreate(plain, recordstore::examBankFields()));
  recordstore::DbOpenOptions o;
  o.password = "sh4red";
  ASSERT_TRUE(recordstore::DbOpen(exam, o));
  ASSERT_TRUE(recordstore::DbSetPassword("secret"));
  recordstore::DbClose();
  const struct {
    std::string target;
    std::optional<std::string> typed;
    std::string said;  // the box after the password box, if any
  } cases[] = {
      {plain, std::nullopt, ""},
      {plain, "", "没有输入密码，没有导出。\n" + plain},
      {exam, std::nullopt, ""},
      {exam, "", "没有输入密码，没有导出。\n" + exam},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + (c.typed ? " empty" : " cancelled"));
    const std::string data = *platform::read_file(c.target);
    const std::string memo = *platform::read_file(recordstore::replaceExtension(c.target, "EDT"));
    form.target = c.target;
    boxes.shown.clear();
    boxes.push_text(c.typed);
    run_export(state(), form, view);
    ASSERT_GE(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, "password");
    if (c.said.empty()) {
      EXPECT_EQ(boxes.shown.size(), 1u) << boxes.shown.back().text;
    } else {
      ASSERT_EQ(boxes.shown.size(), 2u);
      EXPECT_EQ(boxes.shown[1].text, c.said);
      EXPECT_EQ(boxes.shown[1].title, "错误！");
    }
    EXPECT_TRUE(*platform::read_file(c.target) == data);
    EXPECT_TRUE(*platform::read_file(recordstore::replaceExtension(c.target, "EDT")) == memo);
    EXPECT_EQ(form.progress_shown, 0);
  }
  EXPECT_EQ(exam_bank_records(plain, ""), Records{});
  EXPECT_EQ(recordstore::DbRecordNumber(), 0);
}

TEST_F(ExamExportTest, AFailureAnywhereLeavesTheBankAsItWas) {
  form.chosen = ExportMode::Ticked;
  form.ticked = {"s1", "f1"};
  export_now();
  const Records before = records();
  ASSERT_EQ(before.size(), 2u);

  // Count the writes of a whole export.
  form.chosen = ExportMode::All;
  int writes = 0;
  const std::string probe = dir + "/probe.edb";
  ASSERT_TRUE(create_exam_bank(state(), probe));
  form.target = probe;
  recordstore::setWriteFaultForTests([&](const std::string&, int64_t) {
    ++writes;
    return platform::FileCause::None;
  });
  EXPECT_EQ(export_now(), written(6, probe));
  recordstore::setWriteFaultForTests(nullptr);
  ASSERT_GE(writes, 3);  // the contents, the records, the count

  form.target = exam;
  for (int fail_at = 0; fail_at < writes; ++fail_at) {
    int n = 0;
    recordstore::setWriteFaultForTests([&](const std::string&, int64_t) {
      return n++ == fail_at ? platform::FileCause::HardIO : platform::FileCause::None;
    });
    std::string shown = export_now();
    recordstore::setWriteFaultForTests(nullptr);
    EXPECT_EQ(shown.rfind("导出没有完成，考试库没有改变。", 0), 0u) << fail_at << " " << shown;
    EXPECT_EQ(shown.find("道题"), std::string::npos) << shown;  // no question is to blame
    EXPECT_NE(shown.find(exam), std::string::npos);
    EXPECT_EQ(records(), before) << fail_at;
  }
  EXPECT_EQ(export_now(), written(6, exam));
  const Records after = before + rows("order by rowid");
  EXPECT_EQ(records(), after);

  // A key longer than the field refuses the whole batch before anything is written.
  add("k1", 5, "<p>long</p>", std::string(501, 'k'), 1, 1);
  std::string shown = export_now();
  EXPECT_EQ(shown.rfind("导出没有完成，考试库没有改变。第 7 道题（编号 k1）写不进考试库：", 0), 0u) << shown;
  EXPECT_EQ(records(), after);
}

// Batches of one question, of two, and cut by the contents' size give the
// records one batch gives, in the same order.
TEST_F(ExamExportTest, ExportsInSeveralBatchesAsInOne) {
  add("m1", 2, "<p>multi again</p>", "B", 4, 3);
  struct Batch {
    size_t questions, bytes;
  } batches[] = {{1, 1 << 20}, {2, 1 << 20}, {4096, 20}};
  struct Mode {
    ExportMode mode;
    bool unique;
    std::function<void()> set;
  } modes[] = {
      {ExportMode::All, false, [] {}},
      {ExportMode::All, true, [] {}},
      {ExportMode::SearchResult, false, [&] { form.where = build_search_where({"*", SearchByTitle, "", false, 1}); }},
      {ExportMode::Ticked, false, [&] { form.ticked = {"z1", "m1", "s1"}; }},
  };
  const auto mapped = [&] {
    const auto v = state().bankDb.scalar("PRAGMA mmap_size");
    return v && std::holds_alternative<long long>(*v) ? std::get<long long>(*v) : -1LL;
  };
  const auto mapped_before = mapped();
  for (auto& m : modes) {
    form.chosen = m.mode;
    form.unique = m.unique;
    m.set();
    state().examExportBatchQuestions = 4096;
    state().examExportBatchBytes = size_t(32) << 20;
    ASSERT_TRUE(create_exam_bank(state(), exam));
    const std::string whole = export_now();
    const Records expected = records();
    ASSERT_GE(expected.size(), 2u);
    for (const auto& b : batches) {
      state().examExportBatchQuestions = b.questions;
      state().examExportBatchBytes = b.bytes;
      ASSERT_TRUE(create_exam_bank(state(), exam));
      EXPECT_EQ(export_now(), whole) << int(m.mode) << " " << b.questions << " " << b.bytes;
      EXPECT_EQ(records(), expected) << int(m.mode) << " " << b.questions << " " << b.bytes;
    }
  }
  // A random draw keeps its count and its type across batches.
  for (int i = 3; i <= 9; ++i) add("s" + std::to_string(i), 1, "<p>s</p>", "A", 2, 1);
  ASSERT_TRUE(create_exam_bank(state(), exam));
  state().examExportBatchQuestions = 2;
  form.chosen = ExportMode::Random;
  form.unique = true;
  form.type_index = 0;
  form.count = "5";
  EXPECT_EQ(export_now(), written(5, exam));
  Records got = records();
  ASSERT_EQ(got.size(), 5u);
  std::set<std::string> numbers;
  for (const auto& r : got) {
    EXPECT_EQ(r.substr(r.find('|'), 3), "|1|") << r;
    numbers.insert(r.substr(0, r.find('|')));
  }
  EXPECT_EQ(numbers.size(), 5u);
  EXPECT_EQ(mapped(), mapped_before) << "the question bank is read as before once the export is done";
}

TEST_F(ExamExportTest, AFailureInALaterBatchLeavesTheBankAsItWas) {
  form.chosen = ExportMode::Ticked;
  form.ticked = {"s1", "f1"};
  export_now();
  const Records before = records();
  const std::string data_before = *platform::read_file(exam);
  state().examExportBatchQuestions = 2;  // three batches of the six questions
  form.chosen = ExportMode::All;

  // The second batch has no memory to be written.
  int batches = 0;
  recordstore::setMemoryFaultForTests([&](std::string_view where) { return where == "append records" && ++batches == 2; });
  std::string shown = export_now();
  recordstore::setMemoryFaultForTests(nullptr);
  EXPECT_EQ(shown, "导出没有完成，考试库没有改变。" + platform::gbk_to_utf8(recordstore::dbErrorText(-45)) + "\n" + exam);
  EXPECT_EQ(records(), before);
  EXPECT_EQ(*platform::read_file(exam), data_before);

  // Any write of the last batch fails.
  int writes = 0;
  ASSERT_TRUE(create_exam_bank(state(), dir + "/probe.edb"));
  form.target = dir + "/probe.edb";
  recordstore::setWriteFaultForTests([&](const std::string&, int64_t) {
    ++writes;
    return platform::FileCause::None;
  });
  export_now();
  recordstore::setWriteFaultForTests(nullptr);
  form.target = exam;
  for (int fail_at = writes / 2; fail_at < writes; ++fail_at) {
    int n = 0;
    recordstore::setWriteFaultForTests([&](const std::string&, int64_t) {
      return n++ == fail_at ? platform::FileCause::HardIO : platform::FileCause::None;
    });
    shown = export_now();
    recordstore::setWriteFaultForTests(nullptr);
    EXPECT_EQ(shown.rfind("导出没有完成，考试库没有改变。", 0), 0u) << fail_at << " " << shown;
    EXPECT_EQ(records(), before) << fail_at;
    EXPECT_EQ(*platform::read_file(exam), data_before) << fail_at;
  }

  // A key too long in the third batch names the question by its place in the export.
  add("k1", 5, "<p>long</p>", std::string(501, 'k'), 1, 1);
  add("k2", 5, "<p>fine</p>", "k", 1, 1);
  shown = export_now();
  EXPECT_EQ(shown.rfind("导出没有完成，考试库没有改变。第 7 道题（编号 k1）写不进考试库：", 0), 0u) << shown;
  EXPECT_EQ(*platform::read_file(exam), data_before);
  EXPECT_EQ(records(), before);
}

// An export whose failure cannot be put back says the bank may be damaged,
// and which bank.
TEST_F(ExamExportTest, ABankThatCannotBePutBackIsSaidToBeMaybeDamaged) {
  state().examExportBatchQuestions = 2;
  form.chosen = ExportMode::All;
  const int64_t end = int64_t(platform::read_file(exam)->size());
  // The third batch's records cannot be written, nor the file cut back.
  int batches = 0;
  recordstore::setWriteFaultForTests([&](const std::string& path, int64_t position) {
    const bool third = path == exam && position >= end && ++batches == 3;
    return third ? platform::FileCause::DiskFull : platform::FileCause::None;
  });
  recordstore::setLengthOrSyncFaultForTests([&](const std::string& path, int64_t length) {
    return path == exam && length >= 0 && batches >= 3 ? platform::FileCause::HardIO : platform::FileCause::None;
  });
  const std::string shown = export_now();
  recordstore::setLengthOrSyncFaultForTests(nullptr);
  EXPECT_EQ(shown, "导出没有完成，考试库也没能恢复原样，可能已经损坏。" +
                       platform::gbk_to_utf8(recordstore::dbErrorText(-14)) + "\n" + exam);
}

TEST_F(ExamExportTest, NewExamBankAndChosenTargetsSetTheBox) {
  const std::string made = dir + "/new.edb";
  form.question_bank = true;
  boxes.push_text(made);
  new_exam_bank_target(state(), form);
  EXPECT_EQ(form.target, made);
  EXPECT_FALSE(form.question_bank);
  EXPECT_EQ(export_target_kind(made), TargetKind::ExamBank);
  form.question_bank = true;
  boxes.push_text(std::nullopt);
  new_exam_bank_target(state(), form);
  EXPECT_EQ(form.target, "");
  EXPECT_TRUE(form.question_bank);

  const std::string question_bank = dir + "/b.tk", text = dir + "/t.txt";
  ASSERT_TRUE(platform::write_file(question_bank, bank_template()));
  ASSERT_TRUE(platform::write_file(text, "x"));
  for (auto [path, box] : {std::pair{exam, false}, {question_bank, true}, {text, true}, {exam, false}}) {
    boxes.push_text(path);
    EXPECT_TRUE(choose_export_target(form));
    EXPECT_EQ(form.question_bank, box) << path;
  }
}

TEST_F(ExamExportTest, AMissingTargetIsMadeAsAnExamBankOrChosen) {
  const std::string missing = dir + "/m.edb";
  form.target = missing;
  boxes.push_answer(Answer::Yes);
  boxes.push_text(missing);
  EXPECT_EQ(export_now(), written(6, missing));
  EXPECT_EQ(boxes.shown[1].chooser.title, "新建的考试库放在哪儿？");
  EXPECT_EQ(exam_bank_records(missing, "sh4red"), rows("order by rowid"));

  // No: the chosen file decides where the questions go.
  boxes.shown.clear();
  form.target = dir + "/gone.edb";
  boxes.push_answer(Answer::No);
  boxes.push_text(exam);
  EXPECT_EQ(export_now(), written(6, exam));
  EXPECT_EQ(boxes.shown[1].chooser.title, "打开存在的题库文件");
  EXPECT_EQ(form.target, exam);
  EXPECT_FALSE(form.question_bank);
}

// An exam client reading the bank holds its locks for a moment; the export
// waits for them instead of failing, and so ends after they are let go.
TEST_F(ExamExportTest, WaitsForAnotherProgramHoldingTheBank) {
  using Clock = std::chrono::steady_clock;  // one clock for both processes
  int ready[2], go[2], released[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(released), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    recordstore::DbOpenOptions o;
    o.password = "sh4red";
    auto* db = recordstore::DbOpen(exam, o) ? recordstore::DatabaseRegistry::instance().current() : nullptr;
    bool held = db && db->lockAll() == recordstore::kOk;
    char c = held ? '1' : '0';
    (void)!write(ready[1], &c, 1);
    // Held from before the export starts until a while into it: well
    // within the export's wait, long enough that an export that does not
    // wait ends first.
    (void)!read(go[0], &c, 1);
    usleep(300 * 1000);
    // Taken before letting go: a pause after the release would make the
    // export seem to end before it.
    const Clock::rep at = Clock::now().time_since_epoch().count();
    recordstore::DbCloseAll();
    (void)!write(released[1], &at, sizeof at);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, '1');
  ASSERT_EQ(write(go[1], &c, 1), 1);
  const std::string said = export_now();
  const Clock::rep ended = Clock::now().time_since_epoch().count();
  Clock::rep releasedAt = 0;
  EXPECT_EQ(read(released[0], &releasedAt, sizeof releasedAt), ssize_t(sizeof releasedAt));
  int status = 0;
  waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], go[0], go[1], released[0], released[1]}) close(fd);
  EXPECT_EQ(said, written(6, exam));
  EXPECT_GT(ended, releasedAt) << "the export ended while the other program still held the bank";
  EXPECT_EQ(records(), rows("order by rowid"));
}

// Only a wrong password is asked for again. A bank another program holds
// past the wait (also by exporting into it), a damaged bank, or one whose
// memo file is the open question bank is named for what it is, with no
// password box and no second wait.
TEST_F(ExamExportTest, ABankThatWillNotOpenIsNamedForWhatItIs) {
  // A text field wider than any text can be, under the shared password.
  const std::string damaged = dir + "/damaged.edb";
  ASSERT_TRUE(create_exam_bank(state(), damaged));
  {
    recordstore::CipherFile f("sh4red", 4);
    platform::SharedFile::OpenFlags rw;
    rw.access = platform::FileAccess::ReadWrite;
    ASSERT_EQ(f.open(damaged, rw), platform::FileCause::None);
    const int32_t width = 1025;  // of "key", the fifth field
    ASSERT_EQ(f.seek(116 + 4 * 72 + 28), platform::FileCause::None);
    ASSERT_EQ(f.write(&width, sizeof width), platform::FileCause::None);
  }
  // An exam bank whose memo file is the question bank being worked on.
  const std::string twin = dir + "/twin.edb", twin_memo = dir + "/twin.EDT";
  ASSERT_TRUE(create_exam_bank(state(), twin));
  const std::string exporting = dir + "/exporting.edb";
  ASSERT_TRUE(create_exam_bank(state(), exporting));

  int held[2], done[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // Another program holds the one bank whole, and exports into the other.
    const auto open = [](const std::string& path) {
      recordstore::DbOpenOptions o;
      o.password = "sh4red";
      return recordstore::DbOpen(path, o) ? recordstore::DatabaseRegistry::instance().current() : nullptr;
    };
    auto* whole = open(exam);
    bool ok = whole && whole->lockAll() == recordstore::kOk;
    std::optional<recordstore::RecordAppender> appender;
    if (auto* written = open(exporting)) ok = ok && appender.emplace(*written).begin() == recordstore::kOk;
    char c = ok ? '1' : '0';
    (void)!write(held[1], &c, 1);
    (void)!read(done[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(held[0], &c, 1), 1);
  ASSERT_EQ(c, '1');
  const auto text = [](int code) { return platform::gbk_to_utf8(recordstore::dbErrorText(code)); };
  const struct {
    std::string target, said;
  } cases[] = {
      {exam, "题库正被其他程序使用，请稍后再试。\n" + exam},
      {exporting, "导出没有完成，考试库没有改变。题库正被其他程序使用，请稍后再试。\n" + exporting},
      {damaged, "不能打开此 " + damaged + " 考试库文件：" + text(recordstore::kErrNotDatabase)},
      {twin, "不能打开此 " + twin + " 考试库文件：" + text(recordstore::kErrMemoRead)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.target);
    if (k.target == twin) {
      ASSERT_TRUE(platform::write_file(twin_memo, bank_template()));
      boxes.push_text(twin_memo);
      choose_and_open_bank(state(), view);
      ASSERT_EQ(state().bankPath, twin_memo);
      add("t1", 1, "<p>t</p>", "A", 4, 1);
    }
    const std::string memo_before = platform::read_file(twin_memo).value_or("");
    form.target = k.target;
    boxes.shown.clear();
    EXPECT_EQ(export_now(), k.said);
    EXPECT_EQ(boxes.shown.size(), 1u) << "a password was asked for";
    EXPECT_EQ(platform::read_file(twin_memo).value_or(""), memo_before);
  }
  ASSERT_EQ(write(done[1], &c, 1), 1);
  waitpid(holder, nullptr, 0);
  for (int fd : {held[0], held[1], done[0], done[1]}) close(fd);
  EXPECT_EQ(records(), Records{});
}

// Students start and draw while the teacher exports into their bank with
// bankeditor's own export, stopped half-way (its writer's lock held, its
// first batch written past the counts): each draws from the bank as it was,
// and after the commit from the whole of it.
TEST_F(ExamExportTest, ClientsStartAndDrawBesideTheExport) {
  constexpr int kQuestions = 400;
  const auto question = examtest::classQuestion;
  ASSERT_TRUE(state().bankDb.begin());
  ASSERT_TRUE(state().bankDb.exec("delete from t_question"));
  for (int i = 0; i < kQuestions; ++i) {
    const auto q = question(i);
    ASSERT_TRUE(state().bankDb.exec("insert into t_question values (?, ?, ?, ?, ?, ?, 't')",
                                    {Text{q.number}, Blob{q.content}, q.type, q.keycount, Text{q.key}, q.value}));
  }
  state().bankDb.commit();
  form.chosen = ExportMode::All;
  ASSERT_EQ(export_now(), written(kQuestions, exam));
  examtest::WholeBank whole;
  whole.question = [&](int32_t n) { return question((n - 1) % kQuestions); };
  whole.settings.questionCount = {5, 0, 0, 3, 0};
  whole.settings.typeTotal = {10, 0, 0, 9, 0};
  const auto classDraws = [&](int32_t records) {
    whole.counts = {records};
    for (const std::string& said :
         examtest::runAtOnce(12, [&](int) { return examtest::startAndDraw(exam, "sh4red", whole); }))
      EXPECT_EQ(said, "");
  };

  state().examExportBatchQuestions = 50;
  int stopped[2], goOn[2];
  ASSERT_EQ(pipe(stopped), 0);
  ASSERT_EQ(pipe(goOn), 0);
  const pid_t teacher = fork();
  ASSERT_GE(teacher, 0);
  if (teacher == 0) {
    // Stopped as it writes its second batch's records.
    int batches = 0;
    recordstore::setWriteFaultForTests([&](const std::string& path, int64_t position) {
      if (path.size() > 4 && path.compare(path.size() - 4, 4, ".edb") == 0 && position >= 548 + 539 * kQuestions &&
          ++batches == 2) {
        char c = 's';
        (void)!write(stopped[1], &c, 1);
        (void)!read(goOn[0], &c, 1);
      }
      return platform::FileCause::None;
    });
    _exit(export_now() == written(kQuestions, exam) ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(read(stopped[0], &c, 1), 1);
  classDraws(kQuestions);
  ASSERT_EQ(write(goOn[1], &c, 1), 1);
  int status = -1;
  waitpid(teacher, &status, 0);
  for (int fd : {stopped[0], stopped[1], goOn[0], goOn[1]}) close(fd);
  EXPECT_EQ(status, 0) << "the export failed";
  classDraws(2 * kQuestions);
}
