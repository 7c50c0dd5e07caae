#include "examrunner/grading.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/gbk.h"
#include "platform/lock_file.h"
#include "platform/text.h"
#include "testsupport/classroom.h"
#include "temp_dir.h"

using namespace examrunner;
using platform::gbk;

namespace {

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
  void add(int slot, const PaperQuestion& q, const QuestionAnswer& a) {
    paper[slot].push_back(q);
    answers[slot].push_back(a);
    settings.questionCount[slot] = static_cast<int32_t>(paper[slot].size());
  }
  GradedPaper() { settings.questionCount = {0, 0, 0, 0, 0}; }
};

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
    EXPECT_EQ(r.verdicts[i].captionColour, i % 2 == 0 ? kBlue : kRed);
  }
  EXPECT_EQ(g.paper[MultipleSlot][1].answer, "B");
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
  g.settings.typeTotal = {0, 0, 0, 0, 0};
  const GradeResult r = gradePaper(g.paper, g.settings, g.answers);
  EXPECT_EQ(r.verdicts[1].caption, gbk("第 2 题  √ [+0]"));
  EXPECT_EQ(r.totalLine, gbk("总分（不含主观题）0分,\r\n你得了0分"));
  EXPECT_EQ(scoreLine("t", "n", r), "t,n,0,0,0,0,0,0\r\n");
  EXPECT_EQ(sheetGroupCaption(1, -0.0f), gbk("第 1 题：（0分）"));
}

TEST(Grading, ScoresRoundToHalfPointsAndSubjectiveIsNeverGraded) {
  GradedPaper g;
  for (int i = 0; i < 3; ++i) g.add(SingleSlot, question(1, 0.75f, 2, "A"), checks({true}));  // 2.25
  g.add(SingleSlot, question(1, 0.75f, 2, "A"), checks({false, true}));
  for (int i = 0; i < 11; ++i) g.add(MultipleSlot, question(2, 0.25f, 2, "A"), checks({true}));  // 2.75
  g.add(SubjectiveSlot, question(7, 10, 1, "essay"), checks({true}));
  g.settings.typeTotal = {40, 20, 20, 20, 30};
  const GradeResult r = gradePaper(g.paper, g.settings, g.answers);
  EXPECT_EQ(r.earnedScores, (PerType<float>{2.5f, 3, 0, 0, 0}));
  EXPECT_EQ(r.total, 5.5f);
  EXPECT_EQ(r.verdicts.size(), 15u);  // the subjective question gets none
  EXPECT_EQ(g.paper[SubjectiveSlot][0].answer, "");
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
  EXPECT_EQ(sheetHeading(SingleSlot, 40), gbk("[单选题]（40分）"));
  EXPECT_EQ(sheetHeading(SubjectiveSlot, 0), gbk("[主观题]（0分）"));
  EXPECT_EQ(sheetGroupCaption(3, 2.5f), gbk("第 3 题：（2.5分）"));
  EXPECT_EQ(sheetGroupCaption(1, 20.0f / 3), gbk("第 1 题：（6.66667分）"));
  EXPECT_EQ(optionCaption(SingleSlot, 6), "F");
  EXPECT_EQ(optionCaption(TrueFalseSlot, 2), gbk("×"));
}

TEST(ScoreFile, LineBytes) {
  GradeResult r;
  r.earnedScores = {40, 17.5f, 20, 10, 0};
  r.total = 87.5f;
  EXPECT_EQ(scoreLine("20240315_093005", gbk("张三"), r), gbk("20240315_093005,张三,87.5,40,17.5,20,10,0\r\n"));
  EXPECT_EQ(scoreLine("20240315_093005", "", GradeResult{}), "20240315_093005,,0,0,0,0,0,0\r\n");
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
  for (const auto& [name, field] : cases) EXPECT_EQ(csvField(name), field) << name;
}

// The file as a common CSV reader sees it: the name is one field of eight.
TEST(ScoreFile, PythonCsvReadsAQuotedNameAsOneField) {
  const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  if (std::system((python + " -c pass >/dev/null 2>&1").c_str()) != 0) GTEST_SKIP() << "python3 is not installed";
  examtest::TempDir dir;
  const std::string path = scoreFilePath(dir.path());
  GradeResult r;
  r.earnedScores = {40, 17.5f, 20, 10, 0};
  r.total = 87.5f;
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
  EXPECT_EQ(seen, "8:姓名|8:李\r\n四|8:张,三 \"x\"");
}

