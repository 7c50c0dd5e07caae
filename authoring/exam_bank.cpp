#include "authoring/exam_bank.h"

#include <algorithm>
#include <cerrno>

#include "authoring/question_form.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/gbk.h"
#include "platform/text.h"
#include "recordstore/bank_files.h"
#include "recordstore/commands.h"
#include "recordstore/data_file.h"
#include "recordstore/exam_bank.h"
#include "recordstore/locks.h"
#include "recordstore/new_bank.h"

namespace authoring {

namespace {

using platform::Buttons;
using platform::Icon;
using platform::sql::Blob;
using platform::sql::Text;
using recordstore::FieldValue;
using recordstore::ValueKind;

// Titles of imported questions are the start of their HTML.
constexpr size_t kImportedTitleBytes = 120;

const char* const kExamBankFilter = "考试库文件（*.edb）|*.edb|*.*|*.*";

platform::FileChooser exam_bank_chooser(bool save, const char* title) {
  return chooser_in_program_dir(save, title, kExamBankFilter, "edb");
}

void wipe(std::string& secret) {
  std::fill(secret.begin(), secret.end(), '\0');
  secret.clear();
}

bool open_exam_bank(const std::string& path, const std::string& password, bool read_only) {
  recordstore::DbOpenOptions o;
  o.password = password;
  o.readOnly = read_only;
  return recordstore::DbOpen(path, o);
}

// What the record store's `code` says of the exam bank `file` (UTF-8), as
// its reader or its writer: what stands at the bank's names tells a file
// that is none, and a bank caught between its two files, better than the
// code.
std::string exam_bank_cause(recordstore::DbError code, const std::string& file, BankUse use) {
  if (recordstore::isBusy(code)) return kBankBusyText;
  const recordstore::BankFilesFinding found = recordstore::examineBankFiles(file, code);
  if (found.state == recordstore::BankFilesState::NotAFile)
    return found.path + " 是一个" + recordstore::fileKindText(found.kind) + "，不是考试库文件。";
  if (found.state == recordstore::BankFilesState::Incomplete) return "考试库文件还不完整（也许还在复制），请稍后再试。";
  if (code == recordstore::kErrAccessDenied) {
    std::string data = file;
    recordstore::addDefaultExtension(data, recordstore::kDataExtension);
    data = platform::find_ignoring_case(data);
    const std::string memo =
        platform::find_ignoring_case(recordstore::replaceExtension(data, recordstore::kMemoExtension));
    if (use == BankUse::Writing && platform::readable_regular_file(data) && platform::readable_regular_file(memo))
      return "这个账户只能读取它，不能修改它。";
    return "这个账户不能读取它。";
  }
  return platform::gbk_to_utf8(recordstore::dbErrorText(code));
}

// Why the exam bank `file` did not open, by the open's code: only a wrong
// password is the password's fault.
std::string open_refusal(recordstore::DbError code, const std::string& file, BankUse use) {
  if (code == recordstore::kErrPassword) return "密码错误，不能打开此 " + file + " 考试库文件！";
  if (recordstore::isBusy(code)) return std::string(kBankBusyText) + "\n" + file;
  return "不能打开此 " + file + " 考试库文件：" + exam_bank_cause(code, file, use);
}

// Why a new exam bank was not made (UTF-8), after "考试库没有建成：".
std::string new_bank_refusal(const recordstore::NewBankOutcome& r) {
  using recordstore::NewBankStep;
  const recordstore::BankTarget& t = r.target;
  const std::string code_text = platform::gbk_to_utf8(recordstore::dbErrorText(r.code));
  switch (r.step) {
    case NewBankStep::Made: return {};
    case NewBankStep::OverKept: return "新考试库的文件会写在正在使用的题库 " + r.path + " 上。";
    case NewBankStep::BadTarget:
      return t.throughLink || recordstore::lexists(r.path) ? "它是一个符号链接，指向的文件不存在。"
                                                           : "当前文件夹无法读取。";
    case NewBankStep::NamedLikeMemo: return "它的扩展名是考试库辅助文件（EDT）的扩展名，考试库文件要用别的扩展名。";
    case NewBankStep::MemoOfAnother: return "辅助文件 " + r.path + " 是旁边另一个考试库的文件。";
    case NewBankStep::NotAFile:
      return r.path + " 是一个" + recordstore::fileKindText(r.kind) + "，不是考试库文件。";
    case NewBankStep::MakerBusy: return "另一个程序正在这里新建这个考试库，请稍后再试。";
    case NewBankStep::FolderNotWritable: return "这个账户不能在文件夹 " + r.path + " 里建立文件。";
    case NewBankStep::NoLock:
      if (r.kind != platform::FileKind::Regular)
        return "不能使用锁文件 " + r.path + "：那里是一个" + recordstore::fileKindText(r.kind) + "，不是普通文件，请删除它。";
      return "不能使用锁文件 " + r.path + "。";
    case NewBankStep::Leftovers: {
      std::string files;
      for (const recordstore::ForeignFile& f : r.foreign)
        files += "\n" + f.path + "（" +
                 (f.kind == platform::FileKind::Regular ? std::string() : recordstore::fileKindText(f.kind) + "，") +
                 "属于 " + f.owner + "）";
      return "文件夹里有不是这个账户留下的新建考试库的临时文件，没有使用也没有删除它们，请查明后把它们移走：" + files;
    }
    case NewBankStep::Exists:
    case NewBankStep::MemoExists: return "它已经存在。";
    case NewBankStep::MemoIsLink: return "辅助文件 " + r.path + " 是一个符号链接，只能替换放在考试库文件旁边的辅助文件。";
    case NewBankStep::MemoNotTheBanks: return r.path + " 不是链接所指的考试库 " + t.data + " 的辅助文件。";
    case NewBankStep::HardLinks: return r.path + " 还有别的硬链接，替换它会让那些名字仍然指向旧的考试库。";
    case NewBankStep::InUse: return kBankBusyText;
    case NewBankStep::OldNotWritable: return "这个账户不能修改原来的考试库，所以不能替换它。";
    case NewBankStep::Exception: return "内存不够。";
    case NewBankStep::Install:
      if (r.err == EACCES || r.err == EPERM)
        return "这个账户不能在这个文件夹里替换 " + r.path + "（也许文件夹只许文件的主人替换它）。";
      if (r.err) return "不能建立 " + r.path + "。";
      return code_text;
    case NewBankStep::Create:
      if (r.err) return "不能建立 " + r.path + "。";
      return code_text;
    case NewBankStep::Open:
    case NewBankStep::Password:
    case NewBankStep::Fill: return code_text;
  }
  return code_text;
}

// A bank is its data file and its memo file: a memo file standing at the new
// bank's memo path (with no data file, which the chooser would have asked
// about) would be replaced as well. True when the user agrees or there is none.
bool may_replace_memo_file(const std::string& path) {
  std::string data = path;
  recordstore::addDefaultExtension(data, recordstore::kDataExtension);
  const std::string memo = recordstore::replaceExtension(path, recordstore::kMemoExtension);
  if (platform::file_exists(data) || !platform::file_exists(memo)) return true;
  return platform::dialogs().message("文件 " + memo + " 已经存在，新建考试库会替换它。\n要替换它吗？", "确认替换",
                                     Buttons::YesNo, Icon::Warning, 1) == platform::Answer::Yes;
}

bool is_number(const FieldValue& v) { return v.kind != ValueKind::TextValue && v.kind != ValueKind::BytesValue; }
bool is_bytes(const FieldValue& v) { return v.kind == ValueKind::TextValue || v.kind == ValueKind::BytesValue; }

// Reads the current record as a question; nullopt when a field cannot be
// read (`failure` is then the first read's code) or holds a value of another
// kind (`failure` stays 0).
struct ExamRecord {
  std::string number, content, key;
  long long type = 0, keycount = 0;
  double value = 0;
};
std::optional<ExamRecord> read_record(recordstore::DbError& failure) {
  using recordstore::DbReadField;
  failure = recordstore::kOk;
  bool ok = true;
  auto field = [&](const char* name, bool (*kind_ok)(const FieldValue&)) {
    FieldValue v = DbReadField(name);
    if (failure == recordstore::kOk) failure = recordstore::DbLastError();
    ok = ok && failure == recordstore::kOk && kind_ok(v);
    return v;
  };
  ExamRecord r;
  r.number = field("number", is_bytes).bytes;
  r.type = field("type", is_number).asInteger();
  r.key = field("key", is_bytes).bytes;
  r.keycount = field("keycount", is_number).asInteger();
  r.content = field("content", is_bytes).bytes;
  r.value = field("value", is_number).asReal();
  if (!ok) return std::nullopt;
  return r;
}

// Appends every record of the current exam bank in one transaction,
// committed at once; on a failure it is taken back and reported. The rows
// written.
std::vector<ImportedRow> append_records(ProgramState& s, const std::string& file) {
  std::vector<ImportedRow> rows;
  // The import is one write transaction of its own: a rollback takes back
  // the import alone, since no action leaves work pending.
  const std::string insert =
      "insert into t_question (number, content, type, keycount, key, value, title) values (?, ?, ?, ?, ?, ?, ?)";
  std::string problem;
  bool busy = false;
  // A record that cannot be read: a bank another program held past the
  // wait is busy, not unreadable.
  const auto unreadable = [&](recordstore::DbError code) {
    busy = recordstore::isBusy(code);
    if (!busy) problem = "考试库文件的记录读不出来";
    return false;
  };
  const bool written = s.bankDb.write_transaction([&] {
    recordstore::DbGoFirst();
    // The walk ends at the last record, or where the record count cannot be read.
    while (!recordstore::DbIsAfterLast() || recordstore::DbLastError() != recordstore::kOk) {
      if (recordstore::DbLastError() != recordstore::kOk) return unreadable(recordstore::DbLastError());
      recordstore::DbError failure = recordstore::kOk;
      auto r = read_record(failure);
      if (failure != recordstore::kOk) return unreadable(failure);
      if (!r) {
        problem = "考试库文件的记录不是题目记录";
        return false;
      }
      std::string title = truncate_gbk(r->content, kImportedTitleBytes);
      if (!s.bankDb.exec(insert, {Text{r->number}, Blob{r->content}, r->type, r->keycount, Text{r->key}, r->value,
                                  Text{title}}))
        return false;
      rows.push_back({r->number, title, r->type});
      if (!recordstore::DbSkip()) return unreadable(recordstore::DbLastError());
    }
    return true;
  });
  if (!written) {
    if (busy)
      error_box("没有导入任何题目。" + std::string(kBankBusyText) + "\n" + file);
    else
      error_box((problem.empty() ? "题目写不进题库：" + failure_cause(s.bankDb) : problem) + "，没有导入任何题目。\n" +
                file);
    rows.clear();
  }
  // The table cursor's row ids are read afresh.
  s.questionTable.open("t_question", s.bankDb);
  return rows;
}

}  // namespace

bool create_exam_bank(const ProgramState& s, const std::string& path, std::string* refusal) {
  recordstore::NewBankRequest request;
  request.target = path;
  request.password = s.sharedBankPassword;
  request.replace = true;  // the user has agreed
  if (s.bankDb.is_open()) request.keep = {s.bankPath};
  const recordstore::NewBankOutcome made = recordstore::makeNewBank(request);
  if (refusal) *refusal = new_bank_refusal(made);
  return made.step == recordstore::NewBankStep::Made;
}

std::string choose_new_exam_bank(const ProgramState& s, const std::string& offered_path) {
  platform::FileChooser chooser = exam_bank_chooser(true, "新建的考试库放在哪儿？");
  offer_path(chooser, offered_path);
  auto path = platform::dialogs().choose_file(chooser);
  if (!path || path->empty()) return {};
  // Neither the data file nor the memo file may land on the open bank.
  if (s.bankDb.is_open())
    if (const std::string bank = recordstore::fileCreatedOver(*path, true, {s.bankPath}); !bank.empty()) {
      error_box("这个文件是正在使用的题库，不能用它新建考试库。\n" + bank);
      return {};
    }
  if (!may_replace_memo_file(*path)) return {};
  std::string refusal;
  if (!create_exam_bank(s, *path, &refusal)) {
    error_box("考试库没有建成：" + refusal + "\n" + *path);
    return {};
  }
  return *path;
}

bool open_exam_bank_asking(const ProgramState& s, const std::string& file, BankUse use) {
  const bool read_only = use == BankUse::Reading;
  if (open_exam_bank(file, s.sharedBankPassword, read_only)) return true;
  recordstore::DbError code = recordstore::DbLastError();
  // A busy or damaged bank opens with no password: asking for one would
  // only blame the wrong thing (and wait for the bank a second time).
  if (code == recordstore::kErrPassword) {
    auto answer = platform::dialogs().password("请输入考试库的密码：", "请输入密码");
    if (use == BankUse::Writing && (!answer || answer->empty())) {
      if (answer) error_box("没有输入密码，没有导出。\n" + file);
      return false;
    }
    std::string typed_utf8 = answer.value_or("");
    if (answer) wipe(*answer);
    std::string typed = platform::gbk(typed_utf8);
    const bool opened = open_exam_bank(file, typed, read_only);
    code = recordstore::DbLastError();
    wipe(typed_utf8);
    wipe(typed);
    if (opened) return true;
  }
  error_box(open_refusal(code, file, use));
  return false;
}

std::vector<ImportedRow> import_exam_bank(ProgramState& s, BankView& view) {
  if (!s.bankIsOpen) {
    report_no_bank();
    choose_and_open_bank(s, view);
    return {};
  }
  auto file = platform::dialogs().choose_file(exam_bank_chooser(false, "打开考试库文件，把题目附加到此题库中："));
  if (!file || file->empty()) return {};
  // Read-only, as an exam client reads it: the import changes nothing in
  // the bank and waits only for writers' brief locks.
  recordstore::ReaderLockWait wait;
  if (!open_exam_bank_asking(s, *file, BankUse::Reading)) return {};
  // From here on the exam bank is the current database and is closed at the end.
  for (const auto& f : recordstore::examBankFields())
    if (!recordstore::DbHasField(f.name)) {
      recordstore::DbClose();
      error_box("这个文件不是考试库文件（没有字段 " + f.name + "），没有导入。\n" + *file);
      return {};
    }
  s.resultSet.close();
  if (!s.questionTable.is_open() && !s.questionTable.open("t_question", s.bankDb)) {
    recordstore::DbClose();
    error_box(s.bankDb.busy() ? std::string(kBankBusyText) + "\n" + s.bankPath
                              : "题库文件：" + s.bankPath + " 错误，没有打开");
    return {};
  }
  auto rows = append_records(s, *file);
  recordstore::DbClose();
  return rows;
}

}  // namespace authoring
