// The mode command: base, rover or single work mode, with the settings the
// mode needs stored in the same line.

#include <cctype>
#include <cmath>
#include <optional>

#include "caster_rows.h"
#include "commands/log_mask.h"
#include "config/device_info_store.h"
#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller/work_mode_rules.h"
#include "iobase/str_parser.h"
#include "link_numbers.h"
#include "link_vocabulary.h"
#include "logging/logger_helper.h"
#include "number_field.h"

using namespace link_words;
using namespace work_mode;

namespace {

// The device vendor variant that has the VPX service.
constexpr int kVpxVendor = 9;
// The serial field-book link on the external port.
constexpr int kSerialModeFieldBook = 3;
// A base position this close to 0 in every coordinate is no position.
constexpr double kNoPosition = 0.0001;
// The answer to a base position that is none.
constexpr const char* kParamInvalid = "Param invalid";
// The serial output's speed levels RTKOUT_SPEED takes.
constexpr int kSerialSpeedLevels = 4;
// The fields of a mode base line that give its position.
constexpr unsigned kLatitudeField = 2;
// Besides bounding the position loops, this fixes where the rest of the line starts: with a typed
// position the format is in the next field, 5.
constexpr unsigned kHeightField = 4;
// Where the rover link's parameters start.
constexpr unsigned kRoverParams = 3;

// All four words select base mode; storeModeBase reads the field again to tell the keep forms
// apart. Mixed case such as "Base" does not match.
bool IsBaseWord(const std::string& word) {
    return word == "base" || word == "BASE" || word == "base-keep" || word == "BASE-KEEP";
}
bool IsRoverWord(const std::string& word) { return word == "rover" || word == "ROVER"; }
bool IsSingleWord(const std::string& word) { return word == "idle" || word == "IDLE"; }

// Lets storeModeBase tell a typed zero from an empty field, which both read as 0. A leading sign
// does not count as a digit, and the cast keeps std::isdigit defined for bytes above 127.
bool BeginsWithDigit(const std::string& field) {
    return !field.empty() && std::isdigit(static_cast<unsigned char>(field.front()));
}

// Latitude, longitude and height of a mode base line (an empty field
// counts 0); none when a field is given but no number.
struct Position {
    double lat = 0.0;
    double lon = 0.0;
    double alt = 0.0;
};
std::optional<Position> PositionOf(const CStrParser& line) {
    // Three zeroed slots (4 - 2 + 1), so a skipped field keeps 0. Field 2 goes to slot 0 and field
    // 4 to slot 2.
    double values[kHeightField - kLatitudeField + 1]{};
    for (unsigned i = kLatitudeField; i <= kHeightField; ++i) {
        if (const std::string& field = line.GetField(i); !field.empty()) {
            const std::optional<double> value = number_field::Real(field);
            if (!value) {
                return std::nullopt;
            }
            values[i - kLatitudeField] = *value;
        }
    }
    return Position{values[0], values[1], values[2]};
}

// The caster's settings of a base row: address, port and mount point from
// field k, the Base64 base password after them.
void StoreBaseCaster(const CRtkCfg& cfg, LinkSettings& settings, const CasterKeys& keys, const CStrParser& line,
                     unsigned k, std::optional<uint16_t> port) {
    const std::string& address = line.GetField(k);
    const std::string& mount = line.GetField(k + 2);
    // All or nothing: with one of the three absent, neither caster nor password is taken, though
    // the caller still selects the link.
    if (address.empty() || !port || mount.empty()) {
        return;
    }
    settings.credentials.casterKey = StoreCaster(cfg, settings.changes, keys, false, address, *port, mount);
    settings.credentials.basePassword = DecodedPassword(line.GetField(k + 3));
}

// A rover caster row of the mode command (cors, ntrip, pda, pdacors,
// netvpx, pdavpx): its keys, whether it has the CMCC case and the VRS field
// (not netvpx, pdavpx), its address (field 3, or the stored one when
// empty) and whether that address makes it the CMCC row.
struct RoverCaster {
    // Not owned; points at kCorsRover or kPdaCorsRover.
    const RoverCasterKeys* keys;
    bool cmccAndVrs;
    std::string address;
    bool cmcc;
};

// Gives a row for exactly the four caster links and none for others. storeModeRover relies on this
// when it dereferences the result in those four cases.
std::optional<RoverCaster> RoverCasterOf(const CRtkCfg& cfg, const CStrParser& line, int link) {
    const bool netVpx = link == kLinkNetVpx || link == kLinkPdaVpx;
    if (link != kLinkCors && link != kLinkPdaCors && !netVpx) {
        return std::nullopt;
    }
    const RoverCasterKeys& keys = link == kLinkCors || link == kLinkNetVpx ? kCorsRover : kPdaCorsRover;
    std::string address = line.GetField(kRoverParams);
    if (address.empty()) {
        address = (cfg.*keys.storedAddress).Get();
    }
    // The VPX rows are never treated as CMCC, even when their address would match. This must be
    // worked out before the address is moved into the result.
    const bool cmcc = !netVpx && IsCmccAddress(address);
    return RoverCaster{&keys, !netVpx, std::move(address), cmcc};
}

// The settings of a rover caster row: port and mount point in fields 4 and
// 5, user and Base64 password in 6 and 7, the VRS switch in 8.
void StoreRoverCaster(const CRtkCfg& cfg, LinkSettings& settings, const CStrParser& line, const RoverCaster& row,
                      int link, std::optional<uint16_t> port) {
    CfgChanges& changes = settings.changes;
    const std::string& mount = line.GetField(kRoverParams + 2);
    // On a CMCC row the port and mount point are stored independently, each only if given. The
    // address and credentials of the line are not stored, and the link becomes the row's cmccLink
    // instead of the one named in the line.
    if (row.cmcc) {
        if (port) {
            changes.Put_CMCC_RPORT(*port);
        }
        if (!mount.empty()) {
            changes.Put_CMCC_RMOUNT(mount);
        }
        changes.Put_ROVER_LINK(static_cast<unsigned>(row.keys->cmccLink));
        return;
    }
    // Put before the completeness check, so a line that names only the link still switches to it
    // and leaves the caster settings alone.
    changes.Put_ROVER_LINK(static_cast<unsigned>(link));
    // The address may have come from the stored settings, but port and mount point must be in the
    // line itself.
    if (row.address.empty() || !port || mount.empty()) {
        return;
    }
    const std::string casterKey = StoreCaster(cfg, changes, row.keys->caster, true, row.address, *port, mount);
    settings.credentials =
        RoverCredentials(casterKey, line.GetField(kRoverParams + 3), line.GetField(kRoverParams + 4));
    if (row.cmccAndVrs) {
        // Any word other than these three, an empty field included, switches VRS off. This is
        // reached only with a complete caster, so a shorter line leaves the switch as stored.
        const std::string& vrs = line.GetField(kRoverParams + 5);
        (changes.*row.keys->vrs)(vrs == "vrson" || vrs == "VRSON" || vrs == "1" ? 1 : 0);
    }
}

}  // namespace

