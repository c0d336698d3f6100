#pragma once

#include <atomic>
#include <cstdint>

// GNSS time as (seconds of week, GPS week) and its conversions between GPS,
// GLONASS, BeiDou and UTC time and calendar dates. A week is passed by
// pointer where a conversion may move the time into the neighbouring week;
// a null week means "seconds of week only".
//
// In namespace gnss: RTKLIB, sharing the process, exports timeadd,
// timediff, gpst2utc ... of its own.
namespace gnss {

inline constexpr double kSecondsPerWeek = 604800.0;

// GPS-UTC leap seconds in force, 18 at start. Every conversion given a week
// stores the value of the leap table for its time here; the decoder raises
// it from the ionosphere/UTC log. Atomic, as conversions run on several
// threads.
extern std::atomic<uint16_t> g_curleap;

// One step into the week: t - 604800 when t > 604800 (week + 1), t + 604800
// when t < 0 (week - 1), else t.
double adjweek(double t, unsigned short* week);
double timeadd(double t, double dt, unsigned short* week);
// t1 - t2 brought into +-302400 by one week step.
double timediff(double t1, double t2);

double gpst2utc(double t, unsigned short* week);
double utc2gpst(double t, unsigned short* week);
// GLONASS time is UTC + 3 h.
double gpst2glot(double t, unsigned short* week);
// Without a week the three hours are not removed: the result is
// adjweek(t + g_curleap); callers subtract the 10800 s themselves.
double glot2gpst(double t, unsigned short* week);
// BeiDou time is GPS time - 14 s.
double bdt2gpst(double t, unsigned short* week);
double gpst2bdt(double t, unsigned short* week);

// Rounding argument of GetCommonTime that keeps the seconds unrounded.
inline constexpr double kNoRounding = -3.0;

// Calendar date and time of GPS week and seconds, counted from 1980-01-06
// 00:00:00 without leap seconds (apply gpst2utc first for UTC). Seconds are
// rounded to 0.01 s unless rounding is kNoRounding; a rounding up to the
// next minute carries through hour, day, month and year. Null outputs are
// skipped. Returns 1.
int GetCommonTime(int week, double t, double rounding, int* year, int* month, int* day, int* hour, int* min,
                  double* sec);
// GPS week and seconds of week of a calendar time; 1, or 0 (outputs
// untouched) when year < 1981, month outside 1-12, day outside 1-31, hour
// above 24, minute above 60 or seconds outside 0-60. A day past the month's
// end counts on into the next month.
int GetGpsTime(int year, int month, int day, int hour, int min, double sec, int* week, double* tow);
// Seconds of week of a GLONASS time given as four-year interval n4 (1 begins
// 1996), day nt within it (1-1461) and 15-minute index tb; the week goes
// through week. A day outside 1-1461 gives week 0 and 0 s.
double glot2ws(int n4, int nt, int tb, unsigned short* week);

}  // namespace gnss
