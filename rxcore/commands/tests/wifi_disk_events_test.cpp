// The Wi-Fi apply in a sandbox root with journalling stand-ins for the
// scripts and ifconfig (the access point's file checked against what sed
// itself makes of it), the Wi-Fi setting checks, and the storage check
// against fixed storage figures.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "config/disk_manager.h"
#include "controller/vision_bridge.h"
#include "hostapd_conf.h"
#include "iobase/cmd_msg.h"
#include "iobase/program_run.h"
#include "setting_checks.h"
#include "testkit/file_attack.h"
#include "testkit/output_capture.h"
#include "testkit/wait_until.h"

namespace {

namespace fs = std::filesystem;
using commands_test::CommandTest;
using commands_test::Lines;

// The path as the program uses it; Hostapd() maps it below the sandbox root, so the machine's own
// file is not the one edited.
constexpr char kHostapd[] = "/etc/hostapd-5G.conf";
// Every kind of line the edit meets, the last one without line end.
constexpr char kHostapdSample[] =
    "interface=wlan0\n"
    "country_code=US\n"
    "ieee80211d=1\n"
    "channel=36\n"
    "#channel=1\n"
    " channel=2\n"
    "channel_width=80\r\n"
    "ssid=Receiver\n"
    "\n"
    "country_code=\n"
    "channel=149";

TEST(WifiSettingChecks, CountryChannelAndAddressRules) {
    for (const char* country : {"CN", "de", "Us"}) {
        EXPECT_TRUE(setting_checks::IsCountryCode(country)) << country;
    }
    // "C\xc3" has the right length, so a length check alone would pass it; its second byte is no
    // ASCII letter.
    for (const char* country : {"", "C", "CNN", "C1", "$(reboot)", "CN;x", "C\xc3"}) {
        EXPECT_FALSE(setting_checks::IsCountryCode(country)) << country;
    }
    // The check is about the form of the number, not about which channels exist: 0 and -1 pass as
    // well.
    for (const char* channel : {"0", "6", "165", "197", "-1"}) {
        EXPECT_TRUE(setting_checks::IsWifiChannel(channel)) << channel;
    }
    // The whole text has to be a decimal number that fits: a trailing space, a hex prefix and
    // eleven digits beyond the 32-bit range are each refused.
    for (const char* channel : {"", "abc", "6;x", "6 ", "99999999999", "0x6"}) {
        EXPECT_FALSE(setting_checks::IsWifiChannel(channel)) << channel;
    }
    EXPECT_TRUE(setting_checks::IsIPv4Address("10.0.0.255"));
    for (const char* address : {"10.0.0.256", "1.2.3", "1.2.3.4;reboot", ""}) {
        EXPECT_FALSE(setting_checks::IsIPv4Address(address)) << address;
    }
}

TEST(HostapdConf, OnlyTheTwoSettingsChangeAndNoLineIsAdded) {
    EXPECT_EQ("", hostapd_conf::Edited("", "CN", 6));
    // With no line for either setting the text comes back as it was; nothing is appended.
    EXPECT_EQ("a=1\nb=2\n", hostapd_conf::Edited("a=1\nb=2\n", "CN", 6));
    // An empty country means "leave that line", while the channel is still replaced: channel=1
    // becomes channel=11, and the last line stays without its line end.
    EXPECT_EQ("country_code=US\nchannel=11", hostapd_conf::Edited("country_code=US\nchannel=1", "", 11))
        << "no country: its line stays";
}

// A FIFO held the Wi-Fi worker for good: what is no regular file of a
// configuration's size is not edited, at once, and stays as it was.
TEST(HostapdConf, WhatWasPlantedIsLeftUnedited) {
    testkit::TempDir dir;
    const fs::path file = dir / "hostapd-5G.conf";
    for (const testkit::Planted what : testkit::kEveryPlanted) {
        testkit::Plant(file, what);
        EXPECT_FALSE(hostapd_conf::EditHostapd(file, "CN", 6)) << testkit::NameOf(what);
        // The link has to be a link still. An edit that wrote a new file and moved it over the
        // path would have turned it into a regular one.
        EXPECT_EQ(what == testkit::Planted::kDevZeroLink, fs::is_symlink(file)) << testkit::NameOf(what);
    }
}

// Records what the storage check tells the display.
class DiskDisplay : public controller_test::FakeMainUI {
public:
    // The base gets a copy of the pointer before journal_ takes it over, as bases are initialised
    // first; both then write to the same journal.
    explicit DiskDisplay(std::shared_ptr<controller_test::Journal> journal)
        : FakeMainUI(journal), journal_(std::move(journal)) {}
    void UpdateDiskUsage(int percent) override { journal_->Add("usage " + std::to_string(percent)); }
    void UpdateDiskFull() override { journal_->Add("display full"); }

private:
    std::shared_ptr<controller_test::Journal> journal_;
};

// Stands in for the camera library. The tests set recording before a check and read informed after
// it.
class RecordingVision : public IVisionStatics {
public:
    long DelVcCurDebugFiles() override { return 0; }
    std::string GetVcKeyframePath() override { return {}; }
    void InformClearDisk() override {}
    void InformRecordDiskFull() override { ++informed; }
    bool IsVcRecording() override { return recording; }

