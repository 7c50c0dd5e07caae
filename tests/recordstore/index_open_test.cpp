/*
 * Checks how a database open treats the index files named to it. A valid index is found by name in
 * any letter case, and its header is loaded into an index slot. A damaged, mismatched or
 * non-regular index file is refused with a set error code. indexFile builds the bytes of a small
 * valid index, and each refusal case changes one field of those bytes before writing them to disk.
 * Every test starts from a fresh exam bank made by the fixture's SetUp, and each refused open must
 * leave the registry empty and the files on disk unchanged.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "recordstore/database.h"
#include "test_util.h"

namespace recordstore {
namespace {

using testing::putAt;
using testing::TempDir;

// A valid, empty index on the exam bank's `number` field: header block and
// an empty root leaf.
std::string indexFile() {
  // Two 512-byte blocks, the header and the root leaf; the file must be long enough for the block
  // count at offset 24, which is why cutting it to 600 bytes gives -49.
  std::string f(1024, '\0');
  std::memcpy(&f[0], "WENX", 4);
  putAt(f, 4, 0x10000);
  putAt(f, 24, 2);    // blocks
  putAt(f, 36, 1);    // root
  putAt(f, 40, 512);  // block size
  putAt(f, 44, 19);   // key size
  putAt(f, 48, 1);    // key fields
  std::memcpy(&f[52], "number", 6);
  // The key field's type, whose size matches the 19-byte key; changing it to -20 gives a width
  // mismatch, -53.
  putAt(f, 188, -19);
  return f;
}

class IndexOpenTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(createDatabase(bank_, testing::examBankFields()), 0); }
  // Opens the bank as a writer with share mode 0, no password and the given index names.
  DbError open(const std::vector<std::string>& names) { return registry_.open(bank_, {}, false, 0, {}, names); }
  TempDir dir_;
  std::string bank_ = dir_ / "bank";
  DatabaseRegistry registry_;
};

TEST_F(IndexOpenTest, AcceptsAValidIndexFoundWhateverItsCase) {
  testing::spit(dir_ / "num.enx", indexFile());
  // "NUM" finds the file written as "num.enx", and the index title keeps the file's own case.
  ASSERT_EQ(open({"NUM"}), 0);
  const Database& db = *registry_.current();
  EXPECT_EQ(db.indexCount, 1);
  EXPECT_EQ(db.currentIndex, 0);
  EXPECT_EQ(db.indexTitles, std::vector<std::string>{"num"});
  EXPECT_EQ(db.indexSlots[0].keySize, 19);
  EXPECT_EQ(db.indexSlots[0].maxKeysPerBlock, 21);
  EXPECT_EQ(db.indexSlots[0].splitCount, 10);
  EXPECT_EQ(db.indexSlots[0].fieldNumbers[0], 0);
  EXPECT_EQ(db.indexSlots[0].keyFieldTypes[0], -19);
}

// An index or memo "file" that is a FIFO or a folder is refused at once, by
// readers and writers: a FIFO opened for reading would wait for a writer
// for ever. Each open runs in a child that an alarm ends if it hangs.
TEST_F(IndexOpenTest, WhatIsNoRegularFileIsRefusedAtOnce) {
  const std::string memo = dir_ / "bank.EDT";
  const struct {
    const char* what;
    std::function<bool()> make;
    std::vector<std::string> indexes;
    DbError code;
  } cases[] = {
      {"an index FIFO", [&] { return mkfifo((dir_ / "num.enx").c_str(), 0644) == 0; }, {"num"}, kErrIndexOpen},
      {"an index folder", [&] { return std::filesystem::create_directory(dir_ / "dir.enx"); }, {"dir"}, kErrIndexOpen},
      {"a memo FIFO", [&] { return std::remove(memo.c_str()) == 0 && mkfifo(memo.c_str(), 0644) == 0; }, {},
       kErrAccessDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // For the memo case the bank's memo file is removed first, so mkfifo can take its name.
    ASSERT_TRUE(c.make());
    for (const bool readOnly : {true, false}) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // If the open hangs, the alarm's default action kills the child, so WIFEXITED is false and
        // the case fails instead of the whole test hanging.
        alarm(20);
        // _exit leaves the forked copy without running the test framework's exit handlers; the
        // exit status only says whether the expected code came back.
        _exit(registry_.open(bank_, {}, readOnly, 0, {}, c.indexes) == c.code ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << (readOnly ? "reading" : "writing");
    }
  }
}

TEST_F(IndexOpenTest, DamagedIndexesAreRefused) {
  using Edit = std::function<void(std::string&)>;
  const struct {
    const char* what;
    Edit edit;
    DbError code;
  } cases[] = {
      {"magic", [](std::string& f) { f[3] = 'Y'; }, -31},
      {"short header", [](std::string& f) { f.resize(200); }, -31},
      {"one block", [](std::string& f) { putAt(f, 24, 1); }, -31},
      {"root 0", [](std::string& f) { putAt(f, 36, 0); }, -31},
      {"free count", [](std::string& f) { putAt(f, 28, 2); }, -31},
      {"block size", [](std::string& f) { putAt(f, 40, 256); }, -31},
      // Blocks no operation could use are refused before the file's length
      // is measured against them.
      {"block beyond a megabyte", [](std::string& f) { putAt(f, 40, (1 << 20) + 512); }, -31},
      {"more entries than a block counts", [](std::string& f) { putAt(f, 40, 1 << 20); }, -31},
      {"key size", [](std::string& f) { putAt(f, 44, 81); }, -31},
      {"no key fields", [](std::string& f) { putAt(f, 48, 0); }, -31},
      {"nine key fields", [](std::string& f) { putAt(f, 48, 9); }, -31},
      {"file too short", [](std::string& f) { f.resize(600); }, -49},
      {"version", [](std::string& f) { putAt(f, 4, 0x20000); }, -32},
      {"unknown field", [](std::string& f) { std::memcpy(&f[52], "nosuch", 6); }, -43},
      {"type differs", [](std::string& f) { std::memcpy(&f[52], "type\0\0", 6); }, -54},
      {"width differs", [](std::string& f) { putAt(f, 188, -20); }, -53},
      {"memo key", [](std::string& f) { putAt(f, 188, 12); }, -31},
      {"most negative width", [](std::string& f) { putAt(f, 188, INT32_MIN); }, -53},
      {"key size sum", [](std::string& f) { putAt(f, 44, 20); }, -31},
      {"same field twice",
       [](std::string& f) {
         // Two key fields of 19 bytes make a key size of 38, so the sizes agree. The second name
         // starts 17 bytes after the first and its type sits 4 bytes after the first type. The
         // only fault is "NUMBER", which matches the first name in another case.
         putAt(f, 48, 2);
         putAt(f, 44, 38);
         std::memcpy(&f[52 + 17], "NUMBER", 6);
         putAt(f, 192, -19);
       },
       -31},
  };
  // A snapshot of the data file, to show at the end that no refused open wrote to it.
  const std::string data0 = testing::slurp(bank_ + ".EDB");
  for (const auto& c : cases) {
    std::string f = indexFile();
    c.edit(f);
    // Each case overwrites the same "i.ENX", so no damaged file is left behind for the next case.
    testing::spit(dir_ / "i.ENX", f);
    EXPECT_EQ(open({"i"}), c.code) << c.what;
    EXPECT_TRUE(registry_.databases.empty()) << c.what;
    EXPECT_TRUE(testing::slurp(dir_ / "i.ENX") == f) << c.what;
  }
  testing::spit(dir_ / "i.ENX", indexFile());
  // A missing index gives -30, the same index named twice (once by name, once by full path) gives
  // -33, and eleven names, more than an open accepts, give -34.
  EXPECT_EQ(open({"missing"}), -30);
  EXPECT_EQ(open({"i", dir_ / "i.ENX"}), -33);
  EXPECT_EQ(open(std::vector<std::string>(11, "missing")), -34);
  EXPECT_TRUE(testing::slurp(bank_ + ".EDB") == data0);
  // The valid index still opens after all the refusals, so none of them left state behind.
  ASSERT_EQ(open({"i"}), 0);
}

}  // namespace
}  // namespace recordstore
