#include "authoring/exam_bank.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>

#include "bank_test_support.h"
#include "platform/files.h"
#include "platform/gbk.h"
#include "platform/shared_file.h"
#include "recordstore/cipher.h"
#include "recordstore/commands.h"
#include "recordstore/exam_bank.h"
#include "recordstore/locks.h"
#include "recordstore/new_bank.h"
#include "testsupport/classroom.h"

using namespace authoring;
using namespace authoring::test_support;
using platform::Answer;
using recordstore::FieldInput;

namespace {

struct Question {
  std::string number;
  long long type = 1;
  std::string content = "<p>q</p>";
  std::string key = "A";
  long long keycount = 4;
  double value = 2.5;
};

class ExamBankTest : public OpenBankTest {
 protected:
  void SetUp() override {
    OpenBankTest::SetUp();
    state().sharedBankPassword = "sh4red";
  }
  void TearDown() override {
    recordstore::setLockTicksForTests({});
    recordstore::setMemoryFaultForTests({});
    recordstore::setWriteFaultForTests(nullptr);
    recordstore::DbCloseAll();
    OpenBankTest::TearDown();
  }
  // An exam bank holding the questions, under `password`.
  std::string exam_bank(const std::string& name, const std::vector<Question>& qs, const std::string& password) {
    std::string path = dir + "/" + name;
    EXPECT_TRUE(recordstore::DbCreate(path, recordstore::examBankFields()));
    EXPECT_TRUE(recordstore::DbOpen(path));
    for (const auto& q : qs)
      EXPECT_TRUE(recordstore::DbAppendRecord({{"number", q.number},
                                               {"type", int64_t(q.type)},
                                               {"keycount", int64_t(q.keycount)},
                                               {"key", q.key},
                                               {"content", q.content},
                                               {"value", q.value}}));
    if (!password.empty()) {
      EXPECT_TRUE(recordstore::DbSetPassword(password));
    }
    recordstore::DbClose();
    return path;
  }
  std::vector<ImportedRow> import(const std::string& path) {
    boxes.push_text(path);
    return import_exam_bank(state(), view);
  }
  std::string bank_rows(const std::string& what = "number") {
    state().bankDb.commit();
    return sql_on(bank, "select " + what + " from t_question order by rowid");
  }
  std::string numbers(const std::vector<ImportedRow>& rows) {
    std::string out;
    for (auto& r : rows) out += r.number + "|";
    return out;
  }
};

}  // namespace

TEST_F(ExamBankTest, NewExamBankHasTheSixFieldsUnderTheSharedPassword) {
  const std::string path = dir + "/new.edb";
  boxes.push_text(path);
  EXPECT_EQ(choose_new_exam_bank(state()), path);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].chooser.title, "新建的考试库放在哪儿？");
  EXPECT_TRUE(boxes.shown[0].chooser.save);
  EXPECT_TRUE(boxes.shown[0].chooser.confirm_overwrite);
  EXPECT_EQ(boxes.shown[0].chooser.default_ext, "edb");

  auto data = platform::read_file(path);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->size(), 548u);
  recordstore::DbOpenOptions plain;
  EXPECT_FALSE(recordstore::DbOpen(path, plain));
  recordstore::DbOpenOptions shared;
  shared.password = "sh4red";
  ASSERT_TRUE(recordstore::DbOpen(path, shared));
  for (const char* f : {"number", "content", "type", "keycount", "key", "value"})
    EXPECT_TRUE(recordstore::DbHasField(f)) << f;
  EXPECT_FALSE(recordstore::DbHasField("title"));
  EXPECT_TRUE(recordstore::DbIsAfterLast());
  recordstore::DbClose();

  // Imported at once, it adds nothing and reports nothing.
  boxes.shown.clear();
  EXPECT_TRUE(import(path).empty());
  EXPECT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(bank_rows(), "");
}

TEST_F(ExamBankTest, CreationRefusesTheOpenBankAndCancelMakesNothing) {
  const std::string before = *platform::read_file(bank);
  boxes.push_text(bank);
  EXPECT_EQ(choose_new_exam_bank(state()), "");
  EXPECT_EQ(*platform::read_file(bank), before);
  boxes.push_text(std::nullopt);
  EXPECT_EQ(choose_new_exam_bank(state()), "");
  EXPECT_FALSE(create_exam_bank(state(), dir + "/no/such/folder/x.edb"));
}

