// System commands: the internal action requests every front end posts. One
// table maps each id to its handler; an id without a row does nothing.

#include <sys/mount.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "commands/report_frame.h"
#include "config/device_info_store.h"
#include "config/disk_manager.h"
#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller/wifi_mode.h"
#include "fieldbook/hb_manager.h"
#include "gnss/gnss_imp.h"
#include "gnss/static_recd.h"
#include "iobase/cutil.h"
#include "iobase/str_parser.h"
#include "logging/logger_helper.h"
#include "logging/sys_path.h"
#include "net/cmcc_sdk.h"
#include "net/http_client.h"
#include "net/modem_adapter.h"
#include "net/ntrip_client.h"
#include "radio/radio.h"
#include "system_cmd_rules.h"

namespace {

// A report to every field-book client that has logged in.
constexpr int kAllClients = HB_CONNID_AUTHED;
// The on-board RTK engine's settings: the tilt flag and the field its
// start sets to 100.
constexpr size_t kEngineTiltFlag = 4;
constexpr size_t kEngineFixedField = 10;
constexpr int32_t kEngineFixedValue = 100;
// Metres from the pole tip to the tilt sensor's reference, added to the
// pole height.
constexpr double kTiltPoleOffset = 0.06425;
// The IMU module that needs a pause after the tilt calculation's reset.
constexpr int kImuModuleWithPause = 5;
// The base link on the serial port: the port carries the corrections.
constexpr int kBaseLinkSerial = 4;
// The serial port is a field-book link.
constexpr int kSerialModeFieldBook = 3;
// Taken by ApplySerialOut when the configured SERIALOUT_BAUD is 0.
constexpr int kDefaultSerialBaud = 115200;
// The link type that ApplyNetPush hands to initNetPush; it is fixed here and does not come from a
// payload or the configuration.
constexpr int kNetPushLink = 5;
// Seconds between two accepted log downloads, and the most the copy takes.
constexpr double kLogDownloadSpacing = 60.0;
// 524288000 is 500 x 1024 x 1024.
constexpr unsigned kInnerCopyLimit = 524288000;
constexpr int kInnerDirMode = 0776;
// The payload of a calibration start.
constexpr size_t kTiltCalibReqSize = sizeof(TiltCalibReq_t);
// The CMCC account request: the setting that holds its URL (scheme, host,
// path and query; the device ID is appended), the URL when it is not set,
// and the answer buffer.
constexpr const char* kCmccAccountUrlKey = "CMCC_ACCOUNT_URL";
// The URL ends inside a query value, because the device ID is joined to it with no separator. A
// URL set in the configuration has to end the same way.
constexpr const char* kCmccAccountUrlDefault = "http://www.korvan.net/cmcc.php?seq=KVN";
constexpr int kCmccAnswerSize = 1024;

// The board numbers whose boards take RTK quality levels and keep internal
// debug data.
bool IsMakerBoard(int board) {
    // None of these numbers is also in IsEngineBoard, so a board is of one kind, of the other, or
    // of neither.
    static constexpr std::array kBoards{0, 2, 5, 6, 10, 11, 12};
    return std::find(kBoards.begin(), kBoards.end(), board) != kBoards.end();
}
// The board numbers that run the on-board RTK engine.
bool IsEngineBoard(int board) { return board == 1 || board == 8 || board == 9; }

// A command's payload: read only as far as it goes.
struct Payload {
    // Borrowed from the caller and possibly null. A handler that needs the bytes later has to copy
    // them before it returns.
    const char* data;
    size_t size;

    // To be asked before U32 or any other read, since those do not check the size themselves. A
    // null pointer holds nothing, not even zero bytes.
    bool Holds(size_t bytes) const { return data != nullptr && size >= bytes; }
    // Reads the first four bytes in the machine's own byte order. The copy through memcpy avoids a
    // misaligned read, as the payload is a plain char buffer without a promised alignment.
    uint32_t U32() const {
        uint32_t value = 0;
        std::memcpy(&value, data, sizeof value);
        return value;
    }
};

// The value starts at 0.0, so that is the result whenever GetCfg leaves it untouched.
double ReadDouble(CRtkCfg& cfg, const char* key) {
    double value = 0.0;
    cfg.GetCfg(key, value);
    return value;
}

}  // namespace

// The handlers of the system command ids, each (controller, payload) -> the
// command's result.
class SysCmdExecutor {
public:
    // Searches the table from the top and runs the first row whose id matches, on the caller's
    // thread. The handler's result is passed straight back.
    static int Run(CKorvanRTK& c, int id, const char* data, int size) {
        // A negative size becomes 0. Cast directly to size_t it would turn into a huge number, and
        // Holds would then accept reads past the buffer.
        const Payload payload{data, size > 0 ? static_cast<size_t>(size) : 0};
        for (const Entry& entry : kTable) {
            if (entry.id == id) {
                return entry.handler(c, payload);
            }
        }
        // An unknown id gives 0, the same as a handler that has done its work, so the caller
        // cannot tell the two apart.
        return 0;
    }

private:
    using Handler = int (*)(CKorvanRTK&, const Payload&);
    // A plain pair with a bare function pointer, which lets the whole table be a compile-time
    // constant. Handlers therefore cannot carry state; variants are made as template instances
    // instead.
    struct Entry {
        int id;
        Handler handler;
    };

