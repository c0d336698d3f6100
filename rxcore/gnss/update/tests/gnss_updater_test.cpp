/*
 * Checks how the updaters find a package and compare builds, and how the adapter joins an updater
 * to a board device. Most tests put small files into a temporary firmware directory and ask an
 * updater about them; no serial line is needed for that. The adapter tests bind a FakeBoardDevice,
 * which counts resets and version queries, so they can tell a cached answer from a fresh one. The
 * last test runs a whole upgrade against simulated boot code. The hardware reset callback is
 * shared by the whole process, so a test that sets it must leave it cleared.
 */
#include "gnss/gnss_updater.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "gnss/gnss_update_adapter.h"
#include "testkit/boot_code_sim.h"
#include "testkit/output_capture.h"
#include "testkit/temp_dir.h"
#include "upgrade_test_support.h"

using namespace upgrade_test;

namespace {

// The updater families, built directly (the factories that pick them per
// board number belong to the board device).
enum class Family { kKorvan, kUnicore, kUnicoreMini };

std::unique_ptr<CGnssUpdater> MakeUpdater(Family family, const std::string& directory) {
    switch (family) {
        case Family::kKorvan:
            return std::make_unique<CKorvanUpdater>(directory, 921600, 921600);
        case Family::kUnicore:
            return std::make_unique<CUnicoreUpdater>(directory, 921600, 921600);
        // The mini family leaves the switch and is served by the return below, which also gives
        // the function a value on every path.
        case Family::kUnicoreMini:
            break;
    }
    return std::make_unique<CUnicoreMiniUpdater>(directory, 921600, 921600);
}

// A firmware directory with a package for one family.
struct FirmwareDir {
    // Creates the family's sub-directory on the way. The default bytes are no real package, which
    // is enough for tests that go by the file name.
    void Put(const std::string& relative, const std::string& bytes = "package") {
        std::filesystem::create_directories((dir / relative).parent_path());
        testkit::WriteFile(dir / relative, bytes);
    }
    // The updater gets the root of the firmware directory and looks in its own sub-directory,
    // "korvan" or "unicoremini".
    std::unique_ptr<CGnssUpdater> Updater(Family family) const { return MakeUpdater(family, dir.path().string()); }

