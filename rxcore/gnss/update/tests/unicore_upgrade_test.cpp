/*
 * Checks the package format rules, the choice of the loader file and the two-stage upgrade of the
 * Unicore and mini families. The format tests build packages block by block, damage them at
 * computed offsets and compare the checker's code for each family. The upgrade tests use
 * UnicoreBoard, which joins a simulated board on a pseudo-terminal to a package and its loaders.
 * Refusal tests expect that no byte reached the board, while the others compare the received
 * files, commands and speeds with what was sent. Many offsets depend on the body sizes given to
 * UnicorePackage, so the two must be changed together.
 */
#include "gnss/unicore_upgrade.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "testkit/boot_code_sim.h"
#include "testkit/output_capture.h"
#include "upgrade_test_support.h"

using namespace upgrade_test;
using gnssfw::UnicoreFamily;
using testkit::BootCodeKnobs;
using testkit::BootCodeSim;

namespace {

using UpgradeFn = int (*)(const char*, int, int, int, gnssfw::ResetFn, const gnssfw::SerialUpgradeTunables&);

template <class Change>
BootCodeKnobs Knobs(Change change) {
    BootCodeKnobs knobs;
    change(knobs);
    return knobs;
}

// The checker takes an open FILE, so the bytes go through a real file. Closing it remains the
// caller's task.
int CheckBytes(const std::string& bytes, UnicoreFamily family) {
    testkit::TempDir dir;
    testkit::WriteFile(dir / "file.pkg", bytes);
    FILE* file = std::fopen((dir / "file.pkg").c_str(), "rb");
    const int result = gnssfw::check_package_file(file, family);
    std::fclose(file);
    return result;
}

// A Unicore board on a line, with a package and both loaders beside it in
// the family's sub-directory of a firmware directory.
struct UnicoreBoard {
    // The directories and files are written in the body, when all members, including the image and
    // loader bytes, are already built.
    explicit UnicoreBoard(UnicoreFamily family, BootCodeKnobs knobs = {})
        : family(family), sim(line, BootCodeSim::Family::kUnicore, dir.path(), std::move(knobs)), fd(OpenSlave(line)) {
        std::filesystem::create_directories(dir / "gnssfw" / "unicoremini" / "loader");
        testkit::WriteFile(package, image);
        // Both loaders hold the same bytes; the download baud decides by name which one the
        // upgrade opens.
        for (const char* baud : {"115200", "460800"}) {
            testkit::WriteFile(dir / "gnssfw" / "unicoremini" / "loader" / (std::string("loader-") + baud + ".pkg"),
                               loader);
        }
    }

    int Upgrade(int downloadBaud, const gnssfw::SerialUpgradeTunables& tunables = QuickUpgrade()) {
        // The two functions have the same signature, so the family alone selects which one the
        // test drives.
        const UpgradeFn upgrade =
            family == UnicoreFamily::kMini ? gnssfw::unicoremini_uart_upgrade : gnssfw::unicore_uart_upgrade;
        return upgrade(package.c_str(), fd.get(), downloadBaud, 460800, nullptr, tunables);
    }

    // Nothing of the conversation reached the board.
    bool LineUntouched() const {
        // Gives bytes already on their way time to reach the simulator before they are counted.
        std::this_thread::sleep_for(50ms);
        return sim.BytesReceived() == 0;
    }

