#include "examrunner/paper.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/datetime.h"

namespace examrunner {
namespace {

// Pool element k (1-based) leaves the pool.
PaperQuestion takeAt(Pool& pool, int k) {
  PaperQuestion q = std::move(pool[k - 1]);
  pool.erase(pool.begin() + (k - 1));
  return q;
}

// The two tests every method starts with. False when nothing is to be drawn;
// the count is then 0. A negative count here (other than the -1 that routes
// to the draw by total score) also draws nothing, so that no later sum of
// counts can be thrown off by it.
bool somethingToDraw(const Pool& pool, std::vector<PaperQuestion>& paper, int32_t& count) {
  if (count <= 0 || pool.empty()) {
    count = 0;
    paper.clear();
    return false;
  }
  return true;
}

// Reads number, keycount and key of a drawn question from the open bank.
bool readFields(ExamBank& bank, PaperQuestion& q, float* bankValue = nullptr) {
  BankQuestionFields f;
  if (!bank.readQuestion(q.recordNumber, f)) return false;
  q.number = std::move(f.number);
  q.keycount = std::clamp<int32_t>(f.keycount, 1, kMaxKeycount);
  q.key = std::move(f.key);
  q.answer.clear();
  if (bankValue) *bankValue = f.value;
  return true;
}

bool readAllFields(ExamBank& bank, std::vector<PaperQuestion>& paper) {
  BankSession session(bank);
  if (!session.isOpen()) return false;
  for (auto& q : paper)
    if (!readFields(bank, q)) return false;
  return true;
}

// Shares the last question's value out so the paper's values add up to the
// total. `sum` is the f32 sum of the drawn values. False when every drawn
// value is 0 (or nothing was drawn): the type then has no questions.
bool adjustToTotal(std::vector<PaperQuestion>& paper, float sum, int32_t total) {
  if (paper.empty()) return false;
  const double d = static_cast<double>(sum) - total;
  // Trimming the last question must not leave it worth less than nothing
  // (questions picked far above the average); such papers are scaled instead.
  if (d > kScoreEpsilon && paper.back().value - d >= 0) {
    paper.back().value = static_cast<float>(paper.back().value - d);
  } else if (d < -kScoreEpsilon || d > kScoreEpsilon) {
    if (std::fabs(sum) <= kScoreEpsilon) return false;
    const float factor = static_cast<float>(total / static_cast<double>(sum));
    float shared = 0;
    for (size_t i = 0; i + 1 < paper.size(); ++i) {
      paper[i].value = round_to_half(static_cast<double>(paper[i].value) * factor);
      shared = add_f32(shared, paper[i].value);
    }
    const double rest = total - static_cast<double>(shared);
    paper.back().value = rest > kScoreEpsilon ? static_cast<float>(rest) : 0.0f;
  }
  return true;
}

}  // namespace

void ClockRandomizer::seed() { engine_.seed(static_cast<unsigned>(platform::tick_ms()) + counter_++); }

int ClockRandomizer::pick(int size) { return std::uniform_int_distribution<int>(1, size)(engine_); }

int SeededRandomizer::pick(int size) { return std::uniform_int_distribution<int>(1, size)(engine_); }

bool drawByTotalScore(Pool& pool, std::vector<PaperQuestion>& paper, int32_t& count, int32_t total,
                      ExamBank& bank, Randomizer& random) {
  if (count == 0 || pool.empty()) {
    count = 0;
    paper.clear();
    return true;
  }
  paper.clear();
  float sum = 0;
  random.seed();
  while (!pool.empty() && static_cast<double>(sum) - total < -kScoreEpsilon) {
    PaperQuestion q = takeAt(pool, random.pick(static_cast<int>(pool.size())));
    sum = add_f32(sum, q.value);
    paper.push_back(std::move(q));
  }
  if (!adjustToTotal(paper, sum, total)) {
    count = 0;
    paper.clear();
    return true;
  }
  count = static_cast<int32_t>(paper.size());
  return readAllFields(bank, paper);
}

bool drawEqualScores(Pool& pool, std::vector<PaperQuestion>& paper, int32_t& count, int32_t total,
                     ExamBank& bank, Randomizer& random) {
  if (!somethingToDraw(pool, paper, count)) return true;
  count = std::min<int32_t>(count, static_cast<int32_t>(pool.size()));
  paper.clear();
  const float share = static_cast<float>(static_cast<double>(total) / count);
  BankSession session(bank);
  if (!session.isOpen()) return false;
  random.seed();
  for (int32_t i = 0; i < count; ++i) {
    PaperQuestion q = takeAt(pool, random.pick(static_cast<int>(pool.size())));
    if (!readFields(bank, q)) return false;
    q.value = share;
    paper.push_back(std::move(q));
  }
  return true;
}

bool drawProportionalScores(Pool& pool, std::vector<PaperQuestion>& paper, int32_t& count, int32_t total,
                            int32_t rounding, ExamBank& bank, Randomizer& random) {
  if (!somethingToDraw(pool, paper, count)) return true;
  count = std::min<int32_t>(count, static_cast<int32_t>(pool.size()));
  paper.clear();
  float sum = 0;
  float smallest = 88888888.0f;
  {
    BankSession session(bank);
    if (!session.isOpen()) return false;
    random.seed();
    for (int32_t i = 0; i < count; ++i) {
      PaperQuestion q = takeAt(pool, random.pick(static_cast<int>(pool.size())));
      float bankValue = 0;
      if (!readFields(bank, q, &bankValue)) return false;
      q.value = bankValue;
      smallest = std::min(smallest, bankValue);
      sum = add_f32(sum, bankValue);
      paper.push_back(std::move(q));
    }
  }
  if (std::fabs(sum) <= kScoreEpsilon) {
    count = 0;
    paper.clear();
    return true;
  }
  const float factor = static_cast<float>(total / static_cast<double>(sum));
  const float scaledSmallest = static_cast<float>(static_cast<double>(smallest) * factor);
  // Small scaled values would round away to nothing at half points.
  if (count - static_cast<double>(scaledSmallest) > kScoreEpsilon && rounding < 2) rounding = 2;
  float shared = 0;
  for (size_t i = 0; i + 1 < paper.size(); ++i) {
    const double scaled = static_cast<double>(paper[i].value) * factor;
    paper[i].value = rounding == 1 ? round_to_half(scaled) : round_to_quarter(scaled);
    shared = add_f32(shared, paper[i].value);
  }
  const double rest = total - static_cast<double>(shared);
  paper.back().value = rest > kScoreEpsilon ? static_cast<float>(rest) : 0.0f;
  return true;
}

void pickNearTarget(Pool& pool, std::vector<PaperQuestion>& paper, int32_t n, float target, double tolerance) {
  const double t = target;
  const size_t wanted = n > 0 ? static_cast<size_t>(n) : 0;
  for (;;) {
    for (size_t i = 0; i < pool.size() && paper.size() < wanted; ++i) {
      const double v = pool[i].value;
      if (v - (t + tolerance) <= kScoreEpsilon && v - (t - tolerance) >= -kScoreEpsilon) {
        paper.push_back(pool[i]);
        pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(i));
        // The question that moved into place i waits for the next pass.
      }
    }
    if (pool.empty() || paper.size() >= wanted || !(tolerance < t)) return;
    // Widen by whole points. Widths that admit no remaining question change
    // nothing, so they are skipped rather than walked one point at a time.
    double nearest = INFINITY;
    for (const auto& q : pool) nearest = std::min(nearest, std::fabs(static_cast<double>(q.value) - t));
    const double toReach = std::ceil(nearest - kScoreEpsilon - tolerance);
    const double toTarget = std::ceil(t - tolerance);
    tolerance += std::max(1.0, std::min(toReach, toTarget));
  }
}

