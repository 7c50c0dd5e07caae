// Paper drawing reads the type and value of every record of an exam bank,
// once, in a freshly started examclient. This makes a question bank as
// bankeditor makes them (1 KB pages) and a protected exam bank with the
// same rows, and runs each measurement in a fresh process (this program
// started again as a child):
//   - the exam client's scan against SQLite's "select type, value from
//     t_question" over the question bank (aim: at most 1.0), with the
//     scan's memory per record beyond its batch buffer (aim: at most 32);
//   - drawing a whole paper (scan, pools, draw, 60 question reads) against
//     the scan alone (aim: at most 1.2).
// Pairs alternate which side runs first; the median of the ratios is printed.
// The scan deciphers on up to 4 threads and SQLite walks on one, so the
// ratio of wall times moves with the idle cores: each side's CPU time and
// the load average are printed beside it.
//
//   bench_exam_bank_read [--pairs N] [RECORDS ...]   (default: 100000 1000000)
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "bank_fixture.h"
#include "examrunner/paper.h"
#include "examrunner/record_store_bank.h"

namespace {

const char* const kPassword = "bench-password";
// The scan's deciphering group (records read in 1 MB batches, 4 batches
// deciphered together): its buffer does not count per record.
constexpr double kBatchBufferBytes = 4 << 20;

// This process's peak resident memory since it was started (the rusage
// figure would carry the parent's over the start).
long peakKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// CPU time of this process so far, all its threads, user and system.
double cpuSeconds() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Child side: one measurement, printed as "seconds records kb_before kb_peak
// cpu_seconds".
int child(const std::string& kind, const std::string& path) {
  const long before = peakKb();
  size_t records = 0;
  const double cpuBefore = cpuSeconds();
  const double seconds = bench::seconds_of([&] {
    if (kind == "sqlite") {
      platform::sql::Database db;
      db.open(path);
      platform::sql::Statement st(db, "select type, value from t_question");
      double sum = 0;
      while (st.step() == SQLITE_ROW) {
        sum += double(sqlite3_column_int64(st.get(), 0)) + sqlite3_column_double(st.get(), 1);
        ++records;
      }
      if (sum < 0) std::printf("?");
      return;
    }
    examrunner::RecordStoreBank bank(path, kPassword);
    if (kind == "scan") {
      std::vector<examrunner::BankRecordHead> heads;
      examrunner::BankSession session(bank);
      if (!session.isOpen() || !bank.scan(heads)) std::fprintf(stderr, "scan failed: %s\n", bank.error().c_str());
      records = heads.size();
      return;
    }
    // A paper of 60 questions, 20 of the first type and 10 of each other.
    examrunner::ExamSettings settings;
    settings.questionCount = {20, 10, 10, 10, 10};
    settings.typeTotal = {40, 20, 20, 20, 20};
    settings.scoreMode = {0, 1, 0, 1, 3};
    examrunner::PaperByType paper;
    examrunner::ClockRandomizer random;
    if (!examrunner::drawPaper(settings, paper, bank, random))
      std::fprintf(stderr, "draw failed: %s\n", bank.error().c_str());
    records = size_t(examrunner::paperQuestionTotal(settings));
  });
  std::printf("%.6f %zu %ld %ld %.6f\n", seconds, records, before, peakKb(), cpuSeconds() - cpuBefore);
  return 0;
}

struct Measured {
  double seconds = 0;
  size_t records = 0;
  long beforeKb = 0, peakKb = 0;
  double cpuSeconds = 0;
};

Measured spawn(const std::string& self, const std::string& kind, const std::string& path, const std::string& out) {
  Measured m;
  if (!bench::run({self, "--child", kind, path}, out)) {
    std::fprintf(stderr, "child %s failed\n", kind.c_str());
    return m;
  }
  std::ifstream in(out);
  in >> m.seconds >> m.records >> m.beforeKb >> m.peakKb >> m.cpuSeconds;
  return m;
}

// Pairs of a and b in fresh processes, alternating which goes first.
struct PairRuns {
  std::vector<Measured> a, b;
  std::vector<double> ratios;
};

PairRuns pairs(int n, const std::function<Measured()>& a, const std::function<Measured()>& b) {
  PairRuns r;
  std::tie(r.a, r.b) = bench::alternate_pairs(n, a, b);
  for (size_t i = 0; i < r.a.size(); ++i) r.ratios.push_back(r.b[i].seconds > 0 ? r.a[i].seconds / r.b[i].seconds : 0);
  return r;
}

double medianOf(const std::vector<Measured>& v, double (*f)(const Measured&)) {
  std::vector<double> xs;
  for (const auto& m : v) xs.push_back(f(m));
  return bench::median(xs);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child") return child(argv[2], argv[3]);
  int pairCount = 7;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--pairs" && i + 1 < argc)
      pairCount = std::max(1, std::atoi(argv[++i]));
    else
      sizes.push_back(std::atoi(a.c_str()));
  }
  if (sizes.empty()) sizes = {100000, 1000000};
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const auto seconds = [](const Measured& m) { return m.seconds; };
  const auto cpu = [](const Measured& m) { return m.cpuSeconds; };

