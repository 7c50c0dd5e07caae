#include "examrunner/record_store_bank.h"

#include <algorithm>
#include <cstdint>

#include "platform/gbk.h"
#include "platform/text.h"
#include "recordstore/commands.h"

namespace examrunner {
namespace {

using namespace recordstore;

const char* const kExamFields[] = {"number", "content", "type", "keycount", "key", "value"};

int32_t toInt32(const FieldValue& v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v.asInteger(), INT32_MIN, INT32_MAX));
}

std::string toText(const FieldValue& v) {
  if (v.kind == ValueKind::TextValue || v.kind == ValueKind::BytesValue) return v.bytes;
  return platform::int_to_text(v.asInteger());
}

}  // namespace

RecordStoreBank::RecordStoreBank(std::string path, std::string password)
    : path_(std::move(path)), password_(std::move(password)) {}

RecordStoreBank::~RecordStoreBank() { close(); }

bool RecordStoreBank::fail(const std::string& what) {
  const DbError code = DbLastError();
  error_ = what;
  if (code != 0) error_ += "（" + platform::gbk_to_utf8(dbErrorText(code)) + "）";
  return false;
}

bool RecordStoreBank::open() {
  close();
  DbOpenOptions options;
  options.password = password_;
  if (!DbOpen(path_, options)) return fail("题库无法打开：" + path_);
  open_ = true;
  for (const char* field : kExamFields) {
    if (!DbHasField(field)) {
      close();
      error_ = "“" + path_ + "”不是考试题库：缺少字段 " + field + "。";
      return false;
    }
  }
  return true;
}

void RecordStoreBank::close() {
  if (!open_) return;
  DbClose();
  open_ = false;
}

bool RecordStoreBank::scan(std::vector<BankRecordHead>& records) {
  records.clear();
  if (!open_) return fail("题库没有打开。");
  DbGoFirst();
  if (DbLastError() != 0) return fail("题库无法读取。");
  for (;;) {
    const bool after = DbIsAfterLast();
    if (DbLastError() != 0) return fail("题库无法读取。");
    if (after) return true;
    BankRecordHead head;
    head.recordNumber = DbRecordNumber();
    const std::string failure = "题库的第 " + std::to_string(head.recordNumber) + " 条记录无法读取。";
    head.type = toInt32(DbReadField("type"));
    if (DbLastError() != 0) return fail(failure);
    head.value = static_cast<float>(DbReadField("value").asReal());
    if (DbLastError() != 0) return fail(failure);
    records.push_back(head);
    // A skip that fails would leave the walk where it is.
    if (!DbSkip(1)) return fail("题库无法读取。");
  }
}

bool RecordStoreBank::goTo(int32_t recordNumber) {
  if (!open_) return fail("题库没有打开。");
  // The store clamps to its last record; a number past it is not the
  // question that was drawn.
  if (!DbGoTo(recordNumber) || DbRecordNumber() != recordNumber)
    return fail("题库的第 " + std::to_string(recordNumber) + " 条记录找不到了。");
  return true;
}

bool RecordStoreBank::readQuestion(int32_t recordNumber, BankQuestionFields& fields) {
  if (!goTo(recordNumber)) return false;
  const std::string failure = "题库的第 " + std::to_string(recordNumber) + " 条记录无法读取。";
  fields.number = toText(DbReadField("number"));
  if (DbLastError() != 0) return fail(failure);
  fields.keycount = toInt32(DbReadField("keycount"));
  if (DbLastError() != 0) return fail(failure);
  fields.key = toText(DbReadField("key"));
  if (DbLastError() != 0) return fail(failure);
  fields.value = static_cast<float>(DbReadField("value").asReal());
  if (DbLastError() != 0) return fail(failure);
  return true;
}

bool RecordStoreBank::readContent(int32_t recordNumber, std::string& html) {
  if (!goTo(recordNumber)) return false;
  html = toText(DbReadField("content"));
  if (DbLastError() != 0) return fail("题库的第 " + std::to_string(recordNumber) + " 条记录无法读取。");
  return true;
}

bool probeExamBank(const std::string& path, const std::string& password) {
  RecordStoreBank bank(path, password);
  const bool ok = bank.open();
  bank.close();
  return ok;
}

}  // namespace examrunner
