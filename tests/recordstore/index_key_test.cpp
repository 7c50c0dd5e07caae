/*
 * Tests how index keys are normalised and compared, and what the phonetic table holds. `slotFor`
 * builds a bare slot from key part types, and `textKey` lays GBK text into a zero-padded field.
 * `normalised` runs `normaliseIndexKey` and copies whichever buffer it returns. The table tests
 * check sample characters and the range of every entry. The key tests check each conversion mode
 * and flag, then comparison per field type and across several fields.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/gbk.h"
#include "recordstore/index_key.h"
#include "recordstore/phonetic_table.h"

namespace recordstore {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A slot whose key is the given parts (types as stored in an index header).
IndexSlot slotFor(std::vector<std::int32_t> types, std::int32_t mode = 0, std::int32_t flags = 0) {
  // Only the fields these tests read are set. `keySize` sums the part sizes, and `maxKeysPerBlock`
  // stays unset because no tree is built here.
  IndexSlot s;
  s.conversionMode = mode;
  s.keyFlags = flags;
  s.keyFieldCount = static_cast<std::int32_t>(types.size());
  for (size_t i = 0; i < types.size(); ++i) {
    s.keyFieldTypes[i] = types[i];
    s.keySize += keyPartSize(types[i]);
  }
  return s;
}

Bytes textKey(const std::string& gbk, int width) {
  Bytes b(width, 0);
  // Text longer than the field is cut to `width` bytes. Shorter text keeps the trailing zero
  // bytes, which end the field.
  std::memcpy(b.data(), gbk.data(), std::min<size_t>(gbk.size(), width));
  return b;
}

Bytes normalised(const Bytes& raw, const IndexSlot& slot) {
  Bytes out(slot.keySize);
  // The returned pointer is either `raw` or `out`, so the copy is taken from `r` rather than from
  // `out`. This covers both the converted case and the untouched case.
  const std::uint8_t* r = normaliseIndexKey(raw.data(), out.data(), slot);
  return Bytes(r, r + slot.keySize);
}

std::uint16_t codeOf(const char* utf8) {
  // The first two bytes of the GBK form are the lead and trail byte of one double-byte character.
  std::string g = platform::gbk(utf8);
  return phoneticCodeOf(static_cast<unsigned char>(g[0]), static_cast<unsigned char>(g[1]));
}

// Packs the first code into the low byte and the second into the high byte, so `code(1, 40)` is
// 0x2801.
std::uint16_t code(int first, int second) { return static_cast<std::uint16_t>(first | (second << 8)); }

TEST(PhoneticTable, SampleCharacters) {
  struct Case { const char* ch; int first, second; };
  const Case cases[] = {
      {"啊", 33, 0}, {"中", 1, 40}, {"张", 1, 24}, {"是", 3, 54}, {"英", 22, 39},
      {"长", 2, 24},  // several readings, chang first
      {"女", 10, 55}, {"奴", 10, 55}, {"章", 1, 24}, {"脏", 19, 24}, {"宁", 10, 39}, {"林", 11, 49},
  };
  for (const Case& c : cases) EXPECT_EQ(codeOf(c.ch), code(c.first, c.second)) << c.ch;
  // The table index is 94 columns per row times the lead byte's row from 0xB0, plus the trail
  // byte's column from 0xA1. A value of 0x8000 or more marks an entry that points into the
  // polyphone table.
  EXPECT_GE(PhoneticCodeTable[(0xB3 - 0xB0) * 94 + (0xA4 - 0xA1)], 0x8000) << "长 has several readings";
}

TEST(PhoneticTable, EveryEntryIsACodeOrANamedPolyphone) {
  int empty = 0;
  for (std::uint16_t e : PhoneticCodeTable) {
    if (e == 0) { ++empty; continue; }
    // A polyphone entry stores 0x8000 plus an index into `PolyphoneTable`, and the check then uses
    // that entry's first reading.
    if (e & 0x8000) {
      ASSERT_LT(e - 0x8000u, PolyphoneCount);
      e = PolyphoneTable[e - 0x8000][0];
    }
    int first = e & 0xFF, second = e >> 8;
    ASSERT_TRUE(first >= 1 && first <= 55) << std::hex << e;
    // With an initial the second code is a final; a bare final has none.
    if (first <= 23) ASSERT_TRUE(second >= 24 && second <= 55) << std::hex << e;
    else ASSERT_EQ(second, 0) << std::hex << e;
  }
  EXPECT_GE(empty, 5);   // D7FA-D7FE are unassigned
  EXPECT_LE(empty, 43);
  EXPECT_EQ(phoneticCodeOf(0xD7, 0xFA), 0);
  EXPECT_EQ(phoneticCodeOf(0xA3, 0xC1), 0);  // outside the hanzi rows
}

TEST(IndexKey, FoldingTable) {
  struct Case { int code, context, folded; };
  const Case cases[] = {
      {0, 15, 0},   {50, 15, 39}, {55, 16, 54}, {44, 22, 42}, {50, 12, 50},  // j q x y only
      {1, 0, 19},   {2, 0, 20},   {3, 0, 21},   {11, 0, 10},  {47, 0, 48},  {49, 0, 39},
      {31, 0, 25},  {55, 10, 54}, {55, 11, 55}, {26, 22, 42}, {26, 15, 26}, {49, 17, 39},
      {24, 19, 24},
  };
  // Each case gives a code, the context it is folded in, and the expected result. For example, 50
  // folds to 39 in context 15 but stays 50 in context 12.
  for (const Case& c : cases) EXPECT_EQ(foldPhoneticCode(c.code, c.context), c.folded) << c.code << "/" << c.context;
}

TEST(IndexKey, RawKeyReturnedWhenNothingApplies) {
  Bytes raw = textKey("zhang san", 12);
  Bytes out(12);
  // Text alone, with mode 0 and no flags, needs no change, so the raw pointer itself comes back.
  // The integer key below also comes back unchanged despite mode 2 and flags 3, because it has no
  // text part.
  EXPECT_EQ(normaliseIndexKey(raw.data(), out.data(), slotFor({-12})), raw.data());
  Bytes ints(8, 7);
  EXPECT_EQ(normaliseIndexKey(ints.data(), out.data(), slotFor({3, 3}, 2, 3)), ints.data());
}

TEST(IndexKey, TextNormalisationCases) {
  using platform::gbk;
  struct Case { std::string name; std::string in; std::int32_t mode, flags; Bytes expected; };
  auto bytesOf = [](std::string s) { return Bytes(s.begin(), s.end()); };
  const std::string fullWidthA = "\xA3\xC1";
  // The cases show what each flag bit does. Flag 1 upper-cases and flag 2 drops half- and
  // full-width spaces. Mode 1 writes each sound code plus 0xB0, so 张, code (1, 24), becomes 0xB1
  // 0xC8. Mode 2 first folds the codes, so 1 becomes 19 and 24 stays 24.
  const Case cases[] = {
      {"upper and drop spaces", "zhang san", 0, 3, bytesOf("ZHANGSAN")},
      {"already upper", "ZHANGSAN", 0, 3, bytesOf("ZHANGSAN")},
      {"full-width space dropped", "a" + gbk("　") + "b", 0, 2, bytesOf("ab")},
      {"spaces kept without flag", "a b", 0, 1, bytesOf("A B")},
      {"phonetic", gbk("张"), 1, 0, Bytes{0xB1, 0xC8}},
      {"full-width letter kept", fullWidthA, 1, 0, Bytes{0xA3, 0xC1}},
      {"unassigned kept", "\xD7\xFA", 1, 0, Bytes{0xD7, 0xFA}},
      {"folded zh", gbk("张"), 2, 0, Bytes{0xB0 + 19, 0xB0 + 24}},
      {"folded l+in", gbk("林"), 2, 0, Bytes{0xB0 + 10, 0xB0 + 39}},
      {"lone lead byte ends the field", "ab\xC1", 0, 1, bytesOf("AB\xC1")},
      {"nothing after a NUL", std::string("a\0b", 3), 0, 1, bytesOf("A")},
      {"trail byte is not upper-cased", "\x81" "a" "b", 0, 1, Bytes{0x81, 'a', 'B'}},
  };
  for (const Case& c : cases) {
    IndexSlot slot = slotFor({-10}, c.mode, c.flags);
    Bytes expected = c.expected;
    // Normalised output always fills the whole 10-byte field, so the expected bytes get zero
    // padding.
    expected.resize(10, 0);
    EXPECT_EQ(normalised(textKey(c.in, 10), slot), expected) << c.name;
  }
}

TEST(IndexKey, SameSoundsCompareEqual) {
  IndexSlot slot = slotFor({-4}, 1, 0);
  Bytes a = normalised(textKey(platform::gbk("张"), 4), slot);
  Bytes b = normalised(textKey(platform::gbk("章"), 4), slot);
  // 张 and 章 have the same code (1, 24), so their phonetic keys are byte-equal.
  EXPECT_EQ(compareIndexKeys(a.data(), b.data(), slot), 0);
  IndexSlot folded = slotFor({-4}, 2, 0);
  Bytes z = normalised(textKey(platform::gbk("张"), 4), folded);
  Bytes zang = normalised(textKey(platform::gbk("脏"), 4), folded);
  EXPECT_EQ(z, zang);
  // By sound, not by GBK code: 中 (zh, an initial) sorts before 啊 (a bare final).
  Bytes ah = normalised(textKey(platform::gbk("啊"), 4), slot);
  Bytes zh = normalised(textKey(platform::gbk("中"), 4), slot);
  // 中 becomes 0xB1 first and 啊 becomes 0xB0+33, so the initial's smaller code sorts first.
  EXPECT_EQ(compareIndexKeys(zh.data(), ah.data(), slot), -1);
}

TEST(IndexKey, MixedFieldsKeepNonTextBytes) {
  IndexSlot slot = slotFor({3, -4, 1}, 1, 3);
  Bytes raw = {1, 2, 3, 4, 'a', ' ', 'b', 0, 9};
  // Only the text part changes: 'a', ' ', 'b' becomes 'A', 'B' with the freed byte zeroed. The
  // int's four bytes and the bool byte 9 pass through unchanged.
  Bytes expected = {1, 2, 3, 4, 'A', 'B', 0, 0, 9};
  EXPECT_EQ(normalised(raw, slot), expected);
}

template <typename T>
Bytes bytesOfValue(T v) {
  // Copies the value's bytes in host byte order, the form the key fields are compared in.
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

TEST(IndexKey, ComparisonByType) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case { std::string name; std::int32_t type; Bytes a, b; int expected; };
  const Case cases[] = {
      {"uint8", 1, {200}, {3}, 1},
      {"short", 2, bytesOfValue<std::int16_t>(-2), bytesOfValue<std::int16_t>(1), -1},
      {"int", 3, bytesOfValue<std::int32_t>(-5), bytesOfValue<std::int32_t>(-5), 0},
      {"int64 low word unsigned", 4, bytesOfValue<std::int64_t>(0x1'80000000), bytesOfValue<std::int64_t>(0x1'00000001), 1},
      {"int64 high word signed", 4, bytesOfValue<std::int64_t>(-1), bytesOfValue<std::int64_t>(1), -1},
      {"float", 5, bytesOfValue<float>(-1.5f), bytesOfValue<float>(0.25f), -1},
      {"float NaN above infinity", 5, bytesOfValue<float>(std::nanf("")), bytesOfValue<float>(inf), 1},
      {"float NaN equals NaN", 5, bytesOfValue<float>(std::nanf("")), bytesOfValue<float>(-std::nanf("")), 0},
      {"double", 6, bytesOfValue<double>(2.0), bytesOfValue<double>(1e300), -1},
      {"double NaN", 6, bytesOfValue<double>(1.0), bytesOfValue<double>(nan), -1},
      {"bool non-zero equal", 7, {1}, {9}, 0},
      {"bool zero first", 7, {0}, {9}, -1},
      {"date before 1899 in time order", 8, bytesOfValue<double>(-1.25), bytesOfValue<double>(-1.75), -1},
      {"date across zero", 8, bytesOfValue<double>(-1.25), bytesOfValue<double>(0.25), -1},
      {"date -0.5 is noon of day 0", 8, bytesOfValue<double>(-0.5), bytesOfValue<double>(0.25), 1},
      {"unsigned 32", 9, bytesOfValue<std::uint32_t>(0xFFFFFFFF), bytesOfValue<std::uint32_t>(1), 1},
      {"text shorter first", -4, {'a', 'b', 0, 0}, {'a', 'b', 'c', 0}, -1},
      {"text ends at NUL", -4, {'a', 0, 'x', 0}, {'a', 0, 'y', 0}, 0},
      {"double-byte above single", -4, {0x81, 0x40, 0, 0}, {0x7F, 0, 0, 0}, 1},
      {"double-byte by lead then trail", -4, {0xB0, 0xA2, 0, 0}, {0xB0, 0xA1, 0xFF, 0}, 1},
      {"full width compared", -2, {'a', 'b'}, {'a', 'c'}, -1},
  };
  // Each case is also checked with the operands swapped, so every comparison must be
  // antisymmetric.
  for (const Case& c : cases) {
    IndexSlot slot = slotFor({c.type});
    EXPECT_EQ(compareIndexKeys(c.a.data(), c.b.data(), slot), c.expected) << c.name;
    EXPECT_EQ(compareIndexKeys(c.b.data(), c.a.data(), slot), -c.expected) << c.name << " reversed";
  }
}

TEST(IndexKey, FirstDifferingFieldDecides) {
  IndexSlot slot = slotFor({1, 3});
  Bytes a = {1, 9, 9, 9, 9}, b = {2, 0, 0, 0, 0};
  // The uint8 part 1 < 2 decides the order, even though `a`'s int part is larger. In the second
  // check the first parts are equal, so the int part decides.
  EXPECT_EQ(compareIndexKeys(a.data(), b.data(), slot), -1);
  Bytes c = {1, 1, 0, 0, 0};
  EXPECT_EQ(compareIndexKeys(a.data(), c.data(), slot), 1);
}

}  // namespace
}  // namespace recordstore