// The open question bank is never written over by a new exam bank's data
// or memo file, whatever the case of its extension: the creation is
// refused naming the bank, and nothing is made.
TEST_F(ExamBankTest, CreationRefusesANameWhoseMemoOrDataFileIsTheOpenBank) {
  const struct {
    const char* bank;
    const char* chosen;
  } cases[] = {
      {"quiz.EDT", "quiz.edb"}, {"quiz.edt", "quiz.edb"}, {"quiz.Edt", "quiz.EDB"},
      {"quiz.EDT", "quiz"},     {"quiz.EDB", "quiz.edb"}, {"quiz.edt", "quiz.dat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bank) + " <- " + c.chosen);
    const std::string open = dir + "/" + c.bank;
    ASSERT_TRUE(platform::write_file(open, bank_template()));
    boxes.push_text(open);
    choose_and_open_bank(state(), view);
    ASSERT_EQ(state().bankPath, open);
    add_row("kept", 1);
    const std::string before = *platform::read_file(open);
    boxes.shown.clear();
    boxes.push_text(dir + "/" + c.chosen);
    EXPECT_EQ(choose_new_exam_bank(state()), "");
    ASSERT_EQ(boxes.shown.size(), 2u);  // the chooser, then the refusal
    EXPECT_EQ(boxes.shown.back().text, "这个文件是正在使用的题库，不能用它新建考试库。\n" + open);
    EXPECT_TRUE(*platform::read_file(open) == before);
    EXPECT_EQ(sql_on(open, "select number from t_question"), "kept|");
    for (const char* made : {"quiz.edb", "quiz.EDB", "quiz.dat"})
      EXPECT_FALSE(std::string(made) != c.bank && platform::file_exists(dir + "/" + made)) << made;
    close_bank(state());
    std::remove(open.c_str());
  }
  // Another folder's quiz.edb is no threat to the open bank.
  ASSERT_TRUE(platform::write_file(dir + "/quiz.EDT", bank_template()));
  boxes.push_text(dir + "/quiz.EDT");
  choose_and_open_bank(state(), view);
  ASSERT_EQ(mkdir((dir + "/other").c_str(), 0700), 0);
  boxes.push_text(dir + "/other/quiz.edb");
  EXPECT_EQ(choose_new_exam_bank(state()), dir + "/other/quiz.edb");
}

TEST_F(ExamBankTest, ImportAppendsEveryRecordInOrder) {
  std::string long_content(300, 'x');
  const std::string path =
      exam_bank("three.edb",
                {{"r1", 1, long_content, "B", 4, 2},
                 {"r2", 5, "<p>fill</p>", "a\tb", 2, 1.5},
                 {"r3", 7, "<b>say</b>", platform::gbk("随意"), 1, 10}},
                "sh4red");
  auto rows = import(path);
  EXPECT_EQ(numbers(rows), "r1|r2|r3|");
  EXPECT_EQ(boxes.shown[0].chooser.title, "打开考试库文件，把题目附加到此题库中：");
  EXPECT_EQ(boxes.shown.size(), 1u);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].title, std::string(120, 'x'));
  EXPECT_EQ(rows[1].type, 5);
  EXPECT_EQ(rows[2].title, "<b>say</b>");
  EXPECT_EQ(bank_rows("number, type, keycount, key, value, title, length(content), typeof(content)"),
            "r1|1|4|B|2|" + std::string(120, 'x') + "|300|blob|r2|5|2|a\tb|1.5|<p>fill</p>|11|blob|r3|7|1|随意|10|"
            "<b>say</b>|10|blob|");
  EXPECT_FALSE(state().bankDb.in_transaction());

  // Twice: every number stands twice.
  EXPECT_EQ(numbers(import(path)), "r1|r2|r3|");
  EXPECT_EQ(bank_rows(), "r1|r2|r3|r1|r2|r3|");
}

