/*
 * Runs the store against a partition file below a test root. Tests put images at copies 0 and 5,
 * build a store, and compare its getters, its log on standard output and the bytes in the file
 * with what they expect. Because a store reads the partition in its constructor alone, the copies
 * have to be in place before it is built. Several tests also call CopyHolds and CheckSysValid
 * directly, to tell a bad checksum from differing content.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <numeric>

#include "config/device_info_store.h"
#include "devinfo_copy.h"
#include "devinfo_test_util.h"
#include "testkit/output_capture.h"

using namespace devinfo_test;
using testkit::OutputCapture;

namespace {

// Neither of the two known cameras, to reach the null result of CameraCalib.
const auto kCamera3 = static_cast<DevCamera_t>(3);

class DeviceInfoStoreTest : public ::testing::Test {
protected:
    // Must stay before partition, which is constructed from it and has to be destroyed first.
    testkit::SysRoot root;
    PartitionFile partition{root};
    // The two images differ in serial, part number and the number passed last, so a store that
    // mixed records of both copies would be noticed.
    const devinfo::Image primary = MakeImage("QRS2231234567", "627XYZ01234", 1.0);
    const devinfo::Image backup = MakeImage("BKP1450000042", "598AB0993G6", 2.0);

    // Compares two records byte for byte and the third through its bottom extrinsics. A failing
    // ASSERT_EQ leaves this helper alone, and the calling test goes on.
    static void ExpectRecordsOf(const CDeviceInfoStore& store, const devinfo::Image& image) {
        EXPECT_TRUE(SameBytes(store.GetSysInfo(), &image.sysInfo, sizeof image.sysInfo));
        EXPECT_TRUE(SameBytes(store.GetSysCfg(), &image.sysCfg, sizeof image.sysCfg));
        double bottomExtrinsics[16];
        ASSERT_EQ(16, store.GetVisionPara(DEV_CAMERA_BOTTOM, VISION_PARA_EXTRINSICS, bottomExtrinsics));
        EXPECT_TRUE(SameBytes(bottomExtrinsics, image.sysCfg2.bottom.extrinsics, sizeof bottomExtrinsics));
    }
};

TEST_F(DeviceInfoStoreTest, LoadsThePrimaryAndLeavesTheBackupUntouchedUntilFlushed) {
    partition.PutCopy(0, primary);
    partition.PutCopy(5, backup);
    const std::string backupBefore = partition.CopyBytes(5);

    CDeviceInfoStore store;
    ExpectRecordsOf(store, primary);
    // Loading must not write, even though the backup holds different data at this point.
    EXPECT_TRUE(backupBefore == partition.CopyBytes(5));

    // The store runs from copy 0, so copy 5 is written first and copy 0 after it; both end up with
    // the image of the primary.
    ASSERT_EQ(0, store.FlushInfo());
    // Both copies: every record at its chunk, zeros behind, the reserved
    // record carried through as read.
    EXPECT_TRUE(ExpectedCopyBytes(primary) == partition.CopyBytes(5));
    EXPECT_TRUE(ExpectedCopyBytes(primary) == partition.CopyBytes(0));
}

TEST_F(DeviceInfoStoreTest, AnInvalidPrimarySystemInformationLoadsEveryRecordOfTheBackup) {
    struct Case {
        const char* what;
        void (*spoil)(devinfo::Image&);
    };
    // The magic cases reseal the record, so its checksum is right and the magic alone must cause
    // the refusal. The first case is the reverse: good magic, wrong checksum.
    const Case cases[] = {
        {"wrong checksum", [](devinfo::Image& i) { i.sysInfo.crc ^= 1; }},
        {"magic byte 0", [](devinfo::Image& i) { i.sysInfo.magic[0] = 'k'; Reseal(i.sysInfo); }},
        {"magic byte 3", [](devinfo::Image& i) { i.sysInfo.magic[3] = 'Z'; Reseal(i.sysInfo); }},
        {"blank", [](devinfo::Image& i) { i = devinfo::Image{}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        devinfo::Image spoiled = primary;
        c.spoil(spoiled);
        // Both copies are put again in each round, because the flush at the end of the round
        // before has overwritten them.
        partition.PutCopy(0, spoiled);
        partition.PutCopy(5, backup);

        OutputCapture out(STDOUT_FILENO);
        CDeviceInfoStore store;
        EXPECT_NE(std::string::npos, out.Take().find("Get sysinfo from sector: 5"));
        ExpectRecordsOf(store, backup);
        // The last character of the backup part number, '6', decodes to 12, which shows that the
        // hardware settings follow the copy that was loaded.
        EXPECT_EQ(12, store.GnssBoard());
        EXPECT_EQ(115200, store.RadioSBaud());

        // Copy 0 is now the one not current: written first, then copy 5.
        ASSERT_EQ(0, store.FlushInfo());
        EXPECT_TRUE(ExpectedCopyBytes(backup) == partition.CopyBytes(0));
        EXPECT_TRUE(ExpectedCopyBytes(backup) == partition.CopyBytes(5));
    }
}

TEST_F(DeviceInfoStoreTest, AChecksumMismatchIsLogged) {
    devinfo::Image spoiled = primary;
    // The checksum field lies outside the bytes it covers, so the computed value remains that of
    // the untouched primary.
    spoiled.sysInfo.crc = 0x1234;
    partition.PutCopy(0, spoiled);
    OutputCapture out(STDOUT_FILENO);
    CDeviceInfoStore store;
    const std::string log = out.Take();
    // 124 is the offset of crc in the record. The calculated value belongs to the exact contents
    // of primary, so changing that image means changing this number.
    EXPECT_NE(std::string::npos, log.find("CRC Mismatch: 0x1234, len: 124, calc: 0x2818b77d")) << log;
}

TEST_F(DeviceInfoStoreTest, FlushWithInvalidSystemInformationNeverWritesTheCurrentCopy) {
    // With no valid system information in either copy, the store ends up on copy 5 and keeps its
    // records.
    devinfo::Image stale = backup;
    stale.sysInfo.crc ^= 1;
    partition.PutCopy(5, stale);
    const std::string currentBefore = partition.CopyBytes(5);

    CDeviceInfoStore store;
    ExpectRecordsOf(store, stale);  // the records of copy 5 stay as read
    // This is the default, since extractSysInfo runs for a valid record only.
    EXPECT_EQ(2, store.DeviceModel());
    const TiltCalibData_tag calib{20240102, 1, 2, 3, 4, 5, 6};
    ASSERT_EQ(0, store.UpdateTiltCalibData(&calib));

    OutputCapture out(STDOUT_FILENO);
    // Copy 0 is written twice, and both times CopyHolds refuses it for the checksum. currentCopy_
    // therefore stays at 5, and the loop gives up with none verified.
    EXPECT_EQ(-1, store.FlushInfo());
    EXPECT_NE(std::string::npos, out.Take().find("Flush info to EMMC failed: 0 of 2 copies verified"));
    EXPECT_TRUE(currentBefore == partition.CopyBytes(5));
    // The bytes did reach copy 0, including the new tilt calibration; it was the verification that
    // failed.
    devinfo::Image written = stale;
    written.sysCfg.tiltCalib = calib;
    EXPECT_TRUE(ExpectedCopyBytes(written) == partition.CopyBytes(0));
}

// Reads fail and leave zeroed records, so the getters return their fallbacks and the hardware
// settings stay as they were initialised.
TEST_F(DeviceInfoStoreTest, WithoutAPartitionEverythingKeepsItsDefault) {
    std::filesystem::remove(partition.path());
    CDeviceInfoStore store;
    EXPECT_EQ("", store.GetSerial());
    EXPECT_EQ("null", store.GetProdNum());
    EXPECT_EQ("00000000", store.GetDeviceID());
    EXPECT_EQ("Unknown", store.GetHwInfo());
    EXPECT_FALSE(store.CheckSysCfg());
    EXPECT_FALSE(store.CheckSysCfg2());
    const int values[] = {store.DeviceVendor(), store.DeviceModel(), store.ModemModule(), store.RadioModule(),
                          store.RadioSBaud(),   store.GnssBoard(),   store.ImuModule()};
    // The parentheses around the vector are needed: the macro would otherwise split its argument
    // at the commas inside the braces.
    EXPECT_EQ((std::vector<int>{0, 2, 6, 4, 38400, 1, 5}), std::vector<int>(std::begin(values), std::end(values)));
    EXPECT_EQ(0u, store.GetVcSoCap());
    EXPECT_FALSE(store.GetVcSurvCap());

    EXPECT_EQ(-1, store.FlushInfo());
    // The partition is opened without O_CREAT, so a flush must not leave a new file behind.
    EXPECT_FALSE(std::filesystem::exists(partition.path()));
}

TEST_F(DeviceInfoStoreTest, IdentityGettersReadTheSystemInformation) {
    struct Case {
        const char* serial;
        const char* partNo;
        const char* hwVersion;
        const char* expectSerial;
        const char* expectPartNo;
        const char* deviceId;
        unsigned year;
        unsigned week;
        unsigned mfgSerial;
        const char* expectHw;
    };
    // In the second serial, position 3 holds 9, positions 4 and 5 hold "ZZ" and so give week 0,
    // and positions 6 to 10 hold 54321. The third starts with '-', which empties the serial and
    // zeroes the numbers, while the device ID is still built from its characters.
    const Case cases[] = {
        {"QRS2231234567", "627XYZ01234", "V1.0", "QRS2231234567", "627XYZ01234", "QRS12345", 2, 23, 12345, "V1.0"},
        // full-width fields carry no NUL and come back whole
        {"ABC9ZZ54321OPQRS", "1234567890ABCDEF", "HW-12345", "ABC9ZZ54321OPQRS", "1234567890ABCDEF", "ABC54321", 9,
         0, 54321, "HW-12345"},
        {"-QR2231234567", "_x", "", "", "null", "-QR12345", 0, 0, 0, "Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        partition.PutCopy(0, MakeImage(c.serial, c.partNo, 1.0, c.hwVersion));
        CDeviceInfoStore store;
        EXPECT_EQ(c.expectSerial, store.GetSerial());
        EXPECT_EQ(c.expectPartNo, store.GetProdNum());
        EXPECT_EQ(c.deviceId, store.GetDeviceID());
        EXPECT_EQ(c.year, store.InventYear());
        EXPECT_EQ(c.week, store.InventWeek());
        EXPECT_EQ(c.mfgSerial, store.MfgSerial());
        EXPECT_EQ(c.expectHw, store.GetHwInfo());
    }
}

TEST_F(DeviceInfoStoreTest, SetSysInfoTakesOnlyAValidForeignRecord) {
    partition.PutCopy(0, primary);
    CDeviceInfoStore store;
    SysInfo_tag spoiled = backup.sysInfo;
    spoiled.crc ^= 1;
    EXPECT_EQ(-1, store.SetSysInfo(nullptr));
    // The store's own record is valid, so it is the comparison of addresses that refuses it.
    EXPECT_EQ(-1, store.SetSysInfo(store.GetSysInfo()));
    EXPECT_EQ(-1, store.SetSysInfo(&spoiled));
    // Three refused calls must have left the loaded serial in place.
    EXPECT_EQ("QRS2231234567", store.GetSerial());
    EXPECT_EQ(0, store.SetSysInfo(&backup.sysInfo));
    EXPECT_EQ("BKP1450000042", store.GetSerial());
}

TEST_F(DeviceInfoStoreTest, ConfigurationUpdatesRepairAnInvalidRecordFirst) {
    devinfo::Image image = primary;
    // Clearing the record removes its magic, so the first update has to rebuild it.
    image.sysCfg = SysCfg_tag{};
    partition.PutCopy(0, image);
    CDeviceInfoStore store;
    ASSERT_FALSE(store.CheckSysCfg());

    const TiltCalibData_tag calib{20240102, 0.1, 0.2, 0.3, 1.5, 2.5, 3.5};
    ASSERT_EQ(0, store.UpdateTiltCalibData(&calib));
    // Starts from zero, as the store does on repair, so the comparison also proves that nothing
    // else was filled in.
    SysCfg_tag expected{};
    std::memcpy(expected.magic, "KVNS", 4);
    expected.tiltCalib = calib;
    EXPECT_TRUE(SameBytes(&expected, store.GetSysCfg(), sizeof expected));
    TiltCalibData_tag out{};
    ASSERT_EQ(0, store.GetTiltCalibData(&out));
    EXPECT_TRUE(SameBytes(&calib, &out, sizeof out));

    ASSERT_EQ(0, store.UpdateRadioFreqList(&primary.sysCfg.radioFreqList));
    expected.radioFreqList = primary.sysCfg.radioFreqList;
    // By now the magic is valid, so the second update must not reset the record: the tilt
    // calibration set before is still expected.
    EXPECT_TRUE(SameBytes(&expected, store.GetSysCfg(), sizeof expected));

    EXPECT_EQ(-1, store.UpdateTiltCalibData(nullptr));
    // These calls pass the exact part of the record that the update would replace, and so must be
    // refused.
    EXPECT_EQ(-1, store.UpdateTiltCalibData(&store.GetSysCfg()->tiltCalib));
    EXPECT_EQ(-1, store.UpdateRadioFreqList(&store.GetSysCfg()->radioFreqList));
    EXPECT_EQ(-1, store.UpdateSysCfg(store.GetSysCfg()));
    EXPECT_EQ(-1, store.GetTiltCalibData(nullptr));
    ASSERT_EQ(0, store.UpdateSysCfg(&backup.sysCfg));
    EXPECT_TRUE(SameBytes(&backup.sysCfg, store.GetSysCfg(), sizeof expected));
}

TEST_F(DeviceInfoStoreTest, GetVisionParaCopiesOneSetOfAKnownCamera) {
    partition.PutCopy(0, primary);
    CDeviceInfoStore store;
    // One element more than the largest set, to show that nothing is written behind the 16 values.
    double out[17] = {};
    ASSERT_EQ(16, store.GetVisionPara(DEV_CAMERA_BOTTOM, VISION_PARA_EXTRINSICS, out));
    // The fixed offsets pin the layout of the stored record: 16 doubles make 128 bytes here, and 5
    // make 40 further down.
    EXPECT_TRUE(SameBytes(out, reinterpret_cast<const char*>(&primary.sysCfg2) + 896, 128));
    EXPECT_EQ(0.0, out[16]);
    ASSERT_EQ(5, store.GetVisionPara(DEV_CAMERA_FRONT, VISION_PARA_DISTORTION, out));
    EXPECT_TRUE(SameBytes(out, reinterpret_cast<const char*>(&primary.sysCfg2) + 648, 40));
    // Type 4 names no set, so ParamSet returns an empty span and the count is 0.
    EXPECT_EQ(0, store.GetVisionPara(DEV_CAMERA_FRONT, 4, out));

    OutputCapture log(STDOUT_FILENO);
    EXPECT_EQ(0, store.GetVisionPara(kCamera3, VISION_PARA_INTRINSICS, out));
    EXPECT_NE(std::string::npos, log.Take().find("camera id invalid: 3"));
}

TEST_F(DeviceInfoStoreTest, UpdateVisionParaCopiesAtMostTheSizeOfTheSet) {
    struct Case {
        DevCamera_t camera;
        int type;
        int count;
        int replaced;  // leading values of that set that change
    };
    // The first case offers 20 values to a set of 4, the second replaces 3 of 5 and keeps the
    // rest. A negative count, an unknown type and an unknown camera must change nothing, and the
    // call still returns 0.
    const Case cases[] = {
        {DEV_CAMERA_FRONT, VISION_PARA_INTRINSICS, 20, 4},
        {DEV_CAMERA_BOTTOM, VISION_PARA_DISTORTION, 3, 3},
        {DEV_CAMERA_BOTTOM, VISION_PARA_EXTRINSICS, 16, 16},
        {DEV_CAMERA_FRONT, VISION_PARA_EXTRINSICS, -1, 0},
        {DEV_CAMERA_BOTTOM, 4, 4, 0},
        {kCamera3, VISION_PARA_INTRINSICS, 4, 0},
    };
    double values[20];
    std::iota(std::begin(values), std::end(values), 100.0);
    partition.PutCopy(0, primary);
    // Never updated, so it supplies the values from before each change.
    const CDeviceInfoStore reference;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.camera << "/" << c.type << " x" << c.count);
        // Each case loads afresh and nothing is flushed, so no case sees the changes of another.
        CDeviceInfoStore store;
        EXPECT_EQ(0, store.UpdateVisionPara(c.camera, c.type, values, c.count));
        for (DevCamera_t camera : {DEV_CAMERA_FRONT, DEV_CAMERA_BOTTOM}) {
            for (int type : {VISION_PARA_INTRINSICS, VISION_PARA_DISTORTION, VISION_PARA_EXTRINSICS}) {
                double before[16];
                double after[16];
                const int size = reference.GetVisionPara(camera, type, before);
                ASSERT_EQ(size, store.GetVisionPara(camera, type, after));
                const bool target = camera == c.camera && type == c.type;
                for (int i = 0; i < size; ++i) {
                    // Only the leading values of the addressed set may take the new numbers, 100
                    // upwards; the loops also visit the other sets of both cameras to show that
                    // they are unchanged.
                    EXPECT_EQ(target && i < c.replaced ? values[i] : before[i], after[i]) << camera << type << i;
                }
            }
        }
    }
}

TEST_F(DeviceInfoStoreTest, UpdateVisionParaRepairsAnInvalidRecordAndLogsABadCamera) {
    devinfo::Image image = primary;
    // One wrong byte of the magic is enough, and the old calibration behind it is still there, so
    // the test can tell whether the repair wipes it.
    image.sysCfg2.magic[1] = 'X';
    partition.PutCopy(0, image);
    CDeviceInfoStore store;
    ASSERT_FALSE(store.CheckSysCfg2());

    OutputCapture out(STDOUT_FILENO);
    const double intrinsics[4] = {1, 2, 3, 4};
    // The camera is unknown, yet the record is reset first, which is why both messages appear and
    // the magic is valid afterwards.
    EXPECT_EQ(0, store.UpdateVisionPara(kCamera3, VISION_PARA_INTRINSICS, intrinsics, 4));
    const std::string log = out.Take();
    EXPECT_NE(std::string::npos, log.find("Invalid syscfg2 info, memset.")) << log;
    EXPECT_NE(std::string::npos, log.find("camera id error: 3")) << log;
    EXPECT_TRUE(store.CheckSysCfg2());

    EXPECT_EQ(0, store.UpdateVisionPara(DEV_CAMERA_FRONT, VISION_PARA_INTRINSICS, intrinsics, 4));
    ASSERT_EQ(0, store.FlushInfo());
    // Everything but the magic and the four new intrinsics must be zero, so no value of the old
    // calibration survives.
    SysCfg_n_tag expected{};
    std::memcpy(expected.magic, "KVNS", 4);
    std::copy(std::begin(intrinsics), std::end(intrinsics), expected.front.intrinsics);
    const devinfo::Image written = partition.ReadImage(0);
    EXPECT_TRUE(SameBytes(&expected, &written.sysCfg2, sizeof expected));
}

TEST_F(DeviceInfoStoreTest, AReadBackMustMatchEveryRecord) {
    partition.PutCopy(5, primary);
    EXPECT_TRUE(devinfo::CopyHolds(5, primary));
    for (const auto& record : devinfo::kCopyLayout) {
        SCOPED_TRACE(record.name);
        devinfo::Image differing = primary;
        // Flips one bit near the end of the record, so a comparison that stopped early would miss
        // it.
        reinterpret_cast<char*>(&differing)[record.imageOffset + record.size - 9] ^= 0x40;
        Reseal(differing.sysInfo);  // still valid: only the comparison can tell
        partition.PutCopy(5, differing);
        EXPECT_TRUE(devinfo::CheckSysValid(&differing.sysInfo));
        EXPECT_FALSE(devinfo::CopyHolds(5, primary));
    }
    devinfo::Image invalid = primary;
    // Here the copy equals the image it is compared with, so only the checksum can make CopyHolds
    // refuse it.
    invalid.sysInfo.crc ^= 1;
    partition.PutCopy(5, invalid);
    EXPECT_FALSE(devinfo::CopyHolds(5, invalid));
}

TEST_F(DeviceInfoStoreTest, AFailedWriteLeavesTheOtherCopyAsItWas) {
    const TiltCalibData_tag calib{20250101, 9, 9, 9, 9, 9, 9};
    for (const auto& record : devinfo::kCopyLayout) {
        SCOPED_TRACE(record.name);
        partition.PutCopy(0, primary);
        partition.PutCopy(5, primary);
        const std::string primaryBefore = partition.CopyBytes(0);

        OutputCapture out(STDOUT_FILENO);
        // Writes from the start of this record's chunk in copy 5 on fail. Copy
        // 5 goes first, and while it cannot be verified copy 0 is not touched.
        const int status = RunInChild([&] {
            const rlim_t limit = devinfo::CopyOffset(5) + record.chunkOffset;
            const rlimit fileSize{limit, limit};
            // A write beyond the limit raises SIGXFSZ, which ends the process by default. With the
            // signal ignored, the write fails with an error that the store can handle.
            std::signal(SIGXFSZ, SIG_IGN);
            if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) {
                return 2;
            }
            CDeviceInfoStore store;
            store.UpdateTiltCalibData(&calib);
            // Status 0 means the flush failed as intended, 1 that it unexpectedly succeeded, and 2
            // that the limit could not be set.
            return store.FlushInfo() == -1 ? 0 : 1;
        });
        const std::string log = out.Take();
        EXPECT_EQ(0, status);
        // The log names the record whose chunk lies at the limit, which shows that this step
        // failed after its last attempt.
        EXPECT_NE(std::string::npos, log.find(std::string("[ERROR]:") + record.name + " flush failed, need rewrite"))
            << log;
        EXPECT_TRUE(primaryBefore == partition.CopyBytes(0));

        // A new store must still find the old primary, without the calibration that the child
        // tried to save.
        CDeviceInfoStore reloaded;
        ExpectRecordsOf(reloaded, primary);
    }
}

}  // namespace
