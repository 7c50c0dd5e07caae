/*
 * Exercises the command-level database API: free functions that act on the current database,
 * covering navigation that clamps at both ends, field reads by name or position, appends,
 * passwords, share modes and a last-error code kept per thread. Tests typically build a bank with
 * makeBank, which creates, opens and fills it so that it becomes current. TearDown closes every
 * database and clears the dialog and runtime-error hooks. Calls report failure through
 * DbLastError, so the tests check both the return value and that code. A forked process checks
 * that a concurrent reader never sees a partly written record, and death tests check that reading
 * a missing field ends the program with code 255.
 */
#include "recordstore/commands.h"

#include <gtest/gtest.h>

#include <climits>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/dialogs.h"
#include "index_fixture.h"
#include "test_util.h"

namespace recordstore {
namespace {

using testing::TempDir;

// Field values derived from i. key is the first i % 4 + 1 letters of "ABCD", so i = 2 gives "ABC".
// value is 1.5 * i and type is i, so a read identifies its record.
std::vector<FieldInput> question(int i) {
  const std::string n = std::to_string(i);
  return {{"number", std::string("2612141200_10000") + n},
          {"content", std::string("<p>question ") + n + "</p>"},
          {"type", int64_t(i)},
          {"keycount", int64_t(4)},
          {"key", std::string("ABCD").substr(0, size_t(i % 4 + 1))},
          {"value", 1.5 * i}};
}

class CommandsTest : public ::testing::Test {
 protected:
  // Scripted dialogs stand in for any dialog the commands would show.
  void SetUp() override { platform::set_dialogs(&dialogs_); }
  void TearDown() override {
    DbCloseAll();
    platform::set_dialogs(nullptr);
    setRuntimeErrorForTests(nullptr);
  }
  // An exam bank of n questions, open and current.
  void makeBank(int n, const std::string& password = "") {
    ASSERT_TRUE(DbCreate(bank_, testing::examBankFields()));
    ASSERT_TRUE(DbOpen(bank_));
    if (!password.empty()) {
      ASSERT_TRUE(DbSetPassword(password));
    }
    for (int i = 1; i <= n; ++i) ASSERT_TRUE(DbAppendRecord(question(i))) << DbLastError();
  }