    // ---- Shared steps ----

    static bool FieldBookConnected(CKorvanRTK& c) {
        // The pointer is loaded once into a local and then tested and used. Two separate loads
        // could see a manager at the test and none at the call if another thread changed it
        // between them. The other handlers follow the same pattern.
        const auto manager = c.m_hbManager.load();
        return manager && manager->GetStat() == rxreport::kHbConnected;
    }
    static void WriteToAllClients(CKorvanRTK& c, const std::string& framed) {
        if (const auto manager = c.m_hbManager.load()) {
            rxreport::WriteWhenConnected(*manager, framed, kAllClients);
        }
    }
    // The device information report to every client after a mode switch.
    static void ReportDevinfo(CKorvanRTK& c) {
        if (!FieldBookConnected(c)) {
            return;
        }
        // procDevinfoReq expects a parsed request line, so one is made up here with the single
        // word "devinfo", as if a client had asked for the report.
        CStrParser line;
        line.ParseExact("devinfo", " ");
        c.procDevinfoReq(line, kAllClients);
    }
    static void UpdateDiskUsage(CKorvanRTK& c) {
        if (const auto display = c.m_mainUI.load()) {
            display->UpdateDiskUsage(CUtil::GetDiskUsage(rx::SysPath("/oem").c_str()));
        }
    }
    static bool RecorderOpen(CKorvanRTK& c) {
        const auto recorder = c.m_staticRecd.load();
        return recorder && recorder->IsOpen();
    }

    // ---- Work modes and GNSS board initialisation ----

    // The GNSS board's initialisation: 0 the first, 1 again.
    template <int Reinit>
    static int InitGnss(CKorvanRTK& c, const Payload&) {
        // The template argument is the one difference between the SYS_CMD_INIT_GNSS and
        // SYS_CMD_REINIT_GNSS rows.
        c.sysInitGnss(Reinit);
        return 0;
    }
    // A work-mode switch, then the device information report.
    template <int (CKorvanRTK::*Switch)()>
    static int ModeSwitch(CKorvanRTK& c, const Payload&) {
        (c.*Switch)();
        // The result of the switch is not looked at: the report goes out and the command returns 0
        // either way.
        ReportDevinfo(c);
        return 0;
    }
    static int RoverMode(CKorvanRTK& c, const Payload&) {
        RTK_LOGI("start set rover mode");
        c.setRoverMode();
        RTK_LOGI("finish set rover mode");
        ReportDevinfo(c);
        return 0;
    }

    // ---- Static recording ----

    static int StaticRecd(CKorvanRTK& c, const Payload&) {
        CRtkCfg& cfg = *c.m_rtkCfg;
        const int mode = cfg.STATIC_MODE;
        RTK_LOGI("Static record set stat:%d", mode);
        // Modes 1 and 2 start a recording, and every other value ends one. Ending is skipped when
        // no recorder exists or it has not started, so a repeated stop does nothing.
        if (mode != 1 && mode != 2) {
            // Finished at once: a receiver switched off before the board's
            // next log keeps complete files.
            if (const auto recorder = c.m_staticRecd.load(); recorder && recorder->IsStarted()) {
                c.startStaticRecd(false);
                c.stopBoardStaticLogs();
            }
            return 0;
        }
        // For example, -5 gives -1, 45 stays 45, 100 gives 180 - 100 = 80, and 200 gives 200 % 180
        // = 20.
        const int elevation = syscmd::NormaliseElevMask(cfg.MASK_ELEV);
        const double interval = cfg.STATIC_FREQ;
        // The storage is checked before the board is touched. On failure a recording that may be
        // running is ended, and the board keeps the masks and interval it had.
        if (!CDiskManager::CheckStaticStart()) {
            RTK_LOGE("static start fail because of disk full");
            c.startStaticRecd(false);
            return 0;
        }
        // Cleared only once the storage check has passed. The release order makes the writes
        // before it visible to a thread that reads the flag with acquire order.
        c.m_diskFull.store(false, std::memory_order_release);
        // The board gets its elevation mask, satellite mask and interval before the recorder
        // starts. Without a board object the recorder is started all the same.
        if (const auto gnss = c.m_gnss.load()) {
            gnss->SetMaskElev(elevation);
            gnss->SetMaskGnss(c.m_gnssMask);
            gnss->SetStaticRecd(interval);
        }
        c.startStaticRecd(true);
        return 0;
    }

    // ---- Tilt ----

