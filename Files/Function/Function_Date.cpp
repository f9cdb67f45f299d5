// The date and time builtins: datetimes as days since 30 December 1899, taken apart and
// built in the system zone or in UTC, with texts in the user's locale.
#include <cmath>
#include <cstdint>

#include "Files/Base/Error.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Registry.h"
#include "Host/System/Host_Time.h"

namespace {

// Each builtin here turns its double argument into calendar fields with BreakDown, reads or
// changes those fields, and where a datetime is wanted again passes them back through Build. The
// spans and the plain datetime comparison skip this and work on the doubles directly. The one
// piece of shared state is g_DateUtc, which both conversions read at the time of the call, so the
// same double can give other fields after the zone is switched. Families of similar builtins are
// templates, and the table at the end binds script names to their instances.
#define BUILTIN(name) void name(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args)

// The day number of 1 January 1970, where the seconds used by the host calls start: datetime
// 25569.0 is second 0 and 25569.5 is second 43200.
constexpr double kEpochDays = 25569.0;
bool g_DateUtc = false;

void SetReal(RValue& r, double d) { RValue_SetReal(&r, d); }
// An argument that was not passed reads as 0, here and in Int, so the builtins need no argc checks
// of their own.
double Real(RValue* args, int argc, int i) { return i < argc ? Arg_GetReal(args, i) : 0.0; }
int32_t Int(RValue* args, int argc, int i) { return i < argc ? Arg_GetInt32(args, i) : 0; }

// A datetime taken apart; false for NaN, infinities, magnitudes past 64-bit seconds and
// times the calendar refuses (before 1970).
bool BreakDown(double datetime, HostCalendar* out) {
  double seconds = (datetime - kEpochDays) * 86400.0;
  // The bound lies just under 2^63 (about 9.223e18), because converting a double outside the
  // int64_t range is undefined. The check must therefore stay ahead of the cast below.
  if (!std::isfinite(seconds) || seconds >= 9.2e18 || seconds <= -9.2e18) return false;
  return Host_BreakDownTime(static_cast<int64_t>(seconds), g_DateUtc, out);
}

// The inverse of BreakDown, in the same zone. The half second added below keeps rounding in the
// double from dropping a time into the previous second: second 43200 is stored as 43200.5, and
// BreakDown's truncating cast gives 43200 again. On failure *datetime is not written.
bool Build(const HostCalendar& c, double* datetime) {
  int64_t seconds;
  if (!Host_BuildTime(c, g_DateUtc, &seconds)) return false;
  *datetime = (static_cast<double>(seconds) + 0.5) / 86400.0 + kEpochDays;
  return true;
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool IsLeap(int year) { return year % 4 == 0 && (year % 400 == 0 || year % 100 != 0); }
// month0 counts from 0 and indexes the table unchecked, so callers must keep it within 0 to 11.
int DaysInMonth(int year, int month0) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month0 == 1 && IsLeap(year) ? 29 : kDays[month0];
}

// Seconds from the start of the year to the given day (1-based) and time of day.
int64_t SecondsOfYear(const HostCalendar& c, int day) {
  // HostCalendar counts years from 1900 and months from 0, which is why 1900 is added here and the
  // loop below stops before c.month.
  int year = c.year + 1900;
  if (year < 0) return 0;
  int64_t days = 0;
  for (int m = 0; m < c.month; ++m) days += DaysInMonth(year, m);
  // Midnight on 1 March of a common year has 31 + 28 = 59 days before the month and none within
  // it, giving 59 * 86400 = 5097600. The day comes from the parameter, not c.day, so that callers
  // can ask for the day after.
  return days * 86400 + static_cast<int64_t>(day - 1) * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
}

// Uses the same half-second offset as Build, so the current time and built times break down alike.
// The zone switch plays no part here.
BUILTIN(F_DateCurrentDatetime) { SetReal(result, (std::floor(Host_WallClockSeconds()) + 0.5) / 86400.0 + kEpochDays); }

// Script fields are moved to the host's bases (year from 1900, month from 0) and passed on without
// a range check; date_valid_datetime is the builtin that tests ranges.
BUILTIN(F_DateCreateDatetime) {
  HostCalendar c{};
  c.year = Int(args, argc, 0) - 1900;
  // Years before 1900 are raised to 1900, so the host does not receive a negative year field.
  if (c.year < 0) c.year = 0;
  c.month = Int(args, argc, 1) - 1;
  c.day = Int(args, argc, 2);
  c.hour = Int(args, argc, 3);
  c.minute = Int(args, argc, 4);
  c.second = Int(args, argc, 5);
  double d;
  if (!Build(c, &d)) return Error_Raise("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
  SetReal(result, d);
}

BUILTIN(F_DateValidDatetime) {
  int year = Int(args, argc, 0), month = Int(args, argc, 1), day = Int(args, argc, 2);
  int hour = Int(args, argc, 3), minute = Int(args, argc, 4), second = Int(args, argc, 5);
  // The order of the tests matters: month is known to be 1 to 12 before DaysInMonth indexes its
  // table with month - 1. 29 February passes for 2024 and fails for 2023.
  bool ok = year >= 1970 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month - 1) &&
            hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
  SetReal(result, ok ? 1 : 0);
}

enum class Field { Year, Month, Week, Day, Hour, Minute, Second };

// Takes the datetime apart, adds n to one field and builds it again. n may be negative.
template <Field F>
BUILTIN(F_DateInc) {
  // Preset so that a datetime that cannot be taken apart, or a sum that cannot be built, answers
  // -1.
  SetReal(result, -1);
  HostCalendar c;
  if (!BreakDown(Real(args, argc, 0), &c)) return;
  int n = Int(args, argc, 1);
  switch (F) {
    case Field::Year: c.year += n; break;
    // Nothing is wrapped here: November (10) plus 3 months goes to Build as month 13, and the year
    // field stays as it was.
    case Field::Month: c.month += n; break;
    case Field::Week: c.day += 7 * n; break;
    case Field::Day: c.day += n; break;
    case Field::Hour: c.hour += n; break;
    case Field::Minute: c.minute += n; break;
    case Field::Second: c.second += n; break;
  }
  double d;
  if (Build(c, &d)) SetReal(result, d);
}

enum class Get { Year, Month, Day, Hour, Minute, Second, Weekday, DayOfYear, HourOfYear, MinuteOfYear, SecondOfYear, Week };

template <Get G>
BUILTIN(F_DateGet) {
  // The of-year counts answer 0 for a datetime that cannot be taken apart; the other fields, the
  // week included, answer -1.
  bool zeroPreset = G == Get::DayOfYear || G == Get::HourOfYear || G == Get::MinuteOfYear || G == Get::SecondOfYear;
  SetReal(result, zeroPreset ? 0 : -1);
  HostCalendar c;
  if (!BreakDown(Real(args, argc, 0), &c)) return;
  double v = 0;
  switch (G) {
    case Get::Year: v = c.year + 1900; break;
    case Get::Month: v = c.month + 1; break;
    case Get::Day: v = c.day; break;
    case Get::Hour: v = c.hour; break;
    case Get::Minute: v = c.minute; break;
    case Get::Second: v = c.second; break;
    case Get::Weekday: v = c.weekday; break;
    // Asking for the day after makes the count start at 1: on 1 January the seconds lie between
    // 86400 and 172799, and the division gives 1.
    case Get::DayOfYear: v = static_cast<double>(SecondsOfYear(c, c.day + 1) / 86400); break;
    // The hour, minute and second counts use the day itself and so start at 0: 05:30 on 1 January
    // is 19800 seconds, which is hour 5 and minute 330.
    case Get::HourOfYear: v = static_cast<double>(SecondsOfYear(c, c.day) / 3600); break;
    case Get::MinuteOfYear: v = static_cast<double>(SecondsOfYear(c, c.day) / 60); break;
    case Get::SecondOfYear: v = static_cast<double>(SecondsOfYear(c, c.day)); break;
    // The 1-based day of the year divided by 7 and rounded down: 6 January gives 0, 7 January
    // gives 1.
    case Get::Week: v = std::floor(static_cast<double>(SecondsOfYear(c, c.day + 1) / 86400) / 7); break;
  }
  SetReal(result, v);
}

// The distance between two datetimes in units of Den / Num days, with its fraction kept. Half a
// day is 0.5 * 24 = 12 hours. The order of the arguments does not matter, and neither calendar nor
// zone is consulted.
template <int Num, int Den>
BUILTIN(F_DateSpan) {
  double span = std::fabs(Real(args, argc, 0) - Real(args, argc, 1));
  // Template arguments here are integers, so 36525 stands in for a year of 365.25 days: 730.5 days
  // give 2 years or 24 months.
  SetReal(result, span * Num / (Den == 36525 ? 365.25 : Den));
}

// Compares the raw doubles, so differences below one second count too. A NaN on either side fails
// both tests and gives -1.
BUILTIN(F_DateCompareDatetime) {
  double a = Real(args, argc, 0), b = Real(args, argc, 1);
  SetReal(result, a > b ? 1 : (a == b ? 0 : -1));
}

// DatePart chooses what is compared. With false the key is the second of the day, so 01:02:03
// gives 3723 whatever the date.
template <bool DatePart>
BUILTIN(F_DateCompare) {
  HostCalendar a, b;
  if (!BreakDown(Real(args, argc, 0), &a) || !BreakDown(Real(args, argc, 1), &b)) return;
  auto key = [](const HostCalendar& c) -> int64_t {
    return DatePart ? static_cast<int64_t>(c.year + 1900) * 366 + (c.month + 1) * 31 + c.day
                    : static_cast<int64_t>(c.hour) * 3600 + c.minute * 60 + c.second;
  };
  int64_t ka = key(a), kb = key(b);
  SetReal(result, ka > kb ? 1 : (ka == kb ? 0 : -1));
}

// Midnight of the same day in the current zone. As the value comes from Build it carries the half
// second: in UTC 25569.75 becomes 25569 plus 0.5 / 86400, not a whole number.
BUILTIN(F_DateDateOf) {
  SetReal(result, -1);
  HostCalendar c;
  if (!BreakDown(Real(args, argc, 0), &c)) return;
  c.hour = c.minute = c.second = 0;
  double d;
  if (Build(c, &d)) SetReal(result, d);
}
BUILTIN(F_DateTimeOf) {
  SetReal(result, -1);
  HostCalendar c;
  if (!BreakDown(Real(args, argc, 0), &c)) return;
  // Moving the time to 1 January 1970 gives times from different days a common date, so their
  // results can be compared or subtracted. In UTC, 06:00 on any day becomes 25569.25 plus the half
  // second.
  c.year = 70;
  c.month = 0;
  c.day = 1;
  double d;
  if (Build(c, &d)) SetReal(result, d);
}

// Conversion is the format letter put after the percent sign; the table uses c, x and X for the
// full, date and time texts.
template <char Conversion>
BUILTIN(F_DateString) {
  HostCalendar c;
  if (!BreakDown(Real(args, argc, 0), &c)) {
    RValue_SetString(&result, "invalid time");
    return;
  }
  char format[3] = {'%', Conversion, 0};
  char text[1024];
  Host_FormatTime(text, sizeof text, format, c);
  RValue_SetString(&result, text);
}

BUILTIN(F_DateDaysInMonth) {
  SetReal(result, 0);
  HostCalendar c;
  if (BreakDown(Real(args, argc, 0), &c)) SetReal(result, DaysInMonth(c.year + 1900, c.month));
}
BUILTIN(F_DateDaysInYear) {
  HostCalendar c;
  // The && reads c only after BreakDown has filled it. A datetime that cannot be taken apart
  // counts as a common year: 365 here, 0 in date_leap_year.
  SetReal(result, BreakDown(Real(args, argc, 0), &c) && IsLeap(c.year + 1900) ? 366 : 365);
}
BUILTIN(F_DateLeapYear) {
  HostCalendar c;
  SetReal(result, BreakDown(Real(args, argc, 0), &c) && IsLeap(c.year + 1900) ? 1 : 0);
}
BUILTIN(F_DateIsToday) {
  HostCalendar c, now;
  // Both sides are broken down in the same zone, so "today" begins at midnight of the zone now
  // selected.
  bool same = BreakDown(Real(args, argc, 0), &c) &&
              Host_BreakDownTime(static_cast<int64_t>(Host_WallClockSeconds()), g_DateUtc, &now) &&
              c.year == now.year && c.month == now.month && c.yearDay == now.yearDay;
  SetReal(result, same ? 1 : 0);
}
// Any nonzero argument selects UTC, and 0 or no argument the system zone. Datetimes a script
// already holds keep their value; only later conversions read them differently.
BUILTIN(F_DateSetTimezone) {
  g_DateUtc = Int(args, argc, 0) != 0;
  SetReal(result, 0);
}
BUILTIN(F_DateGetTimezone) { SetReal(result, g_DateUtc ? 1 : 0); }

#undef BUILTIN

// Script names and their bodies. A template instance must match its name, since names such as
// date_hour_span and date_minute_span differ only in the numbers given to F_DateSpan.
const BuiltinBody kDateBodies[] = {
    {"date_current_datetime", F_DateCurrentDatetime},
    {"date_create_datetime", F_DateCreateDatetime},
    {"date_valid_datetime", F_DateValidDatetime},
    {"date_inc_year", F_DateInc<Field::Year>},
    {"date_inc_month", F_DateInc<Field::Month>},
    {"date_inc_week", F_DateInc<Field::Week>},
    {"date_inc_day", F_DateInc<Field::Day>},
    {"date_inc_hour", F_DateInc<Field::Hour>},
    {"date_inc_minute", F_DateInc<Field::Minute>},
    {"date_inc_second", F_DateInc<Field::Second>},
    {"date_get_year", F_DateGet<Get::Year>},
    {"date_get_month", F_DateGet<Get::Month>},
    {"date_get_day", F_DateGet<Get::Day>},
    {"date_get_hour", F_DateGet<Get::Hour>},
    {"date_get_minute", F_DateGet<Get::Minute>},
    {"date_get_second", F_DateGet<Get::Second>},
    {"date_get_weekday", F_DateGet<Get::Weekday>},
    {"date_get_day_of_year", F_DateGet<Get::DayOfYear>},
    {"date_get_hour_of_year", F_DateGet<Get::HourOfYear>},
    {"date_get_minute_of_year", F_DateGet<Get::MinuteOfYear>},
    {"date_get_second_of_year", F_DateGet<Get::SecondOfYear>},
    {"date_get_week", F_DateGet<Get::Week>},
    {"date_year_span", F_DateSpan<1, 36525>},
    {"date_month_span", F_DateSpan<12, 36525>},
    {"date_week_span", F_DateSpan<1, 7>},
    {"date_day_span", F_DateSpan<1, 1>},
    {"date_hour_span", F_DateSpan<24, 1>},
    {"date_minute_span", F_DateSpan<1440, 1>},
    {"date_second_span", F_DateSpan<86400, 1>},
    {"date_compare_datetime", F_DateCompareDatetime},
    {"date_compare_date", F_DateCompare<true>},
    {"date_compare_time", F_DateCompare<false>},
    {"date_date_of", F_DateDateOf},
    {"date_time_of", F_DateTimeOf},
    {"date_datetime_string", F_DateString<'c'>},
    {"date_date_string", F_DateString<'x'>},
    {"date_time_string", F_DateString<'X'>},
    {"date_days_in_month", F_DateDaysInMonth},
    {"date_days_in_year", F_DateDaysInYear},
    {"date_leap_year", F_DateLeapYear},
    {"date_is_today", F_DateIsToday},
    {"date_set_timezone", F_DateSetTimezone},
    {"date_get_timezone", F_DateGetTimezone},
};
// Adding or removing an entry stops the build until this count is changed with it.
static_assert(sizeof(kDateBodies) / sizeof(kDateBodies[0]) == 43, "43 date builtins");

}  // namespace

BuiltinBodies Function_DateBodies() { return BodiesOf(kDateBodies); }
