/*
 * Tests the per-type draws, which take questions from a pool of record heads, read each one's
 * fields from a bank and set its value, and drawPaper, which runs a draw for every type. poolOf
 * and bankOf build a pool and a FakeBank whose record numbers line up one to one. TypeDraw bundles
 * them with a seeded randomizer, the output paper and the in-out count. The tests check the count
 * a draw writes back, that the values add up to the type's total, what stays in the pool, and that
 * the bank is closed as often as it is opened.
 */
#include "examrunner/paper.h"
#include "examrunner/grading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "fake_bank.h"

using namespace examrunner;
using examtest::FakeBank;

namespace {

// Record numbers run 1, 2, 3 in the order of the values given, all of one type.
Pool poolOf(std::initializer_list<float> values, int32_t type = 1) {
  Pool pool;
  int n = 0;
  for (float v : values) pool.push_back({++n, type, v});
  return pool;
}

// A bank whose records match poolOf's record numbers.
FakeBank bankOf(std::initializer_list<float> values, int32_t type = 1) {
  FakeBank bank;
  // Every record has keycount 4 and key "A", which the draw tests check on the questions they
  // draw.
  for (float v : values) bank.add({type, v, 4, "A", "", ""});
  return bank;
}

std::vector<float> valuesOf(const std::vector<PaperQuestion>& paper) {
  std::vector<float> v;
  for (const auto& q : paper) v.push_back(q.value);
  return v;
}

float sumOf(const std::vector<PaperQuestion>& paper) {
  float s = 0;
  // Adds with add_f32 rather than +, so the expected totals are float sums.
  for (const auto& q : paper) s = add_f32(s, q.value);
  return s;
}

// One type's draw: a pool and a bank holding the same values.
struct TypeDraw {
  // The count is passed in and read back after the draw. The tests pass -1 for the by-total-score
  // draw, which sets the count itself.
  TypeDraw(std::initializer_list<float> values, int32_t count_, unsigned seed = 1)
      : pool(poolOf(values)), bank(bankOf(values)), random(seed), count(count_) {}
  Pool pool;
  FakeBank bank;
  SeededRandomizer random;
  std::vector<PaperQuestion> paper;
  int32_t count;
};

}  // namespace

TEST(PaperDraw, ByTotalScoreTrimsTheLastQuestionThatOvershoots) {
  TypeDraw d({3, 3, 3}, -1, 1);
  auto& [pool, bank, random, paper, count] = d;
  // Total 8 from three 3s: the first two make 6, and the third would reach 9, so it is cut to 2.
  // All three leave the pool.
  ASSERT_TRUE(drawByTotalScore(pool, paper, count, 8, bank, random));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(valuesOf(paper), (std::vector<float>{3, 3, 2}));
  EXPECT_TRUE(pool.empty());
  // Fields are read for every drawn question.
  for (const auto& q : paper) {
    // The FakeBank numbers each record "Q" followed by its record number.
    EXPECT_EQ(q.number, "Q" + std::to_string(q.recordNumber));
    EXPECT_EQ(q.keycount, 4);
    EXPECT_EQ(q.key, "A");
  }
}

TEST(PaperDraw, ByTotalScoreScalesUpWhenThePoolRunsOut) {
  TypeDraw d({2, 2}, -1, 1);
  auto& [pool, bank, random, paper, count] = d;
  // Two 2s make only 4 of the 10 points, so both are scaled by 10/4 to 5.
  ASSERT_TRUE(drawByTotalScore(pool, paper, count, 10, bank, random));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(valuesOf(paper), (std::vector<float>{5, 5}));
}

TEST(PaperDraw, ByTotalScoreWithOnlyZeroValuesDrawsNothing) {
  TypeDraw d({0, 0, 0}, -1, 1);
  auto& [pool, bank, random, paper, count] = d;
  ASSERT_TRUE(drawByTotalScore(pool, paper, count, 20, bank, random));
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(paper.empty());
  // With no nonzero value in the pool, the bank is never opened.
  EXPECT_EQ(bank.opened, 0);  // no fields read
}

TEST(PaperDraw, ByTotalScoreWithNoOrNegativeTotalDrawsNothing) {
  for (int32_t total : {0, -5}) {
    SCOPED_TRACE(total);
    TypeDraw d({1, 2}, -1, 1);
    auto& [pool, bank, random, paper, count] = d;
    // A total of 0 and a negative total both leave the count at 0 and the paper empty.
    ASSERT_TRUE(drawByTotalScore(pool, paper, count, total, bank, random));
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(paper.empty());
  }
}

