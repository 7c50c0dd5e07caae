/*
 * Checks how search controls become a SQL where clause with bound values. First it compares the
 * clause text and its values for a table of control settings, then it checks trimming of GBK text.
 * Finally it runs each clause against a temporary bank file holding four questions and one row
 * whose title and content are NULL. The fixture registers the search functions on the connection
 * before any clause runs. found() appends the clause to a select ordered by number.
 */
#include "authoring/search_clause.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "authoring/question_bank.h"
#include "platform/files.h"
#include "platform/gbk.h"

using namespace authoring;
using platform::gbk;
using platform::sql::Blob;
using platform::sql::Params;
using platform::sql::Text;

namespace {

// The bound texts of a clause, UTF-8, in order.
std::vector<std::string> texts_of(const Params& params) {
  // Only Text values are collected, so the size check in the case loop is what catches a bound
  // value of any other kind.
  std::vector<std::string> out;
  for (auto& v : params)
    if (auto* t = std::get_if<Text>(&v)) out.push_back(platform::gbk_to_utf8(t->gbk));
  return out;
}

// Begin and end texts are given in UTF-8 and converted to GBK; by default this is a non-exact
// title search with type 0 and end text "*".
SearchControls controls(const char* begin, int option = SearchByTitle, int type = 0, bool exact = false,
                        const char* end = "*") {
  return SearchControls{gbk(begin), option, gbk(end), exact, type};
}

}  // namespace

TEST(SearchClauseTest, ClausesForTheControls) {
  struct Case {
    SearchControls c;
    std::string where;
    std::vector<std::string> values;
  };
  // One title condition; a text of six words repeats it six times, joined by AND.
  const std::string T = "([title] like ?)";
  // A blank, a full-width blank, either comma, "AND", "&&" and "and" all split words, and "*" or
  // separators alone give no text condition. A double blank leaves an empty word, bound as "%%".
  // Exact search binds each word bare with "=", and a number range binds the trimmed begin and end
  // texts.
  const Case cases[] = {
      {controls("*"), "", {}},
      {controls(" * ", SearchByContent), "", {}},
      {controls("*", SearchByNumberRange, 3), "where  type = 3", {}},
      {controls("abc"), "where ([title] like ?)", {"%abc%"}},
      {controls("abc", SearchByTitle, 0, true), "where ([title] = ?)", {"abc"}},
      {controls("　 a，b,c AND d && e and f "), "where " + T + " AND " + T + " AND " + T + " AND " + T + " AND " + T +
                                                 " AND " + T,
       {"%a%", "%b%", "%c%", "%d%", "%e%", "%f%"}},
      {controls("a  b"), "where " + T + " AND " + T + " AND " + T, {"%a%", "%%", "%b%"}},
      {controls("x", SearchByContent, 5), "where (gbk_text([content]) like ?) and  type = 7", {"%x%"}},
      {controls("x", SearchAnywhere, 1),
       "where (([title] like ?) OR ([number] like ?) OR (gbk_text([content]) like ?)) and  type = 1",
       {"%x%", "%x%", "%x%"}},
      {controls(" 0801 ", SearchByNumberRange, 0, false, "0803　"), "where (number >= ? and number <= ?)",
       {"0801", "0803"}},
      {controls("it's", SearchByTitle), "where ([title] like ?)", {"%it's%"}},
      {controls("50% likely", SearchByTitle, 0, true), "where ([title] = ?) AND ([title] = ?)", {"50", "=ly"}},
      {controls("中文 标题", SearchByTitle, 2), "where ([title] like ?) AND ([title] like ?) and  type = 2",
       {"%中文%", "%标题%"}},
      // Nothing but separators: no text condition, as "*" gives.
      {controls(" , ，", SearchAnywhere), "", {}},
      {controls(",", SearchByTitle, 4), "where  type = 5", {}},
  };
  for (const auto& c : cases) {
    // The trace is converted to UTF-8 so a failing case shows readable text.
    SCOPED_TRACE(platform::gbk_to_utf8(c.c.beginText));
    SearchClause got = build_search_where(c.c);
    EXPECT_EQ(got.where, c.where);
    EXPECT_EQ(texts_of(got.params), c.values);
    EXPECT_EQ(got.params.size(), c.values.size());
  }
}

// Blanks are stripped from both ends by whole characters, so a byte pair that straddles two
// characters is not taken for a full-width blank.
TEST(SearchClauseTest, TrimKeepsWholeDoubleByteCharacters) {
  EXPECT_EQ(trim_search_text(gbk("　 甲乙 　")), gbk("甲乙"));
  // "吖" ends in byte A1: the last two bytes A1 A1 are not a full-width blank.
  const std::string tricky = gbk("吖") + "\xA1";
  EXPECT_EQ(trim_search_text(tricky), tricky);
  EXPECT_EQ(trim_search_text(gbk("　　")), "");
}

