// The camera calibration records: loaded from the device information block
// before the algorithm library starts, taken back after it, and updated when
// the camera library or the algorithm library computes a new calibration.

#include <cmath>
#include <cstring>

#include "camera/korvan_vc.h"
#include "camera_env.h"
#include "config/device_info_store.h"
#include "config/disk_manager.h"
#include "logging/logger_helper.h"
#include "logging/sys_path.h"

namespace {

// A calibration holds a transformation when its last value is not zero.
constexpr double kCalibTolerance = 1e-8;

// The three sets of a camera's calibration in the device information block,
// and where they sit in the record.
struct CalibSet {
    int type;
    size_t offset;
    int count;
};
constexpr CalibSet kCalibSets[] = {
    {VISION_PARA_INTRINSICS, offsetof(CameraParameters, intrinsics), 4},
    {VISION_PARA_DISTORTION, offsetof(CameraParameters, distortion), 5},
    {VISION_PARA_EXTRINSICS, offsetof(CameraParameters, extrinsics), 16},
};
// The 25 values of the three sets, one after the other.
constexpr size_t kCalibValues = 25;
// The build stops here if the 4 + 5 + 16 = 25 doubles no longer lie back to back. SameCalibration
// and the copy in UpdateCameraCalibParam walk all three sets through the intrinsics pointer, so a
// field put between the sets would shift every value behind it.
static_assert(offsetof(CameraParameters, extrinsics) + 16 * sizeof(double) ==
              offsetof(CameraParameters, intrinsics) + kCalibValues * sizeof(double));

double* CalibValues(CameraParameters& record) { return record.intrinsics; }
const double* CalibValues(const CameraParameters& record) { return record.intrinsics; }
// The offset counts bytes, so the record is stepped through as char before the result becomes a
// double pointer. Only set.count values from there belong to the set.
double* SetValues(CameraParameters& record, const CalibSet& set) {
    return reinterpret_cast<double*>(reinterpret_cast<char*>(&record) + set.offset);
}
// The const is cast away only to share the address arithmetic above. Nothing is written, and the
// result is const again.
const double* SetValues(const CameraParameters& record, const CalibSet& set) {
    return SetValues(const_cast<CameraParameters&>(record), set);
}

// Compares value by value with an absolute tolerance: a difference of 5e-9 counts as the same
// calibration, 2e-8 as a new one. Width, height and type are not looked at.
bool SameCalibration(const CameraParameters& a, const CameraParameters& b) {
    for (size_t i = 0; i < kCalibValues; ++i) {
        if (std::fabs(CalibValues(a)[i] - CalibValues(b)[i]) > kCalibTolerance) {
            return false;
        }
    }
    return true;
}

vc::VcCameraId CameraIdOf(DevCamera_t camera) {
    switch (camera) {
        case DEV_CAMERA_FRONT:
            return vc::VC_CAMERA_FRONT;
        case DEV_CAMERA_BOTTOM:
            return vc::VC_CAMERA_BOTTOM;
        default:
            return vc::VC_CAMERA_NONE;
    }
}

const char* CameraName(DevCamera_t camera) {
    switch (camera) {
        case DEV_CAMERA_FRONT:
            return "front";
        case DEV_CAMERA_BOTTOM:
            return "bottom";
        default:
            return "";
    }
}

// The copy includes the terminating zero and belongs to the caller. It comes from new[], so it has
// to go back through delete[], as UpdateVcPhgParam does.
char* CopyText(const std::string& text) {
    auto* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace

// Leaves heap copies in the options that UpdateVcPhgParam later compares and frees, so each call
// needs that one after it. Without a device information store the capabilities are 0 and the
// serial number stays empty.
void CKorvanVc::InitVcPhgParam(PhgLibInitOptions& options) {
    vc::VcInitParams params{
        .survCap = VcSurvCap(),
        .soCap = VcSoCap(),
        .appRootPath = rx::SysPath("/data/misc/korvan"),
        .recordDirPath =
            CDiskManager::IsUseExtUsb() ? CDiskManager::GetExtUsbRecordPath() : CDiskManager::GetRecordLogPath(),
        .hlogDirPath = CDiskManager::GetDebugPath(),
        .serialNum = devInfo_ != nullptr ? devInfo_->GetSerial() : std::string(),
        .reserved0 = 0,
        .reserved1 = 25,
    };
    lib_.Init(params);
    RTK_LOGD("camera init param: path_log=%s, path_record=%s", params.hlogDirPath.c_str(),
             params.recordDirPath.c_str());

    front_->width = static_cast<uint16_t>(camera::EnvInt("CAMERA_SURV_WIDTH", 1920));
    front_->height = static_cast<uint16_t>(camera::EnvInt("CAMERA_SURV_HEIGHT", 1200));
    LoadCalibRecord(DEV_CAMERA_FRONT, *front_);
    RTK_LOGD("front camera params read from disk: ");
    LogCameraParam(DEV_CAMERA_FRONT, *front_);
    // The bottom camera's record is upright, 1080 wide and 1920 high. SwitchImgRawLog turns this
    // round for its capture, so the order matters to nobody there but does describe the
    // calibration record.
    bottom_->width = 1080;
    bottom_->height = 1920;
    LoadCalibRecord(DEV_CAMERA_BOTTOM, *bottom_);
    RTK_LOGD("bottom camera params read from disk: ");
    LogCameraParam(DEV_CAMERA_BOTTOM, *bottom_);

    options.keyframe_folder_path = CopyText(lib_.GetKeyframePath());
    // Index 15 is the last of the 16 extrinsic values. With 1 there the algorithm library gets a
    // calibration; with 0 it gets a null pointer and the error is logged.
    if (std::fabs(front_->extrinsics[15]) > kCalibTolerance) {
        // A copy of its own, so that front_ keeps the loaded values and UpdateVcPhgParam can tell
        // whether the algorithm library changed them.
        options.camera_param = new CameraParameters(*front_);
        lib_.StorePhgParamToFile(vc::VC_CAMERA_FRONT, *options.camera_param, false);
    } else {
        options.camera_param = nullptr;
        RTK_LOGE("PtrPhglibInit: front camera_param is null");
    }
}

// The type is set to 0 even without a store, because the calibration is only saved and logged in
// full for records of type 0.
void CKorvanVc::LoadCalibRecord(DevCamera_t camera, CameraParameters& record) {
    record.type = 0;
    if (devInfo_ == nullptr) {
        return;
    }
    for (const CalibSet& set : kCalibSets) {
        devInfo_->GetVisionPara(camera, set.type, SetValues(record, set));
    }
}

// Takes back what InitVcPhgParam handed out. Both pointers are cleared after the release, so a
// second call finds nothing to compare and deletes only null, which does nothing.
void CKorvanVc::UpdateVcPhgParam(PhgLibInitOptions& options) {
    if (options.camera_param != nullptr) {
        if (SameCalibration(*options.camera_param, *front_)) {
            RTK_LOGD("camera param no change");
        } else {
            RTK_LOGD("camera params after PhgLibInit: ");
            UpdateCameraCalibParam(DEV_CAMERA_FRONT, *options.camera_param, front_.get());
        }
        delete options.camera_param;
        options.camera_param = nullptr;
    }
    delete[] options.keyframe_folder_path;
    options.keyframe_folder_path = nullptr;
}

// Brings memory, the device information block and the library's file up to date, in that order.
// The caller may pass the stored record itself as the received one; the copy is then skipped and
// the values are just written out. Without a device information store the other two are still
// updated and the result is true.
bool CKorvanVc::UpdateCameraCalibParam(DevCamera_t camera, const CameraParameters& received, CameraParameters* stored) {
    const vc::VcCameraId id = CameraIdOf(camera);
    if (&received != stored) {
        if (received.type != 0) {
            lib_.StorePhgParamToFile(id, *stored, true);
            LogCameraParam(camera, *stored);
            return true;
        }
        RTK_LOGD("update global camera param");
        // Copies only the 25 calibration values, so the stored width, height and type survive
        // whatever the sender put in its own.
        std::memcpy(CalibValues(*stored), CalibValues(received), kCalibValues * sizeof(double));
    }
    bool written = true;
    if (devInfo_ != nullptr && received.type == 0) {
        RTK_LOGD("update emmc camera param");
        // All three sets are handed over before the single flush below.
        for (const CalibSet& set : kCalibSets) {
            devInfo_->UpdateVisionPara(camera, set.type, SetValues(received, set), set.count);
        }
        // A failed flush does not end the update: memory already holds the new values and the file
        // is still written. Only the result tells the caller.
        if (devInfo_->FlushInfo() != 0) {
            RTK_LOGE("camera %d calibration not written to the device information", camera);
            written = false;
        }
    }
    lib_.StorePhgParamToFile(id, *stored, true);
    LogCameraParam(camera, *stored);
    return written;
}

bool CKorvanVc::UpdateCameraCalibParam_f(const CameraParameters& received) {
    return UpdateCameraCalibParam(DEV_CAMERA_FRONT, received, front_.get());
}

bool CKorvanVc::UpdateCameraCalibParam_b(const CameraParameters& received) {
    return UpdateCameraCalibParam(DEV_CAMERA_BOTTOM, received, bottom_.get());
}

void CKorvanVc::LogCameraParam(DevCamera_t camera, const CameraParameters& record) {
    RTK_LOGD("camera=%s, with=%d, height=%d, type=%d", CameraName(camera), record.width, record.height, record.type);
    if (record.type != 0) {
        RTK_LOGD("camera type is not support");
        return;
    }
    const double* in = record.intrinsics;
    const double* d = record.distortion;
    RTK_LOGD("instrinsics----[%f, %f, %f, %f]", in[0], in[1], in[2], in[3]);
    RTK_LOGD("distortion----[%f, %f, %f, %f, %f]", d[0], d[1], d[2], d[3], d[4]);
    for (int row = 0; row < 4; ++row) {
        // The matrix is stored row by row, so row 2 starts at value 8.
        const double* t = record.extrinsics + 4 * row;
        RTK_LOGD("transfermation----[%f, %f, %f, %f]", t[0], t[1], t[2], t[3]);
    }
}
