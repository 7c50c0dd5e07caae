/*
 * Tests the data-file layer that the commands rest on. It covers the identifier rules for field
 * names, including full-width GBK characters, the helpers that add or replace a file extension,
 * zero-filled writes, and the on-disk layout and error codes of createDatabase. CreateTest pins
 * the clock to a fixed civil time, so the creation timestamp in both headers can be predicted. The
 * layout test rebuilds the expected data and memo files by hand: a 116-byte header, then one
 * 72-byte descriptor per field.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/datetime.h"
#include "recordstore/data_file.h"
#include "test_util.h"

namespace recordstore {
namespace {

using platform::gbk;
using testing::TempDir;

TEST(CheckIdentifier, Table) {
  const std::pair<std::string, bool> cases[] = {
      {"_id", true},         {gbk("数量"), true},       {gbk("ＡＢ"), true},     {"a1", true},
      {gbk("ａ１＿"), true},   {"", false},              {"1a", false},          {".a", false},
      {"a.b", false},        {"a b", false},           {gbk("１a"), false},     {gbk("a，b"), false},
      {"a\x81", true},       {"a\xA3", false},         {"\xA9\x60", true},      {"\xA4\xF4", false},
  };
  // Names may not be empty or start with a digit, ASCII or full-width. Dots, spaces and full-width
  // punctuation are refused.
  for (const auto& [text, ok] : cases) EXPECT_EQ(checkIdentifier(text), ok) << text;
}

TEST(AddDefaultExtension, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"bank", "bank.EDB"},   {"bank.", "bank.EDB"},          {"bank.dat", "bank.dat"},
      {"/a.b/bank", "/a.b/bank.EDB"}, {"", ""},
  };
  // An extension is added only when the name has none. A trailing dot takes the default, a dot in
  // a directory name does not count, and an empty name stays empty.
  for (auto [in, out] : cases) {
    addDefaultExtension(in, "EDB");
    EXPECT_EQ(in, out);
  }
  EXPECT_EQ(replaceExtension("/a.b/bank", "EDT"), "/a.b/bank.EDT");
  EXPECT_EQ(replaceExtension("bank.dat", "EDT"), "bank.EDT");
  EXPECT_EQ(fileTitleOf("/x/y.z/bank.edb"), "bank");
  // Type 10, text, has size 0 because its width comes from the descriptor. Type 13 is unknown and
  // gives -1.
  EXPECT_EQ(fieldTypeSize(10), 0);
  EXPECT_EQ(fieldTypeSize(13), -1);
}

TEST(WriteBytes, ZeroFillOfAnyLength) {
  TempDir dir;
  CipherFile f;
  platform::SharedFile::OpenFlags flags;
  flags.access = platform::FileAccess::ReadWrite;
  flags.create = true;
  ASSERT_EQ(f.open(dir / "z", flags), platform::FileCause::None);
  // A null source with a length writes that many zero bytes, here 1500.
  EXPECT_TRUE(writeBytesSafe(f, nullptr, 1500));
  f.close();
  EXPECT_EQ(testing::slurp(dir / "z"), std::string(1500, '\0'));
}

class CreateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_clock_for_tests([] { return platform::CivilTime{2024, 3, 5, 14, 30, 15}; });
  }
  void TearDown() override { platform::set_clock_for_tests(nullptr); }
  TempDir dir_;
};

TEST_F(CreateTest, ExamBankLayoutByteForByte) {
  ASSERT_EQ(createDatabase(dir_ / "bank", testing::examBankFields()), 0);
  const std::string data = testing::slurp(dir_ / "bank.EDB");
  const std::string memo = testing::slurp(dir_ / "bank.EDT");
  // 548 = 116-byte header + 6 descriptors of 72 bytes. The memo file is a single 512-byte block.
  ASSERT_EQ(data.size(), 548u);
  ASSERT_EQ(memo.size(), 512u);

  std::string want(548, '\0');
  std::memcpy(&want[0], "WEDB", 4);
  testing::putAt(want, 4, 0x10000);
  const double now = platform::to_day_count(platform::CivilTime{2024, 3, 5, 14, 30, 15});
  std::memcpy(&want[8], &now, 8);
  testing::putAt(want, 20, 1);
  // 539 is the record length: value, the last field, starts at 535 and takes 4 bytes.
  testing::putAt(want, 24, 539);
  testing::putAt(want, 112, 6);
  const struct {
    const char* name;
    int32_t type, offset, width;
  } fields[] = {{"number", 10, 4, 19}, {"content", 12, 23, 0}, {"type", 3, 27, 0},
                {"keycount", 3, 31, 0}, {"key", 10, 35, 500}, {"value", 5, 535, 0}};
  for (int i = 0; i < 6; ++i) {
    // Each descriptor holds the name at 0, the type at 20, the offset at 24 and the width at 28.
    size_t d = 116 + 72 * size_t(i);
    std::memcpy(&want[d], fields[i].name, std::strlen(fields[i].name));
    testing::putAt(want, d + 20, fields[i].type);
    testing::putAt(want, d + 24, fields[i].offset);
    testing::putAt(want, d + 28, fields[i].width);
  }
  EXPECT_EQ(data, want);

  std::string wantMemo(512, '\0');
  std::memcpy(&wantMemo[0], "WEDT", 4);
  testing::putAt(wantMemo, 4, 0x10000);
  std::memcpy(&wantMemo[8], &now, 8);
  testing::putAt(wantMemo, 16, 1);
  EXPECT_EQ(memo, wantMemo);
}

TEST_F(CreateTest, FieldListErrors) {
  using F = FieldInf;
  const int T = int32_t(FieldType::Text), I = int32_t(FieldType::Int);
  const struct {
    std::vector<FieldInf> fields;
    DbError code;
  } cases[] = {
      {{}, -16},
      {{F{"", I, 0}, F{"a", I, 0}}, -16},
      {{F{"1a", I, 0}}, -18},
      {{F{"abcdefghijklmnopq", I, 0}}, -18},
      {{F{"abcdefghijklmnop", I, 0}}, 0},
      {{F{"a", 0, 0}}, -17},
      {{F{"a", 13, 0}}, -17},
      {{F{"a", T, 0}}, -19},
      {{F{"a", T, 1025}}, -19},
      {{F{"a", T, 1024}}, 0},
      {{F{"Key", I, 0}, F{"KEY", I, 0}}, -20},
      {{F{"a", I, 0}, F{"b", I, 0}, F{"", I, 0}, F{"1bad", I, 0}}, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string name = dir_ / ("c" + std::to_string(i));
    EXPECT_EQ(createDatabase(name, cases[i].fields), cases[i].code) << i;
    // The data file exists only when creation succeeded.
    EXPECT_EQ(platform::file_exists(name + ".EDB"), cases[i].code == 0) << i;
  }
  EXPECT_EQ(createDatabase("", {F{"a", I, 0}}), -3);
  // Third name empty: two fields; widths of non-text fields are stored as 0.
  ASSERT_EQ(createDatabase(dir_ / "two", {F{"a", I, 77}, F{"b", I, 0}, F{"", I, 0}}), 0);
  std::string two = testing::slurp(dir_ / "two.EDB");
  EXPECT_EQ(two.size(), 116u + 2 * 72);
  EXPECT_EQ(testing::getAt(two, 112), 2);
  EXPECT_EQ(testing::getAt(two, 116 + 28), 0);
  EXPECT_FALSE(platform::file_exists(dir_ / "two.EDT"));
}

TEST_F(CreateTest, NamesOfDataAndMemoFiles) {
  ASSERT_EQ(createDatabase(dir_ / "dot.", testing::examBankFields()), 0);
  EXPECT_TRUE(platform::file_exists(dir_ / "dot.EDB"));
  EXPECT_TRUE(platform::file_exists(dir_ / "dot.EDT"));
  ASSERT_EQ(createDatabase(dir_ / "keep.dat", testing::examBankFields()), 0);
  EXPECT_TRUE(platform::file_exists(dir_ / "keep.dat"));
  EXPECT_TRUE(platform::file_exists(dir_ / "keep.EDT"));
}

TEST_F(CreateTest, RecreatingTruncatesButAnotherBanksMemoFileIsRefused) {
  ASSERT_EQ(createDatabase(dir_ / "bank", testing::examBankFields()), 0);
  std::string memo = testing::slurp(dir_ / "bank.EDT") + std::string(512, 'm');
  testing::spit(dir_ / "bank.EDT", memo);
  // bank.dat would take bank.EDT, which belongs to bank.EDB: nothing is made.
  EXPECT_EQ(createDatabase(dir_ / "bank.dat", testing::examBankFields()), -50);
  EXPECT_FALSE(platform::file_exists(dir_ / "bank.dat"));
  EXPECT_EQ(testing::slurp(dir_ / "bank.EDT"), memo);
  // A data file named with the memo extension would be its own memo file.
  EXPECT_EQ(createDatabase(dir_ / "self.edt", testing::examBankFields()), -50);
  // The same bank again: both files are made afresh.
  testing::spit(dir_ / "bank.EDB", std::string(5000, 'x'));
  ASSERT_EQ(createDatabase(dir_ / "bank", testing::examBankFields()), 0);
  EXPECT_EQ(testing::slurp(dir_ / "bank.EDB").size(), 548u);
  EXPECT_EQ(testing::slurp(dir_ / "bank.EDT").size(), 512u);
}

TEST_F(CreateTest, ExclusiveOpenOfAnotherProgramBlocksCreationWithoutTouchingTheFile) {
  testing::spit(dir_ / "busy.EDB", "keep me");
  // other keeps busy.EDB open for reading while createDatabase runs. Creation fails with -12 and
  // leaves the content as it was.
  testing::Holder other([&] {
    static platform::SharedFile f;
    return f.open(dir_ / "busy.EDB", {}) == platform::FileCause::None;  // reading, sharing everything
  });
  ASSERT_TRUE(other.ready());
  EXPECT_EQ(createDatabase(dir_ / "busy", {FieldInf{"a", 3, 0}}), -12);
  EXPECT_EQ(testing::slurp(dir_ / "busy.EDB"), "keep me");
}

}  // namespace
}  // namespace recordstore
