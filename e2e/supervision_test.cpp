// Scenario 6: the battery report of the supervision step, the Wi-Fi
// restart after a field book's link was lost, on its own after ten seconds
// or asked for by the serial field book, and the report of a static
// recording every third tick.

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "controller_test/configure.h"
#include "e2e_sandbox.h"
#include "scenario_lines.h"
#include "testkit/output_capture.h"
#include "testkit/pty_pair.h"
#include "testkit/run_program.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace e2e {
namespace {

constexpr char kResetScript[] = "reset_wifi.sh";

// The time of day of the first log line holding the text, in milliseconds;
// -1 when there is none.
long LoggedAt(const std::string& log, const std::string& text) {
    const size_t found = log.find(text);
    if (found == std::string::npos) {
        return -1;
    }
    const size_t begin = log.rfind('\n', found) == std::string::npos ? 0 : log.rfind('\n', found) + 1;
    int hours = 0, minutes = 0, seconds = 0, millis = 0;
    if (std::sscanf(log.c_str() + begin, "[%*d-%*d-%*d %d:%d:%d.%d]", &hours, &minutes, &seconds, &millis) != 4) {
        return -1;
    }
    return ((hours * 60L + minutes) * 60L + seconds) * 1000L + millis;
}

class E2eSupervision : public E2eSandbox {
protected:
    bool WaitForLogLine(const std::string& text) const {
        return testkit::WaitUntil([&] { return RxcoreLog().find(text) != std::string::npos; }, kStartDeadline);
    }
    long Resets() const { return std::ranges::count(Journal(), std::string(kResetScript)); }
    void Stop() {
        EXPECT_TRUE(Stopped()) << RxcoreLog();
    }
};

// The check runs at start-up, before any field book can log in, and then
// every 60 ticks: the report comes a minute after the start, in real time.
TEST_F(E2eSupervision, TheBatteryIsReportedAtTick60) {
    ASSERT_GT(Start(), 0) << testkit::ReadFile(output / "rxcore.txt");
    const auto client = LoggedIn();
    ASSERT_TRUE(client) << RxcoreLog();
    EXPECT_EQ("#BAT,87", NextReport(*client, "#BAT,", 110s)) << RxcoreLog();
    // The report is the second check's: the first found no field book. The
    // check logs its reading after it sent the report.
    EXPECT_TRUE(testkit::WaitUntil([&] { return testkit::CountOf(RxcoreLog(), "new batcap:87 ") >= 2U; }, 20s))
        << RxcoreLog();
    Stop();
}

TEST_F(E2eSupervision, AWifiLinkResetByItsPeerRestartsWifiOnceAfterTenSeconds) {
    ASSERT_GT(Start(), 0) << testkit::ReadFile(output / "rxcore.txt");
    auto client = LoggedIn();
    ASSERT_TRUE(client) << RxcoreLog();
    client->Reset();
    client.reset();
    ASSERT_TRUE(testkit::WaitUntil([&] { return Resets() > 0; }, 60s)) << testing::PrintToString(Journal());
    const std::string log = RxcoreLog();
    const long lost = LoggedAt(log, "wifi close time = ");
    const long restarted = LoggedAt(log, "start reup wifi");
    ASSERT_GE(lost, 0) << log;
    ASSERT_GE(restarted, 0) << log;
    EXPECT_GT(restarted - lost, 10000) << log;
    // A few ticks later still the one restart.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(1, Resets()) << testing::PrintToString(Journal());
    Stop();
}

// The serial field book (TEST_MODE 3) asks for the restart as soon as the
// Wi-Fi field book lost its link, without logging in over the cable (the
// field book's Wi-Fi login comes back once the Wi-Fi does); asked again, it
// is too soon.
TEST_F(E2eSupervision, TheSerialFieldBookAsksForTheWifiRestart) {
    testkit::PtyPair line;
    fs::create_symlink(line.slavePath(), root.at("/dev/ttyMSM0"));
    controller_test::Configure({{"TEST_MODE", "3"}});
    ASSERT_GT(Start(), 0) << testkit::ReadFile(output / "rxcore.txt");
    ASSERT_TRUE(WaitForLogLine("initHbAdapter finish, open serial: 1")) << RxcoreLog();
    testkit::FieldBookClient serial(dup(line.master()));
    auto wifi = LoggedIn();
    ASSERT_TRUE(wifi) << RxcoreLog();
    wifi->Reset();
    wifi.reset();
    ASSERT_TRUE(WaitForLogLine("wifi close time = ")) << RxcoreLog();

    const std::string lostwifi = "lostwifi " + testkit::SandboxSsid(identity);
    serial.SendCommand(lostwifi);
    EXPECT_EQ("<lostwifi-" + testkit::SandboxSsid(identity) + " OK", NextAck(serial));
    EXPECT_TRUE(testkit::WaitUntil([&] { return Resets() > 0; }, 20s)) << testing::PrintToString(Journal());
    serial.SendCommand(lostwifi);
    EXPECT_EQ("<lostwifi-" + testkit::SandboxSsid(identity) + " NG Frequently", NextAck(serial));
    serial.SendCommand("lostwifi MX77GNSS-OTHER");
    EXPECT_EQ("<lostwifi-MX77GNSS-OTHER NG UnMatch", NextAck(serial));
    EXPECT_EQ(1, Resets()) << testing::PrintToString(Journal());
    EXPECT_TRUE(LoggedIn()) << "the field book logs in over Wi-Fi again\n" << RxcoreLog();
    Stop();
}

// The unit's board of its own, streaming also the compressed range log the
// recorder cuts its segments from.
class E2eStaticRecording : public WithOwnBoard<E2eSupervision> {
protected:
    E2eStaticRecording() : WithOwnBoard(Board()) {}
    static testkit::GnssBoardSim::Options Board() {
        testkit::GnssBoardSim::Options options;
        options.commandLine = false;
        options.outputs = testkit::GnssBoardSim::kAllOutputs | testkit::GnssBoardSim::kRangeCmp;
        return options;
    }

