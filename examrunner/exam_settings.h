// The exam settings file "考试设置.ini" in the program's folder: its
// built-in default text, reading it into ExamSettings, and the choice of the
// password that opens the exam bank.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "examrunner/exam_types.h"
#include "platform/settings.h"

namespace examrunner {

struct ExamSettings {
  // Seconds left for the paper; 0 or below when a countdown starts means
  // free practice. The countdown decrements it; no paper resets it.
  int32_t remainingSeconds = 45 * 60;
  // Path of the exam bank (UTF-8), handed to the record store as written.
  std::string examBankPath;
  // Password (GBK) of every opening of the exam bank.
  std::string examBankPassword;
  // Questions per type: -1 decided by the type's total, 0 none, n > 0 n.
  // Drawing a paper overwrites them with the counts actually drawn.
  PerType<int32_t> questionCount{20, 10, 10, -1, 0};
  // Whole points each type's questions share.
  PerType<int32_t> typeTotal{40, 20, 20, 20, 0};
  // 0 equal shares, 1 proportional to bank values, 3 near the average;
  // other values draw by total score.
  PerType<int32_t> scoreMode{0, 0, 0, 1, 1};
};

// File name of the settings file (UTF-8) and its path in `run_dir`.
std::string settings_file_name();
std::string settings_path(const std::string& run_dir);

// The 872 bytes (GBK, CR LF between lines, none after the last) written when
// the settings file is missing.
const std::string& default_settings_text();

// Result of reading the settings. `settingsPassword` is the value of
// 数据库密码, used only when the shared password does not open the bank.
struct LoadedSettings {
  ExamSettings settings;
  std::string settingsPassword;
  bool wroteDefaultFile = false;  // the file was missing and has been written
  bool defaultWriteFailed = false;  // it was missing and could not be written
};

// Fills the settings from parsed INI text. A missing key takes its default
// (the bank path then is run_dir + "/data.edb"); an empty or non-numeric
// numeric value reads as 0. `sharedPassword` becomes examBankPassword.
LoadedSettings parse_settings(const platform::IniFile& ini, const std::string& run_dir,
                              const std::string& sharedPassword);

// Reads settings_path(run_dir), first writing the default text when no file
// of that name exists. A file that cannot be written or read leaves every
// key at its default.
LoadedSettings loadSettings(const std::string& run_dir, const std::string& sharedPassword);

// What trying to open the exam bank found: it opened (and was closed again),
// it would not open, another program held it past the lock wait, it is
// still being copied in (a file shorter than its header says, or one of its
// two files not there yet), this account may not read it, or one of its
// names holds no regular file (a folder, FIFO or device).
enum class ProbeResult { Opened, Refused, Busy, Incomplete, Unreadable, NotAFile };
using BankProbe = std::function<ProbeResult(const std::string& path, const std::string& password)>;

// The password fall-back: the shared password first; when the bank does not
// open with it, 数据库密码 replaces examBankPassword and is tried. Refused
// when neither opens the bank; the window then shows bank_open_failure_text()
// titled bank_open_failure_title() and opens the settings file for editing.
// Only a refusal may be the password's fault; anything else ends the trying
// at once.
ProbeResult settle_bank_password(LoadedSettings& loaded, const BankProbe& probe);

// The texts (UTF-8) of the box shown when the bank does not open.
std::string bank_open_failure_text();
std::string bank_open_failure_title();
// The title of the box shown when another program holds the bank.
std::string bank_busy_title();
// ... when its files are not all there yet, and when this account may not
// read them.
std::string bank_incomplete_title();
std::string bank_unreadable_title();
std::string bank_not_a_file_title();

}  // namespace examrunner
