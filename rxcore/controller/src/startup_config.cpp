// Start-up configuration: the environment, the configuration store with
// its work-mode fallbacks and the tilt calibration kept in step with the
// device information, the records for the web application and the
// process-wide stores.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "config/device_info_store.h"
#include "config/disk_manager.h"
#include "config/korvan_util.h"
#include "config/rtk_cfg.h"
#include "config/settings_with_credentials.h"
#include "config/sqlite_store.h"
#include "controller/gnss_mask.h"
#include "controller/korvan_rtk.h"
#include "logging/logger_helper.h"

namespace {

constexpr int kNoRadioModule = 0;
constexpr int kRadioLink = 1;
constexpr int kBaseFixed = 1;
constexpr int kBaseAveraged = 0;
constexpr int kImuWithOwnAccelerometer = 5;
constexpr int kTiltRtkType = 3;

// Where a configured calibration value counts as a real change of the one
// held: strictly between the bounds.
constexpr double kMinCalibChange = 0.0001;
constexpr double kMaxBiasChange = 10;
constexpr double kMaxAngleChange = 0.1;
// The tilt standard-deviation bounds taken from the store lie strictly
// between 0 and this.
constexpr double kTiltStdLimit = 5;

// The variable as a signed decimal 32-bit number into value (left as it is
// while the variable is unset); false when it is set but holds no digits or
// a number out of range. Leading blanks are allowed, trailing text ignored.
bool ReadEnvNumber(const char* name, int& value) {
    const char* text = std::getenv(name);
    if (text == nullptr) {
        return true;
    }
    errno = 0;
    char* end = nullptr;
    const long number = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || number < INT_MIN || number > INT_MAX) {
        return false;
    }
    value = static_cast<int>(number);
    return true;
}

// The key's value into the target; an absent or empty key leaves it as it is.
template <class T>
void ReadInto(CRtkCfg& cfg, const char* key, std::atomic<T>& target) {
    T value = target;
    if (cfg.GetCfg(key, value)) {
        target = value;
    }
}

template <class T>
T ReadOr(CRtkCfg& cfg, const char* key, T otherwise) {
    cfg.GetCfg(key, otherwise);
    return otherwise;
}

// Whether a configured triple differs from the held one, on some axis, by
// more than the smallest change and less than the largest.
bool ChangedWithin(const double (&configured)[3], const double (&held)[3], double largest) {
    for (int axis = 0; axis < 3; ++axis) {
        const double change = std::fabs(configured[axis] - held[axis]);
        if (change > kMinCalibChange && change < largest) {
            return true;
        }
    }
    return false;
}

// The calibration as the store configures it, and the steps that take it.
struct ConfiguredCalib {
    double bias[3];
    double angle[3];
    uint64_t date;

    static ConfiguredCalib Read(CRtkCfg& cfg) {
        return {{ReadOr(cfg, "BIAS_GYROX", 0.0), ReadOr(cfg, "BIAS_GYROY", 0.0), ReadOr(cfg, "BIAS_GYROZ", 0.0)},
                {ReadOr(cfg, "ANGLE_UBX", 0.0), ReadOr(cfg, "ANGLE_UBY", 0.0), ReadOr(cfg, "ANGLE_UBZ", 0.0)},
                ReadOr<unsigned long>(cfg, "TILTCALIB_DATE", 0)};
    }
    // A new date: set and different from the held one.
    bool NewDate(const TiltCalibData_tag& held) const { return date != 0 && date != held.date; }
    bool NewBias(const TiltCalibData_tag& held) const {
        const double heldBias[3] = {held.gyroBiasX, held.gyroBiasY, held.gyroBiasZ};
        return NewDate(held) && ChangedWithin(bias, heldBias, kMaxBiasChange);
    }
    bool NewAngle(const TiltCalibData_tag& held) const {
        const double heldAngle[3] = {held.angleX, held.angleY, held.angleZ};
        return NewDate(held) && ChangedWithin(angle, heldAngle, kMaxAngleChange);
    }
    void TakeAngles(TiltCalibData_tag& calib) const {
        calib.angleX = angle[0];
        calib.angleY = angle[1];
        calib.angleZ = angle[2];
    }
    void TakeBiases(TiltCalibData_tag& calib) const {
        calib.gyroBiasX = bias[0];
        calib.gyroBiasY = bias[1];
        calib.gyroBiasZ = bias[2];
    }
};

