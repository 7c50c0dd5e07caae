#include "platform/sqlite_db.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "platform/gbk.h"
#include "platform/text.h"

namespace platform::sql {
namespace {

// False when a value cannot be bound (larger than SQLite takes), so the
// statement is refused instead of running with that value as NULL.
bool bind_all(sqlite3_stmt* stmt, const Params& params) {
  auto text = [&](int n, const std::string& t) {
    return sqlite3_bind_text64(stmt, n, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  };
  auto blob = [&](int n, const std::string& b) { return sqlite3_bind_blob64(stmt, n, b.data(), b.size(), SQLITE_TRANSIENT); };
  for (size_t i = 0; i < params.size(); ++i) {
    int n = static_cast<int>(i + 1);
    int rc = std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            return sqlite3_bind_null(stmt, n);
          } else if constexpr (std::is_same_v<T, long long>) {
            return sqlite3_bind_int64(stmt, n, v);
          } else if constexpr (std::is_same_v<T, double>) {
            return sqlite3_bind_double(stmt, n, v);
          } else if constexpr (std::is_same_v<T, Text>) {
            std::string u = gbk_to_utf8(v.gbk);
            // Bytes that are not clean GBK (a lone lead byte, an undefined
            // code) would come back altered through UTF-8; they are kept as
            // they are, as a BLOB, which reads back as the same bytes.
            return utf8_to_gbk(u) != v.gbk ? blob(n, v.gbk) : text(n, u);
          } else if constexpr (std::is_same_v<T, Utf8>) {
            return text(n, v.utf8);
          } else {
            return blob(n, v.bytes);
          }
        },
        params[i]);
    if (rc != SQLITE_OK) return false;
  }
  return true;
}

Value column_value(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: return sqlite3_column_int64(stmt, i);
    case SQLITE_FLOAT: return sqlite3_column_double(stmt, i);
    case SQLITE_TEXT: {
      const char* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      return Text{utf8_to_gbk(std::string(p ? p : "", sqlite3_column_bytes(stmt, i)))};
    }
    case SQLITE_BLOB: {
      const char* p = static_cast<const char*>(sqlite3_column_blob(stmt, i));
      return Blob{std::string(p ? p : "", sqlite3_column_bytes(stmt, i))};
    }
    default: return nullptr;
  }
}

}  // namespace

bool make_defensive(sqlite3* db) {
  // A file's own SQL (a trigger deleting rows on a save, a view standing in
  // for a table) must not run; nor may its schema reach risky functions.
  int off = 1, on = 0;
  return sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &off) == SQLITE_OK && off == 0 &&
         sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, &off) == SQLITE_OK && off == 0 &&
         sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &off) == SQLITE_OK && off == 0 &&
         sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &on) == SQLITE_OK && on == 1;
}

Database::~Database() { close(); }

bool Database::open(const std::string& path) {
  close();
  if (path.empty()) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  ::close(fd);
  // A relative name starting with "file:" would be read as a URI.
  std::string name = (path[0] != '/' && path.rfind("file:", 0) == 0) ? "./" + path : path;
  int rc = sqlite3_open_v2(name.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK || !make_defensive(db_)) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return false;
  }
  failure_code_ = SQLITE_OK;
  failure_.clear();
  return true;
}

bool Database::read_only() const { return db_ && sqlite3_db_readonly(db_, "main") == 1; }

void Database::close() {
  if (!db_) return;
  // A statement left unfinished would keep the connection alive. Only this
  // layer's own are finished here: a virtual table (FTS5) prepares
  // statements of its own and finishes them when the connection closes.
  while (!record_sets_.empty()) record_sets_.back()->close();
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

void Database::wait_when_busy(int ms) {
  if (db_) sqlite3_busy_timeout(db_, ms);
}

void Database::rollback() {
  if (in_transaction()) exec("ROLLBACK TRANSACTION");
}

bool Database::write_transaction(const std::function<bool()>& work) {
  if (!db_) return false;
  if (!exec("BEGIN IMMEDIATE TRANSACTION")) return false;
  if (work() && exec("COMMIT TRANSACTION")) return true;
  rollback();
  return false;
}

bool Database::exec(const std::string& sql, const Params& params) {
  if (!db_) return false;
  Statement st(*this, sql, params);
  if (!st.ok()) return false;
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
  }
  return rc == SQLITE_DONE;
}

