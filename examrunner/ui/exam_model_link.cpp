/*
 * Connects the window's calls to the exam model. Every bank comes from make_bank, which uses the
 * test factory when one is set and a RecordStoreBank otherwise. draw_paper and write_page pass the
 * program state's settings, paper and scores into the model and report its failures as a problem
 * text.
 */
#include "examrunner/ui/exam_model_link.h"

#include "examrunner/grading.h"
#include "examrunner/score_file.h"
#include "examrunner/record_store_bank.h"
#include "recordstore/commands.h"

namespace examrunner::ui {
namespace {

// Empty until a test sets it, so the record store's banks are used.
BankFactory g_factory;

}  // namespace

void set_bank_factory_for_tests(BankFactory f) { g_factory = std::move(f); }

std::unique_ptr<ExamBank> make_bank(const std::string& path, const std::string& password) {
  if (g_factory) return g_factory(path, password);
  return std::make_unique<RecordStoreBank>(path, password);
}

ProbeResult probe_bank(const std::string& path, const std::string& password) {
  if (g_factory) {
    auto bank = g_factory(path, password);
    BankSession session(*bank);
    return probeResult(session.isOpen(), *bank);
  }
  return probeExamBank(path, password);
}

bool draw_paper(ClientState& s, std::string& problem) {
  auto bank = make_bank(s.settings.examBankPath, s.settings.examBankPassword);
  ClockRandomizer random;
  // On failure the problem text is the bank's own error.
  if (drawPaper(s.settings, s.paperByType, *bank, random)) return true;
  problem = bank->error();
  return false;
}

bool write_page(ClientState& s, bool report, std::string& path, std::string& problem, const PageProgress& progress,
                std::vector<std::string>* files) {
  auto written = writePaperPage(report ? PageMode::Report : PageMode::Paper, s.paperByType, s.settings,
                                s.earnedScores, problem, progress, files);
  // When no page was written, `path` keeps its old value.
  if (!written) return false;
  path = *written;
  return true;
}

void close_all_banks() { recordstore::DbCloseAll(); }

std::string score_file_path() { return scoreFilePath(run_dir()); }

}  // namespace examrunner::ui
