// An append in batches shared with readers: what it waits for, what readers
// and openers see meanwhile, the order it reaches the disk in, how a failure
// is put back, and what a kill leaves.
#include <gtest/gtest.h>

#include <cstring>

#include "recordstore/cipher.h"
#include "recordstore/database.h"
#include "recordstore/locks.h"
#include "recordstore/memo_store.h"
#include "test_util.h"

namespace recordstore {
namespace {

using platform::FileCause;
using testing::Holder;
using testing::TempDir;

bool endsWith(const std::string& path, const std::string& suffix) {
  return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Records whose contents take three memo blocks each.
std::vector<std::vector<FieldInput>> batchOf(int from, int n) {
  std::vector<std::vector<FieldInput>> records;
  for (int i = from; i < from + n; ++i)
    records.push_back({{"number", "B" + std::to_string(i)}, {"content", std::string(1200, char('a' + i % 26))}});
  return records;
}

class RecordAppenderTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ASSERT_EQ(createDatabase(bank_, testing::examBankFields()), 0);
    ASSERT_EQ(registry_.open(bank_, {}, false, 0, {}, {}), 0);
    if (!GetParam().empty()) {
      ASSERT_EQ(registry_.current()->setPassword(GetParam()), 0);
    }
    ASSERT_EQ(registry_.current()->appendRecords(batchOf(0, kRecords)), 0);
    data0_ = testing::slurp(data_);
    memo0_ = testing::slurp(memo_);
  }
  void TearDown() override {
    setWriteFaultForTests(nullptr);
    setLengthOrSyncFaultForTests(nullptr);
    setLockTicksForTests({});
    registry_.closeAll();
    lockWaitTimeout = 0;
  }
  Database& db() { return *registry_.current(); }
  // The bank of SetUp() made anew.
  void freshBank() {
    registry_.closeAll();
    std::filesystem::remove(data_);
    std::filesystem::remove(memo_);
    SetUp();
  }
  int64_t recordByte(int r) { return db().dataStart + int64_t(r) * 539; }
  // The bank as a fresh read/write open finds it, after its repairs: the
  // count, and each record's number and content as batchOf made them.
  void expectWhole(int32_t records) {
    registry_.closeAll();
    ASSERT_EQ(registry_.open(bank_, GetParam(), false, 0, {}, {}), 0);
    int32_t count = 0;
    ASSERT_EQ(db().readRecordCount(count), 0);
    ASSERT_EQ(count, records);
    const auto expected = batchOf(0, records);
    for (int r = 0; r < records; ++r) {
      db().currentRecord = r;
      std::string number, content;
      ASSERT_EQ(db().readFieldAt(0, number), 0) << r;
      ASSERT_EQ(db().readFieldAt(1, content), 0) << r;
      ASSERT_EQ(number, std::get<std::string>(expected[size_t(r)][0].value) + '\0') << r;
      ASSERT_EQ(content, std::get<std::string>(expected[size_t(r)][1].value) + '\0') << r;
    }
  }

  static constexpr int kRecords = 20;
  TempDir dir_;
  std::string bank_ = dir_ / "bank";
  std::string data_ = bank_ + ".EDB", memo_ = bank_ + ".EDT";
  std::string data0_, memo0_;
  DatabaseRegistry registry_;
};

// begin() waits for what may change the counts under it (another writer, an
// opener that may be cutting what lies past them, a count read), and for
// nothing that readers hold on their records.
TEST_P(RecordAppenderTest, BeginWaitsForWritersAndTheCountNotForRecordReaders) {
  struct Case {
    const char* who;
    int64_t byte;    // the byte another process locks; -1: a record's
    int releaseMs;   // -1: held all along
    bool clockRuns;  // the wait's clock runs a second per look
    DbError begins;
  };
  const Case cases[] = {
      {"another writer, for 300 ms", kWriterLockOffset, 300, false, kOk},
      {"a count read or an opener, for 300 ms", kRecordCountOffset, 300, false, kOk},
      {"a reader on a record, all along", -1, -1, false, kOk},
      {"another writer, past the wait", kWriterLockOffset, -1, true, kErrFileLock},
  };
  int32_t records = kRecords;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    Holder other = testing::holdByteOf(data_, c.byte < 0 ? recordByte(3) : c.byte, c.releaseMs);
    ASSERT_TRUE(other.ready());
    uint32_t now = 0;
    if (c.clockRuns) setLockTicksForTests([&] { return now += 1000; });
    RecordAppender appender(db());
    ASSERT_EQ(appender.begin(), c.begins);
    setLockTicksForTests({});
    if (c.begins != kOk) continue;
    ASSERT_EQ(appender.add(batchOf(records, 2)), 0);
    ASSERT_EQ(appender.commit(), 0);
    records += 2;
  }
  expectWhole(records);
}