std::optional<Value> Database::scalar(const std::string& sql, const Params& params) {
  if (!db_) return std::nullopt;
  Statement st(*this, sql, params);
  if (!st.ok() || st.step() != SQLITE_ROW) return std::nullopt;
  return column_value(st.get(), 0);
}

std::string Database::last_error() const {
  if (!db_) return "no database";
  return failure_code_ == SQLITE_OK ? sqlite3_errmsg(db_) : failure_;
}

void Database::note_failure() {
  if (!db_) return;
  failure_code_ = sqlite3_errcode(db_) & 0xFF;
  if (failure_code_ == SQLITE_OK) failure_code_ = SQLITE_ERROR;
  failure_ = sqlite3_errmsg(db_);
}

namespace {

// Prepares UTF-8 of the GBK `sql` and binds; nullptr (the failure noted) when refused.
sqlite3_stmt* prepare(Database& db, const std::string& sql, const Params& params) {
  if (!db.handle()) return nullptr;
  std::string u = gbk_to_utf8(sql);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db.handle(), u.c_str(), static_cast<int>(u.size()), &stmt, nullptr) != SQLITE_OK ||
      !bind_all(stmt, params)) {
    db.note_failure();
    sqlite3_finalize(stmt);
    return nullptr;
  }
  return stmt;
}

}  // namespace

Statement::Statement(Database& db, const std::string& sql, const Params& params)
    : db_(db), stmt_(prepare(db, sql, params)) {}

Statement::~Statement() { sqlite3_finalize(stmt_); }

int Statement::step() {
  if (!stmt_) return SQLITE_MISUSE;
  int rc = sqlite3_step(stmt_);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) db_.note_failure();
  return rc;
}

// ---- Table ----

bool Table::open(const std::string& table, Database& db) {
  close();
  if (!db.is_open()) return false;
  Statement info(db, "PRAGMA table_info(\"" + table + "\")");
  if (!info.ok()) return false;
  std::vector<std::string> cols;
  while (info.step() == SQLITE_ROW) cols.push_back(reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1)));
  if (cols.empty()) return false;
  db_ = &db;
  name_ = table;
  columns_ = std::move(cols);
  if (!reload()) {
    close();
    return false;
  }
  return true;
}

void Table::close() {
  db_ = nullptr;
  columns_.clear();
  rowids_.clear();
  pending_.clear();
  mode_ = Mode::None;
  current_ = 0;
}

bool Table::reload() {
  Statement st(*db_, "SELECT rowid FROM \"" + name_ + "\" ORDER BY rowid");
  if (!st.ok()) return false;
  rowids_.clear();
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) rowids_.push_back(sqlite3_column_int64(st.get(), 0));
  if (current_ > rowids_.size()) current_ = rowids_.size();
  return rc == SQLITE_DONE;
}

bool Table::first() {
  current_ = 0;
  return !rowids_.empty();
}

std::optional<long long> Table::current_rowid() const {
  if (!db_ || current_ >= rowids_.size()) return std::nullopt;
  return rowids_[current_];
}

bool Table::find(const std::string& condition, const Params& params) {
  if (!db_ || (current_ > 0 && current_ >= rowids_.size())) return false;
  // From the first row the search starts below any rowid, so that rows
  // another statement added before it count too.
  Params all{current_ == 0 ? std::numeric_limits<long long>::min() : rowids_[current_]};
  all.insert(all.end(), params.begin(), params.end());
  Statement st(*db_, "SELECT rowid FROM \"" + name_ + "\" WHERE rowid >= ? AND (" + condition + ") ORDER BY rowid LIMIT 1",
               all);
  if (!st.ok() || st.step() != SQLITE_ROW) return false;
  // A row another statement wrote since the list was read joins it here,
  // which spares reading every rowid again to see it.
  const long long id = sqlite3_column_int64(st.get(), 0);
  auto at = std::lower_bound(rowids_.begin() + static_cast<std::ptrdiff_t>(current_), rowids_.end(), id);
  if (at == rowids_.end() || *at != id) at = rowids_.insert(at, id);
  current_ = static_cast<size_t>(at - rowids_.begin());
  return true;
}

void Table::add() {
  mode_ = Mode::Add;
  pending_.clear();
}

void Table::edit() {
  mode_ = Mode::Edit;
  pending_.clear();
}

void Table::set(const std::string& column, Value v) {
  for (auto& [c, val] : pending_)
    if (equals_ignore_ascii_case(c, column)) {
      val = std::move(v);
      return;
    }
  pending_.emplace_back(column, std::move(v));
}

