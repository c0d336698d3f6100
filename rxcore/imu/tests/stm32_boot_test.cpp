// The bootloader layer and the flashing run against the simulated STM32
// bootloader; stm32flash checks the simulator first.
#include "imu/stm32_boot.h"

#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "boot_test_util.h"
#include "gtest/gtest.h"
#include "testkit/output_capture.h"
#include "testkit/pty_pair.h"
#include "testkit/run_program.h"
#include "testkit/stm32_boot_sim.h"
#include "testkit/temp_dir.h"

namespace {

using namespace boot_test;
using testkit::Stm32BootSim;
using Knobs = testkit::Stm32BootKnobs;
using Fault = Knobs::Fault;

constexpr uint8_t kExtErase = 0x44;
constexpr uint8_t kWrite = 0x31;
constexpr uint8_t kGo = 0x21;
constexpr uint8_t kInit = 0x7F;

class BootTest : public ::testing::Test {
protected:
    std::string Slave() const { return line.slavePath(); }
    // Goes through a real file because mcuboot_loadflash takes a path. Its result comes back
    // unchanged: 0 after a complete run, -1 after a failed step.
    int Flash(const std::string& bytes, const McuBootVariant& variant = QuickVariant()) {
        const auto image = WriteImage(dir, "mcu_v1012.bin", bytes);
        return mcuboot_loadflash(Slave().c_str(), image.c_str(), variant);
    }
    // The flash from its base, the image's size.
    std::string Flashed(size_t size) const { return sim->Flash(Stm32BootSim::kFlashBase, size); }

