// Drawing a paper from the exam bank: one pool per question type, a draw
// method per type chosen by its count and score mode, and the points of
// every drawn question fixed so that the type's questions share its total.
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "examrunner/exam_bank.h"
#include "examrunner/exam_settings.h"
#include "examrunner/exam_types.h"

namespace examrunner {

// Options or blanks of one question: the answer sheet tags them N * 100 +
// option, so it holds at most 99.
inline constexpr int32_t kMaxKeycount = 99;

struct PaperQuestion {
  std::string number;        // GBK, bank field "number"
  int32_t type = 0;          // 1, 2, 3, 5 or 7
  int32_t keycount = 1;      // options or blanks, 1 to kMaxKeycount
  float value = 0;           // points of the question on this paper
  std::string key;           // GBK answer key as stored
  std::string answer;        // GBK student's answer; empty until graded
  int32_t recordNumber = 0;  // 1-based record number in the bank
  // GBK question HTML as stored, read with the other fields at the draw:
  // the paper and its report show it, whatever the bank holds by then.
  std::string content;
};

// The paper: per type, the drawn questions in the order they are shown.
// After a successful draw each array holds exactly questionCount entries.
using PaperByType = PerType<std::vector<PaperQuestion>>;

// Random picks of the draw. Each draw method reseeds once before its first
// pick.
class Randomizer {
 public:
  virtual ~Randomizer() = default;
  virtual void seed() = 0;
  // Uniform in 1..size (size >= 1).
  virtual int pick(int size) = 0;
};

// Seeds from the tick count and a rolling counter.
class ClockRandomizer : public Randomizer {
 public:
  void seed() override;
  int pick(int size) override;

 private:
  std::mt19937 engine_;
  unsigned counter_ = 0;
};

// A fixed sequence for tests: seed() does not restart it.
class SeededRandomizer : public Randomizer {
 public:
  explicit SeededRandomizer(unsigned seed) : engine_(seed) {}
  void seed() override {}
  int pick(int size) override;

 private:
  std::mt19937 engine_;
};

// The questions of one type a draw picks from: only what the pick needs
// (record number, type, the bank's value), 12 bytes a question.
using Pool = std::vector<BankRecordHead>;

// The draw methods, on one type. They remove what they draw from the pool,
// replace `paper`, and leave in `count` the number of questions the paper
// holds. Fields and contents are read through `bank`, which they open and
// close; false
// when the bank fails (the paper is then incomplete and must be dropped).
bool drawQuestionsOfType(int32_t mode, Pool& pool, std::vector<PaperQuestion>& paper, int32_t& count,
                         int32_t total, ExamBank& bank, Randomizer& random);
bool drawByTotalScore(Pool& pool, std::vector<PaperQuestion>& paper, int32_t& count, int32_t total,
                      ExamBank& bank, Randomizer& random);
bool drawEqualScores(Pool& pool, std::vector<PaperQuestion>& paper, int32_t& count, int32_t total,
                     ExamBank& bank, Randomizer& random);
bool drawProportionalScores(Pool& pool, std::vector<PaperQuestion>& paper, int32_t& count, int32_t total,
                            int32_t rounding, ExamBank& bank, Randomizer& random);
bool drawNearAverageScores(Pool& pool, std::vector<PaperQuestion>& paper, int32_t& count, int32_t total,
                           ExamBank& bank, Randomizer& random);
// Moves into `paper` pool questions whose values lie within `tolerance` of
// `target`, widening the tolerance by whole points while it is below the
// target, until the paper holds n questions or the pool is empty.
void pickNearTarget(Pool& pool, std::vector<PaperQuestion>& paper, int32_t n, float target, double tolerance);

// Draws a whole paper: scans the bank into pools and draws each type with
// its scoreMode, questionCount (overwritten with the drawn count) and
// typeTotal. On failure nothing is changed, and bank.error() says why.
bool drawPaper(ExamSettings& settings, PaperByType& paper, ExamBank& bank, Randomizer& random);

// The number of questions on the paper (all five types).
int32_t paperQuestionTotal(const ExamSettings& settings);

}  // namespace examrunner
