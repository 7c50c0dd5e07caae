/*
 * Builds the default settings text, creates the settings file from it when the name is absent,
 * parses it into ExamSettings and picks the bank password. loadSettings checks the path with
 * lstat, writes the default only as a new file, then loads the INI. It hands the result, or an
 * empty IniFile when loading fails, to parse_settings. parse_settings reads every key through
 * read() and fills the per-type arrays from the TypeKeys tables. settle_bank_password runs
 * afterwards on that result, trying the shared password and then the file's own.
 */
#include "examrunner/exam_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/files.h"
#include "platform/gbk.h"
#include "platform/text.h"

namespace examrunner {
namespace {

// These UTF-8 lines are joined with CR LF and converted to GBK once. Their values must agree with
// the TypeKeys defaults and the literals in parse_settings, or a fresh file and a missing key
// would give different settings.
const char* const kDefaultLines[] = {
    "[一般设置]",
    ";=====本文件删除后，软件会自动重建此文件。",
    ";======考试用时，单位为分钟，如果不写，默认为45分钟",
    "考试用时=45",
    "",
    "数据库位置=data.edb",
    ";数据库位置不要带双引号，默认是当前程序下的data.edb",
    "数据库密码=",
    ";一般情况下不用输入密码，只有在程序读不出来时才可输入。",
    "",
    "[试题设置]",
    ";如果题目数设为-1，则表示系统自动决定题目数；为0表示没有该类题目。",
    "",
    "单选题数=20",
    "多选题数=10",
    "判断题数=10",
    "填空题数=-1",
    "主观题数=0",
    "",
    "",
    "",
    "[分值设置]",
    "",
    "单选题总分=40",
    "多选题总分=20",
    "判断题总分=20",
    "填空题总分=20",
    "主观题总分=0",
    "",
    "[高级设置]",
    ";高级设置一般用户不必设置。",
    "",
    ";每大题中各小题的分值：相等（0），按题库原始比例调整（1），按原始值由电脑自动处理(3)。如果题数为-1则此设置无效。",
    "单选题分值设置=0",
    "多选题分值设置=0",
    "判断题分值设置=0",
    "填空题分值设置=1",
    "主观题分值设置=1",
    "",
    ";服务器IP地址：仅对网络版有效。普通用户不必设置。设置错误后启动时有延迟。形如xx.xx.xx.xx的样式。",
    "服务器ip地址=",
};

// Section, key and default of each per-type value, in type order.
struct TypeKeys {
  const char* section;
  // Indexed by TypeSlot, so keys and defaults follow the single, multiple, true/false, fill-in,
  // subjective order.
  const char* keys[kTypeCount];
  const char* defaults[kTypeCount];
};
const TypeKeys kCountKeys{"试题设置", {"单选题数", "多选题数", "判断题数", "填空题数", "主观题数"}, {"20", "10", "10", "-1", "0"}};
const TypeKeys kTotalKeys{
    "分值设置", {"单选题总分", "多选题总分", "判断题总分", "填空题总分", "主观题总分"}, {"40", "20", "20", "20", "0"}};
const TypeKeys kModeKeys{"高级设置",
                         {"单选题分值设置", "多选题分值设置", "判断题分值设置", "填空题分值设置", "主观题分值设置"},
                         {"0", "0", "0", "1", "1"}};

const char* const kGeneral = "一般设置";

// Values are read into a buffer of 10,240 bytes with its terminator.
constexpr size_t kMaxValueBytes = 10239;

std::string read(const platform::IniFile& ini, const char* section, const char* key, const std::string& fallback) {
  // The file is GBK, so section and key are converted before lookup. The value is cut to
  // kMaxValueBytes: a 12,000-byte value keeps its first 10,239 bytes.
  return ini.get_or(platform::gbk(section), platform::gbk(key), fallback).substr(0, kMaxValueBytes);
}

void read_per_type(const platform::IniFile& ini, const TypeKeys& keys, PerType<int32_t>& into) {
  for (int i = 0; i < kTypeCount; ++i)
    into[i] = platform::text_to_int(read(ini, keys.section, keys.keys[i], keys.defaults[i]));
}

// Creates `path` with `bytes` only when nothing of that name exists (a link
// pointing elsewhere included), so an existing file is never truncated.
bool write_new_file(const std::string& path, const std::string& bytes) {
  // O_EXCL fails when the name exists, even as a dangling link. A file created between the lstat
  // in loadSettings and this call is therefore left untouched.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is retried. A zero or failed write ends the loop, and the size check
    // below reports the shortfall.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  return ::close(fd) == 0 && done == bytes.size();
}

}  // namespace

std::string settings_file_name() { return "考试设置.ini"; }

std::string settings_path(const std::string& run_dir) { return run_dir + "/" + settings_file_name(); }

const std::string& default_settings_text() {
  static const std::string text = [] {
    std::string utf8;
    bool first = true;
    for (const char* line : kDefaultLines) {
      if (!first) utf8 += "\r\n";
      first = false;
      utf8 += line;
    }
    return platform::gbk(utf8);
  }();
  return text;
}

LoadedSettings parse_settings(const platform::IniFile& ini, const std::string& run_dir,
                              const std::string& sharedPassword) {
  LoadedSettings loaded;
  ExamSettings& s = loaded.settings;
  int32_t minutes = platform::text_to_int(read(ini, kGeneral, "考试用时", "45"));
  // A written 0 becomes -1, that is -60 seconds, so it lands in the negative free-practice range.
  if (minutes == 0) minutes = -1;
  // Saturate instead of overflowing on absurd minute counts, leaving room
  // below for the countdown's first step.
  long long seconds = static_cast<long long>(minutes) * 60;
  // For example, 考试用时=99999999 gives 5,999,999,940 seconds, held to INT32_MAX. The floor is
  // INT32_MIN + 1 so one countdown step still fits.
  if (seconds > INT32_MAX) seconds = INT32_MAX;
  if (seconds < INT32_MIN + 1) seconds = INT32_MIN + 1;
  s.remainingSeconds = static_cast<int32_t>(seconds);
  // The bank path is a file name on disk, so it is kept in UTF-8. The
  // default is not taken through GBK, which cannot write every folder name.
  const auto written = ini.get(platform::gbk(kGeneral), platform::gbk("数据库位置"));
  // A present but empty value gives an empty path, not the default, since only an absent key falls
  // back.
  s.examBankPath = written ? platform::gbk_to_utf8(written->substr(0, kMaxValueBytes)) : run_dir + "/data.edb";
  s.examBankPassword = sharedPassword;
  // Kept apart from examBankPassword; only settle_bank_password moves it there.
  loaded.settingsPassword = read(ini, kGeneral, "数据库密码", "");
  read_per_type(ini, kCountKeys, s.questionCount);
  read_per_type(ini, kTotalKeys, s.typeTotal);
  read_per_type(ini, kModeKeys, s.scoreMode);
  return loaded;
}

LoadedSettings loadSettings(const std::string& run_dir, const std::string& sharedPassword) {
  const std::string path = settings_path(run_dir);
  bool wrote = false, failed = false;
  struct stat st {};
  // Any existing entry, a broken link included, counts as present. Only a failed lstat leads to
  // writing, and one failing for a reason other than absence makes the write fail too.
  if (::lstat(path.c_str(), &st) != 0) {
    wrote = write_new_file(path, default_settings_text());
    failed = !wrote;
  }
  // Loaded even when the write failed; a load failure yields an empty IniFile, so every key takes
  // its default.
  auto ini = platform::IniFile::load(path);
  LoadedSettings loaded = parse_settings(ini ? *ini : platform::IniFile{}, run_dir, sharedPassword);
  loaded.wroteDefaultFile = wrote;
  loaded.defaultWriteFailed = failed;
  return loaded;
}

ProbeResult settle_bank_password(LoadedSettings& loaded, const BankProbe& probe) {
  ExamSettings& s = loaded.settings;
  // Opened, Busy, Incomplete, Unreadable and NotAFile return at once, and examBankPassword keeps
  // the shared password.
  if (ProbeResult r = probe(s.examBankPath, s.examBankPassword); r != ProbeResult::Refused) return r;
  s.examBankPassword = loaded.settingsPassword;
  // Whatever this second probe finds is returned, and examBankPassword keeps the settings password
  // even when it is Refused again.
  return probe(s.examBankPath, s.examBankPassword);
}

std::string bank_open_failure_text() {
  return "题库无法打开，或者找不到题库，或者密码设置错误，请检查文件‘考试设置.ini’中的‘数据库位置’及‘数据库密码’是否正确！";
}

std::string bank_open_failure_title() { return "数据库位置或数据库密码错误！"; }

std::string bank_busy_title() { return "题库正被使用"; }

std::string bank_incomplete_title() { return "题库还不完整"; }

std::string bank_unreadable_title() { return "题库无法读取"; }

std::string bank_not_a_file_title() { return "题库无法打开"; }

}  // namespace examrunner
