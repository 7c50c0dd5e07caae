/*
 * Tests a database's batched reads and appends against record-by-record reads, locks, injected
 * faults and cipher work. Each test runs once on a plain bank and once on a password-protected
 * one. SetUp fills the bank with more records than two read batches hold, so reads cross batch
 * boundaries. Appends must be all or nothing: after a refused value, a failed write or flush, or a
 * memory failure, the data and memo files must match their earlier bytes and no lock may be left.
 * The fault hooks are process-wide, so each test clears them right after the call under test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/datetime.h"
#include "recordstore/cipher.h"
#include "recordstore/database.h"
#include "recordstore/memo_store.h"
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
    // The "pass word" parameter protects the bank, so protected runs read and write through the
    // cipher.
    if (!GetParam().empty()) {
      ASSERT_EQ(db.setPassword(GetParam()), 0);
    }
    std::vector<std::vector<FieldInput>> records;
    // The values change with i so records differ: content takes i % 700 bytes, which makes record
    // 699 the longest at 699, and type runs from 1 to 7.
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
  // Lock byte of record r: record 0 is at dataStart and each record takes 539 bytes.
  int64_t recordByte(const Database& db, int r) const { return db.dataStart + int64_t(r) * 539; }

  // 1048576 / 539 rounds down to 1945 records a batch, so this is 2 * 1945 + 100 = 3990 records,
  // two full batches and part of a third.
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
  // From record 7 to the end with count -1 gives 3990 - 7 = 3983 records. Values are laid out
  // record by record, with the fields in the order asked for.
  ASSERT_EQ(db.readRecords(7, -1, fields, values, records), 0);
  ASSERT_EQ(records, kRecords - 7);
  ASSERT_EQ(values.size(), size_t(records) * fields.size());
  for (int r = 7; r < kRecords; ++r) {
    // readFieldAt reads from currentRecord, so the loop moves it; the check after the loop sees
    // the last record the loop set.
    db.currentRecord = r;
    for (size_t k = 0; k < fields.size(); ++k) {
      std::string one;
      ASSERT_EQ(db.readFieldAt(fields[k], one), 0);
      ASSERT_TRUE(values[size_t(r - 7) * fields.size() + k] == one) << "record " << r << " field " << fields[k];
    }
  }
  EXPECT_EQ(db.currentRecord, kRecords - 1) << "the batched read does not move the current record";
  EXPECT_TRUE(db.lockTable.empty()) << "every lock is given back";

  // From record 3988 only two records remain, so a count of 5 stops at 2.
  ASSERT_EQ(db.readRecords(kRecords - 2, 5, {2}, values, records), 0);
  EXPECT_EQ(records, 2) << "stops at the count";
  ASSERT_EQ(db.readRecords(10, 3, {2}, values, records), 0);
  ASSERT_EQ(records, 3);
  // Record 12 has type 1 + 12 % 7 = 6, its value read back as four little-endian bytes.
  EXPECT_EQ(values[2], std::string("\x06\0\0\0", 4)) << "type of record 12";
  // Starting at the record count reads nothing and is not an error.
  ASSERT_EQ(db.readRecords(kRecords, -1, {2}, values, records), 0);
  EXPECT_EQ(records, 0);
  // The memo field 1 gives -46, and field 6, past the six fields, gives -61.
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
  // failedAt names the batch's first record, 1945, not the held record, 1950.
  EXPECT_EQ(failedAt, kPerBatch) << "the first record of the batch";
  EXPECT_EQ(lockWaitTimeout, 0);
  // The first batch does not reach the held record.
  EXPECT_EQ(db.readRecords(0, kPerBatch, {2}, values, records), 0);
  // Records 0 to 1944 exactly fill the first batch, so the held record 1950 is never reached.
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
  // The database's own lock on record 3 outlives the batched read that covered it; only the locks
  // the read took itself are given back.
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
  // A text field comes back with its closing NUL.
  EXPECT_EQ(values.back(), "N" + std::to_string(kRecords - 1) + std::string(1, '\0'));
}

// Gives the memo file free blocks in its middle, as a bank written
// elsewhere may have them: three blocks on the free list, then a 1-block
// value that keeps the file's end.
void makeFreeBlocks(Database& db) {
  CipherFile& memo = *db.memoFile;
  uint8_t header[12];
  // The 12 bytes at offset 16 are the block count, the free count and the first free block.
  ASSERT_EQ(memo.seek(16), FileCause::None);
  ASSERT_TRUE(readExactly(memo, header, 12));
  const int32_t n = getI32(header);  // the first new block
  std::vector<uint8_t> blocks(4 * 512, 0);
  for (int32_t k = 0; k < 3; ++k) {
    // Blocks n, n+1 and n+2 form a linked free list, with prev set to 0, n and n+1 and next set to
    // n+1, n+2 and 0.
    putI32(&blocks[size_t(k) * 512], k == 0 ? 0 : n + k - 1);
    putI32(&blocks[size_t(k) * 512 + 4], k == 2 ? 0 : n + k + 1);
  }
  // Block n+3 holds a 1-byte value, so the free blocks do not sit at the file's end.
  putI32(&blocks[3 * 512 + 8], 1);
  blocks[3 * 512 + 12] = 'a';
  ASSERT_EQ(memo.seek(int64_t(n) * 512), FileCause::None);
  ASSERT_EQ(memo.write(blocks.data(), blocks.size()), FileCause::None);
  // The header now counts n + 4 blocks, 3 of them free, with the list starting at block n.
  putI32(header, n + 4);
  putI32(header + 4, 3);
  putI32(header + 8, n);
  ASSERT_EQ(memo.seek(16), FileCause::None);
  ASSERT_EQ(memo.write(header, 12), FileCause::None);
}

bool endsWith(const std::string& path, const std::string& suffix) {
  return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST_P(ReadRecordsTest, AFailedAppendLeavesTheBankAsItWas) {
  // Three records whose 1200-byte contents take 500, 500 and 200 bytes in three memo blocks each,
  // nine blocks in all.
  std::vector<std::vector<FieldInput>> batch(3, {{"number", std::string("X")},
                                                 {"content", std::string(1200, 'm')},
                                                 {"value", 1.5}});
  enum class Fails { Nothing, Write, Sync };
  struct Case {
    const char* name;
    Fails fails;       // once
    const char* file;
    int64_t position;  // of a write; -1: past the file's old end
    int nth;           // of a flush of the file
    const char* memoryGone;
    DbError code;
  };
  // Each case makes one step of the append fail, once.
  const Case cases[] = {
      {"a bad value", Fails::Nothing, nullptr, 0, 0, nullptr, -72},
      {"the records' write", Fails::Write, ".EDB", -1, 0, nullptr, -14},
      {"a memo block's write", Fails::Write, ".EDT", -1, 0, nullptr, -14},
      {"the flush before the counts", Fails::Sync, ".EDB", 0, 1, nullptr, -14},
      {"the memo file's count", Fails::Write, ".EDT", 16, 0, nullptr, -14},
      {"the record count", Fails::Write, ".EDB", 16, 0, nullptr, -14},
      {"the flush after the record count", Fails::Sync, ".EDB", 0, 2, nullptr, -14},
      {"memory", Fails::Nothing, nullptr, 0, 0, "append records", -45},
  };
  for (bool freeBlocks : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (freeBlocks ? ", free blocks" : ""));
      registry_.closeAll();
      // Rebuilding the bank for each case starts every case from the same files.
      SetUp();
      Database& db = *registry_.current();
      if (freeBlocks) makeFreeBlocks(db);
      const std::string data0 = testing::slurp(bank_ + ".EDB"), memo0 = testing::slurp(bank_ + ".EDT");
      auto records = batch;
      // 1e300 in the third record's value is refused with -72, and failedAt names that record, 2.
      if (c.code == -72) records[2].push_back({"value", 1e300});
      int seen = 0;
      if (c.fails == Fails::Write) {
        const int64_t end = int64_t(std::string(c.file) == ".EDB" ? data0.size() : memo0.size());
        setWriteFaultForTests([&c, &seen, end](const std::string& path, int64_t position) {
          // A position of -1 matches any write at or past the file's old end; seen makes only the
          // first matching write fail.
          const bool hit = endsWith(path, c.file) && (c.position < 0 ? position >= end : position == c.position);
          return hit && seen++ == 0 ? FileCause::DiskFull : FileCause::None;
        });
      }
      if (c.fails == Fails::Sync)
        setLengthOrSyncFaultForTests([&c, &seen](const std::string& path, int64_t length) {
          // A flush reaches the hook with length -1. nth counts the file's flushes, so the second
          // data flush, the one after the record count, can be the one that fails.
          return length == -1 && endsWith(path, c.file) && ++seen == c.nth ? FileCause::DiskFull : FileCause::None;
        });
      if (c.memoryGone) setMemoryFaultForTests([&](std::string_view where) { return where == c.memoryGone; });
      size_t failedAt = 0;
      EXPECT_EQ(db.appendRecords(records, &failedAt), c.code);
      // The hooks are cleared before anything else writes, so the checks and the retry below run
      // without faults.
      setWriteFaultForTests(nullptr);
      setLengthOrSyncFaultForTests(nullptr);
      setMemoryFaultForTests(nullptr);
      if (c.code == -72) {
        EXPECT_EQ(failedAt, 2u);
      }
      EXPECT_TRUE(testing::slurp(bank_ + ".EDB") == data0);
      EXPECT_TRUE(testing::slurp(bank_ + ".EDT") == memo0) << "free blocks and list as they were";
      EXPECT_TRUE(db.lockTable.empty());
      EXPECT_FALSE(testing::byteLocked(bank_ + ".EDB", kWriterLockOffset)) << "the writer's lock is given back";

      // The next append goes after the last block, the free list left as it was.
      ASSERT_EQ(db.appendRecords(batch), 0);
      const std::string memo = testing::slurp(bank_ + ".EDT");
      // The retry puts all nine blocks after the file's end even when three free blocks are
      // waiting, and the free count stays as it was.
      EXPECT_EQ(memo.size(), memo0.size() + 9 * 512);
      EXPECT_EQ(testing::getAt(memo, 20), testing::getAt(memo0, 20)) << "free blocks";
      int32_t count = 0;
      EXPECT_EQ(db.readRecordCount(count), 0);
      EXPECT_EQ(count, kRecords + 3);
      for (int r = kRecords; r < kRecords + 3; ++r) {
        db.currentRecord = r;
        std::string content;
        EXPECT_EQ(db.readFieldAt(1, content), 0);
        EXPECT_EQ(content, std::string(1200, 'm') + std::string(1, '\0'));
      }
    }
  }
}

TEST_P(ReadRecordsTest, BatchesAppendAsOneWhole) {
  Database& db = *registry_.current();
  makeFreeBlocks(db);
  const std::string data0 = testing::slurp(bank_ + ".EDB"), memo0 = testing::slurp(bank_ + ".EDT");
  // Contents of 100 + 300 * i bytes, so later records span more memo blocks.
  const auto batchOf = [](int from, int n) {
    std::vector<std::vector<FieldInput>> records;
    for (int i = from; i < from + n; ++i)
      records.push_back({{"number", "B" + std::to_string(i)}, {"content", std::string(size_t(100 + i * 300), 'b')}});
    return records;
  };
  {
    // A later batch fails: the earlier ones go too.
    RecordAppender appender(db);
    ASSERT_EQ(appender.begin(), 0);
    ASSERT_EQ(appender.add(batchOf(0, 2)), 0);
    ASSERT_EQ(appender.add(batchOf(2, 2)), 0);
    auto bad = batchOf(4, 2);
    // A text value for the numeric type field makes the second record of this batch fail with -72.
    bad[1].push_back({"type", std::string("x")});
    size_t failedAt = 0;
    EXPECT_EQ(appender.add(bad, &failedAt), -72);
    EXPECT_EQ(failedAt, 1u);
    // Once a batch fails, the appender refuses further batches and the commit with the same code,
    // and gives back the writer's lock.
    EXPECT_EQ(appender.add(batchOf(6, 1)), -72) << "refuses batches after a failure";
    EXPECT_EQ(appender.commit(), -72);
    EXPECT_FALSE(testing::byteLocked(bank_ + ".EDB", kWriterLockOffset));
  }
  EXPECT_TRUE(testing::slurp(bank_ + ".EDB") == data0);
  EXPECT_TRUE(testing::slurp(bank_ + ".EDT") == memo0);
  {
    // Given up without a commit: the same.
    RecordAppender appender(db);
    ASSERT_EQ(appender.begin(), 0);
    ASSERT_EQ(appender.add(batchOf(0, 3)), 0);
  }
  EXPECT_TRUE(testing::slurp(bank_ + ".EDB") == data0);
  EXPECT_TRUE(testing::slurp(bank_ + ".EDT") == memo0);

  RecordAppender appender(db);
  ASSERT_EQ(appender.begin(), 0);
  for (int from = 0; from < 6; from += 2) {
    ASSERT_EQ(appender.add(batchOf(from, 2)), 0);
    int32_t count = 0;
    ASSERT_EQ(db.readRecordCount(count), 0);
    // Added records stay uncounted until the commit, so the record count stays at kRecords.
    EXPECT_EQ(count, kRecords) << "no reader sees a record before the commit";
  }
  EXPECT_EQ(appender.added(), 6);
  ASSERT_EQ(appender.commit(), 0);
  EXPECT_FALSE(testing::byteLocked(bank_ + ".EDB", kWriterLockOffset));
  for (int i = 0; i < 6; ++i) {
    db.currentRecord = kRecords + i;
    std::string number, content;
    EXPECT_EQ(db.readFieldAt(0, number), 0);
    EXPECT_EQ(number, "B" + std::to_string(i) + std::string(1, '\0'));
    EXPECT_EQ(db.readFieldAt(1, content), 0);
    EXPECT_EQ(content, std::string(size_t(100 + i * 300), 'b') + std::string(1, '\0'));
  }
}

TEST_P(ReadRecordsTest, RunningOutOfMemoryInAReadGivesEveryLockBack) {
  Database& db = *registry_.current();
  const auto mainThread = std::this_thread::get_id();
  const auto batchRead = [&] {
    std::vector<std::string> values;
    int32_t records = 0;
    return db.readRecords(0, -1, {2, 5}, values, records);
  };
  const auto memoRead = [&] {
    // Record 699 has 699 bytes of content: one 500-byte block and one 199-byte block.
    db.currentRecord = 699;  // a content of two blocks
    std::string content;
    return db.readFieldAt(1, content);
  };
  struct Case {
    const char* where;
    bool offMainThread;
    std::function<DbError()> read;
    bool fails;
  };
  // Deciphering only runs off the main thread on a protected bank with more than one cipher
  // thread. Otherwise that fault never fires and the read succeeds.
  const bool deciphered = !GetParam().empty() && cipherThreads() > 1;
  const Case cases[] = {
      {"read batch", false, batchRead, true},
      {"decipher", true, batchRead, deciphered},
      {"memo read", false, memoRead, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    lockWaitTimeout = 2000;
    setMemoryFaultForTests([&](std::string_view where) {
      // offMainThread limits the fault to worker threads.
      return where == c.where && (!c.offMainThread || std::this_thread::get_id() != mainThread);
    });
    EXPECT_EQ(c.read(), c.fails ? -45 : 0);
    setMemoryFaultForTests(nullptr);
    // The read changes lockWaitTimeout while it works and must restore it even when it fails.
    EXPECT_EQ(lockWaitTimeout, 2000) << "the wait is put back";
    lockWaitTimeout = 0;
    EXPECT_TRUE(db.lockTable.empty());
    // Another process opens the bank (locking its whole data and memo files
    // for their headers) without waiting at all.
    const std::string bank = bank_, password = GetParam();
    // The other process does not wait, so its open succeeds only if this database has left no lock
    // on either file.
    testing::Holder other([&] {
      DatabaseRegistry mine;
      lockWaitTimeout = 0;
      return mine.open(bank, password, false, 0, {}, {}) == 0;
    });
    EXPECT_TRUE(other.ready());
  }
}

// The two runs are named Plain and Protected, by whether a password is set.
INSTANTIATE_TEST_SUITE_P(Protection, ReadRecordsTest, ::testing::Values("", "pass word"),
                         [](const auto& info) { return info.param.empty() ? "Plain" : "Protected"; });

}  // namespace
}  // namespace recordstore
