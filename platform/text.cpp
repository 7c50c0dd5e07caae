/*
 * GBK-aware search, replace, split, case folding and number parsing over byte strings, stepping
 * one character at a time with gbk_char_len so that no match begins on a trail byte. matches_at is
 * the shared comparer; find_text turns a 1-based start into a byte offset by walking from the
 * front, and find_last and split_text call it repeatedly. The number parsers fold full-width forms
 * first, then skip blanks and parse by hand.
 */
#include "platform/text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace platform {
namespace {

inline unsigned char lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Only single-byte characters fold: the trail byte of a double-byte
// character may look like an ASCII letter and must match exactly.
bool matches_at(std::string_view text, size_t pos, std::string_view needle, bool ignore_case) {
  // A needle longer than what remains cannot match, and this bound keeps text[pos + i] within the
  // text.
  if (pos + needle.size() > text.size()) return false;
  for (size_t i = 0; i < needle.size();) {
    size_t n = gbk_char_len(needle, i);
    if (n == 2) {
      if (text[pos + i] != needle[i] || text[pos + i + 1] != needle[i + 1]) return false;
    } else {
      unsigned char a = text[pos + i], b = needle[i];
      if (ignore_case ? lower(a) != lower(b) : a != b) return false;
    }
    i += n;
  }
  return true;
}

// Full-width forms of GBK (row A3) and the ideographic space, folded to ASCII
// for number parsing.
std::string fold_number_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t n = gbk_char_len(text, i);
    if (n == 2) {
      unsigned char a = text[i], b = text[i + 1];
      // Row A3 mirrors ASCII shifted by 0x80: A3 B0 gives 0xB0 - 0x80 = 0x30, the digit '0'; A1 A1
      // becomes a space.
      if (a == 0xA3 && b >= 0xA1 && b <= 0xFE) {
        out.push_back(static_cast<char>(b - 0x80));
      } else if (a == 0xA1 && b == 0xA1) {
        out.push_back(' ');
      } else {
        out.append(text.substr(i, 2));
      }
    } else {
      out.push_back(text[i]);
    }
    i += n;
  }
  return out;
}

size_t skip_blanks(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  return i;
}

}  // namespace

int find_text(std::string_view text, std::string_view needle, int start, bool ignore_case) {
  if (needle.empty()) return -1;
  start = std::max(start, 1);
  size_t pos = 0;
  // Walk characters from the beginning so a match never starts on a trail byte.
  while (pos < text.size() && pos + 1 < static_cast<size_t>(start)) pos += gbk_char_len(text, pos);
  for (; pos < text.size(); pos += gbk_char_len(text, pos))
    if (matches_at(text, pos, needle, ignore_case)) return static_cast<int>(pos) + 1;
  return -1;
}

int find_last(std::string_view text, std::string_view needle) {
  int last = -1;
  // Each search restarts one byte after the last match, so overlaps count: "aa" in "aaa" is found
  // at 1, then 2.
  for (int p = find_text(text, needle); p != -1; p = find_text(text, needle, p + 1)) last = p;
  return last;
}

Gbk replace_all(std::string_view text, std::string_view what, std::string_view with, int start,
                bool ignore_case) {
  // An empty `what` would match at every position without advancing pos, so the text is returned
  // unchanged.
  if (what.empty()) return Gbk(text);
  Gbk out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size() && pos + 1 < static_cast<size_t>(std::max(start, 1))) {
    size_t n = gbk_char_len(text, pos);
    out.append(text.substr(pos, n));
    pos += n;
  }
  while (pos < text.size()) {
    if (matches_at(text, pos, what, ignore_case)) {
      out.append(with);
      pos += what.size();
    } else {
      size_t n = gbk_char_len(text, pos);
      out.append(text.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

std::vector<Gbk> split_text(std::string_view text, std::string_view delim) {
  std::vector<Gbk> pieces;
  if (text.empty()) return pieces;
  if (delim.empty()) return {Gbk(text)};
  size_t from = 0;
  for (int p = find_text(text, delim); p != -1; p = find_text(text, delim, static_cast<int>(from) + 1)) {
    // p - 1 turns the 1-based position into a byte offset; only a trailing empty piece is dropped,
    // so ";a" gives {"", "a"}.
    pieces.emplace_back(text.substr(from, p - 1 - from));
    from = p - 1 + delim.size();
  }
  if (from < text.size()) pieces.emplace_back(text.substr(from));
  return pieces;
}

Gbk upper_ascii(std::string_view text) {
  Gbk out(text);
  for (size_t i = 0; i < out.size();) {
    size_t n = gbk_char_len(out, i);
    if (n == 1 && out[i] >= 'a' && out[i] <= 'z') out[i] -= 32;
    i += n;
  }
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  // The size check comes first because matches_at only tests that b is a prefix of a.
  return a.size() == b.size() && matches_at(a, 0, b, true);
}

long long text_to_int64(std::string_view text) {
  std::string s = fold_number_chars(text);
  size_t i = skip_blanks(s);
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  unsigned long long value = 0;
  // cap is 2^63, one past the largest long long, the magnitude of its minimum.
  constexpr unsigned long long cap = static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + 1;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    unsigned long long digit = static_cast<unsigned long long>(s[i] - '0');
    // value > (cap - digit) / 10 is exactly when value * 10 + digit would pass cap; from then on
    // value stays at cap, so more digits cannot overflow.
    value = value > (cap - digit) / 10 ? cap : value * 10 + digit;
  }
  // "-9223372036854775808" reaches exactly cap and gives the minimum; any smaller magnitude
  // negates without overflow.
  if (negative) return value >= cap ? std::numeric_limits<long long>::min() : -static_cast<long long>(value);
  return value >= cap ? std::numeric_limits<long long>::max() : static_cast<long long>(value);
}

int text_to_int(std::string_view text) {
  long long v = text_to_int64(text);
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

double text_to_double(std::string_view text) {
  std::string s = fold_number_chars(text);
  size_t i = skip_blanks(s);
  // strtod alone would also accept hex, "inf" and "nan"; take only a decimal number.
  size_t j = i;
  if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
  size_t digits = j;
  while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == '.')) ++j;
  if (j == digits) return 0;
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    size_t k = j + 1;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    // An exponent counts only with a digit after it, so "2e5x" keeps 2e5 and "2e" keeps 2.
    if (k < s.size() && s[k] >= '0' && s[k] <= '9') {
      while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
      j = k;
    }
  }
  std::string number = s.substr(i, j - i);
  return std::strtod(number.c_str(), nullptr);
}

std::string int_to_text(long long value) { return std::to_string(value); }

// A value that is zero prints "0": a negative zero (a score rounded up from a
// small negative value, a stored -0) would print "-0".
std::string float_to_text(float value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", value == 0 ? 0.0 : static_cast<double>(value));
  return buf;
}

std::string double_to_text(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.13g", value == 0 ? 0.0 : value);
  return buf;
}

}  // namespace platform
