// GBK (code page 936) text, the program's own text form, and its conversion
// to UTF-8 at the edges that need it (the GUI toolkit, SQL text, file names).
#pragma once
#include <string>
#include <string_view>

namespace platform {

// A GBK byte string. Plain std::string; the alias says which form it holds.
using Gbk = std::string;

// True when byte c starts a double-byte GBK character.
inline bool is_gbk_lead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// Length in bytes of the character starting at text[pos]: 2 for a lead byte
// with a trail byte after it, else 1 (a lone lead byte at the end counts 1).
inline size_t gbk_char_len(std::string_view text, size_t pos) {
  return (is_gbk_lead(static_cast<unsigned char>(text[pos])) && pos + 1 < text.size()) ? 2 : 1;
}

// GBK -> UTF-8. A byte sequence that is not GBK (a lone lead byte, an
// undefined code) becomes U+FFFD; nothing else is dropped.
std::string gbk_to_utf8(std::string_view gbk);

// UTF-8 -> GBK. A character that GBK cannot hold, or a malformed UTF-8
// sequence, becomes "?".
Gbk utf8_to_gbk(std::string_view utf8);

// Shorthand for literals written in this UTF-8 source: gbk("单选题").
inline Gbk gbk(std::string_view utf8) { return utf8_to_gbk(utf8); }

}  // namespace platform
