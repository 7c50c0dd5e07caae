/*
 * Carries out the database commands: each one clears the calling thread's last error, asks the
 * registry for the current database, runs the database call, and stores the resulting code where
 * DbLastError reads it. Most calls go through guarded, so exceptions come back as codes instead.
 * Single field reads pass through readField, readFieldOf and fillValue, which turns a field's
 * value bytes into a FieldValue of that field's kind. The batch reads reuse fillValue for every
 * value. Errors that cannot be reported as codes go to fatal, which converts its UTF-8 text to GBK
 * and passes it to the test handler or to the platform's run-time error.
 */
#include "recordstore/commands.h"

#include <cmath>
#include <cstring>
#include <new>

#include "platform/gbk.h"
#include "platform/runtime_error.h"

namespace recordstore {

namespace {

// Each thread has its own copy, so one thread's commands never overwrite another thread's result.
thread_local DbError lastError = 0;

DbError& last() { return lastError; }

// Built on first use; while it is empty, fatal falls through to the platform routine.
std::function<void(const std::string&)>& runtimeErrorOverride() {
  static std::function<void(const std::string&)> f;
  return f;
}

// When a test handler is set this returns to the caller, so every caller must still return a value
// of its own after calling it.
void fatal(const char* utf8) {
  const std::string text = platform::gbk(utf8);
  if (runtimeErrorOverride()) {
    runtimeErrorOverride()(text);
    return;
  }
  platform::runtime_error(text);
}

Database* current() { return DatabaseRegistry::instance().current(); }

// No exception leaves a command: memory running out is -45, anything else -1.
template <typename F>
DbError guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return kErrNoMemory;
  } catch (...) {
    return kErrUnknown;
  }
}

// Any type not listed here, text types included, maps to TextValue.
ValueKind kindOf(int32_t type) {
  switch (FieldType(type)) {
    case FieldType::UInt8: return ValueKind::UInt8Value;
    case FieldType::Short: return ValueKind::ShortValue;
    case FieldType::Int: return ValueKind::IntValue;
    case FieldType::Int64: return ValueKind::Int64Value;
    case FieldType::Float: return ValueKind::FloatValue;
    case FieldType::Double: return ValueKind::DoubleValue;
    case FieldType::Bool: return ValueKind::BoolValue;
    case FieldType::DateTime: return ValueKind::DateTimeValue;
    case FieldType::SubPointer: return ValueKind::SubPointerValue;
    case FieldType::Bytes: return ValueKind::BytesValue;
    default: return ValueKind::TextValue;
  }
}

// Copies at most sizeof(T) bytes, and the rest of v stays zero. For example, an empty string gives
// 0, and two bytes loaded as int32_t fill only the first two bytes of v.
template <typename T>
T load(const std::string& bytes) {
  T v{};
  std::memcpy(&v, bytes.data(), std::min(sizeof v, bytes.size()));
  return v;
}

void fillValue(FieldValue& value, std::string bytes);
FieldValue readFieldOf(int64_t position);

// Reads field `position` (1-based) of the current record; the fatal errors
// have been dealt with unless noted.
FieldValue readField(int64_t position) {
  // An exception here yields a fresh FieldValue, so its kind is IntValue whatever the field's
  // type.
  try {
    return readFieldOf(position);
  } catch (const std::bad_alloc&) {
    last() = kErrNoMemory;
  } catch (...) {
    last() = kErrUnknown;
  }
  return FieldValue();
}

FieldValue readFieldOf(int64_t position) {
  Database* db = current();
  FieldValue value;
  if (!db) {
    fatal("未指定当前数据库或者指定数据库未打开");
    return value;
  }
  // Checks the range before narrowing. Position 0, negative positions and positions above
  // INT32_MAX all give nullptr and lead to the fatal path.
  const FieldDescriptor* field = position >= 1 && position <= INT32_MAX ? db->fieldAt(int32_t(position - 1)) : nullptr;
  if (!field) {
    fatal("指定字段不存在");
    return value;
  }
  // The kind is set before the read, so a failed read still returns the field's kind with zero or
  // empty contents.
  value.kind = kindOf(field->type());
  std::string bytes;
  last() = db->readFieldAt(int32_t(position - 1), bytes);
  if (last() != kOk) return value;
  fillValue(value, std::move(bytes));
  return value;
}

// The typed value from the value bytes of a field of value.kind.
void fillValue(FieldValue& value, std::string bytes) {
  switch (value.kind) {
    case ValueKind::UInt8Value: value.integer = load<uint8_t>(bytes); break;
    case ValueKind::ShortValue: value.integer = load<int16_t>(bytes); break;
    case ValueKind::IntValue: value.integer = load<int32_t>(bytes); break;
    case ValueKind::Int64Value: value.integer = load<int64_t>(bytes); break;
    case ValueKind::SubPointerValue: value.integer = load<uint32_t>(bytes); break;
    case ValueKind::FloatValue: value.real = load<float>(bytes); break;
    case ValueKind::DoubleValue:
    case ValueKind::DateTimeValue: value.real = load<double>(bytes); break;
    // Booleans are stored in 16 bits, and any nonzero value counts as true.
    case ValueKind::BoolValue: value.flag = load<int16_t>(bytes) != 0; break;
    case ValueKind::TextValue:
      value.bytes = std::move(bytes);
      // A text's last byte is its terminator; an empty text stays empty.
      if (!value.bytes.empty()) value.bytes.pop_back();  // the NUL
      break;
    case ValueKind::BytesValue: value.bytes = std::move(bytes); break;
  }
}

}  // namespace

