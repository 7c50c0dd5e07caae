#include "contentkit/base64.h"

#include <gtest/gtest.h>

#include <random>

using namespace contentkit;

TEST(Base64, Rfc4648Vectors) {
  struct Case { std::string plain, encoded; } cases[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xFF\xFE\x00", 3), "//4A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.plain), c.encoded) << c.plain;
    EXPECT_EQ(base64_decode(c.encoded), c.plain) << c.encoded;
  }
}

TEST(Base64, RoundTripsRandomBytesOfEveryLength) {
  std::mt19937 rng(7);
  for (size_t n = 0; n < 300; ++n) {
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    const std::string text = base64_encode(bytes);
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(base64_decode(text), bytes) << n;
  }
}

// Malformed text decodes by fixed rules and never fails.
TEST(Base64, LenientDecodingOfMalformedText) {
  struct Case { std::string text, bytes; } cases[] = {
      {"Zm9vY", "foo"},         // 1 to 3 trailing characters ignored
      {"Zm9vYmF", "foo"},
      {"Zg", ""},
      {"Zm9vYg", "foo"},        // padding removed: the incomplete group is lost
      {"Zg==Zm9v", std::string("f\0\0f", 4)},  // "==" anywhere drops two bytes at the end
      {"====", std::string(1, '\0')},  // 3 bytes of one group less 2
  };
  for (const auto& c : cases) EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;

  // "=" and every other byte outside the alphabet read as "A" (value 0).
  EXPECT_EQ(base64_decode("Zm=vZm9v"), base64_decode("ZmAvZm9v").substr(0, 5));  // one "=" drops one byte
  EXPECT_EQ(base64_decode("Zm9v*m\xC4" "9v"), base64_decode("Zm9vAmA9v"));

  // Line breaks count as positions, so wrapped text decodes out of step.
  const std::string wrapped = "Zm9v\nYmFy";
  EXPECT_NE(base64_decode(wrapped), "foobar");
  EXPECT_EQ(base64_decode(wrapped).size(), 6u);
}
