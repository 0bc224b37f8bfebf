/*
 * Converts between calendar fields and 100 ns ticks by way of whole days since 1601 plus the
 * milliseconds of the day. Both directions share the leap-year and month-length helpers, so they
 * agree on where months and years end. Each returns 0 before writing anything when its input is
 * out of range.
 */
#include "platform/file_time.h"

namespace {
constexpr uint64_t kTicksPerMillisecond = 10000;
constexpr uint64_t kTicksPerDay = 86400ull * 1000 * kTicksPerMillisecond;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1601-01-01 to the given date (proleptic Gregorian calendar).
int64_t DaysSince1601(int year, int month, int day) {
  const int64_t y = year - 1601;
  // Leap days among the y full years before this one. For 2001, y is 400: 146000 + 100 - 4 + 1 =
  // 146097 days.
  int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
  for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
  return days + day - 1;
}
}  // namespace

int32_t SystemTimeToFileTime(const SystemTime& t, uint64_t* fileTime) {
  if (fileTime == nullptr) return 0;
  // The month must be tested before DaysInMonth, which uses it as a table index.
  if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > DaysInMonth(t.year, t.month) || t.hour > 23 || t.minute > 59 || t.second > 59 ||
      t.milliseconds > 999)
    return 0;
  const uint64_t days = static_cast<uint64_t>(DaysSince1601(t.year, t.month, t.day));
  const uint64_t ms = ((t.hour * 60ull + t.minute) * 60ull + t.second) * 1000ull + t.milliseconds;
  *fileTime = days * kTicksPerDay + ms * kTicksPerMillisecond;
  return 1;
}

int32_t FileTimeToSystemTime(uint64_t fileTime, SystemTime* t) {
  if (t == nullptr || fileTime >= 0x8000000000000000ull) return 0;
  uint64_t days = fileTime / kTicksPerDay;
  // Ticks below a millisecond are dropped here, so a round trip can lose up to 9999 of them.
  uint64_t ms = (fileTime % kTicksPerDay) / kTicksPerMillisecond;
  SystemTime out;
  // Day 0 gives 1, so Sunday is 0 and Saturday 6.
  out.dayOfWeek = static_cast<uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
  int year = 1601;
  for (;;) {
    const uint64_t yearDays = IsLeapYear(year) ? 366 : 365;
    if (days < yearDays) break;
    days -= yearDays;
    ++year;
  }
  int month = 1;
  // days is zero-based: 31 left over in January moves on to February with 0, which becomes day 1
  // below.
  while (days >= static_cast<uint64_t>(DaysInMonth(year, month))) {
    days -= DaysInMonth(year, month);
    ++month;
  }
  out.year = static_cast<uint16_t>(year);
  out.month = static_cast<uint16_t>(month);
  out.day = static_cast<uint16_t>(days + 1);
  out.milliseconds = static_cast<uint16_t>(ms % 1000);
  ms /= 1000;
  out.second = static_cast<uint16_t>(ms % 60);
  ms /= 60;
  out.minute = static_cast<uint16_t>(ms % 60);
  out.hour = static_cast<uint16_t>(ms / 60);
  *t = out;
  return 1;
}
