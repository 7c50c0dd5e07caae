// The window's calls into the exam model, with the program state and the
// exam bank on disk filled in.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "examrunner/exam_settings.h"
#include "examrunner/paper_page.h"
#include "examrunner/ui/client_state.h"

namespace examrunner::ui {

// Makes the exam bank object for a path and password: the record store's
// by default; tests put banks held in memory in its place (nullptr restores).
using BankFactory = std::function<std::unique_ptr<ExamBank>(const std::string& path, const std::string& password)>;
void set_bank_factory_for_tests(BankFactory f);
std::unique_ptr<ExamBank> make_bank(const std::string& path, const std::string& password);

// Whether the exam bank at `path` opens with `password` (it is closed again).
ProbeResult probe_bank(const std::string& path, const std::string& password);

// Draws a new paper into the state. False with `problem` (UTF-8) set when
// the bank cannot be read; the previous paper is then left as it was.
bool draw_paper(ClientState& s, std::string& problem);

// Writes the paper page (or the graded report) and gives its path. The
// progress is reported after each question. The page and the files it
// unpacked are added to `files` when given.
bool write_page(ClientState& s, bool report, std::string& path, std::string& problem,
                const PageProgress& progress = {}, std::vector<std::string>* files = nullptr);

// Closes every exam bank still open.
void close_all_banks();

// The score file beside the program.
std::string score_file_path();

}  // namespace examrunner::ui
