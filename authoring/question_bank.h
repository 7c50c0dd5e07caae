// Question banks: SQLite files holding the one table t_question, made from a
// built-in 2048-byte empty bank, opened one at a time, kept in explicit
// transactions.
#pragma once
#include <optional>
#include <string>

#include "authoring/program_state.h"
#include "platform/dialogs.h"
#include "platform/question_bank_check.h"

namespace authoring {

extern const char* const kQuestionTableSql;

// The program's error box: `text` under the title "错误！".
void error_box(const std::string& text);

// The built-in empty bank: exactly 2048 bytes.
const std::string& bank_template();

// What the window shows of the open bank and does when one opens. The editor
// window implements it; tests use a fake.
class BankView {
 public:
  virtual ~BankView() = default;
  // Status bar and caption: "当前数据库为：" followed by the path.
  virtual void show_bank_path(const std::string& path_utf8) = 0;
  virtual std::string page_size_text() = 0;  // UTF-8
  virtual void set_page_size_text(const std::string& text_utf8) = 0;
  virtual void clear_list() = 0;
  virtual void init_html_editor() = 0;
  // The form no longer names a question: one loaded from the old bank must
  // not be updated or deleted in the new one by its number.
  virtual void forget_loaded_question() {}
  virtual void process_pending_messages() = 0;
};

// How long a bank another program holds is waited for before it is called
// busy (as long as the exam-bank locks wait), and the message then (UTF-8).
using platform::sql::kBankBusyWaitMs;
extern const char* const kBankBusyText;

// Whether `path` is a readable SQLite file with a usable t_question (Busy:
// another program held it past kBankBusyWaitMs, which says nothing of what
// it is); the fill program asks the same.
using platform::sql::BankCheck;
using platform::sql::check_question_bank;

// A file chooser starting in the program's folder: a save chooser asks
// before overwriting, an open chooser wants an existing file.
platform::FileChooser chooser_in_program_dir(bool save, const std::string& title, const std::string& filter,
                                            const std::string& default_ext);

// The open dialog for an existing bank (*.tk); nullopt when cancelled.
std::optional<std::string> choose_existing_bank();

// Begin makes sure a transaction is open; commit commits what is pending.
// Neither reports SQLite's refusal (nested begin, commit without one). No
// action leaves a transaction open: other programs could not write the bank
// while it stood. Each change (save, delete, list command, import,
// de-duplication) is one write_transaction of its own, begun and committed
// or taken back within the action; the export into a question bank alone
// begins one itself, around its copy into the attached target.
void begin_transaction(ProgramState& s);
void commit_transaction(ProgramState& s);

// Closes the bank's connection; no action leaves work pending on it.
void close_bank(ProgramState& s);

// Asks where a new bank goes and writes the template there. The chosen path,
// or "" when cancelled, refused (it is the open bank) or not written.
// `offered_path`, a path typed elsewhere, is offered as the chooser's name,
// and its folder as the chooser's folder when that folder exists.
std::string create_bank_file(ProgramState& s, const std::string& offered_path = {});
// Offers a typed path in a save chooser: its name, and its folder when that
// folder exists.
void offer_path(platform::FileChooser& chooser, const std::string& path);

// The open-bank button: choose an existing bank and open it in place of the
// open one. A file that is not a usable bank is refused with a message and the
// open bank stays open.
void choose_and_open_bank(ProgramState& s, BankView& view);

// The new-bank button: make a bank and, when the user agrees, open it.
void create_and_open_bank(ProgramState& s, BankView& view);

// Opens the bank at s.bankPath and prepares the window; no transaction is
// left open, and statements wait kBankBusyWaitMs for other programs' locks.
// False (after a message) when it will not open; no bank is open then.
bool open_bank(ProgramState& s, BankView& view);

// The optimise button: VACUUM, outside any transaction.
void optimise_bank(ProgramState& s);

// Reports the missing bank: "你没有打开题库，请打开或新建一个！".
void report_no_bank();

// Why the bank's last statement failed, for the failure boxes (UTF-8): a
// full disk, a read-only file, a bank in use, ... or SQLite's own message.
std::string failure_cause(const platform::sql::Database& db);

}  // namespace authoring
