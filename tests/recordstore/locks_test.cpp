/*
 * Tests the platform's share modes and byte locks, and the record store's locking built on them.
 * The share-mode matrices try every pair of the eight access and share modes, within one process
 * and across two, against the rule in conflict. LockTest opens an exam bank through the registry
 * and uses probe handles, or a Holder in another process, to see from outside which bytes the
 * database holds. Several tests change the process-wide lockWaitTimeout and the lock tick source,
 * and TearDown puts both back so no test's wait carries over into the next.
 */
#include <gtest/gtest.h>

#include "platform/datetime.h"
#include "recordstore/database.h"
#include "test_util.h"

namespace recordstore {
namespace {

using platform::FileAccess;
using platform::FileCause;
using platform::FileShare;
using platform::SharedFile;
using testing::Holder;
using testing::TempDir;

struct Mode {
  FileAccess access;
  FileShare share;
};

// The two access kinds times the four share modes give eight modes.
std::vector<Mode> allModes() {
  std::vector<Mode> out;
  for (FileAccess a : {FileAccess::Read, FileAccess::ReadWrite})
    for (FileShare s : {FileShare::DenyNone, FileShare::DenyRead, FileShare::DenyWrite, FileShare::Exclusive})
      out.push_back({a, s});
  return out;
}

bool deniesRead(FileShare s) { return s == FileShare::DenyRead || s == FileShare::Exclusive; }
bool deniesWrite(FileShare s) { return s == FileShare::DenyWrite || s == FileShare::Exclusive; }
bool writes(FileAccess a) { return a == FileAccess::ReadWrite; }

// Two openers conflict when either does what the other denies.
bool conflict(const Mode& first, const Mode& second) {
  // Every open reads, so a share mode that denies reading clashes with any second opener, while
  // one that denies writing clashes only with an opener that writes. For example, Read/DenyWrite
  // then Read/DenyNone can both be open, but Read/DenyWrite then ReadWrite/DenyNone is refused.
  return deniesRead(first.share) || deniesRead(second.share) || (writes(second.access) && deniesWrite(first.share)) ||
         (writes(first.access) && deniesWrite(second.share));
}

SharedFile::OpenFlags flagsOf(const Mode& m) {
  SharedFile::OpenFlags f;
  f.access = m.access;
  f.share = m.share;
  return f;
}

TEST(ShareModes, MatrixBetweenTwoOpensOfOneProcess) {
  TempDir dir;
  const std::string path = dir / "f";
  testing::spit(path, "data");
  for (const Mode& a : allModes())
    for (const Mode& b : allModes()) {
      // Both handles are new for each pair and close at the end of the iteration, so no mode
      // carries into the next pair.
      SharedFile first, second;
      ASSERT_EQ(first.open(path, flagsOf(a)), FileCause::None);
      FileCause got = second.open(path, flagsOf(b));
      EXPECT_EQ(got, conflict(a, b) ? FileCause::SharingViolation : FileCause::None)
          << int(a.access) << int(a.share) << " then " << int(b.access) << int(b.share);
      // The refused open left the first one intact.
      if (got != FileCause::None) {
        second.close();
        // Retrying after closing the refused handle meets the same refusal, which shows the first
        // handle's mode is still in force.
        EXPECT_EQ(second.open(path, flagsOf(b)), FileCause::SharingViolation);
      }
    }
  EXPECT_EQ(testing::slurp(path), "data");
}

TEST(ShareModes, MatrixBetweenTwoProcesses) {
  TempDir dir;
  const std::string path = dir / "f";
  testing::spit(path, "data");
  for (const Mode& a : allModes()) {
    Holder other([&] {
      // The handle is static so it stays open after the lambda returns, keeping the mode held in
      // the other process until the Holder goes.
      static SharedFile held;
      return held.open(path, flagsOf(a)) == FileCause::None;
    });
    ASSERT_TRUE(other.ready());
    for (const Mode& b : allModes()) {
      SharedFile second;
      EXPECT_EQ(second.open(path, flagsOf(b)), conflict(a, b) ? FileCause::SharingViolation : FileCause::None)
          << int(a.access) << int(a.share) << " then " << int(b.access) << int(b.share);
    }
  }
  // Once the other process is gone its modes are gone too.
  SharedFile after;
  // Each Holder ended with its iteration of the loop, so nothing is left to block an exclusive
  // read-write open.
  EXPECT_EQ(after.open(path, flagsOf({FileAccess::ReadWrite, FileShare::Exclusive})), FileCause::None);
}

TEST(SharedFileErrors, CausesOfFailedOpens) {
  TempDir dir;
  SharedFile f;
  // A missing final name and a missing folder on the way both give FileNotFound. A plain file used
  // as a folder gives BadPath, a folder opened as a file gives AccessDenied, and a name with an
  // embedded NUL gives BadPath.
  EXPECT_EQ(f.open(dir / "missing", {}), FileCause::FileNotFound);
  EXPECT_EQ(f.open(dir / "missing/x", {}), FileCause::FileNotFound);
  testing::spit(dir / "plain", "x");
  EXPECT_EQ(f.open(dir / "plain/x", {}), FileCause::BadPath);
  EXPECT_EQ(f.open(dir.path(), {}), FileCause::AccessDenied);
  EXPECT_EQ(f.open(dir / std::string("plain\0x", 7), {}), FileCause::BadPath);
  EXPECT_EQ(fileErrorCode(FileCause::SharingViolation), -12);
  EXPECT_EQ(fileErrorCode(FileCause::LockViolation), -13);
  EXPECT_EQ(fileErrorCode(FileCause::DiskFull), -14);
  EXPECT_EQ(fileErrorCode(FileCause::LockNotSupported), -1);
  // errno 0 still maps to a failure code, so a caller that got an error can never read it as
  // success.
  EXPECT_EQ(fileErrorCode(platform::cause_from_errno(0)), -1) << "a failure is never success";
  EXPECT_EQ(fileErrorCode(platform::cause_from_errno(ENOSPC)), -14);
  EXPECT_EQ(fileErrorCode(platform::cause_from_errno(EMFILE)), -5);
  EXPECT_EQ(fileErrorCode(platform::cause_from_errno(EIO)), -11);
  // Zero has no text. Codes outside the table, whether positive like 1 or below -80 like -81, all
  // get the same unknown-error text.
  EXPECT_EQ(dbErrorText(0), "");
  EXPECT_EQ(dbErrorText(-80), platform::gbk("无效的密码文本"));
  EXPECT_EQ(dbErrorText(1), platform::gbk("未知错误"));
  EXPECT_EQ(dbErrorText(-81), platform::gbk("未知错误"));
  EXPECT_EQ(dbErrorText(-16), platform::gbk("字段数目必须大于 0 "));
}

TEST(SharedFileErrors, PathsAreMadeAbsoluteAndNormal) {
  // Paths that do not exist are folded by their text alone: "//", "." and ".." are removed, and
  // ".." at the root stays at the root.
  EXPECT_EQ(platform::absolute_path("/a//b/./c/../d"), "/a/b/d");
  EXPECT_EQ(platform::absolute_path("/.."), "/");
  // ".." after a link to a folder goes where the system goes.
  TempDir dir;
  std::filesystem::create_directories(dir / "a/b");
  std::filesystem::create_directory_symlink(dir / "a/b", dir / "l");
  // The temporary folder may itself lie under a link, so the expected paths are built on its
  // canonical form.
  const std::string real = std::filesystem::canonical(dir.path()).string();
  // "l" leads to a/b, so l/.. is a, not the temporary folder that holds l.
  EXPECT_EQ(platform::absolute_path(dir / "l/../f"), real + "/a/f");
  EXPECT_EQ(platform::absolute_path(dir / "a/./b/f"), real + "/a/b/f");
  // A relative path is joined to the working folder, which the test does not know, so only the
  // leading slash and the tail are checked.
  std::string rel = platform::absolute_path("x/y");
  EXPECT_EQ(rel.front(), '/');
  EXPECT_EQ(rel.substr(rel.size() - 4), "/x/y");
}

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(createDatabase(bank_, testing::examBankFields()), 0); }
  // lockWaitTimeout and the lock tick source are process-wide, so they are reset here for every
  // test that changes them.
  void TearDown() override {
    registry_.closeAll();
    lockWaitTimeout = 0;
    setLockTicksForTests(nullptr);
  }
  // Share mode 3 is the exclusive open, as ExclusiveOpenTakesNoRecordLocks shows.
  Database& openDb(int32_t share = 0, bool readOnly = false) {
    EXPECT_EQ(registry_.open(bank_, {}, readOnly, share, {}, {}), 0);
    return *registry_.current();
  }
  // Another process holding a byte lock on the data file.
  Holder holdByte(int64_t position, int autoReleaseMs = -1) {
    return testing::holdByteOf(bank_ + ".EDB", position, autoReleaseMs);
  }

