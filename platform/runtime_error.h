// The fatal run-time error: a box titled "错误" that reads "运行时出错!",
// a blank line, "错误信息：" and the error text; then the process ends at
// once with exit code -1, without running the exit handler.
#pragma once
#include <string>

namespace platform {

// `message_gbk` is GBK text. Does not return.
[[noreturn]] void runtime_error(const std::string& message_gbk);

// The full box text for a GBK message, in UTF-8 (what the box shows).
std::string runtime_error_text(const std::string& message_gbk);

}  // namespace platform