TEST_F(ExamBankTest, TitleCutNeverSplitsACharacter) {
  std::string content = std::string(119, 'a') + platform::gbk("题目");
  auto rows = import(exam_bank("cut.edb", {{"c1", 1, content}}, "sh4red"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title, std::string(119, 'a'));
}

TEST_F(ExamBankTest, OtherPasswordsAreAskedFor) {
  const std::string path = exam_bank("other.edb", {{"p1"}, {"p2"}}, "secret");
  boxes.push_text(path);
  boxes.push_text("wrong");
  EXPECT_TRUE(import_exam_bank(state(), view).empty());
  ASSERT_EQ(boxes.shown.size(), 3u);
  EXPECT_EQ(boxes.shown[1].kind, "password");
  EXPECT_EQ(boxes.shown[1].text, "请输入考试库的密码：");
  EXPECT_EQ(boxes.shown[1].title, "请输入密码");
  EXPECT_EQ(boxes.shown[2].text, "密码错误，不能打开此 " + path + " 考试库文件！");
  EXPECT_EQ(boxes.shown[2].title, "错误！");
  EXPECT_EQ(bank_rows(), "");

  boxes.push_text(path);
  boxes.push_text("secret");
  EXPECT_EQ(numbers(import_exam_bank(state(), view)), "p1|p2|");

  // Without a password the shared one is refused; an empty entry or Cancel opens it.
  const std::string open = exam_bank("open.edb", {{"o1"}}, "");
  boxes.push_text(open);
  boxes.push_text(std::nullopt);
  EXPECT_EQ(numbers(import_exam_bank(state(), view)), "o1|");
  EXPECT_EQ(bank_rows(), "p1|p2|o1|");
}

TEST_F(ExamBankTest, ForeignRecordFilesAreRefusedWithoutWritingAnything) {
  add_row("keep", 1);
  // A field missing.
  const std::string missing = dir + "/missing.edb";
  auto fields = recordstore::examBankFields();
  fields.pop_back();
  ASSERT_TRUE(recordstore::DbCreate(missing, fields));
  ASSERT_TRUE(recordstore::DbOpen(missing));
  ASSERT_TRUE(recordstore::DbAppendRecord({{"number", std::string("f1")}}));
  ASSERT_TRUE(recordstore::DbSetPassword("sh4red"));
  recordstore::DbClose();
  EXPECT_TRUE(import(missing).empty());
  EXPECT_NE(boxes.shown.back().text.find("value"), std::string::npos) << boxes.shown.back().text;

  // A number that is not text.
  const std::string odd = dir + "/odd.edb";
  fields = recordstore::examBankFields();
  fields[0] = {"number", 3, 0};
  ASSERT_TRUE(recordstore::DbCreate(odd, fields));
  ASSERT_TRUE(recordstore::DbOpen(odd));
  ASSERT_TRUE(recordstore::DbAppendRecord({{"number", int64_t(5)}, {"content", std::string("x")}}));
  recordstore::DbClose();
  boxes.shown.clear();
  boxes.push_text(odd);
  boxes.push_text("");
  EXPECT_TRUE(import_exam_bank(state(), view).empty());
  EXPECT_NE(boxes.shown.back().text.find("没有导入任何题目"), std::string::npos) << boxes.shown.back().text;
  EXPECT_EQ(bank_rows(), "keep|");
  // Nothing stays open in the record store.
  EXPECT_FALSE(recordstore::DbHasField("number"));
}

TEST_F(ExamBankTest, AFailedWriteTakesBackTheRecordsBeforeIt) {
  state().bankDb.commit();
  sql_on(bank, refusing_table_sql("r2"));
  add_row("keep", 1);
  EXPECT_TRUE(import(exam_bank("three.edb", {{"r1"}, {"r2"}, {"r3"}}, "sh4red")).empty());
  EXPECT_NE(boxes.shown.back().text.find("refused"), std::string::npos) << boxes.shown.back().text;
  EXPECT_EQ(bank_rows(), "keep|");
  EXPECT_EQ(state().questionTable.count(), 1u);
}

// Exam clients reading a bank hold a record's lock for a moment: an import
// waits for it as the export does, and a bank held past the wait is named
// busy, neither unreadable nor foreign.
TEST_F(ExamBankTest, AnImportWaitsForReadersAndNamesAHeldBankBusy) {
  const std::string path = exam_bank("read.edb", {{"r1"}, {"r2"}}, "sh4red");
  platform::SharedFile reader;
  platform::SharedFile::OpenFlags rw;
  rw.access = platform::FileAccess::ReadWrite;
  ASSERT_EQ(reader.open(path, rw), platform::FileCause::None);
  const int64_t second = 548 + 539;  // the second record's lock byte
  // A client locks the second record while the import reads the first
  // one's content (the step is named by a memory checkpoint), so the lock
  // meets the import's record read rather than its open.
  bool locked = false;
  recordstore::setMemoryFaultForTests([&](std::string_view where) {
    if (where == "memo read" && !locked) locked = reader.lock(second, 1) == platform::FileCause::None;
    return false;
  });
  // It lets go once the import has met it.
  recordstore::setLockTicksForTests([&] {
    reader.unlock(second, 1);
    return uint32_t(0);
  });
  EXPECT_EQ(numbers(import(path)), "r1|r2|");
  EXPECT_TRUE(locked);
  EXPECT_EQ(boxes.shown.size(), 1u) << boxes.shown.back().text;

  // Held past the wait.
  locked = false;
  uint32_t now = 0;
  recordstore::setLockTicksForTests([&] { return now += 1000; });
  boxes.shown.clear();
  EXPECT_TRUE(import(path).empty());
  EXPECT_TRUE(locked);
  EXPECT_EQ(boxes.shown.back().text, "没有导入任何题目。题库正被其他程序使用，请稍后再试。\n" + path);
  EXPECT_EQ(bank_rows(), "r1|r2|");
}

// The import only reads: a bank still being copied in (either file cut
// short) is named as such and left byte for byte, nothing imported; once
// the copy is whole it imports.
TEST_F(ExamBankTest, AnImportOfAHalfCopiedBankChangesNothing) {
  std::vector<Question> qs;
  for (int i = 0; i < 40; ++i) qs.push_back({"r" + std::to_string(i), 1, std::string(900, 'c')});
  const std::string path = exam_bank("copied.edb", qs, "sh4red");
  const std::string memo = dir + "/copied.EDT";
  const std::string data0 = platform::read_file(path).value_or(""), memo0 = platform::read_file(memo).value_or("");
  for (const bool dataCut : {true, false}) {
    SCOPED_TRACE(dataCut ? "the data file cut short" : "the memo file cut short");
    const std::string data = dataCut ? data0.substr(0, data0.size() / 2) : data0;
    const std::string memoPart = dataCut ? memo0 : memo0.substr(0, memo0.size() / 2);
    ASSERT_TRUE(platform::write_file(path, data));
    ASSERT_TRUE(platform::write_file(memo, memoPart));
    boxes.shown.clear();
    EXPECT_TRUE(import(path).empty());
    EXPECT_EQ(boxes.shown.back().text,
              "不能打开此 " + path + " 考试库文件：考试库文件还不完整（也许还在复制），请稍后再试。");
    EXPECT_TRUE(platform::read_file(path) == data);
    EXPECT_TRUE(platform::read_file(memo) == memoPart);
  }
  EXPECT_EQ(bank_rows(), "");
  ASSERT_TRUE(platform::write_file(path, data0));
  ASSERT_TRUE(platform::write_file(memo, memo0));
  EXPECT_EQ(import(path).size(), 40u);
}

// A bank whose password cannot be set (a disk that fails the write) is
// not made, and the message says why.
TEST_F(ExamBankTest, ABankWhosePasswordCannotBeSetSaysWhy) {
  const std::string path = dir + "/unprotected.edb";
  recordstore::setWriteFaultForTests([&](const std::string& file, int64_t at) {
    // The password's first write into the new data file (made under a
    // hidden name beside the bank); the creation writes from the start.
    const bool new_data = file.rfind(dir + "/.unprotected.fill-", 0) == 0 && file.ends_with(".edb");
    return new_data && at == 4 ? platform::FileCause::HardIO : platform::FileCause::None;
  });
  boxes.push_text(path);
  EXPECT_EQ(choose_new_exam_bank(state()), "");
  recordstore::setWriteFaultForTests(nullptr);
  EXPECT_EQ(boxes.shown.back().text,
            "考试库没有建成：" + platform::gbk_to_utf8(recordstore::dbErrorText(recordstore::kErrPasswordUpdate)) +
                "\n" + path);
  // Nothing unprotected is left for an export to fill, nor under hidden names.
  EXPECT_FALSE(platform::file_exists(path));
  EXPECT_FALSE(platform::file_exists(dir + "/unprotected.EDT"));
  for (const auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".fill-"), std::string::npos) << e.path();
}