    static int SetImu(CKorvanRTK& c, const Payload&) {
        CRtkCfg& cfg = *c.m_rtkCfg;
        // Tilt counts as on only when it is both configured and present in the hardware; a set
        // TILT_ON alone has no effect on a receiver without the sensor.
        const bool tilt = cfg.TILT_ON != 0 && c.m_hasTilt != 0;
        c.m_tiltElim = cfg.TILT_ELIM.load();
        RTK_LOGE("Receive SYS_CMD_SET_IMU. _withtilt: %d, tilt: %d, wordmode: %d, gnssboard: %d", c.m_hasTilt.load(),
                 tilt ? 1 : 0, c.m_workMode.load(), c.m_gnssBoard.load());
        if (c.m_workMode == WORK_MODE_ROVER || c.m_workMode == WORK_MODE_SINGLE) {
            if (IsEngineBoard(c.m_gnssBoard) && c.m_onboardRtk) {
                // Written for tilt on and tilt off alike, so an earlier 1 does not stay behind in
                // the engine's settings when tilt is switched off.
                c.m_onboardRtkCfg.params[kEngineTiltFlag] = tilt ? 1 : 0;
                c.m_onboardRtkCfg.params[kEngineFixedField] = kEngineFixedValue;
            }
            // Three outcomes follow: tilt wanted opens or refreshes the calculation, tilt not
            // wanted closes it if its state is 0 or above, and anything else leaves it alone. A
            // negative state means it is not open.
            const auto calc = c.m_tiltCalc.load();
            if (tilt && calc) {
                OpenTilt(c, cfg, *calc);
            } else if (!tilt && calc && calc->GetStat() >= 0) {
                calc->Close();
                if (const auto led = c.m_led.load()) {
                    led->UpdateTilt(0);
                }
            }
        }
        // Sent in every work mode, so clients get an answer even in base mode, where the tilt
        // calculation was not touched.
        if (FieldBookConnected(c)) {
            c.updateTiltStat(kAllClients);
        }
        return 0;
    }
    static void OpenTilt(CKorvanRTK& c, CRtkCfg& cfg, ITiltCalc& calc) {
        // Only z changes in the shared hardware record, and the updated copy is kept for SetHwCfg
        // below. A pole height of 1.8 gives 1.8 + 0.06425 = 1.86425.
        const DrHwCfg_tag hwCfg = c.m_hwCfg.Update([&](DrHwCfg_tag& record) {
            record.z = cfg.POLE_HEIGHT + kTiltPoleOffset;
            return record;
        });
        c.m_tiltElim = cfg.TILT_ELIM.load();
        // Read before Reset, because the choice below depends on whether the calculation was open
        // when the command arrived, and Reset may change its state.
        const int state = calc.GetStat();
        RTK_LOGI("tiltcalc->GetStat: %d", state);
        calc.Reset();
        // Already open: the reset and the new pole height are enough, so the calibration is not
        // restored and Open is not called a second time.
        if (state >= 0) {
            calc.SetHwCfg(&hwCfg);
            return;
        }
        RTK_LOGI("tiltcalc->Reset");
        calc.SetHwCfg(&hwCfg);
        // The pause has to lie between Reset and Open. It blocks the thread that runs the command
        // for a second, and it is left out when there is no GNSS board object.
        if (c.m_imuModule == kImuModuleWithPause && c.m_gnss.load()) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        // Restored before Open, which takes the calibration as its argument. This step can also
        // write to the stored device information.
        const TiltCalibData_tag calib = RestoreTiltCalib(c, cfg);
        calc.Open(&calib);
        if (const auto led = c.m_led.load()) {
            led->UpdateTilt(1);
        }
    }
    // The stored calibration, its gyro biases and then its mounting angles
    // taken from the configuration where the configuration is newer.
    static TiltCalibData_tag RestoreTiltCalib(CKorvanRTK& c, CRtkCfg& cfg) {
        const std::array<double, 3> biases{ReadDouble(cfg, "BIAS_GYROX"), ReadDouble(cfg, "BIAS_GYROY"),
                                           ReadDouble(cfg, "BIAS_GYROZ")};
        const std::array<double, 3> angles{ReadDouble(cfg, "ANGLE_UBX"), ReadDouble(cfg, "ANGLE_UBY"),
                                           ReadDouble(cfg, "ANGLE_UBZ")};
        // 0 stands for no date. As long as the system configuration is good, an undated set of
        // configured values does not replace the stored calibration.
        uint64_t date = 0;
        cfg.GetCfg("TILTCALIB_DATE", date);
        const auto deviceInfo = c.m_deviceInfo.load();
        // Missing device information counts as bad too. The configured values are then taken
        // without comparing dates or sizes, even where they are the 0.0 defaults.
        const bool systemCfgBad = !deviceInfo || !deviceInfo->CheckSysCfg();

        // The changes are made on this copy; other threads see them once keep stores it back.
        TiltCalibData_tag calib = c.m_tiltCalib.Copy();
        const auto takes = [&](const std::array<double, 3>& configured, const std::array<double, 3>& stored,
                               double bound) {
            return systemCfgBad ||
                   (date != 0 && date != calib.date && syscmd::CalibAxesDiffer(configured, stored, bound));
        };
        // Puts the working copy into the shared calibration first and then, if there is device
        // information, into that with a flush, so that the values outlast a restart. With a bad
        // system configuration it runs twice, once for the biases and once for the angles.
        const auto keep = [&] {
            c.m_tiltCalib.Store(calib);
            if (deviceInfo) {
                deviceInfo->UpdateTiltCalibData(&calib);
                deviceInfo->FlushInfo();
            }
        };
        if (takes(biases, {calib.gyroBiasX, calib.gyroBiasY, calib.gyroBiasZ}, 10.0)) {
            calib.date = date;
            calib.gyroBiasX = biases[0];
            calib.gyroBiasY = biases[1];
            calib.gyroBiasZ = biases[2];
            keep();
        }
        if (takes(angles, {calib.angleX, calib.angleY, calib.angleZ}, 0.1)) {
            calib.date = date;
            calib.angleX = angles[0];
            calib.angleY = angles[1];
            calib.angleZ = angles[2];
            keep();
        }
        return calib;
    }
    static int TiltCalibStart(CKorvanRTK& c, const Payload& payload) {
        // A payload that is present but too short is dropped without a word. A null payload goes
        // on instead and ends in the error report below.
        if (payload.data != nullptr && !payload.Holds(kTiltCalibReqSize)) {
            return 0;
        }
        const auto calc = c.m_tiltCalc.load();
        // Calibration needs the sensor, rover mode and an open tilt calculation. If one of them is
        // missing, connected clients are told of the error.
        if (payload.data != nullptr && c.m_hasTilt && c.m_workMode == WORK_MODE_ROVER && calc && calc->GetStat() >= 0) {
            TiltCalibReq_t request;
            // Copied into a local structure, since the raw buffer may not be aligned for it. The
            // structure lives only until this handler returns.
            std::memcpy(&request, payload.data, sizeof request);
            calc->StartCalib(&request);
            RTK_LOGI("Start Tilt IMU Calibration...");
            return 0;
        }
        if (FieldBookConnected(c)) {
            const std::string framed = rxreport::FrameReport("#tilt,calib,error");
            WriteToAllClients(c, framed);
            RTK_LOGI("[TILT]: %s", rxreport::ForLog(framed).c_str());
        }
        return 0;
    }
    // Takes the id as well, because procTiltCalib handles the different calibration messages in
    // one place and tells them apart by it.
    static int TiltCalibResult(CKorvanRTK& c, int id, const Payload& payload) {
        c.procTiltCalib(id, payload.data, static_cast<int>(payload.size));
        return 0;
    }
    // A table handler does not receive the id it was called for, so each calibration message binds
    // its own id as the template argument.
    template <int Id>
    static int TiltCalibStep(CKorvanRTK& c, const Payload& payload) {
        return TiltCalibResult(c, Id, payload);
    }

