#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "contentkit/shared_password.h"
#include "platform/sqlite_db.h"
#include "recordstore/commands.h"
#include "test_util.h"

namespace recordstore {
namespace {

using testing::TempDir;

struct Question {
  std::string number, content;
  int type, keycount;
  std::string key;
  double value;
};

std::vector<Question> questions() {
  std::string longContent;
  for (int i = 0; i < 90; ++i) longContent += platform::gbk("<p>第") + std::to_string(i) + platform::gbk("段</p>");
  return {{"261214120000_123456", platform::gbk("<p>单选题：选哪个？</p>"), 1, 4, "B", 2.5},
          {"261214120001_654321", longContent, 5, 2, platform::gbk("北京\t上海"), 4},
          {"261214120002_111111", "", 3, 2, platform::gbk("√"), 1}};
}

struct ProgramRun {
  int exitCode = -1;
  std::string out, err;
};

class FillExamBankTest : public ::testing::Test {
 protected:
  void SetUp() override { makeQuestionBank(source_, questions()); }
  void TearDown() override { DbCloseAll(); }

  static void makeQuestionBank(const std::string& path, const std::vector<Question>& qs) {
    testing::spit(path, "");
    platform::sql::Database db;
    ASSERT_TRUE(db.open(path));
    ASSERT_TRUE(db.exec("CREATE TABLE t_question (number TEXT(19), content BLOB, type INTEGER, keycount INTEGER, "
                        "key TEXT(500), value NUMERIC, title TEXT(250))"));
    ASSERT_TRUE(db.begin());
    for (const auto& q : qs)
      ASSERT_TRUE(db.exec("insert into t_question values (?, ?, ?, ?, ?, ?, ?)",
                          {platform::sql::Text{q.number}, platform::sql::Blob{q.content}, (long long)q.type,
                           (long long)q.keycount, platform::sql::Text{q.key}, q.value,
                           platform::sql::Text{"title"}}));
    ASSERT_TRUE(db.commit());
  }

  // Starts the program with the arguments, feeding `input` on its standard
  // input; its output goes to files of its own. With a file size limit,
  // writes beyond it fail as on a full disk. With `stopAfter`, the program
  // stops itself right after that step (see stopped()).
  pid_t start(const std::vector<std::string>& args, const std::string& input = "", rlim_t fileSizeLimit = 0,
              const std::string& stopAfter = "") {
    const std::string run = std::to_string(++runs_);
    const std::string in = dir_ / ("stdin-" + run), out = dir_ / ("stdout-" + run), err = dir_ / ("stderr-" + run);
    testing::spit(in, input);
    const int written = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    const int fds[3] = {open(in.c_str(), O_RDONLY | O_CLOEXEC), open(out.c_str(), written, 0600),
                        open(err.c_str(), written, 0600)};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("FILLEXAMBANK_STOP_AFTER=", 0) != 0) env.push_back(*e);
    if (!stopAfter.empty()) env.push_back("FILLEXAMBANK_STOP_AFTER=" + stopAfter);
    std::vector<char*> argv{const_cast<char*>(QS_FILL_EXAM_BANK)}, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0; i < 3; ++i) dup2(fds[i], i);
      // A run that hangs ends (the alarm outlives the exec), and fails.
      alarm(60);
      if (runAs_ != 0 && (setgroups(0, nullptr) != 0 || setresgid(runAs_, runAs_, runAs_) != 0 ||
                          setresuid(runAs_, runAs_, runAs_) != 0))
        _exit(126);
      if (fileSizeLimit > 0) {
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        const rlimit limit{fileSizeLimit, fileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    for (int fd : fds) close(fd);
    outputs_[pid] = {out, err};
    return pid;
  }
  // Waits for a started program to end and reads what it printed.
  ProgramRun finish(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testing::slurp(outputs_[pid].first),
            testing::slurp(outputs_[pid].second)};
  }
  ProgramRun fill(const std::vector<std::string>& args, const std::string& input = "", rlim_t fileSizeLimit = 0) {
    return finish(start(args, input, fileSizeLimit));
  }
  // Waits until a program started with `stopAfter` has stopped at its step;
  // false when it ended instead.
  static bool stopped(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status);
  }
  static bool running(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  }

