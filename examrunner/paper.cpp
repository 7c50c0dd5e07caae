#include "examrunner/paper.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "platform/datetime.h"

namespace examrunner {
namespace {

// A paper question for a pool question: its type, bank value and record.
PaperQuestion fromPool(const BankRecordHead& h) {
  PaperQuestion q;
  q.type = h.type;
  q.value = h.value;
  q.recordNumber = h.recordNumber;
  return q;
}

// Picks from a pool as if each picked element were erased, the later ones
// moving up by one, without moving anything: a count tree finds the k-th
// element still there in log time. The pool loses the picked elements, in
// one pass, when the picker goes.
class PoolPicker {
 public:
  explicit PoolPicker(Pool& pool) : pool_(pool), left_(pool.size()), tree_(pool.size() + 1, 0) {
    // Every element present: node i counts the elements of its range.
    for (size_t i = 1; i < tree_.size(); ++i) {
      tree_[i] += 1;
      const size_t up = i + (i & (~i + 1));
      if (up < tree_.size()) tree_[up] += tree_[i];
    }
    top_ = 1;
    while (top_ * 2 < tree_.size()) top_ *= 2;
  }
  ~PoolPicker() {
    if (left_ == pool_.size()) return;
    size_t kept = 0;
    for (size_t i = 0; i < pool_.size(); ++i)
      if (pool_[i].recordNumber != kTaken) pool_[kept++] = pool_[i];
    pool_.resize(kept);
  }
  PoolPicker(const PoolPicker&) = delete;
  PoolPicker& operator=(const PoolPicker&) = delete;

  size_t size() const { return left_; }
  // Element k (1-based, among those still there) leaves the pool.
  PaperQuestion take(int k) {
    size_t at = 0;
    int32_t rest = k;
    for (size_t step = top_; step > 0; step /= 2) {
      if (at + step < tree_.size() && tree_[at + step] < rest) {
        at += step;
        rest -= tree_[at];
      }
    }
    // at + 1 is the 1-based position of the k-th element still there.
    for (size_t i = at + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] -= 1;
    --left_;
    PaperQuestion q = fromPool(pool_[at]);
    pool_[at].recordNumber = kTaken;
    return q;
  }

 private:
  static constexpr int32_t kTaken = INT32_MIN;  // no record has this number
  Pool& pool_;
  size_t left_;
  std::vector<int32_t> tree_;
  size_t top_;
};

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

// Reads number, keycount, key and content of a drawn question from the open
// bank: in one session, so they are all of one question even when the bank
// is replaced meanwhile.
bool readFields(ExamBank& bank, PaperQuestion& q, float* bankValue = nullptr) {
  BankQuestionFields f;
  if (!bank.readQuestion(q.recordNumber, f) || !bank.readContent(q.recordNumber, q.content)) return false;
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
  {
    PoolPicker picker(pool);
    while (picker.size() > 0 && static_cast<double>(sum) - total < -kScoreEpsilon) {
      PaperQuestion q = picker.take(random.pick(static_cast<int>(picker.size())));
      sum = add_f32(sum, q.value);
      paper.push_back(std::move(q));
    }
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
  PoolPicker picker(pool);
  for (int32_t i = 0; i < count; ++i) {
    PaperQuestion q = picker.take(random.pick(static_cast<int>(picker.size())));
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
    PoolPicker picker(pool);
    for (int32_t i = 0; i < count; ++i) {
      PaperQuestion q = picker.take(random.pick(static_cast<int>(picker.size())));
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
    // One pass: what is taken leaves the pool, and the question that would
    // move into its place is not looked at in this pass. The pool closes up
    // once, after the pass.
    size_t kept = 0, i = 0;
    for (; i < pool.size() && paper.size() < wanted; ++i) {
      const double v = pool[i].value;
      if (v - (t + tolerance) <= kScoreEpsilon && v - (t - tolerance) >= -kScoreEpsilon) {
        paper.push_back(fromPool(pool[i]));
        if (++i < pool.size()) pool[kept++] = pool[i];  // skipped this pass
      } else {
        pool[kept++] = pool[i];
      }
    }
    for (; i < pool.size(); ++i) pool[kept++] = pool[i];
    pool.resize(kept);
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
  {
    // Each pool just large enough, the scan given back before the draw.
    PerType<size_t> sizes{};
    for (const auto& h : heads)
      if (const int slot = slot_of_type(h.type); slot >= 0) ++sizes[slot];
    for (int slot = 0; slot < kTypeCount; ++slot) pools[slot].reserve(sizes[slot]);
    for (const auto& h : heads)
      if (const int slot = slot_of_type(h.type); slot >= 0) pools[slot].push_back(h);
    std::vector<BankRecordHead>().swap(heads);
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
