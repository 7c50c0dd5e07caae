// bankpass: makes the [exambank] values of suite.ini for a new shared
// exam-bank password. Reads the password from standard input (not from the
// command line, where other users could see it); the key text is the first
// argument or 8 random digits. Prints the section to paste into the
// suite.ini of every installation that must share exam banks.
#include <iostream>
#include <random>
#include <string>

#include "contentkit/shared_password.h"
#include "platform/console.h"
#include "platform/gbk.h"

namespace {

std::string random_key_text() {
  std::random_device rd;
  std::uniform_int_distribution<int> digit(0, 9);
  std::string key;
  for (int i = 0; i < 8; ++i) key += static_cast<char>('0' + digit(rd));
  return key;
}

std::string read_password() {
  return platform::read_hidden_line("New shared exam-bank password (8 to 15 bytes): ");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && !contentkit::valid_key_text(argv[1]))) {
    std::cerr << "usage: bankpass [KEY_TEXT]   (KEY_TEXT: 8 decimal digits; password on standard input)\n";
    return 2;
  }
  const std::string key = argc == 2 ? argv[1] : random_key_text();
  // Typed as UTF-8; the programs hold passwords as GBK.
  const std::string password = platform::utf8_to_gbk(read_password());
  const auto cipher = contentkit::encipher_shared_bank_password(password, key);
  if (!cipher) {
    std::cerr << "bankpass: the password must be 8 to 15 bytes long (as GBK)\n";
    return 1;
  }
  std::cout << "[" << contentkit::kExamBankSection << "]\n"
            << contentkit::kKeyTextKey << "=" << key << "\n"
            << contentkit::kCipherTextKey << "=" << *cipher << "\n";
  return 0;
}