TEST(ScoreFile, NewestLineIsInsertedAtByte50) {
  examtest::TempDir dir;
  const std::string path = scoreFilePath(dir.path());
  const std::string header = scoreFileHeader();
  ASSERT_EQ(header.size(), 49u);
  EXPECT_EQ(appendScoreLine(path, "one\r\n"), std::nullopt);
  EXPECT_EQ(platform::read_file(path), header + "\rone\r\n\n\r\n");
  EXPECT_EQ(appendScoreLine(path, "two\r\n"), std::nullopt);
  EXPECT_EQ(platform::read_file(path), header + "\rtwo\r\none\r\n\n\r\n");

  // Content shorter than the header keeps its bytes after an inserted header.
  const std::string short48(48, 'x');
  platform::write_file(path, short48);
  EXPECT_EQ(appendScoreLine(path, "new\r\n"), std::nullopt);
  EXPECT_EQ(platform::read_file(path), header + "\rnew\r\n\n\r\n" + short48);
}

// A class writing into one folder at once: every line is kept, once, in the
// file's layout (the header, the lines, the line ends pushed to the end).
TEST(ScoreFile, ThirtyClientsAtOnceKeepEveryLine) {
  examtest::TempDir dir;
  const std::string path = scoreFilePath(dir.path());
  const int kClients = 30;
  const auto said = examtest::runAtOnce(kClients, [&](int i) {
    return appendScoreLine(path, "20240315_0930" + std::to_string(10 + i) + ",c" + std::to_string(i) + ",1,1,0,0,0,0\r\n")
        .value_or("");
  });
  for (const std::string& s : said) EXPECT_EQ(s, "");
  const std::string file = platform::read_file(path).value_or("");
  const std::string header = scoreFileHeader() + "\r";
  ASSERT_EQ(file.substr(0, header.size()), header);
  ASSERT_GE(file.size(), header.size() + 3);
  EXPECT_EQ(file.substr(file.size() - 3), "\n\r\n");
  const auto lines = platform::split_text(file.substr(header.size(), file.size() - header.size() - 3), "\r\n");
  std::set<std::string> names;
  for (const std::string& l : lines) names.insert(l.substr(16, l.find(',', 16) - 16));
  EXPECT_EQ(lines.size(), size_t(kClients));
  EXPECT_EQ(names.size(), size_t(kClients));
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(names.count("c" + std::to_string(i)), 1u) << i;
}

// A writer that cannot get the lock in time says so, and writes nothing.
TEST(ScoreFile, ALockHeldElsewhereIsWaitedForAndNamed) {
  examtest::TempDir dir;
  const std::string path = scoreFilePath(dir.path());
  platform::LockFile other;
  ASSERT_EQ(other.open(scoreLockPath(path)), 0);
  ASSERT_EQ(other.try_lock(), 0);
  const auto start = std::chrono::steady_clock::now();
  auto error = appendScoreLine(path, "x\r\n");
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("另一个考试程序正在写入成绩"), std::string::npos) << *error;
  EXPECT_GE(waited, std::chrono::milliseconds(kScoreLockWaitMs - 100));
  EXPECT_FALSE(platform::file_exists(path));
  // Let go, and the next writer gets in.
  other.close();
  EXPECT_EQ(appendScoreLine(path, "x\r\n"), std::nullopt);
  EXPECT_EQ(platform::read_file(path), scoreFileHeader() + "\rx\r\n\n\r\n");
}

using examtest::becomeAccount;

// The score lines of a file in its layout (the header, the lines, the line
// ends pushed to the end), or a note of what is wrong with it.
std::vector<std::string> scoreLinesOf(const std::string& file, std::string* wrong) {
  const std::string header = scoreFileHeader() + "\r";
  if (file.size() < header.size() + 3 || file.compare(0, header.size(), header) != 0 ||
      file.compare(file.size() - 3, 3, "\n\r\n") != 0) {
    *wrong = "not a score file: " + file;
    return {};
  }
  return platform::split_text(file.substr(header.size(), file.size() - header.size() - 3), "\r\n");
}

