// Scenario 9: a tilt survey on the unit with the IMU micro-controller. The
// simulated micro-controller (the program mcusim) is on /dev/ttyHS1 and
// relays the board's commands to the simulated board's command line; the
// board (the program gnss_board_sim) reports an RTK fix on /dev/ttyHS3; the
// scripted algorithm plug-in answers every fusion packet with its position.
// The rover takes its corrections from str2str's caster; a logged-in field
// book switches tilt on, reads the tilt reports and the tilt position in
// GGA, calibrates, switches tilt off and on again; after SIGTERM the run's
// tilt files are read back whole.

#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <numbers>
#include <numeric>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "config/device_info_store.h"
#include "e2e_sandbox.h"
#include "scenario_lines.h"
#include "str2str_caster.h"
#include "testkit/mcu_packets.h"
#include "testkit/tilt_run_files.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace e2e {
namespace {

using testkit::FieldBookItem;

// The board's antenna (gnss_board_sim's defaults): degrees, ellipsoidal
// height (its GGA gives the height above the geoid).
constexpr double kBoardLatitude = 30.5;
constexpr double kBoardLongitude = 114.25;
constexpr double kBoardHeight = 45.5;
// The pole the field book names and the offset of the IMU above it.
constexpr double kPole = 1.8;
constexpr double kPoleOffset = 0.06425;
// The plug-in's angles for every calibration.
constexpr double kCalibAngles[3] = {0.01, -0.02, 0.03};

struct Geodetic {
    double latitude;   // degrees
    double longitude;  // degrees
    double height;     // m above the WGS 84 ellipsoid
};

// WGS 84 geodetic coordinates of an ECEF position, by fixed-point iteration
// on the latitude.
Geodetic FromEcef(const std::array<double, 3>& ecef) {
    constexpr double a = 6378137.0;
    constexpr double f = 1 / 298.257223563;
    constexpr double e2 = f * (2 - f);
    const double p = std::hypot(ecef[0], ecef[1]);
    double latitude = std::atan2(ecef[2], p * (1 - e2));
    double n = a;
    for (int i = 0; i < 20; ++i) {
        n = a / std::sqrt(1 - e2 * std::sin(latitude) * std::sin(latitude));
        latitude = std::atan2(ecef[2] + e2 * n * std::sin(latitude), p);
    }
    constexpr double toDegrees = 180 / std::numbers::pi;
    return {latitude * toDegrees, std::atan2(ecef[1], ecef[0]) * toDegrees, p / std::cos(latitude) - n};
}

std::vector<std::string> Fields(const std::string& text) {
    std::vector<std::string> fields;
    std::istringstream body(text);
    for (std::string field; std::getline(body, field, ',');) {
        fields.push_back(field);
    }
    return fields;
}

bool IsGga(const FieldBookItem& item) {
    return item.kind == FieldBookItem::Kind::kNmea && item.Body().substr(2, 3) == "GGA";
}

// A GGA's position: latitude and longitude (ddmm.mmmm... and its
// hemisphere), altitude above the geoid and the geoid separation.
struct GgaPosition {
    double latitude = 0;
    double longitude = 0;
    double altitude = 0;
    double separation = 0;
    std::string latitudeText;
    std::string longitudeText;
};

std::optional<GgaPosition> PositionOf(const FieldBookItem& gga) {
    const auto fields = Fields(gga.Body());
    if (fields.size() < 12 || fields[2].empty() || fields[4].empty()) {
        return std::nullopt;
    }
    const auto degrees = [](const std::string& text, const std::string& hemisphere) {
        const double value = std::atof(text.c_str());
        const double whole = std::floor(value / 100);
        const double sign = hemisphere == "S" || hemisphere == "W" ? -1 : 1;
        return sign * (whole + (value - 100 * whole) / 60);
    };
    return GgaPosition{degrees(fields[2], fields[3]),
                       degrees(fields[4], fields[5]),
                       std::atof(fields[9].c_str()),
                       std::atof(fields[11].c_str()),
                       fields[2],
                       fields[4]};
}

// Within a tenth of a millimetre on the ground (1e-9 degrees is about
// 0.1 mm), the altitude within its last printed digit.
bool SamePosition(const GgaPosition& gga, const Geodetic& expected, double altitude) {
    return std::fabs(gga.latitude - expected.latitude) < 1e-9 && std::fabs(gga.longitude - expected.longitude) < 1e-9 &&
           std::fabs(gga.altitude - altitude) < 1.5e-4;
}

std::string PrintItem(const std::optional<FieldBookItem>& item) { return item ? item->Line() : "(nothing)"; }

// A tilt line's time tag.
unsigned long TimeTag(const std::string& line) { return std::stoul(Fields(line).at(1)); }

// The tilt log's line as the field book gets it: without the three
// deviations and the checksum.
std::string AsReport(const FieldBookItem& logged) {
    auto fields = Fields(logged.Line().substr(0, logged.Line().find('*')));
    fields.erase(fields.begin() + 12, fields.begin() + 15);
    std::string line;
    for (const std::string& field : fields) {
        line += (line.empty() ? "" : ",") + field;
    }
    return line;
}

class E2eTiltSurvey : public E2eSandbox {
protected:
    E2eTiltSurvey() {
        identity = testkit::SandboxImu5Identity();
        usesHostNames = true;
    }

