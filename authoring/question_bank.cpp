/*
 * Opens, creates, checks and closes question-bank files for the editor. A new bank is a fixed
 * two-page SQLite image, built once and written where a save dialog points. Opening goes through
 * accept_bank_file, then switch_to_bank, which closes the old connection before open_bank sets up
 * the new one and resets the view. SQLite failures are turned into user messages by failure_cause,
 * and error_box shows them.
 */
#include "authoring/question_bank.h"

#include <unistd.h>

#include <cstdint>

#include "authoring/search_clause.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/gbk.h"
#include "platform/text.h"

namespace authoring {

const char* const kQuestionTableSql =
    "CREATE TABLE t_question (number TEXT(19), content BLOB, type INTEGER, keycount INTEGER, key TEXT(500), "
    "value NUMERIC, title TEXT(250))";

const char* const kBankBusyText = "题库正被其他程序使用，请稍后再试。";

void error_box(const std::string& text) {
  platform::dialogs().message(text, "错误！", platform::Buttons::Ok, platform::Icon::Error);
}

namespace {

const char* const kBankFilter = "题库文件（*.tk）|*.tk|*.*|*.*";

// Writes v big-endian at byte offset at; the buffer must already reach that far.
void put16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v >> 8);
  b[at + 1] = static_cast<char>(v & 0xFF);
}
void put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
void put_varint(std::string& out, uint64_t v) {
  // Big-endian groups of 7 bits, high bit set on all but the last (values here stay below 2^14).
  if (v >= 0x80) out.push_back(static_cast<char>(0x80 | (v >> 7)));
  out.push_back(static_cast<char>(v & 0x7F));
}

// An empty SQLite 3 database of two 1024-byte pages: page 1 holds the schema
// table with the one row for t_question, page 2 is t_question's empty root.
std::string build_template() {
  // Two zero-filled pages of 1024 bytes, so every header field not set below stays zero.
  std::string b(2048, '\0');
  b.replace(0, 16, std::string("SQLite format 3\0", 16));
  put16(b, 16, 1024);
  b[18] = 1;   // legacy write version
  b[19] = 1;   // legacy read version
  b[21] = 64;  // payload fractions
  b[22] = 32;
  b[23] = 32;
  put32(b, 24, 1);  // change counter
  put32(b, 40, 1);  // schema cookie
  put32(b, 44, 1);  // schema format
  put32(b, 56, 1);  // UTF-8

  const std::string sql = kQuestionTableSql;
  const std::string texts[] = {"table", "t_question", "t_question"};
  std::string header, body;
  // A text of n bytes has serial type 13 + 2n in the record header; the texts follow in the body
  // in the same order.
  for (const auto& t : texts) {
    put_varint(header, 13 + 2 * t.size());
    body += t;
  }
  put_varint(header, 1);  // root page as an 8-bit integer
  body.push_back(2);
  put_varint(header, 13 + 2 * sql.size());
  body += sql;
  std::string record;
  // The header length counts its own size byte, hence the + 1; one byte holds it only while the
  // header stays under 128 bytes.
  put_varint(record, header.size() + 1);
  record += header + body;
  std::string cell;
  // A table-leaf cell is the payload length, then the rowid, then the record.
  put_varint(cell, record.size());
  put_varint(cell, 1);  // rowid
  cell += record;

  // Cell content is packed at the end of the page, so the content area starts where this cell
  // begins.
  const size_t cell_at = 1024 - cell.size();
  b.replace(cell_at, cell.size(), cell);
  b[100] = 13;  // table leaf
  // Page 1's b-tree header follows the 100-byte file header: one cell, the content start, then the
  // cell pointer at 108.
  put16(b, 103, 1);
  put16(b, 105, static_cast<uint16_t>(cell_at));
  put16(b, 108, static_cast<uint16_t>(cell_at));
  // Page 2 is an empty table leaf whose content area starts at the page end, 1024.
  b[1024] = 13;
  put16(b, 1024 + 5, 1024);
  return b;
}

void no_bank_box() {
  platform::dialogs().message("你没有打开题库，请打开或新建一个！", "没有题库错误！", platform::Buttons::Ok,
                              platform::Icon::Error);
}

// Refuses a file that is not a usable bank, with a message. True when it may be opened.
bool accept_bank_file(const std::string& path) {
  switch (check_question_bank(path)) {
    case BankCheck::Ok: return true;
    case BankCheck::Unreadable:
      error_box("数据库没有打开，发生错误。\n" + path);
      return false;
    case BankCheck::NotQuestionBank:
      error_box("这个文件不是题库文件（没有可用的 t_question 表），没有打开。\n" + path);
      return false;
    case BankCheck::Busy:
      error_box(std::string(kBankBusyText) + "\n" + path);
      return false;
  }
  return false;
}

void switch_to_bank(ProgramState& s, BankView& view, const std::string& path) {
  // The old bank is closed first and bankIsOpen takes open_bank's result, so after a failed open
  // the state reports no bank.
  close_bank(s);
  view.process_pending_messages();
  view.show_bank_path(path);
  s.bankPath = path;
  s.bankIsOpen = open_bank(s, view);
}

}  // namespace

platform::FileChooser chooser_in_program_dir(bool save, const std::string& title, const std::string& filter,
                                            const std::string& default_ext) {
  platform::FileChooser c;
  c.save = save;
  c.title = title;
  c.filter = filter;
  c.default_ext = default_ext;
  c.initial_dir = platform::program_dir();
  // Save dialogs confirm an overwrite; open dialogs accept only an existing file.
  c.confirm_overwrite = save;
  c.must_exist = !save;
  return c;
}

