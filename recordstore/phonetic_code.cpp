/*
 * Maps a GB2312 character's two bytes to its phonetic code, taking the first reading of characters
 * with several.
 */
#include "recordstore/phonetic_table.h"

namespace recordstore {

std::uint16_t phoneticCodeOf(unsigned char lead, unsigned char trail) {
  if (lead < 0xB0 || lead > 0xF7 || trail < 0xA1 || trail > 0xFE) return 0;
  // F7:FE lands on 71 * 94 + 93 = 6767, the table's last entry.
  std::uint16_t entry = PhoneticCodeTable[(lead - 0xB0) * 94 + (trail - 0xA1)];
  if (entry & 0x8000) {
    std::size_t i = entry - 0x8000;
    return i < PolyphoneCount ? PolyphoneTable[i][0] : 0;
  }
  return entry;
}

}  // namespace recordstore
