// The system and PPS counters, the time file and the time manager with fake
// RTC readers and clock setters: no test reads the real RTC or sets the clock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "panel/korvan_hal.h"
#include "panel/time_file.h"
#include "panel/time_manager.h"
#include "testkit/file_attack.h"
#include "testkit/output_capture.h"
#include "testkit/temp_dir.h"

using testkit::CountOf;
using testkit::OutputCapture;
using testkit::ReadFile;
using testkit::SysRoot;
using testkit::WriteFile;

namespace {

using namespace std::string_literals;

constexpr char kPpsFile[] = "/sys/kernel/korvan-pps/sys_counter_in_pps";
constexpr long kNewYear2024 = 1704067200;  // 2024-01-01 00:00:00 UTC

// The counter must lie between two readings of the same clock. Both bounds drop the part below a
// microsecond, as in 2 s and 1500 ns giving 2000001, so a counter read within the same microsecond
// still passes.
TEST(KorvanHal, SystemCounterIsTheMonotonicClockInMicroseconds) {
    timespec before{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    const int64_t counter = CKorvanHal::GetCurrSysCounter();
    timespec after{};
    clock_gettime(CLOCK_MONOTONIC, &after);
    EXPECT_GE(counter, before.tv_sec * 1000000LL + before.tv_nsec / 1000);
    EXPECT_LE(counter, after.tv_sec * 1000000LL + after.tv_nsec / 1000);
}

// The file's number is divided by 1000: 5000000 gives 5000 and 999 gives 0. Of several tokens the
// last one counts, yet a bad token anywhere makes the result 0 with a log line, as in "1 abc
// 7000". An empty file gives 0 silently, while a number too large for a long is logged like a
// malformed one.
TEST(KorvanHal, PpsCounterIsTheLastTokenInMicroseconds) {
    const struct {
        const char* content;
        int64_t micros;
        bool logged;
    } cases[] = {
        {"5000000\n", 5000, false}, {"999", 0, false}, {"", 0, false},          {"1 2\n3000", 3, false},
        {"-5000", -5, false},       {"12x", 0, true},  {"1 abc 7000", 0, true}, {"99999999999999999999", 0, true},
    };
    SysRoot root;
    for (const auto& c : cases) {
        WriteFile(root.at(kPpsFile), c.content);
        // A fresh capture for each case keeps one case's log line from satisfying the next.
        OutputCapture out(STDOUT_FILENO);
        EXPECT_EQ(c.micros, CKorvanHal::GetSysCounterWhenLastPpsArrived()) << '"' << c.content << '"';
        const std::string log = out.Take();
        EXPECT_EQ(c.logged, log.find("is not a decimal long") != std::string::npos) << c.content << log;
    }
}

TEST(KorvanHal, MissingPpsFileReadsZeroWithALine) {
    SysRoot root;
    OutputCapture out(STDOUT_FILENO);
    // A missing file also reads as 0, so only the log line sets it apart from a real counter of 0.
    // The path in it is the one inside the sandbox root.
    EXPECT_EQ(0, CKorvanHal::GetSysCounterWhenLastPpsArrived());
    const std::string log = out.Take();
    EXPECT_NE(std::string::npos,
              log.find("open <" + root.at(kPpsFile).string() + "> fail: 2-No such file or directory"))
        << log;
}

// An RTC reader and a clock setter that record what they were asked.
struct FakeTime {
    long rtcMsecs = kNewYear2024 * 1000;
    int rtcResult = 0;
    int setResult = 0;
    int rtcReads = 0;
    // Stays empty until the clock setter is called, which lets a test tell "never called" from
    // "called and refused".
    std::optional<time_t> clockSetTo;

    // Both hooks capture `this`, so the FakeTime must outlive every manager built from them and
    // must not be moved meanwhile.
    TimeHooks Hooks() {
        return TimeHooks{[this](long* msecs, long* offset) {
                             ++rtcReads;
                             *msecs = rtcMsecs;
                             *offset = 0;
                             // The outputs are filled in even when a failure is returned, so a
                             // manager that ignored the result would go on with a plausible time.
                             return rtcResult;
                         },
                         [this](time_t seconds) {
                             clockSetTo = seconds;
                             return setResult;
                         }};
    }
};

// Takes calendar numbers and converts them to tm's conventions: 2024 becomes 124 and January
// becomes 0.
tm Utc(int year, int month, int day, int hour, int minute, int second) {
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// The expected content of the time file, lowest byte first: 5000 is 0x1388, so the bytes are 88 13
// followed by six zeros. The cast to unsigned keeps the shift well defined for negative values.
std::string LittleEndian64(int64_t value) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xFF);
    }
    return bytes;
}

class TimeManager : public ::testing::Test {
protected:
    // SetTime does not create this directory; without it the call fails, as
    // NoTimeDirectoryLeavesTheClockAlone shows.
    void SetUp() override { std::filesystem::create_directories(root.at("/data/time")); }

    std::filesystem::path TimeFile() const { return root.at("/data/time/ats_1"); }

