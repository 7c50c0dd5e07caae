/*
 * Tests grading an answer sheet against a paper, plus the score file. answerText turns checkboxes
 * or blanks into an answer text. gradePaper compares each answer with its key, writes the answer
 * back into the paper, and returns verdicts with GBK captions, per-type scores rounded to half
 * points, a total and a total line. Caption, heading and screen-reader texts are checked alone.
 * The score file tests cover line bytes, CSV quoting, appending, and the message shown when a
 * score cannot be saved. GradedPaper builds questions, answers and settings counts together so
 * they stay in step.
 */
#include "examrunner/grading.h"
#include "examrunner/score_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/gbk.h"
#include "platform/text.h"
#include "temp_dir.h"

using namespace examrunner;
using platform::gbk;

namespace {

// Sets only the fields grading reads.
PaperQuestion question(int32_t type, float value, int32_t keycount, const std::string& key) {
  PaperQuestion q;
  q.type = type;
  q.value = value;
  q.keycount = keycount;
  q.key = key;
  return q;
}

// A paper with one question per graded type, or the given questions.
struct GradedPaper {
  PaperByType paper;
  ExamSettings settings;
  SheetAnswers answers;
  // The slot's question count in settings is kept equal to the questions added, so the count
  // gradePaper is given matches the paper.
  void add(int slot, const PaperQuestion& q, const QuestionAnswer& a) {
    paper[slot].push_back(q);
    answers[slot].push_back(a);
    settings.questionCount[slot] = static_cast<int32_t>(paper[slot].size());
  }
  // All counts start at zero so that slots without added questions are empty instead of taking the
  // default counts.
  GradedPaper() { settings.questionCount = {0, 0, 0, 0, 0}; }
};

// checks fills only the checkbox list, and blanks fills only the blank texts.
QuestionAnswer checks(std::vector<bool> c) { return {std::move(c), {}}; }
QuestionAnswer blanks(std::vector<std::string> b) { return {{}, std::move(b)}; }

}  // namespace

TEST(Grading, AnswerTextsFromTheSheet) {
  struct Case {
    int slot;
    int32_t keycount;
    QuestionAnswer answer;
    std::string text;
  };
  // Boxes past keycount are ignored. Multiple choice joins letters in box order. True/false always
  // has two options, with √ when both are checked. Fill-in joins blanks with tabs, padded to
  // keycount. Subjective questions give nothing.
  const Case cases[] = {
      {SingleSlot, 4, checks({false, true, false, true}), "B"},
      {SingleSlot, 4, checks({}), ""},
      {SingleSlot, 2, checks({false, false, true}), ""},  // past keycount: not read
      {MultipleSlot, 5, checks({true, false, true, true}), "ACD"},
      {MultipleSlot, 5, checks({false}), ""},
      {TrueFalseSlot, 4, checks({false, true}), gbk("×")},  // always two options
      {TrueFalseSlot, 1, checks({true, true}), gbk("√")},
      {FillInSlot, 3, blanks({"a", "", "c"}), "a\t\tc"},
      {FillInSlot, 3, blanks({"a"}), "a\t\t"},
      {SubjectiveSlot, 1, checks({true}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(answerText(c.slot, question(kTypeCodes[c.slot], 1, c.keycount, ""), c.answer), c.text);
  }
}

TEST(Grading, ChoiceVerdictsCompareByteForByte) {
  GradedPaper g;
  g.add(SingleSlot, question(1, 2, 4, "B"), checks({false, true}));
  g.add(SingleSlot, question(1, 2, 4, "B"), checks({}));
  g.add(MultipleSlot, question(2, 2.5f, 4, "BD"), checks({false, true, false, true}));
  g.add(MultipleSlot, question(2, 2.5f, 4, "BD"), checks({false, true}));
  g.add(TrueFalseSlot, question(3, 1, 2, gbk("√")), checks({true, false}));
  g.add(TrueFalseSlot, question(3, 1, 2, gbk("√")), checks({false, true}));
  const GradeResult r = gradePaper(g.paper, g.settings, g.answers);
  ASSERT_EQ(r.verdicts.size(), 6u);
  const std::string captions[] = {
      gbk("第 1 题  √ [+2]"),     gbk("第 2 题  × [-2]正确答案：B"),
      gbk("第 3 题  √ [+2.5]"),   gbk("第 4 题  × [-2.5]正确答案：BD"),
      gbk("第 5 题   √ [+1]"),    gbk("第 6 题   × [-1]正确答案：√"),
  };
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.verdicts[i].number, i + 1);
    EXPECT_EQ(r.verdicts[i].caption, captions[i]);
    // Right captions are blue and wrong ones red; the cases alternate right and wrong.
    EXPECT_EQ(r.verdicts[i].captionColour, i % 2 == 0 ? kBlue : kRed);
  }
  // The graded answer is written back into the paper.
  EXPECT_EQ(g.paper[MultipleSlot][1].answer, "B");
  // A wrong answer earns 0, though its caption shows the value with a minus sign: 2 + 2.5 + 1 =
  // 5.5.
  EXPECT_EQ(r.earnedScores, (PerType<float>{2, 2.5f, 1, 0, 0}));
  EXPECT_EQ(r.total, 5.5f);
}

