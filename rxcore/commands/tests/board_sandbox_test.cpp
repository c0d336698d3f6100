// rxcore in the sandbox with the simulated board the launcher puts on the
// board's data port: the board initialises over that line (it answers the
// commands there), and its NMEA reaches a logged-in field book, a TCP cast
// client (RTKLIB's str2str) and the serial port.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "controller_test/board_outputs.h"
#include "fieldbook_sandbox.h"
#include "testkit/gnss_board_sim.h"
#include "testkit/gpio_watch.h"
#include "testkit/pty_pair.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using commands_test::FieldBookSandbox;
using controller_test::Acknowledgement;

// The serial output's line is the test's: the launcher keeps its link.
class BoardSandbox : public FieldBookSandbox {
protected:
    void SetUp() override {
        FieldBookSandbox::SetUp();
        if (SetUpStopped()) {
            return;
        }
        fs::create_directories(root.at("/dev"));
        fs::create_symlink(serialLine.slavePath(), root.at("/dev/ttyMSM0"));
    }

    testkit::PtyPair serialLine;
};

TEST_F(BoardSandbox, TheBoardsNmeaReachesTheFieldBookACastClientAndTheSerialPort) {
    const auto client = LoggedIn();
    ASSERT_TRUE(client);
    ASSERT_TRUE(WaitForLog("GNSS Initialized with uart: /dev/ttyHS3.")) << RxcoreLog();

    controller_test::BoardDataSeen seen;
    ASSERT_NO_FATAL_FAILURE(controller_test::ExpectTheBoardsDataAtTheFieldBook(*client, seen));

    // A TCP cast client gets the selected sentence only.
    EXPECT_EQ("<datacast-tcpcast OK", Acknowledgement(*client, "datacast tcpcast on 9100"));
    EXPECT_EQ("<datacast-gga OK", Acknowledgement(*client, "datacast gga on 1"));
    const fs::path cast = output / "cast.nmea";
    testkit::PeerProgram str2str(
        {"nsenter", "--target", std::to_string(pid), "--user", "--net", "--preserve-credentials", "--", "str2str",
         "-in", "tcpcli://10.77.0.1:9100", "-out", "file://" + cast.string()},
        output / "str2str.txt");
    ASSERT_TRUE(str2str.started()) << "str2str (Debian package rtklib) is needed";
    ASSERT_NO_FATAL_FAILURE(controller_test::ExpectOnlyGgaCast(cast, output / "str2str.txt"));

    EXPECT_EQ("<nmeaout-on OK", Acknowledgement(*client, "nmeaout on 115200 gga"));
    ASSERT_NO_FATAL_FAILURE(controller_test::ExpectGgaAtTheSerialPort(serialLine));
}

// The board's own: a fixed RTK solution with 12 satellites.
class FixedBoardSandbox : public BoardSandbox {
protected:
    static testkit::GnssBoardSim::Options FixedBoard() {
        testkit::GnssBoardSim::Options options;
        options.commandLine = false;
        options.ggaQuality = 4;
        options.ggaSatellites = 12;
        return options;
    }
    void SetUp() override {
        BoardSandbox::SetUp();
        if (SetUpStopped()) {
            return;
        }
        fs::create_symlink(board.dataPath(), root.at("/dev/ttyHS3"));
        board.StartTicking();
    }

    testkit::GnssBoardSim board{FixedBoard()};
};

// The application LEDs 0-3 on their GPIO lines.
constexpr int kSatelliteLed = 441;
constexpr int kSolutionLed = 487;

TEST_F(FixedBoardSandbox, AFixWithTwelveSatellitesFlashesTheSatelliteLedAndLightsTheSolutionLed) {
    testkit::GpioWatch leds(root, {kSatelliteLed, 484, kSolutionLed, 488});
    ASSERT_TRUE(Start()) << testkit::ReadFile(output / "rxcore.txt");
    ASSERT_TRUE(WaitForLog("GNSS Initialized with uart: /dev/ttyHS3.")) << RxcoreLog();
    EXPECT_TRUE(testkit::WaitUntil([&] { return leds.Value(kSolutionLed) == 1; }, 20s)) << "solution LED on";
    // Flashing 500/500: changes about half a second apart.
    std::vector<testkit::GpioWatch::Write> changes;
    ASSERT_TRUE(testkit::WaitUntil(
        [&] {
            changes.clear();
            for (const auto& write : leds.Writes()) {
                if (write.line == kSatelliteLed && (changes.empty() || changes.back().value != write.value)) {
                    changes.push_back(write);
                }
            }
            return changes.size() >= 8;
        },
        20s))
        << changes.size() << " changes";
    std::vector<std::chrono::milliseconds> gaps;
    for (size_t i = changes.size() - 6; i < changes.size(); ++i) {
        gaps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(changes[i].seen - changes[i - 1].seen));
    }
    std::ranges::sort(gaps);
    EXPECT_GT(gaps[gaps.size() / 2], 250ms) << "median of the last gaps";
    EXPECT_LT(gaps[gaps.size() / 2], 1500ms) << "median of the last gaps";
    EXPECT_EQ(1, leds.Value(kSolutionLed)) << "steady";
}

}  // namespace