// While an append runs, a client opens the bank for reading and writing
// and reads it without waiting, and sees the bank as before; its open cuts
// nothing of the append. An opener that locks the whole file for the
// headers, as one that knows no writer's lock does, is kept out.
TEST_P(RecordAppenderTest, ClientsOpenAndReadDuringAnAppendAndCutNothing) {
  RecordAppender appender(db());
  ASSERT_EQ(appender.begin(), 0);
  ASSERT_EQ(appender.add(batchOf(kRecords, 3)), 0);
  const size_t dataLength = testing::slurp(data_).size(), memoLength = testing::slurp(memo_).size();
  ASSERT_GT(dataLength, data0_.size());
  ASSERT_GT(memoLength, memo0_.size());
  const std::string bank = bank_, password = GetParam();
  Holder client([&] {
    DatabaseRegistry mine;
    lockWaitTimeout = 0;
    if (mine.open(bank, password, false, 0, {}, {}) != 0) return false;
    Database& d = *mine.current();
    int32_t count = 0;
    std::vector<std::string> values;
    int32_t read = 0;
    d.currentRecord = kRecords - 1;
    std::string content;
    return d.readRecordCount(count) == 0 && count == kRecords && d.readRecords(0, -1, {0}, values, read) == 0 &&
           read == kRecords && d.readFieldAt(1, content) == 0;
  });
  EXPECT_TRUE(client.ready());
  client.release();
  EXPECT_EQ(testing::slurp(data_).size(), dataLength) << "the open cut the append's records";
  EXPECT_EQ(testing::slurp(memo_).size(), memoLength) << "the open cut the append's memo blocks";
  const std::string data = data_;
  Holder whole([&] {
    static platform::SharedFile f;
    platform::SharedFile::OpenFlags flags;
    flags.access = platform::FileAccess::ReadWrite;
    return f.open(data, flags) == FileCause::None && f.lock(0, kWholeFileLength) == FileCause::None;
  });
  EXPECT_FALSE(whole.ready());
  whole.release();
  ASSERT_EQ(appender.commit(), 0);
  expectWhole(kRecords + 3);
}

// The records and memo blocks reach the disk before the counts that take
// them in (the record count first), and each count after it is written.
TEST_P(RecordAppenderTest, CommitFlushesTheRecordsBeforeTheCountsAndTheCountsAfter) {
  std::vector<std::string> steps;
  const auto file = [](const std::string& path) { return path.substr(path.size() - 3); };
  setWriteFaultForTests([&](const std::string& path, int64_t position) {
    steps.push_back(file(path) + (position == 16 ? " count" : " data"));
    return FileCause::None;
  });
  setLengthOrSyncFaultForTests([&](const std::string& path, int64_t length) {
    if (length == -1) steps.push_back(file(path) + " flush");
    return FileCause::None;
  });
  RecordAppender appender(db());
  ASSERT_EQ(appender.begin(), 0);
  ASSERT_EQ(appender.add(batchOf(kRecords, 2)), 0);
  ASSERT_EQ(appender.add(batchOf(kRecords + 2, 2)), 0);
  ASSERT_EQ(appender.commit(), 0);
  setWriteFaultForTests(nullptr);
  setLengthOrSyncFaultForTests(nullptr);
  const auto lastData = std::find(steps.rbegin(), steps.rend(), "EDB data");
  ASSERT_NE(lastData, steps.rend());
  const std::vector<std::string> tail(lastData.base(), steps.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"EDT flush", "EDB flush", "EDB count", "EDB flush", "EDT count",
                                            "EDT flush"}));
  for (auto it = steps.begin(); it != lastData.base(); ++it) EXPECT_NE(*it, "EDT count") << "a count before the end";
  expectWhole(kRecords + 4);
}

