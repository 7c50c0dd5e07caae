// The class's score file "成绩.csv" and its lock file "成绩.csv.lock":
// where they are, the header, and the hand-in that inserts one line. Which
// names are trusted and who may write what is said at the top of
// score_file.cpp.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace examrunner {

// The score file in `run_dir` (UTF-8 path).
std::string scoreFilePath(const std::string& run_dir);
// Its header text (GBK, without line end).
std::string scoreFileHeader();
// The lock file the clients of a class take turns on, beside the score file.
std::string scoreLockPath(const std::string& path);

// Inserts one score line (GBK, with its CR LF) at byte 50 of the file
// (between the header's CR and LF, so the newest line comes first), putting
// the header and its line ends before any content shorter than the header.
// Writers in other processes, under any account, take turns on the lock
// file; a hand-in waits as long as the queue moves and gives up only when
// the same holder kept the lock for kScoreLockWaitMs. A failure never loses
// earlier lines, and a success survives a power cut.
// nullopt on success, else a message (UTF-8) for the user that names the
// cause and the file or folder it lies in.
std::optional<std::string> appendScoreLine(const std::string& path, const std::string& line);
constexpr int kScoreLockWaitMs = 10000;

// Tests only.
struct ScoreFileHooks {
  // Called once the new content is safe in the lock file and before the
  // score file is written in place; a hook that ends the process there is
  // a holder that died half-way.
  std::function<void(const std::string& path, std::string_view bytes)> inPlace;
  // The n-th (0, 1, ...) temporary name tried beside the score file, instead
  // of a random one: a test plants things at the names a hand-in will use.
  std::function<std::string(int n)> tempName;
};
void setScoreFileHooksForTests(ScoreFileHooks hooks);

}  // namespace examrunner
