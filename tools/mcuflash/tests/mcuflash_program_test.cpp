// mcuflash as a program against the simulated STM32 bootloader on a
// pseudo-terminal; stm32flash and the main program's flashing run are the
// references for what the flash holds afterwards.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "mcu_flash.h"
#include "taskkit/gcc12_string_warnings.h"
#include "testkit/child_process.h"
#include "testkit/output_capture.h"
#include "testkit/pty_pair.h"
#include "testkit/run_program.h"
#include "testkit/stm32_boot_sim.h"
#include "testkit/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testkit::Stm32BootSim;
using Knobs = testkit::Stm32BootKnobs;
using Fault = Knobs::Fault;

// The first byte sent to the bootloader, and so the first entry in the simulator's list of codes.
constexpr uint8_t kInit = 0x7F;
constexpr int kFailed = 255;  // exit status -1
// Room for the slowest run: two answer waits of 2 s and the 1 s before GO.
constexpr auto kRunDeadline = 30s;

// Bytes that differ from block to block, so a block written twice or in the
// wrong place shows.
std::string Image(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // 7 * i repeats every 256 bytes, so the i / 256 term is what tells blocks apart: byte 0 is
        // 0x01, while byte 256 is (1792 + 13 + 1) & 0xFF = 0x0E.
        bytes[i] = static_cast<char>((i * 7 + i / 256 * 13 + 1) & 0xFF);
    }
    return bytes;
}

// A status of -1 means that the program gave none before the deadline; a tool that exits with -1
// shows up as 255, so the two cannot be confused.
struct Outcome {
    int status = -1;
    std::string output;
};

// One simulated bootloader on its own line.
struct Bootloader {
    explicit Bootloader(Knobs knobs = {}) : sim(line, std::move(knobs)) {}
    std::string Slave() const { return line.slavePath(); }

    // line must stay declared before sim, which is built on it and has to be destroyed first.
    testkit::PtyPair line;
    Stm32BootSim sim;
};

class McuflashProgram : public ::testing::Test {
protected:
    std::string WriteImage(const std::string& bytes) const {
        // The name is fixed, so a second image in the same test replaces the first, and
        // StartsWithThePortItOpened expects this very name in the output.
        const auto path = dir / "mcu_v1012.bin";
        testkit::WriteFile(path, bytes);
        return path.string();
    }

    static Outcome Run(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{MCUFLASH_PROGRAM};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        testkit::ChildProcess mcuflash(argv);
        // With its input closed the tool would meet end of file instead of waiting for the
        // terminal.
        mcuflash.CloseInput();
        Outcome outcome;
        outcome.status = mcuflash.Wait(kRunDeadline).value_or(-1);
        outcome.output = mcuflash.output();
        return outcome;
    }

    Outcome Flash(Bootloader& boot, const std::string& bytes) const { return Run({boot.Slave(), WriteImage(bytes)}); }

    testkit::TempDir dir;
};

// Sizes around the block and the write rounding. The flash the tool leaves
// is the flash stm32flash and the main program's run leave.
class McuflashSizes : public McuflashProgram, public ::testing::WithParamInterface<size_t> {
protected:
    // The flash from its base over the image and a block beyond it.
    static std::string Written(const Bootloader& boot) {
        // The extra 256 bytes reveal a write that runs past the image: for a size of 1 the
        // comparison covers 257 bytes.
        return boot.sim.Flash(Stm32BootSim::kFlashBase, GetParam() + 256);
    }
};

// The same file is flashed three times, each time into a fresh simulated bootloader: by the tool,
// by stm32flash, and by mcuboot_loadflash called in this process.
TEST_P(McuflashSizes, LeavesTheFlashStm32flashAndTheMainProgramLeave) {
    const std::string image = Image(GetParam());
    const std::string path = WriteImage(image);

    // 0x79 is the bootloader's ACK; with it the tool need not sit out its wait for GO's result
    // byte.
    Bootloader tool(Knobs::AnsweringGo(0x79));
    const Outcome outcome = Run({tool.Slave(), path});
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    // Checked against the image itself first, since the comparisons below would also pass if all
    // flashers went wrong in the same way.
    EXPECT_EQ(Written(tool).substr(0, image.size()), image);
    // No waiting time is needed: the tool has already exited, so GO must have arrived by now.
    EXPECT_TRUE(tool.sim.WaitForGo(0ms));

    Bootloader reference;
    // stm32flash is told 8n1 although the tool sets even parity; a pseudo-terminal passes bytes
    // without parity bits, so both reach the simulator alike.
    const int status = testkit::RunProgram(
        {"stm32flash", "-b", "115200", "-m", "8n1", "-w", path, "-g", "0x08000000", reference.Slave()},
        dir / "stm32flash.txt");
    ASSERT_EQ(status, 0) << testkit::ReadFile(dir / "stm32flash.txt");
    EXPECT_EQ(Written(tool), Written(reference));

    Bootloader mainProgram;
    McuBootVariant quick;
    // Only the pause before GO is shortened; the other settings keep their defaults, which stand
    // for the main program's run.
    quick.waits.beforeGo = 0ms;
    // The loader prints from this process here, so its log is captured until the test ends.
    testkit::OutputCapture quiet(STDOUT_FILENO);
    ASSERT_EQ(mcuboot_loadflash(mainProgram.Slave().c_str(), path.c_str(), quick), 0);
    EXPECT_EQ(Written(tool), Written(mainProgram));
}

