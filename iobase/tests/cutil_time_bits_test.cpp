/*
 * Checks CUtil's bit-field access and its calendar and GPS time arithmetic. The bit tests read
 * known bytes in both byte orders, then write fields and read them back. The time tests compare
 * day counts and millisecond differences, including those across a week's end.
 */
#include <gtest/gtest.h>

#include "iobase/cutil.h"

namespace {

TEST(CUtilBits, ReadsFieldsInBothBitOrders) {
    const unsigned char rtcm3Header[] = {0xD3, 0x00, 0x13};
    // Bits 14 to 23 are the header's length field: the low two bits of 0x00, then 0x13, give 19.
    EXPECT_EQ(19u, CUtil::GetBitu(rtcm3Header, 14, 10));
    EXPECT_EQ(0xD3u, CUtil::GetBitu(rtcm3Header, 0, 8));
    EXPECT_EQ(0u, CUtil::GetBitu(rtcm3Header, 0, 0));

    const unsigned char ones[] = {0xFF, 0xC0};
    // Ten set bits must extend their sign to the full int. The 32-bit case below has no bits left
    // to extend into.
    EXPECT_EQ(-1, CUtil::GetBits(ones, 0, 10));
    const unsigned char minusTwo[] = {0xFF, 0xFF, 0xFF, 0xFE};
    EXPECT_EQ(-2, CUtil::GetBits(minusTwo, 0, 32));
    const unsigned char positive[] = {0x7F, 0xFF};
    EXPECT_EQ(0x7FFF, CUtil::GetBits(positive, 0, 16));

    const unsigned char one[] = {0x01, 0x00};
    EXPECT_EQ(1u, CUtil::GetBituLE(one, 0, 16));
    EXPECT_EQ(256u, CUtil::GetBitu(one, 0, 16));
    const unsigned char le[] = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0xF0, 0xDE};
    // The first four bytes form 0x56781234 with the lowest byte first; skipping the low 4 bits
    // leaves 0x5678123.
    EXPECT_EQ(0x5678123u, CUtil::GetBituLE(le, 4, 28));
    EXPECT_EQ(0xDEF09ABC56781234ull, CUtil::GetBitlluLE(le, 0, 64));
    EXPECT_EQ(0x56781234u, CUtil::GetBituLE(le, 0, 64)) << "a wider field keeps its low 32 bits";
}

TEST(CUtilBits, WritesFieldsAndLeavesTheOtherBitsAlone) {
    unsigned char buf[4] = {0xFF, 0x00, 0xFF, 0x00};
    // The field straddles two bytes: 5 lands in the low half of the first, A in the high half of
    // the second.
    CUtil::SetBitu(buf, 4, 8, 0x5A);
    EXPECT_EQ(0xF5, buf[0]);
    EXPECT_EQ(0xA0, buf[1]);
    EXPECT_EQ(0x5Au, CUtil::GetBitu(buf, 4, 8));

    unsigned char untouched[5] = {1, 2, 3, 4, 5};
    // Widths of 33 and 0 lie outside what a write accepts, so the buffer stays as it was.
    CUtil::SetBitu(untouched, 0, 33, 0);
    CUtil::SetBits(untouched, 0, 0, -1);
    EXPECT_EQ(1, untouched[0]);
    EXPECT_EQ(5, untouched[4]);

    unsigned char byte[1] = {0};
    CUtil::SetBits(byte, 0, 8, -1);
    EXPECT_EQ(0xFF, byte[0]);
    unsigned char field[3] = {};
    // These are the limits of a signed 10-bit field and the values around zero. The buffer is not
    // cleared between rounds, so a write must also reset old bits.
    for (int value : {-512, -1, 0, 1, 511}) {
        CUtil::SetBits(field, 3, 10, value);
        EXPECT_EQ(value, CUtil::GetBits(field, 3, 10));
    }
}

TEST(CUtilTime, Calendar) {
    EXPECT_TRUE(CUtil::IsLeapYear(2024));
    EXPECT_TRUE(CUtil::IsLeapYear(2000));
    EXPECT_FALSE(CUtil::IsLeapYear(1900));
    EXPECT_FALSE(CUtil::IsLeapYear(2023));

    // The day is checked against 31, not the month's length: 31 February counts as 31 + 31 = 62.
    // Values out of range give -1.
    const struct {
        int year, month, day, doy;
    } days[] = {
        {2024, 3, 1, 61}, {2023, 3, 1, 60}, {2023, 2, 31, 62}, {2024, 12, 31, 366}, {2023, 1, 1, 1},
        {-1, 1, 1, -1},   {2023, 0, 1, -1}, {2023, 13, 1, -1}, {2023, 1, 0, -1},    {2023, 1, 32, -1},
    };
    for (const auto& d : days) {
        EXPECT_EQ(d.doy, CUtil::GetDayofYear(d.year, d.month, d.day)) << d.year << "-" << d.month << "-" << d.day;
    }

    // Dates are decimal year-month-day numbers, and the gap has no sign.
    EXPECT_EQ(1, CUtil::GetGapDays(20240101, 20231231));
    EXPECT_EQ(1, CUtil::GetGapDays(20231231, 20240101));
    EXPECT_EQ(0, CUtil::GetGapDays(20240229, 20240229));
    EXPECT_EQ(366 + 365, CUtil::GetGapDays(20240105, 20260105));
}

TEST(CUtilTime, GpsTimeDiffAcrossTheWeekRollOver) {
    constexpr unsigned long kWeek = 604800000;
    // With equal week numbers the shorter way round the week counts: 500 ms to its end plus 200
    // make 700.
    EXPECT_EQ(700u, CUtil::GpsTimeDiff(kWeek - 500, 200, 0, 0));
    EXPECT_EQ(700u, CUtil::GpsTimeDiff(200, kWeek - 500, 0, 0));
    EXPECT_EQ(600u, CUtil::GpsTimeDiff(1000, 400, 0, 0));
    EXPECT_EQ(600u, CUtil::GpsTimeDiff(1000, 400, 5, 5));
    EXPECT_EQ(700u, CUtil::GpsTimeDiff(kWeek - 500, 200, 2200, 2201));
    // Different week numbers are taken at their word: one week plus 604799300 ms.
    EXPECT_EQ(2 * kWeek - 700, CUtil::GpsTimeDiff(kWeek - 500, 200, 2201, 2200));

    const timeval a{1, 999999};
    const timeval b{2, 0};
    // The result is second minus first in microseconds, carried across the full second: 1000000 -
    // 999999 is 1.
    EXPECT_EQ(1, CUtil::TimeValDiff(&a, &b));
    EXPECT_EQ(-1, CUtil::TimeValDiff(&b, &a));
}

}  // namespace
