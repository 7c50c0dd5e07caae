/*
 * Asks for a password through the platform's dialogs and keeps what was typed in GBK, overwriting
 * each earlier or temporary copy with spaces before it is cleared.
 */
#include "recordstore/password_prompt.h"

#include <optional>

#include "platform/dialogs.h"
#include "platform/gbk.h"

namespace recordstore {
namespace {
void wipe(std::string& s) {
  for (char& c : s) c = ' ';
  s.clear();
}
}  // namespace

PasswordPromptDialog::~PasswordPromptDialog() { wipe(typedPassword); }

bool PasswordPromptDialog::showModal() {
  platform::PasswordPrompt p;
  p.title = "密码输入";
  p.prompt = "请输入数据库访问密码：";
  if (failedTries > 0) {
    p.note = "密码错误，您还有 %d 次重新输入的机会。";
    // Puts the tries left in place of "%d": after one failed try, 3 - 1 gives 2.
    p.note.replace(p.note.find("%d"), 2, std::to_string(kPasswordTries - failedTries));
  }
  p.ok_label = "确认(&O)";
  p.cancel_label = "取消(&C)";
  std::optional<std::string> typed = platform::dialogs().password_prompt(p);
  if (!typed) return false;
  // Overwrites the previous confirmed password before the new one replaces it.
  wipe(typedPassword);
  typedPassword = platform::utf8_to_gbk(*typed);
  wipe(*typed);
  return true;
}

}  // namespace recordstore
