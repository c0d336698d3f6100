// The sandbox as scripts/sandbox runs it: the camera unit's root built by
// the launcher, rxcore with the radio modem and the IMU micro-controller
// simulators on their lines, the camera hardware stand-in and the simulated
// algorithm library; the field book at the terminal and the photo tool
// reaching it from the sandbox network.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "fieldbook_sandbox.h"
#include "testkit/file_attack.h"
#include "testkit/run_program.h"

namespace commands_test {
namespace {

namespace fs = std::filesystem;

class FullSandbox : public FieldBookSandbox {
protected:
    void SetUp() override {
        std::string why;
        if (!testkit::NamespacesAvailable(why)) {
            return testkit::SandboxRefused(why);
        }
        ASSERT_EQ(0, testkit::RunProgram({RXSANDBOX_PATH, "root", root.path().string(), "--camera-unit"},
                                         output / "root.txt"))
            << testkit::ReadFile(output / "root.txt");
        setenv("VISION_PHG_LIB_NAME", FEATURESIM_PATH, 1);
        setenv("CAMHAL_JOURNAL", (output / "camhal.journal").c_str(), 1);
        setenv("CAMERA_SURV_WIDTH", "640", 1);
        setenv("CAMERA_SURV_HEIGHT", "400", 1);
    }

    // The launcher's command with the radio modem and the micro-controller,
    // rxcore printing into the root as scripts/sandbox has it.
    std::vector<std::string> Command(const std::vector<std::string>& program, bool withNetwork) const override {
        std::vector<std::string> command = FieldBookSandbox::Command(program, withNetwork);
        const auto launcherPath = std::find(command.begin(), command.end(), RXSANDBOX_PATH);
        command.insert(std::find(launcherPath, command.end(), "--"),
                       {"--radio", "harxonmini", "--mcu", "--output", Printed().string()});
        return command;
    }

    fs::path Printed() const { return root.path() / "rxcore.txt"; }
    std::string Outputs() const {
        return "launcher:\n" + testkit::ReadFile(output / "rxcore.txt") + "rxcore:\n" +
               (fs::exists(Printed()) ? testkit::ReadFile(Printed()) : std::string());
    }

    // A sandbox tool run in rxcore's user and network namespaces, from the
    // field book's address; its exit status, its output in `text`.
    int RunInSandbox(const std::vector<std::string>& tool, std::string& text) const {
        std::vector<std::string> command = {
            "nsenter", "--target", std::to_string(pid), "--user", "--net", "--preserve-credentials", "--"};
        command.insert(command.end(), tool.begin(), tool.end());
        const fs::path file = output / (fs::path(tool.front()).filename().string() + ".txt");
        const int status = testkit::RunProgram(command, file);
        text = testkit::ReadFile(file);
        return status;
    }

    std::string Journal(const char* name) const {
        const fs::path file = root.path() / name;
        return fs::exists(file) ? testkit::ReadFile(file) : std::string();
    }
};

TEST_F(FullSandbox, TheModeSwitchReachesTheRadioModemAndAKeyFramePhotoIsNamed) {
    ASSERT_TRUE(Start()) << Outputs();
    EXPECT_NE(std::string::npos, RxcoreLog().find("Radio Model Harxon Mini."));

    // Each command after the one before; the mode's after the switch is done.
    std::string replies;
    ASSERT_EQ(0, RunInSandbox({RXFBCLIENT_PATH, testkit::kSandboxWlanAddress, std::to_string(kFieldBookPort), "--from",
                               testkit::kSandboxPeerAddress, "--wait", "60", "login", "mode rover radio"},
                              replies))
        << replies;
    EXPECT_TRUE(std::regex_search(replies, std::regex("(^|\n)<version-[0-9]+ OK\n")));
    const size_t modeAck = replies.find("<mode-rover OK\n");
    ASSERT_NE(std::string::npos, modeAck) << replies;
    EXPECT_NE(std::string::npos, replies.find("#devinfo,rover,radio,", modeAck)) << replies;
    EXPECT_TRUE(replies.ends_with("<devinfo OK\n")) << replies;
    // The rover's radio set up by then: its frequency was tuned.
    EXPECT_NE(std::string::npos, Journal("radio.journal").find("458.05000")) << Journal("radio.journal");

    std::string photo;
    ASSERT_EQ(0, RunInSandbox({RXPHOTO_PATH, testkit::kSandboxWlanAddress, "8776", "--from",
                               testkit::kSandboxPeerAddress, "--wait", "60"},
                              photo))
        << photo;
    std::smatch name;
    ASSERT_TRUE(std::regex_search(photo, name, std::regex("key-frame photo: ([0-9]+(_[0-9]+)?\\.jpg)\n"))) << photo;
    bool stored = false;
    for (const auto& entry : fs::recursive_directory_iterator(root.at("/oem/record"))) {
        stored = stored || entry.path().filename() == name[1].str();
    }
    EXPECT_TRUE(stored) << name[1];

    // The peers stop with the launcher: their links go, the
    // micro-controller's journal is written and holds the camera trigger.
    EXPECT_EQ(0, Terminate(pid, *launcher));
    EXPECT_FALSE(fs::is_symlink(root.at("/dev/ttyHS5")));
    EXPECT_FALSE(fs::is_symlink(root.at("/dev/ttyHS1")));
    EXPECT_NE(std::string::npos, Journal("mcu.journal").find("app ")) << Journal("mcu.journal");

    // What rxcore printed stayed out of the launcher's terminal, and the
    // camera library found the files a unit that ran before keeps.
    const std::string printed = testkit::ReadFile(Printed());
    EXPECT_NE(std::string::npos, printed.find("start rxcore")) << Outputs();
    EXPECT_EQ(std::string::npos, testkit::ReadFile(output / "rxcore.txt").find("rxcore")) << Outputs();
    EXPECT_EQ(std::string::npos, printed.find("read rtk log version fail")) << printed;
    EXPECT_EQ(std::string::npos, printed.find("vc_status.txt] fail")) << printed;
}

// Links that someone with write access to the unit's folders left at the
// files rxcore and the camera library write at start, aimed outside the
// root: the files are made in place and nothing outside is created or
// changed.
TEST_F(FullSandbox, LinksLeftAtFilesWrittenAtStartAreNotFollowed) {
    const fs::path outside = output / "outside";
    const fs::path log = root.at("/oem/debug/7_fixed/LOG/rxcore.log");
    const fs::path parameters = root.at("/oem/record/keyframe_n/phg_param.yaml");
    fs::create_directories(log.parent_path());
    fs::create_directories(parameters.parent_path());
    testkit::WriteFile(root.at("/data/misc/korvan/rxcore_log_path.txt"), "/oem/debug/7_fixed");
    testkit::PlantTrap(log, testkit::WriteTrap::kLinkToFile, outside);
    testkit::PlantTrap(parameters, testkit::WriteTrap::kDanglingLink, outside);
    const std::string before = testkit::OutsideSnapshot(outside);

    ASSERT_TRUE(Start()) << Outputs();
    EXPECT_TRUE(testkit::WaitUntil([&] { return fs::is_regular_file(fs::symlink_status(parameters)); }, 20s))
        << Outputs();
    EXPECT_EQ(0, Terminate(pid, *launcher));

    EXPECT_EQ(before, testkit::OutsideSnapshot(outside));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(log)));
    EXPECT_NE(std::string::npos, testkit::ReadFile(parameters).find("width: ")) << testkit::ReadFile(parameters);
}

}  // namespace
}  // namespace commands_test