  TempDir dir_;
  std::string bank_ = dir_ / "bank";
  DatabaseRegistry registry_;
};

TEST_F(LockTest, ByteLocksCountHolds) {
  Database& db = openDb();
  SharedFile probe;
  SharedFile::OpenFlags rw;
  rw.access = FileAccess::ReadWrite;
  ASSERT_EQ(probe.open(bank_ + ".EDB", rw), FileCause::None);
  // The probe is a separate handle, so a lock it cannot take is held by the database. A lock it
  // does take is given back at once so the probe holds nothing.
  auto lockedByOther = [&](int64_t p) {
    FileCause c = probe.lock(p, 1);
    if (c == FileCause::None) probe.unlock(p, 1);
    return c == FileCause::LockViolation;
  };
  EXPECT_EQ(db.lockRecord(0, true), 0);
  // Record 0's lock byte is at 548 in this bank.
  EXPECT_TRUE(lockedByOther(548));
  // Holds are counted: a second lock on record 0 needs a second unlock before the byte is free,
  // and one unlock beyond that gives -29.
  EXPECT_EQ(db.lockRecord(0, true), 0);
  EXPECT_EQ(db.lockRecord(0, false), 0);
  EXPECT_TRUE(lockedByOther(548));
  EXPECT_EQ(db.lockRecord(0, false), 0);
  EXPECT_FALSE(lockedByOther(548));
  EXPECT_EQ(db.lockRecord(0, false), -29);
  // Record -1 cannot be locked (-28) or unlocked (-29).
  EXPECT_EQ(db.lockRecord(-1, true), -28);
  EXPECT_EQ(db.lockRecord(-1, false), -29);

  // Whole-file entry over a byte lock, then released: the byte is locked again.
  EXPECT_EQ(db.lockByte(700, true), 0);
  // While the whole-file entry is held even byte 5 is locked. Giving it back frees byte 5 but
  // leaves the earlier lock on byte 700 in place.
  EXPECT_EQ(db.lockByte(kWholeFile, true), 0);
  EXPECT_TRUE(lockedByOther(5));
  EXPECT_EQ(db.lockByte(kWholeFile, false), 0);
  EXPECT_FALSE(lockedByOther(5));
  EXPECT_TRUE(lockedByOther(700));

  // The whole-database lock leaves the held byte to the table.
  EXPECT_EQ(db.lockAll(), 0);
  // lockAll locks around byte 700 in two ranges, the first starting just past it and the second
  // ending at it, so the table's own lock on 700 is not taken twice.
  ASSERT_EQ(db.wholeLockRanges.size(), 2u);
  EXPECT_EQ(db.wholeLockRanges[0].start, 701u);
  EXPECT_EQ(db.wholeLockRanges[1].end, 700u);
  EXPECT_TRUE(lockedByOther(0));
  // lockAll nests, so two calls need two unlockAll calls before byte 0 is free. Byte 700 stays
  // with the record table until closeAll.
  EXPECT_EQ(db.lockAll(), 0);
  EXPECT_EQ(db.unlockAll(), 0);
  EXPECT_TRUE(lockedByOther(0));
  EXPECT_EQ(db.unlockAll(), 0);
  EXPECT_FALSE(lockedByOther(0));
  EXPECT_TRUE(lockedByOther(700));
  registry_.closeAll();
  EXPECT_FALSE(lockedByOther(700));
}

