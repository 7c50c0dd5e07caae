// Types shared by the exam client's model: the five question types in their
// fixed order, and the score arithmetic (32-bit floats, rounding to half or
// quarter points).
#pragma once
#include <array>
#include <cstdint>

namespace examrunner {

// Per-type data always has five entries in this order.
inline constexpr int kTypeCount = 5;
enum TypeSlot : int { SingleSlot = 0, MultipleSlot = 1, TrueFalseSlot = 2, FillInSlot = 3, SubjectiveSlot = 4 };

// Question type codes as the exam bank stores them, by slot.
inline constexpr std::array<int32_t, kTypeCount> kTypeCodes = {1, 2, 3, 5, 7};

// The slot of a type code, or -1 for a code that is not a question type.
int slot_of_type(int32_t type_code);

template <class T>
using PerType = std::array<T, kTypeCount>;

// Tolerance of score comparisons.
inline constexpr double kScoreEpsilon = 1e-7;

// Whole number nearest to x, halves away from zero.
double round_number(double x);

// round(x * 2) / 2 and round(x * 4) / 4 as 32-bit floats.
float round_to_half(double x);
float round_to_quarter(double x);

// a + b stored back as a 32-bit float, as every running score is.
inline float add_f32(float a, float b) { return static_cast<float>(static_cast<double>(a) + b); }

}  // namespace examrunner
