// Grading a paper from the student's answers: answer texts, per-type earned
// points with partial credit for fill-in blanks, the verdict captions and
// colours of the answer sheet, and the score line for "成绩.csv"
// (score_file.h keeps the file).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "examrunner/exam_settings.h"
#include "examrunner/paper.h"
#include "platform/dialogs.h"

namespace examrunner {

// What the window read from one question's controls on the answer sheet.
struct QuestionAnswer {
  // Option j (index j - 1) checked: single and multiple choice (keycount
  // options), true/false (two options: "√", "×").
  std::vector<bool> checked;
  // Text (GBK) of blank j (index j - 1): fill-in.
  std::vector<std::string> blanks;
};
// Per type, per question in paper order (subjective entries are ignored;
// missing entries count as unanswered).
using SheetAnswers = PerType<std::vector<QuestionAnswer>>;

// Caption (GBK) of option j (1-based) of a question of the slot on the sheet:
// "A", "B", ... for single and multiple choice, "√"/"×" for true/false.
std::string optionCaption(int slot, int j);

// What screen readers call option j of question `number` (GBK): the question
// and the option, "第 2 题 A", "第 6 题 √ 对", "第 8 题 第 2 空".
std::string answerName(int slot, int number, int j);

// Sheet texts (GBK): the type heading "[单选题]（40分）" and a question
// group's caption "第 3 题：（2.5分）".
std::string sheetHeading(int slot, int32_t typeTotal);
std::string sheetGroupCaption(int number, float value);

// The answer text of one question from its controls (see paper.h `answer`):
// the first checked option's caption; all checked captions joined; the
// blanks joined by TAB (keycount of them, missing ones empty).
std::string answerText(int slot, const PaperQuestion& q, const QuestionAnswer& a);

// Writes the answer texts of every graded type into the paper.
void collectAnswers(PaperByType& paper, const ExamSettings& settings, const SheetAnswers& answers);

enum class Verdict { Right, Wrong, Partial };

// How the sheet shows one graded question.
struct QuestionVerdict {
  int number = 0;              // running question number N on the sheet
  int slot = 0;
  Verdict verdict = Verdict::Wrong;
  std::string caption;         // GBK group caption
  platform::Colour captionColour;
  // Fill-in: for each compared blank j (index j - 1) whether it is right;
  // right blanks get blue text, wrong ones white text on red. Blanks past
  // the end are left as they are.
  std::vector<bool> blankRight;
};

// What screen readers call answer j of a graded question (GBK): its name
// (answerName) and the verdict the sheet shows, "第 1 题 A，对",
// "第 1 题 A，错，正确答案 B", "第 8 题 第 2 空，错，答案见试卷".
std::string gradedAnswerName(const QuestionVerdict& v, const PaperQuestion& q, int j);

inline constexpr platform::Colour kBlue{0, 0, 255};
inline constexpr platform::Colour kRed{255, 0, 0};
inline constexpr platform::Colour kWhite{255, 255, 255};
inline constexpr platform::Colour kViolet{144, 0, 255};

struct GradeResult {
  // Earned points per type, the four graded ones rounded to half points;
  // the subjective entry is always 0.
  PerType<float> earnedScores{};
  float total = 0;  // sum of the four rounded scores
  std::vector<QuestionVerdict> verdicts;  // graded questions in sheet order
  // "总分（不含主观题）…分,\r\n你得了…分" (GBK), drawn under the sheet.
  std::string totalLine;
};

// A fill-in question's blanks compared with its key: each right blank earns
// value / (number of keys) as a 32-bit float; all blanks right earn exactly
// the value. Shared by grading and the report page.
struct BlankScore {
  std::vector<bool> right;  // compared blanks
  float earned = 0;
};
BlankScore scoreBlanks(const PaperQuestion& q);

// Collects the answers into the paper and grades it.
GradeResult gradePaper(PaperByType& paper, const ExamSettings& settings, const SheetAnswers& answers);

// A CSV field (GBK): as it is, or quoted with its quotes doubled when it
// holds a comma, a double quote or a line break.
std::string csvField(const std::string& text);
// One score line (GBK) with its CR LF: time stamp, name, total, the four
// scores and 0 for subjective.
std::string scoreLine(const std::string& timestamp, const std::string& name, const GradeResult& result);
// The box text for a score that could not be recorded (UTF-8): the cause,
// then the student's name (UTF-8) and scores, for the teacher to write down.
std::string unsavedScoreMessage(const std::string& why, const std::string& name, const GradeResult& result);

}  // namespace examrunner
