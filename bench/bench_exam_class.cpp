// A class on one exam bank of 100,000 questions: 30 exam clients, each a
// process, started at the same moment, each opening the protected bank,
// reading every record and drawing a paper, while another process opens and
// closes the bank every 10 ms. Prints how many clients succeeded and how
// long the slowest took.
//
// Then (alone with --small [clients]) a class on a small bank (400
// questions, protected): 30 clients, each a program started on its own (this
// one, with --client), released at once, each opening the bank, reading
// every record, drawing 60 questions and writing the paper page, beside one
// client alone doing the same, in alternating rounds. Prints the median
// time to a paper of each and their ratio (the goal: the class within 10
// times one client alone).
//
// With --export N [clients] [content bytes]: a class during a teacher's
// export of N questions (read from a question bank, as bankeditor reads
// them; contents of 2000 bytes) into a bank of 300. Twice
// an export from the same bank: during the first, 30 clients start (the
// start-up test) one after another, 100 ms apart; during the second, 30
// clients, just as far apart, read the bank and draw a paper. Prints how
// many failed at start-up and how many at drawing, and how long each export
// took.
//
// With --busy [seconds]: a bank of 400 questions without password (its
// readers spend the most of their time under locks) in use by writers and
// readers at once for 60 s (or the seconds given): one appender (batches
// of 50, 400 ms apart) and 10 readers scanning back to back (6 opening the
// bank for each scan, 4 keeping it open); then the same with a second
// appender and an export of 500 questions every 2 s among them. Prints the
// writers' opens refused, the batches and exports in, what the readers
// read and the slowest append.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bank_fixture.h"
#include "examrunner/paper_page.h"
#include "testsupport/classroom.h"