bool Table::update() {
  if (!db_ || mode_ == Mode::None || pending_.empty()) return false;
  std::string sql;
  Params params;
  for (auto& p : pending_) params.push_back(std::move(p.second));  // a content may be megabytes
  if (mode_ == Mode::Add) {
    std::string names, marks;
    for (auto& p : pending_) {
      names += (names.empty() ? "\"" : ", \"") + p.first + "\"";
      marks += marks.empty() ? "?" : ", ?";
    }
    sql = "INSERT INTO \"" + name_ + "\" (" + names + ") VALUES (" + marks + ")";
  } else {
    auto id = current_rowid();
    if (!id) return false;
    std::string sets;
    for (auto& p : pending_) sets += (sets.empty() ? "\"" : ", \"") + p.first + "\" = ?";
    sql = "UPDATE \"" + name_ + "\" SET " + sets + " WHERE rowid = ?";
    params.push_back(*id);
  }
  const bool adding = mode_ == Mode::Add;
  mode_ = Mode::None;
  pending_.clear();
  if (!db_->exec(sql, params)) return false;
  if (adding) {
    // The new row joins the list in its place (SQLite gives it the highest
    // rowid unless that is taken), so the list need not be read again.
    const long long id = sqlite3_last_insert_rowid(db_->handle());
    auto at = std::lower_bound(rowids_.begin(), rowids_.end(), id);
    if (at == rowids_.end() || *at != id) at = rowids_.insert(at, id);
    current_ = static_cast<size_t>(at - rowids_.begin());
  }
  return true;
}

bool Table::remove() {
  auto id = current_rowid();
  if (!id) return false;
  if (!db_->exec("DELETE FROM \"" + name_ + "\" WHERE rowid = ?", {*id})) return false;
  rowids_.erase(rowids_.begin() + static_cast<std::ptrdiff_t>(current_));
  return true;
}

// ---- RecordSet ----

bool RecordSet::open(Database& db, const std::string& sql, const Params& params) {
  close();
  stmt_ = prepare(db, sql, params);
  if (!stmt_) return false;
  db_ = &db;
  db.record_sets_.push_back(this);
  next();
  return true;
}

void RecordSet::close() {
  if (db_) std::erase(db_->record_sets_, this);
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  db_ = nullptr;
  eof_ = true;
  failed_ = false;
}

bool RecordSet::rewind() {
  if (!stmt_) return false;
  sqlite3_reset(stmt_);
  return next();
}

bool RecordSet::next() {
  if (!stmt_) return false;
  int rc = sqlite3_step(stmt_);
  eof_ = rc != SQLITE_ROW;
  failed_ = eof_ && rc != SQLITE_DONE;
  if (failed_ && db_) db_->note_failure();
  // Reset at the end, so the statement holds no read lock (VACUUM and
  // DETACH refuse while a statement is in progress).
  if (eof_) sqlite3_reset(stmt_);
  return !eof_;
}

int RecordSet::index_of(const std::string& column) const {
  if (!stmt_ || eof_) return -1;
  int n = sqlite3_column_count(stmt_);
  for (int i = 0; i < n; ++i)
    if (equals_ignore_ascii_case(sqlite3_column_name(stmt_, i), column)) return i;
  return -1;
}

std::string RecordSet::text(const std::string& column) const {
  int i = index_of(column);
  if (i < 0) return {};
  Value v = column_value(stmt_, i);
  if (auto* t = std::get_if<Text>(&v)) return t->gbk;
  if (auto* b = std::get_if<Blob>(&v)) return b->bytes;
  if (auto* n = std::get_if<long long>(&v)) return int_to_text(*n);
  if (auto* d = std::get_if<double>(&v)) return double_to_text(*d);
  return {};
}

std::string RecordSet::bytes(const std::string& column) const {
  int i = index_of(column);
  if (i < 0) return {};
  const char* p = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
  return std::string(p ? p : "", sqlite3_column_bytes(stmt_, i));
}

long long RecordSet::integer(const std::string& column) const {
  int i = index_of(column);
  return i < 0 ? 0 : sqlite3_column_int64(stmt_, i);
}

double RecordSet::real(const std::string& column) const {
  int i = index_of(column);
  return i < 0 ? 0 : sqlite3_column_double(stmt_, i);
}

bool RecordSet::is_null(const std::string& column) const {
  int i = index_of(column);
  return i < 0 || sqlite3_column_type(stmt_, i) == SQLITE_NULL;
}

}  // namespace platform::sql
