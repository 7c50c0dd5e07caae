/*
 * Converts between calendar date-times and day counts measured from 1899-12-30, using era-based
 * arithmetic on proleptic Gregorian dates. It also supplies a local clock that tests can replace,
 * a monotonic millisecond tick and a sleep. to_day_count and from_day_count undo each other to the
 * nearest second.
 */
#include "platform/datetime.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

namespace platform {
namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
long long days_from_civil(long long y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the previous year and the leap
  // day falls at the end of a year; 146097 is the number of days in one 400-year era.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civil_from_days(long long z, int& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (m <= 2));
}

// This works out to -25569, the days from 1899-12-30 to 1970-01-01; subtracting it makes day 0
// fall on 1899-12-30.
const long long kEpochOffset = days_from_civil(1899, 12, 30);

// A function-local static, so the override exists even if another static initializer calls
// local_now first.
std::function<CivilTime()>& clock_override() {
  static std::function<CivilTime()> f;
  return f;
}

}  // namespace

double to_day_count(const CivilTime& t) {
  double days = static_cast<double>(days_from_civil(t.year, t.month, t.day) - kEpochOffset);
  // Example: 1899-12-29 12:00 gives days -1 and frac 0.5, so the result is -1.5; from_day_count
  // reads the fraction's magnitude back the same way.
  double frac = (t.hour * 3600.0 + t.minute * 60.0 + t.second) / 86400.0;
  // Before the epoch the fraction still counts forward within the day.
  return days >= 0 ? days + frac : days - frac;
}

CivilTime from_day_count(double value) {
  double whole = std::trunc(value);
  long long secs = std::llround(std::fabs(value - whole) * 86400.0);
  long long day = static_cast<long long>(whole);
  // Rounding can reach a whole day: 0.99999999 gives 86400 seconds, which carries one day away
  // from zero.
  if (secs >= 86400) {
    secs -= 86400;
    day += value >= 0 ? 1 : -1;
  }
  CivilTime t;
  civil_from_days(day + kEpochOffset, t.year, t.month, t.day);
  t.hour = static_cast<int>(secs / 3600);
  t.minute = static_cast<int>(secs / 60 % 60);
  t.second = static_cast<int>(secs % 60);
  return t;
}

CivilTime local_now() {
  if (clock_override()) return clock_override()();
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

void set_clock_for_tests(std::function<CivilTime()> clock) { clock_override() = std::move(clock); }

unsigned long long tick_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace platform