std::optional<std::string> choose_existing_bank() {
  auto path = platform::dialogs().choose_file(chooser_in_program_dir(false, "打开存在的题库文件", kBankFilter, "tk"));
  if (!path || path->empty()) return std::nullopt;
  return path;
}

const std::string& bank_template() {
  // Built on the first call only; later calls return the same text.
  static const std::string t = build_template();
  return t;
}

namespace {

long long highest_rowid(ProgramState& s) {
  auto v = s.bankDb.scalar("SELECT max(rowid) FROM t_question");
  // An empty table makes max(rowid) NULL, which is no integer, so the result is 0.
  auto* n = v ? std::get_if<long long>(&*v) : nullptr;
  return n ? *n : 0;
}

}  // namespace

void begin_transaction(ProgramState& s) { s.bankDb.begin(); }
void commit_transaction(ProgramState& s) { s.bankDb.commit(); }

void close_bank(ProgramState& s) {
  if (!s.bankDb.is_open()) return;
  // Nothing is pending: every action commits (or takes back) its own
  // transaction before it returns.
  s.resultSet.close();
  s.questionTable.close();
  s.bankDb.close();
}

void offer_path(platform::FileChooser& chooser, const std::string& path) {
  const size_t slash = path.rfind('/');
  // A path without '/' is offered whole as the name and the program folder stays; for "/a.tk" the
  // root is offered as the folder.
  chooser.initial_name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  if (slash != std::string::npos) {
    std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    // A folder that does not exist is not offered, so the program folder stays.
    if (platform::is_directory(folder)) chooser.initial_dir = folder;
  }
}

std::string create_bank_file(ProgramState& s, const std::string& offered_path) {
  platform::FileChooser chooser = chooser_in_program_dir(true, "题库放在哪儿？", kBankFilter, "tk");
  offer_path(chooser, offered_path);
  auto path = platform::dialogs().choose_file(chooser);
  if (!path || path->empty()) return {};
  // Writing the template over the open bank's file would replace it beneath the live connection.
  if (s.bankDb.is_open() && platform::same_file(*path, s.bankPath)) {
    error_box("这个文件是正在使用的题库，不能用它新建题库。\n" + *path);
    return {};
  }
  // A failed write returns empty, as a cancel does, so callers see both the same way.
  if (!platform::write_file(*path, bank_template())) return {};
  return *path;
}

void create_and_open_bank(ProgramState& s, BankView& view) {
  std::string path = create_bank_file(s);
  if (path.empty()) return;
  auto answer = platform::dialogs().message("是否要打开这个新建的题库文件？", "打开它吗？", platform::Buttons::YesNo,
                                            platform::Icon::Question, 1);
  if (answer != platform::Answer::Yes) return;
  switch_to_bank(s, view, path);
}

void choose_and_open_bank(ProgramState& s, BankView& view) {
  auto path = choose_existing_bank();
  if (!path) return;
  if (!accept_bank_file(*path)) return;
  switch_to_bank(s, view, *path);
}

bool open_bank(ProgramState& s, BankView& view) {
  // The type is reset before the open, so it is set even after a failed one.
  s.currentType = SingleChoice;
  if (!s.bankDb.open(s.bankPath)) {
    error_box("数据库没有打开，发生错误。\n" + s.bankPath);
    view.show_bank_path("");
    return false;
  }
  if (s.bankDb.read_only())
    platform::dialogs().message("这个题库文件是只读的，修改将不能保存。\n" + s.bankPath, "提示",
                                platform::Buttons::Ok, platform::Icon::Warning);
  s.bankDb.wait_when_busy(kBankBusyWaitMs);
  register_search_functions(s.bankDb);
  // Reads end with their statements: nothing here holds the bank.
  if (!s.questionTable.open("t_question", s.bankDb) && s.bankDb.busy()) {
    s.bankDb.close();
    error_box(std::string(kBankBusyText) + "\n" + s.bankPath);
    view.show_bank_path("");
    return false;
  }
  // Taken after the table opens, so rows written from now on have rowids above it.
  s.rowidAtOpen = highest_rowid(s);
  view.init_html_editor();
  view.forget_loaded_question();
  // A page size below 10, such as "5", is raised to 10 before the list restarts at its first page.
  if (platform::text_to_int(platform::utf8_to_gbk(view.page_size_text())) < 10) view.set_page_size_text("10");
  s.pageOffset = 0;
  view.clear_list();
  return true;
}

void optimise_bank(ProgramState& s) {
  if (!s.bankIsOpen) {
    no_bank_box();
    return;
  }
  // VACUUM runs outside any transaction (none is open between actions) and
  // refuses while any statement of the connection is still running.
  s.resultSet.close();
  s.bankDb.vacuum();
  // VACUUM renumbers the rows: the table cursor reads their ids afresh.
  if (s.questionTable.is_open()) s.questionTable.open("t_question", s.bankDb);
  // Read again after VACUUM so that rowidAtOpen matches the renumbered rows.
  s.rowidAtOpen = highest_rowid(s);
}

void report_no_bank() { no_bank_box(); }

std::string failure_cause(const platform::sql::Database& db) {
  // Known result codes get a fixed text; any other code shows SQLite's own message.
  switch (db.last_error_code()) {
    case SQLITE_FULL: return "磁盘已满，没有空间写入。";
    case SQLITE_READONLY: return "题库文件是只读的，不能写入。";
    case SQLITE_PERM:
    case SQLITE_AUTH: return "没有写入题库文件的权限。";
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return kBankBusyText;
    case SQLITE_IOERR: return "读写磁盘出错。";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return "题库文件已损坏。";
    case SQLITE_TOOBIG: return "内容太大，题库存不下。";
    default: return "SQLite：" + db.last_error();
  }
}

}  // namespace authoring
