/*
 * Checks the static helpers of CVcCommon against literal expected values: time strings, file
 * names, ioctl and errno handling, frame rates, sizes, checksums and number parsing. The tests
 * have no fixture but share the process: time zone, errno, umask and environment are changed in
 * place, so a test sets what it depends on right before the call. Where printed text matters, an
 * OutputCapture on the stdout or stderr descriptor takes it for comparison.
 */
#include "common/vc_common.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <optional>
#include <regex>
#include <string>
#include <utility>

#include "testkit/output_capture.h"
#include "testkit/temp_dir.h"

namespace {

using testkit::OutputCapture;
using vc::CVcCommon;

TEST(VcCommon, TimeStringsAreLocalTime) {
    // tzset makes the C library read TZ again. A POSIX offset counts westward, so CET-1 is one
    // hour ahead of UTC and the same second reads 10:55:30 and then 11:55:30. The 999999
    // microseconds do not round it up.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ("20251021_105530", CVcCommon::GetTimeStr(timeval{1761044130, 999999}));
    setenv("TZ", "CET-1", 1);
    tzset();
    EXPECT_EQ("20251021_115530", CVcCommon::GetTimeStr(timeval{1761044130, 0}));
    EXPECT_EQ(15u, CVcCommon::GetCurrTimeStr().size());
}

TEST(VcCommon, FileNameFromTheCurrentTimeAndAValue) {
    // The clock part changes from run to run, so just its digits are matched; the value is padded
    // with zeros to twelve digits.
    const std::regex form(R"(\d{8}_\d{6}_000000123456)");
    const std::string name = CVcCommon::get_filename_from_timeval(123456);
    EXPECT_TRUE(std::regex_match(name, form)) << name;
}

TEST(VcCommon, ChangeExtensionReplacesWhatFollowsTheLastDot) {
    const struct {
        const char* name;
        const char* extension;
        std::optional<std::string> changed;
    } rows[] = {
        {"a.raw", "jpg", "a.jpg"},      {"run.v2/img.tar.gz", "bz2", "run.v2/img.tar.bz2"},
        {"name.", "jpg", "name.jpg"},   {"a.raw", "", "a."},
        {"noext", "jpg", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.changed, CVcCommon::change_extension(row.name, row.extension)) << row.name;
    }
}

TEST(VcCommon, XioctlGivesTheIoctlResult) {
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    ASSERT_EQ(3, write(pipeFds[1], "abc", 3));
    int pending = 0;
    EXPECT_EQ(0, CVcCommon::xioctl(pipeFds[0], FIONREAD, &pending));
    EXPECT_EQ(3, pending);
    close(pipeFds[0]);
    close(pipeFds[1]);
    errno = 0;
    EXPECT_EQ(-1, CVcCommon::xioctl(pipeFds[0], FIONREAD, &pending));
    EXPECT_EQ(EBADF, errno);
}

TEST(VcCommon, ErrnoExitReportsTheErrorAndReturns) {
    OutputCapture err(STDERR_FILENO);
    // Set after the capture exists, as the calls that set one up could change errno. Reaching
    // Take() shows that errno_exit comes back to its caller.
    errno = ENOENT;
    CVcCommon::errno_exit("VIDIOC_DQBUF");
    EXPECT_EQ("VIDIOC_DQBUF error 2, No such file or directory\n", err.Take());
}

// Frames 100 ms apart: true at the first call, false for the next ten (up to
// 1000 ms), true on the first call more than 1050 ms after the start.
TEST(VcCommon, StatisticFpsRecomputesPastOneThousandFiftyMilliseconds) {
    unsigned long long lastMs = 0;
    unsigned int count = 0;
    double fps = -1;
    EXPECT_TRUE(CVcCommon::StatisticFps(lastMs, count, fps, 50000));
    EXPECT_EQ(0.0, fps);
    for (int frame = 1; frame <= 10; ++frame) {
        EXPECT_FALSE(CVcCommon::StatisticFps(lastMs, count, fps, 50000 + 100ull * frame)) << frame;
    }
    // 51100 is 1100 ms after the start, with the ten false calls and this one counted: 11 * 1000 /
    // 1100 = 10. The start moves to 51100, so 52150 is exactly 1050 ms on and 52151 is past it.
    EXPECT_TRUE(CVcCommon::StatisticFps(lastMs, count, fps, 51100));
    EXPECT_DOUBLE_EQ(10.0, fps) << "11 frames in 1.1 s";
    EXPECT_EQ(0u, count);
    EXPECT_EQ(51100u, lastMs);
    EXPECT_FALSE(CVcCommon::StatisticFps(lastMs, count, fps, 52150)) << "1050 ms is not past";
    EXPECT_TRUE(CVcCommon::StatisticFps(lastMs, count, fps, 52151));
}

TEST(VcCommon, SizesChecksumsAndTimeDifferencesAsTheTaskKitHasThem) {
    // From 1024 up the size is scaled and gets two decimals: 3407872 / 1048576 = 3.25. A negative
    // size is scaled by its magnitude.
    for (const auto& [bytes, text] : std::initializer_list<std::pair<long, const char*>>{
             {0, "0B"}, {512, "512B"}, {1023, "1023B"}, {1536, "1.50K"}, {3407872, "3.25M"}, {-2048, "-2.00K"}}) {
        EXPECT_EQ(text, CVcCommon::formatSize(bytes)) << bytes;
    }
    const auto* digits = reinterpret_cast<const unsigned char*>("123456789");
    // Differs from the 0xCBF43926 that the common CRC-32 gives for these digits, so zlib's crc32
    // could not replace it. A zero or negative length gives 0.
    EXPECT_EQ(0x2DFD2D88u, CVcCommon::Crc32(digits, 9));
    EXPECT_EQ(0u, CVcCommon::Crc32(digits, 0));
    EXPECT_EQ(0u, CVcCommon::Crc32(digits, -1));
    const timeval earlier{100, 900000};
    const timeval later{102, 100000};
    // TimeValDiff takes the earlier time first, diff_timeval the later one. 102.1 s - 100.9 s
    // borrows a second for the microseconds: 1 s and 1100000 - 900000 = 200000.
    EXPECT_EQ(1200000, CVcCommon::TimeValDiff(&earlier, &later));
    EXPECT_EQ(-1200000, CVcCommon::TimeValDiff(&later, &earlier));
    const timeval difference = CVcCommon::diff_timeval(&later, &earlier);
    EXPECT_EQ(1, difference.tv_sec);
    EXPECT_EQ(200000, difference.tv_usec);
}

TEST(VcCommon, PlainFileNames) {
    struct Case {
        std::string name;
        bool plain;
    };
    // Bytes above 0x7F pass, control characters and 0x7F do not. The name with a zero byte is
    // built with its length, as a plain literal would end at the zero.
    const Case cases[] = {
        {"a", true},
        {"calib_f_20250101_080000.bag", true},
        {"..a", true},
        {"a..", true},
        {"\xC3\xA9t\xC3\xA9.jpg", true},
        {std::string(255, 'x'), true},
        {"", false},
        {".", false},
        {"..", false},
        {"../x", false},
        {"a/b", false},
        {"/abs", false},
        {"dir/", false},
        {std::string(256, 'x'), false},
        {std::string("a\0b", 3), false},
        {"line\nbreak", false},
        {"tab\t", false},
        {"del\x7f", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.plain, CVcCommon::IsPlainFileName(c.name)) << '"' << c.name << '"';
    }
}

TEST(VcCommon, CreateDirMakesOneLevel) {
    testkit::TempDir dir;
    const std::string made = (dir / "made").string();
    const std::string deep = (dir / "missing" / "deep").string();

    OutputCapture out(STDOUT_FILENO);
    EXPECT_TRUE(CVcCommon::CreateDir(made.c_str()));
    EXPECT_TRUE(CVcCommon::CreateDir(made.c_str()));
    EXPECT_FALSE(CVcCommon::CreateDir(deep.c_str()));
    const std::string log = out.Take();

    EXPECT_EQ(1u, testkit::CountOf(log, "create dir[" + made + "]")) << "an existing directory is not logged: " << log;
    EXPECT_NE(std::string::npos, log.find("[I] [vc_common.cpp:")) << log;
    EXPECT_NE(std::string::npos, log.find("] create dir[" + made + "] success\n")) << log;
    EXPECT_NE(std::string::npos, log.find("] create dir[" + deep + "] fail: 2_No such file or directory\n")) << log;
    struct stat st {};
    ASSERT_EQ(0, stat(made.c_str(), &st));
    // The umask can be read only by setting it, so it goes to 0 and straight back. A mask of 027
    // would leave 0750 of the 0755.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(0755 & ~mask, st.st_mode & 07777);
}

TEST(VcCommon, IntegersFromTextAndEnvironment) {
    struct Case {
        const char* text;
        int value;  // the default 9 stands for "no number"
        bool warned;
    };
    // Leading blanks and a sign are taken and text after the digits is ignored, but a value
    // outside int is no number: 2147483648 is one too many and gives the default with a warning.
    const Case cases[] = {
        {"3", 3, false},         {"3x", 3, false},         {" -2", -2, false},
        {"+7", 7, false},        {"7", 7, false},          {"abc", 9, true},
        {"", 9, true},           {"x3", 9, true},          {"2147483647", 2147483647, false},
        {"2147483648", 9, true}, {"-2147483649", 9, true}, {"99999999999999999999", 9, true},
    };
    for (const Case& c : cases) {
        setenv("VC_TEST_NUMBER", c.text, 1);
        OutputCapture out(STDOUT_FILENO);
        EXPECT_EQ(c.value, CVcCommon::GetEnvInt("VC_TEST_NUMBER", 9)) << c.text;
        const std::string log = out.Take();
        EXPECT_EQ(c.warned, log.find("[W] [vc_common.cpp:") != std::string::npos) << c.text << ": " << log;
        EXPECT_EQ(c.warned, !CVcCommon::ParseInt(c.text).has_value()) << c.text;
    }
    unsetenv("VC_TEST_NUMBER");
    EXPECT_EQ(9, CVcCommon::GetEnvInt("VC_TEST_NUMBER", 9));
    EXPECT_FALSE(CVcCommon::ParseInt(nullptr));
}

}  // namespace
