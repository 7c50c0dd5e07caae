/*
 * Validates the two suite.ini values of the shared exam-bank password, deciphers the password from
 * them, and enciphers new ones. The no-argument decipher loads the settings and passes them to the
 * overload. The overload checks both values with valid_key_text and valid_cipher_text before
 * calling decrypt_text, so the cipher only ever sees an 8-digit key and a 24-character Base64
 * text. encipher_shared_bank_password goes the other way for bankpass.
 */
#include "contentkit/shared_password.h"

#include <algorithm>

#include "contentkit/base64.h"
#include "contentkit/des_cipher.h"

namespace contentkit {
namespace {

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

bool valid_key_text(const std::string& key_text) {
  return key_text.size() == 8 && std::all_of(key_text.begin(), key_text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool valid_cipher_text(const std::string& cipher_text) {
  // Twenty-two Base64 characters followed by "==" are the encoding of exactly 16 bytes; the last
  // two positions are checked by the compare, not by is_base64_char.
  return cipher_text.size() == 24 && cipher_text.compare(22, 2, "==") == 0 &&
         std::all_of(cipher_text.begin(), cipher_text.begin() + 22, is_base64_char);
}

SharedPassword decipher_shared_bank_password() { return decipher_shared_bank_password(platform::load_suite_settings()); }

SharedPassword decipher_shared_bank_password(const std::optional<platform::IniFile>& settings) {
  if (!settings) return {SharedPasswordState::MissingSettings, {}};
  const std::string key = settings->get_or(kExamBankSection, kKeyTextKey, "");
  const std::string cipher = settings->get_or(kExamBankSection, kCipherTextKey, "");
  // A missing key reads as "", which fails the length checks, so absent and malformed values both
  // give BadValues.
  if (!valid_key_text(key) || !valid_cipher_text(cipher)) return {SharedPasswordState::BadValues, {}};
  return {SharedPasswordState::Ok, decrypt_text(cipher, key)};
}

std::string shared_password_problem_text(SharedPasswordState state) {
  switch (state) {
    case SharedPasswordState::Ok:
      return {};
    case SharedPasswordState::MissingSettings:
      return "找不到设置文件 suite.ini（应放在程序所在的文件夹中），无法取得考试库的共用密码。";
    case SharedPasswordState::BadValues:
      return "设置文件 suite.ini 的 [exambank] 一节中 key_text（8 位数字）或 cipher_text（24 个字符）缺少或不正确，"
             "无法取得考试库的共用密码。";
  }
  // Reached only for a value outside the three enumerators, such as one cast from an integer.
  return {};
}

std::optional<std::string> encipher_shared_bank_password(const std::string& password, const std::string& key_text) {
  // The limits count bytes, so a GBK Chinese character counts as two toward the 8 to 15.
  if (!valid_key_text(key_text) || password.size() < 8 || password.size() > 15 ||
      password.find('\0') != std::string::npos)
    return std::nullopt;
  DesCipher cipher;
  return base64_encode(cipher.encrypt(password, key_text));
}

}  // namespace contentkit