  TempDir dir_;
  std::string bank_ = dir_ / "bank.edb";
  platform::ScriptedDialogs dialogs_;
};

TEST_F(CommandsTest, GoToClampsIntoTheRecords) {
  struct Case {
    int32_t n;
    int32_t inThree;  // the record number it reaches in a bank of 3
  };
  // Any target at or below 0 reaches record 1, and any target above 3 reaches record 3. In the
  // empty bank below, every target gives number 1 with the position after the last record.
  const Case cases[] = {{INT_MIN, 1}, {-1, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {INT_MAX, 3}};
  makeBank(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_TRUE(DbGoTo(c.n));
    EXPECT_EQ(DbLastError(), 0);
    EXPECT_EQ(DbRecordNumber(), c.inThree);
    EXPECT_FALSE(DbIsAfterLast());
    // Reading type, which equals the record's i, confirms the cursor really moved.
    EXPECT_EQ(DbReadField("type").integer, c.inThree);
  }
  DbCloseAll();
  ASSERT_TRUE(DbCreate(dir_ / "empty.edb", testing::examBankFields()));
  ASSERT_TRUE(DbOpen(dir_ / "empty.edb"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_TRUE(DbGoTo(c.n));
    EXPECT_EQ(DbRecordNumber(), 1);
    EXPECT_TRUE(DbIsAfterLast());
  }
}

TEST_F(CommandsTest, SkipStopsOneStepPastEitherEnd) {
  makeBank(3);
  struct Step {
    int32_t n;
    bool ok;
    int32_t error;
    int32_t numberAfter;  // DbRecordNumber: currentRecord + 1
  };
  // From record 1 (number 1) onwards, each step in turn.
  const Step steps[] = {
      {0, true, 0, 1},      {1, true, 0, 2},       {1, true, 0, 3},         {1, true, 0, 4},
      {1, false, -26, 4},   {-5, true, 0, 0},      {-1, false, -25, 0},     {10, true, 0, 4},
      {INT_MIN, true, 0, 0}, {INT_MAX, true, 0, 4}, {INT_MAX, false, -26, 4}, {-2, true, 0, 2},
  };
  // Number 0 means before the first record and 4 means after the last. A skip clamps to one step
  // past either end. It fails only when it starts already at that end and goes further, as with
  // the second +1 (-26) and -1 at 0 (-25). A skip from the other side, such as INT_MIN from 4,
  // succeeds.
  DbGoFirst();
  for (const auto& s : steps) {
    SCOPED_TRACE(s.n);
    EXPECT_EQ(DbSkip(s.n), s.ok);
    EXPECT_EQ(DbLastError(), s.error);
    EXPECT_EQ(DbRecordNumber(), s.numberAfter);
    EXPECT_EQ(DbIsAfterLast(), s.numberAfter == 4);
  }
  EXPECT_TRUE(DbSkip());
  // A skip with no argument moves one record forward, here from 2 to 3.
  EXPECT_EQ(DbRecordNumber(), 3);
}

TEST_F(CommandsTest, EmptyBankHasNoRecordToReadOrSkipTo) {
  makeBank(0);
  DbGoFirst();
  EXPECT_TRUE(DbIsAfterLast());
  EXPECT_FALSE(DbSkip(1));
  EXPECT_EQ(DbLastError(), kErrAfterLast);
  EXPECT_FALSE(DbSkip(-1));
  EXPECT_EQ(DbLastError(), kErrBeforeFirst);
  // A zero skip succeeds on an empty bank. A read then fails with kErrSeek and returns an empty
  // text value.
  EXPECT_TRUE(DbSkip(0));
  FieldValue v = DbReadField("number");
  EXPECT_EQ(DbLastError(), kErrSeek);
  EXPECT_EQ(v.kind, ValueKind::TextValue);
  EXPECT_EQ(v.bytes, "");
}

TEST_F(CommandsTest, WalkReadsEveryQuestionBackWithAndWithoutPassword) {
  for (const std::string password : {"", "s3cret"}) {
    SCOPED_TRACE(password);
    makeBank(5, password);
    DbClose();
    DbOpenOptions options;
    // An empty password means the bank is plain, so the option is set only when a password is
    // given.
    if (!password.empty()) options.password = password;
    ASSERT_TRUE(DbOpen(bank_, options));
    int i = 0;
    for (DbGoFirst(); !DbIsAfterLast(); DbSkip()) {
      ++i;
      // "NUMBER" finds the field named number, so names match regardless of case. Position 2 below
      // is content.
      EXPECT_EQ(DbReadField("NUMBER").bytes, std::get<std::string>(question(i)[0].value));
      EXPECT_EQ(DbReadField(2).bytes, std::get<std::string>(question(i)[1].value));
      EXPECT_EQ(DbReadField("type").integer, i);
      // A real position is truncated: 4.9 reads field 4, keycount, which holds 4 in every
      // question.
      EXPECT_EQ(DbReadField(4.9).integer, 4);
      EXPECT_EQ(DbReadField("key").bytes, std::get<std::string>(question(i)[4].value));
      FieldValue value = DbReadField("value");
      EXPECT_EQ(value.kind, ValueKind::FloatValue);
      EXPECT_FLOAT_EQ(float(value.real), float(1.5 * i));
      EXPECT_EQ(DbLastError(), 0);
    }
    EXPECT_EQ(i, 5);
    DbCloseAll();
    if (!password.empty()) {
      // Without the password the enciphered bank refuses to open.
      EXPECT_FALSE(DbOpen(bank_));
      EXPECT_EQ(DbLastError(), kErrPassword);
    }
  }
}

TEST_F(CommandsTest, EveryFieldTypeReadsBack) {
  // One field per type number 1 to 12. Only the text field t has a width, 5.
  const std::vector<FieldInf> fields = {
      {"u8", 1, 0}, {"sh", 2, 0}, {"i", 3, 0},  {"i64", 4, 0}, {"f", 5, 0},  {"d", 6, 0},
      {"b", 7, 0},  {"dt", 8, 0}, {"sp", 9, 0}, {"t", 10, 5},  {"by", 11, 0}, {"m", 12, 0}};
  ASSERT_TRUE(DbCreate(bank_, fields));
  ASSERT_TRUE(DbOpen(bank_));
  const std::string bytes("\x01\x00\x02\xff", 4);
  ASSERT_TRUE(DbAppendRecord({{"u8", int64_t(250)},
                              {"sh", int64_t(-300)},
                              {"i", int64_t(-70000)},
                              {"i64", int64_t(1) << 40},
                              {"f", 2.5},
                              {"d", 1.0 / 3},
                              {"b", int64_t(1)},
                              {"dt", 46000.25},
                              {"sp", int64_t(0xFFFFFFF0)},
                              {"t", std::string("abcde")},
                              {"by", bytes},
                              {"m", std::string("memo\0tail", 9)}}))
      << DbLastError();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The second and third records set only some fields. The checks below read the fixed values an
  // out-of-range date (1e9) and a NaN date come back as. They also show that unset fields read as
  // empty.
  ASSERT_TRUE(DbAppendRecord({{"dt", 1e9}, {"t", std::string("ab")}}));
  ASSERT_TRUE(DbAppendRecord({{"dt", nan}, {"b", 0.0}}));

  DbGoFirst();
  EXPECT_EQ(DbReadField("u8").integer, 250);
  EXPECT_EQ(DbReadField("sh").integer, -300);
  EXPECT_EQ(DbReadField("i").integer, -70000);
  EXPECT_EQ(DbReadField("i64").integer, int64_t(1) << 40);
  EXPECT_EQ(DbReadField("f").real, 2.5);
  EXPECT_EQ(DbReadField("d").real, 1.0 / 3);
  FieldValue b = DbReadField("b");
  EXPECT_EQ(b.kind, ValueKind::BoolValue);
  EXPECT_TRUE(b.flag);
  EXPECT_EQ(DbReadField("dt").real, 46000.25);
  EXPECT_EQ(DbReadField("sp").integer, 0xFFFFFFF0);
  EXPECT_EQ(DbReadField("t").bytes, "abcde") << "a full-width text has no NUL";
  FieldValue by = DbReadField("by");
  EXPECT_EQ(by.kind, ValueKind::BytesValue);
  EXPECT_EQ(by.bytes, bytes);
  EXPECT_EQ(DbReadField("m").bytes, "memo") << "memo texts end at their NUL";

  DbSkip();
  EXPECT_EQ(DbReadField("dt").real, 2958465.0);
  EXPECT_EQ(DbReadField("t").bytes, "ab");
  EXPECT_EQ(DbReadField("m").bytes, "");
  EXPECT_EQ(DbReadField("by").bytes, "");
  DbSkip();
  EXPECT_EQ(DbReadField("dt").real, -657434.0);
  EXPECT_FALSE(DbReadField("b").flag);
  EXPECT_EQ(DbLastError(), 0);

  // Bool: any non-zero byte is true.
  DbCloseAll();
  std::string data = testing::slurp(bank_);
  // The data starts after the 116-byte header and twelve 72-byte field descriptors: 116 + 864 =
  // 980.
  int32_t dataStart = 116 + 72 * 12;
  // The first record's bool follows a 4-byte lead and the u8, sh, i, i64, f and d fields of 1, 2,
  // 4, 8, 4 and 8 bytes: 31 bytes in.
  size_t boolOffset = 4 + 1 + 2 + 4 + 8 + 4 + 8;
  data[size_t(dataStart) + boolOffset] = 2;
  testing::spit(bank_, data);
  ASSERT_TRUE(DbOpen(bank_));
  EXPECT_TRUE(DbReadField("b").flag);
}

TEST_F(CommandsTest, AppendRefusesWhatTheFieldsCannotHold) {
  makeBank(0);
  struct Case {
    FieldInput input;
    DbError error;
  };
  // 1 << 40 does not fit the Int field type. Twenty characters exceed the 19-byte width of number,
  // which gives a write error instead of a type error.
  const Case cases[] = {{{"nosuch", int64_t(1)}, kErrNoSuchField},
                        {{"type", std::string("1")}, kErrValueType},
                        {{"type", int64_t(1) << 40}, kErrValueType},
                        {{"number", int64_t(1)}, kErrValueType},
                        {{"number", std::string(20, 'x')}, kErrWriteField},
                        {{"content", 1.0}, kErrValueType}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.name);
    EXPECT_FALSE(DbAppendRecord({c.input}));
    EXPECT_EQ(DbLastError(), c.error);
  }
  EXPECT_TRUE(DbIsAfterLast()) << "nothing was appended";
}

TEST_F(CommandsTest, AppendRefusesWhileIndexFilesAreOpen) {
  makeBank(1);
  DbCloseAll();
  // An empty index keyed on the type field. Once it is open with the bank, an append must be
  // refused without changing the data file.
  const testing::Bytes index = testing::emptyIndexBytes(512, {{"type", int32_t(FieldType::Int)}});
  testing::spit(dir_ / "bank.ENX", std::string(index.begin(), index.end()));
  DbOpenOptions options;
  options.indexFiles = {"bank.ENX"};
  ASSERT_TRUE(DbOpen(bank_, options)) << DbLastError();
  const std::string before = testing::slurp(bank_);
  EXPECT_FALSE(DbAppendRecord(question(2)));
  EXPECT_EQ(DbLastError(), kErrIndexUpdate);
  EXPECT_TRUE(testing::slurp(bank_) == before);
}

TEST_F(CommandsTest, NegativeRecordCountReadsAsEmpty) {
  makeBank(2);
  std::string data = testing::slurp(bank_);
  // The record count at offset 16 is overwritten with -5 under the open bank. The commands treat
  // it as zero records.
  testing::putAt(data, 16, -5);
  testing::spit(bank_, data);  // under the open database
  DbGoFirst();
  EXPECT_TRUE(DbIsAfterLast());
  EXPECT_EQ(DbLastError(), 0);
  EXPECT_FALSE(DbSkip());
  EXPECT_EQ(DbLastError(), kErrAfterLast);
  EXPECT_TRUE(DbGoTo(2));
  EXPECT_EQ(DbRecordNumber(), 1);
}

TEST_F(CommandsTest, NoCurrentDatabase) {
  DbGoFirst();
  EXPECT_EQ(DbLastError(), kErrNoCurrentDatabase);
  EXPECT_FALSE(DbIsAfterLast());
  EXPECT_EQ(DbLastError(), kErrNoCurrentDatabase);
  EXPECT_FALSE(DbSkip());
  EXPECT_FALSE(DbSetPassword("x"));
  // With no current database the record number reads 0.
  EXPECT_EQ(DbRecordNumber(), 0);
  EXPECT_EQ(DbLastError(), kErrNoCurrentDatabase);
  EXPECT_FALSE(DbGoTo(1));
  EXPECT_EQ(DbLastError(), kErrNoCurrentDatabase);
  EXPECT_FALSE(DbHasField("number"));
  EXPECT_FALSE(DbAppendRecord({}));

  makeBank(1);
  // "KeyCount" finds keycount: field lookup ignores case.
  EXPECT_TRUE(DbHasField("KeyCount"));
  EXPECT_FALSE(DbHasField("title"));
  DbClose();
  EXPECT_EQ(DbLastError(), 0);
  DbGoFirst();
  // The existing message holds: after DbClose the lookups fail with kErrNoCurrentDatabase again.
  EXPECT_EQ(DbLastError(), kErrNoCurrentDatabase) << "closing the current one leaves none current";
}

TEST_F(CommandsTest, LastErrorBelongsToEachThread) {
  DbGoFirst();
  ASSERT_EQ(DbLastError(), kErrNoCurrentDatabase);
  DbError seen = 1;
  // A new thread starts with error code 0 and does not see or change the main thread's code.
  std::thread([&] { seen = DbLastError(); }).join();
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(DbLastError(), kErrNoCurrentDatabase);
}

TEST_F(CommandsTest, SetPasswordRefusesTheQuestionMark) {
  makeBank(2);
  const std::string before = testing::slurp(bank_);
  // "?" is refused before anything is written, so the file stays byte for byte the same.
  EXPECT_FALSE(DbSetPassword("?"));
  EXPECT_EQ(DbLastError(), kErrPasswordText);
  EXPECT_TRUE(testing::slurp(bank_) == before);
  ASSERT_TRUE(DbSetPassword("pw"));
  // Setting "pw" and then clearing it must restore the file exactly. The 36 bytes from offset 28
  // are zero again afterwards.
  ASSERT_TRUE(DbSetPassword());
  DbCloseAll();
  const std::string plain = testing::slurp(bank_);
  EXPECT_EQ(plain.substr(0, 4), "WEDB");
  EXPECT_EQ(plain.substr(28, 36), std::string(36, '\0'));
  EXPECT_TRUE(plain == before);
}

TEST_F(CommandsTest, OpenOptionsMapOntoTheShareModes) {
  makeBank(1);
  DbCloseAll();
  struct Case {
    std::optional<int32_t> share;
    bool othersMayRead;
  };
  // Leaving share unset, or giving 1 or 3, lets another open read. Values 2, 4 and 0, and
  // out-of-range numbers, do not.
  const Case cases[] = {{std::nullopt, true}, {1, true}, {2, false}, {3, true}, {4, false}, {0, false},
                        {INT32_MIN, false}, {INT32_MAX, false}};
  for (const auto& c : cases) {
    DbOpenOptions options;
    options.share = c.share;
    ASSERT_TRUE(DbOpen(bank_, options));
    // other closes its databases and tries a read-only open of the same bank while this one stays
    // open. ready() reports whether that open succeeded.
    testing::Holder other([&] {
      DbCloseAll();
      DbOpenOptions reader;
      reader.readOnly = true;
      return DbOpen(bank_, reader);
    });
    EXPECT_EQ(other.ready(), c.othersMayRead) << (c.share ? *c.share : -1);
    other.release();
    DbCloseAll();
  }
}

TEST_F(CommandsTest, ReplaceableRuntimeErrorGetsTheText) {
  std::vector<std::string> texts;
  setRuntimeErrorForTests([&](const std::string& t) { texts.push_back(t); });
  // This read comes before any bank exists. Its text differs from the one shared by the four bad
  // field references after makeBank: an unknown name, position 0, position 7 and NaN.
  FieldValue v = DbReadField("number");
  makeBank(1);
  v = DbReadField("title");
  v = DbReadField(0);
  v = DbReadField(7);
  v = DbReadField(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(texts, (std::vector<std::string>{platform::gbk("未指定当前数据库或者指定数据库未打开"),
                                              platform::gbk("指定字段不存在"), platform::gbk("指定字段不存在"),
                                              platform::gbk("指定字段不存在"), platform::gbk("指定字段不存在")}));
}

// What a record filled by another process must hold, whole.
std::vector<FieldInput> fillerQuestion(int i) {
  std::string content;
  while (content.size() < size_t(i * 37 % 1700)) content += "q" + std::to_string(i) + ";";
  return {{"number", "n" + std::to_string(i)}, {"content", content}, {"type", int64_t(i)}, {"key", std::to_string(i)}};
}

// Two opens at once meet each other's header lock: try again for a while,
// however slowly a loaded machine runs the other process.
bool openRetryingLocks(const std::string& bank, bool readOnly) {
  // The deadline is ten seconds. Retries happen only while the failure is a file lock.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  DbOpenOptions options;
  options.readOnly = readOnly;
  bool ok = DbOpen(bank, options);
  while (!ok && DbLastError() == kErrFileLock && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ok = DbOpen(bank, options);
  }
  return ok;
}

// A reader walking the records one by one while another process commits
// appends of 1 to 60 records (each commit flushes four times, so a few
// dozen of them keep the test short) sees each record whole or not at all.
// The appends linger over each write of their records and memo blocks, so
// that a reader would meet them half-written if it could.
TEST_F(CommandsTest, ReaderNeverSeesAHalfWrittenRecord) {
  constexpr int kRecords = 2000;
  makeBank(0);
  DbCloseAll();
  // The child process fills the bank while the parent reads it.
  pid_t filler = fork();
  if (filler == 0) {
    bool ok = openRetryingLocks(bank_, false);
    // Each write other than the record count waits 2 ms. Half-written records and memo blocks
    // therefore stay on disk long enough to be met.
    setWriteFaultForTests([](const std::string&, int64_t position) {
      if (position != kRecordCountOffset) usleep(2000);
      return platform::FileCause::None;
    });
    int i = 1;
    for (int batch = 1; ok && i <= kRecords; ++batch) {
      std::vector<std::vector<FieldInput>> records;
      // Batch sizes are 1 + batch * 37 % 60, which runs from 1 to 60: batch 1 appends 38 records
      // and batch 2 appends 15.
      for (int n = 1 + batch * 37 % 60; n > 0 && i <= kRecords; --n) records.push_back(fillerQuestion(i++));
      ok = DatabaseRegistry::instance().current()->appendRecords(records) == kOk;
    }
    if (!ok) std::fprintf(stderr, "filler: failed before %d\n", i);
    // _exit skips the atexit handlers and destructors, so the child does not run the test
    // framework's shutdown.
    _exit(ok ? 0 : 1);
  }
  ASSERT_TRUE(openRetryingLocks(bank_, true));
  // A lock the filler holds for a moment (the count, while it writes it) is retried.
  auto read = [](const char* name) {
    for (;;) {
      FieldValue v = DbReadField(name);
      if (DbLastError() != kErrFileLock) return std::make_pair(v, DbLastError());
      std::this_thread::yield();
    }
  };
  int seen = 0, status = 0;
  bool fillerDone = false;
  // Each pass walks from the first record and checks every visible record against fillerQuestion.
  // Passes repeat until all 2000 have been seen.
  while (seen < kRecords) {
    // The filler is polled without blocking, and the test stops at once if it exited with a
    // failure.
    if (!fillerDone && waitpid(filler, &status, WNOHANG) == filler) fillerDone = true;
    ASSERT_TRUE(!fillerDone || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "the filler failed";
    int r = 0;
    for (DbGoFirst(); !DbIsAfterLast(); DbSkip()) {
      ++r;
      const auto expected = fillerQuestion(r);
      auto [number, e1] = read("number");
      auto [content, e2] = read("content");
      auto [type, e3] = read("type");
      // The OR is zero only when all three reads succeeded.
      ASSERT_EQ(e1 | e2 | e3, 0);
      ASSERT_EQ(number.bytes, std::get<std::string>(expected[0].value));
      ASSERT_EQ(content.bytes, std::get<std::string>(expected[1].value)) << r;
      ASSERT_EQ(type.integer, r);
    }
    ASSERT_EQ(DbLastError(), 0);
    seen = r;
  }
  // If the filler is still running, this waits for it before checking its exit status.
  if (!fillerDone) waitpid(filler, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

using CommandsDeathTest = CommandsTest;

TEST_F(CommandsDeathTest, ReadingWhatDoesNotExistEndsTheProgram) {
  EXPECT_EXIT(DbReadField("number"), ::testing::ExitedWithCode(255), "");
  makeBank(1);
  EXPECT_EXIT(DbReadField("title"), ::testing::ExitedWithCode(255), "");
  EXPECT_EXIT(DbReadField(0), ::testing::ExitedWithCode(255), "");
  EXPECT_EXIT(DbReadField(7), ::testing::ExitedWithCode(255), "");
  // 1 << 32 has low 32 bits of 0, so this is position 0, which does not exist.
  EXPECT_EXIT(DbReadField(int64_t(1) << 32), ::testing::ExitedWithCode(255), "");
  EXPECT_EXIT(DbReadField(1e12), ::testing::ExitedWithCode(255), "");
  // Adding 1 to 1 << 32 gives low bits of 1, so this reads field 1, number, without ending the
  // program.
  EXPECT_EQ(DbReadField(int64_t(1) << 32 | 1).bytes, std::get<std::string>(question(1)[0].value))
      << "a 64-bit position counts by its low 32 bits";
}

}  // namespace
}  // namespace recordstore