TEST(PaperDraw, EqualSharesAreUnroundedFloats) {
  TypeDraw d({1, 1, 1, 1, 1}, 3, 7);
  auto& [pool, bank, random, paper, count] = d;
  ASSERT_TRUE(drawEqualScores(pool, paper, count, 20, bank, random));
  EXPECT_EQ(count, 3);
  // 20 points shared by 3 gives each question exactly 20.0f/3, not rounded to halves.
  EXPECT_EQ(valuesOf(paper), (std::vector<float>(3, 20.0f / 3)));
  // Three of the five were drawn, so two stay in the pool.
  EXPECT_EQ(pool.size(), 2u);
  std::set<int32_t> records;
  for (const auto& q : paper) records.insert(q.recordNumber);
  EXPECT_EQ(records.size(), 3u);  // no question twice
  EXPECT_EQ(bank.opened, bank.closed);
}

TEST(PaperDraw, CountsAreCutToThePoolAndNonPositiveCountsDrawNothing) {
  struct Case {
    int32_t mode, count, expected;
  };
  // Modes 0, 1 and 3 cut a count of 10 to the pool's 3 and draw nothing for a count of 0 or below;
  // mode 9 draws all 3 even for a negative count.
  const Case cases[] = {{0, 10, 3}, {1, 10, 3}, {3, 10, 3}, {0, 0, 0}, {1, 0, 0},
                        {0, -5, 0}, {1, -5, 0}, {3, -5, 0}, {9, -5, 3}, {9, -1, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " count " << c.count);
    TypeDraw d({2, 2, 2}, c.count, 3);
    auto& [pool, bank, random, paper, count] = d;
    ASSERT_TRUE(drawQuestionsOfType(c.mode, pool, paper, count, 6, bank, random));
    EXPECT_EQ(count, c.expected);
    EXPECT_EQ(paper.size(), static_cast<size_t>(c.expected));
    if (c.expected > 0) {
      // Whatever is drawn adds up to the type's total, 6.
      EXPECT_FLOAT_EQ(sumOf(paper), 6);
    }
  }
}

TEST(PaperDraw, ProportionalRoundsToHalvesOrQuartersAndTheLastTakesTheRest) {
  {
    // Scaled values 2.5 and 7.5: the smallest is above the count, halves.
    TypeDraw d({1, 3}, 2, 1);
    auto& [pool, bank, random, paper, count] = d;
    ASSERT_TRUE(drawProportionalScores(pool, paper, count, 10, 1, bank, random));
    std::vector<float> v = valuesOf(paper);
    // Sorted, because which value is drawn first depends on the seed.
    std::sort(v.begin(), v.end());
    EXPECT_EQ(v, (std::vector<float>{2.5f, 7.5f}));
  }
  {
    // Values 1, 1, 1, 7 shared into 5 points: factor 0.5, the smallest scaled
    // value 0.5 is below the count 4, so quarters: 0.5 each for the ones.
    TypeDraw d({1, 1, 1, 7}, 4, 2);
    auto& [pool, bank, random, paper, count] = d;
    ASSERT_TRUE(drawProportionalScores(pool, paper, count, 5, 1, bank, random));
    EXPECT_EQ(count, 4);
    EXPECT_FLOAT_EQ(sumOf(paper), 5);
    // The last question is left out because it takes whatever remains of the total.
    for (size_t i = 0; i + 1 < paper.size(); ++i) {
      const float bankValue = bank.records[paper[i].recordNumber - 1].value;
      EXPECT_EQ(paper[i].value, bankValue == 7 ? 3.5f : 0.5f);
    }
  }
  {
    // Values 1 and 0.3 shared into 1 point: factor 0.769; 0.25 steps.
    TypeDraw d({1, 0.3f}, 2, 4);
    auto& [pool, bank, random, paper, count] = d;
    ASSERT_TRUE(drawProportionalScores(pool, paper, count, 1, 1, bank, random));
    EXPECT_FLOAT_EQ(sumOf(paper), 1);
    // The first value is a whole number of quarters.
    EXPECT_EQ(paper[0].value * 4, std::round(paper[0].value * 4));
  }
  {
    TypeDraw d({0, 0}, 2, 1);
    auto& [pool, bank, random, paper, count] = d;
    // Both values are zero, so nothing is drawn and the count becomes 0.
    ASSERT_TRUE(drawProportionalScores(pool, paper, count, 10, 1, bank, random));
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(paper.empty());
  }
}

TEST(PaperDraw, ProportionalReadsTheValueFromTheBank) {
  Pool pool = poolOf({5, 5});  // the pool's values are not used for the shares
  FakeBank bank = bankOf({1, 3});
  SeededRandomizer random(1);
  std::vector<PaperQuestion> paper;
  int32_t count = 2;
  ASSERT_TRUE(drawProportionalScores(pool, paper, count, 8, 1, bank, random));
  // The bank's values 1 and 3 are shared into 8 points with factor 2, giving 2 and 6; the pool's
  // 5s play no part.
  for (const auto& q : paper) EXPECT_EQ(q.value, q.recordNumber == 1 ? 2.0f : 6.0f);
}

