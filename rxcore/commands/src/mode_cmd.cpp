// The mode command: base, rover or single work mode, with the settings the
// mode needs stored in the same line.

#include <cctype>
#include <cmath>

#include "caster_rows.h"
#include "commands/log_mask.h"
#include "config/device_info_store.h"
#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller/work_mode_rules.h"
#include "iobase/str_parser.h"
#include "link_vocabulary.h"
#include "logging/logger_helper.h"

using namespace link_words;
using namespace work_mode;

namespace {

// The device vendor variant that has the VPX service.
constexpr int kVpxVendor = 9;
// The serial field-book link on the external port.
constexpr int kSerialModeFieldBook = 3;
// A base position this close to 0 in every coordinate is no position.
constexpr double kNoPosition = 0.0001;
// The serial output's speed levels RTKOUT_SPEED takes.
constexpr unsigned long kSerialSpeedLevels = 4;

bool IsBaseWord(const std::string& word) {
    return word == "base" || word == "BASE" || word == "base-keep" || word == "BASE-KEEP";
}
bool IsRoverWord(const std::string& word) { return word == "rover" || word == "ROVER"; }
bool IsSingleWord(const std::string& word) { return word == "idle" || word == "IDLE"; }

bool BeginsWithDigit(const std::string& field) {
    return !field.empty() && std::isdigit(static_cast<unsigned char>(field.front()));
}

// The caster's settings of a base row: address, port and mount point from
// field k, the Base64 base password after them.
void StoreBaseCaster(CRtkCfg& cfg, CSQLite* sqlite, const CasterKeys& keys, const CStrParser& line, unsigned k) {
    const std::string& address = line.GetField(k);
    const std::string& portText = line.GetField(k + 1);
    const std::string& mount = line.GetField(k + 2);
    if (address.empty() || portText.empty() || mount.empty()) {
        return;
    }
    const std::string casterKey = StoreCaster(cfg, keys, false, address, PortOf(portText), mount);
    if (const std::string password = DecodedPassword(line.GetField(k + 3)); !password.empty()) {
        UpdateCredentials(sqlite, casterKey, password, {}, {});
    }
}

}  // namespace

int CKorvanRTK::procModeCfg(CStrParser& line, int client) {
    RTK_LOGD("mode config: %s", rxlog::MaskCommandLine(line.GetText()).c_str());
    const std::string& mode = line.GetField(1);
    Verdict verdict = kAccepted;
    int workMode = WORK_MODE_SINGLE;
    if (m_rtkCfg == nullptr) {
        verdict = Refused();
    } else if (HasUnstorableField(line)) {
        verdict = Refused(kInvalidParam);
    } else if (IsBaseWord(mode)) {
        verdict = storeModeBase(line);
        workMode = WORK_MODE_BASE;
    } else if (IsRoverWord(mode)) {
        verdict = storeModeRover(line);
        workMode = WORK_MODE_ROVER;
    } else if (!IsSingleWord(mode)) {
        verdict = Refused();
    }
    if (!verdict.ok) {
        procTextCmdAck(line, false, client, verdict.message);
        return -1;
    }
    m_rtkCfg->Put_WORK_MODE(workMode);
    m_rtkCfg->Flush();
    procTextCmdAck(line, true, client, nullptr);
    setWorkMode(workMode);
    return 0;
}

