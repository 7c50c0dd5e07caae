// The paper page and the graded report page: HTML bodies built from the
// paper and the stored question contents, written to temporary .htm files
// that the browser control shows.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "examrunner/exam_settings.h"
#include "examrunner/paper.h"

namespace examrunner {

enum class PageMode { Paper = 1, Report = 2 };

// Called with the percentage done after each question (the window shows it
// in its caption and puts the old caption back afterwards).
using PageProgress = std::function<void(int percent)>;

// The body (GBK), from the paper alone: the contents are those read at the
// draw, so the report shows the questions the student answered even when
// the bank has changed since. `earnedScores` is read in report mode only.
// The files the contents were unpacked into are added to `unpacked` when
// given.
std::string buildPaperHtml(PageMode mode, const PaperByType& paper, const ExamSettings& settings,
                           const PerType<float>& earnedScores, const PageProgress& progress = {},
                           std::vector<std::string>* unpacked = nullptr);

// What the page may load, in whichever browser shows it: its inline styles
// and inline (data:) pictures, nothing else: no scripts, nothing from the
// network nor from other files, no frames, no forms. Given first in the
// page head, before anything it governs. It admits eval, which the program's
// own scripts in the browser control go through; with no script of the page
// allowed to run, nothing in the page can reach it.
extern const char* const kPagePolicy;

// The whole page: the fixed head (with the policy above), the body and the
// tail.
std::string wrapPage(const std::string& body);

// Builds the page and writes it to a new temporary ".htm" file, without the
// refresh elements its questions may hold (examrunner/page_refresh.h); the
// file's path (UTF-8). nullopt with `error` (UTF-8) set when the file cannot
// be written; nothing is left behind then. The page and the files its
// questions were unpacked into are added to `files` when given; otherwise
// the unpacked files stay.
std::optional<std::string> writePaperPage(PageMode mode, const PaperByType& paper, const ExamSettings& settings,
                                          const PerType<float>& earnedScores, std::string& error,
                                          const PageProgress& progress = {},
                                          std::vector<std::string>* files = nullptr);

// The temporary files of what is on screen (a page and what it unpacked):
// removed when others replace them and when the holder goes.
class TempFiles {
 public:
  TempFiles() = default;
  TempFiles(const TempFiles&) = delete;
  TempFiles& operator=(const TempFiles&) = delete;
  ~TempFiles() { clear(); }
  void replace(std::vector<std::string> files) {
    clear();
    files_ = std::move(files);
  }
  void clear();
  const std::vector<std::string>& files() const { return files_; }

 private:
  std::vector<std::string> files_;
};

}  // namespace examrunner