    SysRoot root;
    FakeTime fake;
};

TEST_F(TimeManager, SetTimeKeepsGnssMinusRtcAndSetsTheClock) {
    // "CST-8" is eight hours ahead of UTC, as POSIX counts the offset westwards. The GNSS time is
    // UTC, so a conversion through local time would be off by 28800 s in the second round.
    for (const char* zone : {"UTC0", "CST-8"}) {
        setenv("TZ", zone, 1);
        tzset();
        // Removing the file makes each zone prove its own write, and the mode checked below is
        // that of a newly created file.
        std::filesystem::remove(TimeFile());
        FakeTime time;
        CTimeManager manager(time.Hooks());
        tm gnss = Utc(2024, 1, 1, 0, 0, 5);
        EXPECT_EQ(0, manager.SetTime(&gnss)) << zone;
        // The GNSS time is 5 s ahead of the fake RTC, and the file keeps that difference in
        // milliseconds.
        EXPECT_EQ(LittleEndian64(5000), ReadFile(TimeFile())) << zone;
        EXPECT_EQ(std::optional<time_t>(kNewYear2024 + 5), time.clockSetTo) << zone;
        EXPECT_TRUE(manager.Synced());
        EXPECT_TRUE(manager.IsTimeValid());
        struct stat st {};
        ASSERT_EQ(0, stat(TimeFile().c_str(), &st));
        EXPECT_EQ(0644u, st.st_mode & 0777) << zone;
    }
}

// Whatever was left at the time file (a link, a FIFO, a second name of a
// file elsewhere, a longer file) is replaced by a file holding the value;
// nothing a trap aims at changes.
TEST_F(TimeManager, TheTimeFileIsReplacedNeverWrittenThrough) {
    const auto holdsTheValue = [&](const char* what) {
        SCOPED_TRACE(what);
        CTimeManager manager(fake.Hooks());
        tm gnss = Utc(2024, 1, 1, 0, 0, 5);
        EXPECT_EQ(0, manager.SetTime(&gnss));
        EXPECT_EQ(LittleEndian64(5000), testkit::OwnFileText(TimeFile()));
    };
    // The list names the traps that were written through, so an empty one is the passing result.
    EXPECT_EQ(std::vector<std::string>(),
              testkit::TrapsWrittenThrough(TimeFile(), root / "outside",
                                           [&](testkit::WriteTrap trap) { holdsTheValue(testkit::NameOf(trap)); }));
    // 16 bytes are twice the size of the value: overwriting in place would leave 8 old bytes
    // behind and fail the comparison.
    WriteFile(TimeFile(), std::string(16, '\x7f'));
    holdsTheValue("a longer file");
}

TEST_F(TimeManager, NoTimeDirectoryLeavesTheClockAlone) {
    std::filesystem::remove_all(root.at("/data/time"));
    CTimeManager manager(fake.Hooks());
    tm gnss = Utc(2024, 1, 1, 0, 0, 5);
    OutputCapture out(STDOUT_FILENO);
    EXPECT_EQ(-1, manager.SetTime(&gnss));
    EXPECT_NE(std::string::npos, out.Take().find("Sync time failed"));
    // The difference is stored before the clock is set, so a failed write stops SetTime before it
    // reaches the setter.
    EXPECT_FALSE(fake.clockSetTo);
    // Synced tells that a GNSS time has arrived, even if it could not be used; IsTimeValid also
    // needs every step of SetTime to succeed.
    EXPECT_TRUE(manager.Synced());
    EXPECT_FALSE(manager.IsTimeValid());
}

TEST_F(TimeManager, RtcOrClockFailureLeavesTheTimeInvalid) {
    fake.rtcResult = -22;
    OutputCapture out(STDOUT_FILENO);
    CTimeManager noRtc(fake.Hooks());
    tm gnss = Utc(2024, 1, 1, 0, 0, 5);
    EXPECT_EQ(-1, noRtc.SetTime(&gnss));
    EXPECT_EQ(2, fake.rtcReads) << "once at creation, once to set the time";
    EXPECT_FALSE(fake.clockSetTo);
    // Without an RTC reading there is no difference to keep, so neither the file nor the clock is
    // touched.
    EXPECT_FALSE(std::filesystem::exists(TimeFile()));
    EXPECT_TRUE(noRtc.Synced());
    EXPECT_FALSE(noRtc.IsTimeValid());
    const std::string log = out.Take();
    EXPECT_EQ(2u, CountOf(log, "Get RTC time failed")) << log;

    FakeTime refused;
    refused.setResult = -1;
    CTimeManager noClock(refused.Hooks());
    EXPECT_EQ(-1, noClock.SetTime(&gnss));
    EXPECT_TRUE(refused.clockSetTo);
    // The clock comes last: when it refuses, the difference is already in the file and stays
    // there.
    EXPECT_EQ(LittleEndian64(5000), ReadFile(TimeFile()));
    EXPECT_FALSE(noClock.IsTimeValid()) << "valid only once the clock was set";
}

