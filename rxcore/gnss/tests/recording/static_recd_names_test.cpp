// Where a segment's files go and what they are called.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "recording_rig.h"
#include "testkit/binlog_builder.h"

namespace recording_test {
namespace {

// 2022-02-02 05:07:00 GPS time (day 33).
constexpr uint16_t kWeek = 2195;
// 277620 = 3 * 86400 + 5 * 3600 + 7 * 60: the fourth day of the GPS week, 05:07:00. Names built
// from it show the hour as a letter counted from A, so 5 becomes F.
constexpr double kSeconds = 277620.0;

// Two range logs a second apart: the second begins the segment.
std::string TwoEpochs(double seconds = kSeconds) {
    // Empty range logs are enough here: the name depends on the epoch's time, not on observations.
    testkit::BinlogBuilder b;
    std::string logs = b.At(kWeek, seconds - 1.0).Range({});
    return logs + b.At(kWeek, seconds).Range({});
}

// Formats as the day directory is named, YYYYMMDD in UTC; gmtime_r keeps the machine's time zone
// out of it.
std::string UtcDate(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char date[16];
    std::strftime(date, sizeof date, "%Y%m%d", &utc);
    return date;
}

// Sorted because directory_iterator gives no fixed order; callers can then compare whole lists,
// which also catches files that should not be there. A directory that does not exist makes the
// iterator throw.
std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(StaticRecdNames, SegmentIsNamedAfterItsFirstEpochInTheDayDirectory) {
    RecordingRig rig;
    // The clock is read on both sides of Start, so a run that crosses midnight UTC may match
    // either date.
    const auto before = std::chrono::system_clock::now();
    // Calls the recorder directly because the rig's Start would replace an empty directory with
    // its own, and the day directory would not be used.
    ASSERT_EQ(0, rig.recd.Start(kRaw, 3600, nullptr, 1.0, 9, "A1", "", 2, "", ""));
    const auto after = std::chrono::system_clock::now();
    EXPECT_EQ("", rig.recd.GetLogName()) << "no name before the first epoch";
    WriteAll(rig.recd, TwoEpochs());
    // Prefix A1, day of year 033, hour letter F for 5, minute 07.
    EXPECT_EQ("A1033F07", rig.recd.GetLogName());
    rig.recd.Stop();

    // The directory carries the system clock's date of Start, whereas the file name carries the
    // GPS time of the epoch; the two need not agree.
    const std::vector<std::string> days = Entries(rig.StaticRoot());
    ASSERT_EQ(1u, days.size());
    EXPECT_TRUE(days[0] == UtcDate(before) || days[0] == UtcDate(after)) << days[0];
    const fs::path day = rig.StaticRoot() / days[0];
    EXPECT_EQ(std::vector<std::string>{"kvn"}, Entries(day)) << "raw only: no RINEX directory";
    EXPECT_TRUE(fs::is_regular_file(day / "kvn" / "A1033F07.KVN"));
}

TEST(StaticRecdNames, EmptyPrefixNamesTheSegmentKorvan) {
    RecordingRig rig;
    StartArgs args;
    args.prefix = "";
    ASSERT_EQ(0, rig.Start(args));
    // One hour later, 06:07, so the hour letter moves from F to G.
    WriteAll(rig.recd, TwoEpochs(kSeconds + 3600.0));
    EXPECT_EQ("KORVAN033G07", rig.recd.GetLogName());
}

TEST(StaticRecdNames, FormatsSixWriteRinex211OnlyIntoRinex2) {
    RecordingRig rig;
    StartArgs args;
    // Two RINEX versions are asked for at once and 2.11 wins: no rinex3 directory appears. Without
    // kRaw there is no kvn directory either.
    args.formats = kRinex211 | kRinex302;
    ASSERT_EQ(0, rig.Start(args));
    testkit::SkyOptions sky;
    sky.epochs = 2;
    WriteAll(rig.recd, SkyRecording(sky));
    rig.recd.Stop();
    EXPECT_EQ(std::vector<std::string>{"rinex2"}, Entries(rig.dir));
    const std::string obs = testkit::ReadFile(rig.RinexFile('O', "rinex2"));
    // A RINEX header opens with the version right-aligned in nine columns, hence the five blanks.
    EXPECT_TRUE(obs.starts_with("     2.11")) << obs.substr(0, 80);
}

// One case: the format bit, the directory it writes into, and the last letters of the files
// expected there.
struct VersionLetters {
    int formats;
    const char* dir;
    std::vector<std::string> files;
};

// Found by gtest through its name, so a failing case prints readable text instead of the struct's
// bytes.
void PrintTo(const VersionLetters& v, std::ostream* out) { *out << v.dir << " formats " << v.formats; }

class StaticRecdVersions : public ::testing::TestWithParam<VersionLetters> {};

TEST_P(StaticRecdVersions, EachVersionWritesItsFiles) {
    const VersionLetters& v = GetParam();
    RecordingRig rig;
    StartArgs args;
    args.formats = kRaw | v.formats;
    ASSERT_EQ(0, rig.Start(args));
    testkit::SkyOptions sky;
    sky.epochs = 2;
    // Adds a QZSS ephemeris, without which nothing would call for the Q file.
    sky.extras = true;
    WriteAll(rig.recd, SkyRecording(sky));
    rig.recd.Stop();
    EXPECT_EQ((std::vector<std::string>{"kvn", v.dir}), Entries(rig.dir));
    EXPECT_EQ(std::vector<std::string>{"A1" + std::string(kSkyDayCode) + ".KVN"}, Entries(rig.dir / "kvn"));
    std::vector<std::string> expected;
    for (const std::string& letter : v.files) {
        expected.push_back("A1" + std::string(kSkyDayCode) + ".22" + letter);
    }
    // Entries returns sorted names, so the letters, listed by kind above, must be sorted too: O,
    // N, G, Q, C becomes C, G, N, O, Q.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, Entries(rig.dir / v.dir));
}

INSTANTIATE_TEST_SUITE_P(Versions, StaticRecdVersions,
                         ::testing::Values(VersionLetters{kRinex211, "rinex2", {"O", "N", "G", "Q", "C"}},
                                           VersionLetters{kRinex302, "rinex3", {"O", "N", "G", "L", "Q", "C", "P"}},
                                           VersionLetters{kRinex304, "rinex3", {"O", "N", "G", "L", "Q", "C", "P"}}),
                         [](const auto& info) {
                             // gtest allows only letters, digits and underscores in a case name
                             // and needs each to be unique; the directory would not do, as two
                             // cases share rinex3.
                             return std::string(info.param.formats == kRinex211   ? "Rinex211"
                                                : info.param.formats == kRinex302 ? "Rinex302"
                                                                                  : "Rinex304");
                         });

TEST(StaticRecdNames, GivenBaseNameStandsUntilTheSegmentBegins) {
    RecordingRig rig;
    StartArgs args;
    args.baseName = "PENDING";
    ASSERT_EQ(0, rig.Start(args));
    EXPECT_EQ("PENDING", rig.recd.GetLogName());
    WriteAll(rig.recd, TwoEpochs());
    EXPECT_EQ("A1033F07", rig.recd.GetLogName());
    rig.recd.Stop();
    EXPECT_EQ("A1033F07", rig.recd.GetLogName()) << "the name stays after Stop";
    EXPECT_TRUE(fs::is_regular_file(rig.dir / "kvn" / "A1033F07.KVN"));
    EXPECT_FALSE(fs::exists(rig.StaticRoot())) << "a given directory replaces the day directory";
}

TEST(StaticRecdNames, StartFailsWhenADirectoryCannotBeMade) {
    RecordingRig rig;
    // A regular file at the target path makes creating the directories below it fail. Start must
    // then return -1 and leave the recorder not started.
    testkit::WriteFile(rig.dir, "a file where the directory goes");
    StartArgs args;
    EXPECT_EQ(-1, rig.Start(args));
    EXPECT_FALSE(rig.recd.IsStarted());
    EXPECT_EQ(-1, rig.recd.Write(TwoEpochs().data(), 100));
}

}  // namespace
}  // namespace recording_test
