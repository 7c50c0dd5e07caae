#include "platform/text.h"

#include <gtest/gtest.h>

#include "platform/gbk.h"

using namespace platform;

TEST(Gbk, RoundTripsAndReplacesWhatItCannotHold) {
  EXPECT_EQ(gbk("单选题"), "\xB5\xA5\xD1\xA1\xCC\xE2");
  EXPECT_EQ(gbk_to_utf8(gbk("√×，Abc")), "√×，Abc");
  EXPECT_EQ(gbk_to_utf8("ab\xB5"), "ab\xEF\xBF\xBD");  // lone lead byte at the end
  EXPECT_EQ(utf8_to_gbk("a😀b"), "a?b");                // outside GBK
  EXPECT_EQ(utf8_to_gbk("a\xFF" "b"), "a?b");           // malformed UTF-8
}

// A lead byte that no trail byte follows stands alone: the ASCII byte after
// it (a quote, "<", a line break) is kept, so HTML around it stays whole.
TEST(Gbk, LoneLeadByteKeepsTheByteAfterIt) {
  const std::string bad = "\xEF\xBF\xBD";
  struct Case { std::string in, want; } cases[] = {
      {"\x81\"x", bad + "\"x"},
      {"a\xB5<p>b", "a" + bad + "<p>b"},
      {"\xB5\n" + gbk("题"), bad + "\n题"},
      {"\x81\x7F", bad + "\x7F"},
      {"\xFF" "a", bad + "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(gbk_to_utf8(c.in), c.want) << c.in;
}

TEST(Text, FindAndLastPosition) {
  struct Case { std::string text, needle; int start; bool nocase; int want; } cases[] = {
      {"abcabc", "bc", 1, false, 2},
      {"abcabc", "bc", 3, false, 5},
      {"abcabc", "x", 1, false, -1},
      {"abc", "", 1, false, -1},
      {"aBc", "bC", 1, true, 2},
      {"aBc", "bC", 1, false, -1},
      // "[" is 0x5B, which is also the trail byte of the GBK character 0xB15B.
      {"\xB1\x5B" "[", "[", 1, false, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(find_text(c.text, c.needle, c.start, c.nocase), c.want) << c.text;
  EXPECT_EQ(find_last("a;b;c", ";"), 4);
  EXPECT_EQ(find_last("abc", ";"), -1);
}

TEST(Text, ReplaceAllKeepsDoubleByteCharactersWhole) {
  struct Case { std::string text, what, with; int start; bool nocase; std::string want; } cases[] = {
      {"a*b*c", "*", "\t", 1, false, "a\tb\tc"},
      {"a*b*c", "*", "\t", 3, false, "a*b\tc"},
      {"aaa", "a", "aa", 1, false, "aaaaaa"},  // no rescanning of inserted text
      {"ABab", "ab", "x", 1, true, "xx"},
      {"ABab", "ab", "x", 1, false, "ABx"},
      {"\xB1\x5B" "[", "[", "(", 1, false, "\xB1\x5B" "("},
      {"\t\t", "\t\t", "*", 1, false, "*"},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_all(c.text, c.what, c.with, c.start, c.nocase), c.want) << c.text;
}

TEST(Text, SplitDropsOnlyTheTrailingEmptyPiece) {
  EXPECT_EQ(split_text("a;b;", ";"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(split_text(";a;;b", ";"), (std::vector<std::string>{"", "a", "", "b"}));
  EXPECT_TRUE(split_text("", ";").empty());
  EXPECT_EQ(split_text("a\tb", "\t"), (std::vector<std::string>{"a", "b"}));
}

TEST(Text, TextToNumber) {
  struct Case { std::string text; long long want; } cases[] = {
      {"42", 42},       {"  -7x", -7},   {"+3", 3},    {"2.5", 2},  {"abc", 0},   {"", 0},
      {gbk("１２３"), 123}, {gbk("　－５"), -5}, {gbk("＋８"), 8}, {"99999999999999999999999", 9223372036854775807LL},
  };
  for (const auto& c : cases) EXPECT_EQ(text_to_int64(c.text), c.want) << c.text;
  EXPECT_EQ(text_to_int("99999999999"), 2147483647);
  EXPECT_DOUBLE_EQ(text_to_double(" 18.5pts"), 18.5);
  EXPECT_DOUBLE_EQ(text_to_double("nan"), 0);
  EXPECT_DOUBLE_EQ(text_to_double(gbk("２.５")), 2.5);
}

TEST(Text, NumberToText) {
  EXPECT_EQ(float_to_text(2.0f), "2");
  EXPECT_EQ(float_to_text(20.0f / 3), "6.66667");
  EXPECT_EQ(float_to_text(18.5f), "18.5");
  EXPECT_EQ(float_to_text(-0.0f), "0");
  EXPECT_EQ(float_to_text(-1e-30f), "-1e-30");
  EXPECT_EQ(float_to_text(-2.5f), "-2.5");
  EXPECT_EQ(double_to_text(-0.0), "0");
  EXPECT_EQ(double_to_text(-0.5), "-0.5");
  EXPECT_EQ(double_to_text(0.1), "0.1");
  EXPECT_EQ(double_to_text(1.0 / 3), "0.3333333333333");
  EXPECT_EQ(int_to_text(-12), "-12");
  // 0xB1 0x61 and 0xB1 0x41 are two different characters, whatever the case rule.
  EXPECT_FALSE(equals_ignore_ascii_case("\xB1\x61", "\xB1\x41"));
  EXPECT_TRUE(equals_ignore_ascii_case("aB\xB1\x61", "Ab\xB1\x61"));
  EXPECT_EQ(upper_ascii("ab\xB1\x61" "c"), "AB\xB1\x61" "C");  // trail byte 'a' untouched
}
