// Calendar time for the date builtins: the wall clock, breaking seconds since 1970 down
// in the system zone or UTC and building them back, text in the user's locale, and the
// process's private memory figure.
#pragma once
#include <cstddef>
#include <cstdint>

struct HostCalendar {
  int year;     // years since 1900
  int month;    // 0..11
  int day;      // 1..31
  int hour;
  int minute;
  int second;
  int weekday;  // 0 Sunday
  int yearDay;  // 0..365
};

// Seconds since 1970 (UTC), with the fraction.
double Host_WallClockSeconds();
// False for negative seconds (before 1970 is refused) and for what the calendar cannot hold.
bool Host_BreakDownTime(int64_t seconds, bool utc, HostCalendar* out);
// Normalises the fields (daylight saving unknown) and gives the seconds; false when the
// result is before 1970 or cannot be represented.
bool Host_BuildTime(const HostCalendar& fields, bool utc, int64_t* seconds);
// strftime in the user's default locale (made once, never the process-wide one).
// Returns the length written, 0 when it does not fit.
size_t Host_FormatTime(char* out, size_t capacity, const char* format, const HostCalendar& t);
// Private (anonymous resident) memory of the process in bytes, -1 when unreadable.
int64_t Host_ProcessPrivateBytes();