    // ---- Language ----

    static int SetLang(CKorvanRTK& c, const Payload&) {
        const int language = c.m_rtkCfg->LANG_SET;
        RTK_LOGI("Set Language: %d", language);
        // Display and audio are looked up separately; a receiver that has just one of them still
        // changes its language there.
        if (const auto display = c.m_mainUI.load()) {
            display->UpdateLang(language);
        }
        if (const auto audio = c.m_audio.load()) {
            audio->Lang(language);
        }
        return 0;
    }

    // ---- Correction links and data outputs ----

    static int SrcTblReq(CKorvanRTK& c, const Payload& payload) {
        // Nothing is decoded from a payload under 228 bytes, a port word of 0 or an address that
        // starts with a NUL. Such a request is dropped without a report.
        if (const auto request = syscmd::DecodeSrcTblReq(payload.data, payload.size)) {
            c.startSrcTblReq(request->port, request->address, request->credential);
        }
        return 0;
    }
    // A correction link started for the link type of the payload.
    template <int (CKorvanRTK::*Init)(int)>
    static int InitLink(CKorvanRTK& c, const Payload& payload) {
        // The link type is the first 32-bit word. With fewer than four bytes no link is started,
        // and the command still returns 0.
        if (payload.Holds(sizeof(uint32_t))) {
            (c.*Init)(static_cast<int>(payload.U32()));
        }
        return 0;
    }
    static int NetPush(CKorvanRTK& c, const Payload&) {
        // The setting is reduced to 0 or 1 and copied to the controller's flag first, because
        // ApplyNetPush looks at the flag and not at the configuration. Two command ids share this
        // handler.
        c.m_outTcpPush = c.m_rtkCfg->TCPPUSH_ON != 0 ? 1 : 0;
        ApplyNetPush(c);
        return 0;
    }
    static void ApplyNetPush(CKorvanRTK& c) {
        // Unlike the TCP and NTRIP casts below, the push does not depend on the Wi-Fi mode.
        if (c.m_outTcpPush) {
            c.initNetPush(kNetPushLink);
        } else {
            c.cleanupNetPush();
        }
    }
    static void ApplyTcpCast(CKorvanRTK& c) {
        // Switching off cleans up whatever the Wi-Fi mode is. Switching on with Wi-Fi off does
        // nothing here: the flag stays set, but no server is started.
        if (!c.m_outTcpCast) {
            c.cleanupNetSrv();
        } else if (c.m_wifiMode != kWifiOff) {
            c.initNetSrv();
        }
    }
    static void ApplyNtripCast(CKorvanRTK& c) {
        // Same rule as for the TCP cast: the cleanup is unconditional, the start needs Wi-Fi.
        if (!c.m_outNtripCast) {
            c.cleanupNtripCast();
        } else if (c.m_wifiMode != kWifiOff) {
            c.initNtripCast();
        }
    }
    // The serial output, unless the serial port carries a base's corrections.
    static void ApplySerialOut(CKorvanRTK& c) {
        // Leaves the port alone in both directions. Even switching the output off must not close
        // it here, as that would cut the base's corrections.
        if (c.m_workMode == WORK_MODE_BASE && c.m_baseLink == kBaseLinkSerial) {
            return;
        }
        if (c.m_outSerial) {
            const int baud = c.m_rtkCfg->SERIALOUT_BAUD;
            c.initRtkSerial(static_cast<unsigned>(baud != 0 ? baud : kDefaultSerialBaud), 0);
        } else {
            c.cleanupRtkSerial();
        }
    }
    static int DataOutCfg(CKorvanRTK& c, const Payload&) {
        // The output flags are read after this call, so a change it makes to them already counts
        // in the steps below.
        c.updateDataOutCfg(true);
        if (const auto gnss = c.m_gnss.load()) {
            // NMEA is needed as soon as one of these four outputs is on. The NTRIP cast is not
            // among them, so it does not switch NMEA on by itself.
            if (c.m_outSerial || c.m_outHb || c.m_outTcpPush || c.m_outTcpCast) {
                const nmeacfg_tag nmea = c.m_nmeaCfg.Copy();
                gnss->SetNmeaOut(true, &nmea);
            } else {
                gnss->SetNmeaOut(false, nullptr);
            }
        }
        ApplySerialOut(c);
        ApplyTcpCast(c);
        ApplyNtripCast(c);
        ApplyNetPush(c);
        c.procNmeaoutStat(kAllClients);
        c.procDataCastStat(kAllClients);
        return 0;
    }
    static int SerialOut(CKorvanRTK& c, const Payload&) {
        c.m_outSerial = c.m_rtkCfg->SERIALOUT_ON != 0 ? 1 : 0;
        RTK_LOGI("[SYC_CMD]Serial Out: %d", c.m_outSerial.load());
        // The port belongs to the field-book link, so it is not reconfigured. This is the one
        // handler result other than 0; the flag has already been updated by then.
        if (c.m_serialMode == kSerialModeFieldBook && c.m_hbManager.load()) {
            return -1;
        }
        ApplySerialOut(c);
        return 0;
    }
    static int TcpCast(CKorvanRTK& c, const Payload&) {
        c.m_outTcpCast = c.m_rtkCfg->TCPCAST_ON != 0 ? 1 : 0;
        RTK_LOGI("TCP Broadcast: %d", c.m_outTcpCast.load());
        ApplyTcpCast(c);
        return 0;
    }
    static int NtripCast(CKorvanRTK& c, const Payload&) {
        c.m_outNtripCast = c.m_rtkCfg->NTRIPCAST_ON != 0 ? 1 : 0;
        RTK_LOGI("NTRIP Caster: %d", c.m_outNtripCast.load());
        ApplyNtripCast(c);
        return 0;
    }