    // Not reset between checks, so a test compares it with a running total.
    int informed = 0;
    bool recording = false;
};

// Shares the vision object with the fixture, which lets a test change it after the program has
// been given the factory.
class VisionFactory : public controller_test::FakeFactory {
public:
    explicit VisionFactory(std::shared_ptr<RecordingVision> vision) : vision_(std::move(vision)) {}
    // A plain pointer without ownership; vision_ keeps the object alive for as long as the factory
    // exists.
    IVisionStatics* VisionStatics() override { return vision_.get(); }

private:
    std::shared_ptr<RecordingVision> vision_;
};

// /oem's figures, changed by the test while the storage manager holds them.
struct Figures {
    // The ULL suffix matters: 100 << 30 does not fit a 32-bit int.
    unsigned long long total = 100ULL << 30;
    unsigned long long available = 90ULL << 30;
    // Set apart from the byte counts above: a test can raise the percentage without touching the
    // free space, and the other way round.
    int usage = 20;
};
// Reads the shared figures anew on each call, so a change by the test shows at the next check.
class FigureDisk : public IDiskStatistics {
public:
    explicit FigureDisk(std::shared_ptr<Figures> figures) : figures_(std::move(figures)) {}
    // The path is ignored: /oem and the USB disk report the same figures. Either output may be
    // null when the caller does not want it.
    int GetDiskInfo(const std::string&, unsigned long long* available, unsigned long long* total) override {
        if (available) {
            *available = figures_->available;
        }
        if (total) {
            *total = figures_->total;
        }
        return 0;
    }
    int GetDiskUsage(const std::string&) override { return figures_->usage; }
    unsigned long long GetTotalSize(const std::string&) override { return 0; }

private:
    std::shared_ptr<Figures> figures_;
};

class WifiDiskEventsTest : public CommandTest {
protected:
    // Delegates so that the factory and the member vision get the same object.
    WifiDiskEventsTest() : WifiDiskEventsTest(std::make_shared<RecordingVision>()) {}
    // The base's factory takes a copy of the pointer first, then the member moves it; bases are
    // initialised before members.
    explicit WifiDiskEventsTest(std::shared_ptr<RecordingVision> shared)
        : CommandTest(std::make_unique<VisionFactory>(shared)), vision(std::move(shared)) {
        setenv("PATH", (testkit::SandboxStubDir(root.path()).string() + ":" + std::getenv("PATH")).c_str(), 1);
    }

    CRtkCfg& Cfg() { return *CRtkCfg::GetInstance(); }
    // Writes straight to the configuration, past the checks of the wificfg command, and refreshes
    // the cache once after the last key.
    void Put(const std::vector<std::pair<const char*, std::string>>& keys) {
        for (const auto& [key, value] : keys) {
            Cfg().PutCfg(key, value);
        }
        Cfg().UpdateCache();
    }
    // Hands the command to the handler directly, without a payload, and returns the handler's
    // result.
    int Event(int command, int sub) {
        Cmd_t cmd{command, sub, 0, 0, nullptr};
        return probe.procCommand(&cmd, 0);
    }
    // The journal of the stand-ins since the last call.
    Lines Called() {
        // Read first, then emptied, so that the next call returns just what ran in between.
        Lines lines = testkit::ReadSandboxJournal(root.path());
        testkit::WriteFile(testkit::SandboxJournal(root.path()), "");
        return lines;
    }
    fs::path Hostapd() { return root.at(kHostapd); }

