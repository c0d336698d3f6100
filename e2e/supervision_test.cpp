// Scenario 6, the parts that need no GNSS board: the battery report of the
// supervision step, and the Wi-Fi restart after a field book's link was
// lost, on its own after ten seconds or asked for by the serial field book.

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "controller_test/configure.h"
#include "e2e_sandbox.h"
#include "scenario_lines.h"
#include "testkit/output_capture.h"
#include "testkit/pty_pair.h"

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
        kill(Pid(), SIGTERM);
        EXPECT_TRUE(testkit::WaitUntil([&] { return !launcher->Running(); }, 20s));
    }
};

// The check runs at start-up, before any field book can log in, and then
// every 60 ticks: the report comes a minute after the start, in real time.
TEST_F(E2eSupervision, TheBatteryIsReportedAtTick60) {
    ASSERT_GT(Start(), 0) << testkit::ReadFile(output / "rxcore.txt");
    const auto client = LoggedIn();
    ASSERT_TRUE(client) << RxcoreLog();
    EXPECT_EQ("#BAT,87", NextReport(*client, "#BAT,", 110s)) << RxcoreLog();
    // The report is the second check's: the first found no field book.
    EXPECT_GE(testkit::CountOf(RxcoreLog(), "new batcap:87 "), 2U) << RxcoreLog();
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
// Wi-Fi field book lost its link; asked again, it is too soon.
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
    Stop();
}

}  // namespace
}  // namespace e2e