    // ---- Storage ----

    static int DelStatic(CKorvanRTK& c, const Payload&) {
        // An open recording is ended before its files are deleted, and it is not started again,
        // unlike in DelAll.
        if (RecorderOpen(c)) {
            RTK_LOGI("stop static because of delete static record data");
            c.startStaticRecd(false);
        }
        CDiskManager::DeleteStaticFile(0);
        UpdateDiskUsage(c);
        return 0;
    }
    static int DelLogs(CKorvanRTK& c, const Payload&) {
        CDiskManager::DeleteLogFiles(0);
        UpdateDiskUsage(c);
        return 0;
    }
    static int DelAll(CKorvanRTK& c, const Payload&) {
        RTK_LOGI("get delete all cmd");
        // The vision part is told before the storage is cleared, so that it can react while its
        // files are still there.
        if (IVisionStatics* vision = c.m_factory->VisionStatics()) {
            vision->InformClearDisk();
        }
        // An open recording is stopped around the clearing and then started again, so the command
        // does not end it for good. A closed recorder is not started.
        if (RecorderOpen(c)) {
            c.startStaticRecd(false);
            c.clearDisk();
            c.startStaticRecd(true);
        } else {
            c.clearDisk();
        }
        UpdateDiskUsage(c);
        return 0;
    }
    // Copies the board's internal debug data into the storage; the board's
    // disk is mounted read-only and can run nothing.
    static int LogDownload(CKorvanRTK& c, const Payload&) {
        const time_t now = std::time(nullptr);
        // With the last accepted request at 1000 s, one at 1059 s is refused (59 < 60) and one at
        // 1060 s goes through.
        if (std::difftime(now, c.m_lastLogDownload) < kLogDownloadSpacing) {
            RTK_LOGI("Request for log download too frequently...");
            return 0;
        }
        const std::string inner = CDiskManager::GetGnssInnerPath();
        // The previous copy goes first, before the board is checked. On a board outside
        // IsMakerBoard the command therefore only removes old data, and it still counts for the
        // spacing.
        CUtil::DeleteFile(inner.c_str(), 0, 0);
        c.m_lastLogDownload = now;
        if (!IsMakerBoard(c.m_gnssBoard)) {
            return 0;
        }
        // The board is asked to flush before its disk is mounted, so that the copy can include the
        // latest debug data.
        if (const auto gnss = c.m_gnss.load()) {
            gnss->FlushDebug();
        }
        RTK_LOGI("Flushing GNSS Debug Data...");
        // A mount left over at this place is released first, so that the disk is mounted afresh.
        // Its result is ignored, because normally nothing is mounted there.
        const std::string mountPoint = rx::SysPath("/mnt/gnss");
        ::umount2(mountPoint.c_str(), 0);
        if (::mount(rx::SysPath("/dev/disk/by-label/GNSS_U").c_str(), mountPoint.c_str(), "vfat",
                    MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
            RTK_LOGE("Flush GNSS Debug Data Failed.");
        }
        CUtil::CreateDir(inner.c_str(), true, kInnerDirMode);
        const auto display = c.m_mainUI.load();
        if (display) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            display->ShowMessage("downloading", 1, 1);
        }
        CUtil::SyncKvnFile((mountPoint + "/inner").c_str(), inner.c_str(), kInnerCopyLimit);
        if (display) {
            display->ShowMessage("finished", 1, 1);
        }
        RTK_LOGI("KVN Data Sync Finished...");
        return 0;
    }