// The clauses run against a real bank with Chinese titles and content.
class SearchQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps bank files of test processes running at the same time apart.
    path = platform::temp_dir() + "/qs-search-" + std::to_string(getpid()) + ".tk";
    ASSERT_TRUE(platform::write_file(path, bank_template()));
    ASSERT_TRUE(db.open(path));
    ASSERT_TRUE(register_search_functions(db));
    add("080101000000_100001", 1, "中文标题 apple", "<p>内容含有苹果和 Banana</p>");
    add("080201000000_100002", 3, "it's a 题目", "<p>梨子 pear</p>");
    add("080301000000_100003", 5, "Apple pie", "<p>50% 的题</p>");
    add("080202000000_100004", 7, "第四题", "<p>其它 it's</p>");
    // This row has no title or content; it shows that NULL columns pass through like and gbk_text,
    // and it is the fifth row counted when there is no text condition.
    db.exec("INSERT INTO t_question (number, title, content, type) VALUES ('x', NULL, NULL, 1)");
  }
  void TearDown() override {
    db.close();
    unlink(path.c_str());
  }
  void add(const char* number, int type, const char* title, const char* html) {
    // The type is bound as a 64-bit integer, the title as GBK text and the content as a GBK blob,
    // as the program stores them.
    ASSERT_TRUE(db.exec("INSERT INTO t_question (number, type, title, content) VALUES (?, ?, ?, ?)",
                        {Text{number}, static_cast<long long>(type), Text{gbk(title)}, Blob{gbk(html)}}));
  }
  // Numbers of the matching rows, in number order.
  std::vector<std::string> found(const SearchControls& c) {
    SearchClause w = build_search_where(c);
    platform::sql::RecordSet rs;
    // On failure the clause is printed with the message.
    EXPECT_TRUE(rs.open(db, "select * from [t_question] " + w.where + " order by number", w.params)) << w.where;
    std::vector<std::string> out;
    // Keeps the first six characters, e.g. "080101000000_100001" gives "080101" and the bare row
    // gives "x".
    for (; !rs.eof(); rs.next()) out.push_back(rs.text("number").substr(0, 6));
    return out;
  }
  std::string path;
  platform::sql::Database db;
};

TEST_F(SearchQueryTest, FindsTheRowsTheControlsAskFor) {
  using V = std::vector<std::string>;
  EXPECT_EQ(found(controls("中文")), V{"080101"});
  EXPECT_EQ(found(controls("APPLE")), (V{"080101", "080301"}));          // LIKE folds ASCII case
  EXPECT_EQ(found(controls("apple 中文")), V{"080101"});                 // every word must hold
  EXPECT_EQ(found(controls("it's")), V{"080201"});                       // a quote is data
  // Each word is bound as a value, so this text only has to appear in a title, and no title holds
  // it.
  EXPECT_EQ(found(controls("x') OR 1=1 --")), V{});
  EXPECT_EQ(found(controls("苹果", SearchByContent)), V{"080101"});      // Chinese inside the GBK blob
  EXPECT_EQ(found(controls("banana", SearchByContent)), V{"080101"});
  EXPECT_EQ(found(controls("50%", SearchByContent)), V{"080301"});
  EXPECT_EQ(found(controls("梨_", SearchByContent)), V{"080201"});       // "_" is any one character
  EXPECT_EQ(found(controls("it's", SearchAnywhere)), (V{"080201", "080202"}));
  // Controls type 5 becomes "type = 7" in the clause, which only 080202 has.
  EXPECT_EQ(found(controls("it's", SearchAnywhere, 5)), V{"080202"});    // 主观题 only
  EXPECT_EQ(found(controls("0801", SearchAnywhere)), V{"080101"});       // the number column
  // number is compared as text: "080301000000…" sorts above "0803" and falls outside, while 0801…
  // and 0802… rows fall inside.
  EXPECT_EQ(found(controls("0801", SearchByNumberRange, 0, false, "0803")), (V{"080101", "080201", "080202"}));
  // Blanks still split words in exact mode, so the title would have to equal both "apple" and
  // "pie".
  EXPECT_EQ(found(controls("apple pie", SearchByTitle, 0, true)), V{});
  EXPECT_EQ(found(controls("Apple pie", SearchByTitle, 0, true)), V{});  // two words, each the whole title
  EXPECT_EQ(found(controls("第四题", SearchByTitle, 0, true)), V{"080202"});
  EXPECT_EQ(found(controls("  ", SearchByTitle)).size(), 5u);            // no word: no text condition
  EXPECT_EQ(found(controls("a  b")).size(), 0u);
  // "*" adds no text condition, leaving only the type filter.
  EXPECT_EQ(found(controls("*", SearchByTitle, 3)), V{"080201"});
}