TEST(Grading, FillInBlanksEarnPartialCredit) {
  struct Case {
    const char* name;
    float value;
    std::string key;
    std::vector<std::string> blanks;
    int32_t keycount;
    Verdict verdict;
    std::vector<bool> right;
    float earned;
    std::string caption;
  };
  // Each right blank earns value/keycount. With three blanks worth 3 in all and two right, 1 + 1 =
  // 2 is earned and the verdict is Partial.
  const Case cases[] = {
      {"right wrong right", 3, "a\tb\tc", {"a", "x", "c"}, 3, Verdict::Partial, {true, false, true}, 2,
       gbk("第 1 题   ≈ [+2]答案见试卷")},
      {"all right", 3, "a\tb\tc", {"a", "b", "c"}, 3, Verdict::Right, {true, true, true}, 3, gbk("第 1 题   √ [+3]")},
      // Three shares of 0.2 add up to 0.20000002 in floats.
      {"all right, shares not exact", 0.2f, "a\tb\tc", {"a", "b", "c"}, 3, Verdict::Right, {true, true, true}, 0.2f,
       gbk("第 1 题   √ [+0.2]")},
      {"last blank empty", 3, "a\tb\tc", {"a", "b", ""}, 3, Verdict::Partial, {true, true}, 2,
       gbk("第 1 题   ≈ [+2]答案见试卷")},
      {"empty key", 2, "", {"a", "b"}, 2, Verdict::Wrong, {}, 0, gbk("第 1 题   × [-2]答案见试卷")},
      {"nothing right", 2, "a\tb", {"x", "y"}, 2, Verdict::Wrong, {false, false}, 0,
       gbk("第 1 题   × [-2]答案见试卷")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GradedPaper g;
    g.add(FillInSlot, question(5, c.value, c.keycount, c.key), blanks(c.blanks));
    const GradeResult r = gradePaper(g.paper, g.settings, g.answers);
    ASSERT_EQ(r.verdicts.size(), 1u);
    EXPECT_EQ(r.verdicts[0].verdict, c.verdict);
    EXPECT_EQ(r.verdicts[0].blankRight, c.right);
    EXPECT_EQ(r.verdicts[0].caption, c.caption);
    EXPECT_EQ(r.earnedScores[FillInSlot], round_to_half(c.earned));  // recorded to half points
  }
}

// Negative values from a bank can sum or round to a negative zero, which
// must read "0" on the sheet, in the total line and in the score file.
TEST(Grading, NegativeZeroIsShownAsZero) {
  GradedPaper g;
  g.add(SingleSlot, question(1, -0.2f, 2, "A"), checks({true}));  // -0.2 rounds to -0
  g.add(MultipleSlot, question(2, -0.0f, 2, "A"), checks({true}));
  // With zero totals the total line reads 0 in both places.
  g.settings.typeTotal = {0, 0, 0, 0, 0};
  const GradeResult r = gradePaper(g.paper, g.settings, g.answers);
  EXPECT_EQ(r.verdicts[1].caption, gbk("第 2 题  √ [+0]"));
  EXPECT_EQ(r.totalLine, gbk("总分（不含主观题）0分,\r\n你得了0分"));
  // The fields are the time, the name, the total, then the five per-type scores.
  EXPECT_EQ(scoreLine("t", "n", r), "t,n,0,0,0,0,0,0\r\n");
  EXPECT_EQ(sheetGroupCaption(1, -0.0f), gbk("第 1 题：（0分）"));
}

TEST(Grading, ScoresRoundToHalfPointsAndSubjectiveIsNeverGraded) {
  GradedPaper g;
  // 3 × 0.75 = 2.25 rounds to 2.5, and the wrong fourth answer adds nothing.
  for (int i = 0; i < 3; ++i) g.add(SingleSlot, question(1, 0.75f, 2, "A"), checks({true}));  // 2.25
  g.add(SingleSlot, question(1, 0.75f, 2, "A"), checks({false, true}));
  // 11 × 0.25 = 2.75 rounds to 3, so the total is 2.5 + 3 = 5.5.
  for (int i = 0; i < 11; ++i) g.add(MultipleSlot, question(2, 0.25f, 2, "A"), checks({true}));  // 2.75
  g.add(SubjectiveSlot, question(7, 10, 1, "essay"), checks({true}));
  g.settings.typeTotal = {40, 20, 20, 20, 30};
  const GradeResult r = gradePaper(g.paper, g.settings, g.answers);
  EXPECT_EQ(r.earnedScores, (PerType<float>{2.5f, 3, 0, 0, 0}));
  EXPECT_EQ(r.total, 5.5f);
  EXPECT_EQ(r.verdicts.size(), 15u);  // the subjective question gets none
  EXPECT_EQ(g.paper[SubjectiveSlot][0].answer, "");
  // The stated total sums every type but subjective: 40 + 20 + 20 + 20 = 100.
  EXPECT_EQ(r.totalLine, gbk("总分（不含主观题）100分,\r\n你得了5.5分"));

  // Totals from the settings file can be as large as an int holds.
  g.settings.typeTotal = {2147483647, 2147483647, 1, 0, 5};
  EXPECT_EQ(gradePaper(g.paper, g.settings, g.answers).totalLine,
            gbk("总分（不含主观题）4294967295分,\r\n你得了5.5分"));
}

// A screen reader reads each graded answer with the verdict its question's
// caption shows: right, or wrong with the key as the options read.
TEST(Grading, GradedAnswersReadTheirVerdict) {
  GradedPaper g;
  g.add(SingleSlot, question(1, 2, 4, "B"), checks({false, true}));
  g.add(SingleSlot, question(1, 2, 4, "B"), checks({true}));
  g.add(MultipleSlot, question(2, 2, 4, "AC"), checks({true}));
  g.add(TrueFalseSlot, question(3, 1, 2, gbk("√")), checks({false, true}));
  g.add(FillInSlot, question(5, 2, 3, "a\tb\tc"), blanks({"a", "x"}));
  g.add(SingleSlot, question(1, 2, 4, ""), checks({true}));
  const GradeResult r = gradePaper(g.paper, g.settings, g.answers);
  ASSERT_EQ(r.verdicts.size(), 6u);
  // The verdicts come in sheet order: single, multiple, true/false, fill-in.
  const PaperQuestion* q[] = {&g.paper[SingleSlot][0], &g.paper[SingleSlot][1], &g.paper[SingleSlot][2],
                              &g.paper[MultipleSlot][0], &g.paper[TrueFalseSlot][0], &g.paper[FillInSlot][0]};
  // j is the 1-based option or blank index within the verdict's question.
  struct Case {
    int verdict, j;
    const char* name;
  } cases[] = {
      {0, 2, "第 1 题 B，对"},
      {0, 1, "第 1 题 A，对"},
      {1, 1, "第 2 题 A，错，正确答案 B"},
      {2, 3, "第 3 题 C，错"},  // a question without a key
      {3, 2, "第 4 题 B，错，正确答案 A C"},
      {4, 2, "第 5 题 × 错，错，正确答案 √ 对"},
      {5, 1, "第 6 题 第 1 空，对"},
      {5, 2, "第 6 题 第 2 空，错，答案见试卷"},
      {5, 3, "第 6 题 第 3 空，错，答案见试卷"},  // left empty: not compared
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gradedAnswerName(r.verdicts[c.verdict], *q[c.verdict], c.j), gbk(c.name));
  }
}

