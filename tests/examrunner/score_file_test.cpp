#include "examrunner/score_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>

#include "examrunner/grading.h"
#include "platform/files.h"
#include "platform/lock_file.h"
#include "platform/text.h"
#include "temp_dir.h"
#include "testsupport/classroom.h"

using namespace examrunner;

TEST(ScoreFile, NewestLineIsInsertedAtByte50) {
  examtest::TempDir dir;
  const std::string path = scoreFilePath(dir.path());
  const std::string header = scoreFileHeader();
  ASSERT_EQ(header.size(), 49u);
  EXPECT_EQ(appendScoreLine(path, "one\r\n"), std::nullopt);
  EXPECT_EQ(platform::read_file(path), header + "\rone\r\n\n\r\n");
  EXPECT_EQ(appendScoreLine(path, "two\r\n"), std::nullopt);
  EXPECT_EQ(platform::read_file(path), header + "\rtwo\r\none\r\n\n\r\n");

  // Content shorter than the header keeps its bytes after an inserted header.
  const std::string short48(48, 'x');
  platform::write_file(path, short48);
  EXPECT_EQ(appendScoreLine(path, "new\r\n"), std::nullopt);
  EXPECT_EQ(platform::read_file(path), header + "\rnew\r\n\n\r\n" + short48);
}

// A class writing into one folder at once: every line is kept, once, in the
// file's layout (the header, the lines, the line ends pushed to the end).
TEST(ScoreFile, ThirtyClientsAtOnceKeepEveryLine) {
  examtest::TempDir dir;
  const std::string path = scoreFilePath(dir.path());
  const int kClients = 30;
  const auto said = examtest::runAtOnce(kClients, [&](int i) {
    return appendScoreLine(path, "20240315_0930" + std::to_string(10 + i) + ",c" + std::to_string(i) + ",1,1,0,0,0,0\r\n")
        .value_or("");
  });
  for (const std::string& s : said) EXPECT_EQ(s, "");
  const std::string file = platform::read_file(path).value_or("");
  const std::string header = scoreFileHeader() + "\r";
  ASSERT_EQ(file.substr(0, header.size()), header);
  ASSERT_GE(file.size(), header.size() + 3);
  EXPECT_EQ(file.substr(file.size() - 3), "\n\r\n");
  const auto lines = platform::split_text(file.substr(header.size(), file.size() - header.size() - 3), "\r\n");
  std::set<std::string> names;
  for (const std::string& l : lines) names.insert(l.substr(16, l.find(',', 16) - 16));
  EXPECT_EQ(lines.size(), size_t(kClients));
  EXPECT_EQ(names.size(), size_t(kClients));
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(names.count("c" + std::to_string(i)), 1u) << i;
}

// A writer that cannot get the lock in time says so, and writes nothing.
TEST(ScoreFile, ALockHeldElsewhereIsWaitedForAndNamed) {
  examtest::TempDir dir;
  const std::string path = scoreFilePath(dir.path());
  platform::LockFile other;
  ASSERT_EQ(other.open(scoreLockPath(path)), 0);
  ASSERT_EQ(other.try_lock(), 0);
  const auto start = std::chrono::steady_clock::now();
  auto error = appendScoreLine(path, "x\r\n");
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("另一个考试程序正在写入成绩"), std::string::npos) << *error;
  EXPECT_GE(waited, std::chrono::milliseconds(kScoreLockWaitMs - 100));
  EXPECT_FALSE(platform::file_exists(path));
  // Let go, and the next writer gets in.
  other.close();
  EXPECT_EQ(appendScoreLine(path, "x\r\n"), std::nullopt);
  EXPECT_EQ(platform::read_file(path), scoreFileHeader() + "\rx\r\n\n\r\n");
}

using examtest::becomeAccount;

// The score lines of a file in its layout (the header, the lines, the line
// ends pushed to the end), or a note of what is wrong with it.
std::vector<std::string> scoreLinesOf(const std::string& file, std::string* wrong) {
  const std::string header = scoreFileHeader() + "\r";
  if (file.size() < header.size() + 3 || file.compare(0, header.size(), header) != 0 ||
      file.compare(file.size() - 3, 3, "\n\r\n") != 0) {
    *wrong = "not a score file: " + file;
    return {};
  }
  return platform::split_text(file.substr(header.size(), file.size() - header.size() - 3), "\r\n");
}