TEST(PaperDraw, NearAverageWidensTheToleranceByWholePoints) {
  // Target 6.5: first 5.5..7.5 (6 and 7), then nothing up to 3.5..9.5 (9).
  TypeDraw d({6, 7, 9, 12, 1}, 3, 5);
  auto& [pool, bank, random, paper, count] = d;
  ASSERT_TRUE(drawNearAverageScores(pool, paper, count, 20, bank, random));
  EXPECT_EQ(count, 3);
  std::multiset<int32_t> records;
  for (const auto& q : paper) records.insert(q.recordNumber);
  // Records 1, 2 and 3, worth 6, 7 and 9; the 12 and the 1 fall outside every tolerance reached.
  EXPECT_EQ(records, (std::multiset<int32_t>{1, 2, 3}));
  EXPECT_FLOAT_EQ(sumOf(paper), 20);  // 22 drawn, the last trimmed by 2
  EXPECT_EQ(paper.back().value, bank.records[paper.back().recordNumber - 1].value - 2);
}

TEST(PaperDraw, NearAverageScalesDownRatherThanGoBelowZero) {
  // Target 6.5; the tolerance grows to 7 and takes three: 39 points for
  // 20 would leave the last worth -6.
  TypeDraw d({13, 13, 13, 13, 13}, 3);
  auto& [pool, bank, random, paper, count] = d;
  ASSERT_TRUE(drawNearAverageScores(pool, paper, count, 20, bank, random));
  // All three 13s are scaled by 20/39, about 6.67 each, which comes out as 6.5; the last takes the
  // rest, 20 - 13 = 7.
  EXPECT_EQ(valuesOf(paper), (std::vector<float>{6.5f, 6.5f, 7}));
}

TEST(PaperDraw, PickNearTargetSkipsTheQuestionMovedIntoPlace) {
  Pool pool = poolOf({6, 6, 20});
  std::vector<PaperQuestion> paper;
  // Count 2, target 6, starting tolerance 0.5.
  pickNearTarget(pool, paper, 2, 6, 0.5);
  // Both 6s are taken, but the second only after the tolerance grew.
  ASSERT_EQ(paper.size(), 2u);
  EXPECT_EQ(pool.size(), 1u);
  // Far targets and huge tolerances end.
  Pool far = poolOf({1});
  std::vector<PaperQuestion> got;
  // Target 2e9 with tolerance 1: the loop still ends and takes the one question.
  pickNearTarget(far, got, 1, 2e9f, 1);
  EXPECT_EQ(got.size(), 1u);
  Pool none = poolOf({100});
  std::vector<PaperQuestion> missed;
  pickNearTarget(none, missed, 1, 2, 1);  // stops once the tolerance reaches the target
  EXPECT_TRUE(missed.empty());
}

// A pick k takes the k-th question still in the pool, as if each question
// picked were removed and the later ones moved up by one.
TEST(PaperDraw, PicksTakeTheKthQuestionLeft) {
  std::vector<float> values;
  // Values cycle 1, 2, 3, so many questions share each value and only position tells them apart.
  for (int i = 0; i < 40; ++i) values.push_back(float(1 + i % 3));
  for (unsigned seed : {1u, 7u, 99u}) {
    for (int32_t count : {1, 12, 40}) {
      Pool pool;
      FakeBank bank;
      for (size_t i = 0; i < values.size(); ++i) {
        pool.push_back({int32_t(i + 1), 1, values[i]});
        bank.add({1, values[i], 4, "A", "", ""});
      }
      // The same picks on a list that really closes up.
      SeededRandomizer reference(seed);
      std::vector<int32_t> left;
      for (const auto& h : pool) left.push_back(h.recordNumber);
      std::vector<int32_t> expected;
      for (int32_t i = 0; i < count; ++i) {
        // pick(n) gives a 1-based position among the n records left.
        const int k = reference.pick(int(left.size()));
        expected.push_back(left[size_t(k - 1)]);
        left.erase(left.begin() + (k - 1));
      }
      SeededRandomizer random(seed);
      std::vector<PaperQuestion> paper;
      int32_t n = count;
      // With the same seed, drawEqualScores must take the same records in the same order as the
      // reference.
      ASSERT_TRUE(drawEqualScores(pool, paper, n, 40, bank, random));
      std::vector<int32_t> drawn, kept;
      for (const auto& q : paper) drawn.push_back(q.recordNumber);
      for (const auto& h : pool) kept.push_back(h.recordNumber);
      EXPECT_EQ(drawn, expected) << seed << " " << count;
      EXPECT_EQ(kept, left) << "the rest stays in order";
    }
  }
}

