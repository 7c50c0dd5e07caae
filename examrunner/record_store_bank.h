// The exam bank as the record store holds it: ExamBank over the database
// commands. Each open() makes the bank the current database, read-only,
// and close() closes it again, so nothing stays open between uses and
// nothing in the bank is ever changed. While it is open, every lock and
// open of the bank waits for writers as long as the record-count read does
// (about 2 s); clients never wait for each other (locks.h has the protocol).
#pragma once
#include <optional>
#include <string>

#include "examrunner/exam_bank.h"
#include "examrunner/exam_settings.h"
#include "recordstore/locks.h"

namespace examrunner {

// What error() says when another program held the bank longer than the wait.
inline constexpr char kBankBusyText[] = "题库正被其他程序使用，请稍后再试。";
// ... when its files are shorter than their headers say, and when this
// account may not read them; each is followed by the bank's path.
inline constexpr char kBankIncompleteText[] = "题库文件还不完整（也许还在复制），请稍后再试。";
inline constexpr char kBankUnreadableText[] = "这个账户不能读取题库文件，请老师允许学生读取它和它所在的文件夹。";

// What error() says when a name of the bank `path` holds no regular file:
// what stands there, and its path. Empty when both are regular files or
// missing.
std::string bankNotAFileText(const std::string& path);

class RecordStoreBank : public ExamBank {
 public:
  // path: UTF-8 as the settings give it; password: GBK ("?" asks the user).
  RecordStoreBank(std::string path, std::string password);
  ~RecordStoreBank() override;

  bool open() override;
  void close() override;
  bool scan(std::vector<BankRecordHead>& records) override;
  bool readQuestion(int32_t recordNumber, BankQuestionFields& fields) override;
  bool readContent(int32_t recordNumber, std::string& html) override;
  std::string error() const override { return error_; }
  bool busy() const override { return busy_; }
  // What kind of failure the last one was (Refused when none of the others).
  ProbeResult refusal() const { return refusal_; }

 private:
  // `opening`: the open failed, and what stands at the bank's names may
  // say why better than its code.
  bool fail(const std::string& what, bool opening = false);
  bool goTo(int32_t recordNumber);

  std::string path_;
  std::string password_;
  std::string error_;
  bool busy_ = false;
  ProbeResult refusal_ = ProbeResult::Refused;
  bool open_ = false;
  std::optional<recordstore::CountLockWait> wait_;
};

// The start-up test: Opened when the bank opens with the password and holds
// the fields of an exam bank (it is closed again); else its refusal().
ProbeResult probeExamBank(const std::string& path, const std::string& password);

// The probe's verdict on a bank that `opened` or not, by what it reported.
ProbeResult probeResult(bool opened, const ExamBank& bank);

}  // namespace examrunner
