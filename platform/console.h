// The terminal of command-line tools.
#pragma once
#include <string>

namespace platform {

// Reads one line from standard input without its line end ("\n" or "\r\n").
// When standard input is a terminal, shows the prompt (UTF-8) on standard
// error and does not echo what is typed, so secrets stay off the screen.
// Gives "" at the end of input or when reading fails.
std::string read_hidden_line(const std::string& prompt_utf8);

}  // namespace platform