// 255, 256 and 257 lie on both sides of one 256-byte block, 257 leaving a single byte for the
// second; 64 KiB makes 256 full blocks.
INSTANTIATE_TEST_SUITE_P(Images, McuflashSizes, ::testing::Values(1, 255, 256, 257, 64 * 1024),
                         [](const auto& info) { return "bytes" + std::to_string(info.param); });

// GO's result byte: a NACK fails the run, anything else or nothing within
// its wait completes it.
struct GoAnswer {
    const char* name;
    // No value means that the bootloader stays silent after GO.
    std::optional<uint8_t> byte;
    int status;
    const char* line;
};

// Lets GoogleTest show the case by its name instead of dumping the struct's bytes.
void PrintTo(const GoAnswer& c, std::ostream* os) { *os << c.name; }

class McuflashGo : public McuflashProgram, public ::testing::WithParamInterface<GoAnswer> {};

TEST_P(McuflashGo, TheByteAfterGoDecidesTheRun) {
    Knobs knobs;
    knobs.afterGo = GetParam().byte;
    Bootloader boot(knobs);
    // 300 bytes make one full block and a remainder of 44.
    const Outcome outcome = Flash(boot, Image(300));
    EXPECT_EQ(outcome.status, GetParam().status) << outcome.output;
    EXPECT_NE(outcome.output.find(GetParam().line), std::string::npos) << outcome.output;
    const bool succeeded = GetParam().status == 0;
    // Both messages are checked in both directions, so a run that printed the two of them, or
    // neither, fails.
    EXPECT_EQ(outcome.output.find("main()--succeed to send go command.") != std::string::npos, succeeded);
    EXPECT_EQ(outcome.output.find("main()--fail to send go command.") != std::string::npos, !succeeded);
}

// Only 0x1F, the bootloader's NACK, gives a failing status; the ACK row expects two lines in
// sequence, the others one.
INSTANTIATE_TEST_SUITE_P(
    Answers, McuflashGo,
    ::testing::Values(GoAnswer{"Nack", 0x1F, kFailed, "Send_RQ()--GO_CMD---NACK received."},
                      GoAnswer{"Ack", 0x79, 0, "Send_RQ()--GO_CMD---ACK received.\nSend_RQ()--GO_CMD---received:0x79."},
                      GoAnswer{"Other", 0x42, 0, "Send_RQ()--GO_CMD---received:0x42."},
                      GoAnswer{"Silence", std::nullopt, 0, "Send_RQ()--GO_CMD---no answer"}),
    [](const auto& info) { return std::string(info.param.name); });

// Failures before any write: the step's line, status -1, the flash as it was.
struct EarlyFailure {
    const char* name;
    Knobs knobs;
    std::vector<uint8_t> codes;  // what the bootloader was sent
    const char* line;
};

void PrintTo(const EarlyFailure& c, std::ostream* os) { *os << c.name; }

class McuflashEarlyFailure : public McuflashProgram, public ::testing::WithParamInterface<EarlyFailure> {};

TEST_P(McuflashEarlyFailure, EndsWithTheStepsLine) {
    Bootloader boot(GetParam().knobs);
    const Outcome outcome = Flash(boot, Image(300));
    EXPECT_EQ(outcome.status, kFailed);
    EXPECT_NE(outcome.output.find(GetParam().line), std::string::npos) << outcome.output;
    // The exact list shows that nothing more was sent after the failing step: a refused erase ends
    // with 0x44, the extended erase command, and no write command follows.
    EXPECT_EQ(boot.sim.Codes(), GetParam().codes);
    EXPECT_EQ(boot.sim.Programmed(), "");
}