    // The text of a Base64 field, decoded by the shell's base64.
    std::string Decoded(const std::string& encoded) const {
        const fs::path decoded = output / "decoded";
        EXPECT_EQ(0, testkit::RunProgram({"sh", "-c", "printf %s \"$0\" | base64 -d", encoded}, decoded)) << encoded;
        return testkit::ReadFile(decoded);
    }
};

// "#STATICFILEA,<name in Base64>,<bytes>,<minutes>", split.
struct RecordingReport {
    std::string encodedName;
    long bytes = -1;
    long minutes = -1;
    std::chrono::steady_clock::time_point at;
};

RecordingReport ParseRecordingReport(const std::string& line) {
    RecordingReport report;
    report.at = std::chrono::steady_clock::now();
    std::vector<std::string> fields;
    std::istringstream text(line);
    for (std::string field; std::getline(text, field, ',');) {
        fields.push_back(field);
    }
    if (fields.size() == 4 && fields[0] == "#STATICFILEA") {
        report.encodedName = fields[1];
        report.bytes = std::strtol(fields[2].c_str(), nullptr, 10);
        report.minutes = std::strtol(fields[3].c_str(), nullptr, 10);
    }
    return report;
}

// The recorder begins its segment at the board's first range log, four
// seconds after the start; from then on every third tick of the
// supervision step reports it to the logged-in field book.
TEST_F(E2eStaticRecording, ABegunRecordingIsReportedEveryThirdTick) {
    ASSERT_GT(Start(), 0) << testkit::ReadFile(output / "rxcore.txt");
    const auto client = LoggedIn();
    ASSERT_TRUE(client) << RxcoreLog();
    // Ten minutes at one second, elevation 10, antenna 0 m vertical, the
    // raw file and no RINEX.
    client->SendCommand("staticrecd auto 10 1 10 0 1 1 0");
    ASSERT_EQ("<staticrecd-auto OK", NextAck(*client));

    std::vector<RecordingReport> reports;
    for (int i = 0; i < 3; ++i) {
        const std::string line = NextReport(*client, "#STATICFILEA,", 60s);
        reports.push_back(ParseRecordingReport(line));
        ASSERT_GE(reports.back().bytes, 0) << line << "\n" << RxcoreLog();
    }
    const std::string name = Decoded(reports.front().encodedName);
    const fs::path staticRoot = root.at("/oem/record/static");
    fs::path recording;
    for (const auto& entry : fs::recursive_directory_iterator(staticRoot)) {
        if (entry.path().filename() == name + ".KVN") {
            recording = entry.path();
        }
    }
    ASSERT_FALSE(recording.empty()) << name << " is no recording under " << staticRoot;
    EXPECT_EQ("kvn", recording.parent_path().filename());
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports.front().encodedName, reports[i].encodedName) << "one segment";
        EXPECT_EQ(0, reports[i].minutes) << "not a minute old yet";
        if (i > 0) {
            EXPECT_GT(reports[i].bytes, reports[i - 1].bytes) << "the board's logs go on into the file";
            EXPECT_LT(reports[i].at - reports[i - 1].at, 20s);
        }
    }
    EXPECT_GE(static_cast<long>(fs::file_size(recording)), reports.back().bytes);
    // Six ticks of a second between the first and the third report, not two.
    EXPECT_GT(reports.back().at - reports.front().at, 4s);

    // Stopped, the recording is no longer reported.
    client->SendCommand("staticrecd off");
    ASSERT_EQ("<staticrecd-off OK", NextAck(*client));
    ASSERT_NE("(nothing)", NextReport(*client, "#staticcfg,off,")) << "the recording stopped";
    EXPECT_FALSE(client->NextWhere(
        [](const testkit::FieldBookItem& item) { return item.Line().starts_with("#STATICFILEA,"); }, 7s));
    Stop();
}

}  // namespace
}  // namespace e2e