// Killed (SIGKILL, as a crash or a power cut ends it) right before each of
// its writes and right after each of its renames, a creation leaves what was
// there before or the whole protected bank, or (while the old bank is moved
// out for the new one) no bank; never one unprotected or one that a later
// open refuses. The next creation puts back what the killed one moved out,
// removes what it left and makes its bank.
TEST_F(ExamBankTest, ACreationKilledAtAnyStepLeavesTheOldBankOrTheNewOne) {
  const std::string path = dir + "/killed.edb", memo = dir + "/killed.EDT";
  // What the bank at `path` is: absent, "old" (the one record o1 under the
  // shared password), "new" (empty, under the shared password),
  // "unprotected", or the open's refusal.
  const auto bank_state = [&]() -> std::string {
    if (!platform::file_exists(path)) return "absent";
    recordstore::DbOpenOptions shared;
    shared.password = "sh4red";
    if (recordstore::DbOpen(path, shared)) {
      std::string numbers;
      for (recordstore::DbGoFirst(); !recordstore::DbIsAfterLast(); recordstore::DbSkip())
        numbers += recordstore::DbReadField("number").bytes + "|";
      recordstore::DbClose();
      return numbers.empty() ? "new" : numbers == "o1|" ? "old" : "records " + numbers;
    }
    const recordstore::DbError refused = recordstore::DbLastError();
    if (recordstore::DbOpen(path)) {
      recordstore::DbClose();
      return "unprotected";
    }
    return "refused " + std::to_string(refused);
  };
  const auto leftovers = [&] {
    std::string names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().filename().string().find(".fill-") != std::string::npos) names += e.path().filename().string() + " ";
    return names;
  };
  for (const bool old : {false, true}) {
    std::map<std::string, int> seen;
    for (int step = 1;; ++step) {
      SCOPED_TRACE((old ? "over a bank, step " : "step ") + std::to_string(step));
      std::remove(path.c_str());
      std::remove(memo.c_str());
      if (old) exam_bank("killed.edb", {{"o1"}}, "sh4red");
      ASSERT_EQ(bank_state(), old ? "old" : "absent");
      const pid_t maker = fork();
      ASSERT_GE(maker, 0);
      if (maker == 0) {
        int steps = 0;
        const auto count = [&] {
          if (++steps == step) raise(SIGKILL);
        };
        recordstore::setWriteFaultForTests([&](const std::string&, int64_t) {
          count();
          return platform::FileCause::None;
        });
        recordstore::setInstallStepHookForTests([&](const char*) { count(); });
        _exit(create_exam_bank(state(), path) ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(waitpid(maker, &status, 0), maker);
      if (WIFEXITED(status)) {
        // Every step has had its kill.
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(bank_state(), "new");
        break;
      }
      ASSERT_TRUE(WIFSIGNALED(status));
      const std::string left = bank_state();
      ++seen[left];
      EXPECT_TRUE(left == (old ? "old" : "absent") || left == "new" || (old && left == "absent")) << left;
      if (old && left == "absent") {
        // The old bank waits under hidden names for the next maker to put back.
        recordstore::BankTarget t;
        ASSERT_EQ(recordstore::resolveBankTarget(path, t), "");
        recordstore::recoverStaleBanks(recordstore::hiddenBankNames(t.data, "0"), "");
        EXPECT_EQ(bank_state(), "old");
      }
      EXPECT_TRUE(create_exam_bank(state(), path)) << recordstore::DbLastError();
      EXPECT_EQ(bank_state(), "new");
      EXPECT_EQ(leftovers(), "");
    }
    for (const auto& [left, n] : seen) std::cout << (old ? "over a bank, " : "") << "killed creations left " << left << ": " << n << "\n";
  }
}

// A new bank never lands on another bank's memo file, nor makes a data
// file that would be its own memo file.
TEST_F(ExamBankTest, CreationRefusesAnotherBanksMemoFile) {
  const std::string other = exam_bank("quiz.dat", {{"q1"}}, "sh4red");
  const std::string memo = *platform::read_file(dir + "/quiz.EDT");
  const struct {
    std::string name, refusal;
  } cases[] = {
      {"quiz.edb", "辅助文件 " + dir + "/quiz.EDT 是旁边另一个考试库的文件。"},
      {"memo.EDT", "它的扩展名是考试库辅助文件（EDT）的扩展名，考试库文件要用别的扩展名。"},
  };
  for (const auto& c : cases) {
    std::string refusal;
    EXPECT_FALSE(create_exam_bank(state(), dir + "/" + c.name, &refusal)) << c.name;
    EXPECT_EQ(refusal, c.refusal);
  }
  EXPECT_TRUE(*platform::read_file(dir + "/quiz.EDT") == memo);
  EXPECT_FALSE(platform::file_exists(dir + "/quiz.edb"));
  EXPECT_FALSE(platform::file_exists(dir + "/memo.EDT"));
}

TEST_F(ExamBankTest, NoBankOpenOffersToOpenOne) {
  close_bank(state());
  state().bankIsOpen = false;
  import_exam_bank(state(), view);
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[0].text, "你没有打开题库，请打开或新建一个！");
  EXPECT_EQ(boxes.shown[1].chooser.title, "打开存在的题库文件");
}

