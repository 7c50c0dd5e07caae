/*
 * Reads one line from standard input, turning terminal echo off only while the line is read and
 * restoring the saved terminal settings afterwards.
 */
#include "platform/console.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace platform {

std::string read_hidden_line(const std::string& prompt_utf8) {
  const bool tty = ::isatty(STDIN_FILENO);
  termios old{};
  if (tty) {
    std::cerr << prompt_utf8 << std::flush;
    ::tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  if (!std::getline(std::cin, line)) line.clear();
  if (tty) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
    // The user's Enter key was not echoed, so a newline is written here to keep later output on a
    // line of its own.
    std::cerr << "\n";
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace platform
