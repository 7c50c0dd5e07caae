#include "examrunner/score_file.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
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

namespace {

// A class for the tests below: numbers nobody has (CI runs as root, who may
// write anything), the class's group, and accounts in it or not.
constexpr uid_t kHandsIn = 47201, kPlanter = 47202, kEarlier = 47203, kOutsider = 47204;
constexpr gid_t kClass = 47290;

// Runs `work` in a child process under `account`: a member of the class
// (its primary group) or outside it. What it reported ("" for success).
bool become(uid_t account) {
  const gid_t group = account != kOutsider ? kClass : account;
  return setgroups(1, &group) == 0 && setresgid(group, group, group) == 0 && setresuid(account, account, account) == 0;
}

std::string asAccount(uid_t account, const std::function<std::string()>& work) {
  return examtest::runAtOnce(1, [&](int) -> std::string {
    return become(account) ? work() : "cannot become account " + std::to_string(account);
  })[0];
}

// A score file with one earlier line, as a client left it.
std::string earlierScoreFile() { return scoreFileHeader() + "\r20240315_080000,good,100,40,20,20,20,0\r\n\n\r\n"; }

// A forged pending record for the file at `path`, in the layout a client
// writing in place keeps in the lock file.
std::string forgedPending(const std::string& path, const std::string& content) {
  struct stat st {};
  stat(path.c_str(), &st);
  std::string r = "qs-inpl1";
  const auto put = [&r](uint64_t v) {
    for (int i = 0; i < 8; ++i) r += static_cast<char>(v >> (8 * i));
  };
  put(st.st_ino);
  put(static_cast<uint64_t>(st.st_size));
  put(content.size());
  r += content;
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : r) h = (h ^ c) * 1099511628211ull;
  put(h);
  return r;
}

// What stands at a name, without following it: its kind and content.
std::string standing(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "nothing";
  if (!S_ISREG(st.st_mode)) return "kind " + std::to_string(st.st_mode & S_IFMT);
  return platform::read_file(path).value_or("unreadable");
}

// The files in `dir`, other than `victim` itself (a hard link planted
// there), that hold the bytes of `secret`.
std::string copiesOf(const std::string& secret, const std::string& dir, const std::string& victim) {
  struct stat v {};
  stat(victim.c_str(), &v);
  std::string found;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    struct stat st {};
    if (lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino == v.st_ino) continue;
    if (platform::read_file(e.path()).value_or("").find(secret) != std::string::npos) found += e.path().string() + " ";
  }
  return found;
}

}  // namespace

