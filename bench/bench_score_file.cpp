// A class hands in into one score file: 30 clients, each a process (as root
// each under an account of its own, as students are), released at once,
// beside the same 30 hand-ins one after another, on a score file of 0,
// 25,000 and 100,000 earlier lines (a school year's), in a plain (0777) and
// a sticky (1777) folder. Each round starts from a fresh copy of the file;
// the two sides alternate. Prints the median time to the last line of each,
// their ratio (the goal: the class at once no slower than one after
// another, limit 1.5), and how many hand-ins failed (the goal: none).
//
// With --lines N only that length; --rounds R pairs per length (3).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "examrunner/score_file.h"
#include "pairs.h"
#include "platform/files.h"
#include "testsupport/classroom.h"

namespace {

constexpr int kClass = 30;
constexpr uid_t kFirstAccount = 47400;

std::string earlierFile(int lines) {
  std::string body;
  for (int i = 0; i < lines; ++i) body += "20230901_080000,student" + std::to_string(i) + ",87.5,40,17.5,20,10,0\r\n";
  return examrunner::scoreFileHeader() + "\r" + body + "\n\r\n";
}

// One hand-in of client i, in a process of its own.
std::string handIn(const std::string& path, int i) {
  if (geteuid() == 0 && !examtest::becomeAccount(kFirstAccount + i)) return "cannot become another account";
  return examrunner::appendScoreLine(path, "20240315_093000,s" + std::to_string(i) + ",1,1,0,0,0,0\r\n").value_or("");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> lengths = {0, 25000, 100000};
  int rounds = 3;
  for (int a = 1; a + 1 < argc; a += 2) {
    if (std::strcmp(argv[a], "--lines") == 0) lengths = {std::atoi(argv[a + 1])};
    if (std::strcmp(argv[a], "--rounds") == 0) rounds = std::atoi(argv[a + 1]);
  }
  if (geteuid() != 0) std::printf("(not root: every hand-in under this one account)\n");
  char pattern[] = "/tmp/qs-bench-score-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string dir = pattern, path = examrunner::scoreFilePath(dir);
  int failed = 0;
  std::string firstFailure;
  const auto count = [&](const std::vector<std::string>& said) {
    for (const std::string& s : said)
      if (!s.empty() && failed++ == 0) firstFailure = s;
  };
  for (const mode_t folder : {mode_t(0777), mode_t(01777)}) {
    for (const int lines : lengths) {
      const std::string content = earlierFile(lines);
      const auto fresh = [&] {
        std::filesystem::remove(path);
        std::filesystem::remove(examrunner::scoreLockPath(path));
        chmod(dir.c_str(), folder);
        platform::write_file(path, content);
        chmod(path.c_str(), 0666);  // as the folder's writers widened it
        if (geteuid() == 0) (void)!chown(path.c_str(), kFirstAccount - 1, kFirstAccount - 1);
      };
      char what[96];
      std::snprintf(what, sizeof what, "30 at once, %d lines, folder %04o", lines, unsigned(folder));
      bench::compare(
          what, rounds, fresh, [&] { count(examtest::runAtOnce(kClass, [&](int i) { return handIn(path, i); })); },
          [&] {
            for (int i = 0; i < kClass; ++i) count(examtest::runAtOnce(1, [&](int) { return handIn(path, i); }));
          },
          "one after another", 1.5);
    }
  }
  std::printf("hand-ins failed: %d%s%s\n", failed, failed ? ", first: " : "", firstFailure.c_str());
  std::filesystem::remove_all(dir);
  return failed == 0 ? 0 : 1;
}
