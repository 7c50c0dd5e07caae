#include <gtest/gtest.h>

#include "platform/datetime.h"
#include "recordstore/database.h"
#include "test_util.h"

namespace recordstore {
namespace {

using platform::FileAccess;
using platform::FileCause;
using platform::SharedFile;
using testing::Holder;
using testing::TempDir;

// Records per batch of the batched read for the exam-bank layout (539 bytes).
constexpr int kPerBatch = (1 << 20) / 539;

class ReadRecordsTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ASSERT_EQ(createDatabase(bank_, testing::examBankFields()), 0);
    ASSERT_EQ(registry_.open(bank_, {}, false, 0, {}, {}), 0);
    Database& db = *registry_.current();
    if (!GetParam().empty()) {
      ASSERT_EQ(db.setPassword(GetParam()), 0);
    }
    std::vector<std::vector<FieldInput>> records;
    for (int i = 0; i < kRecords; ++i)
      records.push_back({{"number", "N" + std::to_string(i)},
                         {"content", std::string(size_t(i % 700), 'c')},
                         {"type", int64_t(1 + i % 7)},
                         {"keycount", int64_t(i)},
                         {"key", std::string(size_t(i % 40), char('A' + i % 26))},
                         {"value", double(i) / 4}});
    ASSERT_EQ(db.appendRecords(records), 0);
  }
  void TearDown() override {
    registry_.closeAll();
    lockWaitTimeout = 0;
  }
  Database& openDb(int32_t share = 0) {
    EXPECT_EQ(registry_.open(bank_, GetParam(), false, share, {}, {}), 0);
    return *registry_.current();
  }
  // Another process holding a byte lock on the data file.
  Holder holdByte(int64_t position, int autoReleaseMs = -1) {
    return testing::holdByteOf(bank_ + ".EDB", position, autoReleaseMs);
  }
  int64_t recordByte(const Database& db, int r) const { return db.dataStart + int64_t(r) * 539; }

  static constexpr int kRecords = kPerBatch * 2 + 100;
  TempDir dir_;
  std::string bank_ = dir_ / "bank";
  DatabaseRegistry registry_;
};

TEST_P(ReadRecordsTest, GivesWhatReadingRecordByRecordGives) {
  Database& db = *registry_.current();
  // Fields out of their order in the record, across batches, from a record on.
  const std::vector<int32_t> fields = {5, 0, 2, 4, 3};
  std::vector<std::string> values;
  int32_t records = 0;
  ASSERT_EQ(db.readRecords(7, -1, fields, values, records), 0);
  ASSERT_EQ(records, kRecords - 7);
  ASSERT_EQ(values.size(), size_t(records) * fields.size());
  for (int r = 7; r < kRecords; ++r) {
    db.currentRecord = r;
    for (size_t k = 0; k < fields.size(); ++k) {
      std::string one;
      ASSERT_EQ(db.readFieldAt(fields[k], one), 0);
      ASSERT_TRUE(values[size_t(r - 7) * fields.size() + k] == one) << "record " << r << " field " << fields[k];
    }
  }
  EXPECT_EQ(db.currentRecord, kRecords - 1) << "the batched read does not move the current record";
  EXPECT_TRUE(db.lockTable.empty()) << "every lock is given back";

  ASSERT_EQ(db.readRecords(kRecords - 2, 5, {2}, values, records), 0);
  EXPECT_EQ(records, 2) << "stops at the count";
  ASSERT_EQ(db.readRecords(10, 3, {2}, values, records), 0);
  ASSERT_EQ(records, 3);
  EXPECT_EQ(values[2], std::string("\x06\0\0\0", 4)) << "type of record 12";
  ASSERT_EQ(db.readRecords(kRecords, -1, {2}, values, records), 0);
  EXPECT_EQ(records, 0);
  EXPECT_EQ(db.readRecords(0, -1, {1}, values, records), -46) << "memo fields are read one by one";
  EXPECT_EQ(db.readRecords(0, -1, {6}, values, records), -61);
}

