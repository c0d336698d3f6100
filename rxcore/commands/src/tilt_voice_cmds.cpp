// Tilt, bubble and voice commands and the "#tilt", "#tilt,calib" and
// "#voice" reports.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commands/report_frame.h"
#include "config/cfg_changes.h"
#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "iobase/cmd_msg.h"
#include "iobase/str_parser.h"
#include "logging/logger_helper.h"
#include "number_field.h"

namespace {

// The length is part of the type, so lists of different sizes all go through the one In below.
template <size_t N>
using Words = std::array<std::string_view, N>;
// Matching is by exact spelling: "on", "ON" and "1" are accepted, "On" is not. The tilt and voice
// commands share these two lists.
constexpr Words<3> kOnWords{"on", "ON", "1"};
constexpr Words<3> kOffWords{"off", "OFF", "0"};
// The two calibration lists are not interchangeable: tilt takes "calib" but not "calibrate", and
// the bubble command the other way round.
constexpr Words<4> kCalibWords{"calib", "CALIB", "calibration", "CALIBRATION"};
constexpr Words<2> kCalibrateWords{"calibrate", "CALIBRATE"};
constexpr Words<2> kResetWords{"reset", "RESET"};

// The GNSS boards a tilt calibration runs with.
constexpr int kCalibBoards[] = {0, 1, 2, 5, 6, 8, 9, 10, 11, 12};

// An empty word is in none of the lists, so a line without the field falls through to the caller's
// last branch.
template <size_t N>
bool In(const Words<N>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// The value starts at 0.0, so a read that leaves it untouched counts as "not calibrated" in
// updateTiltCalibStat.
double ReadDouble(CRtkCfg& cfg, const char* key) {
    double value = 0.0;
    cfg.GetCfg(key, value);
    return value;
}

}  // namespace

// Serves three forms: a calibration word with a count and three reference values, an on word with
// an optional pole height and elimination switch, and an off word. "tilt on 1.8 off" stores
// TILT_ON 1, POLE_HEIGHT 1.8 and TILT_ELIM 0. Each refusal is acknowledged before -1 is returned.
int CKorvanRTK::procTiltCfg(CStrParser& line, int client) {
    if (!m_hasTilt) {
        procTextCmdAck(line, false, client, "Tilt not support.");
        return -1;
    }
    const std::string& word = line.GetField(1);
    if (In(kCalibWords, word)) {
        // The board is checked before the fields are parsed, so an unlisted board such as 3 gets
        // "Not Supported" whatever the parameters are.
        if (std::find(std::begin(kCalibBoards), std::end(kCalibBoards), m_gnssBoard.load()) == std::end(kCalibBoards)) {
            procTextCmdAck(line, false, client, "Not Supported");
            return -1;
        }
        TiltCalibReq_t request{};
        // Optionals keep a field that is no number apart from a given 0, which is a valid
        // reference value.
        std::optional<double> ref[3];
        for (unsigned i = 0; i < 3; ++i) {
            ref[i] = number_field::Real(line.GetField(3 + i));
        }
        // The bounds are the range of uint32_t, so the cast into the request below cannot change
        // the number.
        const std::optional<int64_t> count =
            number_field::Integer(line.GetField(2), 0, std::numeric_limits<uint32_t>::max());
        if (!count || !ref[0] || !ref[1] || !ref[2]) {
            procTextCmdAck(line, false, client, "Invalid Param");
            return -1;
        }
        request.count = static_cast<uint32_t>(*count);
        for (unsigned i = 0; i < 3; ++i) {
            request.ref[i] = *ref[i];
        }
        // Calibration goes to the IMU as a request and stores no setting here. The OK that follows
        // answers the request, not its outcome, which updateTiltCalibStat reports from the stored
        // angles.
        SendCmdNB(std::make_shared<CCmdMsg>(CMD_SYS, SYS_CMD_TILT_CALIB_START, reinterpret_cast<const char*>(&request),
                                            static_cast<int>(sizeof request), DEVT_IMU, 0));
        procTextCmdAck(line, true, client, nullptr);
        return 0;
    }
    CfgChanges changes;
    if (In(kOnWords, word)) {
        // Without a height the stored one stays. A height that is no number refuses the whole line
        // before anything is committed.
        std::optional<double> pole;
        if (const std::string& height = line.GetField(2); !height.empty()) {
            pole = number_field::Real(height);
            if (!pole) {
                procTextCmdAck(line, false, client, "Invalid Param");
                return -1;
            }
        }
        changes.PutCfg("TILT_ON", 1, &CRtkCfg::TILT_ON);
        if (pole) {
            changes.PutCfg("POLE_HEIGHT", *pole, &CRtkCfg::POLE_HEIGHT);
        }
        // A third field in neither list does not refuse the line; TILT_ELIM is then left out of
        // the changes.
        if (const std::string& elim = line.GetField(3); In(kOnWords, elim) || In(kOffWords, elim)) {
            changes.PutCfg("TILT_ELIM", In(kOnWords, elim) ? 1 : 0, &CRtkCfg::TILT_ELIM);
        }
    } else if (In(kOffWords, word)) {
        changes.PutCfg("TILT_ON", 0, &CRtkCfg::TILT_ON);
    } else {
        procTextCmdAck(line, false, client, "Invalid Param");
        return -1;
    }
    // commitSettings has already sent the refusal, so a second acknowledgement here would answer
    // the line twice.
    if (!commitSettings(changes, line, client)) {
        return -1;
    }
    // Posted only after the commit, so that whoever handles it finds the new settings in place.
    Cmd_t apply{CMD_SYS, SYS_CMD_SET_IMU, 0, 0, nullptr};
    SendCmdNB(&apply);
    procTextCmdAck(line, true, client, nullptr);
    return 0;
}

// Sends "#tilt,on," with pole height and elimination value, or "#tilt,off"; a receiver without
// tilt reports off as well.
int CKorvanRTK::updateTiltStat(int client) {
    const auto hb = m_hbManager.load();
    if (!rxreport::Connected(hb)) {
        return 0;
    }
    std::string report = "#tilt,";
    if (m_hasTilt && m_rtkCfg->TILT_ON == 1) {
        char pole[32];
        // Five significant digits without trailing zeros: 1.8 prints as "1.8" and 12.34567 as
        // "12.346". The longest such text fits the buffer easily.
        std::snprintf(pole, sizeof pole, "%.5g", m_rtkCfg->POLE_HEIGHT.load());
        report += std::string("on,") + pole + "," + std::to_string(m_tiltElim.load());
    } else {
        report += "off";
    }
    rxreport::SendReport(hb, report, "TILT", client);
    return 0;
}

// Judges calibration by the stored angles, not by the date: one angle beyond 0.0001 in size is
// enough, so (0, 0.02, 0) counts as done and (0, 0.00005, 0) as none.
int CKorvanRTK::updateTiltCalibStat(int client) {
    CRtkCfg& cfg = *m_rtkCfg;
    const double angles[3] = {ReadDouble(cfg, "ANGLE_UBX"), ReadDouble(cfg, "ANGLE_UBY"), ReadDouble(cfg, "ANGLE_UBZ")};
    uint64_t date = 0;
    cfg.GetCfg("TILTCALIB_DATE", date);
    const bool calibrated =
        std::any_of(std::begin(angles), std::end(angles), [](double a) { return std::fabs(a) > 0.0001; });
    if (calibrated) {
        RTK_LOGD("Tilt Calibration:(%.8lf, %.8lf, %.8lf) at %lu", angles[0], angles[1], angles[2],
                 static_cast<unsigned long>(date));
    }
    const auto hb = m_hbManager.load();
    if (rxreport::Connected(hb)) {
        rxreport::SendReport(hb, calibrated ? "#tilt,calib,done," + std::to_string(date) : "#tilt,calib,none", "TILT",
                             client);
    }
    return 0;
}

int CKorvanRTK::procBubbleCfg(CStrParser& line, int client) {
    const std::string& word = line.GetField(1);
    // Loaded once, so the null checks and the calls below concern the same object.
    const auto bubble = m_bubble.load();
    if (In(kCalibrateWords, word)) {
        // The bubble data path acknowledges once the calibration is done.
        if (bubble) {
            bubble->StartCalib();
        }
        return 0;
    }
    if (!In(kResetWords, word)) {
        procTextCmdAck(line, false, client, nullptr);
        return -1;
    }
    // One reading of the clock serves both the store and the running bubble, so the two carry the
    // same time.
    const int64_t now = time(nullptr);
    CfgChanges changes;
    for (const auto& [key, member] : {std::pair{"BUB_DX", &CRtkCfg::BUB_DX}, std::pair{"BUB_DY", &CRtkCfg::BUB_DY},
                                      std::pair{"BUB_DZ", &CRtkCfg::BUB_DZ}}) {
        changes.PutCfg(key, 0, member);
    }
    changes.PutCfg("BUB_TS", static_cast<long long>(now), &CRtkCfg::BUB_TS);
    if (!commitSettings(changes, line, client)) {
        return -1;
    }
    // The running offsets are cleared only after the zeros are stored; a failed save leaves both
    // as they were.
    if (bubble) {
        bubble->UpdateCalib(0, 0, 0, now);
    }
    procTextCmdAck(line, true, client, nullptr);
    return 0;
}

// A bare "voice" keeps the current state, yet still saves it, reports it and acknowledges; only a
// given word needs voice support.
int CKorvanRTK::procVoiceCfg(CStrParser& line, int client) {
    const std::string& word = line.GetField(1);
    int voiceOn = m_voiceOn;
    if (!word.empty()) {
        if (!m_hasVoice) {
            procTextCmdAck(line, false, client, "Not Support");
            return -1;
        }
        if (In(kOnWords, word)) {
            voiceOn = 1;
        } else if (In(kOffWords, word)) {
            voiceOn = 0;
        } else {
            procTextCmdAck(line, false, client, "Invalid Param");
            return -1;
        }
    }
    CfgChanges changes;
    changes.PutCfg("VOICE_ON", voiceOn);
    if (!commitSettings(changes, line, client)) {
        return -1;
    }
    // Set after the commit, so a failed save leaves the running state alone, and before
    // updateVoiceStat, which reads it.
    m_voiceOn = voiceOn;
    // The report goes to HB_CONNID_AUTHED, while the acknowledgement goes to the sender alone.
    updateVoiceStat(HB_CONNID_AUTHED);
    procTextCmdAck(line, true, client, nullptr);
    return 0;
}

int CKorvanRTK::updateVoiceStat(int client) {
    const auto hb = m_hbManager.load();
    if (!rxreport::Connected(hb)) {
        return 0;
    }
    const char* state = !m_hasVoice ? "none" : (m_voiceOn ? "on" : "off");
    rxreport::SendReport(hb, std::string("#voice,") + state, "Voice", client);
    return 0;
}
