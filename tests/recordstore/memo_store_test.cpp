#include "recordstore/memo_store.h"

#include <gtest/gtest.h>

#include "recordstore/database.h"
#include "test_util.h"

namespace recordstore {
namespace {

using testing::TempDir;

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
  int32_t write(const std::string& value, int32_t old = 0) {
    int32_t first = -1;
    EXPECT_EQ(store().write(value.data(), int64_t(value.size()), old, first), 0);
    return first;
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
  const Case cases[] = {{500, {500}}, {501, {500, 1}}, {1300, {500, 500, 300}}};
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
  EXPECT_EQ(header(), (std::array<int32_t, 3>{nextBlock, 0, 0}));
  EXPECT_EQ(memoBytes().size(), size_t(nextBlock) * 512);
}

TEST_F(MemoStoreTest, RewriteThatFitsKeepsItsBlocksAndTheHeader) {
  const int32_t first = write(pattern(1300));
  const std::string headerBefore = memoBytes().substr(0, 512);
  EXPECT_EQ(write(pattern(1200, 'k'), first), first);
  EXPECT_EQ(memoBytes().substr(0, 512), headerBefore);
  EXPECT_EQ(read(first), pattern(1200, 'k'));
  EXPECT_EQ(head(3).used, 200);
}

TEST_F(MemoStoreTest, FreeListGrowsAndShrinksWithTheFile) {
  const int32_t a = write(pattern(1300));  // blocks 1, 2, 3
  const int32_t b = write(pattern(600));   // blocks 4, 5
  ASSERT_EQ(a, 1);
  ASSERT_EQ(b, 4);

  // Freeing a chain in the middle: it joins the free list whole.
  EXPECT_EQ(write("", a), 0);
  EXPECT_EQ(header(), (std::array<int32_t, 3>{6, 3, 1}));
  EXPECT_EQ(head(1).prev, 0);
  EXPECT_EQ(head(3).next, 0);
  for (int32_t q = 1; q <= 3; ++q) EXPECT_EQ(head(q).used, 0);
  EXPECT_EQ(memoBytes().substr(512 + 12, 500), std::string(500, '\0')) << "freed data is wiped";

  // A new value takes free blocks from the head before it appends.
  const int32_t c = write(pattern(700, 'c'));
  EXPECT_EQ(c, 1);
  EXPECT_EQ(head(1).next, 2);
  EXPECT_EQ(header(), (std::array<int32_t, 3>{6, 1, 3}));

  // Shrinking the value that ends the file cuts its freed block off; the
  // free block 3, before a used block, stays on the list.
  EXPECT_EQ(write(pattern(100, 'b'), b), b);
  EXPECT_EQ(header(), (std::array<int32_t, 3>{5, 1, 3}));
  EXPECT_EQ(memoBytes().size(), size_t(5) * 512);
  EXPECT_EQ(head(3).prev, 0);
  EXPECT_EQ(head(3).next, 0);

  // Freeing the last used block cuts every free block behind block 2.
  EXPECT_EQ(write("", b), 0);
  EXPECT_EQ(header(), (std::array<int32_t, 3>{3, 0, 0}));
  EXPECT_EQ(memoBytes().size(), size_t(3) * 512);
  EXPECT_EQ(read(c), pattern(700, 'c'));

  // Growing a value takes its new blocks at the end again.
  EXPECT_EQ(write(pattern(1600, 'g'), c), c);
  EXPECT_EQ(header(), (std::array<int32_t, 3>{5, 0, 0}));
  EXPECT_EQ(read(c), pattern(1600, 'g'));
}

TEST_F(MemoStoreTest, ZerosWhenNoDataIsGiven) {
  int32_t first = 0;
  ASSERT_EQ(store().write(nullptr, 600, 0, first), 0);
  EXPECT_EQ(read(first), std::string(600, '\0'));
}

TEST_F(MemoStoreTest, DamagedChainsGiveMinus59) {
  const int32_t a = write(pattern(1300));  // blocks 1, 2, 3
  struct Case {
    const char* what;
    size_t at;
    int32_t value;
  };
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
    EXPECT_LE(out.size(), memoBytes().size()) << "never more than the file holds";
    // A rewrite that walks the damaged chain stops as well.
    int32_t first = 0;
    EXPECT_EQ(store().write(pattern(1500).data(), 1500, a, first), kErrMemoAccess);
    testing::spit(dir_ / "bank.EDT", damaged);
    EXPECT_EQ(store().write(nullptr, 0, a, first), kErrMemoAccess);
  }
  testing::spit(dir_ / "bank.EDT", good);
  std::string out;
  EXPECT_EQ(store().read(-5, out), kErrMemoAccess);
  EXPECT_EQ(store().read(100000, out), kErrMemoAccess);
  EXPECT_EQ(MemoStore(nullptr).read(1, out), kErrMemoAccess);
}

TEST_F(MemoStoreTest, DamagedFreeListGivesMinus59AndLeavesTheHeaderAlone) {
  const int32_t a = write(pattern(1300));
  write(pattern(5, 'z'));       // block 4 keeps the file long
  ASSERT_EQ(write("", a), 0);  // blocks 1..3 free
  write(pattern(10));           // takes block 1
  const std::string good = memoBytes();
  struct Case {
    const char* what;
    size_t at;
    int32_t value;
  };
  const Case cases[] = {
      {"free head 0 with free blocks counted", 24, 0},
      {"free head past the block count", 24, 9},
      {"free count not below the block count", 20, 9},
      {"a block in use on the free list", 2 * 512 + 8, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::spit(dir_ / "bank.EDT", good);
    poke(c.at, c.value);
    const std::string damaged = memoBytes();
    int32_t first = 0;
    EXPECT_EQ(store().write(pattern(700).data(), 700, 0, first), kErrMemoAccess);
    EXPECT_EQ(memoBytes().substr(0, 512), damaged.substr(0, 512)) << "the header is never overwritten";
  }
}

}  // namespace
}  // namespace recordstore
