// A thin layer over SQLite 3: a database, a table cursor and a record set over
// one connection. SQL text and text values are GBK on this side and cross to
// SQLite as UTF-8; text read back comes as GBK; blobs pass unchanged. Values
// that come from users are bound as parameters, never pasted into SQL.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform::sql {

class RecordSet;

struct Text { std::string gbk; };      // stored as UTF-8 text (bytes that are not clean GBK: a BLOB)
struct Utf8 { std::string utf8; };     // already UTF-8 (file paths)
struct Blob { std::string bytes; };    // stored as a BLOB
using Value = std::variant<std::nullptr_t, long long, double, Text, Utf8, Blob>;
using Params = std::vector<Value>;

// Sets a connection so that the file's triggers and views do not run and its
// schema is not trusted (SQLite's defensive mode). False when SQLite refuses.
bool make_defensive(sqlite3* db);

class Database {
 public:
  Database() = default;
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens an existing file (UTF-8 path). False when the path is empty, the
  // file cannot be opened for reading, or SQLite refuses it. SQLite reads the
  // header only at the first statement, so any readable file opens here.
  // Files come from anywhere: triggers and views stored in them never run,
  // and their schema cannot call functions with side effects.
  bool open(const std::string& path);
  bool is_open() const { return db_ != nullptr; }
  // True when the open file could only be opened read-only.
  bool read_only() const;
  // Closes the record sets open on it, then the connection. Statements that
  // SQLite itself prepared (a virtual table's own) are its to finish.
  void close();

  // How long a statement waits for another connection's lock before it
  // fails with SQLITE_BUSY (0, the default: not at all).
  void wait_when_busy(int ms);

  // Runs one statement (GBK SQL) with bound values; false on failure.
  bool exec(const std::string& sql, const Params& params = {});
  // Begin while a transaction is open, or commit while none is, is refused
  // without counting as a failure.
  bool begin() { return !in_transaction() && exec("BEGIN TRANSACTION"); }
  bool commit() { return in_transaction() && exec("COMMIT TRANSACTION"); }
  // Takes back the open transaction, if any: a commit SQLite refused leaves
  // its transaction open, and with it a lock that keeps every other program
  // from writing (or, once it waited to commit, from reading).
  void rollback();
  // Runs `work` in a transaction that takes the write lock when it begins
  // (waiting as wait_when_busy allows), so that another program's lock
  // refuses it before anything is done. Committed when `work` returns true;
  // otherwise, and when the begin or the commit is refused, rolled back, so
  // that nothing of it stays and no lock outlives the call. False when it
  // was not committed; last_error() then says why (unless `work` failed
  // without SQLite). Not for a connection that has a transaction open.
  bool write_transaction(const std::function<bool()>& work);
  // Whether the last failure was another connection's lock held past the wait.
  bool busy() const { return failure_code_ == SQLITE_BUSY || failure_code_ == SQLITE_LOCKED; }
  bool vacuum() { return exec("VACUUM"); }
  bool in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }

  // The first column of the first row of a query, nullopt when no row.
  std::optional<Value> scalar(const std::string& sql, const Params& params = {});

  // The message (UTF-8) and primary result code (SQLITE_FULL, SQLITE_READONLY,
  // ...) of the last statement that failed, kept until the next failure: a
  // rollback after it does not replace it with "not an error".
  std::string last_error() const;
  int last_error_code() const { return failure_code_; }
  // Called by the statements of this connection when SQLite refuses one.
  void note_failure();
  sqlite3* handle() const { return db_; }

 private:
  friend class RecordSet;
  sqlite3* db_ = nullptr;
  // The record sets open on this connection, which hold statements past a call.
  std::vector<RecordSet*> record_sets_;
  int failure_code_ = SQLITE_OK;
  std::string failure_;
};

// A prepared statement that binds its values and frees itself.
class Statement {
 public:
  Statement(Database& db, const std::string& sql, const Params& params = {});
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return stmt_ != nullptr; }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step();
  sqlite3_stmt* get() const { return stmt_; }

 private:
  Database& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// A cursor over the rows of one table, addressed by rowid. Its own writes
// keep the rowid list current without reading the table again; a row that
// another statement wrote joins the list when find() meets it.
class Table {
 public:
  // Reads the column names and the ascending rowid list; false on failure.
  bool open(const std::string& table, Database& db);
  bool is_open() const { return db_ != nullptr; }
  void close();
  const std::vector<std::string>& columns() const { return columns_; }

  // Makes the first row current; false when the list is empty (find() from
  // there still sees rows that other statements added).
  bool first();
  // Makes current the first row of the table at or after the current row
  // (from the first row: anywhere) that meets `condition` (a GBK SQL
  // expression with ? parameters). False when none.
  bool find(const std::string& condition, const Params& params = {});
  std::optional<long long> current_rowid() const;

  void add();   // pending values become a new row on update()
  void edit();  // pending values change the current row on update()
  void set(const std::string& column, Value v);
  // Writes the pending values; a new row joins the rowid list and becomes
  // current. False when nothing was pending, no row is current for an edit,
  // or SQLite failed.
  bool update();
  // Deletes the current row and drops it from the list; the row after it
  // becomes current.
  bool remove();
  // The rows of the list: those read at open, its own writes and the rows
  // find() met.
  size_t count() const { return rowids_.size(); }

 private:
  bool reload();
  Database* db_ = nullptr;
  std::string name_;
  std::vector<std::string> columns_;
  std::vector<long long> rowids_;
  size_t current_ = 0;
  enum class Mode { None, Add, Edit } mode_ = Mode::None;
  std::vector<std::pair<std::string, Value>> pending_;
};

// The rows of a SELECT, read column by name.
class RecordSet {
 public:
  RecordSet() = default;
  ~RecordSet() { close(); }
  RecordSet(const RecordSet&) = delete;
  RecordSet& operator=(const RecordSet&) = delete;
  // Prepares and moves to the first row. False when SQLite refuses the query.
  bool open(Database& db, const std::string& sql, const Params& params = {});
  void close();
  bool rewind();
  bool next();
  bool eof() const { return eof_; }
  // True when the last step ended with an error (a damaged or locked file)
  // rather than after the last row.
  bool failed() const { return failed_; }

  std::string text(const std::string& column) const;   // GBK; "" for NULL
  std::string bytes(const std::string& column) const;  // raw bytes of a BLOB or text
  long long integer(const std::string& column) const;
  double real(const std::string& column) const;
  bool is_null(const std::string& column) const;

 private:
  int index_of(const std::string& column) const;
  Database* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool eof_ = true;
  bool failed_ = false;
};

}  // namespace platform::sql