TEST(Grading, SheetTexts) {
  // A heading is the type name in brackets, followed by the points in parentheses.
  EXPECT_EQ(sheetHeading(SingleSlot, 40), gbk("[单选题]（40分）"));
  EXPECT_EQ(sheetHeading(SubjectiveSlot, 0), gbk("[主观题]（0分）"));
  EXPECT_EQ(sheetGroupCaption(3, 2.5f), gbk("第 3 题：（2.5分）"));
  // Values print with six significant digits: 20/3 gives 6.66667.
  EXPECT_EQ(sheetGroupCaption(1, 20.0f / 3), gbk("第 1 题：（6.66667分）"));
  // Options are lettered from A, so 6 gives F, while true/false option 2 is ×.
  EXPECT_EQ(optionCaption(SingleSlot, 6), "F");
  EXPECT_EQ(optionCaption(TrueFalseSlot, 2), gbk("×"));
}

TEST(ScoreFile, LineBytes) {
  GradeResult r;
  r.earnedScores = {40, 17.5f, 20, 10, 0};
  r.total = 87.5f;
  EXPECT_EQ(scoreLine("20240315_093005", gbk("张三"), r), gbk("20240315_093005,张三,87.5,40,17.5,20,10,0\r\n"));
  EXPECT_EQ(scoreLine("20240315_093005", "", GradeResult{}), "20240315_093005,,0,0,0,0,0,0\r\n");
  // A name with a line break is quoted so the line does not split.
  EXPECT_EQ(scoreLine("t", "a\r\nb", GradeResult{}), "t,\"a\r\nb\",0,0,0,0,0,0\r\n");
  EXPECT_EQ(scoreFileHeader().size(), 49u);
}

