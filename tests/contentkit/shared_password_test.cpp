/*
 * Tests the shared exam-bank password, which is kept as key_text and cipher_text under an exambank
 * section of a settings file. decipher_shared_bank_password takes an optional parsed file and
 * returns a state plus the password. The cases show that section and key names match regardless of
 * case, that the key must be eight digits, and that the cipher text must be well-formed base64.
 * encipher_shared_bank_password is checked as the exact inverse, including against the values the
 * project ships.
 */
#include "contentkit/shared_password.h"

#include <gtest/gtest.h>

#include "contentkit/des_cipher.h"
#include "platform/files.h"

using namespace contentkit;

namespace {

// IniFile::parse already returns an optional, which is the type decipher takes, so cases can be
// built inline.
std::optional<platform::IniFile> ini(const std::string& text) { return platform::IniFile::parse(text); }

}  // namespace

TEST(SharedPassword, StatesForMissingAndMalformedSettings) {
  // In order, the cases cover: no file, empty text, a missing cipher_text, a seven-digit key, a
  // key with a letter, one pad sign short, one too many, a character outside base64, and the wrong
  // section. The last case uses upper-case section and key names and still reads as Ok.
  struct Case { std::optional<platform::IniFile> settings; SharedPasswordState want; } cases[] = {
      {std::nullopt, SharedPasswordState::MissingSettings},
      {ini(""), SharedPasswordState::BadValues},
      {ini("[exambank]\nkey_text=12345678\n"), SharedPasswordState::BadValues},
      {ini("[exambank]\nkey_text=1234567\ncipher_text=g17EP4LoyRZeipXoHq+oUA==\n"), SharedPasswordState::BadValues},
      {ini("[exambank]\nkey_text=1234567a\ncipher_text=g17EP4LoyRZeipXoHq+oUA==\n"), SharedPasswordState::BadValues},
      {ini("[exambank]\nkey_text=12345678\ncipher_text=g17EP4LoyRZeipXoHq+oUA=\n"), SharedPasswordState::BadValues},
      {ini("[exambank]\nkey_text=12345678\ncipher_text=g17EP4LoyRZeipXoHq+oU===\n"), SharedPasswordState::BadValues},
      {ini("[exambank]\nkey_text=12345678\ncipher_text=g17EP4LoyRZeipX*Hq+oUA==\n"), SharedPasswordState::BadValues},
      {ini("[general]\nkey_text=12345678\ncipher_text=g17EP4LoyRZeipXoHq+oUA==\n"), SharedPasswordState::BadValues},
      {ini("[ExamBank]\nKEY_TEXT=12345678\ncipher_text=g17EP4LoyRZeipXoHq+oUA==\n"), SharedPasswordState::Ok},
  };
  for (const auto& c : cases) {
    const SharedPassword got = decipher_shared_bank_password(c.settings);
    EXPECT_EQ(got.state, c.want);
    // A failing state must carry no plaintext at all.
    if (c.want != SharedPasswordState::Ok) {
      EXPECT_TRUE(got.password.empty());
    }
    // The problem text is empty exactly when the state is Ok, so any non-empty text can be shown
    // to the user as the reason.
    EXPECT_EQ(shared_password_problem_text(got.state).empty(), c.want == SharedPasswordState::Ok);
  }
}

TEST(SharedPassword, EncipheredValuesDecipherAgain) {
  // The password is thirteen bytes and the key eight digits, which are the sizes the decipher side
  // accepts.
  const auto cipher = encipher_shared_bank_password("A longer pass", "20240917");
  ASSERT_TRUE(cipher);
  EXPECT_TRUE(valid_cipher_text(*cipher));
  const auto got = decipher_shared_bank_password(ini("[exambank]\nkey_text=20240917\ncipher_text=" + *cipher + "\n"));
  EXPECT_EQ(got.state, SharedPasswordState::Ok);
  EXPECT_EQ(got.password, "A longer pass");

  // Only plaintexts that encipher to two eight-byte blocks are accepted. Thirteen bytes do, five
  // give one block, and sixteen give three, so padding is added even to a full block.
  EXPECT_FALSE(encipher_shared_bank_password("short", "20240917"));             // would give one block
  EXPECT_FALSE(encipher_shared_bank_password("sixteen bytes!!!", "20240917"));  // would give three
  // The encipher side refuses a seven-digit key, just as the decipher side does.
  EXPECT_FALSE(encipher_shared_bank_password("A longer pass", "2024091"));
}

// The values the project ships, so exam banks made by one installation open
// in another: they must decipher to a password of the full size.
TEST(SharedPassword, ShippedSettingsHoldAUsablePassword) {
  // QS_SOURCE_DIR comes from the build and points at the source tree that holds suite.ini.
  const auto shipped = platform::IniFile::load(std::string(QS_SOURCE_DIR) + "/suite.ini");
  ASSERT_TRUE(shipped);
  const auto got = decipher_shared_bank_password(shipped);
  ASSERT_EQ(got.state, SharedPasswordState::Ok);
  EXPECT_GE(got.password.size(), 8u);
  // Enciphering the deciphered password again with the shipped key must give the shipped cipher
  // text byte for byte. This only holds if enciphering is deterministic.
  EXPECT_EQ(encipher_shared_bank_password(got.password, *shipped->get("exambank", "key_text")),
            shipped->get("exambank", "cipher_text"));
}
