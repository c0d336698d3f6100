/*
 * Does calendar and GPS time arithmetic. Dates travel as yyyymmdd integers that DayOfYear splits
 * for GetDayofYear, and GetGapDays builds on those day numbers. GPS times are milliseconds within
 * a week, with week numbers that may both be 0 when unknown.
 */
#include "iobase/cutil_time.h"

#include <algorithm>
#include <cstdint>

#include "taskkit/comm_func.h"

namespace {

constexpr int kMonthStart[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int kMarch = 3;

constexpr int64_t kMsPerWeek = 604800000;
constexpr unsigned long kMsPerDay = 86400000;
constexpr unsigned long kMsSixDays = 6 * kMsPerDay;

int DayOfYear(int yyyymmdd) { return CUtilTime::GetDayofYear(yyyymmdd / 10000, yyyymmdd / 100 % 100, yyyymmdd % 100); }

unsigned long Distance(int64_t a, int64_t b) { return static_cast<unsigned long>(a > b ? a - b : b - a); }

}  // namespace

bool CUtilTime::IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int CUtilTime::GetDayofYear(int year, int month, int day) {
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31) {
        return -1;
    }
    // The leap day counts from March on: 1 March 2024 gives 59 + 1 + 1 = 61.
    return kMonthStart[month - 1] + day + (month >= kMarch && IsLeapYear(year) ? 1 : 0);
}

int CUtilTime::GetGapDays(int date1, int date2) {
    const int earlier = std::min(date1, date2);
    const int later = std::max(date1, date2);
    int days = DayOfYear(later) - DayOfYear(earlier);
    // Adds the length of each year begun before the later date's: 20231230 and 20240102 give 2 -
    // 364 + 365 = 3.
    for (int year = earlier / 10000; year < later / 10000; ++year) {
        days += IsLeapYear(year) ? 366 : 365;
    }
    return days;
}

unsigned long CUtilTime::GpsTimeDiff(unsigned long t1, unsigned long t2, unsigned short w1, unsigned short w2) {
    if (w1 != 0 || w2 != 0) {
        return Distance(w1 * kMsPerWeek + static_cast<int64_t>(t1), w2 * kMsPerWeek + static_cast<int64_t>(t2));
    }
    // Without week numbers, a time in the first day and one in the seventh are taken to lie across
    // a week change: 604799000 and 1000 are 2000 ms apart.
    if (t2 < kMsPerDay && t1 > kMsSixDays) {
        return t2 + kMsPerWeek - t1;
    }
    if (t1 < kMsPerDay && t2 > kMsSixDays) {
        return t1 + kMsPerWeek - t2;
    }
    return Distance(static_cast<int64_t>(t1), static_cast<int64_t>(t2));
}

long CUtilTime::TimeValDiff(const timeval* a, const timeval* b) { return CCommFunc::TimeValDiff(a, b); }
