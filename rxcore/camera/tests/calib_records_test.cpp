// The calibration records: loaded from the device information block for the
// library and the algorithm library's start, taken back after it, updated by
// the library's calibration callback.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <numeric>

#include "config/devinfo_format.h"
#include "config/disk_manager.h"
#include "logging/sys_path.h"
#include "vc_fixture.h"

namespace {

using testing::ElementsAreArray;
using testing::HasSubstr;
using vc_test::VcFixture;

// The 25 calibration values of a record, one after the other.
std::vector<double> Values(const CameraParameters& record) {
    // The three arrays are flattened as 4 intrinsics, 5 distortion values and 16 extrinsics, so 4
    // + 5 + 16 = 25. Width, height and type are left out, so two records of different size can
    // still compare as equal here.
    std::vector<double> values(record.intrinsics, record.intrinsics + 4);
    values.insert(values.end(), record.distortion, record.distortion + 5);
    values.insert(values.end(), record.extrinsics, record.extrinsics + 16);
    return values;
}

// The same 25 values as the device information store holds them.
std::vector<double> StoredValues(const CDeviceInfoStore& store, DevCamera_t camera) {
    // Starts zeroed, so a set that the store leaves untouched compares as zeros and not as
    // indeterminate values.
    CameraParameters record{};
    store.GetVisionPara(camera, VISION_PARA_INTRINSICS, record.intrinsics);
    store.GetVisionPara(camera, VISION_PARA_DISTORTION, record.distortion);
    store.GetVisionPara(camera, VISION_PARA_EXTRINSICS, record.extrinsics);
    return Values(record);
}

// Gives each array its own run of numbers, so a swapped array or a shifted element shows up in a
// comparison. Seed 1 gives intrinsics 1 to 4, distortion 11 to 15 and extrinsics 21 to 35 followed
// by 1. Two different seeds differ in each position but the last. Width and height stay 0.
CameraParameters Calibration(double seed, uint8_t type = 0) {
    CameraParameters record{};
    record.type = type;
    std::iota(record.intrinsics, record.intrinsics + 4, seed);
    std::iota(record.distortion, record.distortion + 5, seed + 10);
    std::iota(record.extrinsics, record.extrinsics + 16, seed + 20);
    // Overwrites the last value of the run, which would be seed + 35, with a fixed 1. It is
    // therefore the one position that cannot tell two seeds apart.
    record.extrinsics[15] = 1;
    return record;
}

// The counts 4, 5 and 16 must match the array lengths of CameraParameters, as the store gets plain
// pointers. The record's type and size are not passed on.
void PutCalibration(CDeviceInfoStore& store, DevCamera_t camera, const CameraParameters& record) {
    store.UpdateVisionPara(camera, VISION_PARA_INTRINSICS, record.intrinsics, 4);
    store.UpdateVisionPara(camera, VISION_PARA_DISTORTION, record.distortion, 5);
    store.UpdateVisionPara(camera, VISION_PARA_EXTRINSICS, record.extrinsics, 16);
}

// Owns what InitVcPhgParam puts into the options: the path is an array and needs delete[], the
// parameters are a single object and need delete. UpdateVcPhgParam sets both pointers to null, and
// deleting null does nothing, so the guard fits tests with and without that second call. It also
// runs when an ASSERT leaves the test early.
struct OptionsGuard {
    PhgLibInitOptions options{};
    ~OptionsGuard() {
        delete[] options.keyframe_folder_path;
        delete options.camera_param;
    }
};

class CalibRecordsTest : public VcFixture {};

TEST_F(CalibRecordsTest, InitHandsTheLibraryPathsCapabilitiesAndSerialAndLoadsBothRecords) {
    // Both cameras must be in the store before InitVcPhgParam, because that call loads the
    // records. The seeds 1 and 100 are far enough apart to show a mix-up of front and bottom.
    PutCalibration(*controller.devInfo, DEV_CAMERA_FRONT, Calibration(1));
    PutCalibration(*controller.devInfo, DEV_CAMERA_BOTTOM, Calibration(100));
    lib().keyframePath = "/oem/record/vision";
    OptionsGuard guard;
    testkit::OutputCapture log(STDOUT_FILENO);
    bridge().InitVcPhgParam(guard.options);

    const vc::VcInitParams& params = lib().initParams;
    EXPECT_EQ(params.survCap, 1);
    EXPECT_EQ(params.soCap, 2);
    EXPECT_EQ(params.appRootPath, rx::SysPath("/data/misc/korvan"));
    EXPECT_EQ(params.recordDirPath, rx::SysPath("/oem/record"));
    EXPECT_EQ(params.hlogDirPath, CDiskManager::GetDebugPath());
    EXPECT_EQ(params.serialNum, vc_test::CameraUnit().serial);
    EXPECT_EQ(params.reserved0, 0);
    EXPECT_EQ(params.reserved1, 25);

    const CameraParameters& front = bridge().FrontRecord();
    EXPECT_EQ(front.width, 1920);
    EXPECT_EQ(front.height, 1200);
    EXPECT_THAT(Values(front), ElementsAreArray(Values(Calibration(1))));
    EXPECT_EQ(bridge().BottomRecord().width, 1080);
    EXPECT_EQ(bridge().BottomRecord().height, 1920);
    EXPECT_THAT(Values(bridge().BottomRecord()), ElementsAreArray(Values(Calibration(100))));

    EXPECT_STREQ(guard.options.keyframe_folder_path, "/oem/record/vision");
    ASSERT_NE(guard.options.camera_param, nullptr);
    // The options must carry a copy of their own: the guard deletes it, which would be invalid for
    // a record that lives inside the bridge.
    EXPECT_NE(guard.options.camera_param, &front);
    EXPECT_THAT(Values(*guard.options.camera_param), ElementsAreArray(Values(front)));
    // Although both cameras are calibrated, the start stores just the front one in the library,
    // and without force. The updates in the later tests are stored with force.
    ASSERT_EQ(lib().stored.size(), 1U);
    EXPECT_EQ(lib().stored[0].camera, vc::VC_CAMERA_FRONT);
    EXPECT_FALSE(lib().stored[0].force);
    const std::string text = log.Take();
    EXPECT_THAT(text, HasSubstr("camera init param: path_log="));
    EXPECT_THAT(text, HasSubstr("camera=front, with=1920, height=1200, type=0"));
    // Last four extrinsics of seed 1: the run starts at 21, so index 12 holds 33, then 34 and 35,
    // and index 15 holds the fixed 1.
    EXPECT_THAT(text, HasSubstr("transfermation----[33.000000, 34.000000, 35.000000, 1.000000]"));
}

TEST_F(CalibRecordsTest, SurveySizeVariablesSetTheFrontRecordOnly) {
    // Has to be in the environment before InitVcPhgParam, which fills in the sizes. They replace
    // the default 1920 x 1200 of the front record, while the bottom one keeps its width.
    setenv("CAMERA_SURV_WIDTH", "640", 1);
    setenv("CAMERA_SURV_HEIGHT", "400", 1);
    OptionsGuard guard;
    bridge().InitVcPhgParam(guard.options);
    EXPECT_EQ(bridge().FrontRecord().width, 640);
    EXPECT_EQ(bridge().FrontRecord().height, 400);
    EXPECT_EQ(bridge().BottomRecord().width, 1080);
}

TEST_F(CalibRecordsTest, UncalibratedFrontCameraStartsTheAlgorithmLibraryWithoutParameters) {
    // No PutCalibration comes first, so the front camera has no values to hand over. The options
    // then keep a null camera_param, and the library is not asked to store anything.
    OptionsGuard guard;
    testkit::OutputCapture log(STDOUT_FILENO);
    bridge().InitVcPhgParam(guard.options);
    EXPECT_EQ(guard.options.camera_param, nullptr);
    EXPECT_TRUE(lib().stored.empty());
    EXPECT_THAT(log.Take(), HasSubstr("PtrPhglibInit: front camera_param is null"));
}

TEST(CalibRecordsWithoutStoreTest, LibraryGetsNoCapabilitiesAndNoSerial) {
    // Built by hand without the fixture. The bridge uses the controller through a pointer, so the
    // controller is declared first and outlives it, as destruction runs in reverse order.
    testkit::SysRoot root;
    FakeVcController controller;
    CKorvanVc bridge(&controller, fake_vc::Table(), vc_test::TestClock());
    OptionsGuard guard;
    bridge.InitVcPhgParam(guard.options);
    EXPECT_EQ(fake_vc::Lib().initParams.survCap, 0);
    EXPECT_EQ(fake_vc::Lib().initParams.soCap, 0);
    EXPECT_EQ(fake_vc::Lib().initParams.serialNum, "");
    // With nothing to load from, the 25 values are zeros and the algorithm library is again
    // started without parameters.
    EXPECT_THAT(Values(bridge.FrontRecord()), ElementsAreArray(std::vector<double>(25, 0.0)));
    EXPECT_EQ(guard.options.camera_param, nullptr);
}

TEST_F(CalibRecordsTest, ParametersWithinTheToleranceAreNoChange) {
    PutCalibration(*controller.devInfo, DEV_CAMERA_FRONT, Calibration(1));
    OptionsGuard guard;
    bridge().InitVcPhgParam(guard.options);
    // InitVcPhgParam has already stored the front record once, so the list is emptied to show just
    // what UpdateVcPhgParam adds.
    lib().stored.clear();
    // The pointer can be followed because the front camera was calibrated above; without that it
    // would be null. The intrinsics move from 1 to 1.000000001 and so on, which still counts as
    // unchanged.
    for (double& value : guard.options.camera_param->intrinsics) {
        value += 1e-9;
    }
    // A copy of the whole partition, so that a write to any part of it would be noticed, not just
    // one to the front camera's sets.
    const std::string flashBefore = testkit::ReadFile(root.at(devinfo::kPartitionPath));
    testkit::OutputCapture log(STDOUT_FILENO);
    bridge().UpdateVcPhgParam(guard.options);
    EXPECT_THAT(log.Take(), HasSubstr("camera param no change"));
    EXPECT_TRUE(lib().stored.empty());
    EXPECT_EQ(testkit::ReadFile(root.at(devinfo::kPartitionPath)), flashBefore);
    // The options are given up even when nothing changed: both pointers are null afterwards and
    // the guard has nothing left to delete.
    EXPECT_EQ(guard.options.camera_param, nullptr);
    EXPECT_EQ(guard.options.keyframe_folder_path, nullptr);
}

TEST_F(CalibRecordsTest, RefinedParametersUpdateTheFrontCameraEverywhere) {
    PutCalibration(*controller.devInfo, DEV_CAMERA_FRONT, Calibration(1));
    OptionsGuard guard;
    bridge().InitVcPhgParam(guard.options);
    lib().stored.clear();
    *guard.options.camera_param = Calibration(7);
    bridge().UpdateVcPhgParam(guard.options);
    EXPECT_THAT(Values(bridge().FrontRecord()), ElementsAreArray(Values(Calibration(7))));
    ASSERT_EQ(lib().stored.size(), 1U);
    EXPECT_EQ(lib().stored[0].camera, vc::VC_CAMERA_FRONT);
    EXPECT_TRUE(lib().stored[0].force);
    // The temporary store is separate from the controller's, so matching values show that the
    // update reached the flash and not just the memory of the running store.
    EXPECT_THAT(StoredValues(CDeviceInfoStore(), DEV_CAMERA_FRONT), ElementsAreArray(Values(Calibration(7))));
    EXPECT_EQ(guard.options.camera_param, nullptr);
}

TEST_F(CalibRecordsTest, BottomCalibrationFromTheLibraryIsFlushedAndStored) {
    Started();
    // Both snapshots must be taken before the callback: one proves that the bottom record really
    // changed, the other that the front camera's sets on the flash did not.
    const auto bottomBefore = Values(bridge().BottomRecord());
    const auto frontOnFlash = StoredValues(CDeviceInfoStore(), DEV_CAMERA_FRONT);
    testkit::OutputCapture log(STDOUT_FILENO);
    EXPECT_TRUE(lib().host.updateCameraCalibParam(vc::VC_CAMERA_BOTTOM, Calibration(50)));
    EXPECT_THAT(Values(bridge().BottomRecord()), ElementsAreArray(Values(Calibration(50))));
    EXPECT_NE(Values(bridge().BottomRecord()), bottomBefore);
    // A fresh store reads the new sets of camera 2 back from the flash.
    const CDeviceInfoStore reread;
    EXPECT_THAT(StoredValues(reread, DEV_CAMERA_BOTTOM), ElementsAreArray(Values(Calibration(50))));
    EXPECT_THAT(StoredValues(reread, DEV_CAMERA_FRONT), ElementsAreArray(frontOnFlash));
    ASSERT_EQ(lib().stored.size(), 1U);
    EXPECT_EQ(lib().stored[0].camera, vc::VC_CAMERA_BOTTOM);
    EXPECT_TRUE(lib().stored[0].force);
    EXPECT_THAT(Values(lib().stored[0].parameters), ElementsAreArray(Values(Calibration(50))));
    const std::string text = log.Take();
    EXPECT_THAT(text, HasSubstr("camera parameter updated: 2"));
    EXPECT_THAT(text, HasSubstr("update emmc camera param"));
}

TEST_F(CalibRecordsTest, UnsupportedModelOnlyStoresTheUnchangedRecord) {
    Started();
    const auto bottomBefore = Values(bridge().BottomRecord());
    const std::string flashBefore = testkit::ReadFile(root.at(devinfo::kPartitionPath));
    testkit::OutputCapture log(STDOUT_FILENO);
    // Same values as in the test before, but with type 1 instead of 0. The callback still answers
    // true, yet neither the record nor the partition takes the values.
    EXPECT_TRUE(lib().host.updateCameraCalibParam(vc::VC_CAMERA_BOTTOM, Calibration(50, 1)));
    EXPECT_THAT(Values(bridge().BottomRecord()), ElementsAreArray(bottomBefore));
    EXPECT_EQ(testkit::ReadFile(root.at(devinfo::kPartitionPath)), flashBefore);
    ASSERT_EQ(lib().stored.size(), 1U);
    // What reaches the library is the bridge's old record, not the refused one, and it is stored
    // with force.
    EXPECT_THAT(Values(lib().stored[0].parameters), ElementsAreArray(bottomBefore));
    EXPECT_TRUE(lib().stored[0].force);
    EXPECT_THAT(log.Take(), testing::Not(HasSubstr("update emmc camera param")));
}

TEST_F(CalibRecordsTest, FailedFlushIsReportedAsFailure) {
    Started();
    // The partition cannot be opened for writing any more.
    std::filesystem::remove(root.at(devinfo::kPartitionPath));
    // A directory in place of the file makes opening for writing fail even for root, whom file
    // permissions would not stop.
    std::filesystem::create_directory(root.at(devinfo::kPartitionPath));
    testkit::OutputCapture log(STDOUT_FILENO);
    EXPECT_FALSE(bridge().UpdateCameraCalibParam_f(Calibration(3)));
    // The record in memory and the library take the new values although the flush fails; nothing
    // is rolled back. The false result therefore does not mean that the old calibration is still
    // in use.
    EXPECT_THAT(Values(bridge().FrontRecord()), ElementsAreArray(Values(Calibration(3))));
    EXPECT_EQ(lib().stored.size(), 1U);
    EXPECT_THAT(log.Take(), HasSubstr("calibration not written"));
}

}  // namespace