bool drawNearAverageScores(Pool& pool, std::vector<PaperQuestion>& paper, int32_t& count, int32_t total,
                           ExamBank& bank, Randomizer& random) {
  if (!somethingToDraw(pool, paper, count)) return true;
  count = std::min<int32_t>(count, static_cast<int32_t>(pool.size()));
  paper.clear();
  random.seed();
  const int s = static_cast<int>(pool.size());
  for (int i = 0; i < s; ++i) std::swap(pool[i], pool[random.pick(s) - 1]);
  const float target = static_cast<float>(round_number(static_cast<double>(total) / count * 2) / 2);
  pickNearTarget(pool, paper, count, target, 1);
  count = static_cast<int32_t>(paper.size());
  if (!readAllFields(bank, paper)) return false;
  float sum = 0;
  for (const auto& q : paper) sum = add_f32(sum, q.value);
  if (!adjustToTotal(paper, sum, total)) {
    count = 0;
    paper.clear();
  }
  return true;
}

bool drawQuestionsOfType(int32_t mode, Pool& pool, std::vector<PaperQuestion>& paper, int32_t& count,
                         int32_t total, ExamBank& bank, Randomizer& random) {
  if (count != -1) {
    if (mode == 0) return drawEqualScores(pool, paper, count, total, bank, random);
    if (mode == 1) return drawProportionalScores(pool, paper, count, total, 1, bank, random);
    if (mode == 3) return drawNearAverageScores(pool, paper, count, total, bank, random);
  }
  return drawByTotalScore(pool, paper, count, total, bank, random);
}

bool drawPaper(ExamSettings& settings, PaperByType& paper, ExamBank& bank, Randomizer& random) {
  std::vector<BankRecordHead> heads;
  {
    BankSession session(bank);
    if (!session.isOpen() || !bank.scan(heads)) return false;
  }
  PerType<Pool> pools;
  for (const auto& h : heads) {
    const int slot = slot_of_type(h.type);
    if (slot < 0) continue;
    PaperQuestion q;
    q.type = h.type;
    q.value = h.value;
    q.recordNumber = h.recordNumber;
    pools[slot].push_back(std::move(q));
  }
  // Drawn on copies: a bank that fails halfway leaves the last paper alone.
  PaperByType drawn;
  PerType<int32_t> counts = settings.questionCount;
  for (int slot = 0; slot < kTypeCount; ++slot) {
    if (!drawQuestionsOfType(settings.scoreMode[slot], pools[slot], drawn[slot], counts[slot],
                             settings.typeTotal[slot], bank, random))
      return false;
  }
  paper = std::move(drawn);
  settings.questionCount = counts;
  return true;
}

int32_t paperQuestionTotal(const ExamSettings& settings) {
  int32_t n = 0;
  for (int32_t c : settings.questionCount) n += std::max<int32_t>(0, c);
  return n;
}

}  // namespace examrunner
