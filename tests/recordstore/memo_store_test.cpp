/*
 * Tests the memo store's block chains in a bank's memo file. It checks how a value is split over
 * 512-byte blocks, how each block's head of prev, next and used bytes links the chain, and how
 * read refuses a damaged chain. The fixture writes chains with writeNewChains after the counted
 * blocks, then stores the new block count itself, as a commit would. Heads and header are checked
 * by reading the memo file straight from disk.
 */
#include "recordstore/memo_store.h"

#include <gtest/gtest.h>

#include "recordstore/database.h"
#include "test_util.h"

namespace recordstore {
namespace {

using testing::TempDir;

// The first three i32s of every memo block.
struct Head {
  int32_t prev, next, used;
};

class MemoStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(createDatabase(bank_, testing::examBankFields()), 0);
    reopen();
  }
  void reopen() {
    // The files are closed first so the same Database object can be opened again.
    db_.closeFiles();
    ASSERT_EQ(db_.open(bank_, "", false, 0, "", {}), 0);
  }
  MemoStore store() { return MemoStore(db_.memoFile.get()); }
  std::string memoBytes() const { return testing::slurp(dir_ / "bank.EDT"); }
  Head head(int32_t block) const {
    std::string m = memoBytes();
    size_t at = size_t(block) * 512;
    return {testing::getAt(m, at), testing::getAt(m, at + 4), testing::getAt(m, at + 8)};
  }
  // Block count, free count, first free block.
  std::array<int32_t, 3> header() const {
    std::string m = memoBytes();
    return {testing::getAt(m, 16), testing::getAt(m, 20), testing::getAt(m, 24)};
  }
  // A new chain after the counted blocks, counted as a commit counts it.
  int32_t write(const std::string& value) {
    std::vector<int32_t> firsts;
    int32_t next = 0;
    EXPECT_EQ(store().writeNewChains({&value}, header()[0], firsts, next), 0);
    // writeNewChains returns the next free block but does not count it in the file's header. poke
    // stores it at offset 16 so the next write starts after this chain.
    poke(16, next);
    return firsts[0];
  }
  std::string read(int32_t first) {
    std::string out;
    EXPECT_EQ(store().read(first, out), 0);
    return out;
  }
  // Changes one i32 of the memo file on disk.
  void poke(size_t at, int32_t v) {
    std::string m = memoBytes();
    testing::putAt(m, at, v);
    testing::spit(dir_ / "bank.EDT", m);
  }
  static std::string pattern(size_t n, char seed = 'a') {
    std::string s(n, '\0');
    // The letters repeat every 23 bytes, so a block put in the wrong place shows up in the
    // contents.
    for (size_t i = 0; i < n; ++i) s[i] = char(seed + i % 23);
    return s;
  }

  TempDir dir_;
  std::string bank_ = dir_ / "bank.edb";
  Database db_;
};

TEST_F(MemoStoreTest, ChainsOfEachLengthReadBack) {
  const std::string before = memoBytes();
  EXPECT_EQ(write(""), 0);
  EXPECT_EQ(memoBytes(), before) << "an empty value touches nothing";
  EXPECT_EQ(read(0), "");

  struct Case {
    size_t length;
    std::vector<int32_t> used;
  };
  // Each block carries at most 500 bytes after its 12-byte head: 501 bytes need a second block
  // holding 1 byte, and 1300 bytes split as 500, 500 and 300.
  const Case cases[] = {{500, {500}}, {501, {500, 1}}, {1300, {500, 500, 300}}};
  // Block 0 holds the header, so the first chain starts at block 1.
  int32_t nextBlock = 1;
  for (const auto& c : cases) {
    const std::string value = pattern(c.length);
    const int32_t first = write(value);
    EXPECT_EQ(first, nextBlock);
    for (size_t i = 0; i < c.used.size(); ++i) {
      Head h = head(first + int32_t(i));
      EXPECT_EQ(h.used, c.used[i]);
      EXPECT_EQ(h.prev, i == 0 ? 0 : first + int32_t(i) - 1);
      EXPECT_EQ(h.next, i + 1 == c.used.size() ? 0 : first + int32_t(i) + 1);
    }
    nextBlock += int32_t(c.used.size());
    EXPECT_EQ(read(first), value);
  }
  // 1 + 1 + 2 + 3 = 7 blocks, so the file is 7 * 512 = 3584 bytes with no free blocks.
  EXPECT_EQ(header(), (std::array<int32_t, 3>{nextBlock, 0, 0}));
  EXPECT_EQ(memoBytes().size(), size_t(nextBlock) * 512);
}

TEST_F(MemoStoreTest, DamagedChainsGiveMinus59) {
  const int32_t a = write(pattern(1300));  // blocks 1, 2, 3
  struct Case {
    const char* what;
    size_t at;
    int32_t value;
  };
  // Offset 4 of a head is next and offset 8 is used bytes; block 3 is the last block of the chain.
  const Case cases[] = {
      {"loop back to the first block", 3 * 512 + 4, 1},
      {"loop onto itself", 2 * 512 + 4, 2},
      {"block past the end", 3 * 512 + 4, 40},
      {"used bytes 0", 2 * 512 + 8, 0},
      {"used bytes 501", 2 * 512 + 8, 501},
      {"used bytes negative", 1 * 512 + 8, -1},
  };
  const std::string good = memoBytes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::spit(dir_ / "bank.EDT", good);
    poke(c.at, c.value);
    const std::string damaged = memoBytes();
    std::string out;
    EXPECT_EQ(store().read(a, out), kErrMemoAccess);
    // A read that stops on damage may hand back part of the value, but never more bytes than the
    // file holds.
    EXPECT_LE(out.size(), memoBytes().size()) << "never more than the file holds";
    EXPECT_EQ(memoBytes(), damaged) << "a reader writes nothing";
  }
  testing::spit(dir_ / "bank.EDT", good);
  std::string out;
  // A first block before the file, a first block past its end, and no file at all are each
  // refused.
  EXPECT_EQ(store().read(-5, out), kErrMemoAccess);
  EXPECT_EQ(store().read(100000, out), kErrMemoAccess);
  EXPECT_EQ(MemoStore(nullptr).read(1, out), kErrMemoAccess);
}

}  // namespace
}  // namespace recordstore