// Copies the text into the zero-padded field, at most its width less one,
// so that the field stays terminated.
template <size_t N>
void CopyTerminated(char (&field)[N], const std::string& text) {
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// The caster's mount point and login are kept in rtk.conf, but the store's
// cache takes them from their setters only: after a restart the cache is
// empty, and the stored values are taken.
void TakeStoredCasterSettings(CRtkCfg& cfg) {
    const std::pair<CfgText CRtkCfg::*, const char*> settings[] = {{&CRtkCfg::NTRIPCAST_MNTPNT, "NTRIPCAST_MNTPNT"},
                                                                   {&CRtkCfg::NTRIPCAST_UNAME, "NTRIPCAST_UNAME"},
                                                                   {&CRtkCfg::NTRIPCAST_PASSWD, "NTRIPCAST_PASSWD"}};
    for (const auto& [member, key] : settings) {
        if ((cfg.*member).Get().empty()) {
            (cfg.*member).Set(cfg.GetCfg(key));
        }
    }
}

}  // namespace

int CKorvanRTK::initRxcoreEnv() {
    m_wifiByApp = 1;
    m_phgMethod = 0;
    const bool read = [this] {
        int wifiByApp = 1;
        if (!ReadEnvNumber("WIFI_CONTROLLED_BY_APP", wifiByApp)) {
            return false;
        }
        m_wifiByApp = wifiByApp;
        int debugPercent = 0;
        int recordPercent = 0;
        if (!ReadEnvNumber("DISK_DEBUG_PERSENT", debugPercent) ||
            !ReadEnvNumber("DISK_RECORD_PERSENT", recordPercent)) {
            return false;
        }
        CDiskManager::SetDiskPersent(static_cast<unsigned>(debugPercent), static_cast<unsigned>(recordPercent));
        int extUsb = 0;
        if (!ReadEnvNumber("USE_EXTUSB", extUsb)) {
            return false;
        }
        CDiskManager::SetUseExtUsb(extUsb != 0);
        int phgMethod = 0;
        if (!ReadEnvNumber("PHG_METHOD", phgMethod)) {
            return false;
        }
        m_phgMethod = phgMethod;
        return true;
    }();
    if (!read) {
        RTK_LOGE("CKorvanRTK::initRxcoreEnv. read config fail.");
    }
    RTK_LOGI("wifi controlled by app: %d, use extusb: %d, phg method: %d", m_wifiByApp.load(),
             CDiskManager::IsUseExtUsb() ? 1 : 0, m_phgMethod.load());
    return 0;
}

int CKorvanRTK::initRtkConfig() {
    m_rtkCfg = CRtkCfg::GetInstance();
    CRtkCfg& cfg = *m_rtkCfg;
    m_workMode = static_cast<int>(cfg.WORK_MODE);
    m_baseLink = static_cast<int>(cfg.BASE_LINK);
    m_roverLink = static_cast<int>(cfg.ROVER_LINK);
    const int baseFix = cfg.BASE_FIX;
    const int baseKeep = ReadOr(cfg, "BASE_KEEP", 0);
    RTK_LOGD("_workmode=%d, _baselink=%d, _roverlink=%d", m_workMode.load(), m_baseLink.load(), m_roverLink.load());

    if (ReadOr(cfg, "FORCE_VOICE", 0) != 0) {
        m_hasVoice = 1;
    }
    if (m_hasVoice) {
        ReadInto(cfg, "VOICE_ON", m_voiceOn);
    }
    ReadInto(cfg, "CHANGE_BAT", m_changeBat);
    ReadInto(cfg, "KORVAN_RTK", m_onboardRtk);
    ReadInto(cfg, "DEBUG_RTK", m_debugRtk);
    ReadInto(cfg, "ADJUST_POS", m_adjustPos);
    ReadInto(cfg, "TEST_MODE", m_serialMode);

    applyWorkModeFallbacks(baseFix, baseKeep);
    if (m_hasTilt) {
        syncTiltCalib();
    }
    ReadInto(cfg, "RTCM_CUTOFF", m_rtcmCutoff);
    RTK_LOGD("WorkMode: %d, Device Model: %d, GNSS Board: %d, Radio Module: %d, Cellular: %d", m_workMode.load(),
             m_devModel.load(), m_gnssBoard.load(), m_radioModule.load(), m_modemModule.load());
    loadGnssMask();
    loadLogDumpCfg();
    TakeStoredCasterSettings(cfg);
    updateDataOutCfg(true);
    if (ITiltStatics* tilt = m_factory->TiltStatics()) {
        tilt->SetImuMode(m_imuModule);
        if (m_imuModule == kImuWithOwnAccelerometer) {
            tilt->SetBubbleImuMode(kImuWithOwnAccelerometer);
        }
        tilt->SetGnssMode(m_gnssBoard);
        tilt->SetRtkType(kTiltRtkType);
    }
    return 0;
}

