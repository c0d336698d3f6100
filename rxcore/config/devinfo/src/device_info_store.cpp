/*
 * Holds the device records in memory as one image, loaded from one of two copies on the partition,
 * and answers getters and updates from it. Construction loads the primary copy, or the backup when
 * the system information of the primary is not valid, and decodes the part number into hw_. The
 * update methods change the image alone, under recordsMutex_, and FlushInfo carries it to the
 * medium. currentCopy_ names the copy to be left in place until the other one has been verified,
 * and it steers both loading and flushing.
 */
#include "config/device_info_store.h"

#include <algorithm>
#include <span>
#include <type_traits>

#include "devinfo_copy.h"
#include "field_text.h"
#include "logging/logger_helper.h"

using devinfo::FieldText;
using devinfo::LeadingDecimal;
using devinfo::Slice;
using devinfo::StartsAlnum;

namespace {

// The calibration of a camera, or null for an unknown one.
template <typename Cfg2>
auto* CameraCalib(Cfg2& cfg, DevCamera_t camera) {
    using Calib = std::conditional_t<std::is_const_v<Cfg2>, const CameraCalib_tag, CameraCalib_tag>;
    switch (camera) {
        case DEV_CAMERA_FRONT:
            return &cfg.front;
        case DEV_CAMERA_BOTTOM:
            return &cfg.bottom;
    }
    // The cast gives this return the same pointer type as the cases above, which auto* needs; a
    // bare nullptr would not deduce. Values outside the enumerators get here too, such as 3 cast
    // to DevCamera_t.
    return static_cast<Calib*>(nullptr);
}

// One parameter set of a camera; empty for an unknown type.
template <typename Calib>
auto ParamSet(Calib& calib, int type) {
    using Values = std::span<std::remove_reference_t<decltype(calib.intrinsics[0])>>;
    // The three arrays differ in length, but a span with a run-time size gives them one return
    // type. Its element type comes from calib, so a const calibration yields read-only values.
    switch (type) {
        case VISION_PARA_INTRINSICS:
            return Values(calib.intrinsics);
        case VISION_PARA_DISTORTION:
            return Values(calib.distortion);
        case VISION_PARA_EXTRINSICS:
            return Values(calib.extrinsics);
    }
    return Values();
}

}  // namespace

// currentCopy_ moves to the backup before that copy is checked and stays there when it is invalid
// too. In that case image_ keeps what was read from the backup, hw_ keeps its defaults, and the
// next flush starts with the primary.
CDeviceInfoStore::CDeviceInfoStore() {
    if (!loadAllInfo(devinfo::kPrimaryCopy)) {
        currentCopy_ = devinfo::kBackupCopy;
        loadAllInfo(devinfo::kBackupCopy);
    }
}

CDeviceInfoStore::~CDeviceInfoStore() = default;

// Replaces image_ before the check, so a false return still leaves the new records in place. The
// system information decides alone; the other records are taken as read and show their state
// through their magic.
bool CDeviceInfoStore::loadAllInfo(int copy) {
    devinfo::ReadCopy(copy, image_);
    if (!devinfo::CheckSysValid(&image_.sysInfo)) {
        return false;
    }
    RTK_LOGI("Get sysinfo from sector: %d", copy);
    extractSysInfo(&image_.sysInfo);
    return true;
}

std::string CDeviceInfoStore::GetSerial() const { return devinfo::SerialText(image_.sysInfo); }

std::string CDeviceInfoStore::GetProdNum() const { return devinfo::ProdNumText(image_.sysInfo); }

// Takes characters 6 to 10 of the serial: "QRS2231234567" gives "12345" and so 12345. A serial
// that is too short yields an empty slice, and that reads as 0.
unsigned CDeviceInfoStore::MfgSerial() const {
    const auto serial = FieldText(image_.sysInfo.serialNo);
    return StartsAlnum(serial) ? LeadingDecimal(Slice(serial, 6, 5)) : 0;
}

// Characters 4 and 5: "QRS2231234567" gives 23, and two letters in that place give 0.
unsigned CDeviceInfoStore::InventWeek() const {
    const auto serial = FieldText(image_.sysInfo.serialNo);
    return StartsAlnum(serial) ? LeadingDecimal(Slice(serial, 4, 2)) : 0;
}

