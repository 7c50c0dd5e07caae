// The shared exam-bank password: the password both programs use by default to
// protect and open exam banks. It is never stored in the clear. The suite's
// settings file (suite.ini beside each program) holds it enciphered:
//
//   [exambank]
//   key_text=<8 decimal digits>
//   cipher_text=<24 characters of Base64 ending in "==">
//
// Exam banks open in another installation only when both hold the same two
// values. The deciphered password must never be logged or shown.
#pragma once
#include <optional>
#include <string>

#include "platform/settings.h"

namespace contentkit {

inline constexpr const char* kExamBankSection = "exambank";
inline constexpr const char* kKeyTextKey = "key_text";
inline constexpr const char* kCipherTextKey = "cipher_text";

enum class SharedPasswordState {
  Ok,
  MissingSettings,  // the settings file is missing or unreadable
  BadValues,        // a value is missing or not of the required form
};

struct SharedPassword {
  SharedPasswordState state = SharedPasswordState::MissingSettings;
  std::string password;  // GBK; empty unless state is Ok
};

// Deciphers the password from the suite's settings file
// (platform::load_suite_settings()). Each program calls it once at start-up.
// When the state is not Ok, bankeditor shows shared_password_problem_text();
// examclient goes on with the empty password, so that the password of its own
// exam settings file applies.
SharedPassword decipher_shared_bank_password();
// The same from settings already read (nullopt: the file was missing).
SharedPassword decipher_shared_bank_password(const std::optional<platform::IniFile>& settings);

// A message for the user (UTF-8) saying what is wrong and where; empty for Ok.
std::string shared_password_problem_text(SharedPasswordState state);

// The forms the two values must have.
bool valid_key_text(const std::string& key_text);
bool valid_cipher_text(const std::string& cipher_text);

// Enciphers a new password under a key text, giving the cipher_text value.
// nullopt when the key text is not 8 digits or the password does not fit
// the fixed ciphertext size (8 to 15 bytes, no zero byte).
std::optional<std::string> encipher_shared_bank_password(const std::string& password, const std::string& key_text);

}  // namespace contentkit