// A bank is its data and its memo file: a memo file alone at the new bank's
// memo path is asked about before it is replaced, as the chooser asks about
// a data file; and a bank that cannot be replaced says so and why.
TEST_F(ExamBankTest, ReplacingABankAsksAndARefusalSaysWhy) {
  const std::string path = dir + "/other.edb", memo = dir + "/other.EDT";
  ASSERT_TRUE(platform::write_file(memo, bank_template()));  // a question bank copy under that name
  boxes.push_text(path);
  boxes.push_answer(Answer::No);
  EXPECT_EQ(choose_new_exam_bank(state()), "");
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[1].text, "文件 " + memo + " 已经存在，新建考试库会替换它。\n要替换它吗？");
  EXPECT_EQ(boxes.shown[1].buttons, platform::Buttons::YesNo);
  EXPECT_EQ(boxes.shown[1].default_button, 1);
  EXPECT_EQ(platform::read_file(memo), bank_template());
  EXPECT_FALSE(platform::file_exists(path));

  boxes.shown.clear();
  boxes.push_text(path);
  boxes.push_answer(Answer::Yes);
  EXPECT_EQ(choose_new_exam_bank(state()), path);
  EXPECT_TRUE(import(path).empty());  // an exam bank now, and empty

  // With the data file there the chooser has asked already.
  boxes.shown.clear();
  boxes.push_text(path);
  EXPECT_EQ(choose_new_exam_bank(state()), path);
  EXPECT_EQ(boxes.shown.size(), 1u);

  // A client that holds the bank for a moment is waited for.
  const std::string brief = exam_bank("brief.edb", {{"b1"}}, "sh4red");
  int opened[2];
  ASSERT_EQ(pipe(opened), 0);
  const pid_t client = fork();
  ASSERT_GE(client, 0);
  if (client == 0) {
    platform::SharedFile f;
    const char c = f.open(brief, {}) == platform::FileCause::None ? '1' : '0';
    (void)!write(opened[1], &c, 1);
    usleep(300 * 1000);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(opened[0], &c, 1), 1);
  ASSERT_EQ(c, '1');
  boxes.shown.clear();
  boxes.push_text(brief);
  EXPECT_EQ(choose_new_exam_bank(state()), brief);
  EXPECT_EQ(boxes.shown.size(), 1u);
  EXPECT_TRUE(import(brief).empty());
  waitpid(client, nullptr, 0);
  close(opened[0]);
  close(opened[1]);

  // Another program has the bank open: it cannot be replaced, and stays.
  const std::string held = exam_bank("held.edb", {{"h1"}}, "sh4red");
  platform::SharedFile other;
  ASSERT_EQ(other.open(held, {}), platform::FileCause::None);
  boxes.shown.clear();
  boxes.push_text(held);
  EXPECT_EQ(choose_new_exam_bank(state()), "");
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[1].text, "考试库没有建成：题库正被其他程序使用，请稍后再试。\n" + held);
  EXPECT_EQ(boxes.shown[1].title, "错误！");
  other.close();
  EXPECT_EQ(numbers(import(held)), "h1|");
}

