/*
 * Runs korvan_uart_upgrade against simulated boot code on a pseudo-terminal and checks the result
 * code, the flashed file, the traffic and the port settings left behind. MakerBoard sets up the
 * line, the simulator and a package, and BootCodeKnobs make the simulator misbehave in one chosen
 * way. A test calls Upgrade and then inspects what the simulator recorded. The simulator reads the
 * line on its own schedule, so a test that counts commands or bytes first gives it time to catch
 * up.
 */
#include "gnss/korvan_upgrade.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "taskkit/comm_func.h"
#include "testkit/boot_code_sim.h"
#include "testkit/output_capture.h"
#include "testkit/wait_until.h"
#include "upgrade_test_support.h"

using namespace upgrade_test;
using testkit::BootCodeKnobs;
using testkit::BootCodeSim;

namespace {

constexpr speed_t kLineSpeed = B9600;

// The maker's board on a line at 9600 baud, and a package for it.
struct MakerBoard {
    explicit MakerBoard(BootCodeKnobs knobs = {})
        : sim(line, BootCodeSim::Family::kMaker, dir.path(), std::move(knobs)), fd(OpenSlave(line)) {
        // The port starts at 9600, a speed that no upgrade here uses, so a line that was not
        // restored shows up in LineRestored.
        termios settings = line.SlaveSettings();
        cfsetspeed(&settings, kLineSpeed);
        tcsetattr(fd.get(), TCSANOW, &settings);
        // Read back from the terminal instead of copied, so the later comparison uses the settings
        // that really took effect.
        before = line.SlaveSettings();
        std::filesystem::create_directory(dir / "gnssfw");
        testkit::WriteFile(package, image);
    }

    int Upgrade(int downloadBaud, gnssfw::ResetFn reset = nullptr,
                const gnssfw::SerialUpgradeTunables& tunables = QuickUpgrade()) {
        return gnssfw::korvan_uart_upgrade(package.c_str(), fd.get(), downloadBaud, 115200, reset, tunables);
    }

    // Compares the four flag words and both speeds; the control characters and read timing in c_cc
    // are not covered.
    bool LineRestored() const {
        const termios after = line.SlaveSettings();
        return after.c_cflag == before.c_cflag && after.c_iflag == before.c_iflag && after.c_oflag == before.c_oflag &&
               after.c_lflag == before.c_lflag && cfgetospeed(&after) == kLineSpeed &&
               cfgetispeed(&after) == kLineSpeed;
    }

    std::string Flashed() const { return testkit::ReadFile(dir / "firmware.bin"); }

    // Members are built in this order: the simulator needs the directory and the line, so both
    // must stand before it. They are also destroyed after it. The package path is built from the
    // directory too.
    testkit::TempDir dir;
    testkit::PtyPair line;
    BootCodeSim sim;
    aht::UniqueFd fd;
    termios before{};
    const std::string image = Pattern(5000);
    const std::filesystem::path package = dir / "gnssfw" / "fw_v1.2.345.pkg";
};

// Changes one or more knobs on a default set and returns it, so a test can build its board in a
// single expression.
template <class Change>
BootCodeKnobs Knobs(Change change) {
    BootCodeKnobs knobs;
    change(knobs);
    return knobs;
}

// The reset function captures nothing, so its count lives here and is shared by the tests in this
// process. A test that checks the count must set it to zero first.
std::atomic<int> resets{0};
void CountReset() { ++resets; }

std::string HexDigest(const std::string& bytes, const EVP_MD* algorithm) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, algorithm, nullptr);
    // Two hex digits for each digest byte and one place for the terminator; a 16-byte MD5 digest
    // becomes 32 characters. The converter's return value is used as the length of the text.
    char hex[2 * EVP_MAX_MD_SIZE + 1];
    return std::string(hex, static_cast<size_t>(CCommFunc::uint8ToHexStr(hex, digest, static_cast<int>(length))));
}

struct BaudCase {
    const char* name;
    int downloadBaud;
    const char* request;
    speed_t transferSpeed;
};

void PrintTo(const BaudCase& c, std::ostream* out) { *out << c.name; }

class MakerUpgradeBaud : public ::testing::TestWithParam<BaudCase> {};