// A single digit at position 3, so the result lies between 0 and 9.
unsigned CDeviceInfoStore::InventYear() const {
    const auto serial = FieldText(image_.sysInfo.serialNo);
    return StartsAlnum(serial) ? LeadingDecimal(Slice(serial, 3, 1)) : 0;
}

// Joins characters 0 to 2 with 6 to 10: "QRS2231234567" becomes "QRS12345". The result is eight
// characters long in both branches, because the characters are copied one by one without stopping
// at a NUL. Unlike GetSerial, it takes a serial that starts with a character other than a letter
// or digit.
std::string CDeviceInfoStore::GetDeviceID() const {
    const char* serial = image_.sysInfo.serialNo;
    if (serial[0] == '\0') {
        return "00000000";
    }
    return {serial[0], serial[1], serial[2], serial[6], serial[7], serial[8], serial[9], serial[10]};
}

std::string CDeviceInfoStore::GetHwInfo() const {
    const auto version = FieldText(image_.sysInfo.hwVersion);
    return version.empty() ? std::string("Unknown") : std::string(version);
}

// The record must pass the magic and checksum test before it replaces the current one, so a
// refused call changes nothing. The new record reaches the partition with the next FlushInfo.
int CDeviceInfoStore::SetSysInfo(const SysInfo_tag* info) {
    if (info == nullptr || info == &image_.sysInfo || !devinfo::CheckSysValid(info)) {
        return -1;
    }
    std::lock_guard lock(recordsMutex_);
    image_.sysInfo = *info;
    return 0;
}

// Looks at the magic alone, as this check involves no checksum. It takes no lock, so updateSysCfg
// can call it while holding recordsMutex_.
bool CDeviceInfoStore::CheckSysCfg() const {
    const char* magic = image_.sysCfg.magic;
    if (devinfo::HasMagic(image_.sysCfg.magic)) {
        return true;
    }
    // The casts keep bytes above 0x7f from being sign-extended, so 0x80 prints as 80 and not as
    // ffffff80.
    RTK_LOGD("return false, %x - %x - %x - %x", static_cast<unsigned char>(magic[0]),
             static_cast<unsigned char>(magic[1]), static_cast<unsigned char>(magic[2]),
             static_cast<unsigned char>(magic[3]));
    return false;
}

bool CDeviceInfoStore::CheckSysCfg2() const { return devinfo::HasMagic(image_.sysCfg2.magic); }

// Shared body of the SysCfg updates: select returns the part of the record that source replaces.
// Null and the address of that very part are refused before anything is touched.
template <typename Record, typename Select>
int CDeviceInfoStore::updateSysCfg(const Record* source, Select select) {
    std::lock_guard lock(recordsMutex_);
    Record& target = select(image_.sysCfg);
    if (source == nullptr || source == &target) {
        return -1;
    }
    // A record without its magic holds nothing to keep, so it is zeroed as a whole. Setting the
    // magic alone would make the leftover bytes around the updated part pass as configuration.
    if (!CheckSysCfg()) {
        image_.sysCfg = {};
        devinfo::SetMagic(image_.sysCfg.magic);
    }
    target = *source;
    return 0;
}

// Replaces the entire record, magic included, so the magic in cfg decides what CheckSysCfg says
// afterwards. The lambda must name its reference return type: a deduced one would be a copy, which
// Record& cannot bind to.
int CDeviceInfoStore::UpdateSysCfg(const SysCfg_tag* cfg) {
    return updateSysCfg(cfg, [](SysCfg_tag& all) -> SysCfg_tag& { return all; });
}

int CDeviceInfoStore::UpdateRadioFreqList(const RadioFreqList_tag* list) {
    return updateSysCfg(list, [](SysCfg_tag& all) -> RadioFreqList_tag& { return all.radioFreqList; });
}

int CDeviceInfoStore::UpdateTiltCalibData(const TiltCalibData_tag* calib) {
    return updateSysCfg(calib, [](SysCfg_tag& all) -> TiltCalibData_tag& { return all.tiltCalib; });
}

// Copies under the lock, so a concurrent update is seen whole or not at all. The magic is not
// consulted: an invalid record hands out the bytes it holds.
int CDeviceInfoStore::GetTiltCalibData(TiltCalibData_tag* out) const {
    if (out == nullptr) {
        return -1;
    }
    std::lock_guard lock(recordsMutex_);
    *out = image_.sysCfg.tiltCalib;
    return 0;
}