namespace {

// Runs `work` in a child, as another account when `uid` is given; its
// answer ("" for as expected). An alarm ends a child that hangs.
std::string in_child(const std::function<std::string()>& work, uid_t uid = 0) {
  const auto said = examtest::runAtOnce(1, [&](int) -> std::string {
    alarm(20);
    if (uid != 0 && !examtest::becomeAccount(uid)) return "cannot become another account";
    return work();
  });
  return said.empty() ? "no report" : said.front();
}

}  // namespace

// The import and the export say what stands at the bank's names: a folder
// or FIFO named at once (a FIFO read would wait for a writer for ever), a
// bank caught between its two files called incomplete, and a bank this
// account may read but not write named as such to the export.
TEST_F(ExamBankTest, EachStateOfABankGetsItsOwnWordsInTheImportAndTheExport) {
  const std::string path = exam_bank("states.edb", {{"s1"}}, "sh4red"), memo = dir + "/states.EDT";
  const std::string data0 = *platform::read_file(path), memo0 = *platform::read_file(memo);
  namespace fs = std::filesystem;
  const auto fifo = [](const std::string& p) { return mkfifo(p.c_str(), 0644) == 0; };
  const auto put = [](const std::string& p, const std::string& b) { return platform::write_file(p, b); };
  const std::string incomplete = "考试库文件还不完整（也许还在复制），请稍后再试。";
  const struct {
    const char* what;
    std::function<bool()> make;
    std::string cause;
  } cases[] = {
      {"the memo file a FIFO", [&] { return put(path, data0) && fifo(memo); },
       memo + " 是一个命名管道（FIFO），不是考试库文件。"},
      {"the memo file a folder", [&] { return put(path, data0) && fs::create_directory(memo); },
       memo + " 是一个文件夹，不是考试库文件。"},
      {"the data file a FIFO", [&] { return fifo(path) && put(memo, memo0); },
       path + " 是一个命名管道（FIFO），不是考试库文件。"},
      {"the data file whole, no memo file yet", [&] { return put(path, data0); }, incomplete},
      {"the memo file whole, no data file yet", [&] { return put(memo, memo0); }, incomplete},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(path);
    fs::remove_all(memo);
    ASSERT_TRUE(c.make());
    const std::string expected = "不能打开此 " + path + " 考试库文件：" + c.cause;
    EXPECT_EQ(in_child([&] {
                boxes.shown.clear();
                const bool imported = !import(path).empty();
                return !imported && boxes.shown.back().text == expected ? "" : boxes.shown.back().text;
              }),
              "");
    EXPECT_EQ(in_child([&] {
                boxes.shown.clear();
                return !open_exam_bank_asking(state(), path, BankUse::Writing) && boxes.shown.back().text == expected
                           ? ""
                           : boxes.shown.back().text;
              }),
              "");
  }
  if (geteuid() != 0) return;  // root may write every file
  fs::remove_all(path);
  fs::remove_all(memo);
  ASSERT_TRUE(put(path, data0) && put(memo, memo0));
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  EXPECT_EQ(in_child(
                [&] {
                  boxes.shown.clear();
                  const std::string expected = "不能打开此 " + path + " 考试库文件：这个账户只能读取它，不能修改它。";
                  return !open_exam_bank_asking(state(), path, BankUse::Writing) && boxes.shown.back().text == expected
                             ? ""
                             : boxes.shown.back().text;
                },
                47113),
            "");
}

