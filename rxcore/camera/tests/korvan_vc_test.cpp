// Start and stop of the hardware layer and the library, the callbacks the
// bridge registers and what they answer, and the forwarding calls.

#include <cstdlib>

#include "vc_fixture.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using vc_test::VcFixture;

using CameraStartTest = VcFixture;

TEST_F(CameraStartTest, StartsLayerThenLibraryThenRegistersThirteenCallbacksInOrder) {
    testkit::OutputCapture log(STDOUT_FILENO);
    ASSERT_EQ(bridge().InitCamera(), 0);
    // The whole log is compared, so a callback added, dropped or moved in InitCamera needs the
    // same change here. The three start calls come first, then the thirteen registrations.
    EXPECT_THAT(fake_vc::Calls(),
                ElementsAre("initialize(VC_LOG)", "Init", "VcLibStart", "SetGetRecordDirFreeSizeFunc",
                            "SetUpdateCameraCalibParamFunc", "SetGetCurGpsTowFunc", "SetGetCameraParamFunc",
                            "SetSwitchCameraFunc", "SetStartVcFunc", "SetSwitchImgRawLogFunc",
                            "SetCameraSwitchFinishFunc", "setSyscounterCallbackFunc", "setCameraImageCallbackFunc",
                            "SetCameraChangeCallbackFunc", "SetGetRoverInfoFunc", "SetGetImuCalibResultFunc"));
    EXPECT_THAT(log.Take(), HasSubstr("Finish CALL StartVc and set Callback"));
    // The hardware layer stamps frames with the bridge's system counter.
    vc_test::g_counterUs = 123456;
    // Calling an empty callback would end the whole test program, so the test stops here if it was
    // not registered.
    ASSERT_NE(lib().syscounter, nullptr);
    EXPECT_EQ(lib().syscounter(), 123456);
}

TEST_F(CameraStartTest, LibraryStartFailureStopsEverythingAndRegistersNothing) {
    // The library's own code is not passed on: -3 from the start becomes -1 from InitCamera.
    lib().startResult = -3;
    testkit::OutputCapture log(STDOUT_FILENO);
    EXPECT_EQ(bridge().InitCamera(), -1);
    // After a failed start the library is stopped before the layer is destroyed. A normal stop,
    // tested next, does these two the other way round.
    EXPECT_THAT(fake_vc::Calls(),
                ElementsAre("initialize(VC_LOG)", "Init", "VcLibStart", "VcLibDisableFeature", "VcLibStop", "destroy"));
    EXPECT_THAT(log.Take(), HasSubstr("start vc fail, return!"));
    // Registration follows a successful start, so neither the library nor the hardware layer may
    // hold a callback into the bridge.
    EXPECT_FALSE(lib().host.startVc);
    EXPECT_EQ(lib().syscounter, nullptr);
}

TEST_F(CameraStartTest, StopDisablesThenDestroysTheLayerThenStopsTheLibrary) {
    // Just the three stop calls are expected, so Started() has to hand over the bridge with an
    // empty call log.
    Started().StopCamera();
    EXPECT_THAT(fake_vc::Calls(), ElementsAre("VcLibDisableFeature", "destroy", "VcLibStop"));
}

// Only a plain "0" turns adding ahead off. Other whole numbers such as "2" leave it on, and text
// that is not a whole number, such as "abc" or "0x", keeps the default of on with a warning. Unset
// and empty differ: both leave it on, but the empty string warns.
struct AddAheadCase {
    const char* name;
    const char* value;  // null: unset
    bool addAhead;
    bool warns;
};
void PrintTo(const AddAheadCase& c, std::ostream* os) { *os << c.name; }

class AddAheadTest : public VcFixture, public testing::WithParamInterface<AddAheadCase> {};

TEST_P(AddAheadTest, FlagFollowsTheVariable) {
    // setenv must not be given null, and leaving the variable alone is the unset case itself.
    if (GetParam().value != nullptr) {
        setenv("CAMERA_ADD_AHEAD", GetParam().value, 1);
    }
    testkit::OutputCapture log(STDOUT_FILENO);
    bridge().InitCamera();
    EXPECT_EQ(bridge().AddAhead(), GetParam().addAhead);
    // The warning is recognised by the variable's name, so the log of a start without one must not
    // mention it.
    EXPECT_EQ(log.Take().find("CAMERA_ADD_AHEAD") != std::string::npos, GetParam().warns);
}