// Returns 0 on every path, so bad arguments show up in the log or by reading the values back. The
// repair comes before the camera check, hence a call with an unknown camera can still reset an
// invalid record.
int CDeviceInfoStore::UpdateVisionPara(DevCamera_t camera, int type, const double* values, int count) {
    std::lock_guard lock(recordsMutex_);
    if (!CheckSysCfg2()) {
        RTK_LOGD("Invalid syscfg2 info, memset.");
        image_.sysCfg2 = {};
        devinfo::SetMagic(image_.sysCfg2.magic);
    }
    CameraCalib_tag* calib = CameraCalib(image_.sysCfg2, camera);
    if (calib == nullptr) {
        RTK_LOGE("camera id error: %d", static_cast<int>(camera));
        return 0;
    }
    const auto set = ParamSet(*calib, type);
    // The sign test must precede the cast: -1 would turn into a huge count, be clamped to the set
    // size and overwrite the full set. A count of 20 for four intrinsics copies 4, and a smaller
    // count leaves the remaining values as they were.
    if (values != nullptr && count > 0) {
        std::copy_n(values, std::min(static_cast<std::size_t>(count), set.size()), set.begin());
    }
    return 0;
}

// Returns how many values were written, and 0 for an unknown camera, an unknown type or a null
// out. The caller's buffer must hold the complete set, 16 values for the extrinsics, as no size is
// passed in.
int CDeviceInfoStore::GetVisionPara(DevCamera_t camera, int type, double* out) const {
    std::lock_guard lock(recordsMutex_);
    const CameraCalib_tag* calib = CameraCalib(image_.sysCfg2, camera);
    if (calib == nullptr) {
        RTK_LOGE("camera id invalid: %d", static_cast<int>(camera));
        return 0;
    }
    const auto set = ParamSet(*calib, type);
    if (out == nullptr) {
        return 0;
    }
    std::ranges::copy(set, out);
    return static_cast<int>(set.size());
}

// Returns 0 once both copies are verified, otherwise -1. flushMutex_ keeps two flushes from
// interleaving on the medium, and it is taken before recordsMutex_.
int CDeviceInfoStore::FlushInfo() {
    RTK_LOGD("Flush info to EMMC");
    std::lock_guard flushLock(flushMutex_);
    devinfo::Image image;
    {
        // The lock covers just this snapshot, so updates need not wait for the slow writes; what
        // they change goes out with a later flush.
        std::lock_guard lock(recordsMutex_);
        image = image_;
    }
    devinfo::ChunkWriter writer;
    int verified = 0;
    int failed = 0;
    // The target is the copy that is not current, and success makes it current, so the next round
    // turns to the other one. Starting from 0, the rounds write 5 and then 0. After a failure the
    // same target is tried again, and the second failure ends the loop, even with one copy
    // verified in between.
    while (verified < 2 && failed < 2) {
        const int target = currentCopy_ == devinfo::kPrimaryCopy ? devinfo::kBackupCopy : devinfo::kPrimaryCopy;
        if (devinfo::WriteCopy(target, image, writer) && devinfo::CopyHolds(target, image)) {
            RTK_LOGD("Update part %d sysinfo", verified);
            ++verified;
            currentCopy_ = target;
        } else {
            ++failed;
        }
    }
    if (verified < 2) {
        RTK_LOGE("Flush info to EMMC failed: %d of 2 copies verified", verified);
        return -1;
    }
    return 0;
}

int CDeviceInfoStore::extractSysInfo(const SysInfo_tag* info) {
    if (info == nullptr) {
        return 0;
    }
    // Passing the present hw_ lets module codes without a table entry keep their earlier values.
    hw_ = DecodeHwConfig(*info, hw_);
    // The field may fill its width without a NUL, so the text is copied into a string before %s
    // reads it. The length is merely an upper bound that Slice cuts to the text.
    const std::string subVersion(Slice(FieldText(info->partNo), kPartNoSubVersion, sizeof info->partNo));
    RTK_LOGD("IMU MODE : %d   hwsubver[2]:%c     hwsubver%s", hw_.imuModule, info->partNo[kPartNoImu],
             subVersion.c_str());
    return 0;
}

// Replaces the capability decoded at load time. A negative code becomes a large unsigned number
// that matches no table entry and gives an empty VcCap.
void CDeviceInfoStore::SetVcCapInfo(int productCode) { hw_.vcCap = VcCapOf(static_cast<unsigned>(productCode)); }
