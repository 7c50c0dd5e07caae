// The paper page and the graded report page: HTML bodies built from the
// paper and the stored question contents, written to temporary .htm files
// that the browser control shows.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "examrunner/exam_bank.h"
#include "examrunner/exam_settings.h"
#include "examrunner/paper.h"

namespace examrunner {

enum class PageMode { Paper = 1, Report = 2 };

// Called with the percentage done after each question (the window shows it
// in its caption and puts the old caption back afterwards).
using PageProgress = std::function<void(int percent)>;

// The body (GBK). `earnedScores` is read in report mode only. nullopt when
// the bank cannot be opened or a question's content cannot be read;
// bank.error() says why.
std::optional<std::string> buildPaperHtml(PageMode mode, const PaperByType& paper, const ExamSettings& settings,
                                          const PerType<float>& earnedScores, ExamBank& bank,
                                          const PageProgress& progress = {});

// The whole page: the fixed head, the body and the tail.
std::string wrapPage(const std::string& body);

// Builds the page and writes it to a new temporary ".htm" file; the file's
// path (UTF-8). nullopt with `error` (UTF-8) set when the body cannot be
// built or the file cannot be written.
std::optional<std::string> writePaperPage(PageMode mode, const PaperByType& paper, const ExamSettings& settings,
                                          const PerType<float>& earnedScores, ExamBank& bank, std::string& error,
                                          const PageProgress& progress = {});

}  // namespace examrunner
