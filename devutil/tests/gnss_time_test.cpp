/*
 * Checks week arithmetic, the conversions between GPS, UTC, GLONASS and BeiDou time, and the
 * calendar functions. Times are a week number and seconds of week; most functions step the week
 * through a pointer that may be null. The UTC conversions also share the global g_curleap, which
 * they set from the week and read when no week is given, so the order of calls within a test
 * matters.
 */
#include "devutil/gnss_time.h"

#include <gtest/gtest.h>

namespace {

using namespace gnss;

TEST(GnssTime, WeekSteps) {
    unsigned short week = 2000;
    EXPECT_EQ(604800.0, adjweek(604800.0, &week)) << "only values above the week's end wrap";
    EXPECT_EQ(2000, week);
    EXPECT_EQ(1.0, adjweek(604801.0, &week));
    EXPECT_EQ(2001, week);
    // -1 + 604800 = 604799, with the week stepped back.
    EXPECT_EQ(604799.0, adjweek(-1.0, &week));
    EXPECT_EQ(2000, week);
    EXPECT_EQ(5.0, timeadd(604795.0, 10.0, &week));
    EXPECT_EQ(2001, week);
    EXPECT_EQ(-5.0, adjweek(-604805.0, nullptr)) << "one step only";
    // The raw difference is -604780; adding a week gives 20. Differences thus come out on the
    // short way round the week border, and exactly half a week stays as it is.
    EXPECT_EQ(20.0, timediff(10.0, 604800.0 - 10.0));
    EXPECT_EQ(-20.0, timediff(604800.0 - 10.0, 10.0));
    EXPECT_EQ(302400.0, timediff(302400.0, 0.0));
}

TEST(GnssTime, LeapTable) {
    const struct {
        unsigned short week;
        double t;
        int leap;
    } cases[] = {
        {1512, 345600, 14}, {1512, 345601, 15}, {1694, 604000, 15}, {1695, 0, 16},    {1700, 0, 16},
        {1851, 259200, 16}, {1851, 259201, 17}, {1929, 0, 17},      {1930, 0, 18},    {2300, 0, 18},
    };
    // Relies on the global's starting value, so this test must run before UtcConversions, which
    // leaves 16 behind.
    EXPECT_EQ(18, g_curleap);
    for (const auto& c : cases) {
        unsigned short week = c.week;
        utc2gpst(c.t, &week);
        EXPECT_EQ(c.leap, g_curleap) << c.week << "/" << c.t;
    }
    // Before the table the current value stays.
    unsigned short week = 1400;
    g_curleap = 13;
    // 100 s plus the 13 set by hand.
    EXPECT_EQ(113.0, utc2gpst(100.0, &week));
    EXPECT_EQ(13, g_curleap);
    // The table is read at the normalised time: 604810 s into week 1511 is
    // 10 s into week 1512.
    week = 1511;
    utc2gpst(604810.0, &week);
    EXPECT_EQ(14, g_curleap);
}

TEST(GnssTime, UtcConversions) {
    unsigned short week = 2086;
    EXPECT_EQ(82.0, gpst2utc(100.0, &week));
    EXPECT_EQ(2086, week);
    // 5 - 18 = -13, which wraps to 604787 in week 2085.
    EXPECT_EQ(604787.0, gpst2utc(5.0, &week)) << "into the week before";
    EXPECT_EQ(2085, week);
    EXPECT_EQ(5.0, utc2gpst(604787.0, &week));
    EXPECT_EQ(2086, week);
    // Week 1700 sets the global to 16, which the two calls without a week then use: 100 - 16 and
    // 100 + 16.
    week = 1700;
    gpst2utc(100.0, &week);
    EXPECT_EQ(16, g_curleap);
    EXPECT_EQ(84.0, gpst2utc(100.0, nullptr)) << "without a week the current value serves";
    EXPECT_EQ(116.0, utc2gpst(100.0, nullptr));
}

TEST(GnssTime, GlonassAndBeidouConversions) {
    unsigned short week = 2086;
    EXPECT_EQ(100.0 - 18 + 10800, gpst2glot(100.0, &week));
    EXPECT_EQ(100.0, glot2gpst(100.0 - 18 + 10800, &week));
    EXPECT_EQ(2086, week);
    // 50 s less three hours plus 18 leap seconds is -10732, hence the step into the week before.
    EXPECT_EQ(604800.0 - 10800 + 18 + 50, glot2gpst(50.0, &week)) << "GLONASS midnight lies in the GPS week before";
    EXPECT_EQ(2085, week);
    EXPECT_EQ(100.0 + 18, glot2gpst(100.0, nullptr)) << "without a week the three hours stay";
    EXPECT_EQ(100.0 - 18 + 10800, gpst2glot(100.0, nullptr));

    week = 2086;
    EXPECT_EQ(114.0, bdt2gpst(100.0, &week));
    // BeiDou time runs 14 s behind GPS time: 10 - 14 = -4, which wraps to 604796.
    EXPECT_EQ(604796.0, gpst2bdt(10.0, &week));
    EXPECT_EQ(2085, week);
    EXPECT_EQ(10.0, bdt2gpst(604796.0, &week));
    EXPECT_EQ(2086, week);
}

struct Calendar {
    int year, month, day, hour, min;
    double sec;
};

// With the default rounding of 0.0 the seconds come back in hundredths: 5.254 becomes 5.25.
Calendar Common(int week, double t, double rounding = 0.0) {
    Calendar c{};
    EXPECT_EQ(1, GetCommonTime(week, t, rounding, &c.year, &c.month, &c.day, &c.hour, &c.min, &c.sec));
    return c;
}

void ExpectCalendar(const Calendar& expected, const Calendar& got) {
    EXPECT_EQ(expected.year, got.year);
    EXPECT_EQ(expected.month, got.month);
    EXPECT_EQ(expected.day, got.day);
    EXPECT_EQ(expected.hour, got.hour);
    EXPECT_EQ(expected.min, got.min);
    EXPECT_NEAR(expected.sec, got.sec, 1e-6);
}

TEST(GnssTime, CalendarOfGpsTime) {
    ExpectCalendar({1980, 1, 6, 0, 0, 0.0}, Common(0, 0.0));
    ExpectCalendar({2019, 12, 29, 0, 0, 0.0}, Common(2086, 0.0));
    // 259200 s are three days after Sunday 2019-12-29, hence 2020-01-01.
    ExpectCalendar({2020, 1, 1, 13, 4, 5.25}, Common(2086, 259200 + 13 * 3600 + 4 * 60 + 5.254));
    ExpectCalendar({2020, 2, 29, 23, 59, 59.0}, Common(2094, 518400 + 86399.0));
    // kNoRounding keeps 59.996; rounded to hundredths it would be 60.00 and carry into the next
    // year.
    ExpectCalendar({2020, 12, 31, 23, 59, 59.996}, Common(2138, 345600 + 86399.996, kNoRounding));
    int year = 0;
    double sec = -1;
    // Outputs that are null are skipped. 3723 s is 01:02:03, so the seconds are 3.
    GetCommonTime(2086, 3723.0, 0.0, &year, nullptr, nullptr, nullptr, nullptr, &sec);
    EXPECT_EQ(2019, year);
    EXPECT_EQ(3.0, sec);
}

TEST(GnssTime, SecondsRoundingToSixtyCarryThroughTheYear) {
    // 59.996 rounds to 60.00, and the carry runs through minute, hour, day, month and year.
    ExpectCalendar({2021, 1, 1, 0, 0, 0.0}, Common(2138, 345600 + 86399.996));
    ExpectCalendar({2020, 1, 1, 13, 5, 0.0}, Common(2086, 259200 + 13 * 3600 + 4 * 60 + 59.999));
    ExpectCalendar({2020, 1, 1, 14, 0, 0.0}, Common(2086, 259200 + 13 * 3600 + 59 * 60 + 59.997));
}

TEST(GnssTime, GpsTimeOfCalendar) {
    int week = -1;
    double tow = -1;
    EXPECT_EQ(1, GetGpsTime(2019, 12, 29, 0, 0, 0.0, &week, &tow));
    EXPECT_EQ(2086, week);
    EXPECT_EQ(0.0, tow);
    EXPECT_EQ(1, GetGpsTime(2020, 12, 31, 23, 59, 59.5, &week, &tow));
    EXPECT_EQ(2138, week);
    EXPECT_EQ(345600 + 86399.5, tow);
    EXPECT_EQ(1, GetGpsTime(1981, 1, 1, 0, 0, 0.0, &week, &tow));
    // 1981-01-01 is 361 days after 1980-01-06: 51 weeks and 4 days.
    EXPECT_EQ(51, week);
    EXPECT_EQ(4 * 86400.0, tow);
    // The day is checked against 31 only, so 29 February 2019 gives the same time as 1 March.
    EXPECT_EQ(1, GetGpsTime(2019, 2, 29, 0, 0, 0.0, &week, &tow)) << "a day past the month's end counts on";
    int marchWeek = 0;
    double marchTow = 0;
    GetGpsTime(2019, 3, 1, 0, 0, 0.0, &marchWeek, &marchTow);
    EXPECT_EQ(marchWeek, week);
    EXPECT_EQ(marchTow, tow);

    // Each row breaks one field. Year 1980 is refused as a whole, although GPS time starts in it.
    const struct {
        int y, mo, d, h, mi;
        double s;
    } refused[] = {{1980, 6, 1, 0, 0, 0}, {2020, 0, 1, 0, 0, 0}, {2020, 13, 1, 0, 0, 0}, {2020, 1, 0, 0, 0, 0},
                   {2020, 1, 32, 0, 0, 0}, {2020, 1, 1, 25, 0, 0}, {2020, 1, 1, 0, 61, 0}, {2020, 1, 1, 0, 0, 60.5},
                   {2020, 1, 1, 0, 0, -1}};
    for (const auto& r : refused) {
        // Reset for each row, so that the check below shows a refused date leaves the week
        // untouched.
        week = -1;
        EXPECT_EQ(0, GetGpsTime(r.y, r.mo, r.d, r.h, r.mi, r.s, &week, &tow)) << r.y << "-" << r.mo << "-" << r.d;
        EXPECT_EQ(-1, week);
    }
}

TEST(GnssTime, GlonassDayNumbers) {
    unsigned short week = 0;
    // The arguments are the four-year period, the day in it from 1, and the quarter hour of the
    // day. Period 7 starts in 2020; neither the three hours nor leap seconds are applied.
    EXPECT_EQ(259200.0, glot2ws(7, 1, 0, &week)) << "2020-01-01";
    EXPECT_EQ(2086, week);
    EXPECT_EQ(518400.0 + 4 * 900, glot2ws(7, 60, 4, &week)) << "2020-02-29 01:00";
    EXPECT_EQ(2094, week);
    // 2020 has 366 days, so day 367 is the first of 2021.
    EXPECT_EQ(432000.0, glot2ws(7, 367, 0, &week)) << "2021-01-01";
    EXPECT_EQ(2138, week);
    week = 99;
    EXPECT_EQ(0.0, glot2ws(7, 0, 0, &week));
    EXPECT_EQ(0, week);
    week = 99;
    // Four years have 1461 days. A day outside 1-1461 returns 0 and also clears the week.
    EXPECT_EQ(0.0, glot2ws(7, 1462, 0, &week));
    EXPECT_EQ(0, week);
}

}  // namespace
