// The library's switching decisions as hardware calls: one table of cases,
// each compared with the camera hardware layer stand-in's call log and the
// trigger calls the controller got.

#include <cstdlib>
#include <functional>

#include "camhal/camhal_standin.h"
#include "vc_fixture.h"

namespace {

using testing::ElementsAreArray;
using testing::HasSubstr;

// The product code is passed to SetVcCapInfo, which derives from it which functions the bridge
// accepts.
constexpr int kSurveyAndBothSo = 624;  // survey camera, stakeout bottom and front
constexpr int kBottomSoOnly = 622;     // no survey camera, stakeout bottom only

// The first port is the front camera's and the second the bottom camera's, as the expected
// AddConfigData lines below show: 5601 goes with index 1, 5602 with index 0.
const vc::FuncSwitchParam kVideoTarget{"10.77.0.2", 5601, 5602};

// One row of the table. The test sets env, starts the bridge, runs setup, clears the log and then
// runs action, so the expected calls are those of action alone.
struct SwitchCase {
    // Becomes part of the test's name, so it has to be unique and made of letters and digits,
    // without spaces.
    const char* name;
    int productCode;
    std::vector<std::pair<const char*, const char*>> env;
    // Runs before the call log is cleared.
    std::function<void(CKorvanVc&)> setup;
    // The operation; its result, for those that have one.
    std::function<bool(CKorvanVc&)> action;
    // Operations without a result are wrapped to return true, so their rows must say true here
    // even when the hardware call fails.
    bool result;
    // Compared in full and in order: an extra, missing or moved call fails the case, and an empty
    // list means that no hardware call may happen.
    std::vector<std::string> halCalls;
    std::vector<std::string> controllerCalls;  // after the setup's
    // Null leaves the log unchecked, which lets a row simply end before this field.
    const char* logLine = nullptr;
};
// Found by the test framework when it prints the parameter; without it a failure would show the
// raw bytes of the struct.
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

// The test calls setup without a check, and calling an empty std::function throws, so rows without
// a setup need this one.
void Nothing(CKorvanVc&) {}
// The function is captured by value because the returned object lives on in the table, long after
// this call has ended.
std::function<bool(CKorvanVc&)> Func(vc::VcFunctionT function) {
    return [function](CKorvanVc& b) { return b.SwitchFunc(function, kVideoTarget); };
}
// Same operation as Func, but with its result dropped: used to bring the bridge into a function
// before the log is cleared.
std::function<void(CKorvanVc&)> Setup(vc::VcFunctionT function) {
    return [function](CKorvanVc& b) { b.SwitchFunc(function, kVideoTarget); };
}
// SwitchCamera reports no result to check, so the wrapper returns true and success has to be read
// from the calls and the log line.
std::function<bool(CKorvanVc&)> Switch(vc::VcFunctionT function, int camera) {
    return [function, camera](CKorvanVc& b) {
        b.SwitchCamera({function, camera});
        return true;
    };
}
std::function<bool(CKorvanVc&)> RawLog(bool on, int logCamera, int workCamera) {
    return [on, logCamera, workCamera](CKorvanVc& b) {
        b.SwitchImgRawLog({on, logCamera, workCamera});
        return true;
    };
}
// The argument is the camera that was switched to, and the other one is stopped. VC_CAMERA_FRONT
// leads to DelVideo(0) for the bottom camera.
std::function<bool(CKorvanVc&)> SwitchOffAnother(vc::VcCameraId camera) {
    return [camera](CKorvanVc& b) {
        b.SwitchOffAnotherCamera(camera);
        return true;
    };
}
// The calibration records (bottom 1080 x 1920, front 1920 x 1200) as the
// algorithm library's start leaves them.
void LoadRecords(CKorvanVc& b) {
    // The raw log cases need this because their addCamera sizes match the records: the front one
    // appears as 1920x1200, the bottom one turned from 1080 x 1920 to 1920x1080.
    PhgLibInitOptions options{};
    b.InitVcPhgParam(options);
    b.UpdateVcPhgParam(options);
}

// The hardware layer counts from 0 (bottom) and 1 (front), while the library's ids are 1 for front
// and 2 for bottom, so the numbers in these strings and in the log lines differ. Survey asks for a
// fixed rate, 10..10, and stakeout for a range. The upper end is also the front camera's trigger
// rate: trigger(1,10) and trigger(1,25).
const std::string kAddFrontSurvey = "addCamera(index=1, flags=0x1, fps=10..10, streams=1, 1920x1200, mode=0)";
const std::string kAddBottomSo = "addCamera(index=0, flags=0x1, fps=1..30, streams=1, 1920x1080, mode=0)";
const std::string kAddFrontSo = "addCamera(index=1, flags=0x1, fps=1..25, streams=1, 1920x1080, mode=0)";
const std::string kFrontVideo = "AddConfigData(1, 1, 1920x1080, fps=1..25, NV12, 10.77.0.2:5601)";
const std::string kBottomVideo = "AddConfigData(0, 0, 1920x1080, fps=1..30, NV12, 10.77.0.2:5602)";

// Must stay below the strings it copies, as objects of one file are initialised from top to
// bottom. CAMERA_ADD_AHEAD splits the stakeout rows: unset, SwitchFunc adds the cameras and
// SwitchCamera just starts and stops their capture. With "0", SwitchFunc adds none and
// SwitchCamera opens the camera it needs. Switching off follows the same split: capture is stopped
// in the first case, the cameras are deleted in the second.
const SwitchCase kCases[] = {
    {"SurveyFrontByDefault",
     kSurveyAndBothSo,
     {},
     Nothing,
     Func(vc::VC_FUNC_SURVEY),
     true,
     {kAddFrontSurvey},
     {"trigger(1,10)", "ChangeConfigForVc"}},
    {"SurveyBottomLeavesTheTrigger",
     kSurveyAndBothSo,
     {{"VC_SURV_CAMERA", "2"}},
     Nothing,
     Func(vc::VC_FUNC_SURVEY),
     true,
     {"addCamera(index=0, flags=0x1, fps=10..10, streams=1, 1920x1200, mode=0)"},
     {"ChangeConfigForVc"}},
    {"SurveySizeAndRateFromTheVariables",
     kSurveyAndBothSo,
     {{"CAMERA_SURV_WIDTH", "640"}, {"CAMERA_SURV_HEIGHT", "400"}, {"CAMERA_SURV_FREQ", "5"}},
     Nothing,
     Func(vc::VC_FUNC_SURVEY),
     true,
     {"addCamera(index=1, flags=0x1, fps=5..5, streams=1, 640x400, mode=0)"},
     {"trigger(1,5)", "ChangeConfigForVc"}},
    {"SurveyRateNotANumberKeepsTheDefault",
     kSurveyAndBothSo,
     {{"CAMERA_SURV_FREQ", "10Hz"}},
     Nothing,
     Func(vc::VC_FUNC_SURVEY),
     true,
     {kAddFrontSurvey},
     {"trigger(1,10)", "ChangeConfigForVc"},
     "CAMERA_SURV_FREQ=\"10Hz\" is not a whole number"},
    {"SurveyWithoutCapability",
     kBottomSoOnly,
     {},
     Nothing,
     Func(vc::VC_FUNC_SURVEY),
     false,
     {},
     {},
     "no vc survey cap"},
    {"SurveyAddFailsWithoutRetry",
     kSurveyAndBothSo,
     {},
     [](CKorvanVc&) { camhal_standin::FailAddCamera(1, -5); },
     Func(vc::VC_FUNC_SURVEY),
     false,
     {kAddFrontSurvey},
     {},
     "add camera 1 fail"},
    {"StakeoutBottomOnlyAddAhead",
     kBottomSoOnly,
     {},
     Nothing,
     Func(vc::VC_FUNC_STAKEOUT),
     true,
     {kAddBottomSo},
     {"ChangeConfigForVc"}},
    {"StakeoutBothAddAhead",
     kSurveyAndBothSo,
     {},
     Nothing,
     Func(vc::VC_FUNC_STAKEOUT),
     true,
     {kAddBottomSo, kAddFrontSo},
     {"trigger(1,25)", "ChangeConfigForVc"}},
    {"StakeoutBothAddedAtSwitch",
     kSurveyAndBothSo,
     {{"CAMERA_ADD_AHEAD", "0"}},
     Nothing,
     Func(vc::VC_FUNC_STAKEOUT),
     true,
     {},
     {"ChangeConfigForVc"},
     "add camera when switch"},
    {"StakeoutFrontAddFailsWithoutRetry",
     kSurveyAndBothSo,
     {},
     [](CKorvanVc&) { camhal_standin::FailAddCamera(1, -5); },
     Func(vc::VC_FUNC_STAKEOUT),
     false,
     {kAddBottomSo, kAddFrontSo},
     {"trigger(1,25)"},
     "add camera 1 fail"},
    {"UnknownFunction",
     kSurveyAndBothSo,
     {},
     Nothing,
     Func(static_cast<vc::VcFunctionT>(5)),
     false,
     {},
     {},
     "camera func error: 5"},
    {"FunctionNoneClosesEverything",
     kSurveyAndBothSo,
     {},
     Setup(vc::VC_FUNC_SURVEY),
     Func(vc::VC_FUNC_NONE),
     true,
     {"DelAllVideo()", "delAllCamera()"},
     {"trigger(0,0)"},
     "delete all camera when exit"},
    {"SurveySwitchOnStartsCapture",
     kSurveyAndBothSo,
     {},
     Setup(vc::VC_FUNC_SURVEY),
     Switch(vc::VC_FUNC_SURVEY, vc::VC_CAMERA_FRONT),
     true,
     {"requestCapture(1, 0, -1)"},
     {},
     "switch on camera request: vc=1, hal=1"},
    {"SurveySwitchOffStopsBothClosesNothing",
     kSurveyAndBothSo,
     {},
     Setup(vc::VC_FUNC_SURVEY),
     Switch(vc::VC_FUNC_SURVEY, vc::VC_CAMERA_NONE),
     true,
     {"requestCapture(1, 0, 0)", "requestCapture(0, 0, 0)"},
     {},
     "switch off camera"},
    {"StakeoutSwitchBottomAddAhead",
     kSurveyAndBothSo,
     {},
     Setup(vc::VC_FUNC_STAKEOUT),
     Switch(vc::VC_FUNC_STAKEOUT, vc::VC_CAMERA_BOTTOM),
     true,
     {"requestCapture(0, 0, -1)", "AddVideo(0)", kBottomVideo, "SelectCamera(0, 0)"},
     {}},
    {"StakeoutSwitchFrontAddedAtSwitch",
     kSurveyAndBothSo,
     {{"CAMERA_ADD_AHEAD", "0"}},
     Setup(vc::VC_FUNC_STAKEOUT),
     Switch(vc::VC_FUNC_STAKEOUT, vc::VC_CAMERA_FRONT),
     true,
     {kAddFrontSo, "requestCapture(1, 0, -1)", "requestCapture(1, 0, -1)", "AddVideo(1)", kFrontVideo,
      "SelectCamera(1, 1)"},
     {"trigger(1,25)"}},
    {"StakeoutSwitchAddFailsStartsNothing",
     kSurveyAndBothSo,
     {{"CAMERA_ADD_AHEAD", "0"}},
     [](CKorvanVc& b) {
         b.SwitchFunc(vc::VC_FUNC_STAKEOUT, kVideoTarget);
         // The failure is meant for the add inside SwitchCamera, because with CAMERA_ADD_AHEAD at
         // "0" SwitchFunc adds no camera. After the failed add neither capture nor video may
         // start, so addCamera is the single expected call.
         camhal_standin::FailAddCamera(0, -2);
     },
     Switch(vc::VC_FUNC_STAKEOUT, vc::VC_CAMERA_BOTTOM),
     true,
     {kAddBottomSo},
     {},
     "add camera 0 fail"},
    {"StakeoutSwitchFrontWithoutItsRecords",
     kBottomSoOnly,
     {},
     Setup(vc::VC_FUNC_STAKEOUT),
     Switch(vc::VC_FUNC_STAKEOUT, vc::VC_CAMERA_FRONT),
     true,
     {},
     {}},
    {"StakeoutSwitchOffAddAhead",
     kSurveyAndBothSo,
     {},
     Setup(vc::VC_FUNC_STAKEOUT),
     Switch(vc::VC_FUNC_STAKEOUT, vc::VC_CAMERA_NONE),
     true,
     {"requestCapture(1, 0, 0)", "requestCapture(0, 0, 0)"},
     {}},
    {"StakeoutSwitchOffAddedAtSwitch",
     kSurveyAndBothSo,
     {{"CAMERA_ADD_AHEAD", "0"}},
     Setup(vc::VC_FUNC_STAKEOUT),
     Switch(vc::VC_FUNC_STAKEOUT, vc::VC_CAMERA_NONE),
     true,
     {"delAllCamera()", "DelAllVideo()"},
     {}},
    {"SwitchedToFrontStopsBottomAddAhead",
     kSurveyAndBothSo,
     {},
     Setup(vc::VC_FUNC_STAKEOUT),
     SwitchOffAnother(vc::VC_CAMERA_FRONT),
     true,
     {"DelVideo(0)", "requestCapture(0, 0, 0)"},
     {},
     "switch off camera=2"},
    {"SwitchedToBottomClosesFront",
     kSurveyAndBothSo,
     {{"CAMERA_ADD_AHEAD", "0"}},
     Setup(vc::VC_FUNC_STAKEOUT),
     SwitchOffAnother(vc::VC_CAMERA_BOTTOM),
     true,
     {"DelVideo(1)", "delCamera(1)"},
     {},
     "switch off camera=1"},
    {"SwitchedWithOneStakeoutCamera",
     kBottomSoOnly,
     {},
     Setup(vc::VC_FUNC_STAKEOUT),
     SwitchOffAnother(vc::VC_CAMERA_FRONT),
     true,
     {},
     {}},
    {"RawLogBottomBesideFront",
     kSurveyAndBothSo,
     {},
     LoadRecords,
     RawLog(true, vc::VC_CAMERA_BOTTOM, vc::VC_CAMERA_FRONT),
     true,
     {"addCamera(index=0, flags=0x1, fps=1..30, streams=1, 1920x1080, mode=0)", "requestCapture(1, 0, 0)",
      "requestCapture(0, 0, -1)"},
     {},
     "isSwitchOn=1, logCameraId=2, workCameraId=1"},
    {"RawLogFrontBesideBottom",
     kSurveyAndBothSo,
     {},
     LoadRecords,
     RawLog(true, vc::VC_CAMERA_FRONT, vc::VC_CAMERA_BOTTOM),
     true,
     {"addCamera(index=1, flags=0x1, fps=1..10, streams=1, 1920x1200, mode=0)", "requestCapture(0, 0, 0)",
      "requestCapture(1, 0, -1)"},
     {"trigger(1,10)"}},
    {"RawLogFrontAddFails",
     kSurveyAndBothSo,
     {},
     [](CKorvanVc& b) {
         // The records are loaded first so that the failing addCamera still carries the size
         // 1920x1200. As the add fails, the working bottom camera is not stopped and the trigger
         // is not set, unlike in RawLogFrontBesideBottom.
         LoadRecords(b);
         camhal_standin::FailAddCamera(1, -5);
     },
     RawLog(true, vc::VC_CAMERA_FRONT, vc::VC_CAMERA_BOTTOM),
     true,
     {"addCamera(index=1, flags=0x1, fps=1..10, streams=1, 1920x1200, mode=0)"},
     {},
     "add camera 1 fail"},
    {"RawLogFrontOffGivesTheBottomBack",
     kSurveyAndBothSo,
     {},
     Nothing,
     RawLog(false, vc::VC_CAMERA_FRONT, vc::VC_CAMERA_BOTTOM),
     true,
     {"delCamera(1)", "requestCapture(0, 0, -1)"},
     {"trigger(0,0)"}},
    {"RawLogOfTheWorkingCamera",
     kSurveyAndBothSo,
     {},
     Nothing,
     RawLog(true, vc::VC_CAMERA_FRONT, vc::VC_CAMERA_FRONT),
     true,
     {},
     {}},
};

class CameraSwitchingTest : public vc_test::VcFixture, public testing::WithParamInterface<SwitchCase> {
protected:
    // Cleans up between cases, also after a failed check. A derived destructor runs before its
    // base's, so the adapter is destroyed while the fixture's bridge and controller still exist.
    ~CameraSwitchingTest() override { CCameraAdapter::destroy(); }
};

TEST_P(CameraSwitchingTest, HardwareCallsAndTriggers) {
    const SwitchCase& c = GetParam();
    // Comes before Started(), because CAMERA_ADD_AHEAD is read while the bridge starts. The last
    // argument lets the row replace a value that is already set.
    for (const auto& [name, value] : c.env) {
        setenv(name, value, 1);
    }
    controller.devInfo->SetVcCapInfo(c.productCode);
    CKorvanVc& b = Started();
    c.setup(b);
    // Drops the hardware calls of the start and the setup. The controller's calls are not cleared,
    // so their number is noted instead and that many are skipped below.
    camhal_standin::ClearCalls();
    const size_t controllerBefore = controller.Calls().size();

    // Opened after the setup, so logLine has to come from the action itself.
    testkit::OutputCapture log(STDOUT_FILENO);
    EXPECT_EQ(c.action(b), c.result);
    const std::string text = log.Take();

    EXPECT_THAT(camhal_standin::Calls(), ElementsAreArray(c.halCalls));
    // Held in one variable so that begin() and end() below belong to the same container.
    const auto controllerCalls = controller.Calls();
    EXPECT_THAT(std::vector(controllerCalls.begin() + static_cast<long>(controllerBefore), controllerCalls.end()),
                ElementsAreArray(c.controllerCalls));
    // HasSubstr would build a string from the pointer, which is not allowed for null.
    if (c.logLine != nullptr) {
        EXPECT_THAT(text, HasSubstr(c.logLine));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CameraSwitchingTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

using StreamingFlagTest = vc_test::VcFixture;

TEST_F(StreamingFlagTest, FollowsTheFunction) {
    CKorvanVc& b = Started();
    EXPECT_FALSE(b.IsVideoStreaming());
    controller.devInfo->SetVcCapInfo(kSurveyAndBothSo);
    // Makes adding the bottom camera fail, so the next SwitchFunc returns false while the
    // streaming flag is set all the same.
    camhal_standin::FailAddCamera(0, -1);
    EXPECT_FALSE(b.SwitchFunc(vc::VC_FUNC_STAKEOUT, kVideoTarget));
    EXPECT_TRUE(b.IsVideoStreaming());  // set even when adding failed
    // A result of 0 lifts the failure again, so the stakeout further down can add its cameras.
    camhal_standin::FailAddCamera(0, 0);
    b.SwitchFunc(vc::VC_FUNC_SURVEY, kVideoTarget);
    EXPECT_FALSE(b.IsVideoStreaming());
    // Sets the flag once more, as survey has just cleared it; otherwise VC_FUNC_NONE would have
    // nothing to clear and the last check would prove nothing.
    b.SwitchFunc(vc::VC_FUNC_STAKEOUT, kVideoTarget);
    b.SwitchFunc(vc::VC_FUNC_NONE, kVideoTarget);
    EXPECT_FALSE(b.IsVideoStreaming());
    // This fixture is a plain alias without the destructor of CameraSwitchingTest, so the adapter
    // is destroyed by hand. The checks above are EXPECTs, which do not leave the test, so a failed
    // one still gets here.
    CCameraAdapter::destroy();
}

}  // namespace
