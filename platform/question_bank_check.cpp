#include "platform/question_bank_check.h"

#include <array>

#include "platform/files.h"
#include "platform/sqlite_db.h"
#include "platform/text.h"

namespace platform::sql {

BankCheck check_question_bank(const std::string& path) {
  if (!readable_regular_file(path)) return BankCheck::Unreadable;
  sqlite3* db = nullptr;
  std::string name = path[0] == '/' ? path : "./" + path;
  if (sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK || !make_defensive(db)) {
    sqlite3_close_v2(db);
    return BankCheck::Unreadable;
  }
  sqlite3_busy_timeout(db, kBankBusyWaitMs);
  const BankCheck result = check_question_table(db);
  sqlite3_close_v2(db);
  return result;
}

BankCheck check_question_table(sqlite3* db) {
  const std::array<const char*, 7> needed{"number", "content", "type", "keycount", "key", "value", "title"};
  std::array<bool, 7> seen{};
  // A bank another program is writing cannot be read for a moment; that
  // makes it nothing other than a bank.
  bool held = false;
  const auto busy = [&](int rc) {
    held = held || (rc & 0xFF) == SQLITE_BUSY;
    return rc;
  };
  sqlite3_stmt* st = nullptr;
  // Only an ordinary table with rowids will do: a view passes no question
  // row through, a virtual table (FTS5 and the like) runs code of its own
  // inside the connection, and the rows are addressed by rowid.
  bool is_table = busy(sqlite3_prepare_v2(db,
                                          "SELECT 1 FROM pragma_table_list WHERE schema = 'main' AND type = 'table' "
                                          "AND wr = 0 AND name = 't_question' COLLATE NOCASE",
                                          -1, &st, nullptr)) == SQLITE_OK &&
                  busy(sqlite3_step(st)) == SQLITE_ROW;
  sqlite3_finalize(st);
  st = nullptr;
  bool is_db =
      is_table && busy(sqlite3_prepare_v2(db, "PRAGMA table_info(t_question)", -1, &st, nullptr)) == SQLITE_OK;
  while (is_db && busy(sqlite3_step(st)) == SQLITE_ROW) {
    std::string col = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    for (size_t i = 0; i < needed.size(); ++i)
      if (equals_ignore_ascii_case(col, needed[i])) seen[i] = true;
  }
  sqlite3_finalize(st);
  if (held) return BankCheck::Busy;
  for (bool b : seen)
    if (!b) return BankCheck::NotQuestionBank;
  return BankCheck::Ok;
}

}  // namespace platform::sql
