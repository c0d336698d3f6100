// The RINEX files of a recording: which file each record goes to, the
// header rewrites, and RTKLIB reading what we wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "recording_rig.h"
#include "testkit/binlog_builder.h"
#include "testkit/rinex_reader.h"
#include "testkit/rtklib_programs.h"

namespace recording_test {
namespace {

constexpr uint16_t kWeek = 2200;
// 4 * 86400 s, a midnight; the sky's first epoch, with the lead-in of SkyRecording one second
// earlier.
constexpr double kStart = 345600.0;

// Versions are passed as whole numbers, 211 for 2.11; a value other than 211 or 302 selects 3.04.
int RinexFormat(int version) { return version == 211 ? kRinex211 : version == 302 ? kRinex302 : kRinex304; }

const char* RinexDir(int version) { return version < 300 ? "rinex2" : "rinex3"; }

std::string VersionName(const ::testing::TestParamInfo<int>& info) { return "Rinex" + std::to_string(info.param); }

// Records per satellite system letter ("G", "S" ...) of a RINEX 3 file.
std::map<std::string, size_t> RecordsBySystem(const testkit::RinexNavFile& nav) {
    // A system without records gets no entry, so comparing whole maps also fails on a system that
    // should not be there.
    std::map<std::string, size_t> counts;
    for (const testkit::RinexNavRecord& record : nav.records) {
        ++counts[record.sat.substr(0, 1)];
    }
    return counts;
}

class StaticRecdEphemerides : public ::testing::TestWithParam<int> {};

TEST_P(StaticRecdEphemerides, GoWhereTheVersionPutsThem) {
    const int version = GetParam();
    RecordingRig rig;
    StartArgs args;
    args.formats = RinexFormat(version);
    ASSERT_EQ(0, rig.Start(args));
    testkit::SkyOptions sky;
    sky.epochs = 2;
    sky.extras = true;  // one QZSS and one SBAS ephemeris
    WriteAll(rig.recd, SkyRecording(sky));
    rig.recd.Stop();

    const auto nav = [&](char letter) { return testkit::ReadRinexNav(rig.RinexFile(letter, RinexDir(version))); };
    // Keyed by file letter, which is not the satellite letter: GPS is in N, GLONASS in G, QZSS in
    // Q, BeiDou in C and Galileo in L. In the mixed file's map below, G is GPS, R GLONASS, J QZSS
    // and E Galileo.
    const std::map<char, size_t> own = {{'N', 10}, {'G', 8}, {'Q', 1}, {'C', 8}, {'L', 8}};
    if (version < 300) {
        for (const auto& [letter, count] : own) {
            // The L file is not written in 2.11, and the reader gives no records for it; the check
            // after the loop makes sure that it is absent and not just empty.
            EXPECT_EQ(letter == 'L' ? 0u : count, nav(letter).records.size()) << letter << ": no Galileo in 2.11";
        }
        EXPECT_FALSE(fs::exists(rig.RinexFile('L', "rinex2")));
        EXPECT_FALSE(fs::exists(rig.RinexFile('P', "rinex2"))) << "SBAS nowhere";
        return;
    }
    for (const auto& [letter, count] : own) {
        EXPECT_EQ(count, nav(letter).records.size()) << letter;
    }
    const testkit::RinexNavFile mixed = nav('P');
    // The mixed file repeats the records of the separate files, 10 + 8 + 1 + 8 + 8 = 35, and adds
    // the SBAS one, which has no file of its own.
    EXPECT_EQ((std::map<std::string, size_t>{{"C", 8}, {"E", 8}, {"G", 10}, {"J", 1}, {"R", 8}, {"S", 1}}),
              RecordsBySystem(mixed));
    // The mixed file's BeiDou records carry two spare fields.
    const testkit::RinexNavFile beidou = nav('C');
    ASSERT_FALSE(beidou.records.empty());
    const testkit::RinexNavRecord& ownBeidou = beidou.records.front();
    // Looked up by satellite, so the test does not depend on the order in which the mixed file
    // holds its systems.
    const auto mixedBeidou =
        std::find_if(mixed.records.begin(), mixed.records.end(), [&](const auto& r) { return r.sat == ownBeidou.sat; });
    ASSERT_NE(mixed.records.end(), mixedBeidou);
    EXPECT_EQ(ownBeidou.values.size() + 2, mixedBeidou->values.size());
    // The values shared with the separate file come first and unchanged; the two spare ones are
    // left at the end.
    EXPECT_TRUE(std::equal(ownBeidou.values.begin(), ownBeidou.values.end(), mixedBeidou->values.begin()));
}

INSTANTIATE_TEST_SUITE_P(Versions, StaticRecdEphemerides, ::testing::Values(211, 302, 304), VersionName);

// Gives the first header line that contains the label, or an empty string; a search in that finds
// nothing, so a header line that is absent fails the caller's check.
std::string HeaderLine(const fs::path& nav, const std::string& label) {
    const testkit::RinexNavFile file = testkit::ReadRinexNav(nav);
    for (const std::string& line : file.header) {
        if (line.find(label) != std::string::npos) {
            return line;
        }
    }
    return "";
}

class StaticRecdIonosphere : public ::testing::TestWithParam<int> {};

// The ionosphere and leap seconds of a log that comes after the GPS and
// GLONASS records are rewritten into their headers.
TEST_P(StaticRecdIonosphere, RewritesHeadersThatHaveRecords) {
    const int version = GetParam();
    RecordingRig rig;
    StartArgs args;
    args.formats = RinexFormat(version);
    ASSERT_EQ(0, rig.Start(args));
    testkit::BinlogBuilder b;
    testkit::IonUtc late;
    late.alpha = {2.2352e-8, 0, 0, 0};
    late.leapSeconds = 19;
    testkit::SkyOptions sky;
    sky.epochs = 2;
    // Keeps GLONASS out of the sky, so the one record added below is what brings the G file and
    // its header into being.
    sky.glonass = 0;
    // Two empty range logs at 345598 s and 345599 s: the second begins the segment, so the sky's
    // ephemerides at 345600 s fall inside it.
    std::string logs = b.At(kWeek, kStart - 2).Range({}) + b.At(kWeek, kStart - 1).Range({});
    logs += testkit::SkyLog(sky);
    testkit::GloEphemeris glo;
    glo.slot = 3;
    glo.week = kWeek;
    glo.milliseconds = static_cast<uint32_t>(kStart * 1000);
    // The order is the point of the test: the GLONASS record comes first, and the new ionosphere
    // and leap seconds only after both files have a header.
    logs += b.At(kWeek, kStart + 2).GloEph(glo) + b.At(kWeek, kStart + 2).IonUtcLog(late);
    WriteAll(rig.recd, logs);
    rig.recd.Stop();

    const fs::path gps = rig.RinexFile('N', RinexDir(version)), glonass = rig.RinexFile('G', RinexDir(version));
    // RINEX 2 has a label of its own for the alpha terms; RINEX 3 uses one label for all
    // ionosphere lines.
    const std::string alpha = HeaderLine(gps, version < 300 ? "ION ALPHA" : "IONOSPHERIC CORR");
    // 2.2352e-8 is 0.22352e-7, which four decimals round to .2235E-07. The search starts at the
    // point, so a zero or a blank before it makes no difference.
    EXPECT_NE(std::string::npos, alpha.find(".2235E-07")) << alpha;
    EXPECT_NE(std::string::npos, HeaderLine(glonass, "LEAP SECONDS").find("19"));
}

INSTANTIATE_TEST_SUITE_P(Versions, StaticRecdIonosphere, ::testing::Values(211, 304), VersionName);

TEST(StaticRecdEvents, AnEventMarkIsWrittenOnlyAfterTheFirstEpoch) {
    RecordingRig rig;
    StartArgs args;
    args.formats = kRinex304;
    ASSERT_EQ(0, rig.Start(args));
    testkit::BinlogBuilder b;
    std::string logs = b.At(kWeek, kStart - 2).Log(8, "");
    b.timeStatus = 20;  // the board has no time: the decoder takes nothing from it
    logs += b.At(kWeek, kStart - 1).Range({});
    b.timeStatus = 180;
    // Half a second before the sky's first epoch: this mark must not appear in the file.
    logs += b.At(kWeek, kStart - 0.5).Event(kStart - 0.5);
    testkit::SkyOptions sky;
    sky.epochs = 2;
    // Needs a name of its own because the split logs are views into this string.
    const std::string skyRecording = testkit::SkyLog(sky);
    const std::vector<std::string_view> skyLogs = testkit::SplitLogs(skyRecording);
    // Holds back the sky's last log, the range log at kStart + 1, so that the second event can go
    // in before it. Writing the bound as i + 1 avoids size() - 1, which would wrap round for an
    // empty list.
    for (size_t i = 0; i + 1 < skyLogs.size(); ++i) {
        logs += skyLogs[i];
    }
    logs += b.At(kWeek, kStart + 0.5).Event(kStart + 0.5) + std::string(skyLogs.back());
    // Write must accept the logs the decoder gets nothing from as well, such as the one without
    // time.
    for (const int result : WriteAll(rig.recd, logs)) {
        EXPECT_GT(result, 0);
    }
    rig.recd.Stop();

    std::vector<int> flags;
    for (const testkit::RinexEpoch& epoch : testkit::ReadRinexEpochs(rig.RinexFile('O'))) {
        flags.push_back(epoch.flag);
    }
    // The epoch at 345600 s, the event at 345600.5 s with flag 5, the epoch at 345601 s; the event
    // at 345599.5 s has left nothing.
    EXPECT_EQ((std::vector<int>{0, 5, 0}), flags);
}

// Boards stamp ephemerides with a time that lags the range log before
// them: such an ephemeris still reaches the raw file and the navigation file.
TEST(StaticRecdEphemerisTimes, AnEphemerisStampedBeforeTheRangeLogBeforeItIsRecorded) {
    RecordingRig rig;
    ASSERT_EQ(0, rig.Start());
    testkit::SkyOptions sky;
    sky.epochs = 2;  // its last range log at kStart + 1
    WriteAll(rig.recd, SkyRecording(sky));
    // With a satellite the sky does not use, a G20 record can have come from no other log.
    testkit::GpsEphemeris eph = testkit::SampleGpsEphemeris(20);  // no satellite of the sky
    eph.week = kWeek;
    eph.toe = eph.toc = kStart;
    testkit::BinlogBuilder b;
    // Half a second older than the last range log, which was at kStart + 1.
    const std::string lagging = b.At(kWeek, kStart + 0.5).GpsEph(eph);
    // Write answers with the full length of the log, so its older time did not get it refused.
    EXPECT_EQ((std::vector<int>{static_cast<int>(lagging.size())}), WriteAll(rig.recd, lagging));
    rig.recd.Stop();

    EXPECT_NE(std::string::npos, testkit::ReadFile(rig.RawFile()).find(lagging));
    const testkit::RinexNavFile nav = testkit::ReadRinexNav(rig.RinexFile('N'));
    EXPECT_TRUE(std::any_of(nav.records.begin(), nav.records.end(), [](const auto& r) { return r.sat == "G20"; }))
        << nav.records.size() << " GPS records";
}

// The simulated sky recorded with range logs (43) or compressed range logs
// (140), checked by RTKLIB: convbin's decoding of our raw file agrees with
// our observations, convbin reads every epoch of our observation file back,
// and rnx2rtkp decodes every record of every navigation file.
struct SkyCase {
    // Whole number as in RinexFormat, 304 for RINEX 3.04.
    int version;
    bool compressed;
};

// Gives gtest a readable text for a failing case.
void PrintTo(const SkyCase& c, std::ostream* out) {
    *out << "RINEX " << c.version << (c.compressed ? " from log 140" : " from log 43");
}

class StaticRecdRtklib : public ::testing::TestWithParam<SkyCase> {};

TEST_P(StaticRecdRtklib, ReadsWhatWeRecorded) {
    const SkyCase& c = GetParam();
    RecordingRig rig;
    StartArgs args;
    args.formats = kRaw | RinexFormat(c.version);
    ASSERT_EQ(0, rig.Start(args));
    testkit::SkyOptions sky;
    sky.epochs = 8;
    sky.compressed = c.compressed;
    sky.extras = true;
    WriteAll(rig.recd, SkyRecording(sky));
    rig.recd.Stop();
    constexpr size_t kEpochs = 9;  // the lead-in and the sky's
    const fs::path obs = rig.RinexFile('O', RinexDir(c.version));

    // convbin writes no BeiDou into RINEX 2: it writes 3.02, whose bands
    // are those of RINEX 2.
    const int theirVersion = std::max(c.version, 302);
    const fs::path decoded = rig.dir / "convbin_decoded.obs";
    // A result of -1 fails with the name of the package to install, so a machine without convbin
    // is easy to tell from a wrong decoding.
    EXPECT_NE(-1, testkit::ConvbinDecodeLogs(rig.RawFile(), theirVersion, decoded)) << "Debian package rtklib";
    // The label map applies to RINEX 3 only; a 2.11 file is compared with an empty one.
    const testkit::ObsAgreement fromRaw = testkit::CompareWithConvbin(
        obs, decoded, c.version < 300 ? std::map<std::string, std::string>{} : testkit::SkyConvbinLabels());
    EXPECT_EQ(kEpochs, fromRaw.epochs);
    // An empty list of differences would prove nothing if little had been compared; more than 9 *
    // 34 * 4 = 1224 values must have been.
    EXPECT_GT(fromRaw.compared, kEpochs * 34 * 4);
    // The streamed part runs only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(fromRaw.differences.empty()) << fromRaw.differences.front();

    const fs::path back = rig.dir / "convbin_back.obs";
    // The second direction: convbin now reads our observation file, not the raw logs, and no label
    // map is needed.
    EXPECT_EQ(0, testkit::ConvbinReadBack(obs, theirVersion, testkit::RinexKind::kObservation, back));
    const testkit::ObsAgreement readBack = testkit::CompareWithConvbin(obs, back, {});
    EXPECT_EQ(kEpochs, readBack.epochs);
    EXPECT_TRUE(readBack.differences.empty()) << readBack.differences.front();

    // RINEX 2.11 leaves out L and P, as it has neither a Galileo nor a mixed file here.
    const std::string letters = c.version < 300 ? "CGNQ" : "CGLNPQ";
    for (const char letter : letters) {
        const fs::path nav = rig.RinexFile(letter, RinexDir(c.version));
        const size_t records = testkit::ReadRinexNav(nav).records.size();
        // Without this, a file with no records would pass the next check as 0 equal to 0.
        EXPECT_GT(records, 0u) << nav;
        // Each navigation file is run by itself with the observations, so a record that cannot be
        // decoded is not hidden by the same satellite in another file.
        EXPECT_EQ(records, testkit::Rnx2rtkpDecodedRecords(obs, nav, rig.dir / "solution.pos")) << nav;
    }
}

INSTANTIATE_TEST_SUITE_P(Sky, StaticRecdRtklib,
                         ::testing::Values(SkyCase{304, false}, SkyCase{304, true}, SkyCase{211, false},
                                           SkyCase{211, true}),
                         [](const auto& info) {
                             // Joins version and log type, as in Rinex304RangeCmp, because the
                             // version alone would name two cases alike.
                             return "Rinex" + std::to_string(info.param.version) +
                                    (info.param.compressed ? "RangeCmp" : "Range");
                         });

}  // namespace
}  // namespace recording_test
