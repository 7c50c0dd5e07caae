// Filling exam banks from a question bank (1 KB pages, as bankeditor makes
// them), each run a program of its own, in pairs alternating which goes
// first, with the median of the ratios:
//   - bankeditor's export into an exam bank (the whole bank, into a new
//     protected exam bank) against fillexambank on the same rows, with the
//     peak memory of each (aim: at most 1.3; the export below 256 MB). The
//     resident peak counts the pages of a file a side maps (fillexambank
//     maps its source), so the anonymous peak is printed too;
//   - fillexambank against the sqlite3 command-line tool copying the rows
//     into a new question bank (aim: at most 2).
// By default: 100,000 questions of 300 bytes, then 20,000 of 20 KB (a
// bank of about 400 MB).
//
//   bench_fill_exam_bank [--pairs N] [QUESTIONS:CONTENT_BYTES ...]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "authoring/exam_bank.h"
#include "authoring/exam_export.h"
#include "bank_fixture.h"
#include "platform/dialogs.h"

namespace {

const char* const kPassword = "bench-password";

// The export group as the export reads it: the whole bank into an exam bank.
struct WholeBankForm : authoring::ExportForm {
  std::string target;
  std::string target_text() override { return target; }
  void set_target_text(const std::string& t) override { target = t; }
  authoring::ExportMode mode() override { return authoring::ExportMode::All; }
  bool distinct() override { return false; }
  int random_type_index() override { return 0; }
  std::string random_count_text() override { return "0"; }
  std::vector<std::string> ticked_numbers() override { return {}; }
  authoring::SearchClause search_where() override { return {}; }
  void show_progress(bool) override {}
  bool to_question_bank() override { return false; }
};

// Child side: bankeditor's export of the whole bank into a new exam bank.
int exportChild(const std::string& source, const std::string& target) {
  platform::ScriptedDialogs boxes;
  platform::set_dialogs(&boxes);
  authoring::ProgramState s;
  s.sharedBankPassword = kPassword;
  if (!s.bankDb.open(source)) return 1;
  s.bankIsOpen = true;
  s.bankPath = source;
  std::filesystem::remove(target);
  std::filesystem::remove(std::filesystem::path(target).replace_extension("EDT"));
  if (!authoring::create_exam_bank(s, target)) return 1;
  WholeBankForm form;
  form.target = target;
  authoring::export_to_exam_bank(s, form, target);
  const bool ok = !boxes.shown.empty() && boxes.shown.back().title == "恭喜！";
  if (!ok && !boxes.shown.empty()) std::fprintf(stderr, "%s\n", boxes.shown.back().text.c_str());
  platform::set_dialogs(nullptr);
  return ok ? 0 : 1;
}

// Runs a program and reports its time and peak memory as "seconds kb
// anonymous_kb": run from this small, freshly started process, the child's
// peak memory is its own rather than the benchmark's.
int measureChild(char** argv) {
  std::vector<std::string> args;
  for (; *argv; ++argv) args.push_back(*argv);
  const bench::ChildRun r = bench::run_child(args, "", "", true);
  std::printf("%.6f %ld %ld\n", r.seconds, r.maxrss_kb, r.anon_peak_kb);
  return r.ok ? 0 : 1;
}

struct Measured {
  bool ok = false;
  double seconds = 0;
  long kb = 0, anonKb = 0;
};

Measured measured(const std::string& self, std::vector<std::string> args, const std::string& out) {
  args.insert(args.begin(), {self, "--measure"});
  Measured m;
  m.ok = bench::run(args, out);
  std::ifstream in(out);
  in >> m.seconds >> m.kb >> m.anonKb;
  if (!m.ok) std::fprintf(stderr, "failed: %s\n", args[2].c_str());
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--export") return exportChild(argv[2], argv[3]);
  if (argc >= 3 && std::string(argv[1]) == "--measure") return measureChild(argv + 2);
  int pairs = 7;
  std::vector<std::pair<int, size_t>> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--pairs" && i + 1 < argc) {
      pairs = std::max(1, std::atoi(argv[++i]));
    } else {
      const size_t colon = a.find(':');
      sizes.push_back({std::atoi(a.c_str()), colon == std::string::npos ? 300 : size_t(std::atol(a.c_str() + colon + 1))});
    }
  }
  if (sizes.empty()) sizes = {{100000, 300}, {20000, 20000}};
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");

  for (const auto& [questions, contentBytes] : sizes) {
    const std::string dir = bench::scratchDir();
    const std::string source = dir + "/bank.tk", exam = dir + "/exam.edb", filled = dir + "/filled.edb",
                      copy = dir + "/copy.tk", out = dir + "/out.txt";
    if (!bench::makeQuestionBank(source, questions, contentBytes)) {
      std::fprintf(stderr, "cannot make the question bank in %s\n", dir.c_str());
      return 1;
    }
    const auto exportRun = [&] { return measured(self, {self, "--export", source, exam}, out); };
    const auto fillRun = [&] {
      return measured(self, {QS_FILL_EXAM_BANK, "--force", "--password", kPassword, source, filled}, out);
    };
    const auto [exports, fills] = bench::alternate_pairs<Measured>(pairs, exportRun, fillRun);
    std::vector<double> ratios, exportSeconds, fillSeconds, exportKb, fillKb, exportAnonKb, fillAnonKb;
    for (size_t i = 0; i < exports.size(); ++i) {
      ratios.push_back(exports[i].seconds / fills[i].seconds);
      exportSeconds.push_back(exports[i].seconds);
      fillSeconds.push_back(fills[i].seconds);
      exportKb.push_back(double(exports[i].kb));
      fillKb.push_back(double(fills[i].kb));
      exportAnonKb.push_back(double(exports[i].anonKb));
      fillAnonKb.push_back(double(fills[i].anonKb));
    }
    const double bankMb = double(std::filesystem::file_size(source)) / (1 << 20);
    const double ratio = bench::median(ratios), peakMb = bench::median(exportKb) / 1024;
    std::printf("export of %d questions of %zu bytes (a %.0f MB bank) into an exam bank: %.0f ms, fillexambank %.0f ms; "
                "median ratio of %d pairs %.2f (aim: at most 1.3) %s\n",
                questions, contentBytes, bankMb, bench::median(exportSeconds) * 1e3, bench::median(fillSeconds) * 1e3,
                pairs, ratio, ratio <= 1.3 ? "ok" : "OVER");
    std::printf("  peak memory, resident with the pages of mapped files (fillexambank maps its source): export %.0f MB, "
                "fillexambank %.0f MB (aim for the export: below 256 MB) %s\n",
                peakMb, bench::median(fillKb) / 1024, peakMb < 256 ? "ok" : "OVER");
    std::printf("  peak memory, anonymous (read every millisecond): export %.0f MB, fillexambank %.0f MB\n",
                bench::median(exportAnonKb) / 1024, bench::median(fillAnonKb) / 1024);

    const auto sqliteCopy = [&] {
      std::filesystem::remove(copy);
      platform::write_file(copy, authoring::bank_template());
      bench::run({"sqlite3", copy, "ATTACH '" + source + "' AS src; INSERT INTO t_question SELECT * FROM src.t_question;"});
    };
    const bench::Pairs p = bench::comparePairs([&] { fillRun(); }, sqliteCopy, pairs);
    std::printf("copy of the same questions: fillexambank %.0f ms, sqlite3 %.0f ms; median ratio of %d pairs %.2f "
                "(aim: at most 2) %s\n",
                p.medianA * 1000, p.medianB * 1000, pairs, p.medianRatio, p.medianRatio <= 2 ? "ok" : "OVER");
    std::fflush(stdout);
    std::filesystem::remove_all(dir);
  }
  return 0;
}
