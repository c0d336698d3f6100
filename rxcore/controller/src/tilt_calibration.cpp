// Progress and results of the IMU tilt calibration: shown on the display,
// reported to the field book, and a result stored in the configuration, the
// device information and the running tilt calculation.

#include <array>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "commands/calib_rules.h"
#include "commands/report_frame.h"
#include "config/cfg_changes.h"
#include "config/device_info_store.h"
#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "logging/logger_helper.h"

namespace {

using Triple = std::array<double, 3>;

constexpr double kBiasBound = 10.0;
constexpr double kAngleBound = 0.1;

// Today's UTC date as YYYYMMDD.
uint64_t TodayUtc() {
    const time_t now = time(nullptr);
    tm parts{};
    gmtime_r(&now, &parts);
    return static_cast<uint64_t>(parts.tm_year + 1900) * 10000 + static_cast<uint64_t>(parts.tm_mon + 1) * 100 +
           static_cast<uint64_t>(parts.tm_mday);
}

double ReadDouble(CRtkCfg& cfg, const char* key) {
    double value = 0.0;
    cfg.GetCfg(key, value);
    return value;
}

// The new result in the configuration; the held calibration takes the
// stored biases and the new angles where they differ from it within bounds
// (or the device information's block is not valid when that step comes),
// and is written there. Nothing, and nothing written, when the
// configuration does not take the result.
std::optional<TiltCalibData_tag> StoreResult(CRtkCfg& cfg, CDeviceInfoStore* deviceInfo, TiltCalibData_tag held,
                                             const Triple& angles, uint64_t date) {
    CfgChanges changes;
    changes.PutCfg("ANGLE_UBX", angles[0]);
    changes.PutCfg("ANGLE_UBY", angles[1]);
    changes.PutCfg("ANGLE_UBZ", angles[2]);
    changes.PutCfg("TILTCALIB_DATE", date);
    if (!cfg.Commit(changes)) {
        RTK_LOGE("Tilt calibration result not saved");
        return std::nullopt;
    }
    const Triple biases{ReadDouble(cfg, "BIAS_GYROX"), ReadDouble(cfg, "BIAS_GYROY"), ReadDouble(cfg, "BIAS_GYROZ")};
    // Asked before each step: the bias step may write (and so repair) the block.
    const auto blockBad = [deviceInfo] { return deviceInfo == nullptr || !deviceInfo->CheckSysCfg(); };
    const auto keep = [&] {
        if (deviceInfo != nullptr) {
            deviceInfo->UpdateTiltCalibData(&held);
            deviceInfo->FlushInfo();
        }
    };
    if (blockBad() || syscmd::CalibAxesDiffer(biases, {held.gyroBiasX, held.gyroBiasY, held.gyroBiasZ}, kBiasBound)) {
        held.date = date;
        held.gyroBiasX = biases[0];
        held.gyroBiasY = biases[1];
        held.gyroBiasZ = biases[2];
        keep();
    }
    if (blockBad() || syscmd::CalibAxesDiffer(angles, {held.angleX, held.angleY, held.angleZ}, kAngleBound)) {
        held.date = date;
        RTK_LOGD("Tilt Done Date: %ld", static_cast<long>(date));
        held.angleX = angles[0];
        held.angleY = angles[1];
        held.angleZ = angles[2];
        keep();
    }
    RTK_LOGD("Tilt Calibration Done Origin, %.8lf, %.8lf, %.8lf", angles[0], angles[1], angles[2]);
    RTK_LOGD("Tilt Calibration Done Copy, %.8lf, %.8lf, %.8lf", held.angleX, held.angleY, held.angleZ);
    return held;
}

}  // namespace

int CKorvanRTK::procTiltCalib(int step, const char* data, int length) {
    const auto display = m_mainUI.load();
    const auto show = [&](const std::string& text) {
        if (display) {
            display->MessageBox(text);
        }
    };
    const auto report = [&](const std::string& text) {
        rxreport::SendReport(m_hbManager.load(), text, "TILT", HB_CONNID_AUTHED);
    };
    switch (step) {
        case SYS_CMD_TILT_CALIB_DONE: {
            Triple angles;
            if (data == nullptr || length < static_cast<int>(sizeof angles)) {
                return 0;
            }
            std::memcpy(angles.data(), data, sizeof angles);
            const uint64_t date = TodayUtc();
            const std::optional<TiltCalibData_tag> held =
                StoreResult(*m_rtkCfg, m_deviceInfo.load().get(), m_tiltCalib.Copy(), angles, date);
            if (!held) {
                return procTiltCalib(SYS_CMD_TILT_CALIB_FAIL, nullptr, 0);
            }
            m_tiltCalib.Store(*held);
            if (const auto calc = m_tiltCalc.load()) {
                calc->UpdateCalibData(&*held);
            }
            report("#tilt,calib,done," + std::to_string(date));
            show("Calibration OK!");
            return 0;
        }
        case SYS_CMD_TILT_CALIB_PROGRESS: {
            int percent = 0;
            if (data == nullptr || length < static_cast<int>(sizeof percent)) {
                return 0;
            }
            std::memcpy(&percent, data, sizeof percent);
            const std::string text = "Calibration " + std::to_string(percent) + "%";
            show(text);
            RTK_LOGI("Tilt %s", text.c_str());
            report("#tilt,calib," + std::to_string(percent));
            return 0;
        }
        case SYS_CMD_TILT_CALIB_FAIL:
            show("Calibration Fail!");
            report("#tilt,calib,fail");
            return 0;
        case SYS_CMD_TILT_CALIB_OUTLIER:
            show("Calibration Outlier!");
            report("#tilt,calib,warning");
            return 0;
        case SYS_CMD_TILT_CALIB_STD_WARN:
            if (display) {
                display->MessageBox("Calibration STD Warning!");
                RTK_LOGD("[TILT]: CALIB_LARGE_STD");
            }
            return 0;
        default:
            return 0;
    }
}
