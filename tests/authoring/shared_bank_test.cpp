// A question bank shared with other programs: another bankeditor, the
// sqlite3 tool, a third program reading. Each is a process of its own.
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "authoring/exam_bank.h"
#include "authoring/exam_export.h"
#include "authoring/question_form.h"
#include "authoring/result_list.h"
#include "bank_test_support.h"
#include "export_form_fake.h"
#include "platform/files.h"
#include "recordstore/commands.h"
#include "recordstore/exam_bank.h"

extern char** environ;

using namespace authoring;
using namespace authoring::test_support;
using Clock = std::chrono::steady_clock;

namespace {

// Another program working on the bank: the sqlite3 tool, given its commands
// a few at a time.
class Sqlite3Tool {
 public:
  explicit Sqlite3Tool(const std::string& path) {
    if (pipe(in_) != 0 || pipe(out_) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out_[1], 2);
    for (int fd : {in_[0], in_[1], out_[0], out_[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    char* argv[] = {const_cast<char*>("sqlite3"), const_cast<char*>("-batch"), const_cast<char*>(path.c_str()),
                    nullptr};
    if (posix_spawnp(&pid_, "sqlite3", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in_[0]);
    close(out_[1]);
  }
  ~Sqlite3Tool() {
    close(in_[1]);
    close(out_[0]);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  // Runs the commands and gives what the tool printed once it has done them.
  std::string run(const std::string& commands) {
    const std::string mark = "@done" + std::to_string(++runs_) + "\n";
    const std::string text = commands + "\n.print " + mark;
    if (write(in_[1], text.data(), text.size()) != ssize_t(text.size())) return "not written";
    std::string out;
    char buf[256];
    pollfd p{out_[0], POLLIN, 0};
    while (out.find(mark) == std::string::npos && poll(&p, 1, 30000) == 1) {
      const ssize_t n = read(out_[0], buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, size_t(n));
    }
    const size_t at = out.find(mark);
    return at == std::string::npos ? "no answer: " + out : out.substr(0, at);
  }

 private:
  int in_[2] = {-1, -1}, out_[2] = {-1, -1};
  pid_t pid_ = -1;
  int runs_ = 0;
};

// A third program reading the bank once, with no patience: what the sqlite3
// tool prints for the count of questions.
std::string count_read_by_another_program(const std::string& path) {
  Sqlite3Tool reader(path);
  return reader.run("SELECT count(*) FROM t_question;");
}

// The result list of a bankeditor without its window.
struct ListView : ResultListView {
  struct Row {
    std::string number;
    bool ticked = true;
  };
  std::vector<Row> rows;
  int current = -1;
  void show_bank_path(const std::string&) override {}
  std::string page_size_text() override { return "20"; }
  void set_page_size_text(const std::string&) override {}
  void clear_list() override { rows.clear(); }
  void init_html_editor() override {}
  void process_pending_messages() override {}
  SearchControls search_controls() override { return SearchControls{.beginText = "*"}; }
  bool append_checked() override { return false; }
  int row_count() override { return int(rows.size()); }
  std::string cell(int r, int) override { return rows[size_t(r)].number; }
  void append_row(const std::string& n, const std::string&, const std::string&) override { rows.push_back({n}); }
  bool row_ticked(int r) override { return rows[size_t(r)].ticked; }
  void set_row_ticked(int r, bool t) override { rows[size_t(r)].ticked = t; }
  void delete_row(int r) override { rows.erase(rows.begin() + r); }
  int current_row() override { return current; }
  void show_progress(int) override {}
  void set_progress(int) override {}
  void hide_progress() override {}
};

QuestionRow a_row(const std::string& title) {
  QuestionRow row;
  row.type = SingleChoice;
  row.title = title;
  row.key = {"A", 4};
  row.value = 2;
  row.content = "<p>" + title + "</p>";
  return row;
}

class SharedBankTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qs-shared-XXXXXX";
    dir = mkdtemp(tmpl);
    bank = dir + "/a.tk";
    ASSERT_TRUE(platform::write_file(bank, bank_template()));
    Sqlite3Tool fill(bank);
    fill.run("INSERT INTO t_question VALUES ('n1', x'3c703e', 1, 4, 'A', 2, 'one');"
             "INSERT INTO t_question VALUES ('n2', x'3c703e', 1, 4, 'B', 2, 'two');");
    platform::set_dialogs(&boxes);
    init_globals();
    state().sharedBankPassword = "sh4red";
  }
  void TearDown() override {
    free_globals();
    recordstore::DbCloseAll();
    platform::set_dialogs(nullptr);
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  // Opens the bank as the user does; the last box's text, "" when none.
  std::string open() {
    boxes.shown.clear();
    boxes.push_text(bank);
    choose_and_open_bank(state(), list);
    return boxes.shown.size() > 1 ? boxes.shown.back().text : "";
  }
  std::string last_box() { return boxes.shown.empty() ? "" : boxes.shown.back().text; }
  std::string numbers() { return sql_on(bank, "SELECT number FROM t_question ORDER BY rowid"); }
  // An exam bank of one question under the shared password.
  std::string exam_bank_of(const std::string& number) {
    const std::string path = dir + "/" + number + ".edb";
    EXPECT_TRUE(create_exam_bank(state(), path));
    recordstore::DbOpenOptions o;
    o.password = "sh4red";
    EXPECT_TRUE(recordstore::DbOpen(path, o));
    EXPECT_TRUE(recordstore::DbAppendRecord({{"number", number}, {"content", std::string("<p>x</p>")},
                                             {"type", int64_t(1)}, {"keycount", int64_t(4)},
                                             {"key", std::string("A")}, {"value", 2.0}}));
    recordstore::DbClose();
    return path;
  }
  std::string dir, bank;
  platform::ScriptedDialogs boxes;
  ListView list;
};

}  // namespace

// One bankeditor loads a page and a question and leaves them on screen; the
// other saves, updates, deletes and imports as if it were alone, and so
// does the first one afterwards.
TEST_F(SharedBankTest, AQuestionOnScreenHoldsNothing) {
  int loaded[2], finish[2], said[2];
  ASSERT_EQ(pipe(loaded), 0);
  ASSERT_EQ(pipe(finish), 0);
  ASSERT_EQ(pipe(said), 0);
  const pid_t first = fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    // The first bankeditor, in a process of its own from before the test's
    // own connection exists.
    platform::ScriptedDialogs own;
    platform::set_dialogs(&own);
    ProgramState s;
    fill_type_names(s);
    ListView v;
    s.bankPath = bank;
    s.bankIsOpen = open_bank(s, v);
    load_result_page(s, v);
    auto q = read_question(s, "n1");
    char c = s.bankIsOpen && v.rows.size() == 2 && q && q->found ? '1' : '0';
    (void)!write(loaded[1], &c, 1);
    (void)!read(finish[0], &c, 1);
    c = save_question_row(s, a_row("first"), true, {}) == SaveResult::Written ? '1' : '0';
    (void)!write(said[1], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(loaded[0], &c, 1), 1);
  ASSERT_EQ(c, '1') << "the first bankeditor did not load its question";

  ASSERT_EQ(open(), "");
  ASSERT_TRUE(state().bankIsOpen);
  EXPECT_EQ(save_question_row(state(), a_row("second"), true, {}), SaveResult::Written) << last_box();
  EXPECT_EQ(save_question_row(state(), a_row("changed"), false, "n2"), SaveResult::Written) << last_box();
  EXPECT_EQ(delete_question_row(state(), "n1"), DeleteResult::Deleted) << last_box();
  boxes.push_text(exam_bank_of("e1"));
  EXPECT_EQ(import_exam_bank(state(), list).size(), 1u) << last_box();
  EXPECT_EQ(numbers(), "n2|" + state().lastNewNumber + "|e1|");

  ASSERT_EQ(write(finish[1], &c, 1), 1);
  EXPECT_EQ(read(said[0], &c, 1), 1);
  EXPECT_EQ(c, '1') << "the first bankeditor could not save after the second";
  waitpid(first, nullptr, 0);
  for (int fd : {loaded[0], loaded[1], finish[0], finish[1], said[0], said[1]}) close(fd);
  EXPECT_EQ(sql_on(bank, "SELECT count(*) FROM t_question"), "4|");
}

// Another program holds the bank while a question is saved: the save waits
// for it, then is refused as busy and taken back, so that a third program
// reads the bank at once, and once the other lets go the same save goes in.
TEST_F(SharedBankTest, ARefusedSaveLeavesTheBankFreeForOthers) {
  const struct {
    const char* held;
    const char* take;
  } cases[] = {
      {"a read", "BEGIN; SELECT count(*) FROM t_question;"},  // the save's commit is refused
      {"a write", "BEGIN IMMEDIATE; INSERT INTO t_question (number) VALUES ('other');"},  // its begin is
  };
  ASSERT_EQ(open(), "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held);
    Sqlite3Tool other(bank);
    other.run(c.take);
    const auto start = Clock::now();
    EXPECT_EQ(save_question_row(state(), a_row(c.held), true, {}), SaveResult::WriteFailed);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kBankBusyWaitMs - 100));
    EXPECT_EQ(last_box(), "题目没有写入题库，填写的内容仍在窗口中。\n题库正被其他程序使用，请稍后再试。");
    EXPECT_EQ(count_read_by_another_program(bank), "2\n");
    other.run("ROLLBACK;");
    EXPECT_EQ(save_question_row(state(), a_row(c.held), true, {}), SaveResult::Written) << last_box();
    EXPECT_EQ(sql_on(bank, std::string("SELECT count(*) FROM t_question WHERE title = '") + c.held + "'"), "1|");
    ASSERT_TRUE(state().bankDb.exec("DELETE FROM t_question WHERE title = ?", {platform::sql::Text{c.held}}));
  }
}

// A bank another program is writing is waited for at open, and named busy
// when it stays held: it is not "not a question bank".
TEST_F(SharedBankTest, ABankHeldAtOpenIsWaitedForThenNamedBusy) {
  {
    Sqlite3Tool other(bank);
    other.run("BEGIN EXCLUSIVE;");
    const auto start = Clock::now();
    EXPECT_EQ(open(), "题库正被其他程序使用，请稍后再试。\n" + bank);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kBankBusyWaitMs - 100));
    EXPECT_FALSE(state().bankIsOpen);
  }
  // Let go within the wait: the bank opens.
  Sqlite3Tool other(bank);
  other.run("BEGIN EXCLUSIVE;");
  other.run("SELECT 1;\n.shell sleep 0.3\nROLLBACK;");
  EXPECT_EQ(open(), "");
  EXPECT_TRUE(state().bankIsOpen);
  EXPECT_EQ(state().questionTable.count(), 2u);
}