namespace {

constexpr int kBaseQuestions = 300;
constexpr int kStaggerMs = 100;
// Questions with formatting and a picture or two, as a teacher's bank holds
// them: an export of 100,000 takes a few seconds.
constexpr size_t kContentBytes = 2000;

// One export into a fresh copy of the base bank, with clients starting up
// (or, started before, drawing a paper) while it runs. How many failed.
int classDuringExport(const std::string& dir, const std::string& password, const std::string& questionBank,
                      int questions, size_t contentBytes, int clients, bool draw, double& exportSeconds,
                      std::string& firstFailure) {
  namespace fs = std::filesystem;
  const std::string path = dir + "/exam.edb";
  fs::copy_file(dir + "/base.edb", path, fs::copy_options::overwrite_existing);
  fs::copy_file(dir + "/base.EDT", dir + "/exam.EDT", fs::copy_options::overwrite_existing);
  examtest::WholeBank whole;
  whole.counts = {kBaseQuestions, kBaseQuestions + questions};
  whole.question = [contentBytes](int32_t n) {
    return n <= kBaseQuestions ? bench::questionAt(n - 1) : bench::questionAt(n - 1 - kBaseQuestions, contentBytes);
  };
  whole.settings.questionCount = {5, 0, 0, 3, 0};
  whole.settings.typeTotal = {10, 0, 0, 9, 0};
  // The rows as the export reads them, batch by batch.
  platform::sql::Database bank;
  platform::sql::RecordSet rows;
  const examtest::ExportProcess::Source source = [&](std::vector<recordstore::ExamQuestion>& batch) {
    const std::string sql =
        std::string("select ") + recordstore::kExamQuestionColumns + " from t_question order by rowid";
    if (!bank.is_open() && (!bank.open(questionBank) || !rows.open(bank, sql))) return false;
    for (; !rows.eof() && batch.size() < 4096; rows.next()) batch.push_back(recordstore::examQuestionFromRow(rows));
    return !batch.empty();
  };
  examtest::ExportProcess exporter(path, password, source);
  if (!exporter.waitFor('o')) {
    firstFailure = "the export did not begin";
    return clients;
  }
  const auto start = exporter.at();
  if (!exporter.waitFor('b')) {
    firstFailure = "the export did not begin";
    return clients;
  }
  const std::vector<std::string> said = examtest::runAtOnce(clients, [&](int i) {
    usleep(useconds_t(i * kStaggerMs) * 1000);
    return draw ? examtest::drawChecked(path, password, whole) : examtest::startUp(path, password);
  });
  const bool committed = exporter.waitFor('c');
  exportSeconds = std::chrono::duration<double>(exporter.at() - start).count();
  exporter.wait();
  if (!committed) firstFailure = "the export failed";
  int failed = 0;
  for (const auto& s : said)
    if (!s.empty() && ++failed == 1 && firstFailure.empty()) firstFailure = s;
  return failed;
}

int duringExport(int questions, int clients, size_t contentBytes) {
  const std::string dir = bench::scratchDir(), password = "class-password";
  const std::string questionBank = dir + "/questions.tk";
  if (!bench::makeExamBank(dir + "/base.edb", password, kBaseQuestions) ||
      !bench::makeQuestionBank(questionBank, questions, contentBytes)) {
    std::fprintf(stderr, "cannot make the banks in %s\n", dir.c_str());
    return 1;
  }
  double startSeconds = 0, drawSeconds = 0;
  std::string startFailure, drawFailure;
  const int startFailed = classDuringExport(dir, password, questionBank, questions, contentBytes, clients, false,
                                            startSeconds, startFailure);
  const int drawFailed =
      classDuringExport(dir, password, questionBank, questions, contentBytes, clients, true, drawSeconds, drawFailure);
  std::printf("export of %d questions (contents of %zu bytes) into a bank of %d (%.2f s and %.2f s), %d clients %d ms "
              "apart while it runs: %d failed at start-up, %d failed drawing a paper\n",
              questions, contentBytes, kBaseQuestions, startSeconds, drawSeconds, clients, kStaggerMs, startFailed,
              drawFailed);
  if (!startFailure.empty()) std::printf("  start-up: %s\n", startFailure.c_str());
  if (!drawFailure.empty()) std::printf("  drawing: %s\n", drawFailure.c_str());
  std::filesystem::remove_all(dir);
  return startFailed + drawFailed == 0 ? 0 : 1;
}

// One client's paper: the bank opened, every record read, 60 questions
// drawn (15 of each graded type) and the paper page written. "" when all
// went well.
std::string paperOfOneClient(const std::string& path, const std::string& password) {
  using namespace examrunner;
  RecordStoreBank bank(path, password);
  ExamSettings settings;
  settings.questionCount = {15, 15, 15, 15, 0};
  settings.typeTotal = {30, 30, 30, 30, 0};
  PaperByType paper;
  ClockRandomizer random;
  if (!drawPaper(settings, paper, bank, random)) return bank.error();
  std::string error;
  std::vector<std::string> files;
  const auto page = writePaperPage(PageMode::Paper, paper, settings, {}, error, {}, &files);
  for (const auto& f : files) std::remove(f.c_str());
  return page ? std::string() : error;
}

// The client program: started by smallClass as a process of its own (as
// each examclient is), it waits on the `go` descriptor, makes its paper and
// writes the seconds it took (negative on failure) to `report`.
int clientProgram(const std::string& path, const std::string& password, int go, int report) {
  char c;
  (void)!read(go, &c, 1);
  bool ok = false;
  double seconds = bench::seconds_of([&] { ok = paperOfOneClient(path, password).empty(); });
  if (!ok) seconds = -1;
  (void)!write(report, &seconds, sizeof seconds);
  return 0;
}

int smallClass(int clients) {
  constexpr int kQuestions = 400, kRounds = 9;
  const std::string dir = bench::scratchDir(), path = dir + "/small.edb", password = "class-password";
  if (!bench::makeExamBank(path, password, kQuestions)) {
    std::fprintf(stderr, "cannot make the exam bank in %s\n", dir.c_str());
    return 1;
  }
  int failed = 0;
  // The median time to a paper of `n` client processes, started and then
  // released at once.
  const auto round = [&](int n) {
    int go[2], report[2];
    if (pipe(go) != 0 || pipe(report) != 0) return 0.0;
    std::vector<pid_t> pids;
    for (int i = 0; i < n; ++i) {
      const std::vector<std::string> args = {"/proc/self/exe", "--client", path, password, std::to_string(go[0]),
                                             std::to_string(report[1])};
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      // The client keeps only its ends: the go pipe ends for it when the
      // parent closes its end.
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addclose(&actions, go[1]);
      posix_spawn_file_actions_addclose(&actions, report[0]);
      pid_t pid = 0;
      if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) pids.push_back(pid);
      posix_spawn_file_actions_destroy(&actions);
    }
    usleep(300000);  // every client started and waiting
    close(go[0]);
    close(go[1]);
    close(report[1]);
    std::vector<double> seconds;
    double s;
    while (read(report[0], &s, sizeof s) == ssize_t(sizeof s)) {
      if (s < 0)
        ++failed;
      else
        seconds.push_back(s);
    }
    close(report[0]);
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
    failed += n - int(pids.size());
    return bench::median(seconds);
  };
  const auto [many, one] =
      bench::alternate_pairs<double>(kRounds, [&] { return round(clients); }, [&] { return round(1); });
  std::vector<double> ratios;
  for (size_t i = 0; i < many.size(); ++i) ratios.push_back(one[i] > 0 ? many[i] / one[i] : 0);
  const double ratio = bench::median(ratios);
  std::printf("%d clients released at once on %d questions: median time to a paper %.2f ms; one client alone %.2f ms; "
              "ratio %.1f (goal at most 10) %s; %d failed\n",
              clients, kQuestions, bench::median(many) * 1e3, bench::median(one) * 1e3, ratio,
              ratio <= 10 ? "ok" : "OVER", failed);
  std::filesystem::remove_all(dir);
  return failed == 0 ? 0 : 1;
}

