#include "platform/sqlite_db.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/gbk.h"

using namespace platform;
using namespace platform::sql;

// The rowids a cursor walks from its first row.
std::vector<long long> walk(Table& t) {
  std::vector<long long> seen;
  t.first();
  for (bool more = t.find("1"); more; more = t.find("rowid > ?", {seen.back()})) seen.push_back(*t.current_rowid());
  return seen;
}

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = temp_dir() + "/qs-sql-" + std::to_string(getpid()) + ".db";
    write_file(path, "");
    ASSERT_TRUE(db.open(path));
    ASSERT_TRUE(db.exec("CREATE TABLE t (name TEXT, body BLOB, n INTEGER)"));
  }
  void TearDown() override {
    db.close();
    unlink(path.c_str());
  }
  std::string path;
  Database db;
};

TEST_F(SqliteTest, TableAddsEditsFindsAndDeletesByRowid) {
  Table t;
  ASSERT_TRUE(t.open("t", db));
  EXPECT_EQ(t.columns(), (std::vector<std::string>{"name", "body", "n"}));
  for (int i = 1; i <= 3; ++i) {
    t.add();
    t.set("name", Text{gbk("题") + std::to_string(i)});
    t.set("body", Blob{std::string("\0\xFF", 2)});
    t.set("n", static_cast<long long>(i));
    ASSERT_TRUE(t.update());
  }
  EXPECT_EQ(t.count(), 3u);
  EXPECT_FALSE(t.update()) << "nothing pending";

  ASSERT_TRUE(t.first());
  ASSERT_TRUE(t.find("name = ?", {Text{gbk("题2")}}));
  t.edit();
  t.set("n", 20LL);
  ASSERT_TRUE(t.update());
  EXPECT_FALSE(t.find("name = ?", {Text{"nobody"}}));
  ASSERT_TRUE(t.remove());
  EXPECT_EQ(t.count(), 2u);

  RecordSet rs;
  ASSERT_TRUE(rs.open(db, "SELECT * FROM t WHERE n = ?", {20LL}));
  EXPECT_TRUE(rs.eof()) << "the edited row was deleted";
  ASSERT_TRUE(rs.open(db, "SELECT name, body, n FROM t ORDER BY n"));
  EXPECT_EQ(rs.text("NAME"), gbk("题1"));
  EXPECT_EQ(rs.bytes("body"), std::string("\0\xFF", 2));
  EXPECT_EQ(rs.integer("n"), 1);
  ASSERT_TRUE(rs.next());
  EXPECT_EQ(rs.integer("n"), 3);
  EXPECT_FALSE(rs.next());
  EXPECT_TRUE(rs.eof());
}

TEST_F(SqliteTest, ValuesAreBoundNotPasted) {
  std::string hostile = "x'); DROP TABLE t; --";
  ASSERT_TRUE(db.exec("INSERT INTO t (name) VALUES (?)", {Text{hostile}}));
  auto v = db.scalar("SELECT name FROM t");
  ASSERT_TRUE(v);
  EXPECT_EQ(std::get<Text>(*v).gbk, hostile);
}

TEST_F(SqliteTest, TransactionsNestAndCommitQuietly) {
  EXPECT_TRUE(db.begin());
  EXPECT_FALSE(db.begin());  // already open: refused, ignored by callers
  EXPECT_TRUE(db.in_transaction());
  EXPECT_TRUE(db.commit());
  EXPECT_FALSE(db.commit());
  EXPECT_TRUE(db.vacuum());
}

TEST(Sqlite, OpenRefusesMissingAndEmptyPaths) {
  Database db;
  EXPECT_FALSE(db.open(""));
  EXPECT_FALSE(db.open("/nonexistent/x.tk"));
  EXPECT_FALSE(db.is_open());
}

// Text that is not clean GBK cannot cross to UTF-8 and back unchanged; it is
// kept as its own bytes instead of being altered. Clean text stays UTF-8 text.
TEST_F(SqliteTest, TextThatIsNotCleanGbkReadsBackUnchanged) {
  const std::string cases[] = {
      gbk("标题"),                  // clean: stored as UTF-8 text
      "title\x81",                  // lone lead byte at the end
      std::string("\x81\"x"),       // lead byte before an ASCII quote
      std::string("a\x81\x7F" "b"), // lead byte before DEL
      gbk("题") + "\xFF",           // a byte that starts nothing
  };
  for (const auto& value : cases) {
    ASSERT_TRUE(db.exec("DELETE FROM t"));
    Table t;
    ASSERT_TRUE(t.open("t", db));
    t.add();
    t.set("name", Text{value});
    ASSERT_TRUE(t.update());
    RecordSet rs;
    ASSERT_TRUE(rs.open(db, "SELECT name, typeof(name) AS kind FROM t WHERE name = ?", {Text{value}}));
    ASSERT_FALSE(rs.eof()) << "found again by the same value";
    EXPECT_EQ(rs.text("name"), value);
    if (value == gbk("标题")) {
      EXPECT_EQ(rs.text("kind"), "text");
    }
  }
}

// A value larger than SQLite takes fails the statement; it is not written as
// NULL behind a reported success.
TEST_F(SqliteTest, AValueTooLargeToBindFailsTheWrite) {
  sqlite3_limit(db.handle(), SQLITE_LIMIT_LENGTH, 1000);
  const std::string big(2000, 'x');
  EXPECT_FALSE(db.exec("INSERT INTO t (name, body) VALUES ('row', ?)", {Blob{big}}));
  EXPECT_FALSE(db.exec("INSERT INTO t (name) VALUES (?)", {Text{big}}));
  Table t;
  ASSERT_TRUE(t.open("t", db));
  t.add();
  t.set("body", Blob{big});
  EXPECT_FALSE(t.update());
  RecordSet rs;
  EXPECT_FALSE(rs.open(db, "SELECT * FROM t WHERE body = ?", {Blob{big}}));
  EXPECT_FALSE(db.scalar("SELECT count(*) FROM t WHERE name = ?", {Text{big}}));
  EXPECT_EQ(std::get<long long>(*db.scalar("SELECT count(*) FROM t")), 0);
}

