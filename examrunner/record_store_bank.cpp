#include "examrunner/record_store_bank.h"

#include <algorithm>
#include <cstdint>

#include "platform/gbk.h"
#include "platform/text.h"
#include "recordstore/bank_files.h"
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

std::string bankNotAFileText(const std::string& path) {
  const BankFilesFinding found = examineBankFiles(path, kOk);
  if (found.state != BankFilesState::NotAFile) return {};
  return "这里不是题库文件，而是一个" + fileKindText(found.kind) + "，请老师检查题库文件和‘考试设置.ini’中的‘数据库位置’。\n" +
         found.path;
}

bool RecordStoreBank::fail(const std::string& what, bool opening) {
  const DbError code = DbLastError();
  const BankFilesState files =
      opening && !isBusy(code) ? examineBankFiles(path_, code).state : BankFilesState::AsCoded;
  // While the bank is open every lock and open waits about 2 s for other
  // programs; still meeting one after that means another program is
  // working on the bank, which a moment later is likely over. So does a
  // bank still being copied in.
  refusal_ = isBusy(code)                                  ? ProbeResult::Busy
             : files == BankFilesState::NotAFile           ? ProbeResult::NotAFile
             : isIncomplete(code) || files == BankFilesState::Incomplete ? ProbeResult::Incomplete
             : code == kErrAccessDenied                    ? ProbeResult::Unreadable
                                                           : ProbeResult::Refused;
  busy_ = refusal_ == ProbeResult::Busy || refusal_ == ProbeResult::Incomplete;
  switch (refusal_) {
    case ProbeResult::Busy: error_ = kBankBusyText; return false;
    case ProbeResult::Incomplete: error_ = std::string(kBankIncompleteText) + "\n" + path_; return false;
    case ProbeResult::Unreadable: error_ = std::string(kBankUnreadableText) + "\n" + path_; return false;
    case ProbeResult::NotAFile: error_ = bankNotAFileText(path_); return false;
    default: break;
  }
  error_ = what;
  if (code != 0) error_ += "（" + platform::gbk_to_utf8(dbErrorText(code)) + "）";
  return false;
}

bool RecordStoreBank::open() {
  close();
  DbOpenOptions options;
  options.password = password_;
  options.readOnly = true;
  wait_.emplace();
  if (!DbOpen(path_, options)) {
    wait_.reset();
    return fail("题库无法打开：" + path_, true);
  }
  open_ = true;
  for (const char* field : kExamFields) {
    if (!DbHasField(field)) {
      close();
      error_ = "“" + path_ + "”不是考试题库：缺少字段 " + field + "。";
      busy_ = false;
      refusal_ = ProbeResult::Refused;
      return false;
    }
  }
  return true;
}

void RecordStoreBank::close() {
  if (!open_) return;
  DbClose();
  open_ = false;
  wait_.reset();
}

bool RecordStoreBank::scan(std::vector<BankRecordHead>& records) {
  records.clear();
  if (!open_) return fail("题库没有打开。");
  // All records in batches, the way every record read one by one would find
  // them, in a few system calls per thousand records; each record's two
  // fields go straight into its head, nothing else is kept per record.
  class Heads : public RecordVisitor {
   public:
    explicit Heads(std::vector<BankRecordHead>& out) : out_(out) {}
    void expect(int32_t n) override { out_.reserve(size_t(std::max(0, n))); }
    void record(int32_t number, const FieldValue* v) override {
      out_.push_back({number, toInt32(v[0]), static_cast<float>(v[1].asReal())});
    }

   private:
    std::vector<BankRecordHead>& out_;
  } heads(records);
  int32_t failed = 0;
  if (!DbForEachRecord(1, -1, {"type", "value"}, heads, &failed)) {
    records.clear();
    records.shrink_to_fit();
    if (failed < 1) return fail("题库无法读取。");
    return fail("题库的第 " + std::to_string(failed) + " 条记录无法读取。");
  }
  return true;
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
  if (!open_) return fail("题库没有打开。");
  // The four fields in one read of the record, under one lock.
  std::vector<FieldValue> values;
  const std::string which = "题库的第 " + std::to_string(recordNumber) + " 条记录";
  if (recordNumber < 1) {
    error_ = which + "找不到了。";
    busy_ = false;
    return false;
  }
  if (!DbReadRecords(recordNumber, 1, {"number", "keycount", "key", "value"}, values)) return fail(which + "无法读取。");
  // A number past the last record is not the question that was drawn.
  if (values.size() < 4) return fail(which + "找不到了。");
  fields.number = toText(values[0]);
  fields.keycount = toInt32(values[1]);
  fields.key = toText(values[2]);
  fields.value = static_cast<float>(values[3].asReal());
  return true;
}

bool RecordStoreBank::readContent(int32_t recordNumber, std::string& html) {
  if (!goTo(recordNumber)) return false;
  html = toText(DbReadField("content"));
  if (DbLastError() != 0) return fail("题库的第 " + std::to_string(recordNumber) + " 条记录无法读取。");
  return true;
}

ProbeResult probeResult(bool opened, const ExamBank& bank) {
  if (opened) return ProbeResult::Opened;
  return bank.busy() ? ProbeResult::Busy : ProbeResult::Refused;
}

ProbeResult probeExamBank(const std::string& path, const std::string& password) {
  RecordStoreBank bank(path, password);
  const bool ok = bank.open();
  bank.close();
  return ok ? ProbeResult::Opened : bank.refusal();
}

}  // namespace examrunner
