// Index keys: the per-index settings, the normalisation of a record's raw key
// (upper-casing, dropping spaces, phonetic codes for hanzi) and the ordering of
// normalised keys by field type.
#pragma once
#include <cstdint>
#include <span>

namespace recordstore {

inline constexpr int kMaxKeyFields = 8;
inline constexpr int kMaxKeySize = 80;

// Index key conversion modes.
inline constexpr std::int32_t kConvertNone = 0;
inline constexpr std::int32_t kConvertPhonetic = 1;
inline constexpr std::int32_t kConvertPhoneticFolded = 2;  // similar sounds sort together

// Index key flags.
inline constexpr std::int32_t kKeyUpperCase = 1;
inline constexpr std::int32_t kKeyDropSpaces = 2;

// What an open database keeps for one of its index files (23 i32 values).
struct IndexSlot {
  std::int32_t conversionMode = 0;
  std::int32_t keyFlags = 0;
  std::int32_t blockSize = 0;
  std::int32_t keySize = 0;
  std::int32_t maxKeysPerBlock = 0;  // (blockSize - 8) / (keySize + 4)
  std::int32_t splitCount = 0;       // maxKeysPerBlock / 2
  std::int32_t keyFieldCount = 0;
  std::int32_t fieldNumbers[kMaxKeyFields] = {};  // 0-based database field numbers
  std::int32_t fieldTypes[kMaxKeyFields] = {};    // a field type code, or -width for text
};
static_assert(sizeof(IndexSlot) == 23 * sizeof(std::int32_t));

// Bytes a key part of the given type takes: the width for text (negative
// type), 1, 2, 4 or 8 for the fixed types.
std::int32_t keyPartSize(std::int32_t type);

// The normalised form of `raw` (keySize bytes). Returns `raw` itself when the
// slot changes nothing, otherwise `out`, which must hold keySize bytes.
const std::uint8_t* normaliseIndexKey(const std::uint8_t* raw, std::uint8_t* out, const IndexSlot& slot);

// -1 when normalised key a sorts before b, 1 when after, 0 when equal. Float
// and date parts order NaN above every number, so the order stays total.
int compareIndexKeys(const std::uint8_t* a, const std::uint8_t* b, const IndexSlot& slot);

// One step of folding similar sounds together: a code given the (already
// folded) first code of its syllable as context, 0 for none.
int foldPhoneticCode(int code, int context);

}  // namespace recordstore