    void SetUp() override {
        E2eSandbox::SetUp();
        if (SetUpStopped()) {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(caster.Start());
        ASSERT_NO_FATAL_FAILURE(StartPeers());
        setenv("VISION_PHG_LIB_NAME", PHG_FAKE_PATH, 1);
        setenv("PHG_FAKE_AUTO", "1", 1);
    }

    // The board with its command line and an RTK fix, then the
    // micro-controller relaying the board's commands and sending its data
    // packets ten times a second.
    void StartPeers() {
        const fs::path boardCommand = output / "board_command";
        fs::create_directories(root.at("/dev"));
        board = std::make_unique<testkit::PeerProgram>(
            std::vector<std::string>{GNSS_BOARD_SIM_PATH, "--data", root.at("/dev/ttyHS3").string(), "--command",
                                     boardCommand.string(), "--quality", "4", "--journal",
                                     (root.path() / "gnss_board.journal").string(), "--corrections",
                                     (root.path() / "gnss_board.corrections").string()},
            output / "gnss_board.txt");
        ASSERT_TRUE(testkit::WaitUntil([&] {
            return fs::is_symlink(boardCommand) && fs::is_symlink(root.at("/dev/ttyHS3"));
        })) << testkit::ReadFile(output / "gnss_board.txt");
        mcu = std::make_unique<testkit::PeerProgram>(
            std::vector<std::string>{MCUSIM_PATH, "--link", root.at("/dev/ttyHS1").string(), "--board-command",
                                     boardCommand.string(), "--tick-ms", "100", "--journal",
                                     (output / "mcusim.journal").string()},
            output / "mcusim.txt");
        ASSERT_TRUE(testkit::WaitUntil([&] { return fs::is_symlink(root.at("/dev/ttyHS1")); }))
            << testkit::ReadFile(output / "mcusim.txt");
    }

    // rtk.conf's "KEY=value" lines, the values without their outer blanks.
    std::map<std::string, std::string> RtkConf() const {
        std::map<std::string, std::string> settings;
        std::istringstream lines(testkit::ReadFile(root.at("/data/misc/korvan/rtk.conf")));
        for (std::string line; std::getline(lines, line);) {
            if (const size_t equals = line.find('='); equals != std::string::npos) {
                std::string value = line.substr(equals + 1);
                value.erase(value.find_last_not_of(" \r") + 1);
                settings[line.substr(0, equals)] = value;
            }
        }
        return settings;
    }

    // The first item the predicate takes; every report passed on the way
    // must carry its right checksum, and the tilt reports are kept.
    std::optional<FieldBookItem> Await(const std::function<bool(const FieldBookItem&)>& wanted,
                                       std::chrono::seconds timeout = 30s) {
        return client->NextWhere(
            [&](const FieldBookItem& item) {
                if (item.kind == FieldBookItem::Kind::kReport) {
                    EXPECT_TRUE(item.checked) << item.bytes;
                    if (item.Line().starts_with("#tiltdata,")) {
                        tiltReports.push_back(item.Line().substr(0, item.Line().find('*')));
                    }
                }
                return wanted(item);
            },
            timeout);
    }
    // The acknowledgement of a command; those the receiver sends of its own
    // (a mode switch's "<devinfo OK") are passed.
    std::string AwaitAck(const std::string& keyword) {
        return PrintItem(Await([&](const FieldBookItem& item) {
            return item.kind == FieldBookItem::Kind::kAck && item.Line().starts_with("<" + keyword);
        }));
    }
    std::string AwaitReport(const std::string& prefix) {
        const auto item = Await([&](const FieldBookItem& item) {
            return item.kind == FieldBookItem::Kind::kReport && item.Line().starts_with(prefix);
        });
        return item ? item->Line().substr(0, item->Line().find('*')) : "(nothing)";
    }

    // Waits for a GGA at that position (the altitude counting the pole when
    // asked), then checks the next ones carry it too.
    void ExpectGgaAt(const Geodetic& expected, double pole) {
        std::optional<FieldBookItem> last;
        const auto matches = [&](const FieldBookItem& gga) {
            const auto position = PositionOf(gga);
            return position && SamePosition(*position, expected, expected.height + pole - position->separation);
        };
        const auto first = Await([&](const FieldBookItem& item) {
            if (IsGga(item)) {
                last = item;
            }
            return IsGga(item) && matches(item);
        });
        ASSERT_TRUE(first) << "last GGA: " << PrintItem(last) << "\n" << RxcoreLog();
        EXPECT_TRUE(first->checked) << first->bytes;
        // ddmm.mmmmmmmm and dddmm.mmmmmmmm.
        const auto position = PositionOf(*first);
        EXPECT_TRUE(std::regex_match(position->latitudeText, std::regex(R"(\d{4}\.\d+)"))) << first->Line();
        EXPECT_TRUE(std::regex_match(position->longitudeText, std::regex(R"(\d{5}\.\d+)"))) << first->Line();
        for (int i = 0; i < 3; ++i) {
            const auto next = Await(IsGga, 10s);
            ASSERT_TRUE(next);
            EXPECT_TRUE(next->checked) << next->bytes;
            EXPECT_TRUE(matches(*next)) << next->Line();
        }
    }

    // "tilt on" with its words; acknowledged and reported with the pole and
    // the elimination switch.
    void SwitchTiltOn(const std::string& command) {
        client->SendCommand(command);
        EXPECT_EQ("<tilt-on OK", AwaitAck("tilt-on"));
        EXPECT_EQ("#tilt,on,1.8,1", AwaitReport("#tilt,on"));
    }

    // Three tilt reports carrying the plug-in's position: the fusion
    // packet's position, its time tag the packet's time.
    void ExpectTiltReports() {
        for (int i = 0; i < 3; ++i) {
            EXPECT_THAT(AwaitReport("#tiltdata,"),
                        ::testing::MatchesRegex(
                            R"(#tiltdata,3456[0-9]{5},1,-2148744\.250000,4426641\.500000,4044655\.750000,.*)"))
                << RxcoreLog();
        }
    }

    Str2strCaster caster{output / "caster.txt"};
    std::unique_ptr<testkit::PeerProgram> board;
    std::unique_ptr<testkit::PeerProgram> mcu;
    std::unique_ptr<testkit::FieldBookClient> client;
    // Every "#tiltdata" report the field book received, without its checksum.
    std::vector<std::string> tiltReports;
};

TEST_F(E2eTiltSurvey, TiltReportsAndGgaCarryThePluginsPositionCalibrationIsStoredAndTheRunsFilesAreWhole) {
    ASSERT_GT(Start(), 0) << testkit::ReadFile(output / "rxcore.txt");
    client = LoggedIn();
    ASSERT_TRUE(client);
    ASSERT_TRUE(WaitForLog("GNSS Initialized with uart: /dev/ttyHS3.")) << RxcoreLog();
    client->SendCommand("logdump tilt");
    EXPECT_EQ("<logdump-tilt OK", AwaitAck("logdump"));

    // A rover on the caster: the corrections reach the board.
    client->SendCommand(Str2strCaster::kRoverLink);
    EXPECT_EQ("<roverlink-cors OK", AwaitAck("roverlink"));
    client->SendCommand("mode rover cors");
    EXPECT_EQ("<mode-rover OK", AwaitAck("mode"));
    const auto atBoard = [this] { return testkit::ReadFile(root.path() / "gnss_board.corrections").size(); };
    ASSERT_TRUE(caster.StreamingBeyond(atBoard, 0, 60s)) << caster.Log() << RxcoreLog();

    // Tilt on: the plug-in's position in the tilt reports and in GGA, its
    // altitude with the pole above the IMU.
    SwitchTiltOn("tilt on 1.8 on");
    ExpectTiltReports();
    const testkit::mcu::FusionValues fusion;
    const Geodetic tilted = FromEcef(fusion.position);
    ExpectGgaAt(tilted, kPole + kPoleOffset);

    // A calibration: progress, done with today's date, the angles stored.
    client->SendCommand("tilt calib 10 -2148744.25 4426641.5 4044655.75");
    EXPECT_EQ("<tilt-calib OK", AwaitAck("tilt-calib"));
    EXPECT_EQ("#tilt,calib,50", AwaitReport("#tilt,calib,"));
    EXPECT_EQ("#tilt,calib,done," + testkit::TodayUtc(), AwaitReport("#tilt,calib,"));
    auto conf = RtkConf();
    EXPECT_EQ((std::vector<double>{kCalibAngles[0], kCalibAngles[1], kCalibAngles[2]}),
              (std::vector<double>{std::stod(conf["ANGLE_UBX"]), std::stod(conf["ANGLE_UBY"]),
                                   std::stod(conf["ANGLE_UBZ"])}));
    EXPECT_EQ(testkit::TodayUtc(), conf["TILTCALIB_DATE"]);
    TiltCalibData_tag stored{};
    ASSERT_EQ(0, CDeviceInfoStore().GetTiltCalibData(&stored));
    EXPECT_EQ((std::vector<double>{kCalibAngles[0], kCalibAngles[1], kCalibAngles[2]}),
              (std::vector<double>{stored.angleX, stored.angleY, stored.angleZ}));
    EXPECT_EQ(std::stoull(testkit::TodayUtc()), stored.date);

    // Tilt off: the board's own GGA again.
    client->SendCommand("tilt off");
    EXPECT_EQ("<tilt-off OK", AwaitAck("tilt-off"));
    EXPECT_EQ("#tilt,off", AwaitReport("#tilt,"));
    ExpectGgaAt({kBoardLatitude, kBoardLongitude, kBoardHeight}, 0);

    // On again, for a second run that SIGTERM ends.
    SwitchTiltOn("tilt on");
    ExpectTiltReports();
    ExpectGgaAt(tilted, kPole + kPoleOffset);

    ASSERT_TRUE(Stopped()) << "rxcore ends after SIGTERM";
    EXPECT_EQ(std::string::npos, RxcoreLog().find("not built")) << RxcoreLog();

    // Two runs, each with its three files read back whole.
    const testkit::TiltRunFiles runs = testkit::FindTiltRunFiles(root.at("/oem/debug"));
    EXPECT_EQ(2u, runs.size());
    // Each run's tilt log lines as the field book gets them, by time tag.
    std::vector<std::map<unsigned long, std::string>> logged;
    for (const auto& [stamp, files] : runs) {
        ASSERT_EQ(3u, files.size()) << stamp;
        SCOPED_TRACE(stamp);

        const testkit::FusionDump dump = testkit::ReadFusionDump(testkit::ReadFile(files.at("FUSDATA")));
        EXPECT_EQ("", dump.fault);
        std::vector<testkit::ImuLogRecord> samples;
        std::vector<uint32_t> towsMs;
        for (const auto& record : dump.records) {
            if (record.type != testkit::kFusionDumpFusion) {
                continue;
            }
            ASSERT_GE(record.data.size(), 88u);
            const auto count = static_cast<uint8_t>(record.data[5]);
            ASSERT_EQ(88u + 32u * count, record.data.size());
            uint32_t towMs = 0;
            std::memcpy(&towMs, record.data.data() + 12, sizeof towMs);
            towsMs.push_back(towMs);
            std::array<double, 3> position{};
            std::memcpy(position.data(), record.data.data() + 16, sizeof position);
            EXPECT_EQ(fusion.position, position) << "the packet as the micro-controller sent it";
            // The raw log's records of the packet's samples (sample i: i ms
            // into the second, axes i ... i + 5).
            const double second = towMs % 1000 == 0 ? towMs / 1000 - 1 : towMs / 1000;
            for (int i = 0; i < count; ++i) {
                testkit::ImuLogRecord sample{second + i / 1000.0, {}};
                std::iota(sample.axes.begin(), sample.axes.end(), i);
                samples.push_back(sample);
            }
        }
        EXPECT_GE(towsMs.size(), 3u);

        const testkit::ImuLog imu = testkit::ReadImuLog(testkit::ReadFile(files.at("IMUDATA")));
        EXPECT_EQ(0u, imu.trailing);
        EXPECT_GE(imu.records.size(), 6u);
        // Compared over the seconds both files hold: a packet goes to the
        // input dump before its samples go to the raw log, so a run that
        // starts between the two holds the samples of a packet the dump
        // missed, and the dump closes first when a run ends.
        ASSERT_FALSE(samples.empty());
        const auto [firstDumped, lastDumped] = std::ranges::minmax(samples, {}, &testkit::ImuLogRecord::seconds);
        for (const auto& record : imu.records) {
            if (record.seconds < firstDumped.seconds || record.seconds > lastDumped.seconds) {
                continue;
            }
            EXPECT_NE(samples.end(), std::ranges::find_if(samples,
                                                          [&](const testkit::ImuLogRecord& sample) {
                                                              return std::fabs(sample.seconds - record.seconds) <
                                                                         1e-9 &&
                                                                     sample.axes == record.axes;
                                                          }))
                << record.seconds;
        }

        const testkit::TiltLog tiltLog = testkit::ReadTiltLog(testkit::ReadFile(files.at("TILTLOG")));
        EXPECT_EQ(0u, tiltLog.trailing);
        const auto& lines = tiltLog.lines;
        auto& runLines = logged.emplace_back();
        EXPECT_GE(lines.size(), 3u);
        for (const FieldBookItem& line : lines) {
            ASSERT_TRUE(line.kind == FieldBookItem::Kind::kReport && line.checked) << line.bytes;
            ASSERT_EQ(17, std::ranges::count(line.Body(), ',')) << line.Line();
            EXPECT_TRUE(line.Line().starts_with("#tiltdata,")) << line.Line();
            // (The input dump opens on its worker after the tilt log and
            // ends first when a run ends: the first and last lines' packets
            // may be outside it.)
            if (!towsMs.empty() && TimeTag(line.Line()) >= towsMs.front() && TimeTag(line.Line()) <= towsMs.back()) {
                EXPECT_NE(towsMs.end(), std::ranges::find(towsMs, TimeTag(line.Line()))) << line.Line();
            }
            runLines[TimeTag(line.Line())] = AsReport(line);
        }
    }

    // Every report the field book received while a run logged is in its
    // tilt log, alike but for the deviations. (A report at the edge of a
    // run may miss the log: the run ends between the two.)
    EXPECT_GE(tiltReports.size(), 6u);
    for (const auto& runLines : logged) {
        ASSERT_FALSE(runLines.empty());
        for (const std::string& report : tiltReports) {
            if (TimeTag(report) >= runLines.begin()->first && TimeTag(report) <= runLines.rbegin()->first) {
                const auto line = runLines.find(TimeTag(report));
                ASSERT_NE(runLines.end(), line)
                    << report << " in a run from " << runLines.begin()->first << " to " << runLines.rbegin()->first;
                EXPECT_EQ(report, line->second);
            }
        }
    }
}

}  // namespace
}  // namespace e2e