// A class under three accounts of its own (numbers nobody has; CI runs as
// root, who may write anything) hands in into one folder: a plain one and
// one with the sticky bit, as /tmp and many class folders are, where no
// account may replace another's file. Whatever their umask, one after the
// other and all at once, every line is kept, once and whole.
TEST(ScoreFile, EveryAccountsLineIsKeptInASharedFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other accounts";
  const uid_t accounts[] = {47101, 47102, 47103};
  const struct {
    mode_t folder, umask;
    bool atOnce;
    int handIns;  // shared out over the three accounts in turn
  } cases[] = {{0777, 022, false, 3},  {01777, 022, false, 3}, {01777, 077, false, 6}, {0777, 077, false, 6},
               {01777, 022, true, 6},  {01777, 077, true, 6},  {0777, 022, true, 6}};
  for (const auto& c : cases) {
    char what[80];
    std::snprintf(what, sizeof what, "%d hand-ins, folder %04o, umask %03o, %s", c.handIns, unsigned(c.folder),
                  unsigned(c.umask), c.atOnce ? "at once" : "in turn");
    SCOPED_TRACE(what);
    char pattern[] = "/tmp/qs-class-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    ASSERT_EQ(chmod(dir.c_str(), c.folder), 0);
    const std::string path = scoreFilePath(dir);
    const auto handIn = [&](int i) -> std::string {
      if (!becomeAccount(accounts[i % 3])) return "cannot become account " + std::to_string(accounts[i % 3]);
      umask(c.umask);
      const std::string line = "20240315_0930" + std::to_string(10 + i) + ",s" + std::to_string(i) + ",1,1,0,0,0,0\r\n";
      return appendScoreLine(path, line).value_or("");
    };
    std::vector<std::string> said;
    if (c.atOnce) {
      said = examtest::runAtOnce(c.handIns, handIn);
    } else {
      for (int i = 0; i < c.handIns; ++i)
        for (auto& s : examtest::runAtOnce(1, [&](int) { return handIn(i); })) said.push_back(s);
    }
    for (const std::string& s : said) EXPECT_EQ(s, "");
    std::string wrong;
    const auto lines = scoreLinesOf(platform::read_file(path).value_or(""), &wrong);
    EXPECT_EQ(wrong, "");
    std::multiset<std::string> names;
    for (const std::string& l : lines) names.insert(l.substr(16, l.find(',', 16) - 16));
    EXPECT_EQ(lines.size(), size_t(c.handIns)) << what << ": " << lines.size() << " lines kept";
    for (int i = 0; i < c.handIns; ++i) EXPECT_EQ(names.count("s" + std::to_string(i)), 1u) << i;
    std::filesystem::remove_all(dir);
  }
}

// A student whose line cannot be kept is told why, naming the file or
// folder at fault (as another account: root may write anything).
TEST(ScoreFile, ARefusalNamesItsCauseAndFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  char pattern[] = "/tmp/qs-refused-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string path = scoreFilePath(dir);
  const std::string lockPath = scoreLockPath(path);
  const struct {
    const char* what;
    mode_t folder, lock, file;  // 0: no such file; 0777: a link to a file; files are account 47101's
    std::string said;
  } cases[] = {
      {"a folder the account may not write", 0755, 0, 0, "没有写入文件夹 " + dir + " 的权限"},
      {"a lock file it may not open", 0777, 0600, 0, "锁文件 " + lockPath + " 打不开（没有权限）"},
      {"another account's file in a sticky folder", 01777, 0666, 0644,
       "文件属于账户 47101，本账户没有写入它的权限，文件夹 " + dir + " 只许文件的主人替换它"},
      {"another account's file in a folder it may not write", 0755, 0666, 0644,
       "文件属于账户 47101，本账户没有写入它的权限，也没有写入文件夹 " + dir + " 的权限"},
      {"a lock file it may only read, in a sticky folder", 01777, 0644, 0666,
       "锁文件 " + lockPath + " 属于账户 47101，本账户不能写入它，文件夹 " + dir + " 只许文件的主人替换它"},
      {"another account's link to a file, in a sticky folder", 01777, 0666, 0777, "是一个符号链接，不会顺着它写入"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(chmod(dir.c_str(), c.folder), 0);
    for (const auto& [file, mode] : {std::pair(lockPath, c.lock), std::pair(path, c.file)}) {
      std::filesystem::remove(file);
      if (mode == 0777) {
        ASSERT_TRUE(platform::write_file(dir + "/target", scoreFileHeader() + "\rold\r\n\n\r\n"));
        ASSERT_EQ(chmod((dir + "/target").c_str(), 0666), 0);
        ASSERT_EQ(symlink("target", file.c_str()), 0);
        ASSERT_EQ(lchown(file.c_str(), 47101, 47101), 0);
        continue;
      }
      if (!mode) continue;
      ASSERT_TRUE(platform::write_file(file, file == path ? scoreFileHeader() + "\rold\r\n\n\r\n" : ""));
      ASSERT_EQ(chown(file.c_str(), 47101, 47101), 0);
      ASSERT_EQ(chmod(file.c_str(), mode), 0);
    }
    const auto said = examtest::runAtOnce(1, [&](int) -> std::string {
      if (!becomeAccount(47103)) return "cannot become another account";
      return appendScoreLine(path, "x\r\n").value_or("");
    });
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "成绩无法记入文件 " + path + "：" + c.said);
    if (c.file) {
      EXPECT_EQ(platform::read_file(path), scoreFileHeader() + "\rold\r\n\n\r\n");
    }
  }
  std::filesystem::remove_all(dir);
}