// Every action that meets a bank another program holds says it is busy,
// writes nothing and holds nothing afterwards.
TEST_F(SharedBankTest, EveryActionNamesAHeldBankBusy) {
  ASSERT_EQ(open(), "");
  load_result_page(state(), list);
  ASSERT_EQ(list.rows.size(), 2u);
  state().bankDb.wait_when_busy(100);  // the wait itself is shown above
  const std::string target = dir + "/b.tk";
  ASSERT_TRUE(platform::write_file(target, bank_template()));
  const std::string exam = dir + "/e.edb";
  ASSERT_TRUE(create_exam_bank(state(), exam));
  const std::string busy = "题库正被其他程序使用，请稍后再试。";
  const struct {
    const char* action;
    std::function<void()> run;
  } cases[] = {
      {"search", [&] { load_result_page(state(), list); }},
      {"next page", [&] { next_page(state(), list); }},
      {"last page", [&] { last_page(state(), list); }},
      {"save", [&] { save_question_row(state(), a_row("x"), true, {}); }},
      {"update", [&] { save_question_row(state(), a_row("x"), false, "n1"); }},
      {"delete", [&] { delete_question_row(state(), "n1"); }},
      {"delete ticked", [&] { delete_ticked_questions(state(), list); }},
      {"remove duplicates", [&] { remove_duplicate_questions(state(), list); }},
      {"export", [&] {
         FakeForm form;
         form.target = target;
         run_export(state(), form, list);
       }},
      {"export to an exam bank", [&] {
         FakeForm form;
         form.target = exam;
         form.question_bank = false;
         run_export(state(), form, list);
       }},
      {"import", [&] {
         boxes.push_text(exam_bank_of("e2"));
         import_exam_bank(state(), list);
       }},
  };
  Sqlite3Tool other(bank);
  other.run("BEGIN EXCLUSIVE;");
  list.rows.push_back({"n2"});  // a duplicate for its removal
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    boxes.shown.clear();
    c.run();
    EXPECT_NE(last_box().find(busy), std::string::npos) << last_box();
    EXPECT_FALSE(state().bankDb.in_transaction());
  }
  EXPECT_EQ(list.rows.size(), 3u);
  other.run("ROLLBACK;");
  EXPECT_EQ(numbers(), "n1|n2|");
  EXPECT_EQ(sql_on(target, "SELECT count(*) FROM t_question"), "0|");
}