link_words::Verdict CKorvanRTK::storeModeBase(const CStrParser& line) {
    CRtkCfg& cfg = *m_rtkCfg;
    const int keep = line.GetField(1) == "base-keep" || line.GetField(1) == "BASE-KEEP" ? 1 : 0;
    unsigned next = 2;
    if (const std::string& where = line.GetField(next); where == "auto" || where == "AUTO") {
        cfg.Put_BASE_FIX(0);
        cfg.PutCfg("BASE_KEEP", keep);
        if (keep != 0) {
            for (const char* key : {"NEWBAT_LAT", "NEWBAT_LON", "NEWBAT_ALT"}) {
                cfg.PutCfg(key, 0.0);
            }
            m_changeBat = 1;
        }
        next = 3;
    } else {
        const double lat = RealOf(line.GetField(2));
        const double lon = RealOf(line.GetField(3));
        const double alt = RealOf(line.GetField(4));
        int digits = 0;
        for (unsigned i = 2; i <= 4; ++i) {
            digits += BeginsWithDigit(line.GetField(i)) ? 1 : 0;
        }
        const bool nearZero =
            std::fabs(lat) < kNoPosition && std::fabs(lon) < kNoPosition && std::fabs(alt) < kNoPosition;
        if (digits < 3 && nearZero) {
            return Refused("Param invalid");
        }
        // A position outside the globe is left out; the command goes on.
        if (lat > -90 && lat < 90 && lon > -180 && lon < 180) {
            cfg.Put_REF_LAT(lat);
            cfg.Put_REF_LON(lon);
            cfg.Put_REF_ALT(alt);
            cfg.Put_BASE_FIX(1);
            cfg.PutCfg("BASE_KEEP", keep);
        }
        next = 5;
    }
    const std::optional<int> format = FormatOf(LowerCase(line.GetField(next)));
    const int link = BaseLinkOf(LowerCase(line.GetField(next + 1)));
    const unsigned k = next + 2;
    const auto field = [&line, k](unsigned offset) -> const std::string& { return line.GetField(k + offset); };

    switch (link) {
        case kLinkRadio: {
            if (!radioFitted()) {
                return Refused(kRadioNotSupported);
            }
            if (const unsigned long baud = NumberOf(field(0)); baud != 0) {
                cfg.Put_RADIO_BBAUD(static_cast<int>(baud));
            }
            if (!field(1).empty()) {
                cfg.Put_RADIO_BPOWER(PowerOf(field(1)));
            }
            if (!field(2).empty()) {
                const std::optional<int> protocol = ProtocolOf(field(2), ProtocolUse::kModeCommand, m_radioModule);
                if (!protocol) {
                    return Refused(kProtocolNotSupported);
                }
                cfg.Put_RADIO_BPROT(*protocol);
            }
            if (!field(3).empty()) {
                cfg.Put_RADIO_BCHAN(static_cast<int>(NumberOf(field(3))));
            }
            if (!field(4).empty()) {
                cfg.Put_RADIO_BFREQ(RealOf(field(4)));
            }
            if (const Verdict callSign = ApplyCallSign(cfg, line, k + 5); !callSign.ok) {
                return callSign;
            }
            break;
        }
        case kLinkKcs:
            if (!field(0).empty()) {
                cfg.Put_KVNNET_BADDR(field(0));
            }
            if (!field(1).empty()) {
                cfg.Put_KVNNET_BPORT(PortOf(field(1)));
            }
            break;
        case kLinkPdaKcs:
            if (!field(0).empty()) {
                cfg.Put_PDAKVN_BADDR(field(0));
            }
            if (!field(1).empty()) {
                cfg.Put_PDAKVN_BPORT(PortOf(field(1)));
            }
            break;
        case kLinkUart:
            if (m_serialMode == kSerialModeFieldBook) {
                return Refused("uart not support, serial port connect to hb");
            }
            if (!field(0).empty()) {
                cfg.Put_RTKOUT_BAUD(static_cast<unsigned>(NumberOf(field(0))));
            }
            if (!field(1).empty() && NumberOf(field(1)) < kSerialSpeedLevels) {
                cfg.PutCfg("RTKOUT_SPEED", static_cast<int>(NumberOf(field(1))));
            }
            break;
        case kLinkTcp:
            if (!field(0).empty()) {
                cfg.Put_TCP_BADDR(field(0));
            }
            if (!field(1).empty()) {
                cfg.Put_TCP_BPORT(PortOf(field(1)));
            }
            break;
        case kLinkCors:
            StoreBaseCaster(cfg, m_sqlite, kCorsBase, line, k);
            break;
        case kLinkPdaCors:
            StoreBaseCaster(cfg, m_sqlite, kPdaCorsBase, line, k);
            break;
        default:
            return Refused(kInvalidParam);
    }
    if (format) {
        cfg.Put_BASE_FMT(*format);
    }
    cfg.Put_BASE_LINK(static_cast<unsigned>(link));
    return kAccepted;
}

