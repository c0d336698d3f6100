// Scenario 7: the Wi-Fi settings from a field book reach the access
// point's configuration file, the station's network file and the start
// scripts; a country that is not two letters changes and runs nothing.

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "e2e_sandbox.h"
#include "scenario_lines.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace e2e {
namespace {

constexpr char kHostapd[] = "interface=wlan0\ncountry_code=US\nhw_mode=a\nchannel=40\nwpa=2\n";

class E2eWifiSettings : public E2eSandbox {
protected:
    void SetUp() override {
        E2eSandbox::SetUp();
        if (SetUpStopped()) {
            return;
        }
        testkit::WriteFile(root.at("/etc/hostapd-5G.conf"), kHostapd);
    }

    // Waits for the line in the journal.
    bool WaitForAction(const std::string& line) const {
        return testkit::WaitUntil([&] { return std::ranges::count(Journal(), line) > 0; }, 20s);
    }
    void ClearJournal() const { testkit::WriteFile(testkit::SandboxJournal(root.path()), ""); }
};

TEST_F(E2eWifiSettings, AccessPointStationAndARefusedCountry) {
    ASSERT_GT(Start(), 0) << testkit::ReadFile(output / "rxcore.txt");
    const auto client = LoggedIn();
    ASSERT_TRUE(client) << RxcoreLog();
    // The access point of the start-up has been started by now.
    ASSERT_TRUE(WaitForAction("start_wifi_ap.sh")) << testing::PrintToString(Journal());
    ClearJournal();

    client->SendCommand("wificfg ap WPA2 pw123 CN 6");
    EXPECT_EQ("<wificfg-ap OK", NextAck(*client));
    EXPECT_TRUE(WaitForAction("start_wifi_ap.sh")) << testing::PrintToString(Journal());
    EXPECT_EQ("interface=wlan0\ncountry_code=CN\nhw_mode=a\nchannel=6\nwpa=2\n",
              testkit::ReadFile(root.at("/etc/hostapd-5G.conf")));

    // A country that would reach a shell is refused before anything is
    // stored or run.
    ClearJournal();
    client->SendCommand("wificfg ap WPA2 pw123 $(reboot) 6");
    EXPECT_EQ("<wificfg-ap NG Invalid Param", NextAck(*client));
    client->SendCommand("wificfg");
    EXPECT_EQ("<wificfg OK", NextAck(*client));
    const std::string report = NextReport(*client, "#wificfg,");
    EXPECT_TRUE(report.starts_with("#wificfg,ap,2,")) << report;
    EXPECT_NE(std::string::npos, report.find(",CN,6")) << report;
    // Whatever the refused line might have started would have been
    // journalled by now.
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(Journal().empty()) << testing::PrintToString(Journal());
    EXPECT_EQ(std::string::npos, testkit::ReadFile(root.at("/data/misc/korvan/rtk.conf")).find("reboot"));

    client->SendCommand("wificfg sta survey-net secret99 10.77.0.50 10.77.0.255 255.255.255.0");
    EXPECT_EQ("<wificfg-sta OK", NextAck(*client));
    EXPECT_TRUE(WaitForAction("start_wifi_sta.sh 10.77.0.50 10.77.0.255 255.255.255.0"))
        << testing::PrintToString(Journal());
    const fs::path network = root.at("/etc/wifi.conf");
    EXPECT_EQ("network={\n    ssid=\"survey-net\"\n    psk=\"secret99\"\n}\n", testkit::ReadFile(network));
    struct stat info {};
    ASSERT_EQ(0, stat(network.c_str(), &info));
    EXPECT_EQ(0600U, info.st_mode & 0777U);

    EXPECT_TRUE(Stopped());
}

}  // namespace
}  // namespace e2e
