#include "authoring/exam_bank.h"

#include <unistd.h>

#include <algorithm>

#include "authoring/question_form.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/gbk.h"
#include "platform/text.h"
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

// What the record store's `code` says of the exam bank `file` (UTF-8).
std::string exam_bank_cause(recordstore::DbError code) {
  if (recordstore::isBusy(code)) return kBankBusyText;
  if (recordstore::isIncomplete(code)) return "考试库文件还不完整（也许还在复制），请稍后再试。";
  if (code == recordstore::kErrAccessDenied) return "这个账户不能读取它。";
  return platform::gbk_to_utf8(recordstore::dbErrorText(code));
}

// Why the exam bank `file` did not open, by the open's code: only a wrong
// password is the password's fault.
std::string open_refusal(recordstore::DbError code, const std::string& file) {
  if (code == recordstore::kErrPassword) return "密码错误，不能打开此 " + file + " 考试库文件！";
  if (recordstore::isBusy(code)) return std::string(kBankBusyText) + "\n" + file;
  return "不能打开此 " + file + " 考试库文件：" + exam_bank_cause(code);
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

bool create_exam_bank(const ProgramState& s, const std::string& path, recordstore::DbError* failure) {
  const auto fail = [&](recordstore::DbError c) {
    if (failure) *failure = c;
    return false;
  };
  std::string named = path;
  recordstore::addDefaultExtension(named, recordstore::kDataExtension);
  recordstore::BankTarget t;
  if (!recordstore::resolveBankTarget(named, t).empty() || !recordstore::bankLinkProblem(t).empty())
    return fail(recordstore::kErrCreate);
  // The memo file may be neither the data file itself nor another bank's.
  if (!recordstore::bankMemoClash(t).empty())
    return fail(recordstore::kErrMemoCreate);
  // The bank is made under hidden names beside the target and moved in only
  // once its password is set, so that a crash leaves the old bank or the
  // whole new one; makers of one bank (this button, the fill program) take
  // turns, and the first puts right what a killed one left.
  const recordstore::HiddenBankNames names = recordstore::hiddenBankNames(t.data, std::to_string(getpid()));
  recordstore::NewBankLock lock;
  if (!lock.take(names.lock, [] { return false; }).empty())
    return fail(lock.heldByAnother() ? recordstore::kErrSharing : recordstore::kErrCreate);
  recordstore::recoverStaleBanks(names, s.bankPath);
  bool opened = false;
  const auto failNew = [&](recordstore::DbError c) {
    if (opened) recordstore::DatabaseRegistry::instance().close({});
    recordstore::removeNewBank(names);
    return fail(c);
  };
  if (!recordstore::DbCreate(names.newData, recordstore::examBankFields())) return failNew(recordstore::DbLastError());
  // Without this open the password would go to whatever database was current.
  recordstore::DbOpenOptions alone;
  alone.share = 4;
  opened = recordstore::DbOpen(names.newData, alone);
  if (!opened) return failNew(recordstore::DbLastError());
  if (!recordstore::DbSetPassword(s.sharedBankPassword)) return failNew(recordstore::DbLastError());
  recordstore::DatabaseRegistry::instance().close({});
  opened = false;
  // An exam client opening or reading the old bank holds it for a moment:
  // wait for it as the export does, rather than fail at once.
  recordstore::ReaderLockWait wait;
  const recordstore::DbError code = recordstore::installNewBank(names).code;
  return code == recordstore::kOk || failNew(code);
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
  recordstore::DbError failure = recordstore::kOk;
  if (!create_exam_bank(s, *path, &failure)) {
    error_box("考试库没有建成：" + exam_bank_cause(failure) + "\n" + *path);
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
  error_box(open_refusal(code, file));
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