    // ---- GNSS board maintenance ----

    static int GnssUpgrade(CKorvanRTK& c, const Payload&) {
        const auto gnss = c.m_gnss.load();
        // CheckUpdate decides whether anything happens; if it says no, neither the display nor the
        // firmware is touched.
        if (!gnss || !gnss->CheckUpdate()) {
            return 0;
        }
        // One loaded pointer serves both calls, so the message is dismissed on the same display
        // that showed it.
        const auto display = c.m_mainUI.load();
        if (display) {
            display->ShowMessage("gnssupd", 1, 1);
        }
        gnss->UpdateFirmware();
        if (display) {
            display->DismissMsgBox();
        }
        return 0;
    }
    static int RtkQual(CKorvanRTK& c, const Payload&) {
        const auto gnss = c.m_gnss.load();
        if (c.m_workMode == WORK_MODE_ROVER && gnss && IsMakerBoard(c.m_gnssBoard)) {
            constexpr int kBoardDefault = 255;
            const int configured = c.m_rtkCfg->RTK_QUAL;
            // A configured 255 is sent as level 1; other values go to the board unchanged, so 3
            // stays 3.
            const int level = configured == kBoardDefault ? 1 : configured;
            RTK_LOGI("Set RTK quality level to: %d", level);
            gnss->SetRtkQual(level);
        }
        // Reported even when no level was sent, for instance outside rover mode, so the clients
        // see the present state.
        if (FieldBookConnected(c)) {
            c.updateRtkQualStat(kAllClients);
        }
        return 0;
    }
    static int RtkReset(CKorvanRTK& c, const Payload&) {
        if (const auto gnss = c.m_gnss.load(); gnss && c.m_workMode == WORK_MODE_ROVER) {
            gnss->ResetRTK();
        }
        return 0;
    }
    static int GnssMask(CKorvanRTK& c, const Payload&) {
        // The mask is reloaded even when no board is ready for it. The controller keeps it, and
        // the next start of a static recording hands it over.
        c.loadGnssMask();
        if (const auto gnss = c.m_gnss.load(); gnss && gnss->GetStat() >= 0) {
            gnss->SetMaskGnss(c.m_gnssMask);
        }
        return 0;
    }
    static int GnssUpdCheck(CKorvanRTK& c, const Payload&) {
        if (const auto gnss = c.m_gnss.load()) {
            // Only triggers the check; the answer is dropped here, and GnssUpgrade asks again
            // before it updates.
            gnss->CheckUpdate();
        }
        return 0;
    }
    static int RtcmCutoffStep(CKorvanRTK& c, bool up) {
        CRtkCfg& cfg = *c.m_rtkCfg;
        // The controller's value is the starting point if the configuration lookup leaves the
        // variable untouched.
        int current = c.m_rtcmCutoff;
        cfg.GetCfg("RTCM_CUTOFF", current);
        // 14 up gives 15 and tells the board; another step up stays at 15 and does not. Likewise 0
        // down stays at 0 without a message to the board.
        const syscmd::CutoffStep step = syscmd::StepRtcmCutoff(current, up);
        c.m_rtcmCutoff = step.value;
        if (const auto gnss = c.m_gnss.load(); gnss && step.tellBoard) {
            gnss->SetRTCMMaskElev(step.value);
        }
        // Flushed with the next change another operation saves.
        cfg.PutCfg("RTCM_CUTOFF", step.value);
        return 0;
    }
    static int RtcmCutoffUp(CKorvanRTK& c, const Payload&) { return RtcmCutoffStep(c, true); }
    static int RtcmCutoffDown(CKorvanRTK& c, const Payload&) { return RtcmCutoffStep(c, false); }

    // ---- Battery change, dumps, voice ----