TEST_F(TimeManager, NullsAndTimeZones) {
    CTimeManager manager(fake.Hooks());
    // A null time is turned down before the RTC is read and does not count as a sync.
    EXPECT_EQ(-1, manager.SetTime(nullptr));
    EXPECT_FALSE(manager.Synced());
    EXPECT_EQ(1, fake.rtcReads) << "only the read at creation";
    EXPECT_EQ(-1, manager.GetTime(nullptr));

    tm now{};
    const time_t before = time(nullptr);
    EXPECT_EQ(0, manager.GetTime(&now));
    EXPECT_LE(before, timegm(&now));

    EXPECT_EQ(0, manager.GetTZone());
    EXPECT_EQ(0, manager.SetTZone(8));
    // 13 and -13 are ignored but still return 0, so a caller learns of the refusal only by reading
    // the zone back; 8 and -12 are taken.
    EXPECT_EQ(0, manager.SetTZone(13));
    EXPECT_EQ(8, manager.GetTZone());
    EXPECT_EQ(0, manager.SetTZone(-12));
    EXPECT_EQ(-12, manager.GetTZone());
    EXPECT_EQ(0, manager.SetTZone(-13));
    EXPECT_EQ(-12, manager.GetTZone());
}

TEST(TimeManagerSystem, SandboxClockSetterRefusesAndSingletonIsOne) {
    SysRoot root;  // no RTC in the root
    OutputCapture out(STDOUT_FILENO);
    // The capture and the empty root must be in place before this call, because the RTC is read
    // once, when the singleton is created.
    CTimeManager* manager = CTimeManager::GetInstance();
    EXPECT_EQ(manager, CTimeManager::GetInstance());
    // In a sandbox root even the system's own setter refuses, so running the tests cannot move the
    // machine's clock.
    EXPECT_EQ(-1, TimeHooks::System().setClock(kNewYear2024));
    const std::string log = out.Take();
    EXPECT_NE(std::string::npos, log.find("Get RTC time failed")) << log;
    EXPECT_NE(std::string::npos, log.find("system clock left alone")) << log;
}

TEST(TimeFile, WriteThenReadAndRefusals) {
    SysRoot root;
    std::filesystem::create_directories(root.at("/data/time"));
    // Negative and wider than 32 bits, so a lost sign or a truncated value would show when it is
    // read back.
    long value = -123456789012;
    OutputCapture err(STDERR_FILENO);
    EXPECT_EQ(0, time_persistant_memory_opr("ats_1", TIME_PERSISTANT_WRITE, &value));
    long back = 0;
    EXPECT_EQ(0, time_persistant_memory_opr("ats_1", TIME_PERSISTANT_READ, &back));
    EXPECT_EQ(value, back);
    EXPECT_EQ(-22, time_persistant_memory_opr("missing", TIME_PERSISTANT_READ, &back));
    // Four bytes are fewer than a long takes; the read must fail rather than hand back a partly
    // filled value.
    WriteFile(root.at("/data/time/short"), "1234");
    EXPECT_EQ(-22, time_persistant_memory_opr("short", TIME_PERSISTANT_READ, &back));

    // "/data/time/" is 11 characters: a name of 88 fits the 99, one of 89 not.
    const std::string longest(88, 'n');
    EXPECT_EQ(0, time_persistant_memory_opr(longest.c_str(), TIME_PERSISTANT_WRITE, &value));
    const std::string tooLong(89, 'n');
    EXPECT_EQ(-22, time_persistant_memory_opr(tooLong.c_str(), TIME_PERSISTANT_WRITE, &value));
    // The name is refused before anything is created under it.
    EXPECT_FALSE(std::filesystem::exists(root.at("/data/time/" + tooLong)));
    const std::string diagnostics = err.Take();
    EXPECT_NE(std::string::npos, diagnostics.find("Daemon:Time file path too long: /data/time/" + tooLong))
        << diagnostics;
}

TEST(TimeFile, RtcThatIsNotADeviceFails) {
    SysRoot root;
    OutputCapture err(STDERR_FILENO);
    long msecs = 0;
    long offset = 0;
    EXPECT_EQ(-22, rtc_get(&msecs, &offset)) << "no device";
    // Without a device the message goes to standard error, whereas the failed ioctl on a plain
    // file reports on standard output; hence the two captures.
    EXPECT_NE(std::string::npos, err.Take().find("Daemon:rtc_get: Unable to read from RTC device"));
    WriteFile(root.at("/dev/rtc0"), "");
    OutputCapture out(STDOUT_FILENO);
    EXPECT_EQ(-22, rtc_get(&msecs, &offset)) << "a plain file takes no RTC ioctl";
    EXPECT_NE(std::string::npos, out.Take().find("Daemon: rtc_get: Unable to read from RTC device"));
}

TEST(TimeFile, KernelClockStateIsReadable) {
    const int state = ntp_synced();
    // Both results are accepted, as the synchronisation state belongs to the kernel of the machine
    // running the test.
    EXPECT_TRUE(state == 0 || state == -2) << state;
}

}  // namespace