// The number given to Failing picks the exchange that goes wrong: 1 goes with the 0x7F handshake,
// 2 with the erase after it.
INSTANTIATE_TEST_SUITE_P(
    Steps, McuflashEarlyFailure,
    ::testing::Values(
        // Unlike the main program, a first byte other than ACK is refused.
        EarlyFailure{"NoiseBeforeAck", Knobs::Noisy("\x42", 1), {kInit}, "STBL_Init_BL---get NACK: 0x42"},
        EarlyFailure{"SilenceAtInit",
                     Knobs::Failing(Fault::kSilence, 1),
                     {kInit},
                     "STBL_Init_BL---com read fail.\nmain()---STBL_Init_BL fail."},
        EarlyFailure{"NackAtErase",
                     Knobs::Failing(Fault::kNack, 2),
                     {kInit, 0x44},
                     "main()--fail to erase the whole mcu flash,ret=5\r\nmain()--fail to erase the whole mcu flash."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(McuflashProgram, AnEmptyImageIsRefusedBeforeTheErase) {
    Bootloader boot;
    const Outcome outcome = Flash(boot, "");
    EXPECT_EQ(outcome.status, kFailed);
    EXPECT_NE(outcome.output.find("mcu firmware is empty"), std::string::npos) << outcome.output;
    // The handshake has taken place but no 0x44 followed, so an empty file does not cost the
    // controller its present firmware.
    EXPECT_EQ(boot.sim.Codes(), std::vector<uint8_t>{kInit});
}

TEST_F(McuflashProgram, WantsExactlyTheDeviceAndTheImage) {
    // None, one and three arguments: too few and too many around the two wanted.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"/dev/null"}, {"a", "b", "c"}}) {
        const Outcome outcome = Run(arguments);
        EXPECT_EQ(outcome.status, kFailed);
        // The tool counts its own name too, so three arguments are reported as argc=4.
        const std::string expected =
            "argc=" + std::to_string(arguments.size() + 1) + ", Please input the COM path and the fw path!";
        EXPECT_NE(outcome.output.find(expected), std::string::npos) << outcome.output;
        EXPECT_EQ(outcome.output.find("COM port:"), std::string::npos);
    }
}

RX_GCC12_STRING_WARNINGS_OFF
TEST_F(McuflashProgram, StartsWithThePortItOpened) {
    Bootloader boot(Knobs::AnsweringGo(0x79));
    const Outcome outcome = Flash(boot, Image(10));
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    // The greeting is expected twice, first with \r\n and then with \n; the text is compared as a
    // prefix, so nothing may be printed ahead of it.
    const std::string expected =
        "Enter MCU serial download mode.\r\nEnter MCU serial download mode.\nCOM port:" + boot.Slave() +
        ", FW:" + (dir / "mcu_v1012.bin").string() + "\r\n";
    EXPECT_EQ(outcome.output.substr(0, expected.size()), expected);
    EXPECT_NE(outcome.output.find("[" + boot.Slave() + "] open success."), std::string::npos);
    // Nothing creates this path in the temporary directory, so opening it must fail.
    const std::string missing = (dir / "no-such-tty").string();
    const Outcome failed = Run({missing, WriteImage("x")});
    EXPECT_EQ(failed.status, kFailed);
    EXPECT_NE(failed.output.find("[" + missing + "] open failed."), std::string::npos) << failed.output;
    // The loader opens the port, so a failed open also surfaces as a failed initialisation.
    EXPECT_NE(failed.output.find("main()---STBL_Init_BL fail."), std::string::npos) << failed.output;
}
RX_GCC12_STRING_WARNINGS_ON

TEST(Printhex, ThirtyTwoBytesALine) {
    testkit::OutputCapture out(STDOUT_FILENO);
    EXPECT_EQ(mcuflash::printhex(nullptr, 4), -1);
    const std::string bytes = Image(33);
    EXPECT_EQ(mcuflash::printhex(bytes.data(), static_cast<int>(bytes.size())), 0);
    // printf may still hold the text in its buffer, and Take() would then miss it.
    std::fflush(stdout);
    const std::string printed = out.Take();
    EXPECT_EQ(printed.substr(0, 6), "01 08 ");
    // One line end follows byte 32 and one closes the output after byte 33.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 2);
    // Three characters for each of 33 bytes plus two line ends, 101 in all; this also shows that
    // the null call printed nothing.
    EXPECT_EQ(printed.size(), 33u * 3 + 2);
}

}  // namespace
