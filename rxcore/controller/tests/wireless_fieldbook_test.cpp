// Wireless and field-book bring-up: the wireless settings record, the
// wireless start, the serial field-book client and the wireless reset with
// and without its script.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller_test/configure.h"
#include "controller_test/controller_probe.h"
#include "controller_test/fake_devices.h"
#include "testkit/output_capture.h"
#include "testkit/pty_pair.h"
#include "testkit/sandbox_root.h"
#include "testkit/temp_dir.h"
#include "testkit/wait_until.h"

using namespace controller_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Absolute as on the device; root.at() maps it into the sandbox. Whether a file exists at that
// place decides which way resetWifi() goes, so one test removes it and the other writes its own
// script there.
constexpr char kResetScript[] = "/data/misc/korvan/reset_wifi.sh";

// Hands out a real field-book link manager.
class FieldBookFactory : public FakeFactory {
public:
    // The serial test asks the manager for its client and reads the line settings that the open
    // left, so a real CHbManager has to do the work.
    std::shared_ptr<CHbManager> CreateHbManager(const std::string& dumpDir) override {
        return std::make_shared<CHbManager>(dumpDir);
    }
};

class WirelessTest : public ::testing::Test {
protected:
    // The sandbox is laid out before a test body runs, because Controller() calls
    // initDeviceInfo(), which needs the unit's files in place.
    WirelessTest() { testkit::BuildSandboxRoot(root.path()); }

    // A controller with the store and the sandbox unit's device information.
    std::unique_ptr<CKorvanRTK> Controller(std::unique_ptr<IDeviceFactory> factory = std::make_unique<FakeFactory>()) {
        auto controller = std::make_unique<CKorvanRTK>(std::move(factory));
        ControllerProbe probe(*controller);
        // These tests never call Start() on the controller, so the store is put in by hand, ahead
        // of initDeviceInfo().
        probe.rtkCfg() = CRtkCfg::GetInstance();
        probe.initDeviceInfo();
        return controller;
    }

    // The wireless settings record a start fills, and the log it writes.
    struct WifiConfig {
        // Held by value: InitWifiConfig() destroys its controller on return, and the tests compare
        // the record after that.
        wificfg_tag record;
        int mode;
        std::string log;
    };
    WifiConfig InitWifiConfig() {
        auto controller = Controller();
        ControllerProbe probe(*controller);
        // The capture opens just before the call, so the text holds what initWifiConfig() prints.
        // The tests search it to see that passwords are masked.
        testkit::OutputCapture console(STDOUT_FILENO);
        probe.initWifiConfig();
        return {probe.wifiCfg(), probe.wifiMode(), console.Take()};
    }

    testkit::SysRoot root;
};