// 新建考试库 names what stands in its way, as fillexambank does: a folder at
// the bank's name, a memo file that is a link, a folder this account may not
// write, an old bank it may read but not write. Nothing is changed.
TEST_F(ExamBankTest, ANewBankNamesWhatStandsInItsWay) {
  namespace fs = std::filesystem;
  const std::string folder = dir + "/folder.edb";
  fs::create_directory(folder);
  const std::string linked = exam_bank("linked.edb", {{"l1"}}, "sh4red"), linkedMemo = dir + "/linked.EDT";
  fs::rename(linkedMemo, dir + "/elsewhere.EDT");
  fs::create_symlink(dir + "/elsewhere.EDT", linkedMemo);
  const struct {
    std::string path, refusal;
  } cases[] = {
      {folder, folder + " 是一个文件夹，不是考试库文件。"},
      {linked, "辅助文件 " + linkedMemo + " 是一个符号链接，只能替换放在考试库文件旁边的辅助文件。"},
  };
  for (const auto& c : cases) {
    std::string refusal;
    EXPECT_FALSE(create_exam_bank(state(), c.path, &refusal));
    EXPECT_EQ(refusal, c.refusal);
  }
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(bank_rows(), "");
  if (geteuid() != 0) return;  // root may write every folder and file
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  const std::string closed = dir + "/closed", open = dir + "/open";
  fs::create_directory(closed);
  fs::create_directory(open);
  ASSERT_EQ(chmod(closed.c_str(), 0755), 0);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  const std::string old = exam_bank("open/old.edb", {{"o1"}}, "sh4red");
  const std::string oldBytes = *platform::read_file(old);
  const struct {
    std::string path, refusal;
  } others[] = {
      {closed + "/new.edb", "这个账户不能在文件夹 " + closed + " 里建立文件。"},
      {old, "这个账户不能修改原来的考试库，所以不能替换它。"},
  };
  for (const auto& c : others) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(in_child(
                  [&] {
                    std::string refusal;
                    return !create_exam_bank(state(), c.path, &refusal) && refusal == c.refusal ? "" : refusal;
                  },
                  47113),
              "");
  }
  EXPECT_FALSE(platform::file_exists(closed + "/new.edb"));
  EXPECT_TRUE(*platform::read_file(old) == oldBytes);
  for (const auto& e : fs::directory_iterator(open))
    EXPECT_EQ(e.path().filename().string().find(".fill-"), std::string::npos) << e.path();
}

