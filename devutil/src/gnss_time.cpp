/*
 * Converts seconds of week, with an optional week number, between GPS, UTC, GLONASS and BeiDou
 * time, and to and from calendar dates. The scale conversions shift the seconds and let adjweek
 * carry into the week. For UTC and GLONASS, a call with a week looks up the leap seconds and
 * stores them in g_curleap; a call without one uses the stored value, so earlier calls affect it.
 */
#include "devutil/gnss_time.h"

#include <chrono>
#include <cmath>
#include <iterator>
#include <limits>

using namespace std::chrono;

namespace gnss {

// Atomic because conversions on several threads may read and store it; the last lookup wins.
std::atomic<uint16_t> g_curleap{18};

namespace {

constexpr double kHalfWeek = kSecondsPerWeek / 2;
constexpr double kGloOffset = 10800.0;  // GLONASS time - UTC
constexpr double kBdsOffset = 14.0;     // GPS time - BeiDou time
constexpr int kSecondsPerDay = 86400;
// Start of week 0. It is a Sunday, so the day count divided by 7 gives the week and the remainder
// gives the day of the week.
constexpr sys_days kGpsEpoch = sys_days{year{1980} / January / 6};

// A leap value holds from just after (week, seconds) on.
struct LeapStep {
    int week;
    double after;
    int leap;
};
// Below every time of week, so such a step holds for its whole week.
constexpr double kWeekStart = -std::numeric_limits<double>::infinity();
constexpr LeapStep kLeapSteps[] = {
    {1512, kWeekStart, 14}, {1512, 345600, 15}, {1695, kWeekStart, 16}, {1851, 259200, 17}, {1930, kWeekStart, 18},
};

int LeapAt(int week, double t) {
    // Searched from the newest step back, so the first match is the latest one passed. Week 1851
    // at 259200 still gives 16, and at 259201 it gives 17.
    for (auto step = std::rbegin(kLeapSteps); step != std::rend(kLeapSteps); ++step) {
        if (week > step->week || (week == step->week && t > step->after)) {
            return step->leap;
        }
    }
    // Earlier than the first step, the stored value is kept.
    return g_curleap;
}

// The leap seconds in force at (week, t) after one week step; stored as the
// current value.
int UpdateLeap(double t, unsigned short week) {
    // week is a copy here, so the caller's week is not moved; the caller's own adjweek does that
    // once the shift is applied.
    const double normalised = adjweek(t, &week);
    const int leap = LeapAt(week, normalised);
    g_curleap = static_cast<uint16_t>(leap);
    return leap;
}

// Year lengths within a GLONASS four-year interval, which begins with a leap
// year.
constexpr int kGloYearLengths[] = {366, 365, 365, 365};

}  // namespace

// Carries one week at most, so t must lie within a week of the valid range. Exactly
// kSecondsPerWeek stays in its week.
double adjweek(double t, unsigned short* week) {
    int step = 0;
    if (t > kSecondsPerWeek) {
        step = 1;
    } else if (t < 0.0) {
        step = -1;
    }
    if (week != nullptr) {
        *week = static_cast<unsigned short>(*week + step);
    }
    return t - step * kSecondsPerWeek;
}

double timeadd(double t, double dt, unsigned short* week) { return adjweek(t + dt, week); }

double timediff(double t1, double t2) {
    // No weeks are given, so the shorter way round is taken: 10 minus 604790 gives 20, not
    // -604780. This holds only for times less than half a week apart.
    const double dt = t1 - t2;
    if (dt > kHalfWeek) {
        return dt - kSecondsPerWeek;
    }
    if (dt < -kHalfWeek) {
        return dt + kSecondsPerWeek;
    }
    return dt;
}

double gpst2utc(double t, unsigned short* week) {
    if (week == nullptr) {
        return adjweek(t - g_curleap, nullptr);
    }
    // The leap steps are looked up by UTC, so the stored leap value first brings t close to it.
    return adjweek(t - UpdateLeap(t - g_curleap, *week), week);
}

double utc2gpst(double t, unsigned short* week) {
    if (week == nullptr) {
        return adjweek(t + g_curleap, nullptr);
    }
    return adjweek(t + UpdateLeap(t, *week), week);
}

double gpst2glot(double t, unsigned short* week) {
    if (week == nullptr) {
        return adjweek(t - g_curleap + kGloOffset, nullptr);
    }
    return adjweek(t - UpdateLeap(t - g_curleap, *week) + kGloOffset, week);
}

double glot2gpst(double t, unsigned short* week) {
    if (week == nullptr) {
        return adjweek(t + g_curleap, nullptr);
    }
    // The GLONASS offset comes off before the lookup too, since UpdateLeap expects UTC.
    return adjweek(t - kGloOffset + UpdateLeap(t - kGloOffset, *week), week);
}

double bdt2gpst(double t, unsigned short* week) { return adjweek(t + kBdsOffset, week); }

double gpst2bdt(double t, unsigned short* week) { return adjweek(t - kBdsOffset, week); }

int GetCommonTime(int week, double t, double rounding, int* yearOut, int* monthOut, int* dayOut, int* hour,
                  int* min, double* sec) {
    // floor, not truncation, puts a negative t in the day before: -1 gives day -1 and second
    // 86399.
    const double dayCount = std::floor(t / kSecondsPerDay);
    double secondOfDay = t - dayCount * kSecondsPerDay;
    if (rounding != kNoRounding) {
        secondOfDay = std::round(secondOfDay * 100.0) / 100.0;
    }
    // A rounding up to 86400 s starts the next day.
    const double carry = std::floor(secondOfDay / kSecondsPerDay);
    // Must come before the split into hours, or 86399.996 rounded up would show as hour 24.
    secondOfDay -= carry * kSecondsPerDay;
    const year_month_day date{kGpsEpoch + days{7L * week + static_cast<long>(dayCount + carry)}};
    const int hours = static_cast<int>(secondOfDay / 3600.0);
    const int minutes = static_cast<int>((secondOfDay - hours * 3600.0) / 60.0);

    if (yearOut != nullptr) *yearOut = static_cast<int>(date.year());
    if (monthOut != nullptr) *monthOut = static_cast<int>(static_cast<unsigned>(date.month()));
    if (dayOut != nullptr) *dayOut = static_cast<int>(static_cast<unsigned>(date.day()));
    if (hour != nullptr) *hour = hours;
    if (min != nullptr) *min = minutes;
    if (sec != nullptr) *sec = secondOfDay - hours * 3600.0 - minutes * 60.0;
    return 1;
}

int GetGpsTime(int y, int m, int d, int hour, int min, double sec, int* week, double* tow) {
    // Hour 24, minute 60 and second 60 are accepted and simply added, so hour 24 on a Saturday
    // gives a tow of 604800 without a step to the next week. On rejection the outputs stay
    // untouched.
    if (y < 1981 || m < 1 || m > 12 || d < 1 || d > 31 || hour > 24 || min > 60 || sec < 0.0 || sec > 60.0) {
        return 0;
    }
    // A day past the month's end counts on from the month's first day.
    const sys_days date = sys_days{year{y} / month{static_cast<unsigned>(m)} / 1} + days{d - 1};
    const long elapsed = (date - kGpsEpoch).count();
    if (week != nullptr) *week = static_cast<int>(elapsed / 7);
    if (tow != nullptr) *tow = static_cast<double>(elapsed % 7 * kSecondsPerDay) + hour * 3600.0 + min * 60.0 + sec;
    return 1;
}

double glot2ws(int n4, int nt, int tb, unsigned short* week) {
    int gpsWeek = 0;
    double tow = 0.0;
    // 1461 is 366 + 3 * 365, the days in one interval. Outside it, week and tow stay 0.
    if (nt >= 1 && nt <= 1461) {
        int y = 1996 + 4 * (n4 - 1);
        int dayOfYear = nt;
        // Takes off whole years until the day fits: n4 7 and nt 400 start in 2020, leave day 34 of
        // 2021, and so give 3 February.
        for (const int length : kGloYearLengths) {
            if (dayOfYear <= length) {
                break;
            }
            dayOfYear -= length;
            ++y;
        }
        const year_month_day date{sys_days{year{y} / January / 1} + days{dayOfYear - 1}};
        // tb counts quarter hours: 45 is 40500 s, or 11:15:00. The result is still on the GLONASS
        // scale; glot2gpst makes the shift to GPS time.
        const int secondOfDay = tb * 900;
        GetGpsTime(y, static_cast<int>(static_cast<unsigned>(date.month())),
                   static_cast<int>(static_cast<unsigned>(date.day())), secondOfDay / 3600, secondOfDay / 60 % 60,
                   secondOfDay % 60, &gpsWeek, &tow);
    }
    if (week != nullptr) {
        *week = static_cast<unsigned short>(gpsWeek);
    }
    return tow;
}

}  // namespace gnss
