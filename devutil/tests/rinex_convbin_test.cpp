// Our RINEX files checked by an independent reader and writer, RTKLIB's
// convbin: it reads every file we write and writes back what it read, and
// from the same raw log it writes observations that must agree with ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "testkit/rinex_reader.h"
#include "testkit/rinex_session.h"
#include "testkit/rtklib_programs.h"
#include "testkit/sky_log.h"
#include "testkit/temp_dir.h"

namespace {

using testkit::ReadRinexNav;
using testkit::RinexSession;

// Writes the files of a session over the simulated sky.
void Record(const testkit::TempDir& dir, int version, const testkit::SkyOptions& sky) {
    RinexSession session(dir / "ours", {.version = version});
    session.Input(testkit::SkyLog(sky));
    session.Finish();
}

testkit::SkyOptions SmallSky() {
    testkit::SkyOptions sky;
    sky.epochs = 12;
    sky.extras = true;
    return sky;
}

// convbin -r rinex: reads one of our files and writes what it read.
std::filesystem::path ReadBack(const testkit::TempDir& dir, const std::filesystem::path& ours, int version,
                               testkit::RinexKind kind) {
    const std::filesystem::path back = dir / ("back_" + ours.filename().string());
    EXPECT_EQ(0, testkit::ConvbinReadBack(ours, version, kind, back)) << "convbin (Debian package rtklib) on " << ours;
    return back;
}

class RinexReadBack : public ::testing::TestWithParam<int> {};

TEST_P(RinexReadBack, ConvbinReadsOurObservationsAsWritten) {
    const int version = GetParam();
    testkit::TempDir dir;
    Record(dir, version, SmallSky());
    // convbin writes no BeiDou into RINEX 2: it writes back in 3.02, whose
    // bands are those of RINEX 2.
    const std::filesystem::path back =
        ReadBack(dir, dir / "ours.obs", std::max(version, 302), testkit::RinexKind::kObservation);
    const testkit::ObsAgreement agreement = testkit::CompareWithConvbin(dir / "ours.obs", back, {});
    EXPECT_EQ(12u, agreement.epochs);
    // Every signal of the sky; RINEX 2 carries two frequencies, without
    // BeiDou B1 and Galileo band 2.
    const size_t signals = version < 300 ? 10 * 2 + 8 * 2 + 8 * 1 + 8 * 1 : 10 * 3 + 8 * 2 + 8 * 3 + 8 * 3;
    EXPECT_EQ(12u * signals * 4, agreement.compared);
    EXPECT_TRUE(agreement.differences.empty()) << agreement.differences.front();
}

// rnx2rtkp decodes every record of every navigation file; convbin, whose
// streaming reader takes RINEX 2 navigation files of type N for no system,
// reads the others back with the clock terms as we wrote them.
TEST_P(RinexReadBack, RtklibReadsEveryNavigationFile) {
    const int version = GetParam();
    testkit::TempDir dir;
    Record(dir, version, SmallSky());
    const std::string letters = version < 300 ? "CGNQ" : "CGLNPQ";
    for (const char letter : letters) {
        const std::filesystem::path file = dir / (std::string("ours_") + letter + ".nav");
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        const testkit::RinexNavFile ours = ReadRinexNav(file);
        ASSERT_FALSE(ours.records.empty()) << file;
        EXPECT_EQ(ours.records.size(), testkit::Rnx2rtkpDecodedRecords(dir / "ours.obs", file, dir / "solution.pos"))
            << file;
        if (version < 300 && letter != 'G') {
            continue;
        }
        const testkit::RinexNavFile back = ReadRinexNav(ReadBack(dir, file, 304, testkit::RinexKind::kNavigation));
        ASSERT_EQ(ours.records.size(), back.records.size()) << file;
        for (size_t i = 0; i < ours.records.size(); ++i) {
            EXPECT_DOUBLE_EQ(ours.records[i].values[0], back.records[i].values[0]) << file << " record " << i;
            EXPECT_DOUBLE_EQ(ours.records[i].values[1], back.records[i].values[1]) << file << " record " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, RinexReadBack, ::testing::Values(211, 302, 304));

TEST(RinexConvbin, ObservationsAgreeWithConvbinsFromTheSameLog) {
    testkit::TempDir dir;
    testkit::SkyOptions sky;
    sky.epochs = 12;
    testkit::WriteFile(dir / "sky.bin", testkit::SkyLog(sky));
    Record(dir, 304, sky);
    const std::filesystem::path theirs = dir / "convbin.obs";
    testkit::ConvbinDecodeLogs(dir / "sky.bin", 304, theirs);
    const testkit::ObsAgreement agreement =
        testkit::CompareWithConvbin(dir / "ours.obs", theirs, testkit::SkyConvbinLabels());
    EXPECT_EQ(12u, agreement.epochs);
    EXPECT_EQ(12u * (10 * 3 + 8 * 2 + 8 * 3 + 8 * 3) * 4, agreement.compared);
    EXPECT_TRUE(agreement.differences.empty()) << agreement.differences.front();
}

}  // namespace
