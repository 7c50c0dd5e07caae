/*
 * Tests examrunner's settings: a GBK INI file with Chinese section and key names, kept in the run
 * folder. loadSettings writes the fixed default text when the file is missing and then reads it.
 * parse_settings turns a parsed file into ExamSettings: time in seconds, a bank path resolved
 * against the run folder, and per-type counts, totals and score modes. settle_bank_password then
 * picks the bank password by probing the bank through a callback. Fixtures are written in UTF-8
 * and converted to GBK so the source stays readable.
 */
#include "examrunner/exam_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/gbk.h"
#include "platform/text.h"
#include "temp_dir.h"

using namespace examrunner;
using platform::gbk;

namespace {

// The test source is UTF-8 but the file is read as GBK, so every fixture is converted before
// parsing.
std::string ini(const std::string& utf8) { return gbk(utf8); }

// "/run" stands as the run folder that relative bank paths are joined to, and shared is the shared
// bank password.
ExamSettings parsed(const std::string& utf8Text, const std::string& shared = "shared") {
  return parse_settings(platform::IniFile::parse(ini(utf8Text)), "/run", shared).settings;
}

}  // namespace

TEST(ExamSettings, DefaultTextIsTheFixedFileByteForByte) {
  const std::string& text = default_settings_text();
  // The byte count, the CRLF line count and the final line together pin the default file exactly.
  EXPECT_EQ(text.size(), 872u);
  EXPECT_EQ(text.substr(0, 12), gbk("[一般设置]\r\n"));
  EXPECT_EQ(platform::split_text(text, "\r\n").size(), 41u);
  EXPECT_NE(text.find(gbk("\r\n数据库位置=data.edb\r\n")), std::string::npos);
  const std::string tail = gbk("\r\n服务器ip地址=");  // no line end after the last line
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(ExamSettings, MissingFileIsWrittenAndReadWithTheDefaults) {
  examtest::TempDir dir;
  // The temporary folder starts empty, so the defaults must be written.
  LoadedSettings loaded = loadSettings(dir.path(), "shared");
  EXPECT_TRUE(loaded.wroteDefaultFile);
  EXPECT_EQ(platform::read_file(settings_path(dir.path())), default_settings_text());
  const ExamSettings& s = loaded.settings;
  EXPECT_EQ(s.remainingSeconds, 2700);
  EXPECT_EQ(s.examBankPath, "data.edb");  // as the default file writes it, relative
  EXPECT_EQ(s.examBankPassword, "shared");
  // The default file holds no password of its own, so the bank password is the shared one.
  EXPECT_EQ(loaded.settingsPassword, "");
  EXPECT_EQ(s.questionCount, (PerType<int32_t>{20, 10, 10, -1, 0}));
  EXPECT_EQ(s.typeTotal, (PerType<int32_t>{40, 20, 20, 20, 0}));
  EXPECT_EQ(s.scoreMode, (PerType<int32_t>{0, 0, 0, 1, 1}));

  // An existing file is read as it stands, never rewritten.
  platform::write_file(settings_path(dir.path()), ini("[一般设置]\r\n考试用时=10\r\n"));
  loaded = loadSettings(dir.path(), "");
  EXPECT_FALSE(loaded.wroteDefaultFile);
  // 考试用时 is in minutes: 10 minutes is read as 600 seconds.
  EXPECT_EQ(loaded.settings.remainingSeconds, 600);
  // A path read from an existing file is joined to the folder, unlike the value produced straight
  // after writing the defaults above.
  EXPECT_EQ(loaded.settings.examBankPath, dir.path() + "/data.edb");
}

TEST(ExamSettings, UnwritableFolderFallsBackToTheKeyDefaults) {
  // The folder cannot be created, so the write fails and the defaults are used from memory, with
  // the bank path still joined to the folder.
  LoadedSettings loaded = loadSettings("/nonexistent-folder/for/settings", "");
  EXPECT_TRUE(loaded.defaultWriteFailed);
  EXPECT_EQ(loaded.settings.examBankPath, "/nonexistent-folder/for/settings/data.edb");
  EXPECT_EQ(loaded.settings.remainingSeconds, 2700);
  // A folder name GBK cannot write is kept as it is.
  loaded = loadSettings("/nonexistent-folder/시험 🙂", "");
  EXPECT_EQ(loaded.settings.examBankPath, "/nonexistent-folder/시험 🙂/data.edb");
}

TEST(ExamSettings, LinkInPlaceOfTheFileIsNotFollowedForWriting) {
  examtest::TempDir dir;
  const std::string target = dir.path() + "/elsewhere.txt";
  // A dangling link is put where the settings file would be.
  ASSERT_EQ(symlink(target.c_str(), settings_path(dir.path()).c_str()), 0);
  LoadedSettings loaded = loadSettings(dir.path(), "");
  EXPECT_FALSE(loaded.wroteDefaultFile);
  // Nothing was created through the link, yet the default counts are still in force.
  EXPECT_FALSE(platform::file_exists(target));
  EXPECT_EQ(loaded.settings.questionCount, (PerType<int32_t>{20, 10, 10, -1, 0}));
}

TEST(ExamSettings, MinutesAndNumbersFollowTheTextToIntegerRules) {
  struct Case {
    const char* value;
    int32_t seconds;
  };
  // The cases trace the rules. Zero, empty and non-numeric values all give -1 minute (-60
  // seconds). Negative values keep their sign. Full-width digits read as 45. " 2.5" skips the
  // space and drops the fraction, giving 120. An overflowing value clamps to INT32_MAX instead of
  // being multiplied.
  const Case cases[] = {{"45", 2700}, {"0", -60},  {"", -60},   {"abc", -60}, {"-5", -300},
                        {"４５", 2700}, {" 2.5", 120}, {"99999999999", INT32_MAX}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(parsed(std::string("[一般设置]\n考试用时=") + c.value).remainingSeconds, c.seconds);
  }
  // The comment line is skipped. Empty and non-numeric counts read 0. The full-width 10 sets the
  // last slot's total, and 填空题分值设置=3 sets the fourth score mode. Every other value keeps its
  // default.
  const ExamSettings s = parsed(
      "; comment\r\n[试题设置]\r\n单选题数=5\r\n多选题数=\r\n判断题数=x\r\n[分值设置]\r\n主观题总分=１０\r\n"
      "[高级设置]\r\n填空题分值设置=3\r\n");
  EXPECT_EQ(s.questionCount, (PerType<int32_t>{5, 0, 0, -1, 0}));
  EXPECT_EQ(s.typeTotal, (PerType<int32_t>{40, 20, 20, 20, 10}));
  EXPECT_EQ(s.scoreMode, (PerType<int32_t>{0, 0, 0, 3, 1}));
  EXPECT_EQ(s.examBankPath, "/run/data.edb");
}

TEST(ExamSettings, BankPathIsKeptAsWrittenInUtf8) {
  EXPECT_EQ(parsed("[一般设置]\r\n数据库位置=题库/试题.edb\r\n").examBankPath, "题库/试题.edb");
  // A 20000-byte value is cut to 10239 bytes.
  EXPECT_EQ(parsed("[一般设置]\r\n数据库位置=" + std::string(20000, 'a')).examBankPath.size(), 10239u);
}

TEST(ExamSettings, PasswordFallBack) {
  using R = ProbeResult;
  struct Case {
    const char* name;
    R shared, settings;  // what the bank does with each password
    R settled;
    const char* password;
    int probes;
  };
  // The shared password is always probed first. The settings password is tried only after Refused.
  // Busy ends the search and keeps the password just tried.
  const Case cases[] = {
      {"shared password opens", R::Opened, R::Opened, R::Opened, "shared", 1},
      {"only the settings password opens", R::Refused, R::Opened, R::Opened, "mine", 2},
      {"neither opens", R::Refused, R::Refused, R::Refused, "mine", 2},
      // A bank held by another program says nothing of the password.
      {"held at the first try", R::Busy, R::Opened, R::Busy, "shared", 1},
      {"held at the second try", R::Refused, R::Busy, R::Busy, "mine", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedSettings loaded = parse_settings(platform::IniFile::parse(ini("[一般设置]\r\n数据库密码=mine\r\n")), "/run",
                                           "shared");
    int probes = 0;
    // Each probe receives the default bank path joined to /run.
    const R settled = settle_bank_password(loaded, [&](const std::string& path, const std::string& password) {
      ++probes;
      EXPECT_EQ(path, "/run/data.edb");
      return password == "shared" ? c.shared : c.settings;
    });
    EXPECT_EQ(settled, c.settled);
    EXPECT_EQ(loaded.settings.examBankPassword, c.password);
    EXPECT_EQ(probes, c.probes);
  }
}
