// Scenario 8: the firmware upgrade from the update server (python3's
// http.server at update.test, which the sandbox's hosts file maps to the
// peer): the check, a package with a wrong checksum file, a verified one
// handed to the update script, and one saved to a USB disk, which reboots.

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "controller_test/configure.h"
#include "e2e_sandbox.h"
#include "scenario_lines.h"
#include "testkit/run_program.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace e2e {
namespace {

// The fixture builds a small web folder holding a version file and a package, serves it from a
// child process and sets UPGRADE_URL to it, all before a test calls Start(). The tests then send
// upgrade commands through a logged-in field book client and judge the result by the "#upgrade"
// reports, the sandbox journal and the files left in the unit's tree. The checksum file is not
// part of the set-up, so a test calls PutChecksum before "upgrade start".
constexpr int kServerPort = 8080;
constexpr char kInstalled[] = "v1.5.tar";
constexpr char kOffered[] = "v1.6.tar";
constexpr char kPackageBytes[] = "upgrade package bytes\n";
constexpr char kUpdateLine[] = "check_update.sh webpanel";

class E2eUpgrade : public E2eSandbox {
protected:
    E2eUpgrade() { usesHostNames = true; }

    void SetUp() override {
        E2eSandbox::SetUp();
        // A fatal failure or skip in the base SetUp returns from that function only, so this one
        // has to check before going on.
        if (SetUpStopped()) {
            return;
        }
        testkit::WriteFile(root.at("/data/misc/korvan/version.txt"), std::string(kInstalled) + "\n");
        controller_test::Configure({{"UPGRADE_URL", "http://update.test:" + std::to_string(kServerPort) + "/fw"}});
        const fs::path folder = site.path() / "fw";
        fs::create_directories(folder);
        testkit::WriteFile(folder / "version.txt", std::string(kOffered) + "\n");
        testkit::WriteFile(folder / kOffered, kPackageBytes);
        server = std::make_unique<testkit::PeerProgram>(
            std::vector<std::string>{"python3", "-m", "http.server", std::to_string(kServerPort), "--bind",
                                     testkit::kSandboxPeerAddress, "--directory", site.path().string()},
            output / "http.txt");
        // The process exists before python listens on the port; without this wait an early request
        // could be refused.
        ASSERT_TRUE(testkit::WaitForTcpPort(testkit::kSandboxPeerAddress, kServerPort, 30s))
            << testkit::ReadFile(output / "http.txt");
    }

    // The package's checksum file as md5sum writes it, or a wrong one.
    void PutChecksum(bool right) const {
        const fs::path package = site.path() / "fw" / kOffered;
        const fs::path line = output / "md5.txt";
        ASSERT_EQ(0, testkit::RunProgram({"md5sum", package.string()}, line));
        std::string text = testkit::ReadFile(line);
        // Only the first digit changes, so the file keeps md5sum's layout and just the sum is
        // wrong: "7ab..." becomes "0ab...", "0ab..." becomes "1ab...".
        if (!right) {
            text[0] = text[0] == '0' ? '1' : '0';
        }
        testkit::WriteFile(site.path() / "fw" / "v1.6.md5", text);
    }

    // The next "#upgrade" report other than download progress.
    static std::string UpgradeReport(testkit::FieldBookClient& client) {
        for (;;) {
            // Each call gets its own 30 s, so a download that keeps reporting progress may take
            // longer in total.
            std::string report = NextReport(client, "#upgrade,", 30s);
            if (!report.starts_with("#upgrade,download,")) {
                return report;
            }
        }
    }

    bool Journalled(const std::string& line) const { return std::ranges::count(Journal(), line) > 0; }

    // Declared before the server and so destroyed after it: the served folder outlives the process
    // object.
    testkit::TempDir site;
    std::unique_ptr<testkit::PeerProgram> server;
};

TEST_F(E2eUpgrade, CheckWrongChecksumThenVerifiedPackageToTheUpdateScript) {
    ASSERT_GT(Start(), 0) << testkit::ReadFile(output / "rxcore.txt");
    const auto client = LoggedIn();
    ASSERT_TRUE(client) << RxcoreLog();

    client->SendCommand("upgrade check");
    EXPECT_EQ("#upgrade,new", UpgradeReport(*client)) << RxcoreLog();

    const fs::path saved = root.at("/tmp") / kOffered;
    // The wrong sum has to come first: once the verified package has gone through, its saved file
    // and journal line would defeat the two absence checks below.
    PutChecksum(false);
    client->SendCommand("upgrade start");
    EXPECT_EQ("#upgrade,fail", UpgradeReport(*client)) << RxcoreLog();
    EXPECT_FALSE(fs::exists(saved)) << "a package that fails its check is deleted";
    EXPECT_FALSE(Journalled(kUpdateLine)) << testing::PrintToString(Journal());

    PutChecksum(true);
    client->SendCommand("upgrade start");
    EXPECT_TRUE(testkit::WaitUntil([&] { return Journalled(kUpdateLine); }, 30s))
        << testing::PrintToString(Journal()) << RxcoreLog();
    ASSERT_TRUE(fs::exists(saved));
    EXPECT_EQ(kPackageBytes, testkit::ReadFile(saved));
    EXPECT_FALSE(Journalled("reboot"));

    EXPECT_TRUE(Stopped());
}

TEST_F(E2eUpgrade, APackageSavedToTheUsbDiskReboots) {
    PutChecksum(true);
    // With this folder present the package is expected here instead of /tmp, and a reboot instead
    // of the update script.
    fs::create_directories(root.at("/run/media/udisk"));
    ASSERT_GT(Start(), 0) << testkit::ReadFile(output / "rxcore.txt");
    const auto client = LoggedIn();
    ASSERT_TRUE(client) << RxcoreLog();

    client->SendCommand("upgrade start");
    // Stop() comes only after the launcher has ended by itself, so the test does not cause the
    // ending it checks.
    EXPECT_TRUE(testkit::WaitUntil([&] { return !launcher->Running(); }, 60s)) << RxcoreLog();
    EXPECT_EQ(0, launcher->Stop());
    EXPECT_EQ(kPackageBytes, testkit::ReadFile(root.at("/run/media/udisk") / kOffered));
    EXPECT_TRUE(Journalled("reboot")) << testing::PrintToString(Journal());
    EXPECT_FALSE(Journalled(kUpdateLine)) << testing::PrintToString(Journal());
}

}  // namespace
}  // namespace e2e