TEST(PaperDraw, KeycountBelowOneIsStoredAsOne) {
  FakeBank bank;
  bank.add({1, 1, 0, "A", "", ""});
  bank.add({1, 1, -3, "B", "", ""});
  Pool pool = poolOf({1, 1});
  SeededRandomizer random(1);
  std::vector<PaperQuestion> paper;
  int32_t count = 2;
  // Keycounts 0 and -3 are both stored as 1.
  ASSERT_TRUE(drawEqualScores(pool, paper, count, 2, bank, random));
  for (const auto& q : paper) EXPECT_EQ(q.keycount, 1);
}

// A damaged bank's keycount must not make the answer text billions of
// blanks long: the sheet holds at most 99 options or blanks per question.
TEST(PaperDraw, KeycountAboveTheSheetsOptionsIsCut) {
  // 99 is the cap itself; 150 and INT32_MAX are both cut to it.
  const int32_t keycounts[] = {99, 150, 2147483647};
  for (int32_t keycount : keycounts) {
    SCOPED_TRACE(keycount);
    FakeBank bank;
    bank.add({5, 1, keycount, "a", "", ""});
    Pool pool = poolOf({1}, 5);
    SeededRandomizer random(1);
    std::vector<PaperQuestion> paper;
    int32_t count = 1;
    ASSERT_TRUE(drawEqualScores(pool, paper, count, 2, bank, random));
    ASSERT_EQ(paper.size(), 1u);
    EXPECT_EQ(paper[0].keycount, 99);
    // With no answers, the fill-in answer text is 98 tabs, one fewer than the 99 blanks it
    // separates.
    EXPECT_EQ(answerText(FillInSlot, paper[0], {}), std::string(98, '\t'));
  }
}

TEST(PaperDraw, WholePaperWithTheDefaultSettings) {
  FakeBank bank;
  bank.addMany(30, 1, 1);
  bank.addMany(15, 2, 2, 5, "BD");
  bank.addMany(15, 3, 1, 2, "√");
  bank.addMany(10, 5, 3, 2, "a\tb");
  bank.addMany(5, 7, 5);
  bank.add({4, 1, 1, "", "", ""});  // not a question type
  ExamSettings settings;
  PaperByType paper;
  SeededRandomizer random(11);
  ASSERT_TRUE(drawPaper(settings, paper, bank, random));
  // The fill-in slot got 7 questions: six 3s make 18, and the seventh would make 21, so it is cut
  // to 2 for a total of 20.
  EXPECT_EQ(settings.questionCount, (PerType<int32_t>{20, 10, 10, 7, 0}));
  // Twenty singles worth 2 each.
  EXPECT_EQ(valuesOf(paper[SingleSlot]), std::vector<float>(20, 2));
  EXPECT_EQ(valuesOf(paper[MultipleSlot]), std::vector<float>(10, 2));
  EXPECT_EQ(valuesOf(paper[TrueFalseSlot]), std::vector<float>(10, 2));
  EXPECT_EQ(valuesOf(paper[FillInSlot]), (std::vector<float>{3, 3, 3, 3, 3, 3, 2}));
  EXPECT_TRUE(paper[SubjectiveSlot].empty());
  // The type code is copied onto each question from its record.
  for (const auto& q : paper[MultipleSlot]) EXPECT_EQ(q.type, 2);
  // The bank is closed as often as it is opened over the whole paper.
  EXPECT_EQ(bank.opened, bank.closed);

  // The second paper starts from the counts the first left: fill-in keeps 7
  // questions, now shared proportionally.
  ASSERT_TRUE(drawPaper(settings, paper, bank, random));
  EXPECT_EQ(settings.questionCount[FillInSlot], 7);
  EXPECT_EQ(paper[FillInSlot].size(), 7u);
  EXPECT_FLOAT_EQ(sumOf(paper[FillInSlot]), 20);
}

TEST(PaperDraw, FailingBankLeavesThePaperAndCountsAlone) {
  FakeBank bank;
  bank.addMany(5, 1, 1);
  ExamSettings settings;
  PaperByType paper;
  paper[SingleSlot].resize(2);
  SeededRandomizer random(1);
  bank.opens = false;
  // A bank that cannot be opened makes drawPaper fail with the bank's own error text.
  EXPECT_FALSE(drawPaper(settings, paper, bank, random));
  EXPECT_EQ(bank.error(), "cannot open");
  bank.opens = true;
  // The third read fails partway through the draw.
  bank.failReadAt = 3;
  settings.questionCount = {5, 0, 0, 0, 0};
  EXPECT_FALSE(drawPaper(settings, paper, bank, random));
  // The paper from before, two default singles, is left as it was, and the requested count 5 is
  // not changed.
  EXPECT_EQ(paper[SingleSlot].size(), 2u);
  EXPECT_EQ(settings.questionCount[SingleSlot], 5);
  EXPECT_EQ(bank.opened, bank.closed);
}