// When the putting back after a failure fails too, the appender says so;
// when it succeeds, the files are as they were.
TEST_P(RecordAppenderTest, APutBackThatFailsIsReported) {
  struct Case {
    const char* what;
    const char* writeFails;  // a write past the old end of this file fails
    int flushFails;          // this flush of the data file fails (0: none)
    const char* cutFails;    // cutting this file back fails
    bool countWriteBackFails;
    bool putBackFails;
  };
  const Case cases[] = {
      {"a record's write", ".EDB", 0, nullptr, false, false},
      {"a record's write, then the cut of the records", ".EDB", 0, ".EDB", false, true},
      {"a block's write, then the cut of the blocks", ".EDT", 0, ".EDT", false, true},
      {"the flush after the count, then the count's write-back", nullptr, 2, nullptr, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    freshBank();
    int counts = 0, flushes = 0;
    const int64_t dataEnd = int64_t(data0_.size()), memoEnd = int64_t(memo0_.size());
    setWriteFaultForTests([&](const std::string& path, int64_t position) {
      if (c.writeFails && endsWith(path, c.writeFails) &&
          position >= (endsWith(path, ".EDB") ? dataEnd : memoEnd))
        return FileCause::DiskFull;
      if (c.countWriteBackFails && endsWith(path, ".EDB") && position == 16 && ++counts == 2) return FileCause::HardIO;
      return FileCause::None;
    });
    setLengthOrSyncFaultForTests([&](const std::string& path, int64_t length) {
      if (length == -1 && endsWith(path, ".EDB") && ++flushes == c.flushFails) return FileCause::HardIO;
      if (length >= 0 && c.cutFails && endsWith(path, c.cutFails)) return FileCause::HardIO;
      return FileCause::None;
    });
    RecordAppender appender(db());
    ASSERT_EQ(appender.begin(), 0);
    const DbError added = appender.add(batchOf(kRecords, 3));
    EXPECT_NE(added == kOk ? appender.commit() : added, kOk);
    setWriteFaultForTests(nullptr);
    setLengthOrSyncFaultForTests(nullptr);
    EXPECT_EQ(appender.putBackFailed(), c.putBackFails);
    EXPECT_FALSE(testing::byteLocked(data_, kWriterLockOffset)) << "the writer's lock is given back";
    if (!c.putBackFails) {
      EXPECT_TRUE(testing::slurp(data_) == data0_);
      EXPECT_TRUE(testing::slurp(memo_) == memo0_);
    }
  }
}

// An append killed at any step leaves the old bank or the whole new one;
// what a killed append wrote past the counts is cut off by the next
// read/write open, memo blocks included, so the files are as before; and
// once its records are counted, that open counts their memo blocks, so the
// files are those of an append that was not killed: no memo block is kept
// that no record reaches.
TEST_P(RecordAppenderTest, AKilledAppendLeavesTheOldBankOrTheWholeNewOne) {
  enum class At { Write, Flush };
  struct Case {
    const char* where;
    At at;
    const char* file;
    int64_t position;  // of the write (-1: past the old end); unused for flushes
    int nth;           // which one of them
    bool committed;  // the files are then those of the whole append, else as before
  };
  const Case cases[] = {
      {"between batches", At::Write, ".EDB", -1, 2, false},
      {"in a batch's blocks", At::Write, ".EDT", -1, 2, false},
      {"before the flush", At::Flush, ".EDT", 0, 1, false},
      {"before the record count", At::Write, ".EDB", 16, 1, false},
      {"after the record count", At::Flush, ".EDB", 0, 2, true},
      {"before the memo file's count", At::Write, ".EDT", 16, 1, true},
      {"after the memo file's count", At::Flush, ".EDT", 0, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    freshBank();
    // The files of the same append, not killed (from this bank: its header
    // holds the time it was made).
    for (int b = 0; b < 3; ++b) ASSERT_EQ(db().appendRecords(batchOf(kRecords + 5 * b, 5)), 0);
    registry_.closeAll();
    const std::string dataWhole = testing::slurp(data_), memoWhole = testing::slurp(memo_);
    testing::spit(data_, data0_);
    testing::spit(memo_, memo0_);
    const std::string bank = bank_, password = GetParam();
    const int64_t dataEnd = int64_t(data0_.size()), memoEnd = int64_t(memo0_.size());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int seen = 0;
      const auto killHere = [&](const std::string& path, bool hit) {
        if (hit && endsWith(path, c.file) && ++seen == c.nth) kill(getpid(), SIGKILL);
        return FileCause::None;
      };
      setWriteFaultForTests([&](const std::string& path, int64_t position) {
        const int64_t end = endsWith(path, ".EDB") ? dataEnd : memoEnd;
        return killHere(path, c.at == At::Write && (c.position < 0 ? position >= end : position == c.position));
      });
      setLengthOrSyncFaultForTests(
          [&](const std::string& path, int64_t length) { return killHere(path, c.at == At::Flush && length == -1); });
      DatabaseRegistry mine;
      RecordAppender* appender = nullptr;
      if (mine.open(bank, password, false, 0, {}, {}) == 0) {
        appender = new RecordAppender(*mine.current());
        if (appender->begin() == 0)
          for (int b = 0; b < 3; ++b) appender->add(batchOf(kRecords + 5 * b, 5));
        appender->commit();
      }
      _exit(3);  // not killed: the case is wrong
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the append was not killed there";
    expectWhole(c.committed ? kRecords + 15 : kRecords);
    registry_.closeAll();
    EXPECT_TRUE(testing::slurp(data_) == (c.committed ? dataWhole : data0_));
    EXPECT_TRUE(testing::slurp(memo_) == (c.committed ? memoWhole : memo0_)) << "memo blocks of the killed append";
  }
}

// What a killed writer left past the counts, in a bank opened before it
// was killed (so not cut by that open), goes when the next append begins.
TEST_P(RecordAppenderTest, AnAppendCutsWhatAKilledWriterLeft) {
  {
    platform::SharedFile data, memo;
    platform::SharedFile::OpenFlags flags;
    flags.access = platform::FileAccess::ReadWrite;
    ASSERT_EQ(data.open(data_, flags), FileCause::None);
    ASSERT_EQ(memo.open(memo_, flags), FileCause::None);
    const std::string junk(5 * 539 + 7, 'j');
    ASSERT_EQ(data.seek(int64_t(data0_.size())), FileCause::None);
    ASSERT_EQ(data.write(junk.data(), junk.size()), FileCause::None);
    ASSERT_EQ(memo.seek(int64_t(memo0_.size())), FileCause::None);
    ASSERT_EQ(memo.write(junk.data(), junk.size()), FileCause::None);
  }
  ASSERT_EQ(db().appendRecords(batchOf(kRecords, 1)), 0);
  EXPECT_EQ(testing::slurp(data_).size(), data0_.size() + 539);
  EXPECT_EQ(testing::slurp(memo_).size(), memo0_.size() + 3 * 512);
  expectWhole(kRecords + 1);
}

INSTANTIATE_TEST_SUITE_P(Protection, RecordAppenderTest, ::testing::Values("", "pass word"),
                         [](const auto& info) { return info.param.empty() ? "Plain" : "Protected"; });

}  // namespace
}  // namespace recordstore