DbError DbLastError() { return last(); }

int64_t FieldValue::asInteger() const {
  switch (kind) {
    case ValueKind::FloatValue:
    case ValueKind::DoubleValue:
    case ValueKind::DateTimeValue:
      // NaN gives 0. The bounds of ±9.2e18 lie just inside the int64_t range, so the conversion
      // cannot overflow: 1e19 gives INT64_MAX, and -3.7 gives -3.
      if (std::isnan(real)) return 0;
      if (real >= 9.2e18) return INT64_MAX;
      if (real <= -9.2e18) return INT64_MIN;
      return int64_t(real);
    // True converts to -1, so asReal gives -1.0 for it.
    case ValueKind::BoolValue: return flag ? -1 : 0;
    case ValueKind::TextValue:
    case ValueKind::BytesValue: return 0;
    default: return integer;
  }
}

double FieldValue::asReal() const {
  switch (kind) {
    case ValueKind::FloatValue:
    case ValueKind::DoubleValue:
    case ValueKind::DateTimeValue: return real;
    default: return double(asInteger());
  }
}

bool DbCreate(const std::string& fileName, const std::vector<FieldInf>& fields) {
  last() = 0;
  last() = guarded([&] { return createDatabase(fileName, fields); });
  return last() == kOk;
}

bool DbOpen(const std::string& fileName, const DbOpenOptions& options) {
  last() = 0;
  // 1 to 4 become 0 to 3; any other mode denies both, as 4 does.
  const int32_t mode = options.share.value_or(1);
  const int32_t share = mode >= 1 && mode <= 4 ? mode - 1 : 3;
  last() = guarded([&] {
    std::vector<std::string> indexes;
    for (const auto& name : options.indexFiles)
      if (!name.empty()) indexes.push_back(name);
    return DatabaseRegistry::instance().open(fileName, options.password.value_or(std::string()), options.readOnly,
                                             share, options.alias.value_or(std::string()), indexes);
  });
  return last() == kOk;
}

void DbClose(std::optional<std::string_view> name) {
  last() = 0;
  // A missing name turns into an empty view, which the registry takes as the current database.
  DatabaseRegistry::instance().close(name.value_or(std::string_view()));
}

void DbGoFirst() {
  last() = 0;
  // currentRecord counts from 0, so this is the first record.
  if (Database* db = current())
    db->currentRecord = 0;
  else
    last() = kErrNoCurrentDatabase;
}

bool DbSkip(int32_t n) {
  Database* db = current();
  last() = db ? db->skip(n) : kErrNoCurrentDatabase;
  return last() == kOk;
}

bool DbIsAfterLast() {
  Database* db = current();
  if (!db) {
    last() = kErrNoCurrentDatabase;
    return false;
  }
  // The result stays true unless isAfterLast sets it to false.
  bool flag = true;
  last() = db->isAfterLast(flag);
  return flag;
}

FieldValue DbReadField(std::string_view name) {
  last() = 0;
  Database* db = current();
  // With no database, position 0 still reaches readFieldOf, which reports the missing database
  // through fatal.
  if (!db) return readField(0);
  return readField(int64_t(db->findFieldIndex(name)) + 1);
}

FieldValue DbReadField(int32_t position) {
  last() = 0;
  return readField(position);
}

FieldValue DbReadField(int64_t position) {
  last() = 0;
  // The low 32 bits are read as a signed number: 4294967298 gives 2, and 4294967295 gives -1,
  // which names no field.
  return readField(int32_t(uint32_t(uint64_t(position))));
}

FieldValue DbReadField(double position) {
  last() = 0;
  // A position no 32-bit number can hold names no field.
  const bool fits = std::fabs(position) < 2147483648.0;
  return readField(fits ? int64_t(position) : 0);
}

bool DbSetPassword(std::string_view password) {
  last() = 0;
  Database* db = current();
  last() = db ? guarded([&] { return db->setPassword(password); }) : kErrNoCurrentDatabase;
  return last() == kOk;
}

void DbCloseAll() {
  last() = 0;
  DatabaseRegistry::instance().closeAll();
}

int32_t DbRecordNumber() {
  last() = 0;
  Database* db = current();
  if (!db) {
    last() = kErrNoCurrentDatabase;
    return 0;
  }
  // Turns the 0-based currentRecord into a 1-based number.
  return int32_t(int64_t(db->currentRecord) + 1);
}

