// bankeditor on a bank of 100,000 questions with 20 KB contents, against the
// same SQL run through the SQLite library, in alternating pairs:
// - opening the bank (bank check, open, table cursor) vs a fresh connection
//   running the cursor's query;
// - the first and the last page of a title search matching every row vs the
//   page's query on an open connection;
// - saving one question vs an INSERT of the same row (both committed);
// - deleting one question, from the form and from the list menu, vs a
//   DELETE of one row by its number, and 20 ticked questions vs a DELETE of
//   their numbers (all committed); the rows deleted are the newest, so the
//   search for them walks the whole table;
// - the bank's de-duplication vs one DELETE that removes the same rows
//   (rows equal in all seven columns to an earlier row); each side is given
//   the same copies of 20 questions first, and 20 rows that differ from
//   theirs in the content alone, which stay.
// The bank (about 2 GB) is made in the temporary folder, or at the path
// given, and deleted at the end unless --keep is given; an existing bank of
// at least 100,000 rows at that path is used as it is. --content=BYTES makes
// a bank of other content sizes, --rounds=N sets the pairs per measure (at
// least 7).
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

#include "authoring/export.h"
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
  std::vector<std::string> numbers;  // column 0 of the rows
  int current = -1;
  void show_bank_path(const std::string&) override {}
  std::string page_size_text() override { return "20"; }
  void set_page_size_text(const std::string&) override {}
  void clear_list() override { numbers.clear(); }
  void init_html_editor() override {}
  void process_pending_messages() override {}
  SearchControls search_controls() override { return search; }
  bool append_checked() override { return false; }
  int row_count() override { return static_cast<int>(numbers.size()); }
  std::string cell(int row, int column) override { return column == 0 ? numbers[size_t(row)] : std::string(); }
  void append_row(const std::string& number, const std::string&, const std::string&) override {
    numbers.push_back(number);
  }
  bool row_ticked(int) override { return true; }
  void set_row_ticked(int, bool) override {}
  void delete_row(int row) override { numbers.erase(numbers.begin() + row); }
  int current_row() override { return current; }
  void show_progress(int) override {}
  void set_progress(int) override {}
  void hide_progress() override {}
};

