// Exam banks: the record files examclient draws its papers from. bankeditor
// creates them empty under the shared exam-bank password and appends the
// records of one to the open question bank.
#pragma once
#include <string>
#include <vector>

#include "authoring/program_state.h"
#include "authoring/question_bank.h"
#include "recordstore/db_error.h"

namespace authoring {

// Creates an empty exam bank at `path` with the exam-bank fields
// (recordstore::examBankFields) and protects it with
// s.sharedBankPassword. The bank appears at `path` only whole and
// protected, replacing the bank there: recordstore::makeNewBank makes it,
// as the fill program does. Leaves nothing open. False when it was not
// made, with the cause in *refusal (UTF-8): a link, a clashing bank, a
// folder or FIFO at its name, a folder this account may not write, a bank
// another program holds, files another account left under a maker's
// hidden names, ...
bool create_exam_bank(const ProgramState& s, const std::string& path, std::string* refusal = nullptr);

// The new-exam-bank button: asks where the bank goes and creates it. The
// path, or "" when cancelled, refused (the open question bank) or not made.
// A memo file at the new bank's memo path counts as a bank being replaced:
// the user is asked first. A bank that cannot be made (another program
// holds the one it would replace, ...) is reported with the cause.
// `offered_path` is offered as create_bank_file offers it.
std::string choose_new_exam_bank(const ProgramState& s, const std::string& offered_path = {});

// How the bank is opened, and what Cancel (or an empty entry) at the
// password box means. Reading: read-only, and the bank is tried without a
// password, so an unprotected bank opens. Writing: read/write, and
// the open ends, since questions written into a bank without a password
// would lie in the clear; Cancel says nothing more, an empty entry says no
// password was typed and nothing was exported.
enum class BankUse { Reading, Writing };

// Opens the exam bank at `file` as the record store's current database with
// s.sharedBankPassword; when the open says that password is wrong (and only
// then) with a password the user types. When it does not open, says why and
// gives false: "密码错误，不能打开此 … 考试库文件！" for a wrong password, the
// busy text for a bank another program held past the wait, else the record
// store's message, each with the file's name. A reader opens the bank
// read-only: it changes nothing in it (and refuses one still being copied).
bool open_exam_bank_asking(const ProgramState& s, const std::string& file, BankUse use);

// A question appended by an import, as the list shows it (GBK).
struct ImportedRow {
  std::string number;
  std::string title;
  long long type = 0;
};

// The list menu's import: asks for an exam bank, opens it with the shared
// password or one the user types, and appends every record to t_question in
// one transaction. A bank without the exam-bank fields, or a record that
// cannot be read as one, is refused with a message and nothing is written.
// The rows written, in record order (empty when nothing was imported).
// Without an open bank it offers to open one through `view`.
std::vector<ImportedRow> import_exam_bank(ProgramState& s, BankView& view);

}  // namespace authoring
