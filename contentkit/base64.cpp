/*
 * Encodes bytes to Base64 and decodes it back, with lookup tables built once on first use through
 * function-local statics. Encoding sizes the whole output first. Each full 3-byte group is then
 * written with two lookups in a 4096-entry table of character pairs, and the tail group and its
 * padding are written by hand. Decoding ORs four pre-shifted 6-bit values per group and trims the
 * result by the padding count.
 */
#include "contentkit/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace contentkit {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters per 12 input bits, so a group of 3 bytes takes two
// lookups.
struct PairTable {
  std::array<uint16_t, 4096> pairs{};
  PairTable() {
    // Each index v is a 12-bit value whose high 6 bits pick the first character and low 6 bits the
    // second, e.g. v = 65 (1 << 6 | 1) gives "BB".
    for (unsigned v = 0; v < 4096; ++v) {
      unsigned char hi = static_cast<unsigned char>(kAlphabet[v >> 6]);
      unsigned char lo = static_cast<unsigned char>(kAlphabet[v & 63]);
      // Stored so that a plain memcpy writes hi first on any byte order.
      unsigned char both[2] = {hi, lo};
      std::memcpy(&pairs[v], both, 2);
    }
  }
};

// One table per position in the group, each value already shifted into
// place; bytes outside the alphabet count as 0.
struct DecodeTables {
  std::array<uint32_t, 256> t0{}, t1{}, t2{}, t3{};
  DecodeTables() {
    for (unsigned i = 0; i < 64; ++i) {
      unsigned char c = static_cast<unsigned char>(kAlphabet[i]);
      t0[c] = i << 18;
      t1[c] = i << 12;
      t2[c] = i << 6;
      t3[c] = i;
    }
  }
};

const PairTable& pair_table() {
  static const PairTable table;
  return table;
}

const DecodeTables& decode_tables() {
  static const DecodeTables tables;
  return tables;
}

}  // namespace

void base64_encode_append(std::string_view bytes, std::string& out) {
  const size_t n = bytes.size();
  if (n == 0) return;
  // Rounds up, so 4 input bytes give 2 groups and 8 output characters.
  const size_t groups = n / 3 + (n % 3 != 0 ? 1 : 0);
  const size_t at = out.size();
  out.resize(at + groups * 4);
  const auto& pairs = pair_table().pairs;
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* o = out.data() + at;
  const size_t whole = n / 3;
  for (size_t g = 0; g < whole; ++g, in += 3, o += 4) {
    // The 24 bits split into two 12-bit halves, v >> 12 and v & 0xFFF, each looked up as a ready
    // pair of characters.
    const uint32_t v = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
    std::memcpy(o, &pairs[v >> 12], 2);
    std::memcpy(o + 2, &pairs[v & 0xFFF], 2);
  }
  const size_t rest = n % 3;
  if (rest != 0) {
    // A missing second byte counts as 0, so the unused low bits of the last written character are
    // zero; one leftover byte gives two characters and "==", two give three and "=".
    const uint32_t b1 = rest == 2 ? in[1] : 0;
    const uint32_t v = (uint32_t{in[0]} << 16) | (b1 << 8);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    o[3] = '=';
  }
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  base64_encode_append(bytes, out);
  return out;
}

std::string base64_decode(std::string_view text) {
  const size_t groups = text.size() / 4;
  size_t padding = 0;
  if (text.find("==") != std::string_view::npos)
    padding = 2;
  else if (text.find('=') != std::string_view::npos)
    padding = 1;
  // With at least one group, groups * 3 is 3 or more, so this returns empty only for texts under 4
  // characters and keeps the resize below from going under zero.
  if (groups * 3 <= padding) return {};
  std::string out(groups * 3, '\0');
  const auto& t = decode_tables();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  for (size_t g = 0; g < groups; ++g, in += 4, o += 3) {
    // Characters outside the alphabet index entries left at 0, so they add no bits to v.
    const uint32_t v = t.t0[in[0]] | t.t1[in[1]] | t.t2[in[2]] | t.t3[in[3]];
    o[0] = static_cast<unsigned char>(v >> 16);
    o[1] = static_cast<unsigned char>(v >> 8);
    o[2] = static_cast<unsigned char>(v);
  }
  out.resize(groups * 3 - padding);
  return out;
}

}  // namespace contentkit