// The command reset (repeated where the board's answer came late), one
// download request at 115200 naming the download baud, the transfer at the
// speed the port supports, the completion mark; the line's settings come
// back.
TEST_P(MakerUpgradeBaud, FlashesThePackageAndRestoresTheLine) {
    MakerBoard board;
    ASSERT_EQ(gnssfw::UPGRADE_OK, board.Upgrade(GetParam().downloadBaud));
    EXPECT_EQ(Padded(board.image), board.Flashed());
    // How often the reset commands are repeated depends on timing, so the repeats are folded
    // before the comparison.
    EXPECT_EQ((std::vector<std::string>{"unlogall", "reset"}), FoldedResetRepeats(board.sim.Commands()));
    const auto requests = board.sim.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(GetParam().request, requests[0].text);
    EXPECT_TRUE(requests[0].padded);
    EXPECT_EQ(B115200, requests[0].speed);
    const auto transfers = board.sim.Transfers();
    ASSERT_EQ(1u, transfers.size());
    EXPECT_EQ(GetParam().transferSpeed, transfers[0].speed);
    EXPECT_TRUE(board.LineRestored());
}

// At 57600 the request still names the asked speed, but the transfer runs at 115200. The request
// text and the transfer speed are therefore separate fields.
INSTANTIATE_TEST_SUITE_P(DownloadBaud, MakerUpgradeBaud,
                         ::testing::Values(BaudCase{"Fast921600", 921600, "$#**#x921600!", B921600},
                                           BaudCase{"Unsupported57600", 57600, "$#**#x57600!", B115200}),
                         [](const auto& info) { return std::string(info.param.name); });

// With a reset function the board is reset by it, not by commands; the
// boot code that answers only the third request is still caught.
TEST(MakerUpgrade, AResetFunctionReplacesTheCommandReset) {
    // The simulator ignores two requests and answers the third, so exactly three must be recorded
    // below.
    MakerBoard board(Knobs([](BootCodeKnobs& k) { k.answerAfterRequests = 3; }));
    resets = 0;
    testkit::OutputCapture log(STDOUT_FILENO);
    const int result = board.Upgrade(921600, CountReset);
    const std::string output = log.Take();
    ASSERT_EQ(gnssfw::UPGRADE_OK, result);
    EXPECT_EQ(1, resets);
    EXPECT_NE(std::string::npos, output.find("# reset: \tmanual"));
    EXPECT_TRUE(board.sim.Commands().empty());
    const auto requests = board.sim.Requests();
    ASSERT_EQ(3u, requests.size());
    for (const auto& request : requests) {
        EXPECT_TRUE(request.padded);
    }
    EXPECT_EQ(Padded(board.image), board.Flashed());
}

// The last "unlogall" is written just before the upgrade gives up, and the
// board, answering nothing, may not have read it yet.
TEST(MakerUpgrade, AnApplicationThatNeverAnswersRefusesTheReset) {
    MakerBoard board(Knobs([](BootCodeKnobs& k) { k.answerCommands = false; }));
    EXPECT_EQ(gnssfw::UPGRADE_RESET_REFUSED, board.Upgrade(921600));
    // Waits for the eleventh command to be read. The comparison after it also shows that no
    // "reset" was written, since that command has to wait for an answer to "unlogall".
    testkit::WaitUntil([&] { return board.sim.Commands().size() >= 11; }, 5s);
    EXPECT_EQ(std::vector<std::string>(11, "unlogall"), board.sim.Commands());
    EXPECT_TRUE(board.LineRestored());
}