    std::shared_ptr<RecordingVision> vision;
};

TEST_F(WifiDiskEventsTest, TheAccessPointFileGetsWhatSedMakesOfItThenTheScriptRuns) {
    testkit::WriteFile(Hostapd(), kHostapdSample);
    // Mode 0640, so that a file newly created with default rights would show up in the mode check
    // below.
    fs::permissions(Hostapd(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const fs::path bySed = root / "hostapd.sed";
    testkit::WriteFile(bySed, kHostapdSample);
    // sed works on a copy to give the expected text. The anchor spares "#channel=1", " channel=2"
    // and "channel_width=80", while the empty "country_code=" does match, as do both channel
    // lines.
    ASSERT_EQ(0, rx::RunProgram({"sed", "-i", bySed.string(), "-e", "s/^country_code=.*/country_code=CN/"}));
    ASSERT_EQ(0, rx::RunProgram({"sed", "-i", bySed.string(), "-e", "s/^channel=.*/channel=6/"}));

    EXPECT_EQ((Lines{"<wificfg-ap OK"}), Exchange("wificfg ap WPA2 pw123 CN 6"));
    // Drops whatever storing the settings may have journalled, so the next call shows the apply
    // alone.
    Called();
    EXPECT_EQ(0, Event(CMD_WIFI, WIFI_CMD_APPLY));
    EXPECT_EQ(testkit::ReadFile(bySed), testkit::ReadFile(Hostapd()));
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
              fs::status(Hostapd()).permissions() & fs::perms::mask)
        << "mode kept";
    EXPECT_EQ((Lines{"start_wifi_ap.sh"}), Called());
    EXPECT_EQ(2, probe.wifiMode().load());
    for (const auto& entry : fs::directory_iterator(Hostapd().parent_path())) {
        EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".tmp")) << "no temporary left";
    }

    // No channel stored: 40.
    Cfg().RemoveCfg("WIFI_AP_CHANNEL");
    EXPECT_EQ(0, Event(CMD_WIFI, WIFI_CMD_INIT));
    // The line ends on both sides make this match a whole line, not "#channel=40" or
    // "channel=400".
    EXPECT_NE(std::string::npos, testkit::ReadFile(Hostapd()).find("\nchannel=40\n"));
}

TEST_F(WifiDiskEventsTest, StoredCountriesOrChannelsThatOtherWritersLeftUncheckedLeaveTheFileAsItWas) {
    testkit::WriteFile(Hostapd(), kHostapdSample);
    // One bad value is enough to leave the whole file alone: with "$(reboot)" the valid channel 6
    // is not written either.
    for (const auto& [country, channel] :
         std::vector<std::pair<std::string, std::string>>{{"$(reboot)", "6"}, {"CN", "6;reboot"}, {"C", "6"}}) {
        Put({{"WIFI_MODE", "2"}, {"WIFI_AP_COUNTRY", country}, {"WIFI_AP_CHANNEL", channel}});
        testkit::OutputCapture console(STDOUT_FILENO);
        EXPECT_EQ(0, Event(CMD_WIFI, WIFI_CMD_APPLY));
        EXPECT_NE(std::string::npos, console.Take().find("left unedited")) << country << " " << channel;
        EXPECT_EQ(kHostapdSample, testkit::ReadFile(Hostapd()));
        EXPECT_EQ((Lines{"start_wifi_ap.sh"}), Called()) << "the script still runs";
    }
}