    // The family must stay above the image and the loader, whose initialisers read it; members are
    // built in the order of their declaration.
    const UnicoreFamily family;
    testkit::TempDir dir;
    testkit::PtyPair line;
    BootCodeSim sim;
    aht::UniqueFd fd;
    // Three blocks, the last with a body of only 6 bytes. The refusal cases count back from the
    // end of the file and depend on that size.
    const std::string image = UnicorePackage({4000, 1500, 6}, family);
    // A single body of 700 bytes, a whole number of 4-byte words, so its very last byte is part of
    // the sum.
    const std::string loader = UnicorePackage({700}, family);
    const std::filesystem::path package = dir / "gnssfw" / "unicoremini" / "UB4B0_build21212.pkg";
};

struct LoaderPathCase {
    const char* name;
    const char* package;
    int baud;
    const char* loader;  // empty: refused
};

void PrintTo(const LoaderPathCase& c, std::ostream* out) { *out << c.name; }

class UnicoreLoaderPath : public ::testing::TestWithParam<LoaderPathCase> {};

TEST_P(UnicoreLoaderPath, IsBesideThePackageNamedByTheBaud) {
    EXPECT_EQ(GetParam().loader, gnssfw::unicore_loader_path(GetParam().package, GetParam().baud));
}

// The loader is looked for in "loader" beside the package, and a bare file name counts as being in
// ".". The path is empty, which means refused, when ".pkg" occurs twice or not at all, or when the
// baud is neither 115200 nor 460800.
INSTANTIATE_TEST_SUITE_P(Rules, UnicoreLoaderPath,
                         ::testing::Values(LoaderPathCase{"SubDirectory460800", "/fw/unicoremini/fw.pkg", 460800,
                                                          "/fw/unicoremini/loader/loader-460800.pkg"},
                                           LoaderPathCase{"BareName115200", "fw.pkg", 115200,
                                                          "./loader/loader-115200.pkg"},
                                           LoaderPathCase{"PkgTwice", "/fw/a.pkg.b.pkg", 460800, ""},
                                           LoaderPathCase{"NotAPackage", "/fw/fw.bin", 115200, ""},
                                           LoaderPathCase{"OtherBaud", "/fw/fw.pkg", 921600, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The bytes come from a function and not from a fixed string, because the same damage has to be
// applied to a package built for each family.
struct CheckCase {
    const char* name;
    std::function<std::string(UnicoreFamily)> bytes;
    int unicore;  // result for the Unicore family
    int mini;     // and for the mini family
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

// Offsets into a package of blocks with bodies of 100, 200 and 300 bytes.
constexpr size_t kSecondBlock = 32 + 100;
// Each block is a 32-byte header and its body, so the second block starts at 132 and the last at
// 132 + 32 + 200 = 364. The whole package is 364 + 32 + 300 = 696 bytes long.
constexpr size_t kLastBlock = kSecondBlock + 32 + 200;

std::string ThreeBlocks(UnicoreFamily family) { return UnicorePackage({100, 200, 300}, family); }

// Flips one bit, so the byte is sure to differ while the length stays the same. The offset must
// lie inside the package.
std::string Spoiled(UnicoreFamily family, size_t at) {
    std::string bytes = ThreeBlocks(family);
    bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
    return bytes;
}

// Damage in a header gives -4 and damage in a summed body gives -7. Anything that leaves an
// incomplete block gives -3: a cut at 364 + 40 = 404 keeps the last header and 8 bytes of its
// body, a cut at 380 keeps half the header, and three trailing bytes are too few for another
// header. An empty file has its own code, -2.
const CheckCase kCheckCases[] = {
    {"Whole", ThreeBlocks, 0, 0},
    {"HeaderOfTheFirstBlock", [](UnicoreFamily f) { return Spoiled(f, 3); }, -4, -4},
    {"HeaderOfTheMiddleBlock", [](UnicoreFamily f) { return Spoiled(f, kSecondBlock + 20); }, -4, -4},
    {"BodyOfTheLastBlock", [](UnicoreFamily f) { return Spoiled(f, kLastBlock + 32 + 10); }, -7, -7},
    {"CutInsideTheLastBody", [](UnicoreFamily f) { return ThreeBlocks(f).substr(0, kLastBlock + 40); }, -3, -3},
    {"CutInsideAHeader", [](UnicoreFamily f) { return ThreeBlocks(f).substr(0, kLastBlock + 16); }, -3, -3},
    {"TrailingBytes", [](UnicoreFamily f) { return ThreeBlocks(f) + "xyz"; }, -3, -3},
    {"Empty", [](UnicoreFamily) { return std::string(); }, -2, -2},
    // The sum covers whole words only: the last two bytes of a 6-byte body
    // are not summed.
    {"SixByteBodySummedOverFourBytes",
     [](UnicoreFamily f) {
         std::string bytes = UnicoreBlock("abcdef", f);
         // Offset 37 holds the 'f'. The sum stops after "abcd", so both families still accept the
         // block.
         bytes[32 + 5] = 'X';
         return bytes;
     },
     0, 0},
    // The mini family's CRC field is 16 bits wide: what lies above is not
    // compared.
    {"MiniCrcWithUpperBits", [](UnicoreFamily) { return UnicoreBlock("abcd", UnicoreFamily::kMini); }, -4, 0},
};

class UnicorePackageCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(UnicorePackageCheck, WalksEveryBlockToTheEnd) {
    // Bytes and checker always get the same family here; a case that needs a mini block for both
    // ignores the argument.
    EXPECT_EQ(GetParam().unicore, CheckBytes(GetParam().bytes(UnicoreFamily::kUnicore), UnicoreFamily::kUnicore));
    EXPECT_EQ(GetParam().mini, CheckBytes(GetParam().bytes(UnicoreFamily::kMini), UnicoreFamily::kMini));
}

INSTANTIATE_TEST_SUITE_P(Packages, UnicorePackageCheck, ::testing::ValuesIn(kCheckCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UnicorePackageCheck, RefusesFilesOverTheSizeLimitUnread) {
    testkit::TempDir dir;
    const auto path = dir / "big.pkg";
    testkit::WriteFile(path, UnicoreBlock("abcd", UnicoreFamily::kUnicore));
    // Growing the file fills it with zeros behind one valid block. The expected code is the size
    // error and not the one for a bad block, so the limit is applied before the blocks are judged.
    std::filesystem::resize_file(path, gnssfw::kMaxPackageBytes + 1);
    FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_EQ(gnssfw::PACKAGE_SIZE, gnssfw::check_package_file(file, UnicoreFamily::kUnicore));
    std::fclose(file);
}

struct RefusalCase {
    const char* name;
    bool spoilLoader;  // else the package
    std::function<void(const std::filesystem::path&)> spoil;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

// Counts from the end, so 1 is the last byte; 0 would point past the end. The value must not
// exceed the file's length.
void FlipByte(const std::filesystem::path& file, size_t fromEnd) {
    std::string bytes = testkit::ReadFile(file);
    bytes[bytes.size() - fromEnd] = static_cast<char>(bytes[bytes.size() - fromEnd] ^ 1);
    testkit::WriteFile(file, bytes);
}

class UnicoreUpgradeRefusal : public ::testing::TestWithParam<RefusalCase> {};

// A bad loader or package is refused before the port is touched.
TEST_P(UnicoreUpgradeRefusal, LeavesTheBoardUntouched) {
    UnicoreBoard board(UnicoreFamily::kUnicore);
    // The loader for 115200 is the one to damage, since the upgrade below asks for that baud and
    // would not open the other.
    const auto loader = board.dir / "gnssfw" / "unicoremini" / "loader" / "loader-115200.pkg";
    GetParam().spoil(GetParam().spoilLoader ? loader : board.package);
    testkit::OutputCapture log(STDOUT_FILENO);
    const int result = board.Upgrade(115200);
    const std::string output = log.Take();
    EXPECT_EQ(gnssfw::UPGRADE_SETUP_FAILED, result);
    EXPECT_NE(std::string::npos, output.find("check package file error")) << output;
    EXPECT_TRUE(board.LineUntouched());
}

// The package ends with a 32-byte header and a 6-byte body. Counting back 6 hits the first byte of
// that body, which is summed, and 6 + 32 the first byte of its header. Flipping the very last byte
// would go unnoticed there, because the sum leaves out the two bytes after the last whole word.
// The loader's 700-byte body has no such rest, so 1 works for it.
INSTANTIATE_TEST_SUITE_P(
    Files, UnicoreUpgradeRefusal,
    ::testing::Values(
        RefusalCase{"LoaderSum", true, [](const auto& file) { FlipByte(file, 1); }},
        RefusalCase{"PackageLastBlockSum", false, [](const auto& file) { FlipByte(file, 6); }},
        RefusalCase{"PackageLastBlockHeader", false, [](const auto& file) { FlipByte(file, 6 + 32); }},
        RefusalCase{"PackageCut", false,
                    [](const auto& file) { std::filesystem::resize_file(file, std::filesystem::file_size(file) - 1); }},
        RefusalCase{"PackageOversized", false,
                    [](const auto& file) { std::filesystem::resize_file(file, gnssfw::kMaxPackageBytes + 1); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UnicoreUpgrade, APackageNamedPkgTwiceIsRefused) {
    UnicoreBoard board(UnicoreFamily::kUnicore);
    const auto twice = board.dir / "gnssfw" / "unicoremini" / "a.pkg.b.pkg";
    // The content stays valid, so the refusal comes from the name alone, which yields no loader
    // path.
    std::filesystem::rename(board.package, twice);
    testkit::OutputCapture log(STDOUT_FILENO);
    const int result = gnssfw::unicore_uart_upgrade(twice.c_str(), board.fd.get(), 460800, 460800, nullptr);
    EXPECT_NE(std::string::npos, log.Take().find("loader path error, please check."));
    EXPECT_EQ(gnssfw::UPGRADE_SETUP_FAILED, result);
    EXPECT_TRUE(board.LineUntouched());
}

// The firmware speed follows the download baud, while the loader goes at 115200 in both cases.
struct TwoStageCase {
    const char* name;
    UnicoreFamily family;
    int downloadBaud;
    speed_t firmwareSpeed;
};

void PrintTo(const TwoStageCase& c, std::ostream* out) { *out << c.name; }

class UnicoreTwoStages : public ::testing::TestWithParam<TwoStageCase> {};

// The command reset, "M!T" until "YC", the loader at 115200, "2" at the
// download speed, the firmware, "6"; rx receives both files.
TEST_P(UnicoreTwoStages, SendTheLoaderThenTheFirmware) {
    UnicoreBoard board(GetParam().family);
    const termios before = board.line.SlaveSettings();
    ASSERT_EQ(gnssfw::UPGRADE_OK, board.Upgrade(GetParam().downloadBaud));
    // The simulator may still be busy when the upgrade returns, so the files and commands are read
    // after it has finished.
    ASSERT_TRUE(board.sim.WaitFinished(5s));
    EXPECT_EQ(Padded(board.loader), testkit::ReadFile(board.dir / "loader.bin"));
    EXPECT_EQ(Padded(board.image), testkit::ReadFile(board.dir / "firmware.bin"));
    // "2" and "6" appear once each, after the folded reset commands: the first starts the firmware
    // transfer, the second follows it.
    EXPECT_EQ((std::vector<std::string>{"unlogall", "reset", "2", "6"}), FoldedResetRepeats(board.sim.Commands()));
    const auto transfers = board.sim.Transfers();
    ASSERT_EQ(2u, transfers.size());
    EXPECT_EQ(B115200, transfers[0].speed);
    EXPECT_EQ(GetParam().firmwareSpeed, transfers[1].speed);
    const termios after = board.line.SlaveSettings();
    // Here the output speed alone is compared, not the other settings of the line.
    EXPECT_EQ(cfgetospeed(&before), cfgetospeed(&after));
}

// Each family runs with a different baud, so between them both loader files are used.
INSTANTIATE_TEST_SUITE_P(Families, UnicoreTwoStages,
                         ::testing::Values(TwoStageCase{"Unicore", UnicoreFamily::kUnicore, 115200, B115200},
                                           TwoStageCase{"Mini", UnicoreFamily::kMini, 460800, B460800}),
                         [](const auto& info) { return std::string(info.param.name); });

// The mini loader's answer to "6" decides nothing: the firmware is written.
TEST(UnicoreMiniUpgrade, ALoaderThatNeverSaysCpuStillSucceeds) {
    UnicoreBoard board(UnicoreFamily::kMini, Knobs([](BootCodeKnobs& k) { k.answerCpu = false; }));
    ASSERT_EQ(gnssfw::UPGRADE_OK, board.Upgrade(460800));
    ASSERT_TRUE(board.sim.WaitFinished(5s));
    EXPECT_EQ(Padded(board.image), testkit::ReadFile(board.dir / "firmware.bin"));
    // The command was sent and was the last one, so the success above did not come from skipping
    // that step.
    EXPECT_EQ("6", board.sim.Commands().back());
}

TEST(UnicoreUpgrade, ALoaderThatNeverPromptsFails) {
    UnicoreBoard board(UnicoreFamily::kUnicore, Knobs([](BootCodeKnobs& k) { k.prompt = false; }));
    EXPECT_EQ(gnssfw::UPGRADE_NOT_FINISHED, board.Upgrade(115200));
    // Without the loader's prompt neither "2" nor "6" is sent; the conversation stops after the
    // reset commands.
    EXPECT_EQ((std::vector<std::string>{"unlogall", "reset"}), FoldedResetRepeats(board.sim.Commands()));
}

}  // namespace
