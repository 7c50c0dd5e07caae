/*
 * Tests an index kept as a tree of fixed-size blocks in one file, with block 0 as the header. The
 * tests cover insert, remove and update of key/record entries, leaf splits, rebalancing, reuse of
 * freed blocks, file truncation, locking, write faults, key normalisation and damaged files. Each
 * test builds file bytes with emptyIndexBytes or buildIndex and wraps them in an IndexFileOnDisk.
 * It then runs operations through IndexFile objects and checks the raw bytes, header fields read
 * at ixh offsets, and the ordered entries that checkTree returns after validating the tree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "platform/gbk.h"
#include "recordstore/database.h"
#include "recordstore/locks.h"
#include "tests/recordstore/index_fixture.h"
#include "tests/recordstore/test_util.h"

namespace recordstore {
namespace {

using namespace recordstore::testing;

// Block size used by every test file unless a case sets another.
constexpr int32_t kBs = 512;
// Slot layout for a single int key at this block size; the split test relies on it holding six
// keys per block.
const IndexSlot kIntSlot = slotOf(kBs, kIntKeyFields);

// checkTree returns nothing when the tree fails validation; the {-999} sentinel then makes any
// expected record list compare unequal instead of dereferencing an empty result.
std::vector<int32_t> recordsOnDisk(IndexFileOnDisk& disk, const IndexSlot& slot = kIntSlot) {
  auto entries = checkTree(disk.bytes(), slot);
  return entries ? recordsOf(*entries) : std::vector<int32_t>{-999};
}

int32_t headerValue(const Bytes& file, int offset) { return get32(file, offset); }

// Each helper constructs a fresh IndexFile over the disk's file for a single operation and passes
// the trailing false as is.
DbError insertKey(IndexFileOnDisk& disk, int32_t key, int32_t record) {
  IndexFile index(disk.file(), kIntSlot);
  return index.insert(intKey(key).data(), record, false);
}
DbError removeKey(IndexFileOnDisk& disk, int32_t key, int32_t record) {
  IndexFile index(disk.file(), kIntSlot);
  return index.remove(intKey(key).data(), record, false);
}

// A second insert of the same key and record is accepted but writes no byte, so an entry is never
// stored twice.
TEST(IndexFile, InsertingAPresentEntryChangesNothing) {
  IndexFileOnDisk disk(emptyIndexBytes(kBs, kIntKeyFields));
  ASSERT_EQ(insertKey(disk, 5, 1), kOk);
  const Bytes before = disk.bytes();
  EXPECT_EQ(insertKey(disk, 5, 1), kOk);
  EXPECT_EQ(disk.bytes(), before);
}

// Entries with equal keys are ordered by record number, both inside one leaf and across leaf
// boundaries.
TEST(IndexFile, EqualKeysLieInRecordOrder) {
  IndexFileOnDisk disk(emptyIndexBytes(kBs, kIntKeyFields));
  for (int32_t r : {8, 3, 5}) ASSERT_EQ(insertKey(disk, 7, r), kOk);
  EXPECT_EQ(recordsOnDisk(disk), (std::vector<int32_t>{3, 5, 8}));
  // Also across leaves: many equal keys, inserted out of order.
  for (int32_t r : {20, 11, 14, 9, 30, 1, 17, 25, 4, 13}) ASSERT_EQ(insertKey(disk, 7, r), kOk);
  auto records = recordsOnDisk(disk);
  EXPECT_TRUE(std::is_sorted(records.begin(), records.end()));
  // Three records from the first loop plus ten from the second gives 13 distinct entries.
  EXPECT_EQ(records.size(), 13u);
  EXPECT_EQ(insertKey(disk, 7, 14), kOk);
  EXPECT_EQ(recordsOnDisk(disk).size(), 13u);
  EXPECT_EQ(removeKey(disk, 7, 14), kOk);
  // The entry is already gone, so removing it again reports it missing rather than succeeding
  // silently; a wrong record, a wrong key or a record never added gets the same code.
  EXPECT_EQ(removeKey(disk, 7, 14), kErrIndexEntryMissing);
  EXPECT_EQ(removeKey(disk, 7, 99), kErrIndexEntryMissing);
  EXPECT_EQ(removeKey(disk, 6, 3), kErrIndexEntryMissing);
  EXPECT_EQ(removeKey(disk, 7, 0), kErrIndexEntryMissing);
}

// Trace: keys 10..70 go into the root leaf, block 1. The seventh key exceeds the six-key limit, so
// block 1 keeps 10, 20 and 30 and new block 2 takes 40..70. A new inner root, block 3, points at
// both, giving four blocks counting the header.
TEST(IndexFile, SeventhInsertSplitsTheRootLeaf) {
  IndexFileOnDisk disk(emptyIndexBytes(kBs, kIntKeyFields));
  ASSERT_EQ(kIntSlot.maxKeysPerBlock, 6);
  for (int32_t k = 1; k <= 7; ++k) ASSERT_EQ(insertKey(disk, k * 10, k), kOk);
  const Bytes file = disk.bytes();
  ASSERT_EQ(headerValue(file, ixh::kBlockCount), 4);
  const int32_t root = headerValue(file, ixh::kRoot);
  ASSERT_EQ(root, 3);
  // Layout as read here: byte 0 is 1 for an inner node, byte 2 is the key count, the first child
  // number is at offset 4, its separator key at 8, and the second child at 88.
  const uint8_t* r = file.data() + root * kBs;
  EXPECT_EQ(r[0], 1);  // inner
  EXPECT_EQ(r[2], 1);  // one key
  EXPECT_EQ(getI32(r + 4), 1);
  EXPECT_EQ(getI32(r + 8), 30);  // largest key of the left leaf
  EXPECT_EQ(getI32(r + 88), 2);
  // Byte 2 of each leaf is its entry count: three in the left leaf, four in the right.
  EXPECT_EQ(file[1 * kBs + 2], 3);
  EXPECT_EQ(file[2 * kBs + 2], 4);
  EXPECT_EQ(recordsOnDisk(disk), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
}

// Insert followed by remove restores the empty file byte for byte, so the root leaf is kept and no
// block is added or left behind.
TEST(IndexFile, RemovingTheOnlyEntryLeavesAnEmptyRootLeaf) {
  IndexFileOnDisk disk(emptyIndexBytes(kBs, kIntKeyFields));
  const Bytes empty = disk.bytes();
  ASSERT_EQ(insertKey(disk, 1, 1), kOk);
  ASSERT_EQ(removeKey(disk, 1, 1), kOk);
  EXPECT_EQ(disk.bytes(), empty);
}

// Key 30 was the left leaf's largest, so the root's separator at offset 8 of block 3 must fall to
// the new largest key, 20.
TEST(IndexFile, RemovingALeafsLargestEntryUpdatesTheSeparator) {
  IndexFileOnDisk disk(emptyIndexBytes(kBs, kIntKeyFields));
  for (int32_t k = 1; k <= 7; ++k) ASSERT_EQ(insertKey(disk, k * 10, k), kOk);
  ASSERT_EQ(removeKey(disk, 30, 3), kOk);
  const Bytes file = disk.bytes();
  EXPECT_EQ(getI32(file.data() + 3 * kBs + 8), 20);
  EXPECT_EQ(recordsOnDisk(disk), (std::vector<int32_t>{1, 2, 4, 5, 6, 7}));
}

TEST(IndexFile, FreeingTheLastBlockCutsTrailingFreeBlocks) {
  IndexFileOnDisk disk(emptyIndexBytes(kBs, kIntKeyFields));
  for (int32_t k = 1; k <= 7; ++k) ASSERT_EQ(insertKey(disk, k * 10, k), kOk);
  // Emptying the right leaf (block 2) puts it on the free list; the root
  // (block 3, the last) then has one child left and is freed, which cuts
  // block 3 and the free block 2 before it.
  for (int32_t k = 4; k <= 6; ++k) ASSERT_EQ(removeKey(disk, k * 10, k), kOk);
  // Block 2 is empty and freed by now but not yet cut, because block 3 still follows it.
  ASSERT_EQ(headerValue(disk.bytes(), ixh::kBlockCount), 4);
  ASSERT_EQ(removeKey(disk, 70, 7), kOk);
  const Bytes file = disk.bytes();
  // Only the header and block 1 remain: the file shrinks to two blocks, the free list is empty and
  // block 1 is the root again.
  EXPECT_EQ(headerValue(file, ixh::kBlockCount), 2);
  EXPECT_EQ(headerValue(file, ixh::kFreeCount), 0);
  EXPECT_EQ(headerValue(file, ixh::kFirstFree), 0);
  EXPECT_EQ(headerValue(file, ixh::kRoot), 1);
  EXPECT_EQ(file.size(), size_t(2 * kBs));
  EXPECT_EQ(recordsOnDisk(disk), (std::vector<int32_t>{1, 2, 3}));
}

// Three leaves of two records each (1..6) under one inner root. The header counts seven blocks:
// header, root, three leaves and two further blocks that the rest of the test treats as free.
TEST(IndexFile, FreedBlocksAreReusedFromTheFreeList) {
  int32_t next = 1;
  IndexFileOnDisk disk(buildIndex(inner(leaves(3, 2, next)), 2));
  ASSERT_EQ(headerValue(disk.bytes(), ixh::kBlockCount), 7);
  // A full leaf splits into a block taken from the free list, not a new one.
  for (int32_t k = 100; k < 105; ++k) ASSERT_EQ(insertKey(disk, k, k), kOk);
  // Five more keys push the last leaf past six entries. Its one split takes a free block, so the
  // block count stays at 7 and one free block is left.
  const Bytes file = disk.bytes();
  EXPECT_EQ(headerValue(file, ixh::kBlockCount), 7);
  EXPECT_EQ(headerValue(file, ixh::kFreeCount), 1);
  EXPECT_EQ(headerValue(file, ixh::kFirstFree), 6);
  EXPECT_EQ(recordsOnDisk(disk), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 100, 101, 102, 103, 104}));
}

// Removing the one entry of a leaf under a node that is left with a single
// child, with neighbours of every kind.
TEST(IndexFile, RebalanceCases) {
  // Each case builds a tree in which removing one record leaves an inner node with one child. The
  // expected root fan-out after the remove tells the merge, borrow and collapse paths apart.
  struct Case {
    const char* name;
    std::function<TreeSpec()> tree;
    int32_t remove;
    int rootChildren;  // after the remove; 0 = the root is a leaf
  };
  // Seven leaves of two entries need six separator keys, the most one inner block holds, so this
  // inner node cannot take another child.
  auto full = [](int32_t& next) { return inner(leaves(7, 2, next)); };
  const Case cases[] = {
      {"merge into the left sibling",
       [] { int32_t n = 1; auto l = inner(leaves(3, 2, n)); auto p = inner(leaves(2, 1, n)); auto r = inner(leaves(3, 2, n));
            // Records 1-6 lie under l, 7 and 8 one per leaf under p, and 9-14 under r. Removing 8
            // leaves p with one child, which joins l, so the root ends with two children.
            return inner({l, p, r}); }, 8, 2},
      {"merge into the right sibling",
       [] { int32_t n = 1; auto p = inner(leaves(2, 1, n)); auto r = inner(leaves(3, 2, n)); return inner({p, r}); },
       1, 4},
      {"borrow from a full left sibling",
       [&] { int32_t n = 1; auto l = full(n); auto p = inner(leaves(2, 1, n)); auto r = full(n); return inner({l, p, r}); },
       16, 3},
      {"borrow from a full left sibling, last child",
       [&] { int32_t n = 1; auto l = full(n); auto p = inner(leaves(2, 1, n)); return inner({l, p}); }, 15, 2},
      {"borrow from a full right sibling, first child gone",
       [&] { int32_t n = 1; auto p = inner(leaves(2, 1, n)); auto r = full(n); return inner({p, r}); }, 1, 2},
      {"borrow from a full right sibling, second child gone",
       [&] { int32_t n = 1; auto p = inner(leaves(2, 1, n)); auto r = full(n); return inner({p, r}); }, 2, 2},
      {"root with two leaves collapses", [] { int32_t n = 1; return inner(leaves(2, 1, n)); }, 2, 0},
      {"merge propagates to a collapsing root",
       [] { int32_t n = 1; auto p = inner(leaves(2, 1, n)); auto r = inner(leaves(2, 2, n)); return inner({p, r}); },
       2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every builder makes each entry's key equal to its record number, which is why the remove
    // below passes the same value twice.
    IndexFileOnDisk disk(buildIndex(c.tree()));
    auto before = checkTree(disk.bytes(), kIntSlot);
    ASSERT_TRUE(before.has_value());
    std::vector<int32_t> expected = recordsOf(*before);
    std::erase(expected, c.remove);
    ASSERT_EQ(removeKey(disk, c.remove, c.remove), kOk);
    EXPECT_EQ(recordsOnDisk(disk), expected);
    const Bytes file = disk.bytes();
    const uint8_t* root = file.data() + size_t(headerValue(file, ixh::kRoot)) * kBs;
    // An inner root has one more child than keys; a leaf root counts as 0 children.
    EXPECT_EQ(root[0] == 1 ? root[2] + 1 : 0, c.rootChildren);
    // The tree stays usable: every remaining entry can be removed again.
    for (int32_t r : expected) ASSERT_EQ(removeKey(disk, r, r), kOk) << r;
    EXPECT_EQ(recordsOnDisk(disk), std::vector<int32_t>{});
  }
}

// With kKeyUpperCase the stored key is the uppercased text, so the expected strings are capitals.
TEST(IndexFile, UpdateMovesTheEntry) {
  const std::vector<KeyField> fields = {{"name", -8}};
  const IndexSlot slot = slotOf(kBs, fields, kConvertNone, kKeyUpperCase);
  IndexFileOnDisk disk(emptyIndexBytes(kBs, fields, kConvertNone, kKeyUpperCase));
  // Builds an 8-byte field, zero-padded after the text.
  auto key = [](const char* text) { Bytes k(8, 0); std::memcpy(k.data(), text, strlen(text)); return k; };
  auto keysOnDisk = [&] {
    std::vector<std::string> out;
    // A tree that fails validation yields an empty list, so the comparisons below fail instead of
    // throwing.
    for (const Entry& e : checkTree(disk.bytes(), slot).value_or(std::vector<Entry>{}))
      out.push_back(std::string(e.key.begin(), std::find(e.key.begin(), e.key.end(), 0)) + "/" + std::to_string(e.record));
    return out;
  };
  IndexFile(disk.file(), slot).insert(key("bob").data(), 1, true);
  EXPECT_EQ(IndexFile(disk.file(), slot).update(key("bob").data(), key("amy").data(), 1), kOk);
  EXPECT_EQ(keysOnDisk(), (std::vector<std::string>{"AMY/1"}));
  // Keys equal once normalised: nothing to do.
  EXPECT_EQ(IndexFile(disk.file(), slot).update(key("amy").data(), key("AMY").data(), 1), kOk);
  EXPECT_EQ(keysOnDisk(), (std::vector<std::string>{"AMY/1"}));
  // An old key the index does not hold still gets the new key in.
  EXPECT_EQ(IndexFile(disk.file(), slot).update(key("zed").data(), key("cy").data(), 2), kOk);
  EXPECT_EQ(keysOnDisk(), (std::vector<std::string>{"AMY/1", "CY/2"}));
}

// A second opener of the same file takes the whole-file lock, with true locking and false
// unlocking.
TEST(IndexFile, ALockedFileFailsAtOnceAndStaysUnchanged) {
  IndexFileOnDisk disk(emptyIndexBytes(kBs, kIntKeyFields));
  CipherFile other;
  platform::SharedFile::OpenFlags flags;
  flags.access = platform::FileAccess::ReadWrite;
  ASSERT_EQ(other.open(disk.path(), flags), platform::FileCause::None);
  ASSERT_EQ(lockRange(other, kWholeFile, true), kOk);
  const Bytes before = disk.bytes();
  // The insert reports the lock conflict without waiting for it, and the bytes show it wrote
  // nothing.
  EXPECT_EQ(insertKey(disk, 1, 1), kErrFileLock);
  EXPECT_EQ(disk.bytes(), before);
  ASSERT_EQ(lockRange(other, kWholeFile, false), kOk);
  EXPECT_EQ(insertKey(disk, 1, 1), kOk);
  // The operation let go of its lock.
  EXPECT_EQ(lockRange(other, kWholeFile, true), kOk);
  lockRange(other, kWholeFile, false);
}

TEST(IndexFile, LongWalksOverEqualKeysOutgrowTheCache) {
  IndexFileOnDisk disk(emptyIndexBytes(kBs, kIntKeyFields));
  std::vector<int32_t> expected;
  // One hundred entries under key 7 with even records 0..198, spread over many leaves.
  for (int32_t r = 0; r < 200; r += 2) {
    ASSERT_EQ(insertKey(disk, 7, r), kOk);
    expected.push_back(r);
  }
  // Each of these walks from the first equal entry through dozens of leaves,
  // more than the cache holds, and then changes blocks at the far end.
  for (int32_t r : {197, 199, 151}) {
    ASSERT_EQ(insertKey(disk, 7, r), kOk);
    // upper_bound keeps the expected list in record order, matching how equal keys lie on disk.
    expected.insert(std::upper_bound(expected.begin(), expected.end(), r), r);
    ASSERT_EQ(recordsOnDisk(disk), expected);
  }
  for (int32_t r : {199, 198, 196, 197}) {
    ASSERT_EQ(removeKey(disk, 7, r), kOk);
    std::erase(expected, r);
    ASSERT_EQ(recordsOnDisk(disk), expected);
  }
}

TEST(IndexFile, AWriteFailureIsReportedAndTheLockLetGo) {
  IndexFileOnDisk disk(emptyIndexBytes(kBs, kIntKeyFields));
  // Six keys fill the root leaf, so the next insert must split and write new blocks.
  for (int32_t k = 1; k <= 6; ++k) ASSERT_EQ(insertKey(disk, k, k), kOk);
  const std::string path = disk.path();
  // The test hook makes every write to this file fail with DiskFull and leaves writes to other
  // files alone.
  setWriteFaultForTests([&](const std::string& p, int64_t) {
    return p == path ? platform::FileCause::DiskFull : platform::FileCause::None;
  });
  EXPECT_EQ(insertKey(disk, 7, 7), -14);
  // Clearing the hook lets later tests write normally.
  setWriteFaultForTests({});
  CipherFile other;
  platform::SharedFile::OpenFlags flags;
  flags.access = platform::FileAccess::ReadWrite;
  ASSERT_EQ(other.open(path, flags), platform::FileCause::None);
  // Locking succeeds only if the failed insert released its own lock.
  EXPECT_EQ(lockRange(other, kWholeFile, true), kOk);
  lockRange(other, kWholeFile, false);
}

TEST(IndexFile, NormalisedKeysAreStored) {
  const std::vector<KeyField> fields = {{"name", -6}};
  // Phonetic conversion with no key flags; the raw key is GBK text padded with zeros to six bytes.
  const IndexSlot slot = slotOf(kBs, fields, kConvertPhonetic, 0);
  IndexFileOnDisk disk(emptyIndexBytes(kBs, fields, kConvertPhonetic, 0));
  Bytes raw(6, 0);
  const std::string zhang = platform::gbk("张三");
  std::memcpy(raw.data(), zhang.data(), zhang.size());
  ASSERT_EQ(IndexFile(disk.file(), slot).insert(raw.data(), 4, true), kOk);
  auto entries = checkTree(disk.bytes(), slot);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 1u);
  // The stored key starts with the converted bytes the test fixes, not the raw text, so conversion
  // happens before storing.
  EXPECT_EQ((*entries)[0].key[0], 0xB1);
  EXPECT_EQ((*entries)[0].key[1], 0xC8);
  // Removing by the raw key finds it through the same normalisation.
  EXPECT_EQ(IndexFile(disk.file(), slot).remove(raw.data(), 4, true), kOk);
}

// The index file is created beside a new database and opened through Database::open by its name,
// so the slot comes from the database's own field list.
TEST(IndexFile, WorksOnTheIndexOfAnOpenDatabase) {
  TempDir dir;
  ASSERT_EQ(createDatabase(dir / "bank", examBankFields()), kOk);
  const std::vector<KeyField> key = {{"NUMBER", -19}, {"type", 3}};
  const Bytes index = emptyIndexBytes(512, key, kConvertPhoneticFolded, kKeyUpperCase);
  platform::write_file(dir / "byNumber.ENX", std::string(index.begin(), index.end()));
  Database db;
  ASSERT_EQ(db.open(dir / "bank.edb", {}, false, 0, {}, {"byNumber"}), kOk);
  ASSERT_EQ(db.indexCount, 1);
  const IndexSlot slot = db.indexSlots[0];
  EXPECT_EQ(slot.conversionMode, kConvertPhoneticFolded);
  EXPECT_EQ(slot.keyFlags, kKeyUpperCase);
  // The second key field, type, maps to field number 2 of the database's fields.
  EXPECT_EQ(slot.fieldNumbers[1], 2);
  Bytes raw(23, 0);
  std::memcpy(raw.data(), "q1", 2);
  // The 4-byte type field follows the 19-byte NUMBER field in the raw record key.
  putI32(raw.data() + 19, 5);
  ASSERT_EQ(IndexFile(*db.indexFiles[0], slot).insert(raw.data(), 0, true), kOk);
  // Closing the database's files before reading byNumber.ENX from disk.
  db.closeFiles();
  const std::string onDisk = slurp(dir / "byNumber.ENX");
  auto entries = checkTree(Bytes(onDisk.begin(), onDisk.end()), slot);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 1u);
  // The stored key was uppercased and keeps the type value unchanged after the text part.
  EXPECT_EQ((*entries)[0].key[0], 'Q');
  EXPECT_EQ(getI32((*entries)[0].key.data() + 19), 5);
}

// Damaged files: each operation stops with a code, reads nothing outside the
// file and leaves the damage as it was.
TEST(IndexFile, DamagedFiles) {
  auto sample = [] {
    int32_t n = 1;
    auto l = inner(leaves(3, 2, n));
    auto r = inner(leaves(3, 2, n));
    return buildIndex(inner({l, r}));  // root 1; inner 2 (leaves 3-5); inner 6 (leaves 7-9)
  };
  // Address of block n inside a file image.
  auto blockAt = [](Bytes& f, int32_t n) { return f.data() + size_t(n) * kBs; };
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    DbError expected;
  };
  // Header and node-shape damage give kErrIndexDamaged; a child number outside the usable blocks,
  // or a file too short to hold its blocks, gives kErrIndexAccess.
  const Case cases[] = {
      {"block count below 2", [](Bytes& f) { put32(f, ixh::kBlockCount, 1); }, kErrIndexDamaged},
      {"root beyond the block count", [](Bytes& f) { put32(f, ixh::kRoot, 10); }, kErrIndexDamaged},
      {"free count not below the block count", [](Bytes& f) { put32(f, ixh::kFreeCount, 10); }, kErrIndexDamaged},
      {"first free beyond the block count", [](Bytes& f) { put32(f, ixh::kFirstFree, 12); }, kErrIndexDamaged},
      {"block size changed", [](Bytes& f) { put32(f, ixh::kBlockSize, 1024); }, kErrIndexDamaged},
      {"magic changed", [](Bytes& f) { f[0] = 'X'; }, kErrIndexDamaged},
      {"more keys than a block holds", [&](Bytes& f) { blockAt(f, 3)[2] = 7; }, kErrIndexDamaged},
      {"negative key count", [&](Bytes& f) { blockAt(f, 2)[3] = 0x80; }, kErrIndexDamaged},
      {"inner node without keys", [&](Bytes& f) { blockAt(f, 2)[2] = 0; }, kErrIndexDamaged},
      {"free block inside the tree", [&](Bytes& f) { blockAt(f, 2)[0] = 2; }, kErrIndexDamaged},
      {"child beyond the block count", [&](Bytes& f) { putI32(blockAt(f, 1) + 4, 10); }, kErrIndexAccess},
      {"child naming the header block", [&](Bytes& f) { putI32(blockAt(f, 1) + 4, 0); }, kErrIndexAccess},
      {"negative child", [&](Bytes& f) { putI32(blockAt(f, 1) + 4, -3); }, kErrIndexAccess},
      {"cycle of child numbers", [&](Bytes& f) { putI32(blockAt(f, 2) + 4, 1); }, kErrIndexDamaged},
      {"empty leaf below the root", [&](Bytes& f) { std::fill(blockAt(f, 3), blockAt(f, 4), 0); }, kErrIndexDamaged},
      {"file shorter than its block count", [](Bytes& f) { f.resize(size_t(kBs) * 3); }, kErrIndexAccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = sample();
    c.damage(file);
    IndexFileOnDisk disk(file);
    // Key 1 lies in leaf 3, the first leaf: every operation reads the damage.
    EXPECT_EQ(insertKey(disk, 1, 0), c.expected);
    EXPECT_EQ(removeKey(disk, 1, 1), c.expected);
    EXPECT_EQ(IndexFile(disk.file(), kIntSlot).update(intKey(1).data(), intKey(2).data(), 1), c.expected);
    // Whatever the error, the file keeps exactly the damaged bytes it started with.
    EXPECT_EQ(disk.bytes(), file);
  }
}

TEST(IndexFile, BlocksBeyondTheLimitsAreRefused) {
  struct Case { int32_t blockSize; std::vector<KeyField> fields; };
  // Each slot claims limits that the file's own 512-byte blocks do not match, and the insert must
  // refuse before touching the tree.
  const Case cases[] = {
      {kMaxIndexBlockSize * 2, kIntKeyFields},      // an unbounded cache
      {kMaxIndexBlockSize, {{"flag", 1}}},          // more entries than a block can count
  };
  for (const Case& c : cases) {
    IndexFileOnDisk disk(emptyIndexBytes(512, c.fields));
    const IndexSlot slot = slotOf(c.blockSize, c.fields);
    // A zeroed buffer long enough for either case's key.
    uint8_t key[80] = {};
    EXPECT_EQ(IndexFile(disk.file(), slot).insert(key, 0, false), kErrIndexDamaged) << c.blockSize;
  }
}

TEST(IndexFile, DamagedFreeList) {
  // Blocks are header 0, root 1, two full leaves 2 and 3, and one free block 4, the head of the
  // free list that the damage cases alter.
  auto full = [] {
    int32_t n = 1;
    return inner(leaves(2, 6, n));  // both leaves full: the next insert splits
  };
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
  };
  const Case cases[] = {
      {"free count without a list", [](Bytes& f) { put32(f, ixh::kFirstFree, 0); }},
      {"head is not a free block", [](Bytes& f) { f[size_t(4) * kBs] = 0; }},
      {"head links to itself", [](Bytes& f) { putI32(f.data() + size_t(4) * kBs + 8, 4); }},
      {"head links beyond the file", [](Bytes& f) { putI32(f.data() + size_t(4) * kBs + 8, 99); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = buildIndex(full(), 1);
    c.damage(file);
    IndexFileOnDisk disk(file);
    // Key 0 goes into a full leaf, so the split must take the free-list head and meets the damage
    // there.
    EXPECT_EQ(insertKey(disk, 0, 0), kErrIndexDamaged);
  }
}

// Same broken free-list head as above, but the leaves hold only two entries, so the insert never
// splits and never reads the list.
TEST(IndexFile, OperationsWithoutABlockToSplitIgnoreAFreeListFault) {
  int32_t n = 1;
  Bytes file = buildIndex(inner(leaves(2, 2, n)), 1);
  put32(file, ixh::kFirstFree, 0);
  IndexFileOnDisk disk(file);
  EXPECT_EQ(insertKey(disk, 0, 0), kOk);
}

TEST(IndexFile, AnotherOperationOnTheSameObjectSeesWhatOthersWroteBetween) {
  IndexFileOnDisk disk(emptyIndexBytes(kBs, kIntKeyFields));
  // A second opener of the file, as another process would be.
  CipherFile other;
  platform::SharedFile::OpenFlags flags;
  flags.access = platform::FileAccess::ReadWrite;
  ASSERT_EQ(other.open(disk.path(), flags), platform::FileCause::None);

  // This object is reused after another opener has split the root and added blocks.
  IndexFile mine(disk.file(), kIntSlot);
  ASSERT_EQ(mine.insert(intKey(1).data(), 1, false), kOk);
  // Enough entries from the other opener to split the root and add blocks.
  for (int32_t r = 2; r < 200; ++r) {
    IndexFile theirs(other, kIntSlot);
    ASSERT_EQ(theirs.insert(intKey(r).data(), r, false), kOk);
  }
  // The second insert must work from the file as it is now, not from blocks seen during the first
  // insert, or the 200 records would not all be found in order.
  ASSERT_EQ(mine.insert(intKey(500).data(), 500, false), kOk);
  auto records = recordsOnDisk(disk);
  ASSERT_EQ(records.size(), 200u);
  EXPECT_EQ(records.front(), 1);
  EXPECT_EQ(records.back(), 500);
}

}  // namespace
}  // namespace recordstore
