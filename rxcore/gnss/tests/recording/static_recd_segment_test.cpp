// Where a segment begins, which logs it takes, and when it ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "recording_rig.h"
#include "testkit/binlog_builder.h"
#include "testkit/clock_shift.h"
#include "testkit/output_capture.h"
#include "testkit/rinex_reader.h"
#include "testkit/wait_until.h"

namespace recording_test {
namespace {

using namespace std::chrono_literals;

// Only the first two ids ever begin a segment in the cases below; the other two are written once
// one has begun, but never open it.
constexpr uint16_t kRange = 43, kRangeCmp = 140, kGpsEph = 7, kEvent = 231;
constexpr uint16_t kWeek = 2200;

// The week defaults to kWeek, so a case names it only where the stream crosses into the next week.
struct LogAt {
    uint16_t id;
    double seconds;
    uint16_t week = kWeek;
};

// Logs are marked by index because a case can hold two equal ones, as IntervalZeroNeedsEqualTimes
// does, where value alone could not tell which was taken.
struct SegmentCase {
    const char* name;
    double interval;
    std::vector<LogAt> logs;
    std::vector<size_t> written;  // indices of the logs the raw file takes
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SegmentCase; otherwise a failure prints the struct's raw bytes.
void PrintTo(const SegmentCase& c, std::ostream* out) { *out << c.name; }

// The payload is the same for each log, so logs differ by id and time alone and those two decide
// what the recorder does with them.
std::string LogOf(const LogAt& at) {
    testkit::BinlogBuilder b;
    return b.At(at.week, at.seconds).Log(at.id, std::string(4, '\0'));
}

class StaticRecdSegment : public ::testing::TestWithParam<SegmentCase> {};

// Feeds the logs one at a time and rebuilds the raw file expected from them, so a log missing,
// doubled or out of order shows as a difference in content.
TEST_P(StaticRecdSegment, TakesTheLogsOfTheSegment) {
    const SegmentCase& c = GetParam();
    RecordingRig rig;
    StartArgs args;
    args.formats = kRaw;
    args.interval = c.interval;
    ASSERT_EQ(0, rig.Start(args));
    std::string expected;
    for (size_t i = 0; i < c.logs.size(); ++i) {
        const std::string log = LogOf(c.logs[i]);
        // Write returns the full length for a dropped log too, so the result can't show what was
        // recorded; the size and the file content below do.
        EXPECT_EQ(static_cast<int>(log.size()), rig.recd.Write(log.data(), static_cast<int>(log.size())))
            << "log " << i << ": taken, written or not";
        if (std::find(c.written.begin(), c.written.end(), i) != c.written.end()) {
            expected += log;
        }
    }
    // Checked before Stop, whose antenna record adds another 44 bytes to the file.
    EXPECT_EQ(static_cast<long>(expected.size()), rig.recd.GetLogSize());
    rig.recd.Stop();
    const std::string raw = testkit::ReadFile(rig.RawFile());
    // Has to be fatal: with a shorter file the unsigned subtraction below would wrap to a huge
    // number.
    ASSERT_GE(raw.size(), expected.size());
    EXPECT_EQ(expected, raw.substr(0, expected.size())) << "then the antenna record";
    EXPECT_EQ(44u, raw.size() - expected.size());
}

INSTANTIATE_TEST_SUITE_P(
    Rules, StaticRecdSegment,
    ::testing::Values(
        SegmentCase{"FirstLogOfARecordingDoesNotBegin", 1.0, {{kRange, 345600}, {kRange, 345601}}, {1}},
        SegmentCase{"FirstLogWithinTwiceTheIntervalOfTheWeekBegins", 1.0, {{kRange, 2}, {kRange, 3}}, {0, 1}},
        SegmentCase{"CompressedRangeBegins", 1.0, {{kRange, 345600}, {kRangeCmp, 345602}}, {1}},
        SegmentCase{
            "BeyondTwiceTheIntervalDoesNotBegin", 1.0, {{kRange, 345600}, {kRange, 345603}, {kRange, 345604}}, {2}},
        SegmentCase{"HalfASecondPastDoesNotBegin", 1.0, {{kRange, 345600}, {kRange, 345600.5}, {kRange, 345601}}, {2}},
        SegmentCase{"OtherLogsDoNotBegin",
                    1.0,
                    {{kGpsEph, 345600}, {kGpsEph, 345601}, {kRange, 345601}, {kGpsEph, 345601}},
                    {2, 3}},
        SegmentCase{"IntervalZeroNeedsEqualTimes", 0.0, {{kRange, 345600}, {kRange, 345601}, {kRange, 345601}}, {2}},
        SegmentCase{"OlderRangeLogIsDropped",
                    1.0,
                    {{kRange, 345600}, {kRange, 345601}, {kRange, 345600.998}, {kRange, 345601.5}},
                    {1, 3}},
        SegmentCase{
            "NewWeekAfter604799IsInOrder", 1.0, {{kRange, 604798}, {kRange, 604799}, {kRange, 0.5, kWeek + 1}}, {1, 2}},
        SegmentCase{
            "NewWeekAfter600000IsDropped", 1.0, {{kRange, 599999}, {kRange, 600000}, {kRange, 0.5, kWeek + 1}}, {1}},
        // Boards stamp ephemerides and events with times that lag the range
        // log before them; only range logs order the epochs.
        SegmentCase{"OtherLogsOlderThanTheRangeLogAreKept",
                    1.0,
                    {{kRange, 345600}, {kRange, 345601}, {kGpsEph, 345599}, {kEvent, 345600.998}, {kRange, 345602}},
                    {1, 2, 3, 4}},
        SegmentCase{"ARangeLogOlderThanTheEpochBeforeItIsDroppedAfterAnOlderEphemeris",
                    1.0,
                    {{kRange, 345600}, {kRange, 345601}, {kGpsEph, 345599}, {kRange, 345600.5}, {kRange, 345602}},
                    {1, 2, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

// A segment that has begun.
struct Begun : RecordingRig {
    // The first log only gives the second one a time to be measured against, so it takes both to
    // begin. The formats are overwritten, while other arguments such as the duration stay as the
    // caller set them. The checks are non-fatal because GoogleTest's ASSERT macros can't be used
    // in a constructor.
    explicit Begun(StartArgs args = {}) {
        args.formats = kRaw;
        EXPECT_EQ(0, Start(args));
        Write(345600);
        EXPECT_EQ(Write(345601), static_cast<int>(LogOf({kRange, 345601}).size()));
        EXPECT_NE("", recd.GetLogName());
    }
    // Returns the recorder's own result: the log's length, or 0 once the segment's limit has
    // passed.
    int Write(double seconds) {
        const std::string log = LogOf({kRange, seconds});
        return recd.Write(log.data(), static_cast<int>(log.size()));
    }
};

TEST(StaticRecdDuration, ZeroOrAboveADayLimitsToADay) {
    // The first pair is spelled out because it fixes the element type of the list; the braces
    // after it could not be deduced alone.
    for (const auto& [duration, limit] :
         {std::pair{0L, 86400L}, {86401L, 86400L}, {-5L, 86400L}, {86400L, 86400L}, {1L, 1L}}) {
        RecordingRig rig;
        StartArgs args;
        args.duration = duration;
        // Capturing has to start before Start, which prints the limit.
        testkit::OutputCapture log(STDOUT_FILENO);
        ASSERT_EQ(0, rig.Start(args));
        const std::string text = log.Take();
        EXPECT_NE(std::string::npos, text.find("duration " + std::to_string(limit) + " s")) << duration << text;
    }
}

// The log times race ahead by a second per poll, yet the limit follows the time that really
// passes, so the test has to wait for it.
TEST(StaticRecdDuration, WriteReturnsZeroOnceTheLimitHasPassed) {
    StartArgs args;
    args.duration = 1;
    Begun rig(args);
    double seconds = 345602;
    EXPECT_TRUE(testkit::WaitUntil([&] { return rig.Write(seconds++) == 0; }))
        << "1 s into the segment (rounded: from 1.5 s on)";
    const long size = rig.recd.GetLogSize();
    EXPECT_EQ(0, rig.Write(seconds++));
    EXPECT_EQ(size, rig.recd.GetLogSize());
    // The elapsed time is rounded: 1.5 s becomes 2, the first value above the limit of 1.
    EXPECT_GE(rig.recd.GetLogTime(), 2);
}

TEST(StaticRecdDuration, StopPrepareEndsTheSegmentAtItsTimeSoFar) {
    Begun rig;
    // Just after the beginning the time so far rounds to 0, which becomes the limit; unlike a
    // duration of 0 given to Start, it does not stand for a day. Writes end when the time rounds
    // to 1.
    EXPECT_EQ(0, rig.recd.StopPrepare());
    double seconds = 345602;
    EXPECT_TRUE(testkit::WaitUntil([&] { return rig.Write(seconds++) == 0; })) << "half a second on, at most";
}

TEST(StaticRecdDuration, StopPrepareBeforeTheSegmentLimitsItToItsFirstMoments) {
    RecordingRig rig;
    StartArgs args;
    args.formats = kRaw;
    ASSERT_EQ(0, rig.Start(args));
    // With no segment yet the time so far is 0, but this limit doesn't keep a segment from
    // beginning.
    EXPECT_EQ(0, rig.recd.StopPrepare());
    EXPECT_EQ(0, rig.recd.GetLogTime());
    const std::string logs = LogOf({kRange, 345600}) + LogOf({kRange, 345601});
    for (const int result : WriteAll(rig.recd, logs)) {
        EXPECT_GT(result, 0) << "the segment begins";
    }
    const std::string next = LogOf({kRange, 345602});
    EXPECT_TRUE(testkit::WaitUntil([&] { return rig.recd.Write(next.data(), static_cast<int>(next.size())) == 0; }));
}

TEST(StaticRecdDuration, SystemClockStepsNeitherCutNorStretchTheSegment) {
    StartArgs args;
    args.duration = 60;
    Begun rig(args);
    // The two large steps would push a wall-clock duration past 60 or below 0. The step of 59
    // stays under the limit, so Write alone would not notice it; the bound of 30 on the log time
    // does.
    for (const long step : {100000L, -100000L, 59L}) {
        testkit::ShiftSystemClock(step);
        EXPECT_GT(rig.Write(345602), 0) << step;
        EXPECT_LE(rig.recd.GetLogTime(), 30) << step;
        EXPECT_GE(rig.recd.GetLogTime(), 0) << step;
    }
    // The checks above are non-fatal, so this line is reached and the clock restored even when one
    // fails.
    testkit::ShiftSystemClock(0);
}

// PostWrite: the replay of a recorded stream.

struct Replay : RecordingRig {
    // The interval of 5.0 is larger than the gaps between range logs replayed below, so a smaller
    // one in the header must come from the stream.
    Replay() {
        StartArgs args;
        args.formats = kRaw | kRinex304;
        args.interval = 5.0;
        EXPECT_EQ(0, Start(args));
    }
    int PostWrite(const std::string& log) { return recd.PostWrite(log.data(), static_cast<int>(log.size())); }
};

// A RINEX header line carries its label at the end and this value in the first ten columns, so the
// result keeps its padding; it is empty when no line has the label.
std::string HeaderInterval(const fs::path& obs) {
    const testkit::RinexObsReader reader(obs);
    for (const std::string& line : reader.header()) {
        if (line.find("INTERVAL") != std::string::npos) {
            return line.substr(0, 10);
        }
    }
    return "";
}

TEST(StaticRecdReplay, BeginsAtAnyLogAndTakesTheSmallestRangeGapAsInterval) {
    Replay rig;
    testkit::SkyOptions sky;
    sky.epochs = 1;
    const std::string eph = LogOf({kGpsEph, 345599.5});
    EXPECT_EQ(static_cast<int>(eph.size()), rig.PostWrite(eph));
    // Second 345599.5 of week 2200 is 23:59:59.5 on day 68 of 2022: hence 068, X for the hour 23,
    // and 59 for the minute.
    EXPECT_EQ("KORVAN068X59", rig.recd.GetLogName()) << "named by the first log, the prefix ignored";
    // The gaps are 2, 1, 0.5 and 2 s; the last one shows that a larger gap doesn't raise the
    // interval again.
    for (const double start : {345600.0, 345602.0, 345603.0, 345603.5, 345605.5}) {
        sky.start = start;
        const std::string logs = testkit::SkyLog(sky);
        for (const std::string_view log : testkit::SplitLogs(logs)) {
            EXPECT_GT(rig.PostWrite(std::string(log)), 0);
        }
    }
    // The last sky log stands in for all five, which holds as long as their length doesn't depend
    // on the start time.
    EXPECT_EQ(static_cast<long>(eph.size() + 5 * testkit::SkyLog(sky).size()), rig.recd.GetLogSize());
    rig.recd.Stop();
    EXPECT_EQ("     0.500", HeaderInterval(rig.RinexFile('O')));
}

TEST(StaticRecdReplay, KeepsAGivenName) {
    RecordingRig rig;
    StartArgs args;
    args.formats = kRaw;
    args.baseName = "REPLAY1";
    ASSERT_EQ(0, rig.Start(args));
    const std::string log = LogOf({kRange, 345600});
    // One range log is enough here, whereas Write would need an earlier log close to it.
    EXPECT_GT(rig.recd.PostWrite(log.data(), static_cast<int>(log.size())), 0);
    EXPECT_EQ("REPLAY1", rig.recd.GetLogName());
    rig.recd.Stop();
    EXPECT_TRUE(fs::is_regular_file(rig.dir / "kvn" / "REPLAY1.KVN"));
}

TEST(StaticRecdWrite, RefusesWhatIsNoLog) {
    RecordingRig rig;
    const std::string log = LogOf({kRange, 345600});
    EXPECT_EQ(-1, rig.recd.Write(log.data(), static_cast<int>(log.size()))) << "not started";
    ASSERT_EQ(0, rig.Start());
    EXPECT_EQ(-1, rig.recd.Write(nullptr, 100));
    // The pointer is good and only the length is one byte short, so this differs from the accepted
    // call below in nothing else that matters.
    EXPECT_EQ(-1, rig.recd.Write(log.data(), 27)) << "shorter than the header";
    EXPECT_EQ(-1, rig.recd.PostWrite(log.data(), 0));
    EXPECT_EQ(28, rig.recd.Write(log.data(), 28)) << "a header alone is a log";
    rig.recd.Stop();
    EXPECT_EQ(-1, rig.recd.Write(log.data(), static_cast<int>(log.size()))) << "stopped";
}

}  // namespace
}  // namespace recording_test