TEST_F(LockTest, ExclusiveOpenTakesNoRecordLocks) {
  // An exclusive open starts with the whole-database lock taken once. Record locks then record
  // nothing in the table, and unlocking a record that was never locked still returns 0.
  Database& db = openDb(3);
  EXPECT_EQ(db.wholeLockDepth, 1);
  EXPECT_EQ(db.lockRecord(0, true), 0);
  EXPECT_TRUE(db.lockTable.empty());
  EXPECT_EQ(db.lockRecord(5, false), 0);
}

TEST_F(LockTest, RecordLockFailsAtOnceButTheCountWaitsTwoSeconds) {
  Database& db = openDb();
  // Another process holds byte 16, which guards the record count, and byte 548, record 0's lock
  // byte.
  Holder other = holdByte(16);
  ASSERT_TRUE(other.ready());
  Holder record = holdByte(548);
  ASSERT_TRUE(record.ready());

  uint64_t t0 = platform::tick_ms();
  // A record lock does not wait: it fails in under 500 ms.
  EXPECT_EQ(db.lockRecord(0, true), -13);
  EXPECT_LT(platform::tick_ms() - t0, 500u);

  t0 = platform::tick_ms();
  int32_t count = 7;
  // The count read waits about two seconds even though lockWaitTimeout is 0. It then fails with
  // -13, sets count to 0 and puts the timeout back.
  EXPECT_EQ(db.readRecordCount(count), -13);
  uint64_t waited = platform::tick_ms() - t0;
  EXPECT_GE(waited, 1900u);
  EXPECT_LT(waited, 4000u);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(lockWaitTimeout, 0) << "restored after the count";
}