TEST_P(ReadRecordsTest, WaitsForAnotherProcesssRecordLock) {
  Database& db = *registry_.current();
  std::vector<std::string> values;
  int32_t records = 0, failedAt = 0;
  {
    // A lock on a record of the second batch, given back in time.
    Holder other = holdByte(recordByte(db, kPerBatch + 5), 300);
    ASSERT_TRUE(other.ready());
    EXPECT_EQ(db.readRecords(0, -1, {2, 5}, values, records, &failedAt), 0);
    EXPECT_EQ(records, kRecords);
  }
  Holder other = holdByte(recordByte(db, kPerBatch + 5));
  ASSERT_TRUE(other.ready());
  const uint64_t t0 = platform::tick_ms();
  EXPECT_EQ(db.readRecords(0, -1, {2, 5}, values, records, &failedAt), -13);
  EXPECT_GE(platform::tick_ms() - t0, 1900u);
  EXPECT_EQ(failedAt, kPerBatch) << "the first record of the batch";
  EXPECT_EQ(lockWaitTimeout, 0);
  // The first batch does not reach the held record.
  EXPECT_EQ(db.readRecords(0, kPerBatch, {2}, values, records), 0);
  EXPECT_EQ(records, kPerBatch);
}

TEST_P(ReadRecordsTest, KeepsTheRecordLocksThisDatabaseHolds) {
  Database& db = *registry_.current();
  ASSERT_EQ(db.lockRecord(3, true), 0);
  std::vector<std::string> values;
  int32_t records = 0;
  ASSERT_EQ(db.readRecords(0, 10, {2}, values, records), 0);
  SharedFile probe;
  SharedFile::OpenFlags rw;
  rw.access = FileAccess::ReadWrite;
  ASSERT_EQ(probe.open(bank_ + ".EDB", rw), FileCause::None);
  EXPECT_EQ(probe.lock(recordByte(db, 3), 1), FileCause::LockViolation);
  EXPECT_EQ(probe.lock(recordByte(db, 2), 1), FileCause::None);
  probe.unlock(recordByte(db, 2), 1);
  EXPECT_EQ(probe.lock(16, 1), FileCause::None) << "the count lock is given back";
}

TEST_P(ReadRecordsTest, ExclusiveOpenReadsWithoutLocks) {
  registry_.closeAll();
  Database& db = openDb(3);
  std::vector<std::string> values;
  int32_t records = 0;
  ASSERT_EQ(db.readRecords(0, -1, {0}, values, records), 0);
  EXPECT_EQ(records, kRecords);
  EXPECT_EQ(values.back(), "N" + std::to_string(kRecords - 1) + std::string(1, '\0'));
}

TEST_P(ReadRecordsTest, AFailedAppendLeavesTheBankAsItWas) {
  Database& db = *registry_.current();
  const std::string data0 = testing::slurp(bank_ + ".EDB"), memo0 = testing::slurp(bank_ + ".EDT");
  std::vector<std::vector<FieldInput>> batch(3, {{"number", std::string("X")},
                                                 {"content", std::string(1200, 'm')},
                                                 {"value", 1.5}});
  batch[2].push_back({"value", 1e300});
  size_t failedAt = 0;
  EXPECT_EQ(db.appendRecords(batch, &failedAt), -72);
  EXPECT_EQ(failedAt, 2u);
  batch[2].pop_back();
  // A write that fails on the data file, then one on the memo file's header.
  for (const std::string suffix : {".EDB", ".EDT"}) {
    setWriteFaultForTests([&](const std::string& path, int64_t position) {
      const bool memo = suffix == ".EDT";
      const bool hit = path.size() >= 4 && path.substr(path.size() - 4) == suffix && (memo ? position == 0 : position > 16);
      return hit ? FileCause::DiskFull : FileCause::None;
    });
    EXPECT_EQ(db.appendRecords(batch), -14) << suffix;
    setWriteFaultForTests(nullptr);
    EXPECT_TRUE(testing::slurp(bank_ + ".EDB") == data0) << suffix;
    EXPECT_TRUE(testing::slurp(bank_ + ".EDT") == memo0) << suffix;
  }
  EXPECT_EQ(db.appendRecords(batch), 0);
  int32_t count = 0;
  EXPECT_EQ(db.readRecordCount(count), 0);
  EXPECT_EQ(count, kRecords + 3);
  db.currentRecord = kRecords + 1;
  std::string content;
  EXPECT_EQ(db.readFieldAt(1, content), 0);
  EXPECT_EQ(content, std::string(1200, 'm') + std::string(1, '\0'));
}

INSTANTIATE_TEST_SUITE_P(Protection, ReadRecordsTest, ::testing::Values("", "pass word"),
                         [](const auto& info) { return info.param.empty() ? "Plain" : "Protected"; });

}  // namespace
}  // namespace recordstore