  // The fill's own files left in a folder (hidden, named after the target).
  std::vector<std::string> leftovers(const std::string& folder = "") {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder.empty() ? dir_.path() : folder))
      if (e.path().filename().string().find(".fill-") != std::string::npos) names.push_back(e.path().filename());
    return names;
  }

  // What the target holds: "absent", or the number of records of a bank that
  // opens under `password` and whose every record reads ("damaged" otherwise).
  std::string targetState(const std::string& password) {
    if (!platform::file_exists(target_)) return "absent";
    DbOpenOptions options;
    options.password = password;
    if (!DbOpen(target_, options)) return "damaged: open " + std::to_string(DbLastError());
    int n = 0;
    bool whole = true;
    for (DbGoFirst(); !DbIsAfterLast(); DbSkip(), ++n) {
      const std::string number = DbReadField("number").bytes;
      const std::string content = DbReadField("content").bytes;
      whole = whole && DbLastError() == 0 && content == contentOf(number);
    }
    DbCloseAll();
    return whole ? std::to_string(n) : "damaged: records";
  }
  static std::string contentOf(const std::string& number) { return "<p>" + number + std::string(600, 'c') + "</p>"; }
  static std::vector<Question> numbered(int n, const std::string& prefix) {
    std::vector<Question> qs;
    for (int i = 0; i < n; ++i) {
      const std::string number = prefix + std::to_string(i);
      qs.push_back({number, contentOf(number), 1, 4, "A", 1});
    }
    return qs;
  }

  // Opens the exam bank and compares every record, field by field.
  void expectQuestions(const std::optional<std::string>& password, const std::vector<Question>& qs) {
    DbOpenOptions options;
    options.password = password;
    ASSERT_TRUE(DbOpen(target_, options)) << DbLastError();
    size_t i = 0;
    for (DbGoFirst(); !DbIsAfterLast(); DbSkip(), ++i) {
      ASSERT_LT(i, qs.size());
      EXPECT_EQ(DbReadField("number").bytes, qs[i].number);
      EXPECT_TRUE(DbReadField("content").bytes == qs[i].content) << i;
      EXPECT_EQ(DbReadField("type").integer, qs[i].type);
      EXPECT_EQ(DbReadField("keycount").integer, qs[i].keycount);
      EXPECT_EQ(DbReadField("key").bytes, qs[i].key);
      EXPECT_EQ(DbReadField("value").real, qs[i].value);
      EXPECT_EQ(DbLastError(), 0);
    }
    EXPECT_EQ(i, qs.size());
    DbCloseAll();
  }

  TempDir dir_;
  uid_t runAs_ = 0;  // the account the program runs as; 0: this one
  int runs_ = 0;
  std::map<pid_t, std::pair<std::string, std::string>> outputs_;  // standard output and error files
  std::string source_ = dir_ / "bank.tk";
  std::string target_ = dir_ / "exam.edb";
};

TEST_F(FillExamBankTest, SharedPasswordByDefault) {
  ProgramRun r = fill({source_, target_});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "3 questions written to " + target_ + "\n");
  const auto shared =
      contentkit::decipher_shared_bank_password(platform::IniFile::load(std::string(QS_SOURCE_DIR) + "/suite.ini"));
  ASSERT_EQ(shared.state, contentkit::SharedPasswordState::Ok);
  expectQuestions(shared.password, questions());
  EXPECT_FALSE(DbOpen(target_));
  EXPECT_EQ(DbLastError(), kErrPassword);
  EXPECT_EQ(r.out.find(platform::gbk_to_utf8(shared.password)), std::string::npos);
}

TEST_F(FillExamBankTest, PasswordFromStandardInputOrNone) {
  ProgramRun r = fill({"--password-stdin", source_, target_}, "Ab中文pw\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  expectQuestions(platform::gbk("Ab中文pw"), questions());

  r = fill({"--force", "--no-password", source_, target_});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(testing::slurp(target_).substr(0, 4), "WEDB");
  expectQuestions(std::nullopt, questions());

  r = fill({"--force", "--password", "given", source_, target_});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find("given"), std::string::npos);
  expectQuestions("given", questions());
}

TEST_F(FillExamBankTest, EmptyQuestionBankGivesAnEmptyExamBank) {
  makeQuestionBank(dir_ / "empty.tk", {});
  ProgramRun r = fill({"--no-password", dir_ / "empty.tk", target_});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "0 questions written to " + target_ + "\n");
  expectQuestions(std::nullopt, {});
}

