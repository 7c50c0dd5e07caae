/*
 * Tests how the record store opens, checks, repairs and re-keys a bank, which is a data file
 * (.EDB) plus a memo file (.EDT). Before each test the fixture creates a fresh six-field bank and
 * installs scripted dialogs, so password prompts take their answers from a queued list. Helpers
 * then edit the raw bytes of the data file: appendRecords adds whole records, and setCount writes
 * the record count at header offset 16. Each test opens the bank through a DatabaseRegistry and
 * checks the returned code, the parsed layout, and whether the files changed byte for byte.
 * TearDown closes every database and clears the dialog and write-fault hooks, so the next test
 * starts without them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "platform/dialogs.h"
#include "recordstore/database.h"
#include "test_util.h"

// Compares file contents without printing them.
#define EXPECT_SAME(a, b) EXPECT_TRUE((a) == (b))

namespace recordstore {
namespace {

using testing::TempDir;

// Gives each test its own temporary folder and a freshly created bank there, with no databases
// open.
class DatabaseTest : public ::testing::Test {
 protected:
  // Stops the test at once if the bank cannot be created. The dialogs are installed before any
  // open, because open("?") shows prompts.
  void SetUp() override {
    ASSERT_EQ(createDatabase(bank_, testing::examBankFields()), 0);
    platform::set_dialogs(&dialogs_);
  }
  void TearDown() override {
    // Closes the databases first, then resets the global dialog hook and the write-fault hook that
    // some tests set.
    registry_.closeAll();
    platform::set_dialogs(nullptr);
    setWriteFaultForTests(nullptr);
  }
  // Appends whole records of recognisable bytes, plus `extra` bytes.
  void appendRecords(int n, int extra = 0) {
    // Each record is 539 bytes, the record size a fresh bank reports. Record i is filled with
    // 'a'+i. For example, appendRecords(2, 270) adds 1078 + 270 bytes, which is two and a half
    // records.
    std::string data = testing::slurp(bank_ + ".EDB");
    for (int i = 0; i < n; ++i) data += std::string(539, char('a' + i));
    data += std::string(size_t(extra), 'z');
    testing::spit(bank_ + ".EDB", data);
  }
  void setCount(int32_t n) {
    std::string data = testing::slurp(bank_ + ".EDB");
    // Offset 16 of the data header holds the record count that readRecordCount reports.
    testing::putAt(data, 16, n);
    testing::spit(bank_ + ".EDB", data);
  }
  DbError open(std::string_view password = {}, bool readOnly = false, int32_t share = 0) {
    // Passes bank_ without an extension; the registry finds "bank.EDB" itself, as fullPath shows.
    return registry_.open(bank_, password, readOnly, share, {}, {});
  }

  // Must be declared before bank_, because members are initialised in declaration order and bank_
  // is built from dir_.
  TempDir dir_;
  std::string bank_ = dir_ / "bank";
  platform::ScriptedDialogs dialogs_;
  DatabaseRegistry registry_;
};

TEST_F(DatabaseTest, OpensAFreshBank) {
  ASSERT_EQ(open(), 0);
  Database* db = registry_.current();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->fieldCount, 6);
  // 548 is a 116-byte header plus six field descriptors of 72 bytes each (116 + 6*72).
  EXPECT_EQ(db->dataStart, 548);
  EXPECT_EQ(db->recordSize(), 539);
  EXPECT_EQ(db->currentRecord, 0);
  EXPECT_EQ(db->fileTitle, "bank");
  EXPECT_EQ(db->fullPath, bank_ + ".EDB");
  EXPECT_TRUE(db->memoFile);
  EXPECT_EQ(db->fields[4].name(), "key");
  EXPECT_EQ(db->fields[4].width(), 500);
  int32_t count = -1;
  EXPECT_EQ(db->readRecordCount(count), 0);
  EXPECT_EQ(count, 0);
}

// Makes the first field (number, text 19) `width` bytes wide, moving the
// fields after it and growing the record size to match.
void widenNumber(std::string& data, int32_t width) {
  // The field descriptor of field f starts at 116 + 72*f. Its offset sits at +24 and its width at
  // +28. Record size is at header offset 24.
  const int32_t grow = width - 19;
  testing::putAt(data, 116 + 28, width);
  for (int f = 1; f < 6; ++f) {
    int32_t offset;
    // Copies the offset out byte by byte (memcpy), so the read works at any alignment.
    std::memcpy(&offset, &data[size_t(116 + 72 * f + 24)], 4);
    testing::putAt(data, 116 + 72 * f + 24, offset + grow);
  }
  // With width 1025, grow is 1006, so the record size becomes 1545 and every later offset moves by
  // 1006. The layout still adds up, so only the width itself can be what refuses it.
  testing::putAt(data, 24, 539 + grow);
}

// Each damage gives its code and leaves both files as they were.
TEST_F(DatabaseTest, DamagedFilesAreRefusedUntouched) {
  appendRecords(2);
  // Leaves 2 records with a count of 3, which a read/write open would repair. Every refused case
  // must therefore also show that this repair did not run.
  setCount(3);  // also due for a repair, which must not happen on failure
  const std::string data0 = testing::slurp(bank_ + ".EDB"), memo0 = testing::slurp(bank_ + ".EDT");
  using Edit = std::function<void(std::string& data, std::string& memo)>;
  // readOnly defaults to false, so only the cases that set it open read-only.
  const struct {
    const char* what;
    Edit edit;
    DbError code;
    bool readOnly = false;
  } cases[] = {
      {"magic", [](std::string& d, std::string&) { d[0] = 'X'; }, -22},
      // A file cut short that starts as a bank is one still being copied in.
      {"short header", [](std::string& d, std::string&) { d.resize(100); }, -48},
      {"empty data file", [](std::string& d, std::string&) { d.clear(); }, -48},
      {"short header of another magic",
       [](std::string& d, std::string&) {
         // The magic is checked before the length. A short file with another magic is therefore
         // -22, not the -48 given to a bank still being copied.
         d.resize(100);
         d[0] = 'X';
       },
       -22},
      {"record size 0", [](std::string& d, std::string&) { testing::putAt(d, 24, 0); }, -22},
      {"record size near 2 GiB", [](std::string& d, std::string&) { testing::putAt(d, 24, 0x7ffffff0); }, -22},
      {"record size one more than the fields", [](std::string& d, std::string&) { testing::putAt(d, 24, 540); }, -22},
      {"record size one less than the fields", [](std::string& d, std::string&) { testing::putAt(d, 24, 538); }, -22},
      {"negative count", [](std::string& d, std::string&) { testing::putAt(d, 16, -1); }, -22},
      {"word at 20", [](std::string& d, std::string&) { testing::putAt(d, 20, 0); }, -22},
      {"version", [](std::string& d, std::string&) { testing::putAt(d, 4, 0x10001); }, -23},
      {"no fields", [](std::string& d, std::string&) { testing::putAt(d, 112, 0); }, -22},
      {"huge field count", [](std::string& d, std::string&) { testing::putAt(d, 112, 0x7fffffff); }, -22},
      {"count beyond descriptors", [](std::string& d, std::string&) { d.resize(116 + 72 * 3); }, -48},
      {"type 13", [](std::string& d, std::string&) { testing::putAt(d, 116 + 20, 13); }, -22},
      {"unterminated name", [](std::string& d, std::string&) { std::memset(&d[116], 'n', 17); }, -22},
      {"text width 0", [](std::string& d, std::string&) { testing::putAt(d, 116 + 28, 0); }, -22},
      {"huge text width", [](std::string& d, std::string&) { testing::putAt(d, 116 + 28, 0x7fffff00); }, -22},
      // Wider than a text can be, with the record size and the offsets of
      // the fields after it grown to match: records would be sized from it.
      {"text width 1025 that adds up", [](std::string& d, std::string&) { widenNumber(d, 1025); }, -22},
      {"text width near 2 GiB that adds up", [](std::string& d, std::string&) { widenNumber(d, 2147483108); }, -22},
      {"negative offset", [](std::string& d, std::string&) { testing::putAt(d, 116 + 24, -4); }, -22},
      // Layouts whose sizes add up but whose fields a write by name would garble.
      {"a field over the status word", [](std::string& d, std::string&) { testing::putAt(d, 116 + 24, 0); }, -22},
      {"a field over another", [](std::string& d, std::string&) { testing::putAt(d, 116 + 72 * 2 + 24, 31); }, -22},
      {"a field without a name", [](std::string& d, std::string&) { std::memset(&d[116 + 72 * 4], 0, 17); }, -22},
      {"two fields of one name",
       [](std::string& d, std::string&) {
         // Blanks the fourth field's name and writes "TYPE" in its place, a name another field
         // already has. This gives -20 rather than the general -22.
         std::memset(&d[116 + 72 * 3], 0, 17);
         std::memcpy(&d[116 + 72 * 3], "TYPE", 4);
       },
       -20},
      {"memo magic", [](std::string&, std::string& m) { m[1] = 'X'; }, -35},
      {"memo short", [](std::string&, std::string& m) { m.resize(20); }, -37},
      {"memo short of another magic",
       [](std::string&, std::string& m) {
         m.resize(20);
         m[1] = 'X';
       },
       -35},
      {"memo blocks 0", [](std::string&, std::string& m) { testing::putAt(m, 16, 0); }, -35},
      {"memo free count", [](std::string&, std::string& m) { testing::putAt(m, 20, 1); }, -35},
      {"memo first free", [](std::string&, std::string& m) { testing::putAt(m, 24, -1); }, -35},
      {"memo version", [](std::string&, std::string& m) { testing::putAt(m, 4, 0x20000); }, -36},
      {"memo too short read-only",
       [](std::string& d, std::string& m) {
         // The count of 2 matches the two appended records, so only the memo's block count (3,
         // more than the file holds) is wrong. A read/write open would repair it, which is why
         // this case opens read-only.
         testing::putAt(d, 16, 2);
         testing::putAt(m, 16, 3);
       },
       -37, true},
      {"count beyond file read-only", [](std::string&, std::string&) {}, -48, true},
  };
  for (const auto& c : cases) {
    // Every case starts from the untouched snapshots, so one case's damage never carries into the
    // next.
    std::string data = data0, memo = memo0;
    c.edit(data, memo);
    testing::spit(bank_ + ".EDB", data);
    testing::spit(bank_ + ".EDT", memo);
    EXPECT_EQ(open({}, c.readOnly), c.code) << c.what;
    // A refused open must not leave a half-opened entry in the registry.
    EXPECT_EQ(registry_.databases.size(), 0u) << c.what;
    EXPECT_SAME(testing::slurp(bank_ + ".EDB"), data) << c.what;
    EXPECT_SAME(testing::slurp(bank_ + ".EDT"), memo) << c.what;
  }
  // A missing memo file gives the same -35 as a memo file with a bad magic.
  std::filesystem::remove(bank_ + ".EDT");
  testing::spit(bank_ + ".EDB", data0);
  EXPECT_EQ(open(), -35) << "missing memo file";
  EXPECT_SAME(testing::slurp(bank_ + ".EDB"), data0);
  // An absent file and an empty name both give -3.
  EXPECT_EQ(registry_.open(dir_ / "absent", {}, false, 0, {}, {}), -3);
  EXPECT_EQ(registry_.open("", {}, false, 0, {}, {}), -3);
}

// Random damage to the headers: never a crash, and a refused open changes
// nothing.
TEST_F(DatabaseTest, RandomDamageIsHandled) {
  appendRecords(2);
  setCount(2);
  const std::string data0 = testing::slurp(bank_ + ".EDB"), memo0 = testing::slurp(bank_ + ".EDT");
  // The fixed seed makes every round, and any failure, reproducible.
  std::mt19937 rng(1234);
  for (int round = 0; round < 400; ++round) {
    std::string data = data0, memo = memo0;
    // The bound is drawn anew at every check of the condition, so each round makes 1 to 4 edits,
    // not spread evenly.
    for (int k = 0; k < 1 + int(rng() % 4); ++k) {
      std::string& target = rng() % 4 == 0 ? memo : data;
      // Edits fall in the first 700 bytes: the 548-byte header and descriptors, plus the start of
      // the first record.
      size_t at = rng() % std::min<size_t>(target.size(), 700);
      // A third of the edits write 0xFF, which makes huge or negative header words likely.
      target[at] = char(rng() % 3 == 0 ? 0xFF : rng());
    }
    // One round in eight also cuts the data file to a random shorter length.
    if (rng() % 8 == 0) data.resize(rng() % data.size());
    testing::spit(bank_ + ".EDB", data);
    testing::spit(bank_ + ".EDT", memo);
    const bool readOnly = rng() % 2;
    DbError rc = open({}, readOnly);
    if (rc == 0) {
      int32_t count = -1;
      registry_.current()->readRecordCount(count);
      // An open that succeeds must report a count of at least 0. A negative count is either
      // refused or repaired.
      EXPECT_GE(count, 0);
      registry_.closeAll();
    } else {
      EXPECT_LT(rc, 0);
      EXPECT_SAME(testing::slurp(bank_ + ".EDB"), data) << round;
      EXPECT_SAME(testing::slurp(bank_ + ".EDT"), memo) << round;
    }
    // Whether it succeeds or fails, a read-only open never writes the data file.
    if (readOnly) {
      EXPECT_SAME(testing::slurp(bank_ + ".EDB"), data) << round;
    }
  }
}

TEST_F(DatabaseTest, RepairsCountAndLengthOnlyWhenWriting) {
  appendRecords(2, 270);  // 2.5 records
  setCount(3);
  const std::string before = testing::slurp(bank_ + ".EDB");
  EXPECT_EQ(open({}, true), -48);
  EXPECT_SAME(testing::slurp(bank_ + ".EDB"), before);
  ASSERT_EQ(open(), 0);
  registry_.closeAll();
  std::string after = testing::slurp(bank_ + ".EDB");
  // The read/write open cut the half record and set the count to the 2 whole records: 548 + 1078
  // bytes.
  EXPECT_EQ(after.size(), 548u + 2 * 539);
  EXPECT_EQ(testing::getAt(after, 16), 2);

  appendRecords(1);  // three records, count 2
  const std::string three = testing::slurp(bank_ + ".EDB");
  // A count below the number of records in the file is accepted read-only, and the extra record is
  // kept.
  ASSERT_EQ(open({}, true), 0);
  int32_t count = 0;
  EXPECT_EQ(registry_.current()->readRecordCount(count), 0);
  EXPECT_EQ(count, 2);
  registry_.closeAll();
  EXPECT_SAME(testing::slurp(bank_ + ".EDB"), three);
  ASSERT_EQ(open(), 0);
  registry_.closeAll();
  // A read/write open cuts the third record, which lies past the count.
  EXPECT_SAME(testing::slurp(bank_ + ".EDB").size(), 548u + 2 * 539);

  // A memo file shorter than its block count.
  std::string memo = testing::slurp(bank_ + ".EDT");
  // The fresh memo file is one 512-byte block. After one more block the file holds 2, while its
  // header claims 4.
  testing::putAt(memo, 16, 4);
  memo += std::string(512, '\0');
  testing::spit(bank_ + ".EDT", memo);
  EXPECT_EQ(open({}, true), -37);
  ASSERT_EQ(open(), 0);
  registry_.closeAll();
  // The block count is repaired to the 2 blocks the file actually holds.
  EXPECT_EQ(testing::getAt(testing::slurp(bank_ + ".EDT"), 16), 2);

  // Blocks past the memo file's count (and a piece of one), as a killed
  // writer leaves them: kept by a read-only open, cut by a read/write one.
  memo = testing::slurp(bank_ + ".EDT");
  testing::spit(bank_ + ".EDT", memo + std::string(3 * 512 + 100, 'x'));
  ASSERT_EQ(open({}, true), 0);
  registry_.closeAll();
  EXPECT_EQ(testing::slurp(bank_ + ".EDT").size(), memo.size() + 3 * 512 + 100);
  ASSERT_EQ(open(), 0);
  registry_.closeAll();
  EXPECT_SAME(testing::slurp(bank_ + ".EDT"), memo);
}

TEST_F(DatabaseTest, RegistryFindsClosesAndRefusesTheSameFileTwice) {
  ASSERT_EQ(createDatabase(dir_ / "x", testing::examBankFields()), 0);
  ASSERT_EQ(createDatabase(dir_ / "c", testing::examBankFields()), 0);
  // The alias names that each open sets up are noted at the end of each line.
  ASSERT_EQ(registry_.open(bank_, {}, false, 0, "x", {}), 0);              // A: alias x
  ASSERT_EQ(registry_.open(dir_ / "x", {}, false, 0, {}, {}), 0);         // B: title x
  ASSERT_EQ(registry_.open(dir_ / "c.EDB", {}, false, 0, "cc", {}), 0);   // C
  // Names match without regard to case. A's alias and B's title both match "X", and the first
  // entry, A, is returned.
  EXPECT_EQ(registry_.indexOf("X"), 0);
  // C is found by its title "c", even though its alias is "cc".
  EXPECT_EQ(registry_.indexOf("c"), 2);
  EXPECT_EQ(registry_.indexOf(dir_ / "X.EDB"), 1);
  EXPECT_EQ(registry_.indexOf("nothing"), -1);
  EXPECT_EQ(registry_.indexOf(""), -1);
  // An absent file gives -3 elsewhere, so the -24 here means the alias "1abc" is checked before
  // the file is looked for.
  EXPECT_EQ(registry_.open(dir_ / "unopened", {}, false, 0, "1abc", {}), -24);

  // The same file through another path: refused, the current one stays.
  std::string other = dir_.path() + "/./sub/../bank.EDB";
  EXPECT_EQ(registry_.open(other, {}, false, 0, {}, {}), -38);
  std::filesystem::create_symlink(bank_ + ".EDB", dir_ / "link.EDB");
  EXPECT_EQ(registry_.open(dir_ / "link", {}, false, 0, {}, {}), -38);
  // Refused opens leave C, the last bank opened, as the current one.
  EXPECT_EQ(registry_.currentDatabase, 2);

  // Closing a name that matches nothing changes nothing.
  registry_.close("nothing");
  EXPECT_EQ(registry_.databases.size(), 3u);
  registry_.close("x");  // A, older than the current one
  // Removing an entry below the current one shifts the current index down from 2 to 1, so it still
  // points at C.
  EXPECT_EQ(registry_.currentDatabase, 1);
  EXPECT_EQ(registry_.current()->alias, "cc");
  // An empty name closes the current database and leaves none current.
  registry_.close({});
  EXPECT_EQ(registry_.currentDatabase, -1);
  EXPECT_EQ(registry_.databases.size(), 1u);
}

TEST_F(DatabaseTest, CompanionFilesAreFoundWhateverTheirCase) {
  std::filesystem::rename(bank_ + ".EDB", dir_ / "Copied.edb");
  std::filesystem::rename(bank_ + ".EDT", dir_ / "Copied.edt");
  ASSERT_EQ(registry_.open(dir_ / "Copied", {}, false, 0, {}, {}), 0);
  // fullPath records the file as it is actually cased on disk.
  EXPECT_EQ(registry_.current()->fullPath, dir_ / "Copied.edb");
  EXPECT_TRUE(registry_.current()->memoFile);
}

TEST_F(DatabaseTest, PasswordsOnOpen) {
  // A bank without a password refuses any password given, and "?" opens it without showing a
  // prompt.
  EXPECT_EQ(open("pw"), -78) << "password for an open bank";
  ASSERT_EQ(open("?"), 0) << "no box for an open bank";
  EXPECT_TRUE(dialogs_.shown.empty());
  ASSERT_EQ(registry_.current()->setPassword("secret"), 0);
  registry_.closeAll();

  EXPECT_EQ(open(), -78);
  EXPECT_EQ(open("wrong"), -78);
  ASSERT_EQ(open("secret"), 0);
  registry_.closeAll();
  // The GBK prefix is cut to nothing, so this opens read-only with "secret" again.
  ASSERT_EQ(open(platform::gbk("SECRET").substr(0, 0) + "secret", true), 0);
  registry_.closeAll();

  // The box: empty, wrong, right; the notes count down the tries.
  dialogs_.push_text("");
  dialogs_.push_text("nope");
  dialogs_.push_text("secret");
  ASSERT_EQ(open("?"), 0);
  ASSERT_EQ(dialogs_.shown.size(), 3u);
  EXPECT_EQ(dialogs_.shown[0].kind, "password_prompt");
  EXPECT_EQ(dialogs_.shown[0].title, "密码输入");
  EXPECT_EQ(dialogs_.shown[0].text, "请输入数据库访问密码：");
  EXPECT_EQ(dialogs_.shown[0].note, "");
  EXPECT_EQ(dialogs_.shown[1].note, "密码错误，您还有 2 次重新输入的机会。");
  EXPECT_EQ(dialogs_.shown[2].note, "密码错误，您还有 1 次重新输入的机会。");
  // The memo file was opened with the typed password.
  EXPECT_TRUE(registry_.current()->memoFile->readKey().sameAs(CipherKey::fromPassword("secret")));
  registry_.closeAll();

  dialogs_.shown.clear();
  for (int i = 0; i < 3; ++i) dialogs_.push_text("bad");
  // Three wrong answers use up every try, with exactly three prompts shown.
  EXPECT_EQ(open("?"), -78);
  EXPECT_EQ(dialogs_.shown.size(), 3u);
  dialogs_.push_text("bad");
  // A cancelled prompt ends the tries early with the same -78.
  dialogs_.push_answer(platform::Answer::Cancel);  // a reply without text: cancelled
  EXPECT_EQ(open("?"), -78);
}

TEST_F(DatabaseTest, SetChangeAndClearPassword) {
  appendRecords(3);
  setCount(3);
  std::string memo = testing::slurp(bank_ + ".EDT") + std::string(512 * 10, 'q');
  testing::spit(bank_ + ".EDT", memo);
  // One original block plus ten added gives a block count of 11. The file is written again so it
  // matches that count.
  testing::putAt(memo, 16, 11);
  testing::spit(bank_ + ".EDT", memo);
  const std::string plainData = testing::slurp(bank_ + ".EDB");

  ASSERT_EQ(open(), 0);
  // "?" cannot become a password, because it is the request for a prompt.
  EXPECT_EQ(registry_.current()->setPassword("?"), -80);
  ASSERT_EQ(registry_.current()->setPassword("one"), 0);
  registry_.closeAll();
  std::string data = testing::slurp(bank_ + ".EDB");
  // The header stays readable, while the records from offset 548 and the memo after its first 32
  // bytes are enciphered.
  EXPECT_EQ(data.substr(0, 4), "WCDB");
  EXPECT_NE(data.substr(548), plainData.substr(548));
  EXPECT_NE(testing::slurp(bank_ + ".EDT").substr(32), memo.substr(32));

  ASSERT_EQ(open("one"), 0);
  ASSERT_EQ(registry_.current()->setPassword("two"), 0);
  registry_.closeAll();
  EXPECT_EQ(open("one"), -78);
  ASSERT_EQ(open("two"), 0);
  int32_t count = 0;
  EXPECT_EQ(registry_.current()->readRecordCount(count), 0);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(registry_.current()->setPassword(""), 0);
  registry_.closeAll();
  // Clearing the password restores both files byte for byte, so the round trip through two keys
  // leaves no trace.
  EXPECT_SAME(testing::slurp(bank_ + ".EDB"), plainData);
  EXPECT_SAME(testing::slurp(bank_ + ".EDT"), memo);
}

// A write that fails anywhere in the change leaves both files as they were
// and the bank opening with the old password.
TEST_F(DatabaseTest, FailedPasswordChangeKeepsTheOldPassword) {
  // 30 records of 539 bytes make 16170 bytes of data.
  appendRecords(30);  // about 16 KB of data: two chunks
  setCount(30);
  std::string memo = testing::slurp(bank_ + ".EDT") + std::string(512 * 40, 'q');
  // 1 + 40 blocks.
  testing::putAt(memo, 16, 41);
  testing::spit(bank_ + ".EDT", memo);
  ASSERT_EQ(open(), 0);
  ASSERT_EQ(registry_.current()->setPassword("old"), 0);
  registry_.closeAll();
  const std::string data0 = testing::slurp(bank_ + ".EDB"), memo0 = testing::slurp(bank_ + ".EDT");

  // Writes: data chunks, memo chunks, then the magic and the check text.
  for (int failAt = 0; failAt < 7; ++failAt) {
    ASSERT_EQ(open("old"), 0);
    int writes = 0;
    setWriteFaultForTests([&](const std::string&, int64_t) {
      // Only the call whose number equals failAt gets HardIO; every other write succeeds.
      return writes++ == failAt ? platform::FileCause::HardIO : platform::FileCause::None;
    });
    DbError rc = registry_.current()->setPassword("new");
    setWriteFaultForTests(nullptr);
    registry_.closeAll();
    // A failed change reports -79 or -11, depending on where it failed.
    EXPECT_TRUE(rc == -79 || rc == -11) << failAt << " " << rc;
    EXPECT_SAME(testing::slurp(bank_ + ".EDB"), data0) << failAt;
    EXPECT_SAME(testing::slurp(bank_ + ".EDT"), memo0) << failAt;
    EXPECT_EQ(open("old"), 0) << failAt;
    registry_.closeAll();
  }
}

}  // namespace
}  // namespace recordstore