// Checks the line, lets storeModeBase or storeModeRover gather the changes, hands them with the
// verdict to answerLinkLine, and touches the running state only when that returns 0.
int CKorvanRTK::procModeCfg(CStrParser& line, int client) {
    // The line can carry caster passwords, so it is masked before it reaches the log.
    RTK_LOGD("mode config: %s", rxlog::MaskCommandLine(line.GetText()).c_str());
    const std::string& mode = line.GetField(1);
    // The store methods put their changes here, so a refusal halfway through a line, such as a bad
    // protocol after a valid baud rate, leaves a partial set that must go together with its
    // verdict.
    LinkSettings settings;
    Verdict verdict = kAccepted;
    int workMode = WORK_MODE_SINGLE;
    // Must come first, since both store methods dereference m_rtkCfg without a check.
    if (m_rtkCfg == nullptr) {
        verdict = Refused();
    } else if (HasUnstorableField(line)) {
        verdict = Refused(kInvalidParam);
    } else if (IsBaseWord(mode)) {
        verdict = storeModeBase(line, settings);
        workMode = WORK_MODE_BASE;
    } else if (IsRoverWord(mode)) {
        verdict = storeModeRover(line, settings);
        workMode = WORK_MODE_ROVER;
    } else if (!IsSingleWord(mode)) {
        verdict = Refused();
    }
    // For an idle line this is the only change gathered. It is put after a refusal too, where the
    // verdict passed below tells the outcome.
    settings.changes.Put_WORK_MODE(workMode);
    if (answerLinkLine(line, client, verdict, settings) != 0) {
        return -1;
    }
    // Set by the "base-keep" form with an averaged position, and applied only once the line has
    // been accepted.
    if (settings.changeBat) {
        m_changeBat = 1;
    }
    setWorkMode(workMode);
    return 0;
}