    testkit::TempDir dir;
    testkit::PtyPair line;
    // Declared after the line it is built on, so it is destroyed before it. It is held by pointer
    // so that a test can put a fresh simulator on the same line.
    std::unique_ptr<Stm32BootSim> sim = std::make_unique<Stm32BootSim>(line);
};

TEST_F(BootTest, Stm32flashWritesVerifiesAndStartsTheImageInTheSimulator) {
    const std::string image = Image(5000);
    const auto path = WriteImage(dir, "image.bin", image);
    const int status = testkit::RunProgram(
        {"stm32flash", "-b", "115200", "-m", "8n1", "-w", path.string(), "-v", "-g", "0x08000000", Slave()},
        dir / "stm32flash.txt");
    EXPECT_EQ(status, 0) << testkit::ReadFile(dir / "stm32flash.txt");
    EXPECT_EQ(Flashed(image.size()), image);
    EXPECT_TRUE(sim->WaitForGo(1s));
}

// Sizes around the block and the write rounding: every byte lands, the
// rest of the flash stays erased, the block counter counts full blocks only
// while more than a block remained.
struct SizeCase {
    size_t size;
    // One number is printed per block. 1001 bytes make four blocks: 1, 2 and 3 for the first
    // three, then 3 again for the last, which is not counted. 768 bytes end in 2,2 because nothing
    // remains behind the last full block. An empty string skips the check.
    std::string counters;  // the "block: " numbers printed, in order
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.size << " bytes"; }

class BootSizeTest : public BootTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(BootSizeTest, WritesTheImageByteForByteFromTheFlashBase) {
    const std::string image = Image(GetParam().size);
    testkit::OutputCapture out(STDOUT_FILENO);
    ASSERT_EQ(Flash(image), 0);
    const std::string printed = out.Take();
    EXPECT_EQ(Flashed(image.size()), image);
    // Writes are padded to a multiple of four, so an image of one byte goes out with at least
    // three more. The padding has to be 0xFF for the flash behind the image to look erased.
    EXPECT_EQ(sim->Flash(Stm32BootSim::kFlashBase + image.size(), 4096), std::string(4096, '\xFF'));
    if (!GetParam().counters.empty()) {
        std::string counters;
        // Joins the printed numbers into one string, taking the text between the seven characters
        // of "block: " and the line's end. Two lines that both show 1 give "1,1,".
        for (size_t at = printed.find("block: "); at != std::string::npos; at = printed.find("block: ", at + 1)) {
            counters += printed.substr(at + 7, printed.find('\n', at) - at - 7) + ",";
        }
        EXPECT_EQ(counters, GetParam().counters);
    }
    EXPECT_TRUE(sim->WaitForGo(1s));
    const auto journal = sim->Journal();
    ASSERT_GE(journal.size(), 3u);
    EXPECT_EQ(journal[1].code, kExtErase);
    EXPECT_TRUE(journal[1].global);
    EXPECT_EQ(journal.back().code, kGo);
    EXPECT_EQ(journal.back().address, Stm32BootSim::kFlashBase);
    // Between the erase and the GO there may be nothing but writes, in rising order. The address
    // moves on by 256 even if the block was shorter: 257 bytes give writes at the base and at base
    // + 256.
    uint32_t expected = Stm32BootSim::kFlashBase;
    for (size_t i = 2; i + 1 < journal.size(); ++i) {
        EXPECT_EQ(journal[i].code, kWrite);
        EXPECT_EQ(journal[i].address, expected);
        EXPECT_EQ(journal[i].length % 4, 0u);
        expected += 256;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, BootSizeTest,
                         ::testing::Values(SizeCase{1, "0,"}, SizeCase{255, "0,"}, SizeCase{256, "0,"},
                                           SizeCase{257, "1,1,"}, SizeCase{1001, "1,2,3,3,"}, SizeCase{768, "1,2,2,"},
                                           SizeCase{64 * 1024, ""}),
                         [](const auto& info) { return "bytes" + std::to_string(info.param.size); });

TEST_F(BootTest, NoiseBeforeTheAckToTheInitialisationIsPassedOver) {
    // The length is passed explicitly because the noise starts with a zero byte, which would
    // otherwise end the string at once and leave no noise.
    sim->SetKnobs(Knobs::Noisy(std::string("\x00\x42\xA5", 3), 1));
    testkit::OutputCapture out(STDOUT_FILENO);
    EXPECT_EQ(STBL_Init_BL(Slave().c_str(), QuickVariant()), STBL_OK);
    EXPECT_NE(out.Take().find("STBL_Init_BL---get ACK."), std::string::npos);
    STBL_STOP();
}

TEST_F(BootTest, AnInitialisationWithoutAckIsRefused) {
    sim->SetKnobs(Knobs::Failing(Fault::kNack, 1));
    EXPECT_EQ(STBL_Init_BL(Slave().c_str(), QuickVariant()), STBL_ERR_INIT);
    STBL_STOP();
    sim->SetKnobs(Knobs::Failing(Fault::kSilence, 1));
    // Puts the bootloader back to waiting for its first 0x7F. One that is already caught answers a
    // further 0x7F with NACK, which is not the silence wanted here.
    sim->Restart();
    EXPECT_EQ(STBL_Init_BL(Slave().c_str(), QuickVariant()), STBL_ERR_NO_ANSWER);
    STBL_STOP();
}

// The second form of the initialisation takes exactly one answer byte on
// the open channel.
TEST_F(BootTest, TheInitialisationCommandWantsOneAck) {
    EXPECT_EQ(send_init_cmd(), STBL_ERR_WRITE) << "no channel";
    ASSERT_EQ(STBL_Init_BL(Slave().c_str(), QuickVariant()), STBL_OK);
    EXPECT_EQ(send_init_cmd(), STBL_ERR_INIT) << "a bootloader caught already answers NACK";
    sim->Restart();
    EXPECT_EQ(send_init_cmd(), STBL_OK);
    sim->SetKnobs(Knobs::Failing(Fault::kSilence, 1));
    sim->Restart();
    EXPECT_EQ(send_init_cmd(), STBL_ERR_NO_ANSWER);
    STBL_STOP();
    EXPECT_EQ(send_init_cmd(), STBL_ERR_WRITE);
    // The list runs on across restarts. The 0x7F that a caught bootloader answered with NACK is
    // not in it, while the one met with silence is.
    EXPECT_EQ(sim->Codes(), (std::vector<uint8_t>{kInit, kInit, kInit})) << "each session's first 0x7F";
}

TEST_F(BootTest, AMissingDeviceIsAChannelFailure) {
    EXPECT_EQ(STBL_Init_BL((dir / "no-such-tty").c_str(), QuickVariant()), STBL_ERR_CHANNEL);
    EXPECT_EQ(mcuboot_loadflash(nullptr, "image.bin"), -1);
}

// Each step of the run failing by NACK or by silence, at each of its ACKs:
// the run ends with -1 after the step's line. Commands: 1 the 0x7F, 2 the
// mass erase, 3.. the blocks, then GO.
struct StepFault {
    const char* name;
    Fault fault;
    int command;
    // Counts the answers within one command from 0. A block has three: 0 for the command code, 1
    // for the address, 2 for the data. The erase has 0 for the code and 1 for its end, the GO 0
    // for the code and 1 for the address.
    int ack;
    const char* line;
};

void PrintTo(const StepFault& c, std::ostream* os) { *os << c.name; }

class BootStepTest : public BootTest, public ::testing::WithParamInterface<StepFault> {};

TEST_P(BootStepTest, FailsWithTheStepsLine) {
    const StepFault& step = GetParam();
    sim->SetKnobs(Knobs::Failing(step.fault, step.command, step.ack));
    testkit::OutputCapture out(STDOUT_FILENO);
    EXPECT_EQ(Flash(Image(600)), -1);
    EXPECT_NE(out.Take().find(step.line), std::string::npos) << step.line;
    // The run is over by now, so no time is allowed: a GO that was refused or not reached must not
    // have started the image.
    EXPECT_FALSE(sim->WaitForGo(0ms));
}

// The 0x7F and the erase are commands 1 and 2, the blocks of 256, 256 and 88 bytes are 3 to 5, so
// the GO is the sixth. A different image size in the test above calls for a new number.
constexpr int kGoCommand = 6;  // 600 bytes: three blocks
// The lines are searched for as printed, down to the double space in "the  mcu firmware", so
// rewording the run's output breaks these cases.
INSTANTIATE_TEST_SUITE_P(
    Steps, BootStepTest,
    ::testing::Values(StepFault{"InitNack", Fault::kNack, 1, 0, "main()---STBL_Init_BL fail."},
                      StepFault{"InitSilence", Fault::kSilence, 1, 0, "main()---STBL_Init_BL fail."},
                      StepFault{"EraseNack", Fault::kNack, 2, 0, "main()--fail to erase the whole mcu flash."},
                      StepFault{"EraseEndNack", Fault::kNack, 2, 1, "main()--fail to erase the whole mcu flash."},
                      StepFault{"EraseSilence", Fault::kSilence, 2, 1, "main()--fail to erase the whole mcu flash."},
                      StepFault{"WriteNack", Fault::kNack, 4, 0, "main()--fail to write the  mcu firmware."},
                      StepFault{"WriteAddressNack", Fault::kNack, 3, 1, "main()--fail to write the  mcu firmware."},
                      StepFault{"WriteDataNack", Fault::kNack, 5, 2, "main()--fail to write the  mcu firmware."},
                      StepFault{"WriteSilence", Fault::kSilence, 4, 2, "main()--fail to write the  mcu firmware."},
                      StepFault{"GoNack", Fault::kNack, kGoCommand, 0, "main()--fail to send go command."},
                      StepFault{"GoAddressSilence", Fault::kSilence, kGoCommand, 1,
                                "main()--fail to send go command."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BootTest, AnEmptyImageIsRefusedBeforeTheErase) {
    testkit::OutputCapture out(STDOUT_FILENO);
    EXPECT_EQ(Flash(""), -1);
    EXPECT_NE(out.Take().find("main()--mcu firmware is empty"), std::string::npos);
    // The session is opened before the image is looked at, but no erase may follow, so the part
    // keeps what it has in flash.
    EXPECT_EQ(sim->Codes(), std::vector<uint8_t>{kInit});
}

TEST_F(BootTest, ADigestFileBesideTheImageMustMatchIt) {
    const std::string image = Image(700);
    const auto path = WriteImage(dir, "mcu_v1012.bin", image);
    // md5sum and sha256sum write the digests the check reads.
    ASSERT_EQ(
        testkit::RunProgram({"sh", "-c", "cd '" + dir.path().string() + "' && md5sum mcu_v1012.bin > mcu_v1012.md5"}),
        0);
    EXPECT_EQ(mcuboot_loadflash(Slave().c_str(), path.c_str(), QuickVariant()), 0);
    EXPECT_EQ(Flashed(image.size()), image);

    // The zeros have the length of a SHA-256 in hex, 64 digits, so the file fails by its value and
    // not by its form. The matching MD5 file still lies beside the image and does not outweigh the
    // mismatch.
    testkit::WriteFile(dir / "mcu_v1012.bin.sha256", std::string(64, '0') + "  mcu_v1012.bin\n");
    // The new simulator starts with an empty journal, so the codes checked below belong to the
    // second run alone.
    sim = std::make_unique<Stm32BootSim>(line);
    testkit::OutputCapture out(STDOUT_FILENO);
    EXPECT_EQ(mcuboot_loadflash(Slave().c_str(), path.c_str(), QuickVariant()), -1);
    EXPECT_NE(out.Take().find("does not match its digest file"), std::string::npos);
    EXPECT_EQ(sim->Codes(), std::vector<uint8_t>{kInit});
}

TEST_F(BootTest, AMissingImageEndsTheRunAfterTheInitialisation) {
    testkit::OutputCapture out(STDOUT_FILENO);
    EXPECT_EQ(mcuboot_loadflash(Slave().c_str(), (dir / "none.bin").c_str(), QuickVariant()), -1);
    EXPECT_NE(out.Take().find("main()--fail to open mcu firmware."), std::string::npos);
    EXPECT_EQ(sim->Codes(), std::vector<uint8_t>{kInit});
}

// ---- The command layer

class BootLayerTest : public BootTest {
protected:
    // The layer keeps its open channel between calls, which is why the commands below take no
    // handle. The 0x7F sent here is the journal's entry 0 in these tests.
    void SetUp() override { ASSERT_EQ(STBL_Init_BL(Slave().c_str(), QuickVariant()), STBL_OK); }
    // Runs after a failed assertion as well, so the next test does not meet a channel left open.
    void TearDown() override { STBL_STOP(); }
};

TEST_F(BootLayerTest, GetListsTheCommandsAndGetIdNamesThePart) {
    char version = 0;
    Commands supported;
    EXPECT_EQ(STBL_GET(nullptr, &supported), STBL_ERR_ARGUMENT);
    ASSERT_EQ(STBL_GET(&version, &supported), STBL_OK);
    EXPECT_EQ(static_cast<uint8_t>(version), Stm32BootSim::kVersion);
    EXPECT_TRUE(supported.get && supported.getId && supported.read && supported.go && supported.write &&
                supported.erase && supported.extErase);
    char length = 0;
    char pid[8] = {};
    ASSERT_EQ(STBL_GET_ID(&length, pid), STBL_OK);
    ASSERT_EQ(length, 2);
    // The identifier comes high byte first: 0x04 and 0x13 would give 0x0413. The casts matter
    // where char is signed, since a byte such as 0x90 would otherwise be widened with ones and
    // spoil the result.
    EXPECT_EQ((static_cast<uint8_t>(pid[0]) << 8) | static_cast<uint8_t>(pid[1]), Stm32BootSim::kProductId);
}

TEST_F(BootLayerTest, ReadingNeedsTheReadCommandListedFirst) {
    char out[16];
    // Reading depends on an earlier STBL_GET having found the read command in the bootloader's
    // list. Until then STBL_READ and STBL_UPLOAD are both refused, and the STBL_GET below is what
    // changes the outcome.
    EXPECT_EQ(STBL_READ(Stm32BootSim::kFlashBase, 4, out), STBL_ERR_UNSUPPORTED);
    EXPECT_EQ(STBL_UPLOAD(Stm32BootSim::kFlashBase, out, 4), STBL_ERR_UNSUPPORTED);
    char version = 0;
    Commands supported;
    ASSERT_EQ(STBL_GET(&version, &supported), STBL_OK);
    EXPECT_EQ(STBL_READ(Stm32BootSim::kFlashBase, 4, nullptr), STBL_ERR_ARGUMENT);
    ASSERT_EQ(STBL_READ(Stm32BootSim::kFlashBase, 3, out), STBL_OK);
    EXPECT_EQ(std::string(out, 3), "\xFF\xFF\xFF");
    EXPECT_EQ(sim->Journal().back().length, 4u);  // rounded up to an even count
}

TEST_F(BootLayerTest, MissingArgumentsAreRefusedBeforeTheLine) {
    EXPECT_EQ(STBL_WRITE(Stm32BootSim::kFlashBase, 4, nullptr), STBL_ERR_ARGUMENT);
    EXPECT_EQ(STBL_EXT_ERASE(3, nullptr), STBL_ERR_ARGUMENT);
    EXPECT_EQ(STBL_ERASE(3, nullptr), STBL_ERR_ARGUMENT);
    char length = 0;
    EXPECT_EQ(STBL_GET_ID(nullptr, &length), STBL_ERR_ARGUMENT);
    EXPECT_EQ(sim->Codes(), std::vector<uint8_t>{kInit});
}

TEST_F(BootLayerTest, WholeImageDownloadUploadAndVerify) {
    char version = 0;
    Commands supported;
    ASSERT_EQ(STBL_GET(&version, &supported), STBL_OK);
    std::string image = Image(700);
    // The blank stretch covers the second block exactly, bytes 256 to 511. Shifted by one byte it
    // would leave data in that block, and there would be nothing to skip.
    image.replace(256, 256, std::string(256, '\xFF'));  // a blank block
    ASSERT_EQ(STBL_DNLOAD(Stm32BootSim::kFlashBase, image.data(), static_cast<int>(image.size()), true), STBL_OK);
    std::string back(image.size(), '\0');
    ASSERT_EQ(STBL_UPLOAD(Stm32BootSim::kFlashBase, back.data(), static_cast<int>(back.size())), STBL_OK);
    // The block that was not written still compares equal, because erased flash reads as 0xFF.
    EXPECT_EQ(back, image);
    EXPECT_EQ(STBL_VERIFY(Stm32BootSim::kFlashBase, image.data(), static_cast<int>(image.size()), false), STBL_OK);
    // One flipped bit is enough for a mismatch. STBL_VERIFY reports it with the code that also
    // stands for a command not listed, so the code alone does not tell the two apart.
    image[5] ^= 1;
    EXPECT_EQ(STBL_VERIFY(Stm32BootSim::kFlashBase, image.data(), static_cast<int>(image.size()), false),
              STBL_ERR_UNSUPPORTED);
    std::vector<uint32_t> written;
    for (const auto& entry : sim->Journal()) {
        if (entry.code == kWrite) {
            written.push_back(entry.address - Stm32BootSim::kFlashBase);
        }
    }
    EXPECT_EQ(written, (std::vector<uint32_t>{0, 512}));  // the blank block skipped
}

TEST_F(BootLayerTest, PageErasesGoInRequestsOfTenPages) {
    // Twelve pages need two requests, 0 to 9 and then 10 and 11. With the 0x7F and the write
    // before them the journal has four entries.
    const std::vector<uint16_t> sectors = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // The flash starts out erased, so a mark is written first; otherwise the check for 0xFF would
    // pass without an erase. The address lies in page 1, which the single-page erase further down
    // relies on.
    ASSERT_EQ(STBL_WRITE(Stm32BootSim::kFlashBase + 0x4000, 4, "abcd"), STBL_OK);
    ASSERT_EQ(STBL_EXT_ERASE(static_cast<int>(sectors.size()), sectors.data()), STBL_OK);
    const auto journal = sim->Journal();
    ASSERT_EQ(journal.size(), 4u);
    EXPECT_EQ(journal[2].pages, std::vector<uint16_t>(sectors.begin(), sectors.begin() + 10));
    EXPECT_EQ(journal[3].pages, std::vector<uint16_t>(sectors.begin() + 10, sectors.end()));
    EXPECT_EQ(sim->Flash(Stm32BootSim::kFlashBase + 0x4000, 4), "\xFF\xFF\xFF\xFF");

    const uint8_t page[] = {1};
    ASSERT_EQ(STBL_WRITE(Stm32BootSim::kFlashBase + 0x4000, 4, "abcd"), STBL_OK);
    ASSERT_EQ(STBL_ERASE(1, page), STBL_OK);
    EXPECT_EQ(sim->Flash(Stm32BootSim::kFlashBase + 0x4000, 4), "\xFF\xFF\xFF\xFF");
    ASSERT_EQ(STBL_ERASE(STBL_GLOBAL_ERASE, nullptr), STBL_OK);
    EXPECT_TRUE(sim->Journal().back().global);
    // The list above ended at page 11. The simulator refuses page 12, and its NACK comes back as
    // STBL_ERR_NOT_ACK.
    const uint16_t beyond[] = {12};
    EXPECT_EQ(STBL_EXT_ERASE(1, beyond), STBL_ERR_NOT_ACK);
}

TEST_F(BootLayerTest, ANackRightAfterTheExtendedEraseIsNoAnswer) {
    sim->SetKnobs(Knobs::Failing(Fault::kNack, 2));
    // The place of the NACK decides the code: straight after the command it counts as
    // STBL_ERR_NO_ANSWER, whereas the refused page number in the test before gives
    // STBL_ERR_NOT_ACK.
    EXPECT_EQ(STBL_EXT_ERASE(STBL_GLOBAL_ERASE, nullptr), STBL_ERR_NO_ANSWER);
    EXPECT_EQ(STBL_GO(Stm32BootSim::kFlashBase), STBL_ERR_NOT_ACK);
}

}  // namespace
