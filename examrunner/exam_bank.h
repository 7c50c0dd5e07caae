// What the exam client reads from an exam bank, behind an interface so the
// drawing and the pages can be tested on banks held in memory. The record
// store implementation is record_store_bank.h.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace examrunner {

// The fields of one record that the pool of a draw needs.
struct BankRecordHead {
  int32_t recordNumber = 0;  // 1-based
  int32_t type = 0;          // question type code as stored
  float value = 0;           // the bank's points of the question
};

// The fields a drawn question needs.
struct BankQuestionFields {
  std::string number;  // GBK
  int32_t keycount = 0;
  std::string key;     // GBK
  float value = 0;
};

class ExamBank {
 public:
  virtual ~ExamBank() = default;
  // Opens the bank for a run of reads. False when it does not open or is not
  // an exam bank (a field the exam needs is missing); error() says why.
  virtual bool open() = 0;
  // Closes it again; harmless when it is not open.
  virtual void close() = 0;
  // Every record of the open bank, in record order. False on a read failure.
  virtual bool scan(std::vector<BankRecordHead>& records) = 0;
  // The fields of one record. False when the record cannot be reached or read.
  virtual bool readQuestion(int32_t recordNumber, BankQuestionFields& fields) = 0;
  // The stored question HTML (GBK) of one record.
  virtual bool readContent(int32_t recordNumber, std::string& html) = 0;
  // What went wrong last, for a message box (UTF-8).
  virtual std::string error() const = 0;
  // Whether what went wrong last was another program holding the bank past
  // the wait: a moment later it may work, and no password is to blame.
  virtual bool busy() const { return false; }
};

// Keeps the bank open for one scope: opens in the constructor, closes in the
// destructor.
class BankSession {
 public:
  explicit BankSession(ExamBank& bank) : bank_(bank), open_(bank.open()) {}
  ~BankSession() {
    if (open_) bank_.close();
  }
  BankSession(const BankSession&) = delete;
  BankSession& operator=(const BankSession&) = delete;
  bool isOpen() const { return open_; }

 private:
  ExamBank& bank_;
  bool open_;
};

}  // namespace examrunner
