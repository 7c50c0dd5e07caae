#include "recordstore/commands.h"

#include <cmath>
#include <cstring>

#include "platform/gbk.h"
#include "platform/runtime_error.h"

namespace recordstore {

namespace {

thread_local DbError lastError = 0;

DbError& last() { return lastError; }

std::function<void(const std::string&)>& runtimeErrorOverride() {
  static std::function<void(const std::string&)> f;
  return f;
}

void fatal(const char* utf8) {
  const std::string text = platform::gbk(utf8);
  if (runtimeErrorOverride()) {
    runtimeErrorOverride()(text);
    return;
  }
  platform::runtime_error(text);
}

Database* current() { return DatabaseRegistry::instance().current(); }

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

template <typename T>
T load(const std::string& bytes) {
  T v{};
  std::memcpy(&v, bytes.data(), std::min(sizeof v, bytes.size()));
  return v;
}

// Reads field `position` (1-based) of the current record; the fatal errors
// have been dealt with unless noted.
FieldValue readField(int64_t position) {
  Database* db = current();
  FieldValue value;
  if (!db) {
    fatal("未指定当前数据库或者指定数据库未打开");
    return value;
  }
  const FieldDescriptor* field = position >= 1 && position <= INT32_MAX ? db->fieldAt(int32_t(position - 1)) : nullptr;
  if (!field) {
    fatal("指定字段不存在");
    return value;
  }
  value.kind = kindOf(field->type());
  std::string bytes;
  last() = db->readFieldAt(int32_t(position - 1), bytes);
  if (last() != kOk) return value;
  switch (value.kind) {
    case ValueKind::UInt8Value: value.integer = load<uint8_t>(bytes); break;
    case ValueKind::ShortValue: value.integer = load<int16_t>(bytes); break;
    case ValueKind::IntValue: value.integer = load<int32_t>(bytes); break;
    case ValueKind::Int64Value: value.integer = load<int64_t>(bytes); break;
    case ValueKind::SubPointerValue: value.integer = load<uint32_t>(bytes); break;
    case ValueKind::FloatValue: value.real = load<float>(bytes); break;
    case ValueKind::DoubleValue:
    case ValueKind::DateTimeValue: value.real = load<double>(bytes); break;
    case ValueKind::BoolValue: value.flag = load<int16_t>(bytes) != 0; break;
    case ValueKind::TextValue:
      value.bytes = std::move(bytes);
      if (!value.bytes.empty()) value.bytes.pop_back();  // the NUL
      break;
    case ValueKind::BytesValue: value.bytes = std::move(bytes); break;
  }
  return value;
}

}  // namespace

DbError DbLastError() { return last(); }

int64_t FieldValue::asInteger() const {
  switch (kind) {
    case ValueKind::FloatValue:
    case ValueKind::DoubleValue:
    case ValueKind::DateTimeValue:
      if (std::isnan(real)) return 0;
      if (real >= 9.2e18) return INT64_MAX;
      if (real <= -9.2e18) return INT64_MIN;
      return int64_t(real);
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
  last() = createDatabase(fileName, fields);
  return last() == kOk;
}

bool DbOpen(const std::string& fileName, const DbOpenOptions& options) {
  last() = 0;
  const int32_t share = options.share ? *options.share - 1 : 0;
  std::vector<std::string> indexes;
  for (const auto& name : options.indexFiles)
    if (!name.empty()) indexes.push_back(name);
  last() = DatabaseRegistry::instance().open(fileName, options.password.value_or(std::string()), options.readOnly,
                                             share, options.alias.value_or(std::string()), indexes);
  return last() == kOk;
}

void DbClose(std::optional<std::string_view> name) {
  last() = 0;
  DatabaseRegistry::instance().close(name.value_or(std::string_view()));
}

void DbGoFirst() {
  last() = 0;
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
  bool flag = true;
  last() = db->isAfterLast(flag);
  return flag;
}

FieldValue DbReadField(std::string_view name) {
  last() = 0;
  Database* db = current();
  if (!db) return readField(0);
  return readField(int64_t(db->findFieldIndex(name)) + 1);
}

FieldValue DbReadField(int32_t position) {
  last() = 0;
  return readField(position);
}

FieldValue DbReadField(int64_t position) {
  last() = 0;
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
  last() = db ? db->setPassword(password) : kErrNoCurrentDatabase;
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
  return int32_t(int64_t(db->currentRecord) + 1);
}

bool DbGoTo(int32_t n) {
  Database* db = current();
  if (!db) {
    last() = kErrNoCurrentDatabase;
    return false;
  }
  last() = db->goToRecord(int32_t(std::max<int64_t>(INT32_MIN, int64_t(n) - 1)));
  return last() == kOk;
}

bool DbHasField(std::string_view name) {
  Database* db = current();
  return db && db->findFieldIndex(name) >= 0;
}

bool DbAppendRecord(const std::vector<FieldInput>& values) {
  last() = 0;
  Database* db = current();
  last() = db ? db->appendRecord(values) : kErrNoCurrentDatabase;
  return last() == kOk;
}

void setRuntimeErrorForTests(std::function<void(const std::string&)> handler) {
  runtimeErrorOverride() = std::move(handler);
}

}  // namespace recordstore