// Another student plants things in the class's folder to reach a file of
// the student who hands in (a 0600 file in a folder the planter cannot
// enter), or to change others' lines. Whatever the folder, the victim's
// file keeps its bytes and mode, no file in the class's folder holds its
// content, the score file changes only by the hand-in's own line, and a
// refusal names what stands there.
TEST(ScoreFile, NothingPlantedReachesAnotherAccountsFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other accounts";
  enum class At { Score, Lock, Temp };
  enum class What { Link, HardLink, Fifo, Folder, Device, ForgedPending };
  const struct {
    const char* what;
    At at;
    What plant;
    std::string refusal;  // "" when the hand-in succeeds
  } plants[] = {
      {"a link at the lock file", At::Lock, What::Link, "是一个符号链接，不是普通文件"},
      {"a link at the score file", At::Score, What::Link, "那里是一个符号链接，不是普通文件"},
      {"links at the temporary names", At::Temp, What::Link, ""},
      {"a hard link at the score file", At::Score, What::HardLink, "那里是一个硬链接"},
      {"a hard link at the lock file", At::Lock, What::HardLink, "是一个硬链接"},
      {"a FIFO at the score file", At::Score, What::Fifo, "那里是一个命名管道（FIFO）"},
      {"a FIFO at the lock file", At::Lock, What::Fifo, "是一个命名管道（FIFO）"},
      {"a folder at the score file", At::Score, What::Folder, "那里是一个文件夹"},
      {"a folder at the lock file", At::Lock, What::Folder, "是一个文件夹"},
      {"a device at the score file", At::Score, What::Device, "那里是一个设备文件"},
      {"a forged pending record", At::Lock, What::ForgedPending, ""},
  };
  const struct {
    const char* what;
    mode_t mode;
    uid_t owner;
  } folders[] = {{"0777", 0777, 0}, {"1777", 01777, 0}, {"2775 group", 02775, 0}, {"1775 group", 01775, 0},
                 {"0755 of the student", 0755, kHandsIn}};
  const std::string secret = "SECRET of the student, 0600\n";
  for (const auto& f : folders) {
    for (const auto& p : plants) {
      // A forged record matters only where the planter may not write the
      // score file; everything else needs a folder the planter may write.
      const bool forged = p.plant == What::ForgedPending;
      if (forged ? f.mode == 0777 || f.mode == 01777 : f.owner != 0) continue;
      const uid_t planter = forged && f.owner == 0 ? kOutsider : kPlanter;
      SCOPED_TRACE(std::string(f.what) + " folder, " + p.what);
      char shared[] = "/tmp/qs-class-XXXXXX", own[] = "/tmp/qs-victim-XXXXXX";
      ASSERT_NE(mkdtemp(shared), nullptr);
      ASSERT_NE(mkdtemp(own), nullptr);
      const std::string dir = shared, victim = std::string(own) + "/secret";
      ASSERT_EQ(chown(dir.c_str(), f.owner, kClass), 0);
      ASSERT_EQ(chmod(dir.c_str(), f.mode), 0);
      ASSERT_TRUE(platform::write_file(victim, secret));
      ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
      ASSERT_EQ(chown(victim.c_str(), kHandsIn, kClass), 0);
      ASSERT_EQ(chown(own, kHandsIn, kClass), 0);
      ASSERT_EQ(chmod(own, 0700), 0);
      const std::string path = scoreFilePath(dir), lockPath = scoreLockPath(path);
      const std::string target = p.at == At::Score ? path : lockPath;
      // An earlier hand-in left the score file (and, where a record is
      // forged, a lock file open to every account), unless the plant takes
      // its place.
      if (p.at != At::Score) {
        ASSERT_TRUE(platform::write_file(path, earlierScoreFile()));
        const uid_t earlier = f.owner ? f.owner : kEarlier;
        ASSERT_EQ(chown(path.c_str(), earlier, kClass), 0);
        ASSERT_EQ(chmod(path.c_str(), 0644 | (f.mode & 0022 ? (f.mode & 0066) | 0044 : 0)), 0);
        if (forged) {
          ASSERT_TRUE(platform::write_file(lockPath, ""));
          ASSERT_EQ(chown(lockPath.c_str(), earlier, kClass), 0);
          ASSERT_EQ(chmod(lockPath.c_str(), 0666), 0);
        }
      }
      std::string planted;
      if (p.plant == What::HardLink || p.plant == What::Device) {
        // As the planter could where the kernel lets links to others' files
        // be made (fs.protected_hardlinks 0).
        planted = p.plant == What::HardLink ? (link(victim.c_str(), target.c_str()) == 0 ? "" : "link")
                                            : (mknod(target.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? "" : "mknod");
      } else {
        planted = asAccount(planter, [&]() -> std::string {
          switch (p.plant) {
            case What::Link:
              if (p.at != At::Temp) return symlink(victim.c_str(), target.c_str()) == 0 ? "" : "symlink";
              for (int n = 0; n < 2; ++n)
                if (symlink(victim.c_str(), (dir + "/.planted" + std::to_string(n)).c_str()) != 0) return "symlink";
              return "";
            case What::Fifo: return mkfifo(target.c_str(), 0666) == 0 ? "" : "mkfifo";
            case What::Folder: return mkdir(target.c_str(), 0777) == 0 ? "" : "mkdir";
            case What::ForgedPending: {
              std::string forgedFile = earlierScoreFile();
              forgedFile.replace(forgedFile.find(",good,100,"), 10, ",good,0,");
              forgedFile.insert(50, "20240315_080100,invented,100,40,20,20,20,0\r\n");
              return platform::write_file(lockPath, forgedPending(path, forgedFile)) ? "" : "write";
            }
            default: return "?";
          }
        });
      }
      ASSERT_EQ(planted, "") << "the plant failed";
      const std::string before = standing(path);
      const std::string line = "20240315_093000,student,1,1,0,0,0,0\r\n";
      const std::string said = asAccount(kHandsIn, [&] {
        setScoreFileHooksForTests({{}, [](int n) { return ".planted" + std::to_string(n); }});
        return appendScoreLine(path, line).value_or("");
      });
      if (forged && !said.empty()) {
        // A lock file others may write serves no half-done write.
        EXPECT_NE(said.find("允许不能写入成绩文件的账户写入"), std::string::npos) << said;
        EXPECT_EQ(standing(path), before);
      } else if (p.refusal.empty()) {
        EXPECT_EQ(said, "");
        std::string expected = before == "nothing" ? scoreFileHeader() + "\r\n\r\n" : before;
        expected.insert(50, line);
        EXPECT_EQ(standing(path), expected);
      } else {
        EXPECT_NE(said.find(p.refusal), std::string::npos) << said;
        EXPECT_NE(said.find("请老师删除它"), std::string::npos) << said;
        EXPECT_EQ(standing(path), before);
      }
      struct stat st {};
      ASSERT_EQ(lstat(victim.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(platform::read_file(victim), secret);
      EXPECT_EQ(copiesOf(secret, dir, victim), "");
      std::filesystem::remove_all(dir);
      std::filesystem::remove_all(own);
    }
  }
}

// Another student swaps a link to the victim's file in at the score file's
// name again and again, as a hand-in renames its new file there: neither
// the victim's mode nor its bytes change, whatever moment the swap hits.
TEST(ScoreFile, ALinkSwappedInAfterTheRenameReachesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other accounts";
  const std::string secret = "SECRET of the student, 0600\n";
  for (const mode_t folderMode : {mode_t(0777), mode_t(02775), mode_t(01777)}) {
    SCOPED_TRACE(folderMode);
    char shared[] = "/tmp/qs-class-XXXXXX", own[] = "/tmp/qs-victim-XXXXXX";
    ASSERT_NE(mkdtemp(shared), nullptr);
    ASSERT_NE(mkdtemp(own), nullptr);
    const std::string dir = shared, victim = std::string(own) + "/profile";
    ASSERT_EQ(chown(dir.c_str(), 0, kClass), 0);
    ASSERT_EQ(chmod(dir.c_str(), folderMode), 0);
    ASSERT_TRUE(platform::write_file(victim, secret));
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    ASSERT_EQ(chown(victim.c_str(), kHandsIn, kClass), 0);
    ASSERT_EQ(chown(own, kHandsIn, kClass), 0);
    ASSERT_EQ(chmod(own, 0700), 0);
    const std::string path = scoreFilePath(dir);
    // The swapper runs until it is stopped: whenever a regular file stands at
    // the name, it puts its link there.
    const pid_t swapper = fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
      if (!become(kPlanter)) _exit(1);
      const std::string temp = dir + "/.swap";
      (void)!symlink(victim.c_str(), temp.c_str());
      for (struct stat st {};;)
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && rename(temp.c_str(), path.c_str()) == 0)
          (void)!symlink(victim.c_str(), temp.c_str());
    }
    int kept = 0;
    for (int i = 0; i < 200; ++i) {
      std::filesystem::remove(path);  // the teacher removes what was left there
      const std::string said =
          asAccount(kHandsIn, [&] { return appendScoreLine(path, "20240315_093000,s,1,1,0,0,0,0\r\n").value_or(""); });
      if (said.empty()) {
        ++kept;
      } else {
        EXPECT_NE(said.find("符号链接"), std::string::npos) << said;
      }
    }
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    struct stat st {};
    ASSERT_EQ(lstat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(platform::read_file(victim), secret);
    EXPECT_EQ(copiesOf(secret, dir, victim), "");
    std::printf("folder %04o: %d of 200 hand-ins kept beside the swapper\n", unsigned(folderMode), kept);
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(own);
  }
}

// A class hands in at once into a score file a school year long, each
// student under an account of its own, in a plain and in a sticky folder:
// nobody gives up, every new line is kept once, newest first, and the
// earlier lines follow as they were.
TEST(ScoreFile, AClassAtOnceOnALongFileKeepsEveryLine) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other accounts";
  const struct {
    mode_t folder;
    int earlierLines, handIns;
  } cases[] = {{0777, 100000, 30}, {01777, 100000, 30}};
  for (const auto& c : cases) {
    char what[80];
    std::snprintf(what, sizeof what, "%d at once on %d lines, folder %04o", c.handIns, c.earlierLines, unsigned(c.folder));
    SCOPED_TRACE(what);
    char pattern[] = "/tmp/qs-class-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern, path = scoreFilePath(dir);
    ASSERT_EQ(chmod(dir.c_str(), c.folder), 0);
    std::string earlier;
    for (int i = 0; i < c.earlierLines; ++i) earlier += "20230901_080000,student" + std::to_string(i) + ",87.5,40,17.5,20,10,0\r\n";
    // As the hand-ins of a year left it: its first writer's, open to all.
    ASSERT_TRUE(platform::write_file(path, scoreFileHeader() + "\r" + earlier + "\n\r\n"));
    ASSERT_EQ(chown(path.c_str(), kEarlier, kClass), 0);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    const auto said = examtest::runAtOnce(c.handIns, [&](int i) -> std::string {
      if (!become(47300 + i)) return "cannot become another account";
      return appendScoreLine(path, "20240315_093000,s" + std::to_string(i) + ",1,1,0,0,0,0\r\n").value_or("");
    });
    for (const std::string& s : said) EXPECT_EQ(s, "");
    const std::string file = platform::read_file(path).value_or("");
    const std::string head = scoreFileHeader() + "\r", tail = earlier + "\n\r\n";
    ASSERT_GE(file.size(), head.size() + tail.size());
    EXPECT_EQ(file.compare(0, head.size(), head), 0);
    EXPECT_EQ(file.compare(file.size() - tail.size(), tail.size(), tail), 0) << "earlier lines changed";
    std::multiset<std::string> names;
    for (const std::string& l : platform::split_text(file.substr(head.size(), file.size() - head.size() - tail.size()), "\r\n"))
      names.insert(l.substr(16, l.find(',', 16) - 16));
    EXPECT_EQ(names.size(), size_t(c.handIns));
    for (int i = 0; i < c.handIns; ++i) EXPECT_EQ(names.count("s" + std::to_string(i)), 1u) << i;
    std::filesystem::remove_all(dir);
  }
}