bool DbGoTo(int32_t n) {
  Database* db = current();
  if (!db) {
    last() = kErrNoCurrentDatabase;
    return false;
  }
  // The subtraction is done in 64 bits and floored at INT32_MIN, so n == INT32_MIN cannot
  // overflow.
  last() = db->goToRecord(int32_t(std::max<int64_t>(INT32_MIN, int64_t(n) - 1)));
  return last() == kOk;
}

bool DbReadRecords(int32_t from, int32_t limit, const std::vector<std::string>& names, std::vector<FieldValue>& values,
                   int32_t* failedRecord) {
  last() = 0;
  values.clear();
  if (failedRecord) *failedRecord = 0;
  Database* db = current();
  if (!db) {
    last() = kErrNoCurrentDatabase;
    return false;
  }
  // This starts at -1 so that a failure before any record reports *failedRecord as 0.
  int32_t failedAt = -1;
  last() = guarded([&]() -> DbError {
    std::vector<int32_t> fields;
    for (const auto& name : names) fields.push_back(db->findFieldIndex(name));
    std::vector<std::string> bytes;
    int32_t records = 0;
    // A from of 0 or below starts at the first record.
    DbError rc = db->readRecords(int32_t(std::max<int64_t>(0, int64_t(from) - 1)), limit, fields, bytes, records,
                                 &failedAt);
    if (rc != kOk) return rc;
    // bytes holds the records' values one after another, so k % fields.size() gives the field.
    // With 3 names, k = 7 is field 1 of the third record. Values are built only after readRecords
    // succeeds.
    values.resize(bytes.size());
    for (size_t k = 0; k < bytes.size(); ++k) {
      values[k].kind = kindOf(db->fields[size_t(fields[k % fields.size()])].type());
      fillValue(values[k], std::move(bytes[k]));
    }
    return kOk;
  });
  if (last() != kOk) {
    // On failure no partial values are returned.
    values.clear();
    if (failedRecord) *failedRecord = failedAt + 1;
  }
  return last() == kOk;
}

bool DbForEachRecord(int32_t from, int32_t limit, const std::vector<std::string>& names, RecordVisitor& visitor,
                     int32_t* failedRecord) {
  last() = 0;
  if (failedRecord) *failedRecord = 0;
  Database* db = current();
  if (!db) {
    last() = kErrNoCurrentDatabase;
    return false;
  }
  // The stored bytes of each record become typed values one record at a time.
  class Typed : public Database::RecordSink {
   public:
    // Fields that fieldAt rejects are left out. Each kept field gets one value slot, whose kind is
    // set once and reused for every record.
    Typed(const Database& db, const std::vector<int32_t>& fields, RecordVisitor& visitor) : visitor_(visitor) {
      for (int32_t i : fields) {
        const FieldDescriptor* f = db.fieldAt(i);
        if (!f) continue;
        fields_.push_back(f);
        values_.emplace_back().kind = kindOf(f->type());
      }
    }
    void expect(int32_t records) override { visitor_.expect(records); }
    // stored holds n records end to end, and each record holds the kept fields' stored bytes in
    // order, so the pointer moves forward by each field's size.
    void batch(int32_t first, int32_t n, const uint8_t* stored, size_t) override {
      for (int32_t k = 0; k < n; ++k) {
        for (size_t i = 0; i < fields_.size(); ++i) {
          const FieldDescriptor& f = *fields_[i];
          // Numbers fit the string's own room: nothing is allocated for them.
          std::string bytes(reinterpret_cast<const char*>(stored), size_t(f.size()));
          valueBytesFromStored(f, bytes);
          fillValue(values_[i], std::move(bytes));
          stored += f.size();
        }
        // first counts from 0, while the visitor gets 1-based numbers. values_ is overwritten by
        // the next record.
        visitor_.record(first + k + 1, values_.data());
      }
    }

   private:
    RecordVisitor& visitor_;
    std::vector<const FieldDescriptor*> fields_;
    std::vector<FieldValue> values_;
  };
  int32_t failedAt = -1;
  last() = guarded([&]() -> DbError {
    std::vector<int32_t> fields;
    for (const auto& name : names) fields.push_back(db->findFieldIndex(name));
    Typed typed(*db, fields, visitor);
    return db->scanRecords(int32_t(std::max<int64_t>(0, int64_t(from) - 1)), limit, fields, typed, &failedAt);
  });
  if (last() != kOk && failedRecord) *failedRecord = failedAt + 1;
  return last() == kOk;
}

bool DbHasField(std::string_view name) {
  Database* db = current();
  // Unlike DbReadField, this neither calls fatal nor changes the last error.
  return db && db->findFieldIndex(name) >= 0;
}

bool DbAppendRecord(const std::vector<FieldInput>& values) {
  last() = 0;
  Database* db = current();
  last() = db ? guarded([&] { return db->appendRecord(values); }) : kErrNoCurrentDatabase;
  return last() == kOk;
}

// Passing an empty function sends fatal errors back to the platform routine.
void setRuntimeErrorForTests(std::function<void(const std::string&)> handler) {
  runtimeErrorOverride() = std::move(handler);
}

}  // namespace recordstore