INSTANTIATE_TEST_SUITE_P(Values, AddAheadTest,
                         testing::Values(AddAheadCase{"Unset", nullptr, true, false},
                                         AddAheadCase{"Zero", "0", false, false}, AddAheadCase{"One", "1", true, false},
                                         AddAheadCase{"Two", "2", true, false},
                                         AddAheadCase{"Letters", "abc", true, true},
                                         AddAheadCase{"TrailingText", "0x", true, true},
                                         AddAheadCase{"Empty", "", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Forwarding ----

struct ForwardCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything. They reach
    // Lib without a capture because it is declared at namespace scope.
    void (*call)(CKorvanVc& bridge);
    const char* libraryCall;
};
void PrintTo(const ForwardCase& c, std::ostream* os) { *os << c.name; }

class ForwardTest : public VcFixture, public testing::WithParamInterface<ForwardCase> {};

TEST_P(ForwardTest, CallsTheLibraryOnce) {
    // The bridge is built but not started, so its log holds nothing else and the forwarded call
    // must be the single entry.
    GetParam().call(bridge());
    EXPECT_THAT(fake_vc::Calls(), ElementsAre(GetParam().libraryCall));
}

const auto& Lib = fake_vc::Table();

// The static functions take the library table as an argument and need no bridge, which is why
// their lambdas leave the parameter unnamed.
INSTANTIATE_TEST_SUITE_P(
    Operations, ForwardTest,
    testing::Values(
        ForwardCase{"RunInMainProcess", [](CKorvanVc& b) { b.RunInMainProcess(); }, "VcLib1sTimerOut"},
        ForwardCase{"SetWifiLostMsg", [](CKorvanVc& b) { b.SetWifiLostMsg(); }, "VcLibSetWifiLostMsg"},
        ForwardCase{"LogFusionData", [](CKorvanVc& b) { b.LogFusionData(17, "drcfg", 5); },
                    "VcLibLogFusionData(17,drcfg)"},
        ForwardCase{"DelVcCurDebugFiles", [](CKorvanVc&) { CKorvanVc::DelVcCurDebugFiles(Lib); },
                    "VcLibDelCurDebugFiles"},
        ForwardCase{"GetVcKeyframePath", [](CKorvanVc&) { CKorvanVc::GetVcKeyframePath(Lib); }, "VcLibGetKeyframePath"},
        ForwardCase{"InformClearDisk", [](CKorvanVc&) { CKorvanVc::InformClearDisk(Lib); }, "VcLibInformClearDisk"},
        ForwardCase{"InformRecordDiskFull", [](CKorvanVc&) { CKorvanVc::InformRecordDiskFull(Lib); },
                    "VcLibInformRecordDiskFull"},
        ForwardCase{"IsVcRecording", [](CKorvanVc&) { CKorvanVc::IsVcRecording(Lib); }, "VcLibIsSurvRecording"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VcFixture, StaticsAnswerWhatTheLibraryAnswers) {
    // ForwardTest drops the results, so the answers are set here first and the return values
    // checked against them.
    lib().surveyRecording = true;
    lib().debugBytes = 42;
    lib().keyframePath = "/oem/record/vision/project";
    EXPECT_TRUE(CKorvanVc::IsVcRecording(Lib));
    EXPECT_EQ(CKorvanVc::DelVcCurDebugFiles(Lib), 42);
    EXPECT_EQ(CKorvanVc::GetVcKeyframePath(Lib), "/oem/record/vision/project");
}

// ---- Callbacks ----

using CallbackTest = VcFixture;

TEST_F(CallbackTest, CameraParametersPointAtTheRecordsAndLeaveAnUnknownIdAlone) {
    Started();
    CameraParameters* out = nullptr;
    lib().host.getCameraParam(vc::VC_CAMERA_FRONT, &out);
    // The library gets the address of the bridge's own record, not a copy. It sees later updates
    // through it, and the pointer is valid no longer than the bridge.
    EXPECT_EQ(out, &bridge().FrontRecord());
    lib().host.getCameraParam(vc::VC_CAMERA_BOTTOM, &out);
    EXPECT_EQ(out, &bridge().BottomRecord());
    testkit::OutputCapture log(STDOUT_FILENO);
    lib().host.getCameraParam(static_cast<vc::VcCameraId>(3), &out);
    // Still the pointer from the call before: an unknown id logs a message and does not write to
    // out. The check works because a known camera was asked for first.
    EXPECT_EQ(out, &bridge().BottomRecord());
    EXPECT_THAT(log.Take(), HasSubstr("camera id invalid: 3"));
}

TEST_F(CallbackTest, CalibrationUpdateOfAnUnknownCameraIsRefused) {
    Started();
    testkit::OutputCapture log(STDOUT_FILENO);
    // 3 is neither front (1) nor bottom (2). Unlike an unsupported model, which is answered with
    // true and stores the old record, this returns false and stores nothing.
    EXPECT_FALSE(lib().host.updateCameraCalibParam(static_cast<vc::VcCameraId>(3), CameraParameters{}));
    EXPECT_THAT(log.Take(), HasSubstr("camera id invalid"));
    EXPECT_TRUE(lib().stored.empty());
}

TEST_F(CallbackTest, ImuCalibrationAnglesComeFromTheConfiguration) {
    Started();
    // The configuration holds the angles as text and the callback turns them into numbers. The
    // three values have exact binary forms and one is negative, so a lost sign or fraction would
    // show.
    controller.rtkCfg->PutCfg("ANGLE_UBX", std::string("0.25"));
    controller.rtkCfg->PutCfg("ANGLE_UBY", std::string("-1.5"));
    controller.rtkCfg->PutCfg("ANGLE_UBZ", std::string("90.125"));
    vc::ImuCalibResult result{};
    lib().host.getImuCalibResult(result);
    EXPECT_DOUBLE_EQ(result.angleX, 0.25);
    EXPECT_DOUBLE_EQ(result.angleY, -1.5);
    EXPECT_DOUBLE_EQ(result.angleZ, 90.125);
}

TEST_F(CallbackTest, GpsTimeRoverInformationAndCameraChangeComeThroughTheController) {
    Started();
    // Larger than 32 bits can hold, so a time cut short on its way to the library would be
    // noticed.
    controller.curGpsTow = 345678901234;
    EXPECT_EQ(lib().host.getCurGpsTow(), 345678901234);
    controller.rover.roverlink = 12;
    controller.rover.baseX = -2148744.5;
    vc::RoverInfoParam info{};
    lib().host.getRoverInfo(info);
    EXPECT_EQ(info.roverlink, 12);
    EXPECT_DOUBLE_EQ(info.baseX, -2148744.5);
    // The hardware layer reports its own index, and the library must get its own id: 0 becomes
    // bottom, 1 becomes front, and an index without a camera such as 7 becomes none.
    lib().cameraChange(0);
    lib().cameraChange(1);
    lib().cameraChange(7);
    EXPECT_THAT(lib().switchedTo, ElementsAre(vc::VC_CAMERA_BOTTOM, vc::VC_CAMERA_FRONT, vc::VC_CAMERA_NONE));
}

TEST(CallbackWithoutControllerTest, RoverInformationStaysAsTheLibraryGaveIt) {
    CKorvanVc bridge(nullptr, fake_vc::Table(), vc_test::TestClock());
    ASSERT_EQ(bridge.InitCamera(), 0);
    vc::RoverInfoParam info{};
    // A value other than 0 tells a structure left alone from one that was cleared.
    info.roverlink = 7;
    fake_vc::Lib().host.getRoverInfo(info);
    EXPECT_EQ(info.roverlink, 7);
    // Without a controller to ask, the GPS time is answered as 0.
    EXPECT_EQ(fake_vc::Lib().host.getCurGpsTow(), 0);
}

}  // namespace
