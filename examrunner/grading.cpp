/*
 * Grades a drawn paper and builds the texts shown and saved for it. gradePaper first runs
 * collectAnswers, which turns each shown question's sheet state into answer text. It then compares
 * the choice types' answers with their keys and scores fill-ins blank by blank with scoreBlanks,
 * numbering verdicts across slots in slot order. The verdicts feed gradedAnswerName; the per-slot
 * scores and the total feed scoreLine and unsavedScoreMessage. Subjective questions get neither
 * answer text nor score, since every loop stops at FillInSlot.
 */
#include "examrunner/grading.h"

#include <algorithm>
#include <cmath>

#include "platform/gbk.h"
#include "platform/text.h"

namespace examrunner {
namespace {

using platform::float_to_text;
using platform::gbk;
using platform::int_to_text;

// The questions of a slot that are on the paper.
size_t shownCount(const PaperByType& paper, const ExamSettings& settings, int slot) {
  // A negative count counts as zero, and a slot holding fewer questions than its count shows only
  // those it holds.
  return std::min(paper[slot].size(), static_cast<size_t>(std::max<int32_t>(0, settings.questionCount[slot])));
}

QuestionVerdict choiceVerdict(int n, int slot, const PaperQuestion& q, bool right) {
  // True/false captions carry one space more than the choice types.
  const std::string gap = gbk(slot == TrueFalseSlot ? " 题   " : " 题  ");
  QuestionVerdict v;
  v.number = n;
  v.slot = slot;
  const std::string head = gbk("第 ") + int_to_text(n) + gap;
  if (right) {
    v.verdict = Verdict::Right;
    v.caption = head + gbk("√ [+") + float_to_text(q.value) + "]";
    v.captionColour = kBlue;
  } else {
    v.verdict = Verdict::Wrong;
    v.caption = head + gbk("× [-") + float_to_text(q.value) + gbk("]正确答案：") + q.key;
    v.captionColour = kRed;
  }
  return v;
}

QuestionVerdict fillInVerdict(int n, const PaperQuestion& q, const BlankScore& score) {
  QuestionVerdict v;
  v.number = n;
  v.slot = FillInSlot;
  v.blankRight = score.right;
  const std::string head = gbk("第 ") + int_to_text(n) + gbk(" 题   ");
  // Exact equality works because scoreBlanks sets earned to q.value itself when every blank is
  // right.
  if (score.earned == q.value) {
    v.verdict = Verdict::Right;
    v.caption = head + gbk("√ [+") + float_to_text(score.earned) + "]";
    v.captionColour = kBlue;
  } else if (std::fabs(score.earned) <= kScoreEpsilon) {
    v.verdict = Verdict::Wrong;
    v.caption = head + gbk("× [-") + float_to_text(q.value) + gbk("]答案见试卷");
    v.captionColour = kRed;
  } else {
    v.verdict = Verdict::Partial;
    v.caption = head + gbk("≈ [+") + float_to_text(score.earned) + gbk("]答案见试卷");
    v.captionColour = kViolet;
  }
  return v;
}

}  // namespace

std::string optionCaption(int slot, int j) {
  if (slot == TrueFalseSlot) return gbk(j == 1 ? "√" : "×");
  // j is 1-based: options 1, 2, 3 give A, B, C.
  return std::string(1, static_cast<char>('A' - 1 + j));
}

namespace {

// What option j reads as: its caption, and for true/false what the mark
// means (the marks alone are read as mathematical signs).
std::string optionName(int slot, int j) {
  if (slot == TrueFalseSlot) return optionCaption(slot, j) + gbk(j == 1 ? " 对" : " 错");
  return optionCaption(slot, j);
}

}  // namespace

std::string answerName(int slot, int number, int j) {
  const std::string question = gbk("第 ") + int_to_text(number) + gbk(" 题 ");
  if (slot == FillInSlot) return question + gbk("第 ") + int_to_text(j) + gbk(" 空");
  return question + optionName(slot, j);
}

std::string gradedAnswerName(const QuestionVerdict& v, const PaperQuestion& q, int j) {
  const std::string name = answerName(v.slot, v.number, j);
  const std::string right = name + gbk("，对"), wrong = name + gbk("，错");
  if (v.slot == FillInSlot) {
    // blankRight covers only the blanks scoreBlanks compared. A blank past it falls back to the
    // question's verdict, so it reads as right only when the whole question was.
    const bool ok = j <= static_cast<int>(v.blankRight.size()) ? v.blankRight[j - 1] : v.verdict == Verdict::Right;
    return ok ? right : wrong + gbk("，答案见试卷");
  }
  if (v.verdict == Verdict::Right) return right;
  // A wrong answer to a question with an empty key names no key.
  if (q.key.empty()) return wrong;
  // The key as the options read: "√ 对", and the letters of a multiple
  // choice one by one ("A C"), not as a word.
  std::string key = q.key;
  if (v.slot == TrueFalseSlot) {
    // A key equal to the √ or × caption is spoken as "√ 对" or "× 错"; any other key is shown as
    // stored.
    for (int k = 1; k <= 2; ++k)
      if (q.key == optionCaption(v.slot, k)) key = optionName(v.slot, k);
  } else if (v.slot == MultipleSlot &&
             std::all_of(q.key.begin(), q.key.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    key.clear();
    for (char c : q.key) {
      if (!key.empty()) key += ' ';
      key += c;
    }
  }
  return wrong + gbk("，正确答案 ") + key;
}

std::string sheetHeading(int slot, int32_t typeTotal) {
  static const char* const kNames[kTypeCount] = {"[单选题]（", "[多选题]（", "[判断题]（", "[填空题]（", "[主观题]（"};
  return gbk(kNames[slot]) + int_to_text(typeTotal) + gbk("分）");
}

std::string sheetGroupCaption(int number, float value) {
  return gbk("第 ") + int_to_text(number) + gbk(" 题：（") + float_to_text(value) + gbk("分）");
}

std::string answerText(int slot, const PaperQuestion& q, const QuestionAnswer& a) {
  // checked is 1-based; options past the end of a.checked count as unchecked.
  auto checked = [&](int j) { return j <= static_cast<int>(a.checked.size()) && a.checked[j - 1]; };
  switch (slot) {
    case SingleSlot:
    case TrueFalseSlot: {
      // True/false always has two options, whatever keycount holds.
      const int options = slot == TrueFalseSlot ? 2 : q.keycount;
      for (int j = 1; j <= options; ++j)
        if (checked(j)) return optionCaption(slot, j);
      return {};
    }
    case MultipleSlot: {
      std::string acc;
      for (int j = 1; j <= q.keycount; ++j)
        if (checked(j)) acc += optionCaption(slot, j);
      return acc;
    }
    case FillInSlot: {
      std::string acc;
      for (int j = 1; j <= q.keycount; ++j) {
        // One tab-separated field per key blank, with missing entries empty: keycount 3 and blanks
        // {"x"} give "x\t\t".
        if (j > 1) acc += '\t';
        if (j <= static_cast<int>(a.blanks.size())) acc += a.blanks[j - 1];
      }
      return acc;
    }
    default:
      return {};
  }
}

void collectAnswers(PaperByType& paper, const ExamSettings& settings, const SheetAnswers& answers) {
  // Stands in for a question the sheet holds no answer for, which yields empty answer text.
  static const QuestionAnswer kNone;
  for (int slot = SingleSlot; slot <= FillInSlot; ++slot) {
    const size_t n = shownCount(paper, settings, slot);
    for (size_t i = 0; i < n; ++i) {
      const QuestionAnswer& a = i < answers[slot].size() ? answers[slot][i] : kNone;
      paper[slot][i].answer = answerText(slot, paper[slot][i], a);
    }
  }
}

BlankScore scoreBlanks(const PaperQuestion& q) {
  BlankScore score;
  const auto keys = platform::split_text(q.key, "\t");
  const auto given = platform::split_text(q.answer, "\t");
  // With no keys nothing is earned and blankRight stays empty.
  if (keys.empty()) return score;
  // Each blank earns value divided by the number of keys: 2 points over 3 blanks gives about
  // 0.6667 per blank.
  const float perBlank = static_cast<float>(static_cast<double>(q.value) / keys.size());
  // Blanks past the shorter list are not compared and earn nothing. With fewer answers than keys
  // the full-marks rule below cannot apply.
  const size_t m = std::min(keys.size(), given.size());
  for (size_t j = 0; j < m; ++j) {
    const bool right = keys[j] == given[j];
    score.right.push_back(right);
    if (right) score.earned = add_f32(score.earned, perBlank);
  }
  // Every blank right is full marks, even where the float shares do not add
  // back up to the value exactly.
  if (m == keys.size() && std::all_of(score.right.begin(), score.right.end(), [](bool r) { return r; }))
    score.earned = q.value;
  return score;
}

GradeResult gradePaper(PaperByType& paper, const ExamSettings& settings, const SheetAnswers& answers) {
  GradeResult result;
  collectAnswers(paper, settings, answers);
  int n = 0;
  for (int slot = SingleSlot; slot <= TrueFalseSlot; ++slot) {
    for (size_t i = 0; i < shownCount(paper, settings, slot); ++i) {
      const PaperQuestion& q = paper[slot][i];
      // Answer and key must match byte for byte; a multiple-choice answer is built in option
      // order, such as "AC".
      const bool right = q.answer == q.key;
      if (right) result.earnedScores[slot] = add_f32(result.earnedScores[slot], q.value);
      result.verdicts.push_back(choiceVerdict(++n, slot, q, right));
    }
  }
  for (size_t i = 0; i < shownCount(paper, settings, FillInSlot); ++i) {
    const PaperQuestion& q = paper[FillInSlot][i];
    const BlankScore score = scoreBlanks(q);
    // n continues from the choice slots, so question numbers run through the whole paper.
    result.verdicts.push_back(fillInVerdict(++n, q, score));
    result.earnedScores[FillInSlot] = add_f32(result.earnedScores[FillInSlot], score.earned);
  }
  int64_t configured = 0;  // four settings totals, each as large as an int holds
  for (int slot = SingleSlot; slot <= FillInSlot; ++slot) {
    // Each slot's sum is rounded to a half point before it enters the total: 7.7 becomes 7.5 and
    // 7.8 becomes 8.
    result.earnedScores[slot] = round_to_half(result.earnedScores[slot]);
    result.total = add_f32(result.total, result.earnedScores[slot]);
    configured += settings.typeTotal[slot];
  }
  // The first figure is the sum of the configured type totals, not of the question values drawn.
  result.totalLine = gbk("总分（不含主观题）") + int_to_text(configured) + gbk("分,\r\n你得了") +
                     float_to_text(result.total) + gbk("分");
  return result;
}

std::string csvField(const std::string& text) {
  // A comma, quote or line break would split the field: such a text is
  // quoted, its quotes doubled. None of these bytes occurs inside a GBK
  // double-byte character.
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  // A name such as a,b is written as "a,b", and an embedded quote is doubled inside the quotes.
  return "\"" + platform::replace_all(text, "\"", "\"\"") + "\"";
}

std::string scoreLine(const std::string& timestamp, const std::string& name, const GradeResult& result) {
  // Columns are timestamp, name, total and the four slot scores, followed by a fixed 0; only the
  // name is quoted when needed.
  std::string line = timestamp + "," + csvField(name) + "," + float_to_text(result.total);
  for (int slot = SingleSlot; slot <= FillInSlot; ++slot) line += "," + float_to_text(result.earnedScores[slot]);
  return line + ",0\r\n";
}

std::string unsavedScoreMessage(const std::string& why, const std::string& name, const GradeResult& r) {
  // Holds the same total and four slot scores as scoreLine, in slot order, for writing down by
  // hand.
  std::string text = why + "\n\n请老师记下这次成绩：姓名 " + name + "，总分 " + float_to_text(r.total);
  const char* const kTypes[] = {"单选题", "复选题", "判断题", "填空题"};
  for (int slot = SingleSlot; slot <= FillInSlot; ++slot)
    text += std::string(slot == SingleSlot ? "（" : "，") + kTypes[slot] + " " + float_to_text(r.earnedScores[slot]);
  return text + "）";
}

}  // namespace examrunner
