#include "contentkit/des_cipher.h"

#include <gtest/gtest.h>

#include "contentkit/base64.h"

using namespace contentkit;

namespace {

std::string from_hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string to_hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

DesCipher::KeyBytes key_bytes(const std::string& hex) {
  DesCipher::KeyBytes key{};
  const std::string raw = from_hex(hex);
  std::copy(raw.begin(), raw.end(), key.begin());
  return key;
}

}  // namespace

// Single blocks under raw keys: the standard's worked example, NBS/NIST
// known-answer entries, and values produced with
// `openssl enc -des-ecb -provider legacy -provider default -K <key> -nopad`.
TEST(DesCipher, BlocksMatchTheStandardsKnownAnswers) {
  struct Case { const char *key, *plain, *cipher; } cases[] = {
      {"133457799BBCDFF1", "0123456789ABCDEF", "85e813540f0ab405"},
      {"0123456789ABCDEF", "4E6F772069732074", "3fa40e8a984d4815"},
      {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
      {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},
      {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "ed39d950fa74bcc4"},
  };
  for (const auto& c : cases) {
    DesCipher des;
    des.make_subkeys(key_bytes(c.key));
    EXPECT_EQ(to_hex(des.process_blocks(from_hex(c.plain), 0)), c.cipher) << c.key;
    EXPECT_EQ(to_hex(des.process_blocks(from_hex(c.cipher), 1)), to_hex(from_hex(c.plain))) << c.key;
  }
}

// Whole encryptions with key texts, padding included, against
// `openssl enc -des-ecb` with its default padding, which is the same scheme.
// The key text cases also show: a ninth byte is ignored, a short key is
// completed with zero bytes, and the parity bits play no part.
TEST(DesCipher, EncryptWithKeyTextsMatchesOpenssl) {
  struct Case { std::string key, plain, cipher; } cases[] = {
      {"12345678", "", "feb959b7d4642fcb"},
      {"12345678", "hello", "ba16c6a0257125af"},
      {"12345678", "exactly8", "a802926f4523ae0dfeb959b7d4642fcb"},
      {"12345678", "twelve bytes", "dc5ed3bc17d806ebd87c2f0d80aecff7"},
      {"12345678", "0123456789abcdef", "8bb47a0cf0a9626d29d174037a8bf6b6feb959b7d4642fcb"},
      {"123456789", "exactly8", "a802926f4523ae0dfeb959b7d4642fcb"},
      {"03254769", "exactly8", "a802926f4523ae0dfeb959b7d4642fcb"},  // each byte's lowest bit flipped
      {"abc", "", "990406540a2e5c5d"},
      {std::string("abc\0\0\0\0\0", 8), "", "990406540a2e5c5d"},
      {"abc", "twelve bytes", "ed37b62a32ae03f5bdd9db6cb2e77dbd"},
      {"49137575", "hello", "d253c141213e5830"},
      {"49137575", "0123456789abcdef", "f17a8b6f86e1e9bc89bd905165fd6dd9084bdce3c024fd92"},
  };
  for (const auto& c : cases) {
    DesCipher des;
    EXPECT_EQ(to_hex(des.encrypt(c.plain, c.key)), c.cipher) << c.key << " / " << c.plain;
    EXPECT_EQ(des.decrypt(from_hex(c.cipher), c.key), c.plain) << c.key << " / " << c.plain;
  }
}

TEST(DesCipher, RoundTripsEveryLength) {
  DesCipher des;
  std::string data;
  for (int n = 0; n <= 40; ++n) {
    const std::string enc = des.encrypt(data, "k3y");
    EXPECT_EQ(enc.size(), (data.size() / 8 + 1) * 8);
    EXPECT_EQ(des.decrypt(enc, "k3y"), data) << n;
    data += static_cast<char>(n * 37 + 200);
  }
}

TEST(DesCipher, PaddingAndUnpaddingEdgeCases) {
  DesCipher des;
  EXPECT_EQ(des.pad(""), std::string(8, '\x08'));
  EXPECT_EQ(des.pad("abcde"), "abcde\x03\x03\x03");
  struct Case { std::string in, out; } unpad_cases[] = {
      {"", ""},
      {"abcdefg\x03", "abcde"},
      {std::string("abcdefg\x00", 8), std::string("abcdefg\x00", 8)},  // 0: nothing dropped
      {"abcdefg\x80", "abcdefg\x80"},                  // 128..255 read as negative
      {"abcdefg\xFF", "abcdefg\xFF"},
      {"abcdefg\x14", ""},                             // 20 > length: all dropped
      {std::string(23, 'x') + "\x14", "xxxx"},       // dropped bytes are not checked
  };
  for (const auto& c : unpad_cases) EXPECT_EQ(des.unpad(c.in), c.out) << to_hex(c.in);

  // A trailing partial block takes no part.
  const std::string two_blocks = from_hex("a802926f4523ae0dfeb959b7d4642fcb");
  EXPECT_EQ(des.decrypt(two_blocks.substr(0, 12), "12345678"), des.decrypt(two_blocks.substr(0, 8), "12345678"));
  EXPECT_EQ(des.process_blocks(two_blocks.substr(0, 12), 1), "exactly8");
}

TEST(DesCipher, DecryptTextCutsAtTheFirstZeroByte) {
  DesCipher des;
  const std::string with_zero("pass\0word", 9);
  EXPECT_EQ(decrypt_text(base64_encode(des.encrypt(with_zero, "20240101")), "20240101"), "pass");
  EXPECT_EQ(decrypt_text(base64_encode(des.encrypt("password", "20240101")), "20240101"), "password");
  EXPECT_EQ(decrypt_text("", "20240101"), "");
}