link_words::Verdict CKorvanRTK::storeModeRover(const CStrParser& line) {
    CRtkCfg& cfg = *m_rtkCfg;
    const int link = RoverLinkOf(LowerCase(line.GetField(2)));
    const auto field = [&line](unsigned index) -> const std::string& { return line.GetField(index); };
    const bool addressAndPort = !field(3).empty() && !field(4).empty();
    const auto deviceInfo = m_deviceInfo.load();
    const int vendor = deviceInfo ? deviceInfo->DeviceVendor() : -1;

    switch (link) {
        case kLinkRadio: {
            if (!radioFitted()) {
                return Refused(kRadioNotSupported);
            }
            cfg.Put_ROVER_LINK(kLinkRadio);
            if (!field(3).empty()) {
                cfg.Put_RADIO_RBAUD(static_cast<int>(NumberOf(field(3))));
            }
            if (!field(4).empty()) {
                const std::optional<int> protocol = ProtocolOf(field(4), ProtocolUse::kModeCommand, m_radioModule);
                if (!protocol) {
                    return Refused(kProtocolNotSupported);
                }
                cfg.Put_RADIO_RPROT(*protocol);
            }
            if (!field(5).empty()) {
                cfg.Put_RADIO_RCHAN(static_cast<int>(NumberOf(field(5))));
            }
            if (!field(6).empty()) {
                cfg.Put_RADIO_RFREQ(RealOf(field(6)));
            }
            break;
        }
        case kLinkKcs:
            cfg.Put_ROVER_LINK(kLinkKcs);
            if (addressAndPort) {
                StoreEndpoint(cfg, kKcsRover, field(3), PortOf(field(4)));
            }
            if (!field(5).empty()) {
                cfg.Put_KVNNET_BASEID(field(5));
            }
            break;
        case kLinkPdaKcs:
            cfg.Put_ROVER_LINK(kLinkPdaKcs);
            if (!field(3).empty()) {
                cfg.Put_PDAKVN_RADDR(field(3));
            }
            if (!field(4).empty()) {
                cfg.Put_PDAKVN_RPORT(PortOf(field(4)));
            }
            if (!field(5).empty()) {
                cfg.Put_PDAKVN_BASEID(field(5));
            }
            break;
        case kLinkCors:
            storeModeRoverCaster(line, kCorsRover, link, true);
            break;
        case kLinkPdaCors:
            storeModeRoverCaster(line, kPdaCorsRover, link, true);
            break;
        case kLinkNetVpx:
            storeModeRoverCaster(line, kCorsRover, link, false);
            break;
        case kLinkPdaVpx:
            storeModeRoverCaster(line, kPdaCorsRover, link, false);
            break;
        case kLinkTcp:
        case kLinkPdaTcp:
            cfg.Put_ROVER_LINK(static_cast<unsigned>(link));
            if (addressAndPort) {
                StoreEndpoint(cfg, link == kLinkTcp ? kTcpRover : kPdaTcpRover, field(3), PortOf(field(4)));
            }
            break;
        case kLinkCmcc:
        case kLinkPdaCmcc:
            cfg.Put_ROVER_LINK(static_cast<unsigned>(link));
            if (!field(3).empty()) {
                cfg.Put_CMCC_RPORT(PortOf(field(3)));
            }
            if (!field(4).empty()) {
                cfg.Put_CMCC_RMOUNT(field(4));
            }
            break;
        case kLinkVpx:
            if (vendor != kVpxVendor) {
                return Refused(kVpxNotSupported);
            }
            cfg.Put_ROVER_LINK(kLinkVpx);
            break;
        default:
            return Refused();
    }
    int vpx = 0;
    cfg.GetCfg("CORS_VPX", vpx);
    if (vpx == 1 && vendor != kVpxVendor) {
        return Refused(kVpxNotSupported);
    }
    return kAccepted;
}

// A rover caster row of the mode command: address, port and mount point in
// fields 3 to 5 (a missing address is the stored one), user and Base64
// password in 6 and 7, the VRS switch in 8.
void CKorvanRTK::storeModeRoverCaster(const CStrParser& line, const link_words::RoverCasterKeys& keys, int link,
                                      bool cmccAndVrs) {
    CRtkCfg& cfg = *m_rtkCfg;
    std::string address = line.GetField(3);
    if (address.empty()) {
        address = (cfg.*keys.storedAddress).Get();
    }
    const std::string& portText = line.GetField(4);
    const std::string& mount = line.GetField(5);
    if (cmccAndVrs && IsCmccAddress(address)) {
        if (!portText.empty()) {
            cfg.Put_CMCC_RPORT(PortOf(portText));
        }
        if (!mount.empty()) {
            cfg.Put_CMCC_RMOUNT(mount);
        }
        cfg.Put_ROVER_LINK(static_cast<unsigned>(keys.cmccLink));
        return;
    }
    cfg.Put_ROVER_LINK(static_cast<unsigned>(link));
    if (address.empty() || portText.empty() || mount.empty()) {
        return;
    }
    const std::string casterKey = StoreCaster(cfg, keys.caster, true, address, PortOf(portText, keys.autoBase), mount);
    UpdateRoverCredentials(m_sqlite, casterKey, line.GetField(6), line.GetField(7));
    if (cmccAndVrs) {
        const std::string& vrs = line.GetField(8);
        (cfg.*keys.vrs)(vrs == "vrson" || vrs == "VRSON" || vrs == "1" ? 1 : 0);
    }
}

bool CKorvanRTK::radioFitted() const { return m_radioModule >= 1 && m_radioModule <= 5 && m_radio != nullptr; }
