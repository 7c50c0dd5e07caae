/*
 * Implements DES enciphering and deciphering over std::string bytes, keeping every bit in its own
 * int32_t entry. The constructor copies the constant tables into the object. encrypt and decrypt
 * first derive the sixteen 48-bit round keys into subkeys_ from the key text, so each call rekeys
 * the object. process_blocks then spreads each 8-byte block into bits, applies ip_, runs the
 * rounds in key order or reversed, and packs the bits back through ip_inverse_. decrypt_text
 * chains Base64 decoding, deciphering and cutting at the first zero byte.
 */
#include "contentkit/des_cipher.h"

#include <algorithm>

#include "contentkit/base64.h"

namespace contentkit {
namespace {

// Entries are 1-based key bit positions; make_subkeys takes cd[j] from key bit kPc1[j], so 56 of
// the 64 key bits are kept.
constexpr int32_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                              35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                              46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// make_subkeys adds these up per round; the running sum after round 16 is 28, one full turn of
// each 28-bit half.
constexpr int32_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr int32_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr int32_t kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr int32_t kIpInverse[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

// Spreads the 32-bit right half to 48 bits by repeating bits, e.g. output bit 1 is input bit 32.
constexpr int32_t kExpansion[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                                    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                                    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

// Eight boxes of 4 rows by 16 columns, box j starting at index j * 64; one_round reads each entry
// as a 4-bit value.
constexpr int32_t kSboxes[512] = {
    // S1
    14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7,  //
    0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,  //
    4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0,  //
    15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13,  //
    // S2
    15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10,  //
    3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,  //
    0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15,  //
    13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9,  //
    // S3
    10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8,  //
    13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,  //
    13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7,  //
    1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12,  //
    // S4
    7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15,  //
    13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,  //
    10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4,  //
    3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14,  //
    // S5
    2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9,  //
    14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,  //
    4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14,  //
    11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3,  //
    // S6
    12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11,  //
    10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,  //
    9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6,  //
    4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13,  //
    // S7
    4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1,  //
    13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,  //
    1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2,  //
    6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12,  //
    // S8
    13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7,  //
    1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,  //
    7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8,  //
    2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11,
};

constexpr int32_t kPermutation[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                      2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// N must agree on both sides, so a table of the wrong length fails to compile.
template <size_t N>
void fill(std::array<int32_t, N>& to, const int32_t (&from)[N]) {
  std::copy(std::begin(from), std::end(from), to.begin());
}

}  // namespace

void load_des_tables(DesCipher& c) {
  fill(c.pc1_, kPc1);
  fill(c.shifts_, kShifts);
  fill(c.pc2_, kPc2);
  fill(c.ip_, kIp);
  fill(c.ip_inverse_, kIpInverse);
  fill(c.expansion_, kExpansion);
  fill(c.sboxes_, kSboxes);
  fill(c.permutation_, kPermutation);
}

DesCipher::DesCipher() { load_des_tables(*this); }

std::string DesCipher::encrypt(const std::string& data, const std::string& key_text) {
  // Rekeying on every call lets one object serve different keys in turn; the subkeys of the last
  // key stay in the object.
  make_subkeys(prepare_key(key_text));
  return process_blocks(pad(data), 0);
}

std::string DesCipher::decrypt(const std::string& data, const std::string& key_text) {
  make_subkeys(prepare_key(key_text));
  // Whole blocks are deciphered first, so a size that is not a multiple of 8 loses its tail before
  // unpadding.
  return unpad(process_blocks(data, 1));
}

std::string DesCipher::pad(const std::string& data) {
  // n is never 0: 16 input bytes get 8 bytes of value 8, and 5 input bytes get 3 bytes of value 3.
  const size_t n = 8 - data.size() % 8;
  return data + std::string(n, static_cast<char>(n));
}

DesCipher::KeyBytes DesCipher::prepare_key(const std::string& key_text) {
  KeyBytes key{};
  // Bytes past the eighth are ignored, and a shorter key keeps zero bytes in the rest.
  std::copy_n(key_text.begin(), std::min<size_t>(8, key_text.size()), key.begin());
  return key;
}

std::string DesCipher::unpad(const std::string& data) {
  if (data.empty()) return {};
  // Read as signed, so a last byte of 128 or above gives v <= 0 and the data comes back unchanged.
  const int v = static_cast<signed char>(data.back());
  if (v <= 0) return data;
  return data.substr(0, data.size() - std::min<size_t>(static_cast<size_t>(v), data.size()));
}

void DesCipher::make_subkeys(const KeyBytes& key) {
  std::array<int32_t, 64> key_bits{};
  for (int i = 0; i < 8; ++i)
    for (int k = 1; k <= 8; ++k) key_bits[i * 8 + k - 1] = (key[i] >> (8 - k)) & 1;
  std::array<int32_t, 56> cd{};
  for (int j = 0; j < 56; ++j) cd[j] = key_bits[pc1_[j] - 1];
  // Both halves rotate left by the running shift s; C is bits 1..28, D 29..56.
  int s = 0;
  // Instead of rotating the halves each round, the running shift s is added to the index of each
  // selected bit.
  for (int n = 1; n <= 16; ++n) {
    s += shifts_[n - 1];
    for (int l = 1; l <= 48; ++l) {
      const int u = pc2_[l - 1];
      int index = u + s;
      // Wraps inside each half: with s = 3, u = 27 gives 30, wrapped to 2; u = 55 gives 58,
      // wrapped to 30. One subtraction is enough because s never exceeds 28.
      if (u <= 28 && index > 28) index -= 28;
      if (u > 28 && index > 56) index -= 28;
      // Round n occupies subkeys_[(n - 1) * 48, n * 48).
      subkeys_[(n - 1) * 48 + l - 1] = cd[index - 1];
    }
  }
}

std::string DesCipher::process_blocks(const std::string& data, int direction) {
  // A trailing partial block is neither processed nor copied to the output.
  const size_t blocks = data.size() / 8;
  std::string out;
  out.reserve(blocks * 8);
  for (size_t b = 0; b < blocks; ++b) {
    BlockBits in{};
    for (int i = 0; i < 8; ++i) {
      const auto byte = static_cast<unsigned char>(data[b * 8 + i]);
      for (int k = 1; k <= 8; ++k) in[i * 8 + k - 1] = (byte >> (8 - k)) & 1;
    }
    BlockBits block{};
    // ip_ holds 1-based source positions, hence the - 1.
    for (int k = 0; k < 64; ++k) block[k] = in[ip_[k] - 1];
    if (direction == 0)
      rounds_forward(block);
    else
      rounds_reverse(block);
    for (int i = 0; i < 8; ++i) {
      unsigned byte = 0;
      // Bits are gathered most significant first, each taken through ip_inverse_ from the round
      // output.
      for (int k = 0; k < 8; ++k) byte = (byte << 1) | static_cast<unsigned>(block[ip_inverse_[i * 8 + k] - 1]);
      out.push_back(static_cast<char>(byte));
    }
  }
  return out;
}

void DesCipher::rounds_forward(BlockBits& block) {
  // Only the sixteenth round passes exchange = false, leaving its halves unswapped.
  for (int i = 1; i <= 16; ++i) one_round(block, i, i < 16);
}

void DesCipher::rounds_reverse(BlockBits& block) {
  // Deciphering runs the same rounds with round keys 16 down to 1.
  for (int i = 1; i <= 16; ++i) one_round(block, 17 - i, i < 16);
}

void DesCipher::one_round(BlockBits& block, int n, bool exchange) {
  std::array<int32_t, 32> left{}, right{};
  std::copy_n(block.begin(), 32, left.begin());
  std::copy_n(block.begin() + 32, 32, right.begin());
  // The old right half is kept because right is overwritten below with the new value.
  const auto right0 = right;
  std::array<int32_t, 48> x{};
  for (int l = 0; l < 48; ++l) x[l] = right[expansion_[l] - 1] ^ subkeys_[(n - 1) * 48 + l];
  std::array<int32_t, 32> sout{};
  for (int j = 0; j < 8; ++j) {
    const int32_t* b = &x[6 * j];
    // The outer two of the six bits give the row and the middle four the column, e.g. bits 1 0 1 1
    // 0 1 give row 3 and column 6.
    const int row = 2 * b[0] + b[5];
    const int column = 8 * b[1] + 4 * b[2] + 2 * b[3] + b[4];
    const int32_t s = sboxes_[j * 64 + row * 16 + column];
    for (int k = 0; k < 4; ++k) sout[4 * j + k] = (s >> (3 - k)) & 1;
  }
  // sout is read through permutation_ before the XOR, so the new value is left XOR the permuted
  // S-box output.
  for (int i = 0; i < 32; ++i) right[i] = left[i] ^ sout[permutation_[i] - 1];
  // In rounds 1 to 15 the old right half becomes the new left; in the last round the new value
  // goes left and the old right stays right.
  if (exchange) {
    left = right0;
  } else {
    left = right;
    right = right0;
  }
  std::copy(left.begin(), left.end(), block.begin());
  std::copy(right.begin(), right.end(), block.begin() + 32);
}

std::string decrypt_text(const std::string& cipher_base64, const std::string& key_text) {
  DesCipher cipher;
  std::string plain = cipher.decrypt(base64_decode(cipher_base64), key_text);
  // Everything from the first zero byte on is dropped, so a deciphered text with a zero byte
  // inside is cut there.
  const size_t zero = plain.find('\0');
  if (zero != std::string::npos) plain.resize(zero);
  return plain;
}

}  // namespace contentkit