// One real-time run through every download request with 1 ms reads.
TEST(MakerUpgrade, ASilentBootCodeEndsAfterEveryDownloadRequest) {
    MakerBoard board(Knobs([](BootCodeKnobs& k) { k.answerAfterRequests = 0; }));
    // The default tunables are used instead of the quick ones, because the full number of requests
    // is what this test counts.
    gnssfw::SerialUpgradeTunables tunables;
    EXPECT_EQ(gnssfw::UPGRADE_NO_BOOT_CODE, board.Upgrade(921600, CountReset, tunables));
    // Allows up to 500 waits of 10 ms, about five seconds, for the simulator to read the requests
    // still queued on the line.
    for (int i = 0; i < 500 && board.sim.RequestCount() < 30001; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(30001u, board.sim.RequestCount());
    EXPECT_TRUE(board.LineRestored());
}

TEST(MakerUpgrade, AFailedTransferRestoresTheLineAndReportsIt) {
    MakerBoard board(Knobs([](BootCodeKnobs& k) { k.transfer = false; }));
    gnssfw::SerialUpgradeTunables tunables = QuickUpgrade();
    // Shortens the wait for a receiver that stays silent. The transfer's own code, XMODEM_SILENT,
    // comes back unchanged as the result of the upgrade.
    tunables.xmodem.silenceLimit = 300ms;
    EXPECT_EQ(gnssfw::XMODEM_SILENT, board.Upgrade(921600, nullptr, tunables));
    EXPECT_TRUE(board.LineRestored());
}

TEST(MakerUpgrade, NoCompletionMarkIsAFailure) {
    MakerBoard board(Knobs([](BootCodeKnobs& k) { k.doneMark = false; }));
    // The file has arrived complete, as the next check shows, but without the board's completion
    // mark the upgrade does not count as finished.
    EXPECT_EQ(gnssfw::UPGRADE_NOT_FINISHED, board.Upgrade(921600));
    EXPECT_EQ(Padded(board.image), board.Flashed());
    EXPECT_TRUE(board.LineRestored());
}

TEST(MakerUpgrade, SetUpFailuresLeaveTheLineAlone) {
    MakerBoard board;
    std::filesystem::remove(board.package);
    EXPECT_EQ(gnssfw::UPGRADE_SETUP_FAILED, board.Upgrade(921600));
    // The package is still missing here, so this code also shows that the port's attributes are
    // read before the file is looked at.
    EXPECT_EQ(gnssfw::UPGRADE_SERIAL_ATTRIBUTES,
              gnssfw::korvan_uart_upgrade(board.package.c_str(), -1, 921600, 115200, nullptr));
    // Gives stray bytes time to arrive; without the pause a count of zero would prove little.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(0u, board.sim.BytesReceived());
}

struct DigestCase {
    const char* name;
    const char* file;  // beside the package; empty: none
    // Has no effect when file is empty, because then no digest is written.
    bool right;        // the digest matches the package
    int result;
    const char* log;  // a text the log must hold
};

void PrintTo(const DigestCase& c, std::ostream* out) { *out << c.name; }

class MakerPackageDigest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(MakerPackageDigest, DecidesBeforeAnyByteGoesOut) {
    MakerBoard board;
    const DigestCase& c = GetParam();
    const std::string file = c.file;
    if (!file.empty()) {
        const EVP_MD* algorithm = file.ends_with(".md5") ? EVP_md5() : EVP_sha256();
        // The wrong digest is a well-formed one, taken over the image plus one byte, so the
        // refusal comes from the comparison and not from the format of the file.
        const std::string digest = HexDigest(c.right ? board.image : board.image + "x", algorithm);
        // The layout of md5sum and sha256sum output: the digest, two spaces, the file name.
        testkit::WriteFile(board.dir / "gnssfw" / file, digest + "  fw_v1.2.345.pkg\n");
    }
    testkit::OutputCapture log(STDOUT_FILENO);
    const int result = board.Upgrade(921600);
    const std::string output = log.Take();
    EXPECT_EQ(c.result, result);
    EXPECT_NE(std::string::npos, output.find(c.log)) << output;
    if (result == gnssfw::UPGRADE_OK) {
        EXPECT_EQ(Padded(board.image), board.Flashed());
    } else {
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(0u, board.sim.BytesReceived());
    }
}

// Two ways of naming are covered: ".md5" takes the place of ".pkg", while ".sha256" is added after
// it. A digest that does not match stops the upgrade; a missing one is only logged, and the
// package is sent.
INSTANTIATE_TEST_SUITE_P(
    Files, MakerPackageDigest,
    ::testing::Values(DigestCase{"MatchingMd5", "fw_v1.2.345.md5", true, 0, "upgrade success."},
                      DigestCase{"MatchingSha256", "fw_v1.2.345.pkg.sha256", true, 0, "upgrade success."},
                      DigestCase{"WrongMd5", "fw_v1.2.345.md5", false, -1, "does not match its digest file"},
                      DigestCase{"WrongSha256", "fw_v1.2.345.pkg.sha256", false, -1, "does not match its digest"},
                      DigestCase{"None", "", true, 0, "the package is sent unverified"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
