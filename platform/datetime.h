// Date-times as day counts since 1899-12-30 (a double: whole days plus the
// fraction of the day), and the local clock. The clock is replaceable so
// tests can fix "now".
#pragma once
#include <functional>

namespace platform {

struct CivilTime {
  int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
};

double to_day_count(const CivilTime& t);
CivilTime from_day_count(double days);  // rounded to the nearest second

// The local wall clock at one-second resolution.
CivilTime local_now();

// What local_now() returns; tests install a fixed clock. Passing an empty
// function restores the system clock.
void set_clock_for_tests(std::function<CivilTime()> clock);

// Milliseconds from an arbitrary fixed point (monotonic), and a sleep.
unsigned long long tick_ms();
void sleep_ms(int ms);

}  // namespace platform
