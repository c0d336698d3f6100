// Camera calibration and accuracy check runs of the command task: requests
// are checked and answered on the command thread, the long computation runs
// on a thread of its own and reports through the orchestrator's queue.
#include <algorithm>
#include <iomanip>
#include <sstream>

#include "common/vc_log.h"
#include "devutil/phg_adapter.h"
#include "files/camera_file_manager.h"
#include "hb/task_vision_hb.h"
#include "hb/vision_requests.h"

namespace vc {

namespace {

// Capacity of the result array in entries. RunAccuracyCheck hands it to the library as the
// starting count and later uses it as the upper bound of the returned count.
constexpr int kMaxCheckEntries = 100;
constexpr int kValuesPerEntry = 4;

// Every negative result is a failure: the library has more of them than the
// three with codes of their own (-14, an entry it lacks, among them).
VisionRspCodeT CalibCode(int result) {
    // Zero and positive results both give VISION_RSP_OK. A result of -1 reaches the default branch
    // and gives VISION_RSP_FAIL.
    switch (result) {
        case -2:
            return VISION_RSP_CALIB_PARAM_UPDATE_FAIL;
        case -3:
            return VISION_RSP_CALIB_INIT_PARAM_MISSING;
        default:
            return result < 0 ? VISION_RSP_FAIL : VISION_RSP_OK;
    }
}

}  // namespace

// On failure the response has already been sent from here, so a caller that gets nullopt must
// return without answering again. A mark that is not single counts as an invalid request, any
// other failed lookup as a missing mark file.
std::optional<std::string> CTaskVisionHb::CalibMarkPath(uint32_t command, const std::string& mark, const char* what) {
    std::string path;
    const int found = CCameraFileManager::GetCalibMarkPath(mark, path);
    if (found == CCameraFileManager::kCalibMarkNotSingle) {
        VC_LOGI("%s start fail: CalibMarkPath is empty", what);
        SendCommonRspMsgSync(static_cast<int>(command), 0, VISION_RSP_INVALID);
        return std::nullopt;
    }
    if (found != CCameraFileManager::kCalibPathFound) {
        VC_LOGI("%s start fail: CalibMarkPath is not exist", what);
        SendCommonRspMsgSync(static_cast<int>(command), 0, VISION_RSP_CALIB_MARK_MISSING);
        return std::nullopt;
    }
    return path;
}

// Assigning to a std::thread that is still joinable ends the process, so the previous run is
// joined first. The join blocks the command thread, but the handlers refuse a request while a
// run's flag is set, and a run clears its flag as its last step, so the wait is short.
void CTaskVisionHb::StartRun(std::function<void()> run) {
    if (calibThread_.joinable()) {
        calibThread_.join();
    }
    calibThread_ = std::thread(std::move(run));
}

void CTaskVisionHb::HandleCalibrationReq(uint32_t command, const unsigned char* payload, uint32_t length) {
    const VcCameraId camera = command == VISION_CMD_CALIB_BOTTOM ? VC_CAMERA_BOTTOM : VC_CAMERA_FRONT;
    const int cmd = static_cast<int>(command);
    const std::optional<CalibRequest> request = ParseCalibRequest(payload, length);
    if (!request) {
        SendCommonRspMsgSync(cmd, 0, VISION_RSP_INVALID);
        return;
    }
    // A second calibration gets a code of its own. The other activities that exclude a calibration
    // share the busy code below.
    if (model_->IsCalibrating()) {
        SendCommonRspMsgSync(cmd, 0, VISION_RSP_CALIB_RUNNING);
        return;
    }
    if (model_->IsVisionAlgoSwitchOn() || model_->IsCalibChecking() || model_->IsRawRecording()) {
        SendCommonRspMsgSync(cmd, 0, VISION_RSP_BUSY);
        return;
    }
    const std::optional<std::string> markPath = CalibMarkPath(command, request->mark, "calib");
    if (!markPath) {
        return;
    }
    VC_LOGI("calib mark path: %s", markPath->c_str());
    if (request->countForm) {
        VC_LOGD("raw file count=%d-%d", static_cast<int>(request->count), static_cast<int>(request->recordings.size()));
    }
    std::string rawPaths;
    // Without named recordings the lookup gets an empty name and its failure ends the request. On
    // success rawPaths is already filled and the loop below has nothing to do.
    if (request->recordings.empty()) {
        if (CCameraFileManager::GetCalibRawPath(camera, "", rawPaths) != CCameraFileManager::kCalibPathFound) {
            VC_LOGI("calib start fail: CalibRawPath is not exist");
            SendCommonRspMsgSync(cmd, 0, VISION_RSP_CALIB_RAW_MISSING);
            return;
        }
    }
    for (const std::string& name : request->recordings) {
        VC_LOGI("parse raw log name: %s", name.c_str());
        // An invalid name refuses the whole request, whereas a valid name whose file is not found
        // is merely dropped from the list further down.
        if (!CCameraFileManager::CheckCalibRawFileName(camera, name)) {
            VC_LOGI("calib start fail: CalibRaw file name invalid: %s", name.c_str());
            SendCommonRspMsgSync(cmd, 0, VISION_RSP_CALIB_RAW_NAME);
            return;
        }
        std::string path;
        const int found = CCameraFileManager::GetCalibRawPath(camera, name, path);
        if (found != CCameraFileManager::kCalibPathFound) {
            VC_LOGE("raw file<%s> error: %d, discard", name.c_str(), found);
            continue;
        }
        // The paths form one comma-separated string: "/a" followed by "/b" gives "/a,/b".
        rawPaths += (rawPaths.empty() ? "" : ",") + path;
    }
    // Reached with an empty string when each named recording was dropped in the loop.
    if (rawPaths.empty()) {
        VC_LOGI("calib start fail: no valid raw file");
        SendCommonRspMsgSync(cmd, 0, VISION_RSP_CALIB_RAW_MISSING);
        return;
    }
    VC_LOGD("final raw path: %s", rawPaths.c_str());
    // Acceptance is answered before the thread exists, so it is sent ahead of the run's result.
    // The flag must also be set before the start: a run that ended first would clear it too early
    // and leave it set for good.
    SendCommonRspMsgSync(cmd, 0, VISION_RSP_OK);
    model_->SetCalibrating(true);
    // The strings are captured by value because the request and the path die when this handler
    // returns. The task itself is captured as a plain pointer and has to outlive the run.
    StartRun([this, camera, mark = *markPath, rawPaths] { RunCalibration(camera, mark, rawPaths); });
}

void CTaskVisionHb::RunCalibration(VcCameraId camera, const std::string& markPath, const std::string& rawPaths) {
    const int result = model_->CalibCalc(camera, markPath, rawPaths);
    const VisionRspCodeT code = CalibCode(result);
    // Stricter than CalibCode: the parameter file is renamed on exactly 0, so a positive result is
    // reported as OK without a rename.
    if (result == 0 && camera == VC_CAMERA_FRONT) {
        CCameraFileManager::RenamePhgParamFile();
    }
    VC_LOGI("calib calc ret=%d", result);
    tasks_->SendMsgToHb(model_->GenCommonStatusMsg(VISION_STATUS_CALIB, code));
    // Queued behind the status message. The payload is just the command number, one of the two
    // that HandleCameraParamFileQuery accepts, so the file is not read on this thread.
    if (code == VISION_RSP_OK && model_->IsHandHasPcl()) {
        const uint32_t inner = camera == VC_CAMERA_BOTTOM ? VISION_CMD_PARAM_FILE_BOTTOM : VISION_CMD_PARAM_FILE_FRONT;
        tasks_->SendMsgToHb(model_->GenCameraMsg(&inner, sizeof inner, CAMERA_MSG_INNER_CMD));
    }
    model_->SetCalibrating(false);
}

void CTaskVisionHb::HandleCalibAccuracyCheckReq(uint32_t command, const unsigned char* payload, uint32_t length) {
    const int cmd = static_cast<int>(command);
    const std::optional<std::string> mark = ParseCheckRequest(payload, length);
    if (!mark) {
        SendCommonRspMsgSync(cmd, 0, VISION_RSP_INVALID);
        return;
    }
    // Mirror image of the calibration handler: here a running check gives the "running" code and a
    // running calibration gives "busy".
    if (model_->IsCalibChecking()) {
        SendCommonRspMsgSync(cmd, 0, VISION_RSP_CALIB_RUNNING);
        return;
    }
    if (model_->IsRawRecording() || model_->IsCalibrating() || model_->IsVisionAlgoSwitchOn()) {
        SendCommonRspMsgSync(cmd, 0, VISION_RSP_BUSY);
        return;
    }
    const std::optional<std::string> markPath = CalibMarkPath(command, *mark, "check");
    if (!markPath) {
        return;
    }
    SendCommonRspMsgSync(cmd, 0, VISION_RSP_OK);
    // Set before the thread starts, since RunAccuracyCheck clears it at its end.
    model_->SetCalibChecking(true);
    StartRun([this, path = *markPath] { RunAccuracyCheck(path); });
}

void CTaskVisionHb::RunAccuracyCheck(const std::string& markPath) {
    VC_LOGI("vision check start: CalibMarkPath=%s", markPath.c_str());
    // Goes in as the room in the array and comes back as the number of entries. The array holds
    // 100 * 4 = 800 doubles, zeroed so that an entry left unwritten reads as zeros.
    int count = kMaxCheckEntries;
    std::vector<double> errors(kMaxCheckEntries * kValuesPerEntry, 0.0);
    const int result =
        CPhgAdapter::instance()->PtrPhgLibCheckAccuracyApriltags(markPath.c_str(), &count, errors.data());
    // Any nonzero result fails here, positive ones included, unlike in CalibCode.
    if (result != 0) {
        VC_LOGE("vision check: PhgLibCheckAccuracyApriltags ret error:%d", result);
        tasks_->SendMsgToHb(model_->GenCommonStatusMsg(VISION_STATUS_CALIB_CHECK, VISION_RSP_FAIL));
        model_->SetCalibChecking(false);
        return;
    }
    // A count of 150 becomes 100 and -1 becomes 0, which keeps the indexing below and the frame
    // length within the 800 doubles.
    count = std::clamp(count, 0, kMaxCheckEntries);  // the library's count is not trusted
    std::ostringstream text;
    text << "vision check errors: size = " << count << "\n[";
    for (int i = 0; i < count; ++i) {
        // Entry 2 covers errors[8] to errors[11]. Its first value is printed as a whole number,
        // the rest with four significant digits, so 12.3456 appears as 12.35.
        const double* entry = &errors[static_cast<size_t>(i) * kValuesPerEntry];
        text << "\n"
             << static_cast<int>(entry[0]) << std::setprecision(4) << ", " << entry[1] << ", " << entry[2] << ", "
             << entry[3];
    }
    text << "]";
    VC_LOGI("%s", text.str().c_str());
    // Counted in doubles, not entries: 3 entries make 12 values. The message length and the frame
    // generator must be given the same number, as the frame is built straight into the message's
    // memory.
    const auto values = static_cast<uint32_t>(count * kValuesPerEntry);
    std::shared_ptr<CCameraMsg> msg =
        model_->AllocCameraMsg(static_cast<int>(CHbCmdGen::GetCalibCheckErrorMsgLen(values)), CAMERA_MSG_HB_FRAME);
    unsigned char* frame = msg->GetDataAddr();
    if (frame != nullptr && model_->getHbCmdGen().GenCalibCheckErrorMsg(values, errors.data(), &frame) > 0) {
        tasks_->SendMsgToHb(msg);
    }
    // Both ways out of the run clear the flag. If it stayed set, later checks and calibrations
    // would be refused.
    model_->SetCalibChecking(false);
}

}  // namespace vc
