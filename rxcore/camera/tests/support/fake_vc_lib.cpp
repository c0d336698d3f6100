/*
 * Fills the library's function table with entries that work on one process-wide State instead of a
 * camera. The entries for frames, video information and camera switches just keep their argument;
 * the others journal their name, and some then return a set answer or keep what they were given.
 * Callbacks land in slots of the State, from where a test can call them. ClearCalls empties the
 * journal and nothing else, so answers, callbacks and kept arguments last from one test to the
 * next in the same process.
 */
#include "fake_vc_lib.h"

namespace fake_vc {

namespace {

void Record(const std::string& call) {
    // Takes the mutex itself, and std::mutex is not recursive: a caller that already holds the
    // lock would deadlock, so the table entries call this before they lock.
    std::lock_guard lock(Lib().mutex);
    Lib().calls.push_back(call);
}

// A call the library answers from a set value.
template <auto Field>
auto Answer(const char* call) {
    Record(call);
    std::lock_guard lock(Lib().mutex);
    // The plain auto return type makes this a copy, taken while the lock is still held; a string
    // such as keyframePath is therefore not shared with a test that changes it later.
    return Lib().*Field;
}

// A registration: journalled by name, the callback kept in its slot.
template <auto Slot, const char* Name, typename Func>
void Keep(Func func) {
    Record(Name);
    std::lock_guard lock(Lib().mutex);
    // Registering again replaces the callback in the slot, while the journal keeps one entry for
    // each registration.
    Lib().*Slot = std::move(func);
}

// The slot and the name are template arguments, so each instantiation is a plain function without
// captures, and Func is deduced from the table member it is assigned to.
template <auto Slot, const char* Name, typename Func>
void KeepHost(Func func) {
    Record(Name);
    std::lock_guard lock(Lib().mutex);
    Lib().host.*Slot = std::move(func);
}

// Named arrays because a string literal cannot be a template argument. These exact texts are what
// a test finds in the journal.
constexpr char kFreeSize[] = "SetGetRecordDirFreeSizeFunc";
constexpr char kCalib[] = "SetUpdateCameraCalibParamFunc";
constexpr char kGpsTow[] = "SetGetCurGpsTowFunc";
constexpr char kParam[] = "SetGetCameraParamFunc";
constexpr char kSwitch[] = "SetSwitchCameraFunc";
constexpr char kStartVc[] = "SetStartVcFunc";
constexpr char kRawLog[] = "SetSwitchImgRawLogFunc";
constexpr char kFinish[] = "SetCameraSwitchFinishFunc";
constexpr char kRover[] = "SetGetRoverInfoFunc";
constexpr char kImu[] = "SetGetImuCalibResultFunc";
constexpr char kSyscounter[] = "setSyscounterCallbackFunc";
constexpr char kImage[] = "setCameraImageCallbackFunc";
constexpr char kChange[] = "SetCameraChangeCallbackFunc";

}  // namespace

State& Lib() {
    // Built on the first call, which the language makes thread-safe, and handed out by reference
    // since its mutex cannot be copied.
    static State state;
    return state;
}

std::vector<std::string> Calls() {
    std::lock_guard lock(Lib().mutex);
    return Lib().calls;
}

void ClearCalls() {
    std::lock_guard lock(Lib().mutex);
    Lib().calls.clear();
}

const camera::VcLibTable& Table() {
    using vc::VcHostCallbacks;
    // Static, so the returned reference stays valid for the whole process. The lambdas capture
    // nothing and reach their data through Lib().
    static constexpr camera::VcLibTable table{
        .Init =
            [](const vc::VcInitParams& params) {
                Record("VcLibInit");
                std::lock_guard lock(Lib().mutex);
                Lib().initParams = params;
                return 0;
            },
        .Start = [] { return Answer<&State::startResult>("VcLibStart"); },
        .DisableFeature =
            [] {
                Record("VcLibDisableFeature");
                return 0;
            },
        .Stop =
            [] {
                Record("VcLibStop");
                return 0;
            },
        .TimerOut1s = [] { Record("VcLib1sTimerOut"); },
        .LogFusionData =
            [](int kind, const char* data, int length) {
                // Built from pointer and length, so the data needs no terminating NUL: kind 2 with
                // "abc" and length 3 is journalled as "VcLibLogFusionData(2,abc)".
                Record("VcLibLogFusionData(" + std::to_string(kind) + "," + std::string(data, length) + ")");
            },
        .InformRecordDiskFull = [] { Record("VcLibInformRecordDiskFull"); },
        .InformClearDisk = [] { Record("VcLibInformClearDisk"); },
        .IsSurvRecording = [] { return Answer<&State::surveyRecording>("VcLibIsSurvRecording"); },
        .DelCurDebugFiles = [] { return Answer<&State::debugBytes>("VcLibDelCurDebugFiles"); },
        .GetKeyframePath = [] { return Answer<&State::keyframePath>("VcLibGetKeyframePath"); },
        .StorePhgParamToFile =
            [](vc::VcCameraId camera, const CameraParameters& parameters, bool force) {
                Record("VcLibStorePhgParamToFile");
                std::lock_guard lock(Lib().mutex);
                Lib().stored.push_back({camera, parameters, force});
            },
        .UpdateImageData =
            [](const _image_info& frame) {
                std::lock_guard lock(Lib().mutex);
                // Leaves no entry in Calls(), so a test looks for frames in State::frames; video
                // information and camera switches work the same way.
                Lib().frames.push_back(frame);
            },
        .UpdateVideoInfo =
            [](const vc::VcVideoInfoParam& video) {
                std::lock_guard lock(Lib().mutex);
                Lib().videoInfos.push_back(video);
            },
        .CameraSwitchTo =
            [](vc::VcCameraId camera) {
                std::lock_guard lock(Lib().mutex);
                Lib().switchedTo.push_back(camera);
            },
        .SetWifiLostMsg = [] { Record("VcLibSetWifiLostMsg"); },
        .SetGetRecordDirFreeSizeFunc = KeepHost<&VcHostCallbacks::getRecordDirFreeSize, kFreeSize>,
        .SetUpdateCameraCalibParamFunc = KeepHost<&VcHostCallbacks::updateCameraCalibParam, kCalib>,
        .SetGetCurGpsTowFunc = KeepHost<&VcHostCallbacks::getCurGpsTow, kGpsTow>,
        .SetGetCameraParamFunc = KeepHost<&VcHostCallbacks::getCameraParam, kParam>,
        .SetSwitchCameraFunc = KeepHost<&VcHostCallbacks::switchCamera, kSwitch>,
        .SetStartVcFunc = KeepHost<&VcHostCallbacks::startVc, kStartVc>,
        .SetSwitchImgRawLogFunc = KeepHost<&VcHostCallbacks::switchImgRawLog, kRawLog>,
        .SetCameraSwitchFinishFunc = KeepHost<&VcHostCallbacks::cameraSwitchFinish, kFinish>,
        .SetGetRoverInfoFunc = KeepHost<&VcHostCallbacks::getRoverInfo, kRover>,
        .SetGetImuCalibResultFunc = KeepHost<&VcHostCallbacks::getImuCalibResult, kImu>,
        .HalInitialize =
            [](const std::string& loggerName) {
                Record("initialize(" + loggerName + ")");
                return 0;
            },
        .HalDestroy = [] { Record("destroy"); },
        .VideoInit =
            [] {
                Record("Init");
                return 0;
            },
        .SetSyscounterCallbackFunc = Keep<&State::syscounter, kSyscounter>,
        .SetCameraImageCallbackFunc = Keep<&State::image, kImage>,
        .SetCameraChangeCallbackFunc = Keep<&State::cameraChange, kChange>,
    };
    return table;
}

}  // namespace fake_vc
