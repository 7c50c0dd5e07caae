// Exporting questions of the open question bank into an exam bank: the rows
// the export's mode chooses become exam-bank records, appended in one batch
// through the writer the fill program uses. The question bank is only read.
#pragma once
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "authoring/export.h"
#include "authoring/program_state.h"
#include "recordstore/exam_bank.h"

namespace authoring {

enum class TargetKind { Unreadable, QuestionBank, ExamBank, Other, Busy };

// What the file at `path` is, from its first bytes or its SQLite schema; no
// password is needed and nothing is written. Busy: a SQLite file another
// program held past the wait, of unknown kind.
TargetKind export_target_kind(const std::string& path);

// A question bank checks the export box, an exam bank unchecks it; any other
// file leaves it as it is.
void set_box_by_target_kind(ExportForm& form, const std::string& path);

// The new-exam-bank button: the new bank's path goes into the target box
// (empty when none was made) and, when one was made, the box is unchecked.
void new_exam_bank_target(const ProgramState& s, ExportForm& form);

// Hands the questions the form's mode chooses from the open bank to `sink`
// in batches of at most s.examExportBatchQuestions questions (or about
// s.examExportBatchBytes of contents), in the order they are written: whole
// bank and search result in row order, ticked rows in list order, a random
// draw in random order. With `held` (the distinct box checked) a number in
// it or met before is skipped, and a random draw takes its count from the
// rest. The sink may move out of the batch; it returns false to stop.
// Unreadable when the bank cannot be read (the sink may have had batches).
enum class StreamEnd { Done, Stopped, Unreadable };
StreamEnd stream_exam_questions(ProgramState& s, ExportForm& form, const std::set<std::string>* held,
                                const std::function<bool(std::vector<recordstore::ExamQuestion>&)>& sink);

// The start-export button with the box unchecked, for an existing `target`:
// refuses a file that is no exam bank, opens it with the shared password or
// (only when the open says that password is wrong) one the user types, and
// appends the chosen questions all or nothing,
// batch by batch as they are read (a failure in any batch, running out of
// memory included, leaves the exam bank as it was). Every outcome ends with
// a message; the exam bank is closed again.
void export_to_exam_bank(ProgramState& s, ExportForm& form, const std::string& target);

}  // namespace authoring