    testkit::TempDir dir;
};

// At most one file in the directory and the build expected from its name; 0 means that no build
// was found.
struct PackageNameCase {
    const char* name;
    Family family;
    const char* package;  // relative to the firmware directory; empty: none
    int build;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name instead
// of the raw bytes of the struct.
void PrintTo(const PackageNameCase& c, std::ostream* out) { *out << c.name; }

class PackageBuild : public ::testing::TestWithParam<PackageNameCase> {};

// The build comes from the file name alone: the directories above it
// ("korvan" holds a 'v') are no version.
TEST_P(PackageBuild, IsReadFromTheFileName) {
    FirmwareDir firmware;
    if (*GetParam().package != '\0') {
        firmware.Put(GetParam().package);
    }
    EXPECT_EQ(GetParam().build, firmware.Updater(GetParam().family)->ReadPkgBuild());
}

// The build is the number at the end of the version, not the first one in the name:
// "UB4B0_R4.10Build21212.pkg" gives 21212 and not 4 or 10, and "UM980_gsp12345.pkg" gives 12345
// and not 980. A wrong prefix, sub-directory or extension gives 0, just as an empty directory
// does.
INSTANTIATE_TEST_SUITE_P(
    Names, PackageBuild,
    ::testing::Values(PackageNameCase{"Maker", Family::kKorvan, "korvan/fw_v1.2.345.pkg", 345},
                      PackageNameCase{"MakerWithoutFw", Family::kKorvan, "korvan/board_v1.2.345.pkg", 0},
                      PackageNameCase{"Unicore", Family::kUnicore, "unicoremini/UB4B0_R4.10Build21212.pkg", 21212},
                      PackageNameCase{"Mini", Family::kUnicoreMini, "unicoremini/UM980_gsp12345.pkg", 12345},
                      PackageNameCase{"WrongSubDirectory", Family::kKorvan, "unicoremini/fw_v1.2.345.pkg", 0},
                      PackageNameCase{"NotAPackage", Family::kKorvan, "korvan/fw_v1.2.345.bin", 0},
                      PackageNameCase{"None", Family::kKorvan, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PackageBuild, IsReadOnce) {
    FirmwareDir firmware;
    firmware.Put("korvan/fw_v1.2.345.pkg");
    auto updater = firmware.Updater(Family::kKorvan);
    ASSERT_EQ(345, updater->ReadPkgBuild());
    // The package on disk now says 400, but the updater keeps the 345 it found at the first call.
    std::filesystem::rename(firmware.dir / "korvan/fw_v1.2.345.pkg", firmware.dir / "korvan/fw_v1.2.400.pkg");
    EXPECT_EQ(345, updater->ReadPkgBuild());
}

struct CheckCase {
    const char* name;
    const char* boardVersion;  // empty: the board's build is unknown
    const char* package;       // empty: none
    bool upgrade;
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class UpgradeCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(UpgradeCheck, NeedsTwoKnownDifferentBuilds) {
    FirmwareDir firmware;
    if (*GetParam().package != '\0') {
        firmware.Put(std::string("unicoremini/") + GetParam().package);
    }
    auto updater = firmware.Updater(Family::kUnicore);
    // An empty version text leaves the build unknown, which is the BoardUnknown case.
    updater->SetCurBuild(GetParam().boardVersion);
    testkit::OutputCapture log(STDOUT_FILENO);
    EXPECT_EQ(GetParam().upgrade, updater->CheckUpgrade());
    // The build line is expected in every case, also where no upgrade is due.
    EXPECT_NE(std::string::npos, log.Take().find("GNSS Build: "));
}

// Any difference between two known builds asks for an upgrade, so 21000 on the board and 20000 in
// the package gives true as well. Equal builds, or one that is missing, give false.
INSTANTIATE_TEST_SUITE_P(Builds, UpgradeCheck,
                         ::testing::Values(CheckCase{"BoardUnknown", "", "UB_build20000.pkg", false},
                                           CheckCase{"Newer", "Build20000", "UB_build21000.pkg", true},
                                           CheckCase{"Older", "Build21000", "UB_build20000.pkg", true},
                                           CheckCase{"Same", "Build20000", "UB_build20000.pkg", false},
                                           CheckCase{"NoPackage", "Build20000", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UpgradeCheck, AnOlderPackageIsLoggedAsADowngrade) {
    FirmwareDir firmware;
    firmware.Put("unicoremini/UB_build20000.pkg");
    auto updater = firmware.Updater(Family::kUnicore);
    updater->SetCurBuild("Build21000");
    testkit::OutputCapture log(STDOUT_FILENO);
    EXPECT_TRUE(updater->CheckUpgrade());
    EXPECT_NE(std::string::npos, log.Take().find("downgrade"));
}

TEST(SetCurBuild, AnEmptyVersionKeepsTheBuild) {
    FirmwareDir firmware;
    auto updater = firmware.Updater(Family::kKorvan);
    EXPECT_EQ(7, updater->SetCurBuild("FW v1.0.7"));
    // The empty text returns the 7 parsed before; it neither clears the build nor reports an
    // error.
    EXPECT_EQ(7, updater->SetCurBuild(""));
}

TEST(UpdaterUpgrade, WithoutDirectoryOrPackageFailsUntouched) {
    FirmwareDir firmware;
    auto updater = firmware.Updater(Family::kKorvan);
    EXPECT_EQ(-1, updater->Upgrade(-1));
    // The first call failed because the sub-directory was missing. Now it exists but is empty,
    // which is a different path to the same result.
    std::filesystem::create_directory(firmware.dir / "korvan");
    testkit::OutputCapture log(STDOUT_FILENO);
    EXPECT_EQ(-1, updater->Upgrade(-1));
    EXPECT_NE(std::string::npos, log.Take().find("No Upgrade Firmware."));
}

TEST(GnssHwReset, CallsTheCallbackWhenOneIsSet) {
    // With no callback set, the call must simply return.
    GnssHwReset();
    int calls = 0;
    CGnssUpdater::SetGnssHwResetCallbackFunc([&calls] { ++calls; });
    GnssHwReset();
    EXPECT_EQ(1, calls);
    // The callback holds a reference to the local counter, so it has to be removed before this
    // test returns; a later reset would otherwise write to a dead variable.
    CGnssUpdater::SetGnssHwResetCallbackFunc(nullptr);
    GnssHwReset();
    EXPECT_EQ(1, calls);
}

// The board device as the updater sees it, on the board end of a line.
class FakeBoardDevice : public CGnssUpdateDevice {
public:
    explicit FakeBoardDevice(int fd = -1) : fd_(fd) {}

    // Notes whether the channel was still being read at the moment of the reset. The flag starts
    // as true, so a test that expects false also proves that a reset took place.
    int HwReset() override {
        ++resets;
        readingAtReset = reading;
        return 0;
    }
    void GetFwVer(std::string& out) override {
        ++versionQueries;
        out = version;
    }
    int GetHandle() override { return fd_; }
    // Returns the earlier state, which the caller hands back to RestoreReading; a channel that was
    // already off therefore stays off.
    bool StopReading() override { return std::exchange(reading, false); }
    void RestoreReading(bool wasReading) override { reading = wasReading; }

    std::string version;
    std::atomic<int> resets{0};
    std::atomic<int> versionQueries{0};
    bool reading = true;
    bool readingAtReset = true;

private:
    int fd_;
};

TEST(UpdateAdapter, WithoutUpdaterAnswersNothing) {
    CGnssUpdateAdapter adapter(nullptr);
    FakeBoardDevice device;
    adapter.SetGnssDevice(&device);
    EXPECT_EQ(0, adapter.GetCurBuild());
    EXPECT_EQ(0, adapter.GetPkgBuild());
    EXPECT_FALSE(adapter.CheckUpgrade());
    EXPECT_EQ(-1, adapter.Upgrade());
    // A device is bound, yet it is not asked anything when there is no updater to use the answer.
    EXPECT_EQ(0, device.versionQueries);
}

TEST(UpdateAdapter, UpgradeWithoutABoundBoardIsRefused) {
    FirmwareDir firmware;
    firmware.Put("korvan/fw_v1.2.345.pkg");
    CGnssUpdateAdapter adapter(firmware.Updater(Family::kKorvan));
    EXPECT_EQ(0, adapter.SetMsgRouter(nullptr));
    testkit::OutputCapture log(STDOUT_FILENO);
    EXPECT_EQ(-1, adapter.Upgrade());
    EXPECT_NE(std::string::npos, log.Take().find("no board device bound"));
}

// The board is asked while its build is unknown or below the package's.
TEST(UpdateAdapter, AsksTheBoardOnlyWhileItsBuildIsBehind) {
    FirmwareDir firmware;
    firmware.Put("unicoremini/UB_build21212.pkg");
    CGnssUpdateAdapter adapter(firmware.Updater(Family::kUnicore));
    FakeBoardDevice device;
    adapter.SetGnssDevice(&device);
    EXPECT_EQ(21212, adapter.GetPkgBuild());

    device.version = "";
    EXPECT_EQ(0, adapter.GetCurBuild());
    device.version = "#VERSIONA,...;\"UB4B0\",\"R4.10Build21000\"";
    EXPECT_TRUE(adapter.CheckUpgrade());
    EXPECT_EQ(21000, adapter.GetCurBuild());
    // One query for each of the three calls above: the build was first unknown, then still
    // unknown, then 21000, which is below 21212.
    EXPECT_EQ(3, device.versionQueries);

    device.version = "R4.10Build21212";
    EXPECT_EQ(21212, adapter.GetCurBuild());
    EXPECT_EQ(21212, adapter.GetCurBuild());
    EXPECT_FALSE(adapter.CheckUpgrade());
    // Only the first call after the version changed asked the board. From then on 21212 equals the
    // package's build and the cached value answers.
    EXPECT_EQ(4, device.versionQueries);
}

// The maker upgrade through the adapter: reset by the board's reset line,
// the channel's reading off meanwhile, the board asked for its build again
// afterwards.
TEST(UpdateAdapter, UpgradesTheBoundBoardOverItsChannel) {
    FirmwareDir firmware;
    const std::string image = Pattern(3000);
    firmware.Put("korvan/fw_v1.2.345.pkg", image);
    testkit::PtyPair line;
    testkit::BootCodeSim sim(line, testkit::BootCodeSim::Family::kMaker, firmware.dir.path());
    const aht::UniqueFd fd = OpenSlave(line);
    FakeBoardDevice device(fd.get());
    // The board already reports the package's build. Upgrade still runs, because the decision
    // belongs to CheckUpgrade and is not repeated there.
    device.version = "FW v1.2.345";

    auto adapter = std::make_unique<CGnssUpdateAdapter>(firmware.Updater(Family::kKorvan));
    adapter->SetGnssDevice(&device);
    ASSERT_EQ(345, adapter->GetCurBuild());
    ASSERT_EQ(1, device.versionQueries);

    testkit::OutputCapture log(STDOUT_FILENO);
    const int result = adapter->Upgrade();
    const std::string output = log.Take();
    ASSERT_EQ(0, result) << output;
    EXPECT_NE(std::string::npos, output.find("# reset: \tmanual"));
    // The reset came through the device, so no command was written to the line.
    EXPECT_TRUE(sim.Commands().empty());
    EXPECT_EQ(1, device.resets);
    EXPECT_FALSE(device.readingAtReset);
    EXPECT_TRUE(device.reading);
    // The last block is filled up before it is sent, so the flashed file is compared with the
    // padded image.
    EXPECT_EQ(Padded(image), testkit::ReadFile(firmware.dir / "firmware.bin"));

    // The build was current before the upgrade, so the second query shows that the upgrade dropped
    // the cached value.
    EXPECT_EQ(345, adapter->GetCurBuild());
    EXPECT_EQ(2, device.versionQueries);

    // Once the adapter is destroyed, the global reset must no longer reach the device; the count
    // stays at 1.
    adapter.reset();
    GnssHwReset();
    EXPECT_EQ(1, device.resets);
}

}  // namespace
