// A class on one exam bank of 100,000 questions: 30 exam clients, each a
// process, started at the same moment, each opening the protected bank,
// reading every record and drawing a paper, while another process opens and
// closes the bank every 10 ms. Prints how many clients succeeded and how
// long the slowest took.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bank_fixture.h"
#include "testsupport/classroom.h"

int main(int argc, char** argv) {
  const int clients = argc > 1 ? std::atoi(argv[1]) : 30;
  constexpr int kQuestions = 100000;
  const std::string dir = bench::scratchDir(), path = dir + "/exam.edb", password = "class-password";
  if (!bench::makeExamBank(path, password, kQuestions)) {
    std::fprintf(stderr, "cannot make the exam bank in %s\n", dir.c_str());
    return 1;
  }
  const auto expected = [](const examrunner::BankRecordHead& h) {
    const recordstore::ExamQuestion q = bench::questionAt(h.recordNumber - 1);
    return h.type == q.type && h.value == float(q.value);
  };
  const examtest::ClassResult r = examtest::runClass(path, password, clients, kQuestions, expected);
  std::printf("%d of %d clients read all %d records and drew a paper; the slowest took %.2f s; the other process "
              "opened the bank %d times, %d of them failed\n",
              r.succeeded, r.clients, kQuestions, r.slowestSeconds, r.openerOpens, r.openerFailures);
  for (size_t i = 0; i < r.errors.size() && i < 5; ++i) std::printf("  failure: %s\n", r.errors[i].c_str());
  std::filesystem::remove_all(dir);
  return r.succeeded == r.clients ? 0 : 1;
}