// A bank another account planted under a maker's hidden names in a folder
// every account writes (1777) is never put in place nor removed: the
// target stays as it was, with the bank there or without one, and the
// refusal names the planted files and their owner.
TEST_F(ExamBankTest, ABankAnotherAccountPlantedUnderAMakersNamesIsLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  namespace fs = std::filesystem;
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  const std::string shared = dir + "/class";
  fs::create_directory(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  exam_bank("planted.edb", {{"p1"}, {"p2"}, {"p3"}}, "sh4red");
  const std::string plantedData = *platform::read_file(dir + "/planted.edb");
  const std::string plantedMemo = *platform::read_file(dir + "/planted.EDT");
  const std::string target = shared + "/exam.edb";
  const std::string hidden = shared + "/.exam.fill-4242.old";
  ASSERT_EQ(in_child(
                [&] {
                  return platform::write_file(hidden + ".edb", plantedData) &&
                                 platform::write_file(hidden + ".EDT", plantedMemo)
                             ? ""
                             : "cannot plant";
                },
                47114),
            "");
  for (const bool withOld : {false, true}) {
    SCOPED_TRACE(withOld ? "over the teacher's bank" : "no bank there");
    if (withOld) fs::rename(exam_bank("teacher.edb", {{"t1"}}, "sh4red"), target);
    if (withOld) fs::rename(dir + "/teacher.EDT", shared + "/exam.EDT");
    const std::string before = platform::read_file(target).value_or("absent");
    std::string refusal;
    EXPECT_FALSE(create_exam_bank(state(), target, &refusal));
    for (const char* ext : {".edb", ".EDT"})
      EXPECT_NE(refusal.find(hidden + ext + "（属于 47114）"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("没有使用也没有删除它们"), std::string::npos) << refusal;
    EXPECT_TRUE(platform::read_file(target).value_or("absent") == before);
    EXPECT_TRUE(*platform::read_file(hidden + ".edb") == plantedData);
    EXPECT_TRUE(*platform::read_file(hidden + ".EDT") == plantedMemo);
  }
}
