// Helpers shared by the bank tests: a window stand-in and SQL run through a
// connection of its own.
#pragma once
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "authoring/question_bank.h"
#include "platform/dialogs.h"

namespace authoring::test_support {

struct FakeView : BankView {
  std::string shown_path = "-";
  std::string page_size = "20";
  int list_clears = 0, editor_inits = 0;
  void show_bank_path(const std::string& p) override { shown_path = p; }
  std::string page_size_text() override { return page_size; }
  void set_page_size_text(const std::string& t) override { page_size = t; }
  void clear_list() override { ++list_clears; }
  void init_html_editor() override { ++editor_inits; }
  void process_pending_messages() override {}
};

// Runs SQL on a file through a separate connection, as another program would.
inline std::string sql_on(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  std::string out;
  char* err = nullptr;
  sqlite3_exec(
      db, sql.c_str(),
      [](void* o, int n, char** v, char**) {
        for (int i = 0; i < n; ++i) *static_cast<std::string*>(o) += (v[i] ? v[i] : "NULL") + std::string("|");
        return 0;
      },
      &out, &err);
  if (err) out = std::string("error: ") + err;
  sqlite3_free(err);
  sqlite3_close(db);
  return out;
}

// SQL that puts in place of t_question one with the same columns that
// refuses to hold a row numbered `number` (constraint "refused"): a write
// that fails part-way, as a full disk would.
inline std::string refusing_table_sql(const std::string& number) {
  return "DROP TABLE t_question; CREATE TABLE t_question (number TEXT(19), content BLOB, type INTEGER, "
         "keycount INTEGER, key TEXT(500), value NUMERIC, title TEXT(250), "
         "CONSTRAINT refused CHECK (number <> '" + number + "'))";
}

// A fixture with its own folder, scripted boxes and an open bank a.tk in it.
class OpenBankTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qs-open-XXXXXX";
    dir = mkdtemp(tmpl);
    platform::set_dialogs(&boxes);
    init_globals();
    bank = dir + "/a.tk";
    boxes.push_text(bank);
    boxes.push_answer(platform::Answer::Yes);
    create_and_open_bank(state(), view);
    ASSERT_TRUE(state().bankIsOpen);
    boxes.shown.clear();
  }
  void TearDown() override {
    free_globals();
    platform::set_dialogs(nullptr);
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  // Adds a row to the open bank and commits it.
  void add_row(const std::string& number, int type, const std::string& content = "c", const std::string& title = "t") {
    auto& s = state();
    ASSERT_TRUE(s.bankDb.exec("insert into t_question values (?, ?, ?, 1, 'A', 2, ?)",
                              {platform::sql::Text{number}, platform::sql::Blob{content}, (long long)type,
                               platform::sql::Text{title}}));
    s.bankDb.commit();
  }
  std::string dir, bank;
  platform::ScriptedDialogs boxes;
  FakeView view;
};

}  // namespace authoring::test_support