TEST_F(FillExamBankTest, RefusesWithoutTouchingAnything) {
  testing::spit(dir_ / "kept.edb", "keep me");
  {
    platform::sql::Database other;
    testing::spit(dir_ / "other.tk", "");
    ASSERT_TRUE(other.open(dir_ / "other.tk"));
    ASSERT_TRUE(other.exec("CREATE TABLE t_question (number TEXT, type INTEGER)"));
  }
  testing::spit(dir_ / "text.tk", "not a database at all, just some text that is long enough");
  // A t_question that runs code of its own (a virtual table) is no question bank.
  for (const char* module : {"fts4", "fts5"}) {
    platform::sql::Database fts;
    testing::spit(dir_ / (std::string(module) + ".tk"), "");
    ASSERT_TRUE(fts.open(dir_ / (std::string(module) + ".tk")));
    ASSERT_TRUE(fts.exec(std::string("CREATE VIRTUAL TABLE t_question USING ") + module +
                         "(number, content, type, keycount, key, value, title)"));
    ASSERT_TRUE(fts.exec("INSERT INTO t_question VALUES ('n', 'c', 1, 4, 'A', 2, 't')"));
  }
  // A memo file alone makes a bank that exists too.
  testing::spit(dir_ / "memo.EDT", "keep me too");
  // Another bank's memo file is not given away, not even with --force.
  ASSERT_EQ(fill({"--no-password", source_, dir_ / "other.dat"}).exitCode, 0);
  const std::string otherMemo = testing::slurp(dir_ / "other.EDT");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  const Case cases[] = {
      {{source_, dir_ / "kept.edb"}, 1, "already exists"},
      {{source_, dir_ / "memo.edb"}, 1, "memo.EDT already exists"},
      {{dir_ / "fts4.tk", target_}, 1, "not a question bank"},
      {{dir_ / "fts5.tk", target_}, 1, "not a question bank"},
      {{dir_ / "missing.tk", target_}, 1, "does not exist"},
      {{dir_ / "other.tk", target_}, 1, "not a question bank"},
      {{dir_ / "text.tk", target_}, 1, "not a question bank"},
      {{"--password", "?", source_, target_}, 1, "cannot protect"},
      {{source_, dir_ / "bank.EDT"}, 1, "named like a memo file"},
      {{"--force", source_, dir_ / "other.edb"}, 1, "memo file of another bank"},
      {{source_}, 2, "usage"},
      {{"--bogus", source_, target_}, 2, "usage"},
      {{"--no-password", "--password-stdin", source_, target_}, 2, "usage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    ProgramRun r = fill(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(platform::file_exists(target_));
  }
  EXPECT_EQ(testing::slurp(dir_ / "kept.edb"), "keep me");
  EXPECT_EQ(testing::slurp(dir_ / "memo.EDT"), "keep me too");
  EXPECT_FALSE(platform::file_exists(dir_ / "memo.edb"));
  EXPECT_EQ(testing::slurp(dir_ / "other.EDT"), otherMemo);
  EXPECT_FALSE(platform::file_exists(dir_ / "bank.EDT"));
  EXPECT_FALSE(platform::file_exists(dir_ / "other.edb"));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A question bank another program is writing is named busy after the wait,
// not taken for something that is no question bank.
TEST_F(FillExamBankTest, AQuestionBankHeldByAWriterIsNamedBusy) {
  platform::sql::Database writer;
  ASSERT_TRUE(writer.open(source_));
  ASSERT_TRUE(writer.exec("BEGIN EXCLUSIVE"));
  ProgramRun r = fill({"--no-password", source_, target_});
  ASSERT_TRUE(writer.exec("COMMIT"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find(source_ + " is in use by another program"), std::string::npos) << r.err;
  EXPECT_FALSE(platform::file_exists(target_));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(FillExamBankTest, TooLongKeyLeavesNoHalfBank) {
  std::vector<Question> qs = questions();
  qs[2].key = std::string(501, 'A');
  makeQuestionBank(dir_ / "long.tk", qs);
  ProgramRun r = fill({"--no-password", dir_ / "long.tk", target_});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("question 3 (number 261214120002_111111)"), std::string::npos) << r.err;
  EXPECT_FALSE(platform::file_exists(target_));
  EXPECT_FALSE(platform::file_exists(dir_ / "exam.EDT"));
}

TEST_F(FillExamBankTest, DamagedQuestionBankLeavesNoHalfBank) {
  // Enough rows for many pages; pages in the middle are then overwritten,
  // so reading stops with an error halfway through the table.
  std::vector<Question> qs;
  for (int i = 0; i < 400; ++i) qs.push_back({std::to_string(i), std::string(2000, 'x'), 1, 4, "A", 1});
  makeQuestionBank(dir_ / "damaged.tk", qs);
  std::string bytes = testing::slurp(dir_ / "damaged.tk");
  ASSERT_GT(bytes.size(), 200000u);
  std::fill(bytes.begin() + bytes.size() / 2, bytes.begin() + bytes.size() / 2 + 32768, '\x55');
  testing::spit(dir_ / "damaged.tk", bytes);
  ProgramRun r = fill({"--no-password", dir_ / "damaged.tk", target_});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.err.find("cannot be read"), std::string::npos) << r.err;
  EXPECT_FALSE(platform::file_exists(target_));
  EXPECT_FALSE(platform::file_exists(dir_ / "exam.EDT"));
}

TEST_F(FillExamBankTest, NeverWritesOverItsSource) {
  const std::string bytes = testing::slurp(source_);
  // Question banks named like the memo file of a target, in either case.
  testing::spit(dir_ / "quiz.EDT", bytes);
  testing::spit(dir_ / "lower.edt", bytes);
  ASSERT_EQ(symlink(source_.c_str(), (dir_ / "link.edb").c_str()), 0);
  ASSERT_EQ(symlink(source_.c_str(), (dir_ / "link.tk").c_str()), 0);
  const struct {
    std::string source;
    std::vector<std::string> args;
    std::string created;  // the data file the refused target would have had
  } cases[] = {
      {source_, {"--force", source_, source_}, source_},
      {source_, {"--force", "--no-password", source_, dir_ / "link.edb"}, dir_ / "link.edb"},
      {source_, {"--force", "--no-password", dir_ / "link.tk", source_}, source_},
      {dir_ / "quiz.EDT", {"--no-password", dir_ / "quiz.EDT", dir_ / "quiz.edb"}, dir_ / "quiz.edb"},
      {dir_ / "quiz.EDT", {"--force", dir_ / "quiz.EDT", dir_ / "quiz"}, dir_ / "quiz.EDB"},
      {dir_ / "lower.edt", {"--no-password", dir_ / "lower.edt", dir_ / "lower.edb"}, dir_ / "lower.edb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 2] + " -> " + c.args.back());
    ProgramRun r = fill(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("would be written over the question bank"), std::string::npos) << r.err;
    EXPECT_TRUE(testing::slurp(c.source) == bytes) << "the source is unchanged";
    if (c.created != c.source) {
      EXPECT_FALSE(platform::file_exists(c.created) && testing::slurp(c.created) != bytes);
    }
    EXPECT_FALSE(platform::file_exists(dir_ / "quiz.edb"));
    EXPECT_FALSE(platform::file_exists(dir_ / "lower.EDT"));
  }
  EXPECT_TRUE(testing::slurp(source_) == bytes);
}

TEST_F(FillExamBankTest, ValueBeyondTheFieldIsRefusedNamingTheQuestion) {
  std::vector<Question> qs = questions();
  qs[1].value = 1e300;
  makeQuestionBank(dir_ / "huge.tk", qs);
  ProgramRun r = fill({"--no-password", dir_ / "huge.tk", target_});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("question 2 (number 261214120001_654321) cannot be written: its value"), std::string::npos)
      << r.err;
  EXPECT_FALSE(platform::file_exists(target_));
}

TEST_F(FillExamBankTest, TextContentIsStoredAsGbk) {
  {
    platform::sql::Database db;
    ASSERT_TRUE(db.open(source_));
    ASSERT_TRUE(db.exec("update t_question set content = ? where number = '261214120002_111111'",
                        {platform::sql::Text{platform::gbk("<p>文字</p>")}}));
  }
  std::vector<Question> qs = questions();
  qs[2].content = platform::gbk("<p>文字</p>");
  ProgramRun r = fill({"--no-password", source_, target_});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  expectQuestions(std::nullopt, qs);
}

TEST_F(FillExamBankTest, ManyQuestionsGoInBatches) {
  std::vector<Question> qs;
  for (int i = 0; i < 5000; ++i)
    qs.push_back({std::to_string(i), std::string(size_t(i % 1200), char('a' + i % 26)), 1 + i % 3, 4, "A", double(1 + i % 4)});
  makeQuestionBank(dir_ / "many.tk", qs);
  ProgramRun r = fill({"--password", "pw", dir_ / "many.tk", target_});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  expectQuestions("pw", qs);
}

// Killed at any moment, a fill over an existing bank leaves the old bank
// whole, the new one whole, or (between its two renames) no bank; never a
// part of one. The next run clears what the killed ones left.
TEST_F(FillExamBankTest, AKilledFillLeavesTheOldBankOrNone) {
  makeQuestionBank(dir_ / "old.tk", numbered(3, "old"));
  makeQuestionBank(dir_ / "new.tk", numbered(12000, "new"));
  const auto makeOld = [&] { ASSERT_EQ(fill({"--force", "--password", "pw", dir_ / "old.tk", target_}).exitCode, 0); };
  makeOld();
  ASSERT_EQ(targetState("pw"), "3");
  // How long a whole fill takes here, to spread the kills over it.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(fill({"--password", "pw", dir_ / "new.tk", dir_ / "timing.edb"}).exitCode, 0);
  const auto whole = std::chrono::steady_clock::now() - t0;
  std::mt19937 random(20261215);
  std::map<std::string, int> seen;
  for (int run = 0; run < 8; ++run) {
    const auto at = whole * std::uniform_real_distribution<double>(0.02, 0.9)(random);
    const pid_t pid = start({"--force", "--password", "pw", dir_ / "new.tk", target_});
    std::this_thread::sleep_for(at);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    const std::string state = targetState("pw");
    ++seen[state];
    EXPECT_TRUE(state == "3" || state == "12000" || state == "absent") << state << " after " << run;
    if (state != "3") makeOld();
  }
  for (const auto& [state, n] : seen) std::cout << "killed fills left " << state << ": " << n << "\n";
  ProgramRun r = fill({"--force", "--password", "pw", dir_ / "old.tk", target_});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(targetState("pw"), "3");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// Killed right after each step of moving its bank in, a fill leaves the old
// bank whole or no data file, never a data file with a memo file not its
// own. The next run (without --force) puts back what was there, or finds the
// new bank complete, and removes the rest. The killed fill's process number
// is first given to a live process (this test), as after a restart: the
// next run must not take its files for those of a fill still running.
TEST_F(FillExamBankTest, AFillKilledAfterEachStepLeavesAWholeBank) {
  makeQuestionBank(dir_ / "old.tk", numbered(3, "old"));
  makeQuestionBank(dir_ / "new.tk", numbered(5, "new"));
  const std::string memo = dir_ / "exam.EDT", someonesFile = "a file that happens to have the memo file's name";
  enum class Old { Bank, MemoFileOnly, Nothing };
  const struct {
    Old old;
    const char* step;
    std::string killed, next;  // targetState after the kill and after the next run
  } cases[] = {
      {Old::Bank, "ready", "3", "3"},
      {Old::Bank, "old-data-out", "absent", "3"},
      {Old::Bank, "old-memo-out", "absent", "3"},
      {Old::Bank, "new-memo-in", "absent", "3"},
      {Old::Bank, "new-data-in", "5", "5"},
      {Old::MemoFileOnly, "old-memo-out", "absent", "absent"},
      {Old::MemoFileOnly, "new-memo-in", "absent", "absent"},
      {Old::Nothing, "new-memo-in", "absent", "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    std::remove(target_.c_str());
    std::remove(memo.c_str());
    if (c.old == Old::Bank) {
      ASSERT_EQ(fill({"--no-password", dir_ / "old.tk", target_}).exitCode, 0);
    }
    if (c.old == Old::MemoFileOnly) testing::spit(memo, someonesFile);

    const pid_t pid = start({"--force", "--no-password", dir_ / "new.tk", target_}, "", 0, c.step);
    ASSERT_TRUE(stopped(pid));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(targetState(""), c.killed);
    const std::string killedTag = "-" + std::to_string(pid) + ".", liveTag = "-" + std::to_string(getpid()) + ".";
    for (const std::string& name : leftovers())
      if (const size_t at = name.find(killedTag); at != std::string::npos)
        std::filesystem::rename(dir_ / name, dir_ / std::string(name).replace(at, killedTag.size(), liveTag));

    ProgramRun r = fill({"--no-password", dir_ / "new.tk", target_});
    if (c.old == Old::Nothing) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
    } else {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
    }
    EXPECT_EQ(targetState(""), c.next);
    if (c.old == Old::MemoFileOnly) {
      EXPECT_EQ(testing::slurp(memo), someonesFile);
    }
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

// Two fills of one bank at once, the first stopped just before its last
// rename (a descheduled process, a slow network folder): the second waits,
// says so, and then replaces the first one's bank as a whole. Both say what
// they wrote, and the bank left is the second's, every record whole.
TEST_F(FillExamBankTest, FillsOfOneBankTakeTurns) {
  makeQuestionBank(dir_ / "old.tk", numbered(2, "old"));
  makeQuestionBank(dir_ / "a.tk", numbered(3, "a"));
  makeQuestionBank(dir_ / "b.tk", numbered(4, "b"));
  ASSERT_EQ(fill({"--no-password", dir_ / "old.tk", target_}).exitCode, 0);
  const pid_t first = start({"--force", "--no-password", dir_ / "a.tk", target_}, "", 0, "new-memo-in");
  ASSERT_TRUE(stopped(first));
  const pid_t second = start({"--force", "--no-password", dir_ / "b.tk", target_});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const auto waits = [&] {
    return testing::slurp(outputs_[second].second).find("is running; waiting for it to finish") != std::string::npos;
  };
  while (!waits() && running(second) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(waits());
  kill(first, SIGCONT);
  ProgramRun a = finish(first), b = finish(second);
  EXPECT_EQ(a.exitCode, 0) << a.err;
  EXPECT_EQ(a.out, "3 questions written to " + target_ + "\n");
  EXPECT_EQ(b.exitCode, 0) << b.err;
  EXPECT_EQ(b.out, "4 questions written to " + target_ + "\n");
  EXPECT_EQ(targetState(""), "4");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A bank named through symbolic links (a teacher's folder linking into the
// shared one the clients open) is replaced where the links lead, and the
// links stay. A bank whose files have other names that a replacement would
// leave on the old files (hard links, a memo file that is not the linked
// bank's) is refused and left as it was.
TEST_F(FillExamBankTest, ABankNamedThroughLinksIsReplacedWhereTheyLead) {
  makeQuestionBank(dir_ / "old.tk", numbered(2, "old"));
  makeQuestionBank(dir_ / "new.tk", numbered(3, "new"));
  std::filesystem::create_directory(dir_ / "shared");
  std::filesystem::create_directory(dir_ / "home");
  // Messages name the files where the links lead.
  const std::string real = std::filesystem::canonical(dir_.path());
  target_ = real + "/shared/class.edb";
  const std::string sharedMemo = real + "/shared/class.EDT";
  const std::string link = dir_ / "home/class.edb";
  ASSERT_EQ(fill({"--no-password", dir_ / "old.tk", target_}).exitCode, 0);
  ASSERT_EQ(symlink("../shared/class.edb", link.c_str()), 0);
  ASSERT_EQ(symlink("../shared/class.EDT", (dir_ / "home/class.EDT").c_str()), 0);

  ProgramRun r = fill({"--force", "--no-password", dir_ / "new.tk", link});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "3 questions written to " + link + " (a link to " + target_ + ")\n");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "home/class.EDT"));
  EXPECT_EQ(targetState(""), "3");
  EXPECT_EQ(leftovers(dir_ / "shared"), std::vector<std::string>{});
  EXPECT_EQ(leftovers(dir_ / "home"), std::vector<std::string>{});

  std::filesystem::create_directory(dir_ / "other");
  ASSERT_EQ(symlink("../shared/class.edb", (dir_ / "other/class.edb").c_str()), 0);
  testing::spit(dir_ / "other/class.EDT", "another memo file");
  const std::string data = testing::slurp(target_), memo = testing::slurp(sharedMemo);
  const std::string second = dir_ / "second-name", moved = dir_ / "moved.EDT";
  const auto hardLink = [&](const std::string& file) {
    return [&, file] { ASSERT_EQ(::link(file.c_str(), second.c_str()), 0); };
  };
  const struct {
    std::function<void()> make;
    std::string target, message;
  } cases[] = {
      {hardLink(target_), target_, target_ + " has other hard links"},
      {hardLink(sharedMemo), link, sharedMemo + " has other hard links"},
      {[] {}, dir_ / "other/class.edb", "other/class.EDT is not the memo file of " + target_},
      {[&] {
         std::filesystem::rename(sharedMemo, moved);
         std::filesystem::create_symlink(moved, sharedMemo);
       },
       target_, sharedMemo + " is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    c.make();
    r = fill({"--force", "--no-password", dir_ / "old.tk", c.target});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(testing::slurp(target_) == data && testing::slurp(sharedMemo) == memo);
    EXPECT_EQ(leftovers(dir_ / "shared"), std::vector<std::string>{});
    std::remove(second.c_str());
    if (std::filesystem::exists(moved)) std::filesystem::rename(moved, sharedMemo);
  }
}

// The hidden names a fill works under fit the folder whatever the target's
// name: a name of 255 bytes, the most the file system takes, is filled and
// then filled again over the bank it holds.
TEST_F(FillExamBankTest, ANameAsLongAsTheFileSystemTakesIsFilledAndRefilled) {
  makeQuestionBank(dir_ / "old.tk", numbered(2, "old"));
  makeQuestionBank(dir_ / "new.tk", numbered(3, "new"));
  std::string name = "xy";
  for (int i = 0; i < 83; ++i) name += "题";
  name += ".edb";
  ASSERT_EQ(name.size(), 255u);
  target_ = dir_ / name;
  ProgramRun r = fill({"--no-password", dir_ / "old.tk", target_});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(targetState(""), "2");
  r = fill({"--force", "--no-password", dir_ / "new.tk", target_});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(targetState(""), "3");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A fill that fails on a full disk (here: a file size limit) removes its own
// files and says what it kept: over an existing bank (--force), the old bank,
// byte for byte.
TEST_F(FillExamBankTest, AFillThatRunsOutOfDiskKeepsTheOldBank) {
  makeQuestionBank(dir_ / "old.tk", numbered(3, "old"));
  makeQuestionBank(dir_ / "big.tk", numbered(2000, "big"));
  ASSERT_EQ(fill({"--password", "pw", dir_ / "old.tk", target_}).exitCode, 0);
  const std::string data = testing::slurp(target_), memo = testing::slurp(dir_ / "exam.EDT");
  ProgramRun r = fill({"--force", "--password", "pw", dir_ / "big.tk", target_}, "", 256 * 1024);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("; the old bank " + target_ + " was kept"), std::string::npos) << r.err;
  EXPECT_TRUE(testing::slurp(target_) == data);
  EXPECT_TRUE(testing::slurp(dir_ / "exam.EDT") == memo);
  EXPECT_EQ(targetState("pw"), "3");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  const std::string fresh = dir_ / "fresh.edb";
  r = fill({"--password", "pw", dir_ / "big.tk", fresh}, "", 256 * 1024);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("; nothing was kept"), std::string::npos) << r.err;
  EXPECT_FALSE(platform::file_exists(fresh));
  EXPECT_FALSE(platform::file_exists(dir_ / "fresh.EDT"));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// While another program has the old bank open it is not replaced.
TEST_F(FillExamBankTest, ABankInUseIsNotReplaced) {
  ASSERT_EQ(fill({"--no-password", source_, target_}).exitCode, 0);
  const std::string data = testing::slurp(target_);
  testing::Holder holder([&] {
    static CipherFile f;
    platform::SharedFile::OpenFlags flags;
    return f.open(target_, flags) == platform::FileCause::None;
  });
  ASSERT_TRUE(holder.ready());
  ProgramRun r = fill({"--force", "--no-password", dir_ / "bank.tk", target_});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("in use by another program; the old bank " + target_ + " was kept"), std::string::npos)
      << r.err;
  EXPECT_TRUE(testing::slurp(target_) == data);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// fillexambank names what stands in its way, as 新建考试库 does: a folder or a
// FIFO at the bank's names (refused at once, never opened), a folder this
// account may not write, an old bank it may read but not write. Nothing is
// changed.
TEST_F(FillExamBankTest, NamesWhatStandsInItsWay) {
  namespace fs = std::filesystem;
  const std::string folder = dir_ / "folder.edb", fifoMemo = dir_ / "piped.EDT";
  const std::string fifoLock = dir_ / ".fifolock.fill-lock", linkLock = dir_ / ".linklock.fill-lock";
  const std::string victim = dir_ / "victim.txt";
  fs::create_directory(folder);
  ASSERT_EQ(mkfifo(fifoMemo.c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(fifoLock.c_str(), 0644), 0);
  testing::spit(victim, "secret");
  fs::create_symlink(victim, linkLock);
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--force", source_, folder}, folder + " is a folder, not an exam bank's file; nothing was touched"},
      {{"--force", source_, dir_ / "piped.edb"},
       fifoMemo + " is a named pipe (FIFO), not an exam bank's file; nothing was touched"},
      // The lock file beside the target: never followed nor waited on.
      {{"--force", source_, dir_ / "fifolock.edb"},
       fifoLock + ": it is a named pipe (FIFO), not a regular file; remove it; nothing was touched"},
      {{"--force", source_, dir_ / "linklock.edb"},
       linkLock + ": it is a symbolic link, not a regular file; remove it; nothing was touched"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const ProgramRun r = fill(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_fifo(fifoMemo));
  EXPECT_FALSE(platform::file_exists(dir_ / "piped.edb"));
  EXPECT_FALSE(platform::file_exists(dir_ / "fifolock.edb"));
  EXPECT_FALSE(platform::file_exists(dir_ / "linklock.edb"));
  EXPECT_TRUE(fs::is_fifo(fifoLock));
  EXPECT_TRUE(fs::is_symlink(linkLock));
  EXPECT_EQ(testing::slurp(victim), "secret");
  fs::remove(fifoLock);
  fs::remove(linkLock);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  if (geteuid() != 0) return;  // root may write every folder and file

  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const std::string closed = dir_ / "closed", open = dir_ / "open";
  fs::create_directory(closed);
  fs::create_directory(open);
  ASSERT_EQ(chmod(closed.c_str(), 0755), 0);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  const std::string old = open + "/old.edb";
  ASSERT_EQ(fill({"--no-password", source_, old}).exitCode, 0);
  const std::string oldBytes = testing::slurp(old);
  const struct {
    std::string target, message;
  } others[] = {
      {closed + "/new.edb", "this account may not write the folder " + closed + " (Permission denied); nothing was touched"},
      {old, old + " cannot be replaced: this account may not write it; the old bank " + old + " was kept"},
  };
  runAs_ = 47115;
  for (const auto& c : others) {
    SCOPED_TRACE(c.target);
    const ProgramRun r = fill({"--force", "--no-password", source_, c.target});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_FALSE(platform::file_exists(closed + "/new.edb"));
  EXPECT_TRUE(testing::slurp(old) == oldBytes);
  EXPECT_EQ(leftovers(open), std::vector<std::string>{});
}

// A bank another account planted under a fill's hidden names, in a folder
// every account writes (1777), is never put in place nor removed: the
// target stays as it was, with the bank there or without one, and the
// message names the planted files and their owner.
TEST_F(FillExamBankTest, ABankAnotherAccountPlantedUnderAFillsNamesIsLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  namespace fs = std::filesystem;
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const std::string shared = dir_ / "class";
  fs::create_directory(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  makeQuestionBank(dir_ / "planted.tk", numbered(3, "planted"));
  ASSERT_EQ(fill({"--no-password", dir_ / "planted.tk", dir_ / "planted.edb"}).exitCode, 0);
  const std::string plantedData = testing::slurp(dir_ / "planted.edb");
  const std::string plantedMemo = testing::slurp(dir_ / "planted.EDT");
  target_ = shared + "/exam.edb";
  const std::string hidden = shared + "/.exam.fill-4242.old";
  const pid_t student = fork();
  ASSERT_GE(student, 0);
  if (student == 0) {
    const bool planted = setgroups(0, nullptr) == 0 && setresgid(47116, 47116, 47116) == 0 &&
                         setresuid(47116, 47116, 47116) == 0 && platform::write_file(hidden + ".edb", plantedData) &&
                         platform::write_file(hidden + ".EDT", plantedMemo);
    _exit(planted ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(student, &status, 0), student);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (const bool withOld : {false, true}) {
    SCOPED_TRACE(withOld ? "over the teacher's bank" : "no bank there");
    if (withOld) {
      ASSERT_EQ(fill({"--no-password", source_, dir_ / "teacher.edb"}).exitCode, 0);
      fs::rename(dir_ / "teacher.edb", target_);
      fs::rename(dir_ / "teacher.EDT", shared + "/exam.EDT");
    }
    const std::string before = withOld ? testing::slurp(target_) : "absent";
    const ProgramRun r = fill({"--force", "--no-password", source_, target_});
    EXPECT_EQ(r.exitCode, 1);
    for (const char* ext : {".edb", ".EDT"})
      EXPECT_NE(r.err.find(hidden + ext + " (a file owned by 47116)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("neither put in place nor removed"), std::string::npos) << r.err;
    EXPECT_TRUE((platform::file_exists(target_) ? testing::slurp(target_) : "absent") == before);
    EXPECT_TRUE(testing::slurp(hidden + ".edb") == plantedData);
    EXPECT_TRUE(testing::slurp(hidden + ".EDT") == plantedMemo);
  }
}

}  // namespace
}  // namespace recordstore