// Reads a base line whose later fields shift with the position. With "auto" in field 2, the format
// is field 3, the link field 4 and the link's parameters start at field 5; with a typed position
// these are fields 5, 6 and 7.
link_words::Verdict CKorvanRTK::storeModeBase(const CStrParser& line, LinkSettings& settings) {
    const CRtkCfg& cfg = *m_rtkCfg;
    CfgChanges& changes = settings.changes;
    const int keep = line.GetField(1) == "base-keep" || line.GetField(1) == "BASE-KEEP" ? 1 : 0;
    const std::string& where = line.GetField(kLatitudeField);
    const bool averaged = where == "auto" || where == "AUTO";
    const unsigned next = averaged ? kLatitudeField + 1 : kHeightField + 1;
    const std::optional<int> format = FormatOf(LowerCase(line.GetField(next)));
    const int link = BaseLinkOf(LowerCase(line.GetField(next + 1)));
    const unsigned k = next + 2;
    // Every number of the line is read before anything is stored.
    const std::optional<Position> position = averaged ? Position{} : PositionOf(line);
    if (!position) {
        return Refused(kParamInvalid);
    }
    const std::optional<LinkNumbers> numbers = BaseLinkNumbers(line, link, k);
    // The order matters: numbers is dereferenced only once it is known to hold a value.
    if (!numbers || AimsAtSelf(line, k, *numbers, cfg)) {
        return Refused(kInvalidParam);
    }

    if (averaged) {
        changes.Put_BASE_FIX(0);
        changes.PutCfg("BASE_KEEP", keep);
        if (keep != 0) {
            // Keeping an averaged base starts from a cleared position: all three values return to
            // 0 in the same change set that stores the keep flag.
            for (const char* key : {"NEWBAT_LAT", "NEWBAT_LON", "NEWBAT_ALT"}) {
                changes.PutCfg(key, 0.0);
            }
            settings.changeBat = true;
        }
    } else {
        const auto [lat, lon, alt] = *position;
        int digits = 0;
        for (unsigned i = kLatitudeField; i <= kHeightField; ++i) {
            digits += BeginsWithDigit(line.GetField(i)) ? 1 : 0;
        }
        const bool nearZero =
            std::fabs(lat) < kNoPosition && std::fabs(lon) < kNoPosition && std::fabs(alt) < kNoPosition;
        // Near-zero coordinates pass only when all three fields begin with a digit. "0", "0", "0"
        // counts 3 and is accepted; "0", "0" and an empty height counts 2 and is refused.
        if (digits < 3 && nearZero) {
            return Refused(kParamInvalid);
        }
        // A position outside the globe is left out; the command goes on.
        if (lat > -90 && lat < 90 && lon > -180 && lon < 180) {
            // The limits are exclusive, so a latitude of exactly 90 is left out as well. BASE_FIX
            // and BASE_KEEP are skipped along with the coordinates, while the format and link
            // further down are still handled.
            changes.Put_REF_LAT(lat);
            changes.Put_REF_LON(lon);
            changes.Put_REF_ALT(alt);
            changes.Put_BASE_FIX(1);
            changes.PutCfg("BASE_KEEP", keep);
        }
    }
    // Offset 0 is the link's first parameter, wherever the position form has put it. The explicit
    // return type hands back the line's own string and not a copy.
    const auto field = [&line, k](unsigned offset) -> const std::string& { return line.GetField(k + offset); };

    switch (link) {
        case kLinkRadio: {
            if (!radioFitted()) {
                return Refused(kRadioNotSupported);
            }
            // A missing baud rate and a rate of 0 both leave the stored one unchanged.
            if (numbers->baud.value_or(0) != 0) {
                changes.Put_RADIO_BBAUD(*numbers->baud);
            }
            if (!field(1).empty()) {
                changes.Put_RADIO_BPOWER(PowerOf(field(1)));
            }
            if (!field(2).empty()) {
                // The word is looked up for the fitted radio module, and one that yields no
                // protocol refuses the whole line instead of being skipped.
                const std::optional<int> protocol = ProtocolOf(field(2), ProtocolUse::kModeCommand, m_radioModule);
                if (!protocol) {
                    return Refused(kProtocolNotSupported);
                }
                changes.Put_RADIO_BPROT(*protocol);
            }
            if (numbers->channel) {
                changes.Put_RADIO_BCHAN(*numbers->channel);
            }
            if (numbers->mhz) {
                changes.Put_RADIO_BFREQ(*numbers->mhz);
            }
            // The call sign starts five fields after the link's first parameter: field 12 with a
            // typed position, field 10 with "auto".
            if (const Verdict callSign = ApplyCallSign(changes, line, k + 5, numbers->callSignInterval); !callSign.ok) {
                return callSign;
            }
            break;
        }
        case kLinkKcs:
            // Address and port are independent here: an empty field keeps its stored value while
            // the other one is updated.
            if (!field(0).empty()) {
                changes.Put_KVNNET_BADDR(field(0));
            }
            if (numbers->port) {
                changes.Put_KVNNET_BPORT(*numbers->port);
            }
            break;
        case kLinkPdaKcs:
            if (!field(0).empty()) {
                changes.Put_PDAKVN_BADDR(field(0));
            }
            if (numbers->port) {
                changes.Put_PDAKVN_BPORT(*numbers->port);
            }
            break;
        case kLinkUart:
            // The external port is already taken by the field book in this mode, so it cannot
            // carry base output as well.
            if (m_serialMode == kSerialModeFieldBook) {
                return Refused("uart not support, serial port connect to hb");
            }
            if (numbers->baud) {
                changes.Put_RTKOUT_BAUD(static_cast<unsigned>(*numbers->baud));
            }
            // A missing level becomes -1 and fails the range check. Levels 0 to 3 are stored; 4 is
            // dropped without refusing the line.
            if (const int level = numbers->speedLevel.value_or(-1); level >= 0 && level < kSerialSpeedLevels) {
                changes.PutCfg("RTKOUT_SPEED", level);
            }
            break;
        case kLinkTcp:
            if (!field(0).empty()) {
                changes.Put_TCP_BADDR(field(0));
            }
            if (numbers->port) {
                changes.Put_TCP_BPORT(*numbers->port);
            }
            break;
        case kLinkCors:
            StoreBaseCaster(cfg, settings, kCorsBase, line, k, numbers->port);
            break;
        case kLinkPdaCors:
            StoreBaseCaster(cfg, settings, kPdaCorsBase, line, k, numbers->port);
            break;
        default:
            // Link words without a base form end here, after the position changes were put; the
            // refusal travels with them to answerLinkLine.
            return Refused(kInvalidParam);
    }
    // An unrecognised or empty format is no error; the stored one stays.
    if (format) {
        changes.Put_BASE_FMT(*format);
    }
    changes.Put_BASE_LINK(static_cast<unsigned>(link));
    return kAccepted;
}

