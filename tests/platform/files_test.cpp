/*
 * Checks the platform helpers one behaviour at a time: temp files stay unique, private and safe
 * from planted links, reads refuse anything but regular files, and day counts convert both ways.
 * It also covers a settable clock, case-blind INI lookup, a per-name single-instance guard shared
 * across processes, and the runtime-error text and exit code. Tests that touch the environment,
 * the clock or files undo their changes before returning.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "platform/datetime.h"
#include "platform/runtime_error.h"
#include "platform/settings.h"
#include "platform/single_instance.h"

using namespace platform;

TEST(TempFiles, AreUniquePrivateAndHoldTheirBytes) {
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    auto path = write_temp_file(".jpg", "abc");
    ASSERT_TRUE(path);
    EXPECT_TRUE(names.insert(*path).second) << "name reused: " << *path;
    EXPECT_EQ(path->substr(path->size() - 4), ".jpg");
    struct stat st {};
    ASSERT_EQ(stat(path->c_str(), &st), 0);
    // Masking with 0777 drops the file-type bits, so only the permission bits are compared.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(*path), "abc");
  }
  for (const auto& n : names) unlink(n.c_str());
}

TEST(TempFiles, NeverFollowAPlantedLink) {
  // Whatever name comes next, a link planted at a guessed name is never written through.
  std::string target = temp_dir() + "/qs-victim-" + std::to_string(getpid());
  write_file(target, "untouched");
  for (int i = 0; i < 20; ++i) {
    auto path = write_temp_file(".tmp", "new");
    ASSERT_TRUE(path);
    unlink(path->c_str());
    symlink(target.c_str(), path->c_str());  // the old name now points elsewhere
    auto again = write_temp_file(".tmp", "again");
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *path);
    unlink(path->c_str());
    unlink(again->c_str());
  }
  EXPECT_EQ(read_file(target), "untouched");
  unlink(target.c_str());
}

TEST(Files, ReadRefusesWhatIsNotARegularFile) {
  EXPECT_FALSE(read_file("/nonexistent/qs"));
  EXPECT_FALSE(read_file("/tmp"));
  std::string fifo = temp_dir() + "/qs-fifo-" + std::to_string(getpid());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(read_file(fifo));  // and does not hang
  unlink(fifo.c_str());
  EXPECT_FALSE(write_file("/nonexistent/dir/x", "a"));
  EXPECT_TRUE(same_file("/tmp", "/tmp/."));
  EXPECT_FALSE(same_file("/tmp", "/nonexistent"));
}

// Day 0 is 1899-12-30, so 1900-01-01 is 2; the hour becomes the fraction, 12:00 giving .5 and
// 06:00 giving .25.
TEST(DateTime, DayCountsSince18991230) {
  struct Case { CivilTime t; double days; } cases[] = {
      {{1899, 12, 30, 0, 0, 0}, 0},
      {{1900, 1, 1, 0, 0, 0}, 2},
      {{2000, 1, 1, 12, 0, 0}, 36526.5},
      {{2026, 12, 14, 6, 0, 0}, 46370.25},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(to_day_count(c.t), c.days);
    CivilTime back = from_day_count(c.days);
    EXPECT_EQ(back.year, c.t.year);
    EXPECT_EQ(back.month, c.t.month);
    EXPECT_EQ(back.day, c.t.day);
    EXPECT_EQ(back.hour, c.t.hour);
  }
  set_clock_for_tests([] { return CivilTime{2031, 2, 3, 4, 5, 6}; });
  EXPECT_EQ(local_now().year, 2031);
  set_clock_for_tests(nullptr);
  EXPECT_GE(local_now().year, 2024);
}

TEST(IniFile, FindsKeysRegardlessOfAsciiCase) {
  auto ini = IniFile::parse("top=1\n[General]\r\n Info_Page = http://x/ \n; comment\n[other]\ninfo_page=no\n");
  EXPECT_EQ(ini.get("general", "INFO_PAGE"), "http://x/");
  // A key written before any section header is reached through the empty section name.
  EXPECT_EQ(ini.get("", "top"), "1");
  EXPECT_EQ(ini.get_or("general", "missing", "d"), "d");
}

TEST(SingleInstance, OneHolderPerName) {
  std::string name = "qs-test-" + std::to_string(getpid());
  SingleInstance first(name);
  ASSERT_TRUE(first.acquired());
  EXPECT_FALSE(first.held_elsewhere());
  // The child gets exit code 0 only if it both failed to take the guard and saw it held; _exit
  // skips the test framework's teardown in the child.
  pid_t child = fork();
  if (child == 0) {
    SingleInstance second(name);
    _exit(second.acquired() || !second.held_elsewhere() ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a second process took the guard or did not see it held";
}

TEST(SingleInstance, AnUnusableLockFileIsNotAnotherInstance) {
  // A folder where the lock file should be: it cannot be opened as a file.
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  std::string saved = old ? old : "";
  char tmpl[] = "/tmp/qs-rt-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  std::string name = "qs-blocked";
  mkdir((dir + "/" + name + "-" + std::to_string(getuid()) + ".lock").c_str(), 0700);
  SingleInstance guard(name);
  EXPECT_FALSE(guard.acquired());
  EXPECT_FALSE(guard.held_elsewhere());
  // The saved value is put back so later tests see the original runtime directory.
  if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1); else unsetenv("XDG_RUNTIME_DIR");
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(RuntimeErrorDeathTest, ShowsTheBoxTextAndEndsWithMinusOne) {
  EXPECT_EQ(runtime_error_text("abc"), "运行时出错!\n\n错误信息：abc");
  // The exit status keeps 8 bits, so an exit of -1 is seen as 255.
  EXPECT_EXIT(runtime_error("boom"), ::testing::ExitedWithCode(255), "");
}
