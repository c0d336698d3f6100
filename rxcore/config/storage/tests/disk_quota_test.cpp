/*
 * Checks how the disk is shared out between debug data and recordings, when a static recording may
 * start, and which external disk is taken for recording. The quota tests replace the disk
 * statistics with fixed figures and set the size reported for a directory by its path, so limits
 * of several gigabytes need no real data. The disk tests use plain directories under /run/media as
 * mounts.
 */
#include <gtest/gtest.h>

#include "config/disk_manager.h"
#include "storage_fixture.h"

namespace {

using storage_test::StorageTest;
namespace fs = std::filesystem;

// The asked values go to SetDiskPersent; the percent values are the shares that must be in force
// afterwards.
struct QuotaCase {
    const char* name;
    unsigned debugAsked;
    unsigned recordAsked;
    int64_t debugPercent;
    int64_t recordPercent;
};

// Test listings show the case by its name.
void PrintTo(const QuotaCase& c, std::ostream* os) { *os << c.name; }

class Quotas : public StorageTest, public ::testing::WithParamInterface<QuotaCase> {};

TEST_P(Quotas, DivideTheDiskIntoDebugAndRecordShares) {
    constexpr int64_t total = 1'000'000;
    // Of 1,000,000 bytes 400,000 are free, so 600,000 are used; less 300,000 of recordings and
    // 50,000 of inner storage, 250,000 count as debug data.
    storage_test::FixedDiskStatistics& figures = InitWithFigures(total, 400'000, 60);
    figures.sizes[At("/oem/record")] = 300'000;
    figures.sizes[At("/oem/INNER")] = 50'000;

    CDiskManager::SetDiskPersent(GetParam().debugAsked, GetParam().recordAsked);
    CDiskStat stat;
    CDiskManager::StatisticDisk(stat);

    EXPECT_EQ(60u, stat.usage);
    EXPECT_EQ(300'000, stat.recordUsed);
    EXPECT_EQ(250'000, stat.debugUsed);  // used, less recordings and inner storage
    // A share can be overdrawn: 20 percent is 200,000, which gives -50,000. The free sizes must
    // therefore stay signed and must not be cut off at zero.
    EXPECT_EQ(total * GetParam().debugPercent / 100 - 250'000, stat.debugFree);
    EXPECT_EQ(total * GetParam().recordPercent / 100 - 300'000, stat.recordFree);
    EXPECT_EQ(stat.recordFree, CDiskManager::GetRecordDirFreeSize());
}

// A zero leaves that share as it was. A sum of 90 is the highest accepted; at 91 both requests are
// dropped. A debug request of 100 is ignored on its own, and the 50 for recordings still counts.
INSTANTIATE_TEST_SUITE_P(Storage, Quotas,
                         ::testing::Values(QuotaCase{"ZeroKeepsBoth", 0, 0, 20, 70},
                                           QuotaCase{"Sum90IsTaken", 30, 60, 30, 60},
                                           QuotaCase{"Sum91ChangesNothing", 30, 61, 20, 70},
                                           QuotaCase{"HundredKeepsTheDebugShare", 100, 50, 20, 50}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StorageTest, StaticRecordingNeedsMoreThan2147483647FreeRecordBytes) {
    constexpr unsigned long long total = 10'000'000'000;
    storage_test::FixedDiskStatistics& figures = InitWithFigures(total, total, 0);
    // 70 is the record share in force when none was set, here 7,000,000,000 bytes.
    const unsigned long long quota = total * 70 / 100;

    // Leaves exactly 2147483647 bytes, which is not yet enough; one byte more below allows the
    // start.
    figures.sizes[At("/oem/record")] = quota - 2147483647;
    EXPECT_EQ(2147483647, CDiskManager::GetRecordDirFreeSize());
    EXPECT_FALSE(CDiskManager::CheckStaticStart());

    figures.sizes[At("/oem/record")] = quota - 2147483648;
    EXPECT_TRUE(CDiskManager::CheckStaticStart());
}

TEST_F(StorageTest, WithoutCameraLibraryRecordingStopsAtOwnThreshold) {
    EXPECT_FALSE(CDiskManager::IsUseExtUsb());
    EXPECT_EQ(1258291, CDiskManager::GetRecordStopThreshold());
}

// An empty found means that none of the mounts may be chosen.
struct UsbCase {
    std::string name;
    std::vector<std::string> mounts;
    std::string found;
};

// Test listings show the case by its name.
void PrintTo(const UsbCase& c, std::ostream* os) { *os << c.name; }

class UsbDisk : public StorageTest, public ::testing::WithParamInterface<UsbCase> {};

TEST_P(UsbDisk, IsTheFirstSdaOrSdbMountButNotTheLogDownloadDisk) {
    for (const std::string& mount : GetParam().mounts) {
        fs::create_directories(root.at("/run/media/" + mount));
    }
    // Asking for the external disk is not enough: IsUseExtUsb stays false unless a fitting mount
    // is found.
    CDiskManager::SetUseExtUsb(true);

    const bool found = !GetParam().found.empty();
    EXPECT_EQ(found, CDiskManager::IsUseExtUsb());
    EXPECT_EQ(found, CDiskManager::IsExtusbExist());
    if (found) {
        const std::string disk = At("/run/media/" + GetParam().found);
        EXPECT_EQ(disk, CDiskManager::SearchExtUsbPath());
        EXPECT_EQ(disk + "/record", CDiskManager::GetExtUsbRecordPath());
        // The record folder was not laid out above, so the manager must have created it.
        EXPECT_TRUE(fs::is_directory(disk + "/record"));
        EXPECT_EQ(1258291, CDiskManager::GetRecordStopThreshold());
    } else {
        EXPECT_EQ("", CDiskManager::GetExtUsbRecordPath());
    }
}

// The match is not tied to the start of the name: "usb-sda4" is accepted. "GNSS_U-sda1" contains
// sda too but is passed over, even when it is the only disk.
INSTANTIATE_TEST_SUITE_P(Storage, UsbDisk,
                         ::testing::Values(UsbCase{"OnlyTheLogDownloadDisk", {"GNSS_U-sda1"}, ""},
                                           UsbCase{"BesideTheLogDownloadDisk", {"GNSS_U-sda1", "sdb1"}, "sdb1"},
                                           UsbCase{"OtherDisks", {"sdc1", "cdrom"}, ""},
                                           UsbCase{"LabelledDisk", {"usb-sda4"}, "usb-sda4"},
                                           UsbCase{"NoMediaDirectory", {}, ""}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
