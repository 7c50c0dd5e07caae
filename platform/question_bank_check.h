// The one test of whether a SQLite file is a question bank, shared by
// bankeditor and the fill program so that both take and refuse the same files.
#pragma once
#include <sqlite3.h>

#include <string>

namespace platform::sql {

// How long a bank another program is writing is waited for before it is
// called busy: as long as the exam-bank locks wait.
inline constexpr int kBankBusyWaitMs = 2000;

enum class BankCheck { Ok, Unreadable, NotQuestionBank, Busy };

// Whether `path` is a readable SQLite file with a usable t_question (an
// ordinary table with rowids holding every column of a question row).
// Reads the file only; Unreadable when it is no readable regular file or
// SQLite will not open it; Busy when another program held it past
// kBankBusyWaitMs, which says nothing of what it is.
BankCheck check_question_bank(const std::string& path);

// The same test of t_question on a connection already open: Ok,
// NotQuestionBank (also when the file is no database at all), or Busy when
// the connection's own wait for another program's lock ran out.
BankCheck check_question_table(sqlite3* db);

}  // namespace platform::sql
