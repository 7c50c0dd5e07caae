// bankeditor on a bank of 100,000 questions with 20 KB contents, against
// the sqlite3 command-line tool (a fresh process, hence a fresh connection)
// running the same query for the same rows, and against a plain INSERT
// through the SQLite C API, in alternating pairs:
// - opening the bank (bank check, open, table cursor) vs the cursor's query;
// - the first and the last page of a title search matching every row;
// - saving one question vs an INSERT of the same row (both committed).
// The bank (about 2 GB) is made in the temporary folder, or at the path
// given, and deleted at the end unless --keep is given; an existing bank of
// at least 100,000 rows at that path is used as it is. --content=BYTES makes
// a bank of other content sizes, --rounds=N sets the pairs per measure.
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "authoring/question_bank.h"
#include "authoring/question_form.h"
#include "authoring/result_list.h"
#include "bench/pairs.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/gbk.h"

using namespace authoring;

namespace {

constexpr int kRows = 100000;
size_t g_content = 20 * 1024;  // --content=BYTES for a bank of small contents

struct View : ResultListView {
  SearchControls search;
  int rows = 0;
  void show_bank_path(const std::string&) override {}
  std::string page_size_text() override { return "20"; }
  void set_page_size_text(const std::string&) override {}
  void clear_list() override { rows = 0; }
  void init_html_editor() override {}
  void process_pending_messages() override {}
  SearchControls search_controls() override { return search; }
  bool append_checked() override { return false; }
  int row_count() override { return rows; }
  std::string cell(int, int) override { return {}; }
  void append_row(const std::string&, const std::string&, const std::string&) override { ++rows; }
  bool row_ticked(int) override { return true; }
  void set_row_ticked(int, bool) override {}
  void delete_row(int) override {}
  int current_row() override { return -1; }
  void show_progress(int) override {}
  void set_progress(int) override {}
  void hide_progress() override {}
};

long long count_rows(const std::string& path) {
  sqlite3* db = nullptr;
  long long n = -1;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT count(*) FROM t_question", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

std::string content_of(std::mt19937_64& rng, int i) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz <>/=\"";
  std::string c = "<p>question " + std::to_string(i) + "</p>";
  while (c.size() < g_content) c += letters[rng() % (sizeof letters - 1)];
  return c;
}

bool make_bank(const std::string& path) {
  if (!platform::write_file(path, bank_template())) return false;
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  sqlite3_exec(db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t_question VALUES (?, ?, ?, 4, 'A', 2, ?)", -1, &st, nullptr);
  std::mt19937_64 rng(1);
  const int types[] = {1, 2, 3, 5, 7};
  for (int i = 0; i < kRows; ++i) {
    char number[32];
    std::snprintf(number, sizeof number, "2401%02d%02d%02d%02d_%06d", i / 3600 % 28 + 1, i / 60 % 24, i % 60,
                  i / 100000, 100000 + i % 900000);
    const std::string content = content_of(rng, i);
    const std::string title = "第" + std::to_string(i) + "题 选择题目";
    sqlite3_bind_text(st, 1, number, -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 2, content.data(), static_cast<int>(content.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 3, types[i % 5]);
    sqlite3_bind_text(st, 4, title.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE) return false;
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  const bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = platform::temp_dir() + "/qs-bench-100k.tk";
  bool keep = false;
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--keep") == 0)
      keep = true;
    else if (std::strncmp(argv[i], "--rounds=", 9) == 0)
      rounds = std::atoi(argv[i] + 9);
    else if (std::strncmp(argv[i], "--content=", 10) == 0)
      g_content = static_cast<size_t>(std::atol(argv[i] + 10));
    else
      path = argv[i];
  }
  if (count_rows(path) < kRows) {
    std::printf("making %s ...\n", path.c_str());
    std::fflush(stdout);
    if (!make_bank(path)) {
      std::fprintf(stderr, "cannot make the bank\n");
      return 1;
    }
  }
  platform::ScriptedDialogs boxes;
  platform::set_dialogs(&boxes);
  init_globals();
  ProgramState& s = state();
  fill_type_names(s);
  View view;
  s.bankPath = path;
  if (!open_bank(s, view)) return 1;
  s.bankIsOpen = true;
  const long long first_new = std::get<long long>(*s.bankDb.scalar("SELECT max(rowid) FROM t_question"));
  const std::string sql = "select rowid, number, title, type from [t_question] where ([title] like '%选择题目%') "
                          "order by number desc limit 20 offset ";
  const long long all = count_rows(path);

  bench::compare(
      "open the bank", rounds * 2,
      [&] {
        if (check_question_bank(path) != BankCheck::Ok) std::abort();
        close_bank(s);
        if (!open_bank(s, view)) std::abort();
      },
      [&] { bench::run({"sqlite3", path, "SELECT rowid FROM t_question ORDER BY rowid"}); }, "sqlite3", 2.0);

  view.search.beginText = platform::gbk("选择题目");
  view.search.option = SearchByTitle;
  bench::compare(
      "first page of a title search (all rows)", rounds,
      [&] {
        first_page(s, view);
        if (view.rows != 20) std::abort();
      },
      [&] { bench::run({"sqlite3", path, sql + "0"}); }, "sqlite3", 1.5);
  bench::compare(
      "last page of a title search (all rows)", rounds,
      [&] {
        last_page(s, view);
        if (view.rows != 20) std::abort();
      },
      [&] { bench::run({"sqlite3", path, sql + std::to_string(all - 20)}); }, "sqlite3", 1.5);

  // Saving: both sides write the same row and commit it; neither holds a
  // lock while the other writes.
  commit_transaction(s);
  s.resultSet.close();
  sqlite3* plain = nullptr;
  sqlite3_open(path.c_str(), &plain);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(plain,
                     "INSERT INTO t_question (number, type, key, keycount, title, value, content) "
                     "VALUES (?, 1, 'A', 4, ?, 2, ?)",
                     -1, &insert, nullptr);
  std::mt19937_64 rng(2);
  QuestionRow row;
  row.type = SingleChoice;
  row.title = platform::gbk("新题");
  row.key = {"A", 4};
  row.value = 2;
  row.content = content_of(rng, -1);
  int n = 0;
  bench::compare(
      "save one question", rounds * 4,
      [&] {
        if (save_question_row(s, row, true, {}) != SaveResult::Written) std::abort();
      },
      [&] {
        const std::string number = "plain_" + std::to_string(++n);
        sqlite3_bind_text(insert, 1, number.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, "新题", -1, SQLITE_STATIC);
        sqlite3_bind_blob(insert, 3, row.content.data(), static_cast<int>(row.content.size()), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
        sqlite3_reset(insert);
      },
      "INSERT", 2.0);
  sqlite3_finalize(insert);
  sqlite3_close(plain);

  s.bankDb.exec("DELETE FROM t_question WHERE rowid > ?", {first_new});
  commit_transaction(s);
  free_globals();
  platform::set_dialogs(nullptr);
  if (!keep) ::unlink(path.c_str());
  return 0;
}
