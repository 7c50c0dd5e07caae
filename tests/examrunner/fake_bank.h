// An exam bank held in memory, with switches for the failures the model
// must survive.
#pragma once
#include <string>
#include <vector>

#include "examrunner/exam_bank.h"

namespace examtest {

// One stored record. The defaults give type 1, value 1, four keys and key "A"; add fills in an
// empty number and content.
struct FakeQuestion {
  int32_t type = 1;
  float value = 1;
  int32_t keycount = 4;
  std::string key = "A";
  std::string number;
  std::string content;
};

class FakeBank : public examrunner::ExamBank {
 public:
  std::vector<FakeQuestion> records;
  bool opens = true;
  // Zero turns this off, since record numbers start at 1.
  int failReadAt = 0;  // record number whose reads fail
  // Counting open and close calls lets tests check that they come in pairs.
  int opened = 0, closed = 0;

  // Returns the new record's 1-based number. An empty number becomes "Q" followed by that number,
  // and empty content becomes a paragraph naming it, so every record stays distinct.
  int add(FakeQuestion q) {
    records.push_back(std::move(q));
    const int n = static_cast<int>(records.size());
    if (records.back().number.empty()) records.back().number = "Q" + std::to_string(n);
    if (records.back().content.empty()) records.back().content = "<p>content " + std::to_string(n) + "</p>";
    return n;
  }
  void addMany(int count, int32_t type, float value, int32_t keycount = 4, const std::string& key = "A") {
    for (int i = 0; i < count; ++i) add({type, value, keycount, key, "", ""});
  }

  // When opens is false, this sets the error text and fails without counting an open.
  bool open() override {
    if (!opens) {
      error_ = "cannot open";
      return false;
    }
    ++opened;
    return true;
  }
  void close() override { ++closed; }
  // Record numbers are 1-based positions in records, and the scan cannot fail.
  bool scan(std::vector<examrunner::BankRecordHead>& out) override {
    out.clear();
    for (size_t i = 0; i < records.size(); ++i)
      out.push_back({static_cast<int32_t>(i + 1), records[i].type, records[i].value});
    return true;
  }
  bool readQuestion(int32_t n, examrunner::BankQuestionFields& f) override {
    if (!valid(n)) return false;
    const auto& r = records[n - 1];
    f = {r.number, r.keycount, r.key, r.value};
    return true;
  }
  bool readContent(int32_t n, std::string& html) override {
    if (!valid(n)) return false;
    html = records[n - 1].content;
    return true;
  }
  std::string error() const override { return error_; }

 private:
  // A number out of range, or equal to failReadAt, sets the text that error() returns.
  bool valid(int32_t n) {
    if (n < 1 || n > static_cast<int32_t>(records.size()) || n == failReadAt) {
      error_ = "cannot read " + std::to_string(n);
      return false;
    }
    return true;
  }
  std::string error_;
};

}  // namespace examtest
