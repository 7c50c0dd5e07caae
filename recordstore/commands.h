// The database commands the programs call. Each works on the process-wide
// registry and its current database, keeps its result code in the calling
// thread's last error (DbLastError) and reports success as true. No command
// shows a message or lets a failure escape, except DbReadField, which ends
// the program with a run-time error when it cannot name a field.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recordstore/data_file.h"
#include "recordstore/database.h"
#include "recordstore/db_error.h"

namespace recordstore {

// The calling thread's last result: 0 or a negative DbError code.
DbError DbLastError();

enum class ValueKind {
  UInt8Value,
  ShortValue,
  IntValue,
  Int64Value,
  FloatValue,
  DoubleValue,
  BoolValue,
  DateTimeValue,
  SubPointerValue,
  TextValue,
  BytesValue,
};

// The typed value of a field. Numbers sit in `integer` (UInt8, Short, Int,
// Int64, SubPointer) or `real` (Float, Double, DateTime); texts (GBK, without
// the NUL) and byte arrays in `bytes`.
struct FieldValue {
  ValueKind kind = ValueKind::IntValue;
  int64_t integer = 0;
  double real = 0;
  bool flag = false;
  std::string bytes;

  // The value as an integer (reals truncated toward zero, saturating).
  int64_t asInteger() const;
  // The value as a real.
  double asReal() const;
};

// Options of DbOpen; every one may be left out.
struct DbOpenOptions {
  std::optional<std::string> alias;
  bool readOnly = false;
  // 1 others may read and write, 2 not read, 3 not write, 4 (or anything
  // else) neither; left out: others may read and write.
  std::optional<int32_t> share;
  std::optional<std::string> password;  // GBK; "?" asks the user
  std::vector<std::string> indexFiles;  // empty names are skipped
};

bool DbCreate(const std::string& fileName, const std::vector<FieldInf>& fields);
bool DbOpen(const std::string& fileName, const DbOpenOptions& options = {});
// Closes the database named by alias, title or full path; the current one
// when the name is left out.
void DbClose(std::optional<std::string_view> name = std::nullopt);
void DbGoFirst();
bool DbSkip(int32_t n = 1);
bool DbIsAfterLast();
// A field of the current record, named ignoring ASCII case or given by its
// 1-based position (reals truncated toward zero). No current database, no
// such field: run-time error. A failed read: the empty value of the field's
// kind, with the code in DbLastError.
FieldValue DbReadField(std::string_view name);
FieldValue DbReadField(int32_t position);
FieldValue DbReadField(int64_t position);  // by its low 32 bits
FieldValue DbReadField(double position);
// Sets, changes or removes (empty text) the current database's password.
bool DbSetPassword(std::string_view password = {});

// Closes every open database.
void DbCloseAll();
// currentRecord + 1 of the current database; 0 (and -67) without one.
int32_t DbRecordNumber();
// Goes to the 1-based record, clamped to the first and last record.
bool DbGoTo(int32_t n);

// Reads the named fields of the current database's records from the
// 1-based record `from` on, at most `limit` of them (-1: to the last), in
// batches (Database::readRecords): values holds field k of the n-th record
// read at n * names.size() + k. A name that is no field gives -61, a memo
// field -46. On failure *failedRecord (when given) is the 1-based record
// that could not be read, 0 when the record count could not be.
bool DbReadRecords(int32_t from, int32_t limit, const std::vector<std::string>& names, std::vector<FieldValue>& values,
                   int32_t* failedRecord = nullptr);

// The same records walked without holding them: the visitor gets the
// record count first (expect), then each record's values in the order of
// the names (valid only during the call). Memory beyond what the visitor
// keeps stays within a few megabytes, however many records there are.
class RecordVisitor {
 public:
  virtual ~RecordVisitor() = default;
  virtual void expect(int32_t /*records*/) {}
  virtual void record(int32_t recordNumber, const FieldValue* values) = 0;
};
bool DbForEachRecord(int32_t from, int32_t limit, const std::vector<std::string>& names, RecordVisitor& visitor,
                     int32_t* failedRecord = nullptr);

// Whether the current database has a field of that name, without the fatal
// path: for refusing a foreign file with a message.
bool DbHasField(std::string_view name);
// Appends a record to the current database (Database::appendRecord).
bool DbAppendRecord(const std::vector<FieldInput>& values);

// For tests: replaces the fatal run-time error of DbReadField. The function
// gets the GBK error text; when it returns, DbReadField gives an empty
// IntValue. An empty function restores the platform's routine.
void setRuntimeErrorForTests(std::function<void(const std::string&)> handler);

}  // namespace recordstore