// A class under three accounts of its own (numbers nobody has; CI runs as
// root, who may write anything) hands in into one folder: a plain one and
// one with the sticky bit, as /tmp and many class folders are, where no
// account may replace another's file. Whatever their umask, one after the
// other and all at once, every line is kept, once and whole.
TEST(ScoreFile, EveryAccountsLineIsKeptInASharedFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other accounts";
  const uid_t accounts[] = {47101, 47102, 47103};
  const struct {
    mode_t folder, umask;
    bool atOnce;
    int handIns;  // shared out over the three accounts in turn
  } cases[] = {{0777, 022, false, 3},  {01777, 022, false, 3}, {01777, 077, false, 6}, {0777, 077, false, 6},
               {01777, 022, true, 6},  {01777, 077, true, 6},  {0777, 022, true, 6}};
  for (const auto& c : cases) {
    char what[80];
    std::snprintf(what, sizeof what, "%d hand-ins, folder %04o, umask %03o, %s", c.handIns, unsigned(c.folder),
                  unsigned(c.umask), c.atOnce ? "at once" : "in turn");
    SCOPED_TRACE(what);
    char pattern[] = "/tmp/qs-class-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    ASSERT_EQ(chmod(dir.c_str(), c.folder), 0);
    const std::string path = scoreFilePath(dir);
    const auto handIn = [&](int i) -> std::string {
      if (!becomeAccount(accounts[i % 3])) return "cannot become account " + std::to_string(accounts[i % 3]);
      umask(c.umask);
      const std::string line = "20240315_0930" + std::to_string(10 + i) + ",s" + std::to_string(i) + ",1,1,0,0,0,0\r\n";
      return appendScoreLine(path, line).value_or("");
    };
    std::vector<std::string> said;
    if (c.atOnce) {
      said = examtest::runAtOnce(c.handIns, handIn);
    } else {
      for (int i = 0; i < c.handIns; ++i)
        for (auto& s : examtest::runAtOnce(1, [&](int) { return handIn(i); })) said.push_back(s);
    }
    for (const std::string& s : said) EXPECT_EQ(s, "");
    std::string wrong;
    const auto lines = scoreLinesOf(platform::read_file(path).value_or(""), &wrong);
    EXPECT_EQ(wrong, "");
    std::multiset<std::string> names;
    for (const std::string& l : lines) names.insert(l.substr(16, l.find(',', 16) - 16));
    EXPECT_EQ(lines.size(), size_t(c.handIns)) << what << ": " << lines.size() << " lines kept";
    for (int i = 0; i < c.handIns; ++i) EXPECT_EQ(names.count("s" + std::to_string(i)), 1u) << i;
    std::filesystem::remove_all(dir);
  }
}

// A student whose line cannot be kept is told why, naming the file or
// folder at fault (as another account: root may write anything).
TEST(ScoreFile, ARefusalNamesItsCauseAndFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  char pattern[] = "/tmp/qs-refused-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string path = scoreFilePath(dir);
  const std::string lockPath = scoreLockPath(path);
  const struct {
    const char* what;
    mode_t folder, lock, file;  // 0: no such file; 0777: a link to a file; files are account 47101's
    std::string said;
  } cases[] = {
      {"a folder the account may not write", 0755, 0, 0, "没有写入文件夹 " + dir + " 的权限"},
      {"a lock file it may not open", 0777, 0600, 0, "锁文件 " + lockPath + " 打不开（没有权限）"},
      {"another account's file in a sticky folder", 01777, 0666, 0644,
       "文件属于账户 47101，本账户没有写入它的权限，文件夹 " + dir + " 只许文件的主人替换它"},
      {"another account's file in a folder it may not write", 0755, 0666, 0644,
       "文件属于账户 47101，本账户没有写入它的权限，也没有写入文件夹 " + dir + " 的权限"},
      {"a lock file it may only read, in a sticky folder", 01777, 0644, 0666,
       "锁文件 " + lockPath + " 属于账户 47101，本账户不能写入它，文件夹 " + dir + " 只许文件的主人替换它"},
      {"another account's link to a file, in a sticky folder", 01777, 0666, 0777,
       "那里是一个符号链接，不是普通文件，不会使用它；请老师删除它"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(chmod(dir.c_str(), c.folder), 0);
    for (const auto& [file, mode] : {std::pair(lockPath, c.lock), std::pair(path, c.file)}) {
      std::filesystem::remove(file);
      if (mode == 0777) {
        ASSERT_TRUE(platform::write_file(dir + "/target", scoreFileHeader() + "\rold\r\n\n\r\n"));
        ASSERT_EQ(chmod((dir + "/target").c_str(), 0666), 0);
        ASSERT_EQ(symlink("target", file.c_str()), 0);
        ASSERT_EQ(lchown(file.c_str(), 47101, 47101), 0);
        continue;
      }
      if (!mode) continue;
      ASSERT_TRUE(platform::write_file(file, file == path ? scoreFileHeader() + "\rold\r\n\n\r\n" : ""));
      ASSERT_EQ(chown(file.c_str(), 47101, 47101), 0);
      ASSERT_EQ(chmod(file.c_str(), mode), 0);
    }
    const auto said = examtest::runAtOnce(1, [&](int) -> std::string {
      if (!becomeAccount(47103)) return "cannot become another account";
      return appendScoreLine(path, "x\r\n").value_or("");
    });
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "成绩无法记入文件 " + path + "：" + c.said);
    if (c.file) {
      EXPECT_EQ(platform::read_file(path), scoreFileHeader() + "\rold\r\n\n\r\n");
    }
  }
  std::filesystem::remove_all(dir);
}