// The serial field-book link, a radio link without radio and a fixed base
// position each end in single mode; a pending battery change is consumed.
void CKorvanRTK::applyWorkModeFallbacks(int baseFix, int baseKeep) {
    CRtkCfg& cfg = *m_rtkCfg;
    const auto saveSingle = [&cfg] {
        cfg.Put_WORK_MODE(WORK_MODE_SINGLE);
        cfg.Flush();
    };
    const auto consumeChangeBat = [&cfg] {
        cfg.PutCfg("CHANGE_BAT", "0");
        cfg.Flush();
    };
    if (m_serialMode != 0) {
        m_workMode = WORK_MODE_SINGLE;
        RTK_LOGI("change workmode to single cause testmode");
    }
    const bool radioBase = m_workMode == WORK_MODE_BASE && m_baseLink == kRadioLink;
    const bool radioRover = m_workMode == WORK_MODE_ROVER && m_roverLink == kRadioLink;
    if (m_radioModule == kNoRadioModule && (radioBase || radioRover)) {
        RTK_LOGI("change workmode to single cause radiomode");
        m_workMode = WORK_MODE_SINGLE;
        saveSingle();
    }
    const bool base = m_workMode == WORK_MODE_BASE;
    if (base && baseFix == kBaseFixed) {
        if (m_changeBat) {
            m_changeBat = 0;
            consumeChangeBat();
        } else if (baseKeep == 0) {
            m_workMode = WORK_MODE_SINGLE;
            RTK_LOGI("Work mode fallback from base to single cause basefix");
            saveSingle();
        }
    } else if (m_changeBat) {
        // Only a base that averages its position keeps the battery change
        // in memory, to reuse the position it kept.
        if (!(base && baseFix == kBaseAveraged)) {
            m_changeBat = 0;
        }
        consumeChangeBat();
    }
}

// The tilt calibration of the store replaces the one of the device
// information when the device information holds none, or when the store's
// is newer and changes it by a plausible amount; the device information's
// then is the one in force.
void CKorvanRTK::syncTiltCalib() {
    CRtkCfg& cfg = *m_rtkCfg;
    const auto deviceInfo = m_deviceInfo.load();
    if (deviceInfo) {
        const ConfiguredCalib configured = ConfiguredCalib::Read(cfg);
        const auto store = [&](const TiltCalibData_tag& calib) {
            m_tiltCalib.Store(calib);
            deviceInfo->UpdateTiltCalibData(&calib);
            deviceInfo->FlushInfo();
        };
        TiltCalibData_tag calib = m_tiltCalib.Copy();
        if (!deviceInfo->CheckSysCfg() || configured.NewBias(calib)) {
            configured.TakeAngles(calib);
            configured.TakeBiases(calib);
            RTK_LOGD("Tilt Calibration init Bias Origin, %.8lf, %.8lf, %.8lf", calib.gyroBiasX, calib.gyroBiasY,
                     calib.gyroBiasZ);
            store(calib);
        }
        if (!deviceInfo->CheckSysCfg() || configured.NewAngle(calib)) {
            configured.TakeAngles(calib);
            RTK_LOGD("Tilt Calibration init Angle Origin, %.8lf, %.8lf, %.8lf", calib.angleX, calib.angleY,
                     calib.angleZ);
            store(calib);
        }
        if (!deviceInfo->CheckSysCfg() || configured.NewDate(calib)) {
            calib.date = configured.date;
            store(calib);
        }
        deviceInfo->GetTiltCalibData(&calib);
        m_tiltCalib.Store(calib);
    }
    const double stdMin = ReadOr(cfg, "TILT_STDMIN", m_tiltStdMin.load());
    const double stdMax = ReadOr(cfg, "TILT_STDMAX", m_tiltStdMax.load());
    if (stdMin > 0 && stdMin < kTiltStdLimit && stdMax > 0 && stdMax < kTiltStdLimit && stdMin < stdMax) {
        m_tiltStdMin = stdMin;
        m_tiltStdMax = stdMax;
    }
    RTK_LOGD("Tilt stdmax: %.06lf, stdmin: %.06lf", m_tiltStdMax.load(), m_tiltStdMin.load());
}