TEST_F(LockTest, CountReadSucceedsWhenTheOtherLetsGoInTime) {
  Database& db = openDb();
  // The other process lets byte 16 go after 300 ms, well inside the count read's wait of about two
  // seconds.
  Holder other = holdByte(16, 300);
  ASSERT_TRUE(other.ready());
  int32_t count = -1;
  EXPECT_EQ(db.readRecordCount(count), 0);
  EXPECT_EQ(count, 0);
}

TEST_F(LockTest, RetryRuleFollowsTheTimeout) {
  // The fake clock starts 256 ms before the 32-bit tick wraps, so the elapsed time has to be taken
  // modulo 2^32.
  uint32_t now = 0xFFFFFF00u;  // about to wrap
  setLockTicksForTests([&] { return now; });
  const uint32_t start = now;
  // With lockWaitTimeout 0 nothing is retried. With a timeout set, only lock and sharing
  // violations are retried.
  EXPECT_FALSE(shouldRetryLock(FileCause::LockViolation, start));
  lockWaitTimeout = 1000;
  EXPECT_FALSE(shouldRetryLock(FileCause::FileNotFound, start));
  now += 1000;  // wraps
  // At exactly 1000 ms, past the wrap, the wait still retries; at 1001 ms it stops, so the limit
  // is inclusive.
  EXPECT_TRUE(shouldRetryLock(FileCause::SharingViolation, start));
  now += 1;
  EXPECT_FALSE(shouldRetryLock(FileCause::SharingViolation, start));
  // A timeout of -1 retries without limit.
  lockWaitTimeout = -1;
  EXPECT_TRUE(shouldRetryLock(FileCause::LockViolation, start));

  // A missing file fails at once even when retrying without limit.
  CipherFile f;
  // lockWaitTimeout is still -1 here, so getting -3 at once shows openWithRetry does not retry a
  // missing file.
  EXPECT_EQ(openWithRetry(f, dir_ / "none", {}), -3);
}

TEST_F(LockTest, OpenMeetsAnotherProcesssShareMode) {
  // The handle is static so the DenyWrite mode stays held in the Holder's process after the lambda
  // returns.
  auto denyWrite = [this] {
    static SharedFile f;
    SharedFile::OpenFlags flags;
    flags.share = FileShare::DenyWrite;
    return f.open(bank_ + ".EDB", flags) == FileCause::None;
  };
  {
    Holder other(denyWrite);
    ASSERT_TRUE(other.ready());
    // -12 is the code fileErrorCode gives for a sharing violation.
    EXPECT_EQ(registry_.open(bank_, {}, false, 0, {}, {}), -12);
    EXPECT_EQ(registry_.open(bank_, {}, true, 0, {}, {}), 0) << "reading is still allowed";
    registry_.closeAll();
  }
  // With a time-out the open keeps trying until the other lets go.
  Holder other(denyWrite, 300);
  ASSERT_TRUE(other.ready());
  // With 3000 ms to wait and the other process letting go after 300 ms, the exclusive open
  // succeeds on a retry.
  lockWaitTimeout = 3000;
  EXPECT_EQ(registry_.open(bank_, {}, false, 3, {}, {}), 0);
}

