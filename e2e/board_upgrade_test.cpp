// The forced board firmware upgrade at start-up (FORCE_GNSSUPD 1): the
// board runs its application until the upgrade resets it into its boot
// code, which takes the package through lrzsz's rx whole; both upgrade keys
// are 0 afterwards and the board is back in its application.

#include <signal.h>

#include <filesystem>
#include <memory>

#include "controller_test/configure.h"
#include "e2e_sandbox.h"
#include "gnss/gnss_imp.h"
#include "testkit/boot_code_sim.h"
#include "testkit/gpio_watch.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace e2e {
namespace {

constexpr size_t kXmodemBlock = 128;
constexpr char kXmodemPad = 0x1A;

std::string Image(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 1024 * 13) & 0xFF);
    }
    return bytes;
}

// The key as rtk.conf holds it; empty when it is not there.
std::string Stored(const std::string& conf, const std::string& key) {
    const std::string text = "\n" + conf;
    const std::string line = "\n" + key + "=";
    const size_t at = text.find(line);
    if (at == std::string::npos) {
        return {};
    }
    const size_t begin = at + line.size();
    return text.substr(begin, text.find_first_of(" \n", begin) - begin);
}

// The unit's maker board, in its application, on the board's data port.
class E2eBoardUpgrade : public WithOwnBoard<E2eSandbox> {
protected:
    E2eBoardUpgrade() : WithOwnBoard(Board()) {}
    static testkit::GnssBoardSim::Options Board() {
        testkit::GnssBoardSim::Options options;
        options.commandLine = false;
        return options;
    }

    // The reset takes the board from its application into its boot code.
    std::unique_ptr<testkit::BootCodeSim> EnterBootCode(const fs::path& flashed) {
        board.StopTicking();
        board.SetReading(testkit::GnssBoardSim::Line::kData, false);
        return std::make_unique<testkit::BootCodeSim>(board.line(testkit::GnssBoardSim::Line::kData),
                                                      testkit::BootCodeSim::Family::kMaker, flashed);
    }
    // Flashed, the board starts its application again.
    void LeaveBootCode(std::unique_ptr<testkit::BootCodeSim> boot) {
        boot.reset();
        board.SetReading(testkit::GnssBoardSim::Line::kData, true);
        board.StartTicking();
    }
};

TEST_F(E2eBoardUpgrade, AForcedUpgradeFlashesTheBoardAndClearsBothKeys) {
    const testkit::GpioWatch gpio(root, {CGnssImp::kResetLine});
    const std::string image = Image(3000);
    const fs::path package = root.at("/data/misc/korvan/gnssfw/korvan/fw_v1.2.345.pkg");
    fs::create_directories(package.parent_path());
    testkit::WriteFile(package, image);
    const fs::path flashed = output / "flashed";
    fs::create_directories(flashed);
    controller_test::Configure({{"FORCE_GNSSUPD", "1"}, {"GNSSUPD_CONTINUE", "0"}});

    ASSERT_GT(Start(), 0) << testkit::ReadFile(output / "rxcore.txt");
    ASSERT_TRUE(testkit::WaitUntil([&] { return !gpio.Values(CGnssImp::kResetLine).empty(); }, kStartDeadline))
        << "the upgrade resets the board\n"
        << RxcoreLog();
    auto boot = EnterBootCode(flashed);
    ASSERT_TRUE(boot->WaitFinished(120s)) << RxcoreLog();
    ASSERT_EQ(1U, boot->Transfers().size());
    EXPECT_EQ(0, boot->Transfers().front().rxStatus);
    EXPECT_TRUE(boot->Commands().empty()) << "reset by the line, not by commands";
    LeaveBootCode(std::move(boot));

    std::string padded = image;
    padded.resize((image.size() + kXmodemBlock - 1) / kXmodemBlock * kXmodemBlock, kXmodemPad);
    EXPECT_EQ(padded, testkit::ReadFile(flashed / "firmware.bin"));
    const fs::path conf = root.at("/data/misc/korvan/rtk.conf");
    EXPECT_TRUE(testkit::WaitUntil(
        [&] {
            const std::string text = testkit::ReadFile(conf);
            return Stored(text, "FORCE_GNSSUPD") == "0" && Stored(text, "GNSSUPD_CONTINUE") == "0";
        },
        30s))
        << testkit::ReadFile(conf);
    // The start-up goes on with the board in its application.
    EXPECT_TRUE(testkit::WaitUntil(
        [&] { return RxcoreLog().find("GNSS Initialized with uart: /dev/ttyHS3.") != std::string::npos; }, 60s))
        << RxcoreLog();
    EXPECT_EQ((std::vector<int>{0, 1}), gpio.Values(CGnssImp::kResetLine));

    EXPECT_TRUE(Stopped()) << RxcoreLog();
}

}  // namespace
}  // namespace e2e
