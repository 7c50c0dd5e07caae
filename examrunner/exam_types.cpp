/*
 * Maps stored type codes to slots and rounds scores through std::round, so 2.5 becomes 3 and -2.5
 * becomes -3.
 */
#include "examrunner/exam_types.h"

#include <cmath>

namespace examrunner {

int slot_of_type(int32_t type_code) {
  for (int i = 0; i < kTypeCount; ++i)
    if (kTypeCodes[i] == type_code) return i;
  return -1;
}

double round_number(double x) { return std::round(x); }

float round_to_half(double x) { return static_cast<float>(round_number(x * 2) / 2); }

float round_to_quarter(double x) { return static_cast<float>(round_number(x * 4) / 4); }

}  // namespace examrunner