// The cursor's own writes keep its rowid list in order without reading the
// table again: a new row takes its place (also below the highest rowid) and
// becomes current, a deleted row's successor becomes current.
TEST_F(SqliteTest, TableRowidsFollowItsOwnSavesAndDeletes) {
  for (long long id : {10, 20, 30}) ASSERT_TRUE(db.exec("INSERT INTO t (rowid, n) VALUES (?, ?)", {id, id}));
  Table t;
  ASSERT_TRUE(t.open("t", db));
  t.add();
  t.set("n", 31LL);
  ASSERT_TRUE(t.update());
  EXPECT_EQ(t.current_rowid(), 31);
  t.add();
  t.set("rowid", 25LL);
  t.set("n", 25LL);
  ASSERT_TRUE(t.update());
  EXPECT_EQ(t.current_rowid(), 25);
  EXPECT_EQ(t.count(), 5u);
  ASSERT_TRUE(t.first());
  ASSERT_TRUE(t.find("n = 20"));
  ASSERT_TRUE(t.remove());
  EXPECT_EQ(t.current_rowid(), 25) << "the row after the deleted one";
  EXPECT_EQ(walk(t), (std::vector<long long>{10, 25, 30, 31}));

  // Rows another statement wrote are found without reading the table again,
  // also below the first row, and join the list where they belong.
  ASSERT_TRUE(db.exec("INSERT INTO t (rowid, n) VALUES (5, 5), (27, 27)"));
  t.first();
  ASSERT_TRUE(t.find("n = 27"));
  EXPECT_EQ(t.current_rowid(), 27);
  ASSERT_TRUE(t.remove());
  EXPECT_EQ(t.current_rowid(), 30);
  t.first();
  ASSERT_TRUE(t.find("n = 5"));
  EXPECT_EQ(t.current_rowid(), 5);
  Table fresh;
  ASSERT_TRUE(fresh.open("t", db));
  EXPECT_EQ(t.count(), fresh.count());
  EXPECT_EQ(walk(t), walk(fresh));
  EXPECT_EQ(walk(t), (std::vector<long long>{5, 10, 25, 30, 31}));
}

// A cursor opened on an empty table finds and deletes a row written after it.
TEST_F(SqliteTest, TableFindsRowsWrittenAfterItOpenedEmpty) {
  Table t;
  ASSERT_TRUE(t.open("t", db));
  ASSERT_TRUE(db.exec("INSERT INTO t (n) VALUES (1), (2)"));
  EXPECT_FALSE(t.first());
  ASSERT_TRUE(t.find("n = 2"));
  ASSERT_TRUE(t.remove());
  EXPECT_EQ(t.count(), 0u);
  EXPECT_EQ(std::get<long long>(*db.scalar("SELECT n FROM t")), 1);
}

// A virtual table prepares statements of its own on the connection and
// finishes them when the connection closes; the layer finishes only its own
// (finishing FTS5's too freed them twice). A record set left open is closed
// with the connection and can be closed again.
TEST_F(SqliteTest, CloseLeavesAVirtualTablesOwnStatementsToIt) {
  ASSERT_TRUE(db.exec("CREATE VIRTUAL TABLE t_question USING fts5(number, content, title)"));
  ASSERT_TRUE(db.begin());
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(db.exec("INSERT INTO t_question VALUES (?, ?, ?)",
                        {(long long)i, Text{"word" + std::to_string(i % 7) + " body"}, Text{"t"}}));
  ASSERT_TRUE(db.commit());
  RecordSet open_rows, done_rows;
  ASSERT_TRUE(open_rows.open(db, "SELECT number FROM t_question WHERE t_question MATCH 'word3' ORDER BY rank"));
  EXPECT_FALSE(open_rows.eof());
  ASSERT_TRUE(done_rows.open(db, "SELECT count(*) AS n FROM t_question"));
  EXPECT_EQ(done_rows.integer("n"), 50);
  Table t;
  ASSERT_TRUE(t.open("t_question", db));
  EXPECT_EQ(t.count(), 50u);
  t.add();
  t.set("number", 99LL);
  EXPECT_TRUE(t.update());
  db.close();
  EXPECT_TRUE(open_rows.eof());
  EXPECT_FALSE(open_rows.next());
  open_rows.close();
  ASSERT_TRUE(db.open(path));
  EXPECT_EQ(std::get<long long>(*db.scalar("SELECT count(*) FROM t_question")), 51);
}

// A record set closed by its own hand, or destroyed, before the connection
// closes leaves nothing for the close to finish twice.
TEST_F(SqliteTest, RecordSetsClosedBeforeTheConnectionAreForgotten) {
  ASSERT_TRUE(db.exec("INSERT INTO t VALUES ('a', x'00', 1)"));
  {
    RecordSet gone;
    ASSERT_TRUE(gone.open(db, "SELECT * FROM t"));
  }
  RecordSet rows;
  ASSERT_TRUE(rows.open(db, "SELECT * FROM t"));
  rows.close();
  ASSERT_TRUE(rows.open(db, "SELECT name FROM t"));
  EXPECT_EQ(rows.text("name"), "a");
  db.close();
  EXPECT_TRUE(rows.eof());
}
