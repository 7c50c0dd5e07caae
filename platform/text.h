// Text routines over GBK byte strings. Positions are 1-based and a failed
// search gives -1; searching and replacing never match inside a double-byte
// character.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/gbk.h"

namespace platform {

// Position of `needle` in `text` at or after `start`, or -1. An empty needle
// is never found.
int find_text(std::string_view text, std::string_view needle, int start = 1, bool ignore_case = false);

// Position of the last occurrence of `needle`, or -1.
int find_last(std::string_view text, std::string_view needle);

// Replaces every occurrence of `what` from position `start` on, left to right,
// without rescanning the inserted text. ASCII letters compare with or without
// regard to case; other bytes must match.
Gbk replace_all(std::string_view text, std::string_view what, std::string_view with, int start = 1,
                bool ignore_case = false);

// Splits at every occurrence of `delim`. A trailing empty piece is dropped,
// so "a;b;" gives {a, b} and "" gives {}.
std::vector<Gbk> split_text(std::string_view text, std::string_view delim);

// ASCII letters upper-cased; double-byte characters left whole.
Gbk upper_ascii(std::string_view text);

// Equal when ASCII letters match regardless of case and every other byte matches.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// Text to integer: leading blanks skipped, then an optional sign and the
// decimal digits that follow. Full-width digits, signs and the ideographic
// space count as their half-width forms. No number gives 0; "2.5" gives 2.
// Values beyond the int range saturate.
long long text_to_int64(std::string_view text);
int text_to_int(std::string_view text);

// Text to double (leading number only, full-width forms as above), 0 when none.
double text_to_double(std::string_view text);

std::string int_to_text(long long value);
// Zero of either sign is "0".
std::string float_to_text(float value);    // "%.6g"
std::string double_to_text(double value);  // "%.13g"

}  // namespace platform
