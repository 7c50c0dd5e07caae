// Index keys: the normalisation of a record's raw key under an index's
// settings (upper-casing, dropping spaces, phonetic codes for hanzi) and the
// ordering of normalised keys by field type.
#pragma once
#include <cstdint>

#include "recordstore/index_header.h"

namespace recordstore {

inline constexpr int kMaxKeySize = 80;

// Index key conversion modes.
inline constexpr std::int32_t kConvertNone = 0;
inline constexpr std::int32_t kConvertPhonetic = 1;
inline constexpr std::int32_t kConvertPhoneticFolded = 2;  // similar sounds sort together

// Index key flags.
inline constexpr std::int32_t kKeyUpperCase = 1;
inline constexpr std::int32_t kKeyDropSpaces = 2;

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
