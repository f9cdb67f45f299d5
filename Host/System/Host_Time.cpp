// Calendar time over the C library's 64-bit calendar functions and a locale object made
// once from the user's settings; private memory from /proc/self/status.
#include "Host/System/Host_Time.h"

#include <locale.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <mutex>

// Answers date and memory questions from the C library and the kernel, with HostCalendar as the
// plain form of struct tm that callers see. Breaking down fills one through FromTm; building and
// formatting turn it back through ToTm. The only lasting state is the locale, made at the first
// formatting call.
double Host_WallClockSeconds() {
  struct timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

namespace {
void FromTm(const struct tm& t, HostCalendar* out) {
  out->year = t.tm_year;
  out->month = t.tm_mon;
  out->day = t.tm_mday;
  out->hour = t.tm_hour;
  out->minute = t.tm_min;
  out->second = t.tm_sec;
  out->weekday = t.tm_wday;
  out->yearDay = t.tm_yday;
}
struct tm ToTm(const HostCalendar& c) {
  struct tm t{};
  t.tm_year = c.year;
  t.tm_mon = c.month;
  t.tm_mday = c.day;
  t.tm_hour = c.hour;
  t.tm_min = c.minute;
  t.tm_sec = c.second;
  t.tm_wday = c.weekday;
  t.tm_yday = c.yearDay;
  t.tm_isdst = -1;  // unknown: the library decides
  return t;
}
}  // namespace

bool Host_BreakDownTime(int64_t seconds, bool utc, HostCalendar* out) {
  static_assert(sizeof(time_t) >= 8, "64-bit time");
  if (seconds < 0) return false;
  time_t t = static_cast<time_t>(seconds);
  struct tm parts{};
  if ((utc ? gmtime_r(&t, &parts) : localtime_r(&t, &parts)) == nullptr) return false;
  FromTm(parts, out);
  return true;
}

bool Host_BuildTime(const HostCalendar& f, bool utc, int64_t* seconds) {
  struct tm parts = ToTm(f);
  // Both calls carry overflowing fields over: month 12 of year 125 becomes month 0 of year 126.
  // That changes only the local copy; the caller's fields stay as given.
  time_t t = utc ? timegm(&parts) : mktime(&parts);
  if (t < 0) return false;  // before 1970, or the library's failure value
  *seconds = static_cast<int64_t>(t);
  return true;
}

size_t Host_FormatTime(char* out, size_t capacity, const char* format, const HostCalendar& c) {
  static locale_t userLocale = nullptr;
  static std::once_flag once;
  // Threads formatting at once wait here for a single locale; settings that name one not installed
  // fall back to C.
  std::call_once(once, [] {
    userLocale = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
    if (!userLocale) userLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  });
  struct tm parts = ToTm(c);
  if (capacity == 0) return 0;
  out[0] = 0;
  return userLocale ? strftime_l(out, capacity, format, &parts, userLocale) : strftime(out, capacity, format, &parts);
}

int64_t Host_ProcessPrivateBytes() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  int64_t kb = -1;
  while (std::fgets(line, sizeof line, f)) {
    long long v = 0;
    // Lines with another label match nothing and give 0, so the search goes on; without this line
    // kb stays -1.
    if (std::sscanf(line, "RssAnon: %lld kB", &v) == 1) {
      kb = v;
      break;
    }
  }
  std::fclose(f);
  // The kernel's kB is 1024 bytes: 2048 kB gives 2097152.
  return kb < 0 ? -1 : kb * 1024;
}