    static int ChangeBat(CKorvanRTK& c, const Payload&) {
        CRtkCfg& cfg = *c.m_rtkCfg;
        int changeBat = 0;
        cfg.GetCfg("CHANGE_BAT", changeBat);
        // Applies to a base whose position is not fixed by BASE_FIX; in every other case the flag
        // is cleared.
        if (changeBat != 0 && cfg.BASE_FIX == 0 && c.m_workMode == WORK_MODE_BASE) {
            // The old position is zeroed and flushed before the flag is set, so that whoever sees
            // m_changeBat at 1 does not find the previous values.
            for (const char* key : {"NEWBAT_LAT", "NEWBAT_LON", "NEWBAT_ALT"}) {
                cfg.PutCfg(key, 0.0);
            }
            cfg.Flush();
            c.m_changeBat = 1;
        } else {
            c.m_changeBat = 0;
        }
        return 0;
    }
    static int LogDumpCfg(CKorvanRTK& c, const Payload&) {
        c.loadLogDumpCfg();
        const bool on = c.m_logDump != 0;
        // m_logDump is the master switch: when it is 0, each dump is turned off whatever its own
        // flag says. That also stops dumps that were running.
        const auto dumpOf = [on](const std::atomic<int>& flag) { return on && flag != 0; };
        if (const auto gnss = c.m_gnss.load()) {
            gnss->LogDump(dumpOf(c.m_dumpGnss), "");
        }
        if (const auto calc = c.m_tiltCalc.load()) {
            calc->LogDump(dumpOf(c.m_dumpTilt));
        }
        if (CRadio* radio = c.m_radio.load()) {
            radio->LogDump(dumpOf(c.m_dumpRadio), "");
        }
        if (const auto client = c.m_ntripClient.load()) {
            client->LogDump(dumpOf(c.m_dumpNtrip), "");
        }
        // The CMCC client has no flag of its own and follows the NTRIP one, as it does in
        // CmccStart.
        if (CCmccSdk* cmcc = c.m_cmcc.load()) {
            cmcc->LogDump(dumpOf(c.m_dumpNtrip), "");
        }
        return 0;
    }
    static int VoiceStatus(CKorvanRTK& c, const Payload&) {
        if (!c.m_hasVoice || !c.m_voiceOn || !c.m_audio.load()) {
            return 0;
        }
        // A base on link 1 gives the base prompt and then the radio prompt; a rover on link 7
        // gives the rover prompt and then the PDA network prompt. Outside base and rover the count
        // is 0 and nothing is sent.
        const syscmd::VoicePrompts voice = syscmd::PromptsForModeAndLink(
            c.m_workMode, static_cast<int>(c.m_rtkCfg->BASE_LINK), static_cast<int>(c.m_rtkCfg->ROVER_LINK));
        // Each prompt is a message of its own, sent in playing order. The loop stops at count,
        // since the unused places hold 0 and are not prompts.
        for (int i = 0; i < voice.count; ++i) {
            c.SendMsg(
                std::make_shared<CCmdMsg>(CMD_AUDIO, voice.prompts[static_cast<size_t>(i)], nullptr, 0, DEVT_AUDIO, 0));
        }
        return 0;
    }

    // ---- Firmware download progress ----

    static int UpgradeProgress(CKorvanRTK& c, const Payload& payload) {
        if (!payload.Holds(sizeof(uint32_t))) {
            return 0;
        }
        // The limit of 500 handed to FrameReport for the text.
        constexpr size_t kReportBufferText = 512 - 12;
        // 42 gives "Upgrade 42%" and "#upgrade,download,42". The sender signals a failure with a
        // value above 100, so 101 gives the failure texts.
        const syscmd::UpgradeProgressTexts texts = syscmd::UpgradeProgress(payload.U32());
        if (const auto display = c.m_mainUI.load()) {
            display->MessageBox(texts.display);
        }
        if (FieldBookConnected(c)) {
            const std::string framed = rxreport::FrameReport(texts.report, kReportBufferText);
            WriteToAllClients(c, framed);
            RTK_LOGI("%s", rxreport::ForLog(framed).c_str());
        }
        return 0;
    }

    // ---- CMCC correction service ----

    static int CmccStart(CKorvanRTK& c, const Payload&) {
        CRtkCfg& cfg = *c.m_rtkCfg;
        const std::string mountPoint = cfg.CMCC_RMOUNT.Get();
        const int port = cfg.CMCC_RPORT;
        RTK_LOGI("check CMCC SDK status...");
        // The modem is brought up on demand. It is loaded again afterwards, because initModem may
        // not have produced one.
        if (!c.m_modem.load()) {
            c.initModem();
        }
        const auto modem = c.m_modem.load();
        if (!modem) {
            return 0;
        }
        // The state is requested before it is read in the check below.
        modem->RequestDatalinkStat();
        CCmccSdk* cmcc = c.m_cmcc.load();
        // Checked before the account request, so no web request is made without a data link,
        // without the SDK object or while the service is already running.
        if (modem->GetDatalinkStat() != 1 || cmcc == nullptr || cmcc->IsStart()) {
            return 0;
        }
        // The account data has to be handed over before Start. The request can take a while, so
        // the started state is checked again after it.
        HandOverCmccAccount(c, cfg, *cmcc);
        if (cmcc->IsStart()) {
            RTK_LOGI("CMCC SDK already started...");
            return 0;
        }
        RTK_LOGI("CMCC SDK start...");
        // The message receiver and the dump setting are in place before Start, so they apply from
        // the first message on.
        cmcc->MsgRouter(&c);
        cmcc->LogDump(c.m_logDump && c.m_dumpNtrip, "");
        // An empty mount point is passed as null. The text belongs to a local string and is valid
        // only until this handler returns.
        cmcc->Start(mountPoint.empty() ? nullptr : mountPoint.c_str(), port);
        return 0;
    }
    // The account data of the service, asked of the maker's web server; a
    // failed request only leaves it out.
    static void HandOverCmccAccount(CKorvanRTK& c, CRtkCfg& cfg, CCmccSdk& cmcc) {
        std::string url = cfg.GetCfg(kCmccAccountUrlKey);
        if (url.empty()) {
            url = kCmccAccountUrlDefault;
        }
        auto http = c.m_httpClient.load();
        // The client is created at the first need, for the scheme and host of the URL, and stored
        // for later starts. If none can be created, the service starts without account data.
        if (!http) {
            http = c.m_factory->CreateHttpClient(BaseOf(url));
            c.m_httpClient.store(http);
        }
        if (!http) {
            return;
        }
        const auto deviceInfo = c.m_deviceInfo.load();
        // Without device information the ID is empty and the request is still made.
        url += deviceInfo ? deviceInfo->GetDeviceID() : std::string();
        // Zeroed, so that an answer with nothing written reads as an empty text and is caught by
        // the check below.
        char answer[kCmccAnswerSize] = {};
        if (http->Request2(url.c_str(), nullptr, answer, sizeof answer) < 0 || answer[0] == '\0') {
            return;
        }
        // The length is bounded by the buffer, as an answer that fills all 1024 bytes would have
        // no terminator.
        cmcc.SetUndecodedUserInfo(CUtil::Base64Decode(reinterpret_cast<const unsigned char*>(answer),
                                                      static_cast<int>(::strnlen(answer, sizeof answer))));
    }
    // Scheme and host of a URL.
    static std::string BaseOf(const std::string& url) {
        const size_t host = url.find("://");
        const size_t path = url.find('/', host == std::string::npos ? 0 : host + 3);
        return url.substr(0, path);
    }
    static int CmccStop(CKorvanRTK& c, const Payload&) {
        CCmccSdk* cmcc = c.m_cmcc.load();
        // Stopping a service that is not running does nothing. The dump is switched off after the
        // stop, so the stop itself can still be logged.
        if (cmcc && cmcc->IsStart()) {
            RTK_LOGI("CMCC SDK stop...");
            cmcc->Stop();
            cmcc->LogDump(false, "");
        }
        return 0;
    }

