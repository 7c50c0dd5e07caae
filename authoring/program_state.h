// bankeditor's program-wide state: made at start-up, released once at the end.
#pragma once
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "authoring/capture_state.h"
#include "platform/sqlite_db.h"

namespace authoring {

// Question type codes as stored in banks; 4 and 6 never occur.
enum QuestionType : int {
  SingleChoice = 1,
  MultipleChoice = 2,
  TrueFalse = 3,
  FillIn = 5,
  Subjective = 7,
};

struct ProgramState {
  platform::sql::Database bankDb;
  platform::sql::Table questionTable;
  platform::sql::RecordSet resultSet;
  bool bankIsOpen = false;
  std::string bankPath;  // UTF-8, as the file system names it
  // The highest rowid when the bank was opened (or compacted). Rows up to it
  // were written before, so their numbers cannot carry a later second.
  long long rowidAtOpen = 0;
  int currentType = 0;
  int pageOffset = 0;
  int rowsLoaded = 0;  // rows added by the last page load
  // Header sorting: flipped by every sorting click; the comparator's kind
  // (0 number, 1 text, 2 date) and direction.
  int headerSortAscending = 0;
  int listSortType = 1;
  int listSortAscending = 1;
  std::vector<std::string> typeNames;     // GBK, indexed by type code - 1
  std::vector<std::string> columnTitles;  // GBK
  int ieMajorVersion = 0;
  std::string lastNewNumber;
  std::string fontListText;  // GBK face names, each followed by ";"
  std::string sharedBankPassword;  // GBK; never shown or logged
  // An export into an exam bank holds at most this many questions, or
  // about this many bytes of their contents, in memory at a time.
  size_t examExportBatchQuestions = 4096;
  size_t examExportBatchBytes = size_t(32) << 20;
  CaptureState capture;
};

// The state of the running program; init_globals must have run.
ProgramState& state();
bool globals_ready();

// Creates the state: no bank open, empty tables.
void init_globals();
// Releases the state, closing the bank if still open. Safe to call twice.
void free_globals();

// Fills typeNames and columnTitles with their fixed texts.
void fill_type_names(ProgramState& s);

// The display name of a type code, empty for codes without one.
std::string type_name(const ProgramState& s, long long code);

// Ascending byte-wise (unsigned) selection sort, in place.
void sort_texts(std::vector<std::string>& texts);

// The major version from a version text: the integer value of its first
// two characters ("11.0" -> 11, "9.11" -> 9, "" -> 0).
int browser_major_version_from(const std::string& version_text);

// The browser engine's major version as the content code expects it. The
// embedded engine shows inline pictures itself, so it reports "11.0"
// unless suite.ini sets [editor] browser_version.
int browser_major_version();

}  // namespace authoring
