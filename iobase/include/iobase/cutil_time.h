#pragma once

#include <sys/time.h>

// Calendar days and time differences. Pure and reentrant.
class CUtilTime {
public:
    // Gregorian rule.
    static bool IsLeapYear(int year);
    // 1-based day of the year; -1 for a negative year, a month outside 1..12
    // or a day outside 1..31 (the day is not checked against the month).
    static int GetDayofYear(int year, int month, int day);
    // Days from the earlier to the later of two dates written as YYYYMMDD.
    static int GetGapDays(int date1, int date2);
    // Milliseconds between two GPS times of week (ms). With both weeks 0 the
    // times are taken to lie within one week roll-over of each other.
    static unsigned long GpsTimeDiff(unsigned long t1, unsigned long t2, unsigned short w1, unsigned short w2);
    // (b - a) in microseconds.
    static long TimeValDiff(const timeval* a, const timeval* b);
};