TEST(ScoreFile, NamesThatWouldSplitTheLineAreQuoted) {
  const std::pair<std::string, std::string> cases[] = {
      {gbk("张三"), gbk("张三")},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"a\nb", "\"a\nb\""},
      {"a\rb", "\"a\rb\""},
      {gbk("张,三 \"x\""), gbk("\"张,三 \"\"x\"\"\"")},
  };
  // A name is quoted only when it contains a comma, a quote, CR or LF, and inner quotes are
  // doubled. An empty name stays empty.
  for (const auto& [name, field] : cases) EXPECT_EQ(csvField(name), field) << name;
}

// The file as a common CSV reader sees it: the name is one field of eight.
TEST(ScoreFile, PythonCsvReadsAQuotedNameAsOneField) {
  // The test prefers an executable /usr/bin/python3, otherwise uses python3 from PATH, and skips
  // when neither runs.
  const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  if (std::system((python + " -c pass >/dev/null 2>&1").c_str()) != 0) GTEST_SKIP() << "python3 is not installed";
  examtest::TempDir dir;
  const std::string path = scoreFilePath(dir.path());
  GradeResult r;
  r.earnedScores = {40, 17.5f, 20, 10, 0};
  r.total = 87.5f;
  // appendScoreLine returns nullopt on success and an error otherwise.
  ASSERT_EQ(appendScoreLine(path, scoreLine("20240315_093005", gbk("张,三 \"x\""), r)), std::nullopt);
  ASSERT_EQ(appendScoreLine(path, scoreLine("20240316_080000", gbk("李\r\n四"), r)), std::nullopt);
  const std::string script =
      "import csv,sys\n"
      "rows=[r for r in csv.reader(open(sys.argv[1],encoding='gbk',newline='')) if r]\n"
      "sys.stdout.write('|'.join(str(len(r))+':'+r[1] for r in rows))\n";
  const std::string cmd = "PYTHONIOENCODING=utf-8 " + python + " -c \"" + script + "\" '" + path + "'";
  FILE* out = popen(cmd.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string seen;
  char buf[256];
  for (size_t n; (n = fread(buf, 1, sizeof buf, out)) > 0;) seen.append(buf, n);
  ASSERT_EQ(pclose(out), 0);
  // Every row, the header included, must have eight fields, and both awkward names come back
  // whole.
  EXPECT_EQ(seen, "8:姓名|8:李\r\n四|8:张,三 \"x\"");
}

TEST(ScoreFile, UnsavedScoreNamesTheStudentAndTheScores) {
  GradeResult r;
  r.earnedScores = {40, 17.5f, 20, 10, 0};
  r.total = 87.5f;
  // The message gives the error, a blank line, then the name, the total and the four graded types;
  // the subjective score is not shown.
  EXPECT_EQ(unsavedScoreMessage("成绩无法记入文件 /a/成绩.csv：磁盘已满", "张三", r),
            "成绩无法记入文件 /a/成绩.csv：磁盘已满\n\n请老师记下这次成绩：姓名 张三，总分 87.5（单选题 40，复选题 17.5，"
            "判断题 20，填空题 10）");
}