// Reads the link from field 2 and its parameters from field 3 on. Each accepted case puts
// ROVER_LINK itself, because a caster row may end up with a different link from the one named.
link_words::Verdict CKorvanRTK::storeModeRover(const CStrParser& line, LinkSettings& settings) {
    CRtkCfg& cfg = *m_rtkCfg;
    CfgChanges& changes = settings.changes;
    const int link = RoverLinkOf(LowerCase(line.GetField(2)));
    // Worked out before the numbers are read, because the last argument of RoverLinkNumbers
    // depends on the row: true only for a caster row whose keys have autoBase and whose address is
    // not CMCC.
    const std::optional<RoverCaster> caster = RoverCasterOf(cfg, line, link);
    const std::optional<LinkNumbers> numbers = RoverLinkNumbers(line, link, kRoverParams, RoverCommand::kMode,
                                                                caster && caster->keys->autoBase && !caster->cmcc);
    if (!numbers || AimsAtSelf(line, kRoverParams, *numbers, cfg)) {
        return Refused(kInvalidParam);
    }
    const auto field = [&line](unsigned index) -> const std::string& { return line.GetField(index); };
    // For links that store their endpoint as a pair: an address without a port, or the reverse,
    // changes neither.
    const bool addressAndPort = !field(3).empty() && numbers->port;
    const auto deviceInfo = m_deviceInfo.load();
    // Without device information the vendor is -1, which never equals kVpxVendor, so the VPX
    // checks below refuse.
    const int vendor = deviceInfo ? deviceInfo->DeviceVendor() : -1;

    switch (link) {
        case kLinkRadio: {
            if (!radioFitted()) {
                return Refused(kRadioNotSupported);
            }
            changes.Put_ROVER_LINK(kLinkRadio);
            if (numbers->baud) {
                changes.Put_RADIO_RBAUD(*numbers->baud);
            }
            if (!field(4).empty()) {
                const std::optional<int> protocol = ProtocolOf(field(4), ProtocolUse::kModeCommand, m_radioModule);
                if (!protocol) {
                    return Refused(kProtocolNotSupported);
                }
                changes.Put_RADIO_RPROT(*protocol);
            }
            if (numbers->channel) {
                changes.Put_RADIO_RCHAN(*numbers->channel);
            }
            if (numbers->mhz) {
                changes.Put_RADIO_RFREQ(*numbers->mhz);
            }
            break;
        }
        case kLinkKcs:
            changes.Put_ROVER_LINK(kLinkKcs);
            if (addressAndPort) {
                StoreEndpoint(cfg, changes, kKcsRover, field(3), *numbers->port);
            }
            if (!field(5).empty()) {
                changes.Put_KVNNET_BASEID(field(5));
            }
            break;
        case kLinkPdaKcs:
            changes.Put_ROVER_LINK(kLinkPdaKcs);
            // Unlike the kLinkKcs case, address and port are stored separately here, so either may
            // be given alone.
            if (!field(3).empty()) {
                changes.Put_PDAKVN_RADDR(field(3));
            }
            if (numbers->port) {
                changes.Put_PDAKVN_RPORT(*numbers->port);
            }
            if (!field(5).empty()) {
                changes.Put_PDAKVN_BASEID(field(5));
            }
            break;
        case kLinkCors:
        case kLinkPdaCors:
        case kLinkNetVpx:
        case kLinkPdaVpx:
            // The dereference holds because RoverCasterOf returns a row for precisely these four
            // links.
            StoreRoverCaster(cfg, settings, line, *caster, link, numbers->port);
            break;
        case kLinkTcp:
        case kLinkPdaTcp:
            changes.Put_ROVER_LINK(static_cast<unsigned>(link));
            if (addressAndPort) {
                StoreEndpoint(cfg, changes, link == kLinkTcp ? kTcpRover : kPdaTcpRover, field(3), *numbers->port);
            }
            break;
        case kLinkCmcc:
        case kLinkPdaCmcc:
            changes.Put_ROVER_LINK(static_cast<unsigned>(link));
            // This case stores no address; port and mount point are each taken only when given.
            if (numbers->port) {
                changes.Put_CMCC_RPORT(*numbers->port);
            }
            if (!field(4).empty()) {
                changes.Put_CMCC_RMOUNT(field(4));
            }
            break;
        case kLinkVpx:
            if (vendor != kVpxVendor) {
                return Refused(kVpxNotSupported);
            }
            changes.Put_ROVER_LINK(kLinkVpx);
            break;
        default:
            return Refused();
    }
    // Stays 0 unless the setting provides a value. The check applies to every link that got
    // through the switch: with CORS_VPX at 1 on another vendor's device, even a radio line is
    // refused.
    int vpx = 0;
    cfg.GetCfg("CORS_VPX", vpx);
    if (vpx == 1 && vendor != kVpxVendor) {
        return Refused(kVpxNotSupported);
    }
    return kAccepted;
}

// Needs both a module number from 1 to 5 and a radio object; the radio cases of base and rover
// refuse the line otherwise.
bool CKorvanRTK::radioFitted() const { return m_radioModule >= 1 && m_radioModule <= 5 && m_radio != nullptr; }