int busyBank(int seconds) {
  const std::string dir = bench::scratchDir(), path = dir + "/busy.edb", password = "";
  int failed = 0;
  const auto mix = [&](const char* what, examtest::BusyBankPlan plan) {
    plan.seconds = seconds;
    if (!examtest::makeClassBank(path, password, 400)) {
      std::fprintf(stderr, "cannot make the exam bank in %s\n", dir.c_str());
      ++failed;
      return;
    }
    const examtest::BusyBankResult r = examtest::runBusyBank(path, password, plan);
    std::printf("%s, %.0f s: writer opens %d refused of %d; batches in %d of %d; exports failed %d of %d; readers: "
                "%lld scans, %lld record checks, %d wrong, %d partial, %d lost, %d refused; the bank holds %d "
                "records, the commits %d; the slowest append %.0f ms from open to close\n",
                what, r.seconds, r.writerOpensRefused, r.writerOpens, r.batchesIn, r.batches, r.exportsFailed,
                r.exports, r.scans, r.recordChecks, r.wrong, r.partial, r.lost, r.readerFailures, r.finalCount,
                r.expectedCount, r.slowestWriteSeconds * 1e3);
    for (const auto& e : r.errors) std::printf("  %s\n", e.c_str());
    if (r.writerOpensRefused || r.batchesIn != r.batches || r.exportsFailed || r.wrong || r.partial || r.lost ||
        r.readerFailures || r.finalCount != r.expectedCount || !r.errors.empty())
      ++failed;
    std::filesystem::remove(path);
    std::filesystem::remove(dir + "/busy.EDT");
  };
  mix("one appender (batches of 50, 400 ms apart), 10 readers back to back (6 opening anew, 4 keeping it open)", {});
  examtest::BusyBankPlan full;
  full.appenders = 2;
  full.exportSize = 500;
  mix("two appenders, an export of 500 every 2 s and the same 10 readers", full);
  std::filesystem::remove_all(dir);
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--client") == 0)
    return clientProgram(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  if (argc > 1 && std::strcmp(argv[1], "--small") == 0) return smallClass(argc > 2 ? std::atoi(argv[2]) : 30);
  if (argc > 1 && std::strcmp(argv[1], "--busy") == 0) return busyBank(argc > 2 ? std::atoi(argv[2]) : 60);
  if (argc > 2 && std::strcmp(argv[1], "--export") == 0)
    return duringExport(std::atoi(argv[2]), argc > 3 ? std::atoi(argv[3]) : 30,
                        argc > 4 ? size_t(std::atoi(argv[4])) : kContentBytes);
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
  const int small = smallClass(clients);
  return r.succeeded == r.clients && small == 0 ? 0 : 1;
}