// Students' clients that die while they write the file in place (in a
// sticky folder, the file another account's) lose nobody's line: once a
// client's new content is safe beside the file, the next writer finishes
// its work, its line included; dying before that leaves the file as it was.
TEST(ScoreFile, WritersThatDieHalfWayLoseNoLine) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other accounts";
  // How each client dies in turn: true after keeping its new content, with
  // half the file written; false while keeping it.
  const std::vector<bool> cases[] = {{true}, {false}, {true, false}, {true, true}, {false, true}};
  for (const auto& deaths : cases) {
    SCOPED_TRACE(::testing::PrintToString(deaths));
    char pattern[] = "/tmp/qs-died-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    const std::string path = scoreFilePath(dir);
    const auto handIn = [&](uid_t account, const std::string& name, std::optional<bool> contentSafe) {
      return examtest::runAtOnce(1, [&](int) -> std::string {
        if (!becomeAccount(account)) return "cannot become another account";
        if (contentSafe)
          setScoreFileHooksForTests({[&](const std::string& file, std::string_view bytes) {
            if (*contentSafe) {
              const int fd = open(file.c_str(), O_WRONLY);
              (void)!pwrite(fd, bytes.data(), bytes.size() / 2, 0);
            } else {
              struct stat st {};
              stat(scoreLockPath(file).c_str(), &st);
              (void)!truncate(scoreLockPath(file).c_str(), st.st_size / 2);
            }
            _exit(9);
          }, {}});
        return appendScoreLine(path, "20240315_093000," + name + ",1,1,0,0,0,0\r\n").value_or("");
      })[0];
    };
    EXPECT_EQ(handIn(47101, "first", std::nullopt), "");
    std::vector<std::string> expected = {"first"};
    for (size_t i = 0; i < deaths.size(); ++i) {
      const std::string before = platform::read_file(path).value_or("");
      const std::string name = "dead" + std::to_string(i);
      EXPECT_EQ(handIn(47102 + i % 2, name, deaths[i]), "a process ended without a report");
      if (deaths[i]) expected.insert(expected.begin(), name);
      if (!deaths[i] && i == 0) {
        EXPECT_EQ(platform::read_file(path), before);
      }
    }
    EXPECT_EQ(handIn(47104, "next", std::nullopt), "");
    EXPECT_EQ(handIn(47101, "last", std::nullopt), "");  // the owner, who replaces the file
    expected.insert(expected.begin(), {"last", "next"});
    std::string wrong;
    const auto lines = scoreLinesOf(platform::read_file(path).value_or(""), &wrong);
    EXPECT_EQ(wrong, "");
    std::vector<std::string> names;
    for (const std::string& l : lines) names.push_back(l.substr(16, l.find(',', 16) - 16));
    EXPECT_EQ(names, expected);
    std::filesystem::remove_all(dir);
  }
}

TEST(ScoreFile, FailureIsReported) {
  examtest::TempDir dir;
  auto error = appendScoreLine(dir.path(), "x\r\n");  // a folder
  ASSERT_TRUE(error);
  EXPECT_NE(error->find(dir.path()), std::string::npos);
  EXPECT_TRUE(appendScoreLine(dir.path() + "/missing/成绩.csv", "x\r\n"));
}
