#pragma once
// Calendar times and FILETIME values (100 ns units since 1601-01-01 00:00 UTC), converted the
// way disk structures store them: no time-zone adjustment in either direction.
#include <cstdint>

struct SystemTime {
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t dayOfWeek = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

// Non-zero on success. A value that is no calendar time (month 0, day 31 of a 30-day month,
// hour 24, year before 1601 ...) fails and leaves *fileTime untouched. dayOfWeek is ignored.
int32_t SystemTimeToFileTime(const SystemTime& time, uint64_t* fileTime);

// Non-zero on success; the inverse of the above (dayOfWeek filled in).
int32_t FileTimeToSystemTime(uint64_t fileTime, SystemTime* time);