// Students' clients that die while they write the file in place (in a
// sticky folder, the file another account's) lose nobody's line: once a
// client's new content is safe beside the file, the next writer finishes
// its work, its line included; dying before that leaves the file as it was.
TEST(ScoreFile, WritersThatDieHalfWayLoseNoLine) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other accounts";
  // How each client dies in turn: true after keeping its new content, with
  // half the file written; false while keeping it.
  const std::vector<bool> cases[] = {{true}, {false}, {true, false}, {true, true}, {false, true}};
  for (const auto& deaths : cases) {
    SCOPED_TRACE(::testing::PrintToString(deaths));
    char pattern[] = "/tmp/qs-died-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    const std::string path = scoreFilePath(dir);
    const auto handIn = [&](uid_t account, const std::string& name, std::optional<bool> contentSafe) {
      return examtest::runAtOnce(1, [&](int) -> std::string {
        if (!becomeAccount(account)) return "cannot become another account";
        if (contentSafe)
          platform::set_in_place_hook_for_tests([&](const std::string& file, std::string_view bytes) {
            if (*contentSafe) {
              const int fd = open(file.c_str(), O_WRONLY);
              (void)!pwrite(fd, bytes.data(), bytes.size() / 2, 0);
            } else {
              struct stat st {};
              stat(scoreLockPath(file).c_str(), &st);
              (void)!truncate(scoreLockPath(file).c_str(), st.st_size / 2);
            }
            _exit(9);
          });
        return appendScoreLine(path, "20240315_093000," + name + ",1,1,0,0,0,0\r\n").value_or("");
      })[0];
    };
    EXPECT_EQ(handIn(47101, "first", std::nullopt), "");
    std::vector<std::string> expected = {"first"};
    for (size_t i = 0; i < deaths.size(); ++i) {
      const std::string before = platform::read_file(path).value_or("");
      const std::string name = "dead" + std::to_string(i);
      EXPECT_EQ(handIn(47102 + i % 2, name, deaths[i]), "a process ended without a report");
      if (deaths[i]) expected.insert(expected.begin(), name);
      if (!deaths[i] && i == 0) {
        EXPECT_EQ(platform::read_file(path), before);
      }
    }
    EXPECT_EQ(handIn(47104, "next", std::nullopt), "");
    EXPECT_EQ(handIn(47101, "last", std::nullopt), "");  // the owner, who replaces the file
    expected.insert(expected.begin(), {"last", "next"});
    std::string wrong;
    const auto lines = scoreLinesOf(platform::read_file(path).value_or(""), &wrong);
    EXPECT_EQ(wrong, "");
    std::vector<std::string> names;
    for (const std::string& l : lines) names.push_back(l.substr(16, l.find(',', 16) - 16));
    EXPECT_EQ(names, expected);
    std::filesystem::remove_all(dir);
  }
}

TEST(ScoreFile, UnsavedScoreNamesTheStudentAndTheScores) {
  GradeResult r;
  r.earnedScores = {40, 17.5f, 20, 10, 0};
  r.total = 87.5f;
  EXPECT_EQ(unsavedScoreMessage("成绩无法记入文件 /a/成绩.csv：磁盘已满", "张三", r),
            "成绩无法记入文件 /a/成绩.csv：磁盘已满\n\n请老师记下这次成绩：姓名 张三，总分 87.5（单选题 40，复选题 17.5，"
            "判断题 20，填空题 10）");
}

TEST(ScoreFile, FailureIsReported) {
  examtest::TempDir dir;
  auto error = appendScoreLine(dir.path(), "x\r\n");  // a folder
  ASSERT_TRUE(error);
  EXPECT_NE(error->find(dir.path()), std::string::npos);
  EXPECT_TRUE(appendScoreLine(dir.path() + "/missing/成绩.csv", "x\r\n"));
}