    // A new command needs a row here, or Run ignores its id. The order matters only if an id
    // appears twice: the first row wins.
    static constexpr Entry kTable[] = {
        {SYS_CMD_INIT_GNSS, InitGnss<0>},
        {SYS_CMD_BASE_MODE, ModeSwitch<&CKorvanRTK::setBaseMode>},
        {SYS_CMD_ROVER_MODE, RoverMode},
        {SYS_CMD_SINGLE_MODE, ModeSwitch<&CKorvanRTK::setSingleMode>},
        {SYS_CMD_IDLE_MODE, ModeSwitch<&CKorvanRTK::setIdleMode>},
        {SYS_CMD_STATIC_RECD, StaticRecd},
        {SYS_CMD_SET_IMU, SetImu},
        {SYS_CMD_TILT_CALIB_START, TiltCalibStart},
        {SYS_CMD_SET_LANG, SetLang},
        {SYS_CMD_SRCTBL_REQ, SrcTblReq},
        {SYS_CMD_INIT_NTRIP_CLI, InitLink<&CKorvanRTK::initNtripCli>},
        {SYS_CMD_INIT_NTRIP_SRV, InitLink<&CKorvanRTK::initNtripSrv>},
        {SYS_CMD_DEL_STATIC, DelStatic},
        {SYS_CMD_DEL_LOGS, DelLogs},
        {SYS_CMD_DEL_ALL, DelAll},
        {SYS_CMD_LOG_DOWNLOAD, LogDownload},
        {SYS_CMD_NETPUSH_INIT, NetPush},
        {SYS_CMD_DATAOUT_CFG, DataOutCfg},
        {SYS_CMD_SERIAL_OUT, SerialOut},
        {SYS_CMD_TCP_CAST, TcpCast},
        {SYS_CMD_NTRIP_CAST, NtripCast},
        {SYS_CMD_NETPUSH_SET, NetPush},
        {SYS_CMD_GNSS_UPGRADE, GnssUpgrade},
        {SYS_CMD_RTK_QUAL, RtkQual},
        {SYS_CMD_RTK_RESET, RtkReset},
        {SYS_CMD_CHANGE_BAT, ChangeBat},
        {SYS_CMD_LOGDUMP_CFG, LogDumpCfg},
        {SYS_CMD_GNSS_MASK, GnssMask},
        {SYS_CMD_GNSS_UPD_CHECK, GnssUpdCheck},
        {SYS_CMD_VOICE_STATUS, VoiceStatus},
        {SYS_CMD_TILT_CALIB_DONE, TiltCalibStep<SYS_CMD_TILT_CALIB_DONE>},
        {SYS_CMD_TILT_CALIB_PROGRESS, TiltCalibStep<SYS_CMD_TILT_CALIB_PROGRESS>},
        {SYS_CMD_TILT_CALIB_FAIL, TiltCalibStep<SYS_CMD_TILT_CALIB_FAIL>},
        {SYS_CMD_UPGRADE_PROGRESS, UpgradeProgress},
        {SYS_CMD_CMCC_START, CmccStart},
        {SYS_CMD_CMCC_STOP, CmccStop},
        {SYS_CMD_REINIT_GNSS, InitGnss<1>},
        {SYS_CMD_TILT_CALIB_OUTLIER, TiltCalibStep<SYS_CMD_TILT_CALIB_OUTLIER>},
        {SYS_CMD_TILT_CALIB_STD_WARN, TiltCalibStep<SYS_CMD_TILT_CALIB_STD_WARN>},
        {SYS_CMD_RTCM_CUTOFF_UP, RtcmCutoffUp},
        {SYS_CMD_RTCM_CUTOFF_DOWN, RtcmCutoffDown},
    };
};

// Runs the handler to its end before returning. Some handlers sleep, copy files or wait for a web
// request, so the calling thread can be held up for a good while.
int CKorvanRTK::procSysCmd(int id, char* data, int size) {
    RTK_LOGD("Sys Cmd %d", id);
    return SysCmdExecutor::Run(*this, id, data, size);
}
