/*
 * Converts the GBK message to UTF-8 for the error box, then ends the process with exit status 255
 * (-1 & 0xFF).
 */
#include "platform/runtime_error.h"

#include <unistd.h>

#include "platform/dialogs.h"
#include "platform/gbk.h"

namespace platform {

std::string runtime_error_text(const std::string& message_gbk) {
  return "运行时出错!\n\n错误信息：" + gbk_to_utf8(message_gbk);
}

void runtime_error(const std::string& message_gbk) {
  dialogs().message(runtime_error_text(message_gbk), "错误", Buttons::Ok, Icon::Error);
  ::_exit(-1 & 0xFF);
}

}  // namespace platform
