// Scenario 1, the factory reset: the program ends without a power action,
// /oem comes back empty and the settings go back to their defaults except
// the keys that describe the hardware.

#include <filesystem>

#include "controller_test/configure.h"
#include "e2e_sandbox.h"
#include "scenario_lines.h"
#include "taskkit/gcc12_string_warnings.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace e2e {
namespace {

using E2eFactoryReset = E2eSandbox;

RX_GCC12_STRING_WARNINGS_OFF
TEST_F(E2eFactoryReset, EndsWithoutPowerActionOemRecreatedHardwareKeysKept) {
    // The first three keys describe the hardware and must outlive the reset with these values;
    // UPGRADE_URL is set so that its absence afterwards shows the reset dropped it.
    controller_test::Configure(
        {{"GNSS_BOARD", "11"}, {"DEV_MODEL", "7"}, {"RADIO_MODEL", "4"}, {"UPGRADE_URL", "http://update.test/fw"}});
    const fs::path survey = root.at("/oem/record/survey.txt");
    fs::create_directories(survey.parent_path());
    testkit::WriteFile(survey, "points\n");

    ASSERT_GT(Start(), 0) << testkit::ReadFile(output / "rxcore.txt");
    const auto client = LoggedIn();
    ASSERT_TRUE(client) << RxcoreLog();
    client->SendCommand("factoryrst");
    EXPECT_EQ("<factoryrst OK", NextAck(*client));
    // The program has to end by itself here: Stopped() would send SIGTERM and hide a reset that
    // leaves it running.
    ASSERT_TRUE(testkit::WaitUntil([&] { return !launcher->Running(); }, 60s)) << "rxcore ends after the reset";
    EXPECT_EQ(0, launcher->Stop());

    // Actions() already leaves out the wireless look-ups and the access point's start, so whatever
    // remains, such as a power action, fails the test.
    EXPECT_TRUE(Actions().empty()) << testing::PrintToString(Journal());
    EXPECT_FALSE(fs::exists(PidFile()));
    for (const char* folder : {"/oem/record/static", "/oem/debug"}) {
        EXPECT_TRUE(fs::is_directory(root.at(folder))) << folder << " made again";
    }
    EXPECT_FALSE(fs::exists(survey)) << "the recordings are gone";

    // The added newline lets a key on the first line match too: the kept keys are searched with a
    // newline before and a blank after, so GNSS_BOARD=110 would not pass for GNSS_BOARD=11.
    const std::string conf = "\n" + testkit::ReadFile(root.at("/data/misc/korvan/rtk.conf"));
    for (const char* kept : {"GNSS_BOARD=11 ", "DEV_MODEL=7 ", "RADIO_MODEL=4 "}) {
        EXPECT_NE(std::string::npos, conf.find(std::string("\n") + kept)) << kept << "\n" << conf;
    }
    for (const char* dropped : {"UPGRADE_URL=", "HB_LOGIN_PWD="}) {
        EXPECT_EQ(std::string::npos, conf.find(dropped)) << dropped << "\n" << conf;
    }
}
RX_GCC12_STRING_WARNINGS_ON

}  // namespace
}  // namespace e2e
