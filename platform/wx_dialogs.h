// The wxWidgets implementation of the boxes and choosers.
#pragma once
#include "platform/dialogs.h"

namespace platform {

// Implements Dialogs with wx modal dialogs: each call builds a dialog, runs it modally and maps
// its result back, giving std::nullopt when an input, password, file or colour chooser is
// cancelled; message puts Retry and Abort on wx's OK and Cancel buttons with new captions.
class WxDialogs : public Dialogs {
 public:
  Answer message(const std::string& text, const std::string& title, Buttons buttons, Icon icon,
                 int default_button) override;
  void timed_message(const std::string& text, const std::string& title, int ms) override;
  std::optional<std::string> input(const std::string& prompt, const std::string& title,
                                   const std::string& initial) override;
  std::optional<std::string> password(const std::string& prompt, const std::string& title) override;
  std::optional<std::string> password_prompt(const PasswordPrompt& p) override;
  std::optional<std::string> choose_file(const FileChooser& chooser) override;
  std::optional<Colour> choose_colour(const Colour& initial) override;
};

}  // namespace platform
