// Phonetic codes of the GB2312 hanzi, used to sort index keys by pronunciation.
//
// A code packs a toneless pinyin syllable: the first code (the initial, or the
// final for a syllable without initial) in the low byte, the second code (the
// final, or 0) in the high byte. Initials are 1..23 (zh ch sh b p m f d t n l
// g k h j q x r z c s y w), finals 24..55 (ang eng an ai ao ou er en ei a o e
// uang iang iong ing ong uai uan iao ian ui iu ie ue in un ia ua uo i u; ü is
// written as u).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace recordstore {

inline constexpr std::size_t kPhoneticTableSize = 6768;  // rows B0-F7 x columns A1-FE

// An entry of PolyphoneTable: up to three codes, 0 where there are fewer.
using PolyphoneEntry = std::array<std::uint16_t, 3>;

// One entry per position, at (lead - 0xB0) * 94 + (trail - 0xA1): 0 for no
// code, a code, or 0x8000 + i naming PolyphoneTable[i] for a character with
// several readings.
extern const std::array<std::uint16_t, kPhoneticTableSize> PhoneticCodeTable;
extern const PolyphoneEntry PolyphoneTable[];
extern const std::size_t PolyphoneCount;

// The code of the GB2312 character lead:trail (its first reading), or 0 when
// the position lies outside the table or has no code.
std::uint16_t phoneticCodeOf(unsigned char lead, unsigned char trail);

}  // namespace recordstore
