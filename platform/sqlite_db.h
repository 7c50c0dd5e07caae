// A thin layer over SQLite 3: a database, a table cursor and a record set over
// one connection. SQL text and text values are GBK on this side and cross to
// SQLite as UTF-8; text read back comes as GBK; blobs pass unchanged. Values
// that come from users are bound as parameters, never pasted into SQL.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform::sql {

struct Text { std::string gbk; };      // stored as UTF-8 text (bytes that are not clean GBK: a BLOB)
struct Utf8 { std::string utf8; };     // already UTF-8 (file paths)
struct Blob { std::string bytes; };    // stored as a BLOB
using Value = std::variant<std::nullptr_t, long long, double, Text, Utf8, Blob>;
using Params = std::vector<Value>;

class Database {
 public:
  Database() = default;
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens an existing file (UTF-8 path). False when the path is empty, the
  // file cannot be opened for reading, or SQLite refuses it. SQLite reads the
  // header only at the first statement, so any readable file opens here.
  bool open(const std::string& path);
  bool is_open() const { return db_ != nullptr; }
  // True when the open file could only be opened read-only.
  bool read_only() const;
  // Forgets the connection, finishing every statement first.
  void close();

  // Runs one statement (GBK SQL) with bound values; false on failure.
  bool exec(const std::string& sql, const Params& params = {});
  bool begin() { return exec("BEGIN TRANSACTION"); }
  bool commit() { return exec("COMMIT TRANSACTION"); }
  bool vacuum() { return exec("VACUUM"); }
  bool in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }

  // The first column of the first row of a query, nullopt when no row.
  std::optional<Value> scalar(const std::string& sql, const Params& params = {});

  // The last SQLite error message (UTF-8), for diagnostics.
  std::string last_error() const;
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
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
  sqlite3_stmt* stmt_ = nullptr;
};

// A cursor over the rows of one table, addressed by rowid.
class Table {
 public:
  // Reads the column names and the ascending rowid list; false on failure.
  bool open(const std::string& table, Database& db);
  bool is_open() const { return db_ != nullptr; }
  void close();
  const std::vector<std::string>& columns() const { return columns_; }

  // Makes the first row current; false when the table is empty.
  bool first();
  // Makes current the first row at or after the current row's rowid that
  // meets `condition` (a GBK SQL expression with ? parameters). False when none.
  bool find(const std::string& condition, const Params& params = {});
  std::optional<long long> current_rowid() const;

  void add();   // pending values become a new row on update()
  void edit();  // pending values change the current row on update()
  void set(const std::string& column, Value v);
  // Writes the pending values; reloads the rowid list. False when nothing was
  // pending, no row is current for an edit, or SQLite failed.
  bool update();
  // Deletes the current row; reloads the rowid list.
  bool remove();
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
  ~RecordSet() { close(); }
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
  sqlite3_stmt* stmt_ = nullptr;
  bool eof_ = true;
  bool failed_ = false;
};

}  // namespace platform::sql