// The record's texts are fixed arrays that may be filled to the last byte with no terminator.
// strnlen stops at the first zero or at N, and N is deduced from the array, so a plain pointer
// does not compile here.
template <size_t N>
std::string Field(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

TEST_F(WirelessTest, TheStationRecordTakesBoundedTextsAndOnlyIpv4Addresses) {
    // Eight characters more than the record takes. The cut at 32 leaves
    // "SurveyNetwork-0123456789-abcdefg".
    const std::string ssid40 = "SurveyNetwork-0123456789-abcdefghijklmno";
    ASSERT_EQ(40U, ssid40.size());
    Configure({{"WIFI_MODE", "1"},
               {"WIFI_AUTHSTA", "2"},
               {"WIFI_SSIDSTA", ssid40},
               {"WIFI_PASSWDSTA", "s3cret-Passw0rd-that-is-long"},
               {"WIFI_ADDRSTA", "10.0.0.256"},
               {"WIFI_BCASTSTA", "10.0.0.255"},
               {"WIFI_MASKSTA", "255.255.255.0"}});
    const auto [record, mode, log] = InitWifiConfig();
    EXPECT_EQ(1U, record.mode);
    EXPECT_EQ(1, mode);
    EXPECT_EQ(2U, record.auth);
    EXPECT_EQ(0, std::memcmp(record.ssid, ssid40.data(), 32)) << "the first 32 characters";
    EXPECT_EQ(0, std::memcmp(record.password, "s3cret-Passw0rd-", 16)) << "16 characters, no terminator";
    // A refused address leaves its own field empty and nothing more: the broadcast address and the
    // netmask beside it are still taken.
    EXPECT_EQ("", Field(record.address)) << "the last part exceeds 255";
    EXPECT_EQ("10.0.0.255", Field(record.broadcast));
    EXPECT_EQ("255.255.255.0", Field(record.netmask));
    // The log shows the name as cut to 32 characters, not as configured, and stars in place of the
    // password.
    EXPECT_NE(std::string::npos, log.find("wifi sta: auth=2, ssid=" + ssid40.substr(0, 32) + ", passwd=******,"));
    EXPECT_EQ(std::string::npos, log.find("s3cret")) << log;
}

TEST_F(WirelessTest, TheAccessPointRecordNamesTheReceiver) {
    // WIFI_SSIDSTA is a decoy. In access-point mode the name has to be the sandbox unit's own, so
    // "Other" in the record would mean the station's key was read.
    Configure({{"WIFI_MODE", "2"}, {"WIFI_AUTHAP", "1"}, {"WIFI_PASSWDAP", "apPass12"}, {"WIFI_SSIDSTA", "Other"}});
    const auto [record, mode, log] = InitWifiConfig();
    EXPECT_EQ(2U, record.mode);
    EXPECT_EQ(2, mode);
    EXPECT_EQ(1U, record.auth);
    EXPECT_EQ(testkit::SandboxSsid(), Field(record.ssid));
    EXPECT_EQ("apPass12", Field(record.password));
    EXPECT_NE(std::string::npos, log.find("wifi ap: auth=1, passwd=******, ssid=" + testkit::SandboxSsid()));
    EXPECT_EQ(std::string::npos, log.find("apPass12"));
}

// Off is posted too: the wireless apply then takes the interface down.
TEST_F(WirelessTest, TheWirelessStartIsPostedOnlyWhenThisProgramManagesTheInterface) {
    // Mode 255 posts nothing even when the program manages the interface. Modes 0, 1 and 2 post
    // one message each when byApp is 1 and none when it is 0.
    const struct {
        const char* mode;
        int byApp;
        size_t posted;
    } cases[] = {{"255", 1, 0}, {"1", 0, 0}, {"2", 0, 0}, {"0", 0, 0}, {"1", 1, 1}, {"2", 1, 1}, {"0", 1, 1}};
    for (const auto& c : cases) {
        Configure({{"WIFI_MODE", c.mode}});
        // A new controller for each case, so that messages of the case before do not add to the
        // count.
        auto controller = Controller();
        ControllerProbe probe(*controller);
        probe.InitThreadNameMap();
        probe.wifiByApp() = c.byApp;
        probe.initWifiConfig();
        probe.initWiFi();
        EXPECT_EQ(c.posted, probe.msgQueueSize(DEVT_WIFI)) << "mode " << c.mode << ", by app " << c.byApp;
        // With mode 255 the record carries the mode alone; the authentication stays 0 and the name
        // empty.
        if (std::string(c.mode) == "255") {
            const wificfg_tag record = probe.wifiCfg();
            EXPECT_EQ(255U, record.mode);
            EXPECT_EQ(0U, record.auth);
            EXPECT_EQ("", Field(record.ssid));
        }
    }
}

TEST_F(WirelessTest, TheSerialFieldBookClientOpensTheUserPortAt115200WhenNoBaudIsSet) {
    testkit::PtyPair line;
    // The user port's device name becomes a link to the pty's slave end, so the client opens a
    // line whose settings the test can read back. The old entry goes first, since create_symlink
    // fails on an existing path.
    fs::remove(root.at("/dev/ttyMSM0"));
    fs::create_symlink(line.slavePath(), root.at("/dev/ttyMSM0"));
    Configure({{"TEST_MODE", "3"}, {"SERIALOUT_BAUD", "0"}});
    auto controller = Controller(std::make_unique<FieldBookFactory>());
    ControllerProbe probe(*controller);
    probe.serialMode() = 3;
    testkit::OutputCapture console(STDOUT_FILENO);
    probe.initHbAdapter();
    const std::string log = console.Take();
    const auto manager = probe.hbManager().load();
    ASSERT_TRUE(manager);
    EXPECT_TRUE(manager->IsClientExist(CONNID_HB_SERIAL));
    const termios settings = line.SlaveSettings();
    // SERIALOUT_BAUD is "0", so the speed found on the line is the fallback.
    EXPECT_EQ(B115200, cfgetospeed(&settings));
    EXPECT_NE(std::string::npos, log.find("initHbAdapter finish, open serial: 1"));
    // Closed while the pty pair still exists, so the serial client lets go of a live line.
    manager->Close();
}

// A stand-in for ifconfig that records its arguments with the time it was
// called, first on PATH.
class TimedIfconfig {
public:
    explicit TimedIfconfig(const testkit::TempDir& dir) : journal_(dir / "ifconfig.journal") {
        const fs::path program = dir / "ifconfig";
        // Each call appends one line, such as "12.5 wlan0 down": seconds with a fraction, then the
        // arguments joined by spaces. Calls() depends on this layout.
        testkit::WriteFile(program, "#!/bin/sh\necho \"$(date +%s.%N) $*\" >> " + journal_.string() + "\n");
        fs::permissions(program, fs::perms::owner_all);
        // The old PATH stays behind the directory, so the script still finds date.
        setenv("PATH", (dir.path().string() + ":" + std::getenv("PATH")).c_str(), 1);
    }

    // (time, arguments) of each call.
    std::vector<std::pair<double, std::string>> Calls() const {
        std::vector<std::pair<double, std::string>> calls;
        std::ifstream in(journal_);
        double time = 0;
        // Reads a number, skips the blank and takes the rest of the line as the arguments. A
        // journal that was never written fails the first read and gives an empty list.
        for (std::string arguments; in >> time && std::getline(in >> std::ws, arguments);) {
            calls.emplace_back(time, arguments);
        }
        return calls;
    }

private:
    fs::path journal_;
};

TEST_F(WirelessTest, WithoutTheResetScriptTheInterfaceGoesDownAndUpTwoSecondsApart) {
    fs::remove(root.at(kResetScript));
    testkit::TempDir bin;
    const TimedIfconfig ifconfig(bin);
    auto controller = Controller();
    ControllerProbe probe(*controller);
    testkit::OutputCapture console(STDOUT_FILENO);
    probe.resetWifi();
    const std::string log = console.Take();
    const auto calls = ifconfig.Calls();
    ASSERT_EQ(2U, calls.size());
    EXPECT_EQ("wlan0 down", calls[0].second);
    EXPECT_EQ("wlan0 up", calls[1].second);
    // The stamps are taken inside the two scripts, whose start-up times differ a little, hence
    // 1.95 and not 2. The upper bound is wide enough for a slow machine.
    EXPECT_GE(calls[1].first - calls[0].first, 1.95);
    EXPECT_LT(calls[1].first - calls[0].first, 30.0);
    EXPECT_NE(std::string::npos, log.find("reset wifi by system"));
    EXPECT_EQ(std::string::npos, log.find("wifi failed"));
}

TEST_F(WirelessTest, TheResetScriptRunsDetachedAndLeavesNothingToReap) {
    const fs::path report = root / "reset.report";
    // The sixth field of /proc/<pid>/stat is the session id. The report is written under another
    // name and then moved, so the test, which waits for the file to exist, cannot read half a
    // line.
    testkit::WriteFile(root.at(kResetScript),
                       "#!/bin/sh\nread -r pid comm state ppid pgrp sid rest < /proc/$$/stat\n"
                       "echo \"$0 $# $$ $sid\" > " +
                           report.string() + ".tmp\nmv " + report.string() + ".tmp " + report.string() + "\n");
    fs::permissions(root.at(kResetScript), fs::perms::owner_all);
    auto controller = Controller();
    ControllerProbe probe(*controller);
    testkit::OutputCapture console(STDOUT_FILENO);
    probe.resetWifi();
    // The script runs detached, so its report may come after resetWifi() has returned.
    ASSERT_TRUE(testkit::WaitUntil([&] { return fs::exists(report); }));
    const std::string log = console.Take();
    std::istringstream line(testkit::ReadFile(report));
    std::string script;
    int arguments = -1;
    long pid = 0;
    long session = 0;
    line >> script >> arguments >> pid >> session;
    EXPECT_EQ(root.at(kResetScript).string(), script) << "/bin/sh runs the script";
    EXPECT_EQ(0, arguments);
    // A process whose pid equals its session id leads that session, so the script does not belong
    // to the test's own.
    EXPECT_EQ(pid, session) << "a session of its own";
    EXPECT_NE(std::string::npos, log.find("execl reset wifi"));
    // The pid in the log is the one the script saw as its own, so the logged process is the script
    // itself.
    EXPECT_NE(std::string::npos, log.find("start reset wifi, PID: " + std::to_string(pid)));
    EXPECT_EQ(std::string::npos, log.find("reset wifi by system"));
    // No child is left and SIGCHLD is handled as before: system() still
    // gets its child's status.
    errno = 0;
    // With WNOHANG a running child would give 0 and a finished one its pid. Only a process without
    // children gets -1 and ECHILD.
    EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
    EXPECT_EQ(ECHILD, errno);
    // Were SIGCHLD still ignored, the child's status would be discarded and system() would return
    // -1 instead of exit code 3.
    const int status = std::system("exit 3");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(3, WEXITSTATUS(status));
}

}  // namespace
