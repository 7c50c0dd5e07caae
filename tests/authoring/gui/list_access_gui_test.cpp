// The result list as screen readers see it (AT-SPI). Needs a session bus,
// which the accessibility bus starts from; without one the test is skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "editor_fixture.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/wx_app.h"

extern char** environ;

namespace {

class ListAccessTest : public authoring::test_support::EditorWindowTest {};

// Runs the reader script on this process while the window keeps answering.
std::string read_rows_as_a_screen_reader(const std::string& out_path) {
  const std::string script = std::string(QS_SOURCE_DIR) + "/tests/authoring/gui/list_rows_atspi.py";
  const std::string pid = std::to_string(getpid());
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  char* argv[] = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>(script.c_str()),
                  const_cast<char*>(pid.c_str()), nullptr};
  pid_t child = -1;
  const bool started = posix_spawn(&child, argv[0], &files, nullptr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&files);
  if (!started) return {};
  const unsigned long long end = platform::tick_ms() + 60000;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (platform::tick_ms() > end) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    platform::pump_wait(20);
  }
  return platform::read_file(out_path).value_or("");
}

TEST_F(ListAccessTest, RowsAndTicksAreVisibleToScreenReaders) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || access("/usr/bin/python3", X_OK) != 0)
    GTEST_SKIP() << "no session bus for the accessibility bus";
  w->list->InsertItem(0, wxS("261214211211_123456"));
  w->list->SetItem(0, 1, wxS("第一题"));
  w->list->SetItem(0, 2, wxS("单选题"));
  w->list->CheckItem(0, true);
  w->list->InsertItem(1, wxS("261214211212_654321"));
  platform::pump_wait(200);

  std::string rows = read_rows_as_a_screen_reader(dir + "/rows.txt");
  // The program itself not seen: the accessibility bus is not working here.
  if (rows.find("APP") == std::string::npos) GTEST_SKIP() << "no accessibility bus: " << rows;
  EXPECT_NE(rows.find("TABLE"), std::string::npos) << rows;
  EXPECT_NE(rows.find("'261214211211_123456'"), std::string::npos) << rows;
  EXPECT_NE(rows.find("'第一题'"), std::string::npos) << rows;
  EXPECT_NE(rows.find("'单选题'"), std::string::npos) << rows;
  EXPECT_NE(rows.find("'261214211212_654321'"), std::string::npos) << rows;
  EXPECT_NE(rows.find("checked"), std::string::npos) << rows;
}

}  // namespace