TEST_F(WifiDiskEventsTest, TheStationJoinsWithItsNetworkFileAndOnlyIpv4AddressesReachTheScript) {
    // The three addresses are the station's own, the broadcast address and the netmask, and the
    // script gets them in this order.
    EXPECT_EQ((Lines{"<wificfg-sta OK"}), Exchange("wificfg sta net pw123456 10.0.0.5 10.0.0.255 255.255.255.0"));
    Called();
    testkit::OutputCapture console(STDOUT_FILENO);
    EXPECT_EQ(0, Event(CMD_WIFI, WIFI_CMD_APPLY));
    const std::string log = console.Take();
    EXPECT_NE(std::string::npos, log.find("Config WIFI mode: STA"));
    EXPECT_NE(std::string::npos, log.find("WIFI STA shell running..."));
    EXPECT_EQ("network={\n    ssid=\"net\"\n    psk=\"pw123456\"\n}\n", testkit::ReadFile(root.at("/etc/wifi.conf")));
    EXPECT_EQ((Lines{"start_wifi_sta.sh 10.0.0.5 10.0.0.255 255.255.255.0"}), Called());

    Put({{"WIFI_BCASTSTA", "1.2.3.4;reboot"}});
    EXPECT_EQ(0, Event(CMD_WIFI, WIFI_CMD_APPLY));
    // A refused broadcast address is left out by itself; the address and the netmask still reach
    // the script.
    EXPECT_EQ((Lines{"start_wifi_sta.sh 10.0.0.5 255.255.255.0"}), Called());

    Put({{"WIFI_ADDRSTA", "10.0.0.5$(reboot)"}});
    EXPECT_EQ(0, Event(CMD_WIFI, WIFI_CMD_APPLY));
    EXPECT_EQ((Lines{"start_wifi_sta.sh"}), Called()) << "no address: nothing after it either";

    Exchange("wificfg sta net pw123456 dhcp");
    Called();
    EXPECT_EQ(0, Event(CMD_WIFI, WIFI_CMD_APPLY));
    EXPECT_EQ((Lines{"start_wifi_sta.sh"}), Called()) << "DHCP: the bare script, whatever addresses are stored";
}

TEST_F(WifiDiskEventsTest, OffTakesTheInterfaceDownAnotherModeOnlyLogsAndResetRestartsIt) {
    Put({{"WIFI_MODE", "3"}});
    testkit::OutputCapture console(STDOUT_FILENO);
    EXPECT_EQ(0, Event(CMD_WIFI, WIFI_CMD_APPLY));
    EXPECT_NE(std::string::npos, console.Take().find("Config WIFI mode: OFF"));
    // Mode 3 logs OFF but runs nothing; mode 0 below is the one that calls ifconfig.
    EXPECT_TRUE(Called().empty());

    Put({{"WIFI_MODE", "0"}});
    EXPECT_EQ(0, Event(CMD_WIFI, WIFI_CMD_APPLY));
    EXPECT_EQ((Lines{"ifconfig wlan0 down"}), Called());

    EXPECT_EQ(0, Event(CMD_WIFI, 99));
    EXPECT_TRUE(Called().empty());
    EXPECT_EQ(0, Event(CMD_WIFI, WIFI_CMD_RESET));
    // The reset script may run after the event has returned, hence the wait. It reads the journal
    // directly because Called() would empty it.
    EXPECT_TRUE(testkit::WaitUntil([&] { return !testkit::ReadSandboxJournal(root.path()).empty(); }));
    EXPECT_EQ((Lines{"reset_wifi.sh"}), Called());
}

// Adds the storage manager with adjustable figures and a display that writes to the fixture's
// journal.
class DiskCheckTest : public WifiDiskEventsTest {
protected:
    // The main log stays on the console (written asynchronously).
    DiskCheckTest() {
        setenv("LOG_POSITION", "1", 1);
        // The manager owns the FigureDisk, but the figures stay shared with the test.
        CDiskManager::Init(std::make_unique<FigureDisk>(figures));
        probe.mainUI().store(std::make_shared<DiskDisplay>(journal));
    }
    // The manager is reached through static calls and would outlive the test, so it is taken down
    // here.
    ~DiskCheckTest() override { CDiskManager::UnInit(); }
    std::vector<std::string> Display() {
        auto entries = journal->Entries();
        journal->Clear();
        return entries;
    }