// Steps through every row of `sql` on `db`, reading each column as the
// program reads it; aborts when SQLite refuses.
void run_sql(sqlite3* db, const std::string& sql, const std::string& text = {}) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), sqlite3_errmsg(db));
    std::abort();
  }
  if (!text.empty()) sqlite3_bind_text(st, 1, text.c_str(), -1, SQLITE_TRANSIENT);
  int rc;
  size_t sink = 0;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW)
    for (int i = 0; i < sqlite3_column_count(st); ++i) sink += size_t(sqlite3_column_bytes(st, i));
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), sqlite3_errmsg(db));
    std::abort();
  }
  if (sink == size_t(-1)) std::puts("");
}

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
  int rounds = 7;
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
  rounds = std::max(rounds, 7);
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
      [&] {
        sqlite3* fresh = nullptr;
        if (sqlite3_open_v2(path.c_str(), &fresh, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::abort();
        run_sql(fresh, "SELECT rowid FROM t_question ORDER BY rowid");
        sqlite3_close(fresh);
      },
      "SQLite", 2.0);

  // The reference connection, open for the rest of the run.
  sqlite3* plain = nullptr;
  if (sqlite3_open(path.c_str(), &plain) != SQLITE_OK) return 1;
  view.search.beginText = platform::gbk("选择题目");
  view.search.option = SearchByTitle;
  bench::compare(
      "first page of a title search (all rows)", rounds,
      [&] {
        first_page(s, view);
        if (view.numbers.size() != 20) std::abort();
      },
      [&] { run_sql(plain, sql + "0"); }, "SQLite", 1.5);
  bench::compare(
      "last page of a title search (all rows)", rounds,
      [&] {
        last_page(s, view);
        if (view.numbers.size() != 20) std::abort();
      },
      [&] { run_sql(plain, sql + std::to_string(all - 20)); }, "SQLite", 1.5);

  // Saving: both sides write the same row and commit it; neither holds a
  // lock while the other writes.
  s.resultSet.close();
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

  // Deleting: both sides delete rows the plain INSERTs added, the newest of
  // the bank, and commit (the program's deletions each in a transaction of
  // their own). The program's table cursor has not seen them.
  sqlite3_stmt* del = nullptr;
  sqlite3_prepare_v2(plain, "DELETE FROM t_question WHERE number = ?", -1, &del, nullptr);
  int deleted = 0;
  const auto plain_delete = [&] {
    const std::string number = "plain_" + std::to_string(++deleted);
    sqlite3_bind_text(del, 1, number.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(del) != SQLITE_DONE || sqlite3_changes(plain) != 1) std::abort();
    sqlite3_reset(del);
  };
  bench::compare(
      "delete one question (form)", rounds,
      [&] {
        if (delete_question_row(s, "plain_" + std::to_string(++deleted)) != DeleteResult::Deleted) std::abort();
      },
      plain_delete, "DELETE", 1.2);
  bench::compare(
      "delete the current row's question (menu)", rounds,
      [&] {
        view.numbers = {"plain_" + std::to_string(++deleted)};
        view.current = 0;
        const int before = sqlite3_total_changes(s.bankDb.handle());
        delete_current_question(s, view);
        if (!view.numbers.empty() || sqlite3_total_changes(s.bankDb.handle()) != before + 1) std::abort();
      },
      plain_delete, "DELETE", 1.2);
  sqlite3_finalize(del);

  // Deleting a page of 20 ticked questions, the newest of the bank, vs one
  // DELETE of the 20 numbers; each side is given its 20 rows first.
  int batches = 0;
  std::string ticked_list;  // the numbers as SQL texts
  const auto make_ticked = [&] {
    view.numbers.clear();
    ticked_list.clear();
    for (int i = 0; i < 20; ++i) {
      view.numbers.push_back("tick_" + std::to_string(batches) + "_" + std::to_string(i));
      ticked_list += (ticked_list.empty() ? "('" : "), ('") + view.numbers.back() + "'";
    }
    ticked_list += ")";
    ++batches;
    run_sql(plain, "INSERT INTO t_question (number, content, type, keycount, key, value, title) "
                   "SELECT n.column1, q.content, q.type, q.keycount, q.key, q.value, q.title "
                   "FROM (VALUES " + ticked_list + ") AS n, t_question AS q WHERE q.rowid = 1");
  };
  bench::compare(
      "delete 20 ticked questions (menu)", rounds, make_ticked,
      [&] {
        const int before = sqlite3_total_changes(s.bankDb.handle());
        delete_ticked_questions(s, view);
        if (!view.numbers.empty() || sqlite3_total_changes(s.bankDb.handle()) != before + 20) std::abort();
      },
      [&] {
        run_sql(plain, "DELETE FROM t_question WHERE number IN (VALUES " + ticked_list + ")");
        if (sqlite3_changes(plain) != 20) std::abort();
      },
      "DELETE", 1.2);

  // De-duplication: each side finds 20 copies of questions spread over the
  // bank, and 20 rows differing from theirs in the content alone.
  const std::string spread = "(SELECT rowid FROM t_question WHERE rowid <= " + std::to_string(first_new) +
                             " AND rowid % 5000 = 17)";
  const long long before_copies = count_rows(path);
  const auto make_copies = [&] {
    run_sql(plain, "INSERT INTO t_question SELECT * FROM t_question WHERE rowid IN " + spread);
    run_sql(plain, "INSERT INTO t_question SELECT number, content || 'x', type, keycount, key, value, title "
                   "FROM t_question WHERE rowid IN " + spread);
  };
  // The rows equal to a row with a lower rowid: only rows whose short columns
  // meet another's can be such copies, so only those have their contents
  // compared (the whole-row GROUP BY sorts every content and does not end in
  // minutes on 20 KB contents).
  const std::string dedup_sql =
      "WITH k AS MATERIALIZED (SELECT rowid AS id, number, type, keycount, key, value, title FROM t_question), "
      "c AS MATERIALIZED (SELECT id FROM (SELECT id, count(*) OVER (PARTITION BY number, type, keycount, key, "
      "value, title) AS n FROM k) WHERE n > 1) "
      "DELETE FROM t_question WHERE rowid IN c AND EXISTS (SELECT 1 FROM c JOIN t_question e ON e.rowid = c.id "
      "WHERE e.rowid < t_question.rowid AND e.number IS t_question.number AND e.type IS t_question.type AND "
      "e.keycount IS t_question.keycount AND e.key IS t_question.key AND e.value IS t_question.value AND "
      "e.title IS t_question.title AND e.content IS t_question.content)";
  bench::compare(
      "de-duplicate the bank", rounds, make_copies,
      [&] {
        boxes.push_answer(platform::Answer::Yes);
        dedup_bank(s, [] {});
        if (boxes.shown.back().text != "恭喜你，成功的完成了任务。") std::abort();
      },
      [&] { run_sql(plain, dedup_sql); }, "DELETE", 1.5);
  // Both removed the copies and kept the rows of other contents (those of
  // later rounds are copies of the first round's).
  if (count_rows(path) != before_copies + 20) {
    std::fprintf(stderr, "the de-duplications left %lld rows, not %lld\n", count_rows(path), before_copies + 20);
    return 1;
  }
  run_sql(plain, "DELETE FROM t_question WHERE rowid > " + std::to_string(first_new));
  sqlite3_close(plain);

  s.bankDb.exec("DELETE FROM t_question WHERE rowid > ?", {first_new});
  free_globals();
  platform::set_dialogs(nullptr);
  if (!keep) ::unlink(path.c_str());
  return 0;
}
