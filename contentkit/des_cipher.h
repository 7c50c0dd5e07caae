// DES (FIPS 46-3) in ECB mode over 8-byte blocks with a padding of 1 to 8
// bytes each holding the pad length: the cipher that keeps the shared
// exam-bank password out of the clear. Byte arrays are std::string.
//
// Tables and bit strings are held one bit per entry, bit positions counted
// from 1 with position 1 the most significant bit of the first byte, exactly
// as the standard prints them. Speed does not matter here: the cipher runs
// once per program start on a few bytes.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace contentkit {

class DesCipher {
 public:
  using KeyBytes = std::array<unsigned char, 8>;
  using BlockBits = std::array<int32_t, 64>;

  // All tables zero until load_des_tables fills them; the constructor calls it.
  DesCipher();
  virtual ~DesCipher() = default;
  DesCipher(const DesCipher&) = default;
  DesCipher& operator=(const DesCipher&) = default;

  // Keys, pads and enciphers: the result has (size / 8 + 1) * 8 bytes.
  virtual std::string encrypt(const std::string& data, const std::string& key_text);
  // Keys, deciphers the whole blocks (a trailing partial block is dropped)
  // and removes the padding. The padding is not checked: a wrong key or
  // damaged data yields some bytes all the same.
  virtual std::string decrypt(const std::string& data, const std::string& key_text);
  // Appends n bytes of value n, n = 8 - size % 8 (1..8).
  virtual std::string pad(const std::string& data);
  // The first 8 bytes of the key text, completed with zero bytes.
  virtual KeyBytes prepare_key(const std::string& key_text);
  // Drops the last v bytes, v = the last byte read as signed (all bytes when
  // v exceeds the size); nothing when v <= 0.
  virtual std::string unpad(const std::string& data);
  // Fills the 16 round keys from the 8 key bytes.
  virtual void make_subkeys(const KeyBytes& key);
  // ECB over the whole 8-byte blocks; direction 0 enciphers, 1 deciphers.
  virtual std::string process_blocks(const std::string& data, int direction);
  virtual void rounds_forward(BlockBits& block);
  virtual void rounds_reverse(BlockBits& block);
  // One Feistel round with subkey n (1..16); without `exchange` the halves
  // are not swapped (the sixteenth round).
  virtual void one_round(BlockBits& block, int n, bool exchange);

 private:
  friend void load_des_tables(DesCipher& cipher);

  std::array<int32_t, 56> pc1_{};
  std::array<int32_t, 16> shifts_{};
  std::array<int32_t, 48> pc2_{};
  std::array<int32_t, 64> ip_{};
  std::array<int32_t, 64> ip_inverse_{};
  std::array<int32_t, 48> expansion_{};
  std::array<int32_t, 512> sboxes_{};
  std::array<int32_t, 32> permutation_{};
  std::array<int32_t, 768> subkeys_{};
};

// Fills the constant tables of `cipher` with those of the standard.
void load_des_tables(DesCipher& cipher);

// Deciphers a Base64 ciphertext with a key text; the result is cut at the
// first zero byte. Reports no failure: bad input gives some text.
std::string decrypt_text(const std::string& cipher_base64, const std::string& key_text);

}  // namespace contentkit
