// The IMU, tilt and bubble data path: the micro-controller's bring-up with
// its firmware check, the tilt calculation and the bubble, the data they
// send back, the tilt reports and outputs, the tilt position in GGA, the
// bubble reports, "#baseinfo" and the bubble calibration store.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "commands/not_saved.h"
#include "commands/report_frame.h"
#include "config/cfg_changes.h"
#include "config/disk_manager.h"
#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "fieldbook/hb_manager.h"
#include "imu/mcu_link.h"
#include "iobase/base_io.h"
#include "iobase/cutil.h"
#include "iobase/data_msg.h"
#include "iobase/nmea_msg.h"
#include "logging/logger_helper.h"
#include "net/net_server.h"
#include "net/ntrip_client.h"
#include "net/ntrip_server.h"
#include "radio/radio.h"
#include "radio/rtk_serial.h"

namespace {

// The IMU module behind the micro-controller, the only one with a channel.
constexpr int kImuModuleMcu = 5;
// Version attempts: the one that re-initialises the part and the one from
// which a missing version is taken as it is.
constexpr int kReinitAttempt = 3;
constexpr int kLastVersionAttempt = 10;
// Metres from the pole tip to the tilt sensor's reference.
constexpr double kTiltPoleOffset = 0.06425;
// Kinds of the records handed to the vision bridge's fusion log.
constexpr int kVcFusionPacket = 16;
constexpr int kVcDrConfig = 17;
constexpr int kPushStreaming = 5;
constexpr int kServerStreaming = 5;
constexpr int kServerHasClients = 2;
// The micro-controller's IMU switch notice and its state field.
constexpr uint8_t kMcuMsgImuSwitch = 3;
constexpr size_t kMcuMsgKindAt = 6;
constexpr size_t kMcuMsgStateAt = 24;
// The raw GNSS packet carries its position record from byte 24.
constexpr size_t kGnssRawRecordAt = 24;
constexpr size_t kGnssRawSize = kGnssRawRecordAt + sizeof(PosRaw_tag);
// A fusion packet is 88 bytes of head followed by 32 bytes per sample, so three samples need 88 +
// 96 = 184 bytes.
constexpr size_t kFusionHead = 88;
constexpr size_t kFusionSample = 32;
// The seconds counter of the bubble samples restarts after a day.
constexpr int kBubbleSecondsPerDay = 86399;
// The base information's data message: to the GNSS device from the IMU.
constexpr int kBaseInfoDst = 8;
constexpr int kBaseInfoSrc = 6;

// The bubble's samples and calibration as the bubble sends them.
struct BubbleSample {
    int16_t x, y, z, temperature;
    int32_t timeMs;
};
// RecordOf copies message bytes straight into this struct, so its size has to match the sent
// layout: four 16-bit values and one 32-bit value, 12 bytes without padding.
static_assert(sizeof(BubbleSample) == 12);
struct BubbleAngles {
    double first, second;
};
static_assert(sizeof(BubbleAngles) == 16);

// A record at an offset of a data message; none when the buffer is shorter.
template <class Record>
std::optional<Record> RecordOf(const CDataMsg& msg, size_t offset = 0) {
    // The whole record must fit behind the offset: a 4-byte value at offset 24 needs a message of
    // at least 28 bytes, otherwise the caller gets no record.
    if (msg.GetBuff() == nullptr || static_cast<size_t>(msg.Size()) < offset + sizeof(Record)) {
        return std::nullopt;
    }
    Record record;
    // The bytes are copied rather than cast because a position inside the message buffer need not
    // be aligned for the record's fields.
    std::memcpy(&record, msg.GetBuff() + offset, sizeof record);
    return record;
}

// A fusion packet as received, aligned, with room for at least the record:
// the wire's sample count goes up to 255, beyond the record's 20.
class FusionPacket {
public:
    // None for a buffer without a position or shorter than its samples.
    static std::optional<FusionPacket> From(const CDataMsg& msg) {
        const auto size = static_cast<size_t>(msg.Size());
        if (msg.GetBuff() == nullptr || size < kFusionHead) {
            return std::nullopt;
        }
        const auto count = static_cast<uint8_t>(msg.GetBuff()[offsetof(FusionData_tag, count)]);
        // A packet without samples is refused, and so is one shorter than its own count claims. A
        // longer one is accepted.
        if (count == 0 || size < kFusionHead + kFusionSample * count) {
            return std::nullopt;
        }
        // The buffer takes the larger of the received size and the full record and starts zeroed,
        // so a packet with few samples still leaves every field of FusionData_tag readable. More
        // samples than the record holds stay in the buffer behind it.
        FusionPacket packet(std::max(size, sizeof(FusionData_tag)));
        std::memcpy(packet.words_.data(), msg.GetBuff(), size);
        // The length covers the head and the counted samples only, so neither the zero padding nor
        // surplus received bytes reach the fusion log.
        packet.length_ = static_cast<int>(kFusionHead + kFusionSample * count);
        return packet;
    }
    // Points into the packet's own storage, so it is valid only while the packet lives. Changes
    // made through it, such as the raised height, are seen by everyone who uses the packet
    // afterwards.
    FusionData_tag* get() { return reinterpret_cast<FusionData_tag*>(words_.data()); }
    int length() const { return length_; }

private:
    // Storage in 64-bit words gives the record the alignment its doubles need. The byte count is
    // rounded up: 185 bytes take (185 + 7) / 8 = 24 words, which is 192 bytes.
    explicit FusionPacket(size_t bytes) : words_((bytes + 7) / 8, 0) {}
    std::vector<uint64_t> words_;
    int length_ = 0;
};

// Adds delta to the height of an ECEF position.
void RaiseHeight(double* ecef, double delta) {
    double llh[3];
    // A position that cannot be converted is left as it was, without the added height.
    if (CUtil::Ecef2Llh(ecef, llh) != 0) {
        return;
    }
    llh[2] += delta;
    CUtil::Llh2Ecef(llh, ecef);
}

bool TiltOn(const CRtkCfg* cfg) { return cfg != nullptr && cfg->TILT_ON != 0; }

// ---- Tilt status hysteresis ----

enum class TiltGate {
    kUnusable,   // not valid, or q above 2
    kWithinMax,  // q < 5 max and e < 6 max
    kWithinMin,  // q <= 5 min and e <= 6 min
    kOtherwise,
};
// The LED of an unusable status: by whether a position exists.
constexpr int kLedByPosition = -1;
// One transition of the tilt status: from any state in fromStates, when the gate passes, to
// toState with the given usability and LED.
struct HysteresisRow {
    unsigned fromStates;  // bit per state the row applies in
    TiltGate gate;
    int toState;
    bool usable;
    int led;
};
// Bits 0 to 2 stand for the three states: 1 is the good one, 0 is still usable but degraded, 2 is
// unusable.
constexpr unsigned kAnyState = 0b111;
// The rows are tried from the top and the first match wins, so the unusable row must stay first
// and each kOtherwise row must follow the stricter row for the same state. State 2 is left only
// through kWithinMin, never directly to state 0.
constexpr HysteresisRow kHysteresis[] = {
    {kAnyState, TiltGate::kUnusable, 2, false, kLedByPosition},
    {1u << 1, TiltGate::kWithinMax, 1, true, 2},
    {1u << 1, TiltGate::kOtherwise, 0, true, 4},
    {1u << 0 | 1u << 2, TiltGate::kWithinMin, 1, true, 2},
    {1u << 0, TiltGate::kOtherwise, 0, true, 4},
    {1u << 2, TiltGate::kOtherwise, 2, false, kLedByPosition},
};

struct TiltVerdict {
    int state;
    bool usable;
    int led;
};

TiltVerdict ClassifyTilt(const TiltStat_tag& stat, int state, double min, double max) {
    // q is the length of the vector of the three standard deviations; they are widened to double
    // before squaring.
    const double q = std::sqrt(double(stat.std_dev[0]) * stat.std_dev[0] + double(stat.std_dev[1]) * stat.std_dev[1] +
                               double(stat.std_dev[2]) * stat.std_dev[2]);
    const double e = stat.values_d[2];
    const auto passes = [&](TiltGate gate) {
        switch (gate) {
            case TiltGate::kUnusable:
                return stat.valid == 0 || q > 2.0;
            case TiltGate::kWithinMax:
                return q < 5 * max && e < 6 * max;
            case TiltGate::kWithinMin:
                return q <= 5 * min && e <= 6 * min;
            case TiltGate::kOtherwise:
                return true;
        }
        return false;
    };
    // An ECEF position with all three coordinates at practically zero lies at the centre of the
    // earth, so it means that no position was filled in.
    const bool noPosition =
        std::fabs(stat.ecef[0]) < 0.000001 && std::fabs(stat.ecef[1]) < 0.000001 && std::fabs(stat.ecef[2]) < 0.000001;
    for (const HysteresisRow& row : kHysteresis) {
        if ((row.fromStates & (1u << state)) != 0 && passes(row.gate)) {
            const int led = row.led == kLedByPosition ? (noPosition ? 1 : 4) : row.led;
            return {row.toState, row.usable, led};
        }
    }
    // Reached only for a state outside 0 to 2, because each of those has a kOtherwise row. The
    // result puts the caller back to state 2.
    return {2, false, 4};
}

// A value as the tilt reports write it: zero unless a normal number.
double Normal(double value) { return std::isnormal(value) ? value : 0.0; }
// A 32-bit field is judged at its own precision.
double Normal(float value) { return std::isnormal(value) ? value : 0.0; }

// Builds the report body without its frame; the callers pass it through FrameReport. The
// deviations go between values_c and values_d, so the last three values move by three fields when
// they are included.
std::string TiltText(const TiltStat_tag& s, bool usable, bool withDeviations) {
    char text[512];
    int n =
        std::snprintf(text, sizeof text, "#tiltdata,%lu,%u,%.06lf,%.06lf,%.06lf,%.04f,%.04f,%.04f,%.06lf,%.06lf,%.06lf",
                      static_cast<unsigned long>(s.time_ms), usable ? 1u : 0u, Normal(s.ecef[0]), Normal(s.ecef[1]),
                      Normal(s.ecef[2]), Normal(s.values_b[0]), Normal(s.values_b[1]), Normal(s.values_b[2]),
                      Normal(s.values_c[0]), Normal(s.values_c[1]), Normal(s.values_c[2]));
    if (withDeviations) {
        // n keeps the write position, so the values_d part below continues after whichever part
        // was written last.
        n += std::snprintf(text + n, sizeof text - n, ",%.04f,%.04f,%.04f", Normal(s.std_dev[0]), Normal(s.std_dev[1]),
                           Normal(s.std_dev[2]));
    }
    std::snprintf(text + n, sizeof text - n, ",%.04f,%.04f,%.04f", Normal(s.values_d[0]), Normal(s.values_d[1]),
                  Normal(s.values_d[2]));
    return text;
}

// ---- GGA ----

// Seconds of the day of a GGA time hhmmss.ss.
double GgaSecondsOfDay(double hhmmss) {
    // Takes the digits apart by division: 123519.50 gives 12 hours, 35 minutes and 19.5 seconds,
    // which is 43200 + 2100 + 19.5 = 45319.5.
    const double hours = std::floor(hhmmss / 10000);
    const double minutes = std::floor(std::fmod(hhmmss, 10000) / 100);
    return hours * 3600 + minutes * 60 + std::fmod(hhmmss, 100);
}

std::string Printf(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Fields 2 to 5 and 9 of a GGA from the tilt position.
void RewriteGga(CNmeaMsg& gga, const TiltStat_tag& tilt, double poleOffset, double geoid) {
    double llh[3];
    CUtil::Ecef2Llh(tilt.ecef, llh);
    // Written without sign, since the hemisphere letter carries it. The width of 13 pads to four
    // digits before the point, so 712.5 becomes 0712.50000000; the longitude below uses 14 for
    // five digits.
    gga.SetField(Printf("%013.8lf", CUtil::FormatNmeaLatlon(std::fabs(llh[0]))), 2);
    if (llh[0] < 0) {
        gga.SetField("S", 3);
    }
    gga.SetField(Printf("%014.8lf", CUtil::FormatNmeaLatlon(std::fabs(llh[1]))), 4);
    if (llh[1] < 0) {
        gga.SetField("W", 5);
    }
    // Field 9 is the height above the geoid, while the converted height is above the ellipsoid, so
    // the geoid separation is taken off: 50.0 + 2.1 - 10.0 is written as 42.1000.
    gga.SetField(Printf("%.4lf", llh[2] + poleOffset - geoid), 9);
}

}  // namespace

// ---- Bring-up ----

int CKorvanRTK::initImuDevice() {
    // For another module there is nothing to bring up here, which counts as success. m_imuDev and
    // m_imuCmdSender are then not set by this method, so their users check for null.
    if (m_imuModule != kImuModuleMcu) {
        RTK_LOGD("imu not init here, imumod=%d", m_imuModule.load());
        return 0;
    }
    const auto device = m_factory->CreateImuDevice();
    if (!device) {
        return 0;
    }
    device->Open();
    CBaseIo& channel = device->Channel();
    channel.SetAsync(1, true);
    channel.Flush(1);
    channel.MsgRouter(this);
    device->logDump(CDiskManager::GetTiltDumpPath());
    // The LED is loaded when the callback runs, not when it is registered, so it follows a later
    // change of m_led. A status other than 0 and 1 is ignored.
    device->SetImuUpgradeCallbackFunc([this](int status) {
        const auto led = m_led.load();
        if (led && status == 0) {
            led->ImuUpdStart();
        } else if (led && status == 1) {
            led->ImuUpdStop();
        }
    });
    // The device and its command sender are stored before the version loop, because
    // queryImuVersion asks through m_imuCmdSender and would otherwise have only the device's own
    // answer.
    m_imuDev.store(device);
    m_imuCmdSender.store(m_factory->CreateImuCmdSender(*device));

    // Ends when no upgrade is needed, when one succeeds, when one fails but a version is known, or
    // when failures without a version reach the configured limit. Only that last kind of failure
    // goes round again.
    for (int failedRuns = 0;;) {
        const int version = queryImuVersion(*device);
        RTK_LOGI("imu get version: %d, count=%d", version, m_tiltPath.getCount);
        if (!device->CheckUpd(version)) {
            RTK_LOGI("imu dont need upgrade");
            break;
        }
        RTK_LOGI("imu should upgrade, current version=%d", version);
        if (device->ImuUpgrade() == 0) {
            RTK_LOGI("imu upgrade finish");
            break;
        }
        // The part has answered with a version, so it has working firmware and start-up goes on
        // with it.
        if (version > 0) {
            RTK_LOGI("imu upgrade fail, use old version, continue");
            break;
        }
        // Without a version every run flashes again; a part that never
        // answers must not hold the start-up for ever.
        if (++failedRuns >= m_imuInitTimings.upgradeRunsUnknown) {
            RTK_LOGE("imu upgrade fail %d times without a version, going on without it", failedRuns);
            break;
        }
        RTK_LOGI("imu upgrade fail, continue try upgrade");
    }
    RTK_LOGD("murata imu init finsh");
    return 0;
}

// Asks until a version arrives or the attempts run out, and returns a value of 0 or less in the
// second case. The counter lives in m_tiltPath and is not reset here: a silent part gets ten
// attempts in the first call, with a re-initialisation at the third, while a call after a failed
// upgrade starts at attempt 11 and asks just once.
int CKorvanRTK::queryImuVersion(IImuDevice& device) {
    for (;;) {
        const int attempt = ++m_tiltPath.getCount;
        const auto sender = m_imuCmdSender.load();
        int version = sender ? sender->GetVersion() : 0;
        // The command sender is asked first; the device's own query is the fallback when there is
        // no sender or it has no version.
        if (version <= 0) {
            version = device.GetFwVer();
        }
        if (version > 0 || attempt >= kLastVersionAttempt) {
            return version;
        }
        if (attempt == kReinitAttempt) {
            RTK_LOGI("reinit imu");
            // The part is re-initialised with the device closed and given time to start before it
            // is opened again. The next attempt follows at once, without the retry wait.
            device.Close();
            device.HwInit();
            std::this_thread::sleep_for(m_imuInitTimings.reinitWait);
            device.Open();
            continue;
        }
        std::this_thread::sleep_for(m_imuInitTimings.retryWait);
    }
}

// Creates and configures the tilt calculation. Without tilt hardware m_tiltCalc is not set here,
// and the data methods below return early when it is null.
int CKorvanRTK::initTiltCalc() {
    if (!m_hasTilt) {
        RTK_LOGI("TiltCalc not init, no tilt");
        return 0;
    }
    m_tiltElim = m_rtkCfg->TILT_ELIM.load();
    // With a pole height of 1.8 m the third value is 1.86425 m. The same value goes to the
    // calculation and, through m_hwCfg, into the GGA height, so both must keep using one source.
    const DrHwCfg_tag hwCfg{0, 0, m_rtkCfg->POLE_HEIGHT + kTiltPoleOffset};
    m_hwCfg.Store(hwCfg);
    {
        // The lock covers creation, setup and storing. The calculation is stored last, so a thread
        // that loads m_tiltCalc finds it with its configuration, router and callback in place.
        ControllerLock lock(*this, "initTiltCalc");
        const auto calc = m_factory->CreateTiltCalc(CDiskManager::GetTiltDumpPath(), m_phgMethod);
        if (calc) {
            calc->SetHwCfg(&hwCfg);
            calc->SetMsgRouter(this);
            calc->SetDrCfgUpdateCallbackFunc([this](const DrCfg_tag& cfg) {
                if (const auto vc = m_vc.load()) {
                    vc->LogFusionData(kVcDrConfig, &cfg, sizeof cfg);
                }
            });
            if (m_dumpTilt && m_logDump) {
                calc->LogDump(true);
            }
        }
        m_tiltCalc.store(calc);
    }
    RTK_LOGI("initTiltCalc finish");
    return 0;
}

// The stored calibration and the router are set before the bubble is published in m_bubble, so the
// first sample it gets is already handled with them.
int CKorvanRTK::initBubbleStat() {
    const CRtkCfg& cfg = *m_rtkCfg;
    ControllerLock lock(*this, "initBubbleStat");
    const auto bubble = m_factory->CreateBubble();
    if (bubble) {
        bubble->UpdateCalib(cfg.BUB_DX, cfg.BUB_DY, cfg.BUB_DZ, cfg.BUB_TS);
        bubble->SetMsgRouter(this);
    }
    m_bubble.store(bubble);
    return 0;
}

// ---- IMU and micro-controller data ----

int CKorvanRTK::procImuData(std::shared_ptr<CDataMsg> msg) {
    if (!msg) {
        return -1;
    }
    const double delta = m_baseAntDelta;
    const auto calc = m_tiltCalc.load();
    // Handled before the check for the tilt calculation, because accelerometer samples go to the
    // bubble and must work on a device without tilt.
    if (msg->_dataType == DATA_TYPE_MCU_ACC) {
        const auto bubble = m_bubble.load();
        const auto sample = RecordOf<MurataAccData_t>(*msg);
        return bubble && sample ? bubble->UpdateMurataAcc(&*sample, 1) : -1;
    }
    if (!calc) {
        return -1;
    }
    const auto vc = m_vc.load();
    switch (msg->_dataType) {
        case DATA_TYPE_FUSION: {
            auto packet = FusionPacket::From(*msg);
            if (!packet) {
                return -1;
            }
            FusionData_tag* data = packet->get();
            // Shifts below a tenth of a millimetre are not worth the conversion there and back.
            // The height is raised in the packet itself, so the fusion log and the calculation see
            // the same position.
            if (std::fabs(delta) > 0.0001) {
                RaiseHeight(data->pos, delta);
            }
            if (!TiltOn(m_rtkCfg)) {
                return -1;
            }
            if (vc) {
                vc->LogFusionData(kVcFusionPacket, data, packet->length());
            }
            // This check comes after the logging on purpose of order: packets are logged whenever
            // tilt is on, but they reach the calculation only with the fusion method.
            if (m_phgMethod != PHG_METHOD_FUSION) {
                return -1;
            }
            const int result = calc->UpdateFusion(data);
            if (vc) {
                vc->SetLastFusionGpstow(data->tow_ms);
            }
            return result;
        }
        case DATA_TYPE_IMU_RAW: {
            if (m_phgMethod != PHG_METHOD_RAW) {
                return 0;
            }
            const auto record = RecordOf<ImuRawData_tag>(*msg);
            if (!record) {
                return -1;
            }
            // Opens the gate for raw GNSS records, which are held back until a raw IMU record has
            // come. procImuResetHandle closes it again on state 0.
            m_imuRawActive = 1;
            // A base station does not feed the calculation, yet the time of the record is still
            // passed to the vision bridge below.
            const int result = m_workMode == WORK_MODE_BASE ? -1 : calc->UpdateImu2(&*record);
            if (vc) {
                vc->SetLastFusionGpstow(record->tow_ms);
            }
            return result;
        }
        case DATA_TYPE_GNSS_RAW: {
            if (m_phgMethod != PHG_METHOD_RAW) {
                return 0;
            }
            auto record = static_cast<size_t>(msg->Size()) >= kGnssRawSize
                              ? RecordOf<PosRaw_tag>(*msg, kGnssRawRecordAt)
                              : std::nullopt;
            if (!record) {
                return -1;
            }
            if (std::fabs(delta) >= 0.00001) {
                RaiseHeight(record->pos, delta);
            }
            return m_imuRawActive && m_workMode != WORK_MODE_BASE ? calc->UpdateGnss2(&*record) : -1;
        }
        default:
            return -1;
    }
}

int CKorvanRTK::procMcuData(std::shared_ptr<CDataMsg> msg) {
    if (!msg || msg->_dataType != DATA_TYPE_MCU_MSG || !m_tiltCalc.load()) {
        return -1;
    }
    if (msg->GetBuff() == nullptr) {
        RTK_LOGE("Get NULL PTR");
        return -1;
    }
    // Both fields are optional. An empty one compares unequal or tests false, so a message too
    // short for either is ignored; the state needs 28 bytes.
    const auto kind = RecordOf<uint8_t>(*msg, kMcuMsgKindAt);
    const auto state = RecordOf<int32_t>(*msg, kMcuMsgStateAt);
    if (kind == kMcuMsgImuSwitch && state) {
        procImuResetHandle(*state);
    }
    return -1;
}

// State 1 restarts the calculation. State 0 clears m_imuRawActive, so raw GNSS records are dropped
// until the next raw IMU record sets it. Other states are only logged.
int CKorvanRTK::procImuResetHandle(int state) {
    if (state == 1) {
        if (const auto calc = m_tiltCalc.load()) {
            calc->Reset();
        }
    } else if (state == 0) {
        m_imuRawActive = 0;
    }
    RTK_LOGE("procImuResetHandle switch stat = %d, avi stat = %d", state, m_imuRawActive.load());
    return 0;
}

// ---- Tilt status ----

int CKorvanRTK::procTiltData(std::shared_ptr<CDataMsg> msg) {
    if (!TiltOn(m_rtkCfg) || !msg) {
        return -1;
    }
    if (msg->_dataType != DATA_TYPE_TILT_STAT) {
        return 0;
    }
    const auto stat = RecordOf<TiltStat_tag>(*msg);
    if (!stat) {
        return -1;
    }
    // The previous state is kept in m_tiltPath between calls; without it the hysteresis would have
    // no memory.
    const TiltVerdict verdict = ClassifyTilt(*stat, m_tiltPath.calistat, m_tiltStdMin, m_tiltStdMax);
    m_tiltPath.calistat = verdict.state;
    const std::string report = rxreport::FrameReport(TiltText(*stat, verdict.usable, false));
    sendTiltReport(report);
    // Only a usable status is passed on, so m_lastTilt keeps the last usable one and the time
    // check decides whether it still fits a GGA.
    if (m_tiltElim && verdict.usable) {
        syncNmeaTilt(msg);
    }
    if ((m_outMask & LOGOUT_TILT) != 0) {
        writeTiltOutputs(report);
    }
    if (m_logDump && m_dumpTilt) {
        if (const auto calc = m_tiltCalc.load()) {
            const std::string line = rxreport::FrameReport(TiltText(*stat, verdict.usable, true));
            calc->DumpTiltLog(line.data(), static_cast<int>(line.size()));
        }
    }
    if (const auto led = m_led.load()) {
        led->UpdateTilt(verdict.led);
    }
    return 0;
}

void CKorvanRTK::sendTiltReport(const std::string& framed) {
    const auto hb = m_hbManager.load();
    if (!hb || hb->GetStat() != rxreport::kHbConnected || !m_rtkdataReport) {
        return;
    }
    // Lets every second report through: the counter goes from 0 to 1 and the report is sent, then
    // from 1 to 2, which resets it and drops the report. Calls that return above do not advance
    // it.
    if (++m_tiltPath.sendBtCount != 1) {
        m_tiltPath.sendBtCount = 0;
        return;
    }
    // All field book connections receive the report only if the field book output is on and tilt
    // is selected for output; otherwise just the authorised ones do.
    const bool dataClients = m_outHb && (m_outMask & LOGOUT_TILT) != 0;
    hb->WriteClient(framed.data(), static_cast<int>(framed.size()), dataClients ? HB_CONNID_ALL : HB_CONNID_AUTHED, 1);
}

// Each output is checked by itself, so one that is absent, switched off or not connected does not
// hold back the others.
void CKorvanRTK::writeTiltOutputs(const std::string& framed) {
    const int length = static_cast<int>(framed.size());
    if (const auto serial = m_rtkSerial.load(); serial && m_outSerial) {
        serial->Write(framed.data(), length);
    }
    if (const auto cast = m_tcpCast.load(); cast && m_outTcpCast && cast->GetStat() == kServerHasClients) {
        cast->WriteClient(framed.data(), length, 0);
    }
    if (const auto push = m_netPush.load(); push && m_outTcpPush && push->GetStat() == kPushStreaming) {
        push->PushData(framed.data(), length);
    }
}

// Joins two streams: a tilt status is stored in m_lastTilt, and a GGA passing through later is
// rewritten in place from it. Other messages pass untouched. The result is false only for a tilt
// status shorter than its record.
bool CKorvanRTK::syncNmeaTilt(std::shared_ptr<CMsg> msg) {
    if (!TiltOn(m_rtkCfg)) {
        // With tilt switched off the stored status is replaced by a default one, so a position
        // from before no longer reaches a GGA.
        m_lastTilt.Store({});
    }
    if (!msg) {
        return true;
    }
    if (msg->MsgType() == MSG_TYPE_DATA) {
        const auto& data = static_cast<const CDataMsg&>(*msg);
        if (data._dataType != DATA_TYPE_TILT_STAT) {
            return true;
        }
        const auto stat = RecordOf<TiltStat_tag>(data);
        if (!stat) {
            return false;
        }
        m_lastTilt.Store(*stat);
        return true;
    }
    if (msg->MsgType() != MSG_TYPE_NMEA) {
        return true;
    }
    auto& gga = static_cast<CNmeaMsg&>(*msg);
    if (gga.NmeaType() != NMEA_GGA) {
        return true;
    }
    const double utc = std::atof(gga.GetField(1).c_str());
    const int quality = std::atoi(gga.GetField(6).c_str());
    const double geoid = std::atof(gga.GetField(11).c_str());
    // Works on a copy, so the validity, time and position tested and written below belong to one
    // status even if a new one is stored meanwhile.
    const TiltStat_tag tilt = m_lastTilt.Copy();
    // Quality 4 is an RTK fixed solution; only such a GGA is given the tilt position.
    if (tilt.valid != 0 && NmeaTiltTimeChk(utc, tilt.time_ms) == 1 && quality == 4) {
        RewriteGga(gga, tilt, m_hwCfg.Copy().z, geoid);
    } else {
        // A fixed GGA without a matching tilt position loses its latitude and longitude, so the
        // uncorrected position does not go out in its place. Other qualities keep theirs.
        if (quality == 4) {
            gga.SetField("", 2);
            gga.SetField("", 4);
        }
        RTK_LOGD("SYNC NMEAGGA FAILED.");
    }
    return true;
}

// Returns 1 when both times of day lie within 1000 seconds of each other. If midnight falls
// between them, the later one is moved back a day: a GGA at 86390 and a tilt time of 10 become -10
// and 10, 20 seconds apart.
int CKorvanRTK::NmeaTiltTimeChk(double ggaTime, uint32_t tiltTimeMs) {
    double gga = GgaSecondsOfDay(ggaTime);
    double tilt = static_cast<double>((tiltTimeMs % 86400000u) / 1000u);
    if (gga - tilt > 43200) {
        gga -= 86400;
    } else if (tilt - gga > 43200) {
        tilt -= 86400;
    }
    if (std::fabs(gga - tilt) > 1000) {
        RTK_LOGI("Time Interval Over in gga compared with til gga:%lf   tilt:%lf", gga, tilt);
        return 0;
    }
    return 1;
}

void CKorvanRTK::checkFusionData() {
    const auto calc = m_tiltCalc.load();
    const auto device = m_imuDev.load();
    if (!calc || !device || !device->Channel().IsOpen()) {
        return;
    }
    const long diff = calc->calLastFusionDataTimeDiffMs();
    RTK_LOGT("Fusion Data: TimeDiff=%ld", diff);
    // Data that has been missing for a full second triggers a status message to the authorised
    // connections.
    if (diff > 999) {
        procStatusMsg(1, HB_CONNID_AUTHED);
    }
}

// ---- Bubble ----

int CKorvanRTK::procBubbleData(std::shared_ptr<CDataMsg> msg) {
    if (!msg) {
        return -1;
    }
    const auto hb = m_hbManager.load();
    const bool connected = hb && hb->GetStat() == rxreport::kHbConnected;
    // Shared by the angle and sample reports, which go out only while the field book is connected
    // and data reports are on. The calibration answer does not use it and so does not depend on
    // that switch.
    const auto report = [&](const std::string& text) {
        if (connected && m_rtkdataReport) {
            const std::string framed = rxreport::FrameReport(text);
            hb->WriteClient(framed.data(), static_cast<int>(framed.size()), HB_CONNID_AUTHED, 0);
        }
    };
    char text[128];
    switch (msg->_dataType) {
        case DATA_TYPE_BUBBLE_ANGLE:
            if (const auto angles = RecordOf<BubbleAngles>(*msg)) {
                // The second angle is written before the first, just as the sample report below
                // writes y before x.
                std::snprintf(text, sizeof text, "#bubdata,%d,%.4lf,%.4lf", 0, angles->second, angles->first);
                report(text);
            }
            return 0;
        case DATA_TYPE_BUBBLE_ACC: {
            const auto sample = RecordOf<BubbleSample>(*msg);
            if (!sample) {
                return 0;
            }
            TiltPathState& path = m_tiltPath;
            // Widened to 64 bits so that the differences to the stored times cannot overflow.
            const int64_t time = sample->timeMs;
            // Limits the trace to one line per half second. After 10000, a sample at 10300 is
            // skipped and one at 10500 is logged; a small step back, such as to 9800, is logged
            // too and becomes the new reference.
            if (time - path.ts > 499 || (path.ts > time && path.ts - time <= 500)) {
                RTK_LOGT("TS: %lld, T:%d, X=>%d, Y=>%d, Z=>%d", static_cast<long long>(time), sample->temperature,
                         sample->x, sample->y, sample->z);
                path.ts = time;
            }
            std::snprintf(text, sizeof text, "#bubdata,%d,%d,%d,%d", 0, sample->y, sample->x, sample->z);
            report(text);
            // Counts samples from the last tenth of a second: a time of 12950 counts, 12850 does
            // not.
            if (m_imuModule == kImuModuleMcu && time % 1000 > 899) {
                path.cnt = path.cnt >= kBubbleSecondsPerDay ? 1 : path.cnt + 1;
            }
            if (m_workMode == WORK_MODE_BASE && (time - path.ts1 > 9999 || path.cnt % 10 == 0)) {
                RTK_LOGT("build base info");
                path.ts1 = time;
                sendBaseInfo(sample->x, sample->y, sample->z);
            }
            return 0;
        }
        case DATA_TYPE_BUBBLE_CALIB: {
            // The calibration arrives in the layout of a sample. Its temperature is not stored;
            // the other four values are what initBubbleStat hands to the bubble at the next start.
            const auto calib = RecordOf<BubbleSample>(*msg);
            if (!calib) {
                return 0;
            }
            CfgChanges changes;
            changes.PutCfg("BUB_DX", calib->x, &CRtkCfg::BUB_DX);
            changes.PutCfg("BUB_DY", calib->y, &CRtkCfg::BUB_DY);
            changes.PutCfg("BUB_DZ", calib->z, &CRtkCfg::BUB_DZ);
            changes.PutCfg("BUB_TS", static_cast<long long>(calib->timeMs), &CRtkCfg::BUB_TS);
            // The answer depends on the commit, so OK is reported only when the configuration has
            // taken all four values.
            const std::string ack =
                m_rtkCfg->Commit(changes) ? "<ebubble-calibrate OK" : std::string("<ebubble-calibrate NG ") + kNotSaved;
            if (connected) {
                RTK_LOGI("[BLUETOOTH]: %s", ack.c_str());
                const std::string line = ack + "\r\n";
                hb->WriteClient(line.data(), static_cast<int>(line.size()), HB_CONNID_AUTHED, 0);
            }
            return 0;
        }
        default:
            return 0;
    }
}

// Builds the base information once and sends it over the link chosen for the base, with a copy on
// the serial port if correction output is on there.
void CKorvanRTK::sendBaseInfo(int16_t x, int16_t y, int16_t z) {
    char text[160];
    std::snprintf(text, sizeof text, "#baseinfo,bat,%d,format,%d,SV,%d,acc,%d,%d,%d", GetBatPercent(),
                  m_rtkCfg->BASE_FMT.load(), m_satsUsed.load(), x, y, z);
    const std::string framed = rxreport::FrameReport(text);
    const int length = static_cast<int>(framed.size());
    auto data = std::make_shared<CDataMsg>(framed.data(), length, DATA_TYPE_RAW, kBaseInfoDst, kBaseInfoSrc);
    RTK_LOGD("[BaseBub SEND]: %s", rxreport::ForLog(framed).c_str());
    // Counts data handed to a link, in bytes and messages, not data known to have arrived.
    const auto counted = [&] {
        m_diffBytes += static_cast<uint64_t>(length);
        ++m_diffCount;
    };
    const bool diffOut = m_outSerial && (m_outMask & LOGOUT_DIFF) != 0;
    const auto serial = m_rtkSerial.load();
    // Read once, so the link branches and the serial part below act on the same choice even if the
    // setting changes in between.
    const int link = m_baseLink;
    if (link == 1) {
        if (CRadio* radio = m_radio; radio != nullptr) {
            radio->SendDataMsg(data);
            counted();
        }
    } else if (link == 2 || link == 3 || link == 5) {
        // A caster connection that is not yet streaming gets nothing, and the message is neither
        // queued nor counted.
        if (const auto server = m_ntripServer.load(); server && server->GetStat() == kServerStreaming) {
            server->UpdateData(framed.data(), length);
            counted();
        }
    } else if (link >= 7 && link <= 10) {
        if (const auto hb = m_hbManager.load()) {
            if (hb->GetStat() == rxreport::kHbConnected) {
                hb->WriteClient(framed.data(), length, HB_CONNID_AUTHED, 0);
            }
            counted();
        } else if (serial && diffOut) {
            serial->Write(framed.data(), length);
        }
    }
    if (!serial) {
        return;
    }
    // Link 4 is the serial port itself, so this send is counted. What is written for the other
    // links is an additional output and is left out of the counters.
    if (link == 4) {
        serial->SendDataMsg(data);
        counted();
    } else if (diffOut) {
        serial->Write(framed.data(), length);
    }
}