    std::shared_ptr<Figures> figures = std::make_shared<Figures>();
};

TEST_F(DiskCheckTest, RecordStorageFullAtNinetyFourPercentAndTheDisplayUpdatedEveryThirdCheck) {
    struct Check {
        int usage;
        bool recording;
        bool full;
        Lines display;
    };
    // The checks run in this order on one counter: the third and sixth give "usage". "display
    // full" does not wait for a third check: it comes at the fourth, where the storage is full
    // during a recording. At 50 the full flag falls again.
    const Check checks[] = {
        {20, false, false, {}},          {93, false, false, {}},
        {94, false, true, {"usage 94"}}, {94, true, true, {"display full"}},
        {50, true, false, {}},           {95, false, true, {"usage 95"}},
    };
    int informed = 0;
    for (const Check& c : checks) {
        figures->usage = c.usage;
        vision->recording = c.recording;
        EXPECT_EQ(0, Event(CMD_DISK, DISK_CMD_CHECK));
        EXPECT_EQ(c.full, probe.diskFull().load()) << c.usage;
        EXPECT_EQ(c.display, Display()) << c.usage;
        // The library is told at each full check, recording or not: after the checks at 94, 94 and
        // 95 the total is 3.
        informed += c.full ? 1 : 0;
        EXPECT_EQ(informed, vision->informed) << c.usage;
    }
    EXPECT_EQ(0, Event(CMD_DISK, 1));
    EXPECT_TRUE(Display().empty()) << "another sub id is no check";
}

TEST_F(DiskCheckTest, NoFreeDebugSpaceStartsTheDeletionOfOldLogs) {
    // The debug quota is 20 % of /oem: using exactly that leaves 0 free.
    figures->available = figures->total - figures->total / 5;
    testkit::OutputCapture console(STDOUT_FILENO);
    EXPECT_EQ(0, Event(CMD_DISK, DISK_CMD_CHECK));
    // The log is written asynchronously, so the text is waited for before the output is taken.
    EXPECT_TRUE(console.WaitFor("deleteLogDir: need del"));
    EXPECT_NE(std::string::npos, console.Take().find("debug disk full, start delete"));

    // One byte more available leaves one byte of the quota, which is enough to start no deletion.
    figures->available += 1;
    testkit::OutputCapture next(STDOUT_FILENO);
    EXPECT_EQ(0, Event(CMD_DISK, DISK_CMD_CHECK));
    EXPECT_TRUE(next.WaitFor("debugFree=1B"));
    EXPECT_EQ(std::string::npos, next.Take().find("debug disk full"));
}

TEST_F(DiskCheckTest, RecordingToAFullOrMissingUsbDiskIsReportedToTheCameraLibrary) {
    const fs::path usb = root.at("/run/media/sda1");
    fs::create_directories(usb);
    CDiskManager::SetUseExtUsb(true);
    // The rest makes sense only with the USB disk in use, so the test stops here otherwise.
    ASSERT_TRUE(CDiskManager::IsUseExtUsb());
    vision->recording = true;
    figures->usage = 93;
    EXPECT_EQ(0, Event(CMD_DISK, DISK_CMD_CHECK));
    EXPECT_EQ(0, vision->informed);
    figures->usage = 94;
    EXPECT_EQ(0, Event(CMD_DISK, DISK_CMD_CHECK));
    // Both disks report 94 here, yet the count rises by one, not two.
    EXPECT_EQ(1, vision->informed) << "only for the USB disk: /oem does not hold the recording";
    EXPECT_TRUE(probe.diskFull().load());
    EXPECT_EQ((Lines{"display full"}), Display());

    fs::remove(usb);
    // Usage is low again, so the second report can come only from the missing directory; the full
    // flag stays false.
    figures->usage = 20;
    testkit::OutputCapture console(STDOUT_FILENO);
    EXPECT_EQ(0, Event(CMD_DISK, DISK_CMD_CHECK));
    EXPECT_TRUE(console.WaitFor("cant find extUsb"));
    EXPECT_EQ(2, vision->informed);
    EXPECT_FALSE(probe.diskFull().load());
}

}  // namespace
