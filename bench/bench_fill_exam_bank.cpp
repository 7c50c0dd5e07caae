// fillexambank against the sqlite3 command-line tool: both copy the same
// 100,000 questions of a question bank (1 KB pages, as bankeditor makes
// them) into a new bank, the one into a protected exam bank, the other into
// a new question bank made from bankeditor's template. Run in pairs,
// alternating which goes first; prints the median of the ratios. The aim is
// at most 2.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bank_fixture.h"

namespace {

constexpr int kQuestions = 100000;
constexpr int kPairs = 7;

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

}  // namespace

int main() {
  const std::string dir = bench::scratchDir();
  const std::string source = dir + "/bank.tk", exam = dir + "/exam.edb", copy = dir + "/copy.tk";
  if (!bench::makeQuestionBank(source, kQuestions)) {
    std::fprintf(stderr, "cannot make the question bank in %s\n", dir.c_str());
    return 1;
  }
  const auto fill = [&] {
    run(std::string("'") + QS_FILL_EXAM_BANK + "' --force --password bench-password '" + source + "' '" + exam +
        "' >/dev/null");
  };
  const auto sqliteCopy = [&] {
    std::filesystem::remove(copy);
    platform::write_file(copy, authoring::bank_template());
    run("sqlite3 '" + copy + "' \"ATTACH '" + source +
        "' AS src; INSERT INTO t_question SELECT * FROM src.t_question;\"");
  };
  const bench::Pairs p = bench::comparePairs(fill, sqliteCopy, kPairs);
  std::printf("copy of %d questions: fillexambank %.0f ms, sqlite3 %.0f ms; median ratio of %d pairs %.2f "
              "(aim: at most 2)\n",
              kQuestions, p.medianA * 1000, p.medianB * 1000, kPairs, p.medianRatio);
  std::filesystem::remove_all(dir);
  return 0;
}