int CKorvanRTK::loadGnssMask() {
    uint32_t mask = 0;
    for (const GnssMaskSystem& system : kGnssMaskSystems) {
        if (ReadOr(*m_rtkCfg, system.key, 0) != 0) {
            mask |= system.bit;
        }
    }
    m_gnssMask = mask;
    return 0;
}

int CKorvanRTK::loadLogDumpCfg() {
    struct DumpKey {
        const char* key;
        std::atomic<int> CKorvanRTK::*member;
    };
    static constexpr DumpKey kDumpKeys[] = {
        {"LOG_DUMP", &CKorvanRTK::m_logDump},     {"DUMP_GNSS", &CKorvanRTK::m_dumpGnss},
        {"DUMP_TILT", &CKorvanRTK::m_dumpTilt},   {"DUMP_NTRIP", &CKorvanRTK::m_dumpNtrip},
        {"DUMP_RADIO", &CKorvanRTK::m_dumpRadio},
    };
    for (const DumpKey& key : kDumpKeys) {
        ReadInto(*m_rtkCfg, key.key, this->*key.member);
    }
    return 0;
}

int CKorvanRTK::initDevInfo() {
    constexpr char kProductName[] = "Korvan Mx77";
    devinfo_tag record{};
    record.model = static_cast<uint32_t>(m_devModel.load());
    record.gnssBoard = static_cast<uint32_t>(m_gnssBoard.load());
    record.modemModule = static_cast<uint32_t>(m_modemModule.load());
    record.radioModule = static_cast<uint32_t>(m_radioModule.load());
    record.imuModule = static_cast<uint32_t>(m_imuModule.load());
    CopyTerminated(record.product, kProductName);
    CopyTerminated(record.softwareVersion, CKorvanUtil::GetSwVersion());
    if (const auto deviceInfo = m_deviceInfo.load()) {
        const SysInfo_tag* info = deviceInfo->GetSysInfo();
        static_assert(sizeof record.partNumber == sizeof info->partNo);
        static_assert(sizeof record.serialNumber == sizeof info->serialNo);
        std::memcpy(record.partNumber, info->partNo, sizeof record.partNumber);
        std::memcpy(record.serialNumber, info->serialNo, sizeof record.serialNumber);
        CopyTerminated(record.hardwareVersion, deviceInfo->GetHwInfo());
    }
    m_devInfoRec.Store(record);
    return 0;
}

int CKorvanRTK::initCamera() {
    if (const auto vc = m_vc.load()) {
        vc->InitCamera();
    }
    return 0;
}

int CKorvanRTK::initSQLite() {
    m_sqlite = CSQLite::GetInstance();
    // A caster line cut short by a crash may have left its credentials ahead
    // of its settings.
    rx::config::SettleCredentialsAhead(*m_rtkCfg, *m_sqlite);
    return 0;
}

int CKorvanRTK::initSatsInfo() {
    posinfo_tag position{};
    position.fresh = 1;
    m_posInfo.Store(position);
    m_satTables.Store(svinfo_tag{});
    return 0;
}

int CKorvanRTK::initBtConfig() {
    m_btCfgRec = {};
    return 0;
}

int CKorvanRTK::initEnetConfig() {
    m_enetCfgRec = {};
    return 0;
}

int CKorvanRTK::initRadioConfig() {
    m_radioCfgRec = {};
    return 0;
}

int CKorvanRTK::initTimeManager() {
    ControllerLock lock(*this, "initTimeManager");
    if (m_timeManager == nullptr) {
        m_timeManager = m_factory->GetTimeManager();
    }
    return 0;
}
