// The run model's lasting state: the status file vc_status.txt, the
// dead-reckoning configuration, the photo feed map and the calibration run.
#include <cjson/cJSON.h>
#include <malloc.h>
#include <unistd.h>

#include <cmath>
#include <memory>

#include "common/vc_log.h"
#include "devutil/phg_adapter.h"
#include "devutil/phg_log.h"
#include "files/camera_file_manager.h"
#include "model/camera_model.h"
#include "taskkit/cost_util.h"

namespace vc {

namespace {

constexpr size_t kFeedBoundVisionOn = 50;
constexpr size_t kFeedBoundVisionOff = 20;
// Smallest magnitude of the tested extrinsics element that counts as calibrated.
constexpr double kCalibratedMin = 1e-8;
// The status file is a JSON object of a few flags.
constexpr size_t kStatusFileMax = 64 * 1024;

// The members of vc_status.txt, in file order.
struct StatusMember {
    const char* name;
    // A pointer to member lets one table serve both directions: StoreStatus reads through it and
    // LoadStatus writes through it.
    bool VcStatusInfo::*field;
};
// The names are the file's format, so renaming one makes LoadStatus miss it in files already
// written. A new state needs an entry here and a value in StoreStatus.
constexpr StatusMember kStatusMembers[] = {
    {"keyframe", &VcStatusInfo::keyframe},
    {"raw", &VcStatusInfo::raw},
    {"calib", &VcStatusInfo::calib},
    {"calib_check", &VcStatusInfo::calibCheck},
};

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;
using JsonText = std::unique_ptr<char, decltype(&cJSON_free)>;

}  // namespace

// ---- Status file ----

void CCameraModel::StoreStatus() {
    const JsonPtr root(cJSON_CreateObject(), cJSON_Delete);
    if (!root) {
        VC_LOGE("create json null");
    }
    // Taken before the states are read, so that of two concurrent calls the later writer also has
    // the later states; otherwise an older snapshot could replace a newer one.
    const std::lock_guard lock(statusMutex_);
    // The values are matched by position and must keep the field order of VcStatusInfo.
    const VcStatusInfo now{IsVisionAlgoSwitchOn(), IsRawRecording(), IsCalibrating(), IsCalibChecking()};
    for (const StatusMember& member : kStatusMembers) {
        cJSON_AddNumberToObject(root.get(), member.name, now.*member.field ? 1 : 0);
    }
    // cJSON_Print allocates the text, which JsonText gives back through cJSON_free.
    const JsonText text(root ? cJSON_Print(root.get()) : nullptr, cJSON_free);
    const std::string path = CCameraFileManager::GetVcStatusPath();
    const bool stored = CCameraFileManager::StoreFile(path, text.get());
    VC_LOGT("store ret=%d, path=%s, data=%s", stored ? 1 : 0, path.c_str(), text ? text.get() : "");
}

bool CCameraModel::LoadStatus(VcStatusInfo& info) {
    std::string text;
    {
        // Keeps StoreStatus from rewriting the file during the read. Parsing works on the local
        // copy and needs no lock.
        const std::lock_guard lock(statusMutex_);
        if (!CCameraFileManager::ReadFile(CCameraFileManager::GetVcStatusPath(), text, kStatusFileMax)) {
            return false;
        }
    }
    const JsonPtr root(cJSON_Parse(text.c_str()), cJSON_Delete);
    if (!root) {
        VC_LOGE("cjson parse error: %s", text.c_str());
        return false;
    }
    for (const StatusMember& member : kStatusMembers) {
        if (const cJSON* item = cJSON_GetObjectItemCaseSensitive(root.get(), member.name)) {
            // StoreStatus writes 1 or 0, but any other whole number except 0 also reads as true. A
            // missing member is only logged and does not fail the load.
            info.*member.field = item->valueint != 0;
        } else {
            VC_LOGE("cjson parse error: no %s item", member.name);
        }
    }
    return true;
}

void CCameraModel::ChangeState(std::atomic<bool>& state, bool on) {
    // The exchange stores the value and returns the old one in a single step, so when two threads
    // set the same value only one sees a change. It must come before StoreStatus, which reads the
    // state again, and statusMutex_ must not be held here because StoreStatus locks it.
    if (state.exchange(on) != on) {
        StoreStatus();
    }
}

void CCameraModel::SetVisionAlgoSwitch(int value) {
    // The switch keeps whatever number it gets, while the file records only whether it equals 1:
    // going from 0 to 2 rewrites the file, still with 0.
    if (visionSwitch_.exchange(static_cast<uint32_t>(value)) != static_cast<uint32_t>(value)) {
        StoreStatus();
    }
}

void CCameraModel::SetRawRecording(bool on) { ChangeState(rawRecording_, on); }

void CCameraModel::SetCalibrating(bool on) { ChangeState(calibrating_, on); }

void CCameraModel::SetCalibChecking(bool on) {
    VC_LOGD("ischanged: %d", calibChecking_ != on ? 1 : 0);
    ChangeState(calibChecking_, on);
}

// ---- Dead-reckoning configuration ----

void CCameraModel::SetDrCfg(const char* data, unsigned size) {
    VC_LOGD("set drcfg");
    const std::lock_guard lock(drCfgMutex_);
    // Copies the bytes, so the caller may release its buffer afterwards. A size of 0 empties the
    // block, and WriteDrcfgData then writes nothing.
    drCfg_.assign(data, data + size);
}

void CCameraModel::WriteDrcfgData(FILE* file) {
    if (file == nullptr) {
        return;
    }
    // Held until both writes are done, so SetDrCfg cannot change the block between the head and
    // the data it describes.
    const std::lock_guard lock(drCfgMutex_);
    if (drCfg_.empty()) {
        return;
    }
    const int length = static_cast<int>(drCfg_.size());
    LogKvn_tag head{};
    // The head is built from these same bytes and their length, and goes into the file ahead of
    // them.
    CPhgLog::buildLogHead(drCfg_.data(), length, PHG_DUMP_DRCFG, head);
    const size_t headWritten = std::fwrite(&head, 1, sizeof head, file);
    if (headWritten != sizeof head) {
        VC_LOGE("Write DrCfg head error. %lu_%ld", static_cast<unsigned long>(headWritten),
                static_cast<long>(sizeof head));
    }
    const size_t written = std::fwrite(drCfg_.data(), 1, drCfg_.size(), file);
    if (written != drCfg_.size()) {
        VC_LOGE("Write DrCfg error. %lu_%ld", static_cast<unsigned long>(written), static_cast<long>(length));
    }
}

// ---- Photo feed ----

void CCameraModel::AddCameraMsgToFeedMsgMap(int gpsTow, const std::shared_ptr<CCameraMsg>& photo) {
    const std::lock_guard lock(feedMutex_);
    VC_LOGT("AddCameraMsgToFeedMsgMap. gpstow: %d, size: %ld", gpsTow, static_cast<long>(feedMsgMap_.size()));
    const size_t bound = IsVisionAlgoSwitchOn() ? kFeedBoundVisionOn : kFeedBoundVisionOff;
    // Room is made before the insert: with a bound of 20 and 20 photos held, one leaves and the
    // new one brings the map back to 20.
    if (feedMsgMap_.size() >= bound) {
        // The map is sorted by time, so its first entry has the smallest GPS time.
        const auto oldest = feedMsgMap_.begin();
        VC_LOGD("AddCameraMsgToFeedMsgMap. buffer photo count out of range, max:%d, cur:%ld, Remove photo gpstow: %d",
                static_cast<int>(bound), static_cast<long>(feedMsgMap_.size()), oldest->first);
        feedMsgMap_.erase(oldest);
    }
    // A second photo with the same time replaces the first.
    feedMsgMap_[gpsTow] = photo;
}

std::shared_ptr<CCameraMsg> CCameraModel::RemoveCameraMsgFromFeedMapByGpstow(unsigned gpsTow) {
    const std::lock_guard lock(feedMutex_);
    const auto key = static_cast<int32_t>(gpsTow);
    VC_LOGT("RemoveCameraMsgFromFeedMapByGpstow. gpsTow: %d, feedMsgMap size: %d", key,
            static_cast<int>(feedMsgMap_.size()));
    const auto found = feedMsgMap_.find(key);
    if (found == feedMsgMap_.end()) {
        VC_LOGE("ProcKeyFrameIndFromPHG. Can't find picture file in MAP. tow: %d", key);
        return nullptr;
    }
    // Moved out before the erase destroys the entry. The range ends just past the match, so with
    // photos at 100, 200 and 300 a request for 200 returns that one and leaves only 300. Requests
    // should therefore come in rising time order.
    std::shared_ptr<CCameraMsg> photo = std::move(found->second);
    feedMsgMap_.erase(feedMsgMap_.begin(), std::next(found));
    return photo;
}

void CCameraModel::ClearCameraMsgInFeedMap() {
    const std::lock_guard lock(feedMutex_);
    VC_LOGT("ClearCameraMsgInFeedMap. size: %ld", static_cast<long>(feedMsgMap_.size()));
    feedMsgMap_.clear();
}

// ---- Camera calibration ----

int CCameraModel::CalibCalc(VcCameraId cameraId, const std::string& markPath, const std::string& rawPath) {
    VC_LOGI("calib start: cameraId=%d, MarkPath=%s, RawPath=%s", cameraId, markPath.c_str(), rawPath.c_str());
    const std::string initParamPath = CCameraFileManager::GetPhgInitParamPath(cameraId);
    if (initParamPath.empty()) {
        VC_LOGE("phgInitParamPath is empty");
        return -3;
    }
    if (access(initParamPath.c_str(), F_OK) != 0) {
        VC_LOGE("phgInitParamPath cant access");
        return -3;
    }
    // Both file checks stand before this, so their early returns leave the camera running. A
    // return added between here and ResumeCamera would leave it off.
    PauseCamera();
    CameraParameters parameters{};
    CCostUtil cost;
    cost.setStart();
    int result = CPhgAdapter::instance()->PtrPhgLibCalibCamera(markPath.c_str(), initParamPath.c_str(), rawPath.c_str(),
                                                               &parameters);
    VC_LOGD("PtrPhgLibCalibCamera cost: %d", cost.setEnd());
    // Checked after the run, so a missing callback gives -2 whatever the library returned, even
    // success.
    if (const UpdateCameraCalibParamFunc update = HostCallback(&VcHostCallbacks::updateCameraCalibParam); !update) {
        VC_LOGE("UpdateCameraCalibParam callback is null");
        result = -2;
    } else if (result == 0) {
        update(cameraId, parameters);
        VC_LOGI("UpdateCameraCalibParam finish");
    }
    // Asks the C library to hand freed heap memory back to the system after the run.
    malloc_trim(0);
    ResumeCamera();
    return result;
}

CameraParameters* CCameraModel::QueryCameraParam(VcCameraId cameraId) const {
    // Stays null when no callback is registered or the host leaves it unset. A record that is
    // returned comes from the host and is not freed here.
    CameraParameters* parameters = nullptr;
    if (const GetCameraParamFunc query = HostCallback(&VcHostCallbacks::getCameraParam)) {
        query(cameraId, &parameters);
    }
    return parameters;
}

bool CCameraModel::IsCalibrated(const CameraParameters& parameters) {
    // One element decides: a zeroed record fails, 5e-9 fails, and 1 or -1 passes because the sign
    // is ignored.
    return std::fabs(parameters.extrinsics[15]) >= kCalibratedMin;
}

bool CCameraModel::IsCameraCalibrated(VcCameraId cameraId) {
    if (cameraId != VC_CAMERA_FRONT && cameraId != VC_CAMERA_BOTTOM) {
        VC_LOGE("invalid camera id: %d", cameraId);
    }
    // Only logged, since QueryCameraParam then returns null and the answer becomes false.
    if (!HostCallback(&VcHostCallbacks::getCameraParam)) {
        VC_LOGE("m_GetCameraParamFunc is null");
    }
    const CameraParameters* parameters = QueryCameraParam(cameraId);
    return parameters != nullptr && IsCalibrated(*parameters);
}

}  // namespace vc