  for (int n : sizes) {
    const std::string dir = bench::scratchDir();
    const std::string questionBank = dir + "/bank.tk", examBank = dir + "/exam.edb", out = dir + "/out.txt";
    if (!bench::makeQuestionBank(questionBank, n) || !bench::makeExamBank(examBank, kPassword, n)) {
      std::fprintf(stderr, "cannot make the banks in %s\n", dir.c_str());
      return 1;
    }
    const auto scan = [&] { return spawn(self, "scan", examBank, out); };
    const auto sqlite = [&] { return spawn(self, "sqlite", questionBank, out); };
    const auto draw = [&] { return spawn(self, "draw", examBank, out); };
    if (scan().records != size_t(n) || sqlite().records != size_t(n)) std::printf("warning: a side read too few\n");

    const PairRuns s = pairs(pairCount, scan, sqlite);
    const double ratio = bench::median(s.ratios);
    std::vector<double> perRecord;
    for (const auto& m : s.a)
      perRecord.push_back((double(m.peakKb - m.beforeKb) * 1024 - kBatchBufferBytes) / double(n));
    const double bytes = bench::median(perRecord);
    std::printf("scan of %d records in a fresh process: %.1f ms (CPU %.1f ms), SQLite's walk %.1f ms (CPU %.1f ms); "
                "median ratio of %d pairs %.2f (aim: at most 1.0) %s\n",
                n, medianOf(s.a, seconds) * 1e3, medianOf(s.a, cpu) * 1e3, medianOf(s.b, seconds) * 1e3,
                medianOf(s.b, cpu) * 1e3, pairCount, ratio, ratio <= 1.0 ? "ok" : "OVER");
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
      std::printf("  load average after the pairs: %.2f (1 min) %.2f (5 min) on %ld cores\n", load[0], load[1],
                  sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("  memory of the scan: %.1f bytes per record beyond the %.0f MB batch buffer (peak RSS growth; "
                "aim: at most 32) %s\n",
                bytes, kBatchBufferBytes / (1 << 20), bytes <= 32 ? "ok" : "OVER");

    const PairRuns d = pairs(pairCount, draw, scan);
    const double drawRatio = bench::median(d.ratios);
    std::printf("drawing a paper of 60 questions from %d records: %.1f ms (CPU %.1f ms), the scan alone %.1f ms (CPU "
                "%.1f ms); median ratio of %d pairs %.2f (aim: at most 1.2) %s\n",
                n, medianOf(d.a, seconds) * 1e3, medianOf(d.a, cpu) * 1e3, medianOf(d.b, seconds) * 1e3,
                medianOf(d.b, cpu) * 1e3, pairCount, drawRatio, drawRatio <= 1.2 ? "ok" : "OVER");
    std::fflush(stdout);
    std::filesystem::remove_all(dir);
  }
  return 0;
}
