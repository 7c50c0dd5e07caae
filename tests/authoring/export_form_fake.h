// The export group's controls as plain members, for driving the export logic.
#pragma once
#include <string>
#include <vector>

#include "authoring/export.h"

namespace authoring::test_support {

// Each override only returns or stores a public member, so a test sets the fields before an export
// and reads them back afterwards; no value is checked here.
struct FakeForm : ExportForm {
  std::string target;
  ExportMode chosen = ExportMode::All;
  bool unique = false;
  int type_index = 0;
  // Held as text, the way the form supplies it; the tests use "1", "200" and "-5".
  std::string count = "200";
  std::vector<std::string> ticked;
  SearchClause where;
  bool question_bank = true;
  int progress_shown = 0, progress_hidden = 0;
  std::string target_text() override { return target; }
  void set_target_text(const std::string& t) override { target = t; }
  ExportMode mode() override { return chosen; }
  bool distinct() override { return unique; }
  int random_type_index() override { return type_index; }
  std::string random_count_text() override { return count; }
  std::vector<std::string> ticked_numbers() override { return ticked; }
  SearchClause search_where() override { return where; }
  // Counts calls per argument, true into progress_shown and false into progress_hidden, so a test
  // can see that each show is paired with a hide.
  void show_progress(bool shown) override { ++(shown ? progress_shown : progress_hidden); }
  bool to_question_bank() override { return question_bank; }
  void set_to_question_bank(bool checked) override { question_bank = checked; }
};

}  // namespace authoring::test_support
