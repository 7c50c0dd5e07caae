// The box that asks for a protected database's password when the caller
// opened it with the password "?". It reaches the screen through the
// platform's Dialogs interface, so the record store needs no window toolkit.
#pragma once
#include <cstdint>
#include <string>

namespace recordstore {

class PasswordPromptDialog {
 public:
  PasswordPromptDialog() = default;
  // Overwrites the typed password before it is released.
  ~PasswordPromptDialog();
  PasswordPromptDialog(const PasswordPromptDialog&) = delete;
  PasswordPromptDialog& operator=(const PasswordPromptDialog&) = delete;

  // Shows the box; true when the user confirmed, and typedPassword then holds
  // what was typed (GBK). After a failed try the box says how many are left.
  bool showModal();

  std::string typedPassword;  // GBK
  int32_t failedTries = 0;    // raised by the caller after each confirmed showing
};

constexpr int kPasswordTries = 3;

}  // namespace recordstore
