// Randomised test of the index tree against a sorted list of entries, with
// small blocks and large keys (at most 6 keys per block) for deep trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "platform/gbk.h"
#include "tests/recordstore/index_fixture.h"

namespace recordstore {
namespace {

using namespace recordstore::testing;

// `raw` is kept so an update can pass the exact bytes that were inserted. `norm` is what orders
// the model and what the tree holds.
struct ModelEntry {
  Bytes raw, norm;
  int32_t record;
};

struct Config {
  const char* name;
  std::vector<KeyField> fields;
  int32_t mode, flags;
};

class IndexModel : public ::testing::TestWithParam<Config> {};

TEST_P(IndexModel, RandomOperationsMatchASortedList) {
  const Config& config = GetParam();
  // A fixed seed makes every run take the same steps, so a failing step can be replayed. The trace
  // prints the seed with each failure.
  const uint32_t seed = 20261214;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const int32_t bs = 512;
  const IndexSlot slot = slotOf(bs, config.fields, config.mode, config.flags);
  ASSERT_EQ(slot.keySize, 80);
  // An 80-byte key plus a 4-byte record is 84 bytes per entry, and (512 - 8) / 84 = 6.
  ASSERT_EQ(slot.maxKeysPerBlock, 6);
  IndexFileOnDisk disk(emptyIndexBytes(bs, config.fields, config.mode, config.flags));

  // Raw keys from a few pieces, so that many keys are equal once normalised.
  const std::vector<std::string> pieces = {"a", "B", " ", "b", platform::gbk("张"), platform::gbk("章"),
                                           platform::gbk("中"), platform::gbk("林"), "z", platform::gbk("　")};
  // Both zero signs, NaN and both infinities are included, so the ordering of special float values
  // is exercised inside the tree.
  const float floats[] = {-1.5f, 0.0f, -0.0f, 2.0f, NAN, INFINITY, -INFINITY};
  auto randomRaw = [&] {
    Bytes raw(slot.keySize, 0);
    size_t at = 0;
    for (const KeyField& f : config.fields) {
      if (f.type == 5) {
        float v = floats[rng() % std::size(floats)];
        std::memcpy(raw.data() + at, &v, 4);
      } else {
        std::string text;
        for (int n = rng() % 4; n > 0; --n) text += pieces[rng() % pieces.size()];
        std::memcpy(raw.data() + at, text.data(), std::min<size_t>(text.size(), -f.type));
      }
      at += keyPartSize(f.type);
    }
    return raw;
  };
  auto normalise = [&](const Bytes& raw) {
    Bytes out(slot.keySize);
    const uint8_t* p = normaliseIndexKey(raw.data(), out.data(), slot);
    return Bytes(p, p + slot.keySize);
  };
  std::vector<ModelEntry> model;
  // Position of (norm, record) in the sorted model, and whether it is there.
  auto find = [&](const Bytes& norm, int32_t record) {
    // This finds the first model entry not ordered before (norm, record). The pair only counts as
    // found when both the record and the normalised key match.
    auto it = std::partition_point(model.begin(), model.end(), [&](const ModelEntry& m) {
      int c = compareIndexKeys(m.norm.data(), norm.data(), slot);
      return c < 0 || (c == 0 && m.record < record);
    });
    bool found = it != model.end() && it->record == record && compareIndexKeys(norm.data(), it->norm.data(), slot) == 0;
    return std::pair(it, found);
  };
  auto modelInsert = [&](const Bytes& raw, const Bytes& norm, int32_t record) {
    auto [it, found] = find(norm, record);
    // The model holds each (normalised key, record) pair once, so inserting an existing pair
    // changes nothing. The entry-by-entry comparison then requires the same of the index.
    if (!found) model.insert(it, {raw, norm, record});
  };

  size_t deepest = 0, largest = 0;
  size_t cursor = 0;
  const int steps = 6000;
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // Steps alternate in phases of 1500. Growing phases insert 70% of the time, and shrinking
    // phases only 10%, so the tree both deepens and collapses.
    const bool growing = (step / 1500) % 2 == 0;
    const unsigned roll = rng() % 100;
    const int32_t record = int32_t(rng() % 200);
    // A new `IndexFile` is made each step, so any state carried between operations must come from
    // the file on disk.
    IndexFile index(disk.file(), slot);
    if (roll < (growing ? 70u : 10u)) {
      Bytes raw = randomRaw();
      ASSERT_EQ(index.insert(raw.data(), record, true), kOk);
      modelInsert(raw, normalise(raw), record);
    } else if (roll < 85 || model.empty()) {
      if (!model.empty() && rng() % 4 != 0) {
        // Runs of neighbouring entries empty whole subtrees, which makes
        // inner nodes borrow from full neighbours.
        if (rng() % 64 == 0) cursor = rng();
        // In shrinking phases `cursor` stays fixed apart from rare jumps. Repeated removals
        // therefore hit the same position, taking neighbouring entries one after another.
        const ModelEntry m = model[(growing ? rng() : cursor) % model.size()];
        ASSERT_EQ(index.remove(m.norm.data(), m.record, false), kOk);
        model.erase(find(m.norm, m.record).first);
      } else {
        Bytes raw = randomRaw();
        auto [it, found] = find(normalise(raw), record);
        // A random raw key is usually absent, in which case the index must report
        // `kErrIndexEntryMissing` and leave the tree unchanged.
        ASSERT_EQ(index.remove(raw.data(), record, true), found ? kOk : kErrIndexEntryMissing);
        if (found) model.erase(it);
      }
    } else {
      const ModelEntry m = model[rng() % model.size()];
      const bool present = rng() % 8 != 0;  // sometimes an old key the index does not hold
      const Bytes oldRaw = present ? m.raw : randomRaw();
      const int32_t r = present ? m.record : record;
      const Bytes newRaw = randomRaw();
      // The update must succeed even when the old key is absent. The model then only gains the new
      // entry.
      ASSERT_EQ(index.update(oldRaw.data(), newRaw.data(), r), kOk);
      const Bytes oldNorm = normalise(oldRaw), newNorm = normalise(newRaw);
      // When the old and new normalised keys are equal, the model is left unchanged.
      if (oldRaw != newRaw && oldNorm != newNorm) {
        auto [it, found] = find(oldNorm, r);
        if (found) model.erase(it);
        modelInsert(newRaw, newNorm, r);
      }
    }
    // The whole tree is checked and compared with the model after every single operation, not only
    // at the end.
    auto entries = checkTree(disk.bytes(), slot);
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), model.size());
    for (size_t i = 0; i < model.size(); ++i) {
      ASSERT_EQ((*entries)[i].record, model[i].record) << "entry " << i;
      ASSERT_EQ(compareIndexKeys((*entries)[i].key.data(), model[i].norm.data(), slot), 0) << "entry " << i;
    }
    largest = std::max(largest, model.size());
    const Bytes file = disk.bytes();
    size_t depth = 1;
    // Depth is counted by following the first child pointer, at offset 4, down from the root while
    // the block's flag byte is 1.
    for (int32_t b = get32(file, ixh::kRoot); file[size_t(b) * bs] == 1; b = get32(file, size_t(b) * bs + 4)) ++depth;
    deepest = std::max(deepest, depth);
  }
  // These bounds make sure the random run really reached deep trees and large entry counts.
  EXPECT_GE(deepest, 4u) << "the tree never grew deep";
  EXPECT_GE(largest, 300u);
}

// One configuration is a single 80-byte phonetic text key. The other is a float followed by 76
// bytes of text, and both give 80-byte keys.
INSTANTIATE_TEST_SUITE_P(
    Keys, IndexModel,
    ::testing::Values(Config{"PhoneticText", {{"name", -80}}, kConvertPhonetic, kKeyUpperCase | kKeyDropSpaces},
                      Config{"FloatAndText", {{"value", 5}, {"name", -76}}, kConvertNone, kKeyUpperCase}),
    [](const ::testing::TestParamInfo<Config>& info) { return info.param.name; });

}  // namespace
}  // namespace recordstore