TEST_F(LockTest, OpenWaitsForAnotherOpenersHeaderLock) {
  {
    // The open waits on byte 0 even with lockWaitTimeout at 0, and gets it when the other process
    // gives it up after 300 ms.
    Holder other = holdByte(0, 300);  // another opener reading the headers
    ASSERT_TRUE(other.ready());
    EXPECT_EQ(registry_.open(bank_, {}, false, 0, {}, {}), 0);
    registry_.closeAll();
  }
  Holder other = holdByte(0);
  ASSERT_TRUE(other.ready());
  const uint64_t t0 = platform::tick_ms();
  // With byte 0 held for good, even a read-only open fails after about two seconds.
  EXPECT_EQ(registry_.open(bank_, {}, true, 0, {}, {}), -13) << "a reader's shared lock meets the writer's";
  const uint64_t waited = platform::tick_ms() - t0;
  EXPECT_GE(waited, 1900u);
  EXPECT_LT(waited, 4000u);
  EXPECT_EQ(lockWaitTimeout, 0) << "restored after the open";
}

// A writer whose lock readers refuse takes the writer's turn while it
// waits and gives it back after; a read-only one never takes it. While
// another party has the turn, reads that begin (an open, a count read of a
// database holding no lock) wait, holding nothing, and a read under way
// goes on.
TEST_F(LockTest, AWaitingWriterTakesItsTurnAndReadsThatBeginWaitForIt) {
  const std::string data = bank_ + ".EDB";
  SharedFile::OpenFlags rw;
  rw.access = FileAccess::ReadWrite;
  SharedFile other, reader, checker, watcher;
  ASSERT_EQ(other.open(data, rw), FileCause::None);
  ASSERT_EQ(reader.open(data, {}), FileCause::None);
  ASSERT_EQ(checker.open(data, rw), FileCause::None);
  ASSERT_EQ(watcher.open(data, {}), FileCause::None);
  Database reading, writing;
  ASSERT_EQ(reading.open(bank_, {}, true, 0, {}, {}), 0);
  ASSERT_EQ(writing.open(bank_, {}, false, 0, {}, {}), 0);
  // What each look at the wait's clock sees; the clock moves 200 ms a
  // look, so a wait ends after about ten tries.
  bool turnSeen = false, heldByTheWaiting = false;
  int64_t othersByte = -1;  // outside the check for locks of the waiting
  uint32_t now = 0;
  // Each call is one look at the wait's clock. It notes whether the read-only watcher sees the
  // writer's turn held, and whether the read-write checker finds any byte of the file locked by
  // the waiting database.
  setLockTicksForTests([&] {
    turnSeen = turnSeen || watcher.probe_shared(kWriterTurnOffset, 1) == FileCause::LockViolation;
    const auto free = [&](int64_t from, int64_t to) {
      // An empty range counts as free; otherwise the checker takes the range and gives it straight
      // back.
      if (to <= from || checker.lock(from, to - from) != FileCause::None) return to <= from;
      checker.unlock(from, to - from);
      return true;
    };
    if (othersByte >= 0 ? !free(0, othersByte) || !free(othersByte + 1, kWholeFileLength) : !free(0, kWholeFileLength))
      heldByTheWaiting = true;
    return now += 200;
  });
  int32_t count = 0;

  {
    SCOPED_TRACE("another writer waits its turn");
    // Another writer holds the turn from the start, so every read that begins here has to wait for
    // it.
    ASSERT_EQ(other.lock(kWriterTurnOffset, 1), FileCause::None);
    Database opening;
    EXPECT_EQ(opening.open(bank_, {}, true, 0, {}, {}), -13);
    EXPECT_EQ(opening.open(bank_, {}, false, 0, {}, {}), -13) << "another writer's open";
    EXPECT_EQ(reading.readRecordCount(count), -13);
    // The waiting reader held no byte of the file at any look during its wait.
    EXPECT_FALSE(heldByTheWaiting);
    // With record 0 locked, reading has a read under way, so its count read goes on despite the
    // held turn.
    ASSERT_EQ(reading.lockRecord(0, true), 0);
    EXPECT_EQ(reading.readRecordCount(count), 0) << "a read under way";
    EXPECT_EQ(reading.lockRecord(0, false), 0);
    other.unlock(kWriterTurnOffset, 1);
    EXPECT_EQ(reading.readRecordCount(count), 0);
    EXPECT_EQ(opening.open(bank_, {}, true, 0, {}, {}), 0);
  }
  struct Case {
    const char* what;
    int64_t readersByte;  // a reader holds it, shared
    bool writer;
    bool open;  // else a count read of a database opened before
  };
  const Case cases[] = {
      {"a writer's open, a reader in the headers", 0, true, true},
      {"a writer's count read, a reader at the count", kRecordCountOffset, true, false},
      {"a reader's count read, a writer at the count", kRecordCountOffset, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A writer waits on a byte that a reader holds shared; a reader waits on a byte that the other
    // writer holds.
    SharedFile& holder = c.writer ? reader : other;
    ASSERT_EQ(holder.lock(c.readersByte, 1), FileCause::None);
    turnSeen = false;
    if (c.open) {
      Database opening;
      EXPECT_EQ(opening.open(bank_, {}, !c.writer, 0, {}, {}), -13);
    } else {
      EXPECT_EQ((c.writer ? writing : reading).readRecordCount(count), -13);
    }
    // Only a waiting writer takes the turn, and after it fails the watcher's shared probe finds
    // the turn free again.
    EXPECT_EQ(turnSeen, c.writer) << "the turn taken while waiting";
    EXPECT_EQ(watcher.probe_shared(kWriterTurnOffset, 1), FileCause::None) << "and given back";
    holder.unlock(c.readersByte, 1);
  }
  EXPECT_EQ(writing.readRecordCount(count), 0);

  // The turn lies outside every other lock: a program that knows nothing of
  // it, holding the whole file, neither holds up a writer's turn nor is
  // held up by it.
  static_assert(kWriterTurnOffset > INT32_MAX, "past every 32-bit position");
  // A whole-file lock from byte 0 and the turn byte never overlap, because the turn lies past
  // every 32-bit position.
  ASSERT_EQ(other.lock(0, kWholeFileLength), FileCause::None);
  EXPECT_EQ(checker.lock(kWriterTurnOffset, 1), FileCause::None);
  other.unlock(0, kWholeFileLength);
  EXPECT_EQ(other.lock(0, kWholeFileLength), FileCause::None);
}

TEST_F(LockTest, LockSetsHandOver) {
  CipherFile memo;
  SharedFile::OpenFlags rw;
  rw.access = FileAccess::ReadWrite;
  ASSERT_EQ(memo.open(bank_ + ".EDT", rw), FileCause::None);
  SharedFile probe;
  ASSERT_EQ(probe.open(bank_ + ".EDT", rw), FileCause::None);
  auto locked = [&](int64_t p) {
    FileCause c = probe.lock(p, 1);
    if (c == FileCause::None) probe.unlock(p, 1);
    return c != FileCause::None;
  };
  LockSet set;
  // Each lockHandOver locks the new position and lets go of the ones already in the set, so after
  // blocks 3, 7 and 9 only 9 * 512 = 4608 is held.
  for (int32_t block : {3, 7, 9}) EXPECT_EQ(lockHandOver(memo, block * 512, set), 0);
  EXPECT_EQ(set, LockSet{9 * 512});
  EXPECT_FALSE(locked(3 * 512));
  EXPECT_TRUE(locked(9 * 512));
  EXPECT_EQ(lockIntoSet(memo, 0, set), 0);
  // Unlocking position 5, which was never locked into the set, still returns 0.
  EXPECT_EQ(unlockFromSet(memo, 5, set), 0);
  // unlockSet gives back every position in the set, here 0 and 4608, and leaves it empty.
  EXPECT_EQ(unlockSet(memo, set), 0);
  EXPECT_TRUE(set.empty());
  EXPECT_FALSE(locked(0));
  EXPECT_FALSE(locked(9 * 512));
}

}  // namespace
}  // namespace recordstore
