// The base and rover link commands: the parameters of one correction link
// stored, without selecting the link or switching the mode.

#include <algorithm>
#include <initializer_list>

#include "caster_rows.h"
#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller/work_mode_rules.h"
#include "iobase/str_parser.h"
#include "link_numbers.h"
#include "link_vocabulary.h"
#include "logging/logger_helper.h"
#include "radio/radio.h"

using namespace link_words;
using namespace work_mode;

namespace {

// The serial output's speed levels RTKOUT_SPEED takes.
constexpr int kSerialSpeedLevels = 4;
// Where a link's parameters start.
constexpr unsigned kLinkParams = 2;

// Every field of the list is given.
bool Given(const CStrParser& line, std::initializer_list<unsigned> fields) {
    // Tests for presence only; whether a given number is well formed is settled earlier, when the
    // link's numbers are read. The two checks together are what allow the optional numbers to be
    // dereferenced.
    return std::ranges::none_of(fields, [&line](unsigned i) { return line.GetField(i).empty(); });
}

// USERTCM1021, 1023 and 1025 from bits 0, 1 and 2 of the mask.
void ApplyRtcmUseMask(CfgChanges& changes, int mask) {
    // Each switch is written, set or cleared, so the mask replaces the earlier choice: 5 turns
    // 1021 and 1025 on and 1023 off. Higher bits are ignored.
    changes.Put_USERTCM1021((mask & 1) != 0 ? 1 : 0);
    changes.Put_USERTCM1023((mask & 2) != 0 ? 1 : 0);
    changes.Put_USERTCM1025((mask & 4) != 0 ? 1 : 0);
}

// The air protocol of a radio row's word, when the radio carries it at the
// air baud rate.
Verdict RadioPair(CRadio& radio, const std::string& word, ProtocolUse use, int radioModule, int baud, int& protocol) {
    // The word is looked up first, as the baud check needs the protocol number it yields. The
    // output is written only on acceptance, so a caller must look at the verdict before using it.
    const std::optional<int> found = ProtocolOf(word, use, radioModule);
    if (!found) {
        return Refused(kProtocolNotSupported);
    }
    if (!radio.CheckProtBaud(*found, baud)) {
        return Refused(kInvalidParam);
    }
    protocol = *found;
    return kAccepted;
}

}  // namespace

int CKorvanRTK::procBaselink(CStrParser& line, int client) {
    LinkSettings settings;
    // The configuration is tested first because storeBaselink dereferences it. Fields that cannot
    // be stored are refused before any of them is read as a parameter. The verdict and the
    // collected settings then go to answerLinkLine, which commits and answers.
    const Verdict verdict = m_rtkCfg == nullptr        ? Refused()
                            : HasUnstorableField(line) ? Refused(kInvalidParam)
                                                       : storeBaselink(line, settings);
    return answerLinkLine(line, client, verdict, settings);
}

int CKorvanRTK::procRoverlink(CStrParser& line, int client) {
    LinkSettings settings;
    // Same order of tests as for the base line: no configuration, then unstorable fields, then the
    // link's own rules.
    const Verdict verdict = m_rtkCfg == nullptr        ? Refused()
                            : HasUnstorableField(line) ? Refused(kInvalidParam)
                                                       : storeRoverlink(line, settings);
    return answerLinkLine(line, client, verdict, settings);
}

int CKorvanRTK::answerLinkLine(CStrParser& line, int client, link_words::Verdict verdict,
                               const link_words::LinkSettings& settings) {
    // The store methods only collect changes, and this is where they are committed. A line refused
    // halfway therefore leaves the configuration untouched, because its collected changes are
    // dropped. A failed commit turns the verdict into a refusal, so the sender gets a positive
    // answer only after the commit.
    if (verdict.ok) {
        verdict = Committed(*m_rtkCfg, m_sqlite, settings);
    }
    if (!verdict.ok) {
        procTextCmdAck(line, false, client, verdict.message);
        return -1;
    }
    procTextCmdAck(line, true, client, nullptr);
    return 0;
}

link_words::Verdict CKorvanRTK::storeBaselink(const CStrParser& line, LinkSettings& settings) {
    const CRtkCfg& cfg = *m_rtkCfg;
    CfgChanges& changes = settings.changes;
    const std::string word = LowerCase(line.GetField(1));
    // "ntrip" is taken here as another word for the CORS link; the rover side does no such mapping
    // of its own.
    const int link = word == "ntrip" ? kLinkCors : BaseLinkOf(word);
    const auto field = [&line](unsigned index) -> const std::string& { return line.GetField(index); };
    const std::optional<LinkNumbers> numbers = BaseLinkNumbers(line, link, kLinkParams);
    // Numbers come first, since the self-target test needs the parsed port. A malformed number, or
    // an address and port that lead back to this receiver, refuses the line before any change is
    // collected.
    if (!numbers || AimsAtSelf(line, kLinkParams, *numbers, cfg)) {
        return Refused(kInvalidParam);
    }
    switch (link) {
        case kLinkRadio: {
            if (!radioFitted()) {
                return Refused(kRadioNotSupported);
            }
            // Fields 2 to 6 are baud rate, power, protocol, channel and frequency. All must be
            // present, because baud, channel and frequency are dereferenced below and an empty
            // field yields no number.
            if (!Given(line, {2, 3, 4, 5, 6})) {
                return Refused(kInvalidParam);
            }
            int protocol = 0;
            if (const Verdict pair = RadioPair(*m_radio.load(), field(4), ProtocolUse::kBaselink, m_radioModule,
                                               *numbers->baud, protocol);
                !pair.ok) {
                return pair;
            }
            changes.Put_RADIO_BBAUD(*numbers->baud);
            changes.Put_RADIO_BPROT(protocol);
            changes.Put_RADIO_BPOWER(PowerOf(field(3)));
            changes.Put_RADIO_BCHAN(*numbers->channel);
            changes.Put_RADIO_BFREQ(*numbers->mhz);
            // The call sign can still refuse the line after the radio values were collected; they
            // are then discarded along with the settings.
            return ApplyCallSign(changes, line, 7, numbers->callSignInterval);
        }
        case kLinkKcs:
        case kLinkPdaKcs: {
            if (!Given(line, {2, 3})) {
                return Refused(kInvalidParam);
            }
            StoreEndpoint(cfg, changes, link == kLinkKcs ? kKcsBase : kPdaKcsBase, field(2), *numbers->port);
            return kAccepted;
        }
        case kLinkUart:
            if (!Given(line, {2})) {
                return Refused(kInvalidParam);
            }
            changes.Put_RTKOUT_BAUD(static_cast<unsigned>(*numbers->baud));
            // A missing level becomes -1, and only 0 to 3 are stored. A level of 4 is skipped
            // without refusing the line, so the baud rate is still taken.
            if (const int level = numbers->speedLevel.value_or(-1); level >= 0 && level < kSerialSpeedLevels) {
                changes.PutCfg("RTKOUT_SPEED", level);
            }
            return kAccepted;
        case kLinkTcp:
            if (!Given(line, {2, 3})) {
                return Refused(kInvalidParam);
            }
            StoreEndpoint(cfg, changes, kTcpBase, field(2), *numbers->port);
            return kAccepted;
        case kLinkCors:
        case kLinkPdaCors: {
            if (!Given(line, {2, 3, 4})) {
                return Refused(kInvalidParam);
            }
            // The caster key is kept with the decoded password so that the commit can tie the
            // credentials to this caster. Field 5 is not among the required ones, so the password
            // may be absent.
            settings.credentials.casterKey = StoreCaster(cfg, changes, link == kLinkCors ? kCorsBase : kPdaCorsBase,
                                                         false, field(2), *numbers->port, field(4));
            settings.credentials.basePassword = DecodedPassword(field(5));
            return kAccepted;
        }
        default:
            return Refused(kInvalidParam);
    }
}

link_words::Verdict CKorvanRTK::storeRoverlink(const CStrParser& line, LinkSettings& settings) {
    const CRtkCfg& cfg = *m_rtkCfg;
    CfgChanges& changes = settings.changes;
    const int link = RoverLinkOf(LowerCase(line.GetField(1)));
    const auto field = [&line](unsigned index) -> const std::string& { return line.GetField(index); };
    const std::optional<LinkNumbers> numbers = RoverLinkNumbers(line, link, kLinkParams, RoverCommand::kRoverlink);
    // The same gate as for the base: a bad number or a target on this receiver ends the line
    // before the link is looked at.
    if (!numbers || AimsAtSelf(line, kLinkParams, *numbers, cfg)) {
        return Refused(kInvalidParam);
    }
    switch (link) {
        case kLinkRadio: {
            if (!radioFitted() || !m_hasRadio) {
                return Refused(kRadioNotSupported);
            }
            // The rover line has no power field, so protocol, channel and frequency sit one place
            // earlier than on the base line: 3, 4 and 5.
            if (!Given(line, {2, 3, 4, 5})) {
                return Refused(kInvalidParam);
            }
            int protocol = 0;
            if (const Verdict pair = RadioPair(*m_radio.load(), field(3), ProtocolUse::kRoverlink, m_radioModule,
                                               *numbers->baud, protocol);
                !pair.ok) {
                return pair;
            }
            changes.Put_RADIO_RBAUD(*numbers->baud);
            changes.Put_RADIO_RPROT(protocol);
            changes.Put_RADIO_RCHAN(*numbers->channel);
            changes.Put_RADIO_RFREQ(*numbers->mhz);
            StoreVpxField(changes, numbers->vpx);
            return kAccepted;
        }
        case kLinkKcs:
        case kLinkPdaKcs: {
            if (!Given(line, {2, 3, 4})) {
                return Refused(kInvalidParam);
            }
            StoreEndpoint(cfg, changes, link == kLinkKcs ? kKcsRover : kPdaKcsRover, field(2), *numbers->port);
            // The address goes to different endpoint keys for the direct and the PDA link, and the
            // base id in field 4 has to follow the same split.
            if (link == kLinkKcs) {
                changes.Put_KVNNET_BASEID(field(4));
            } else {
                changes.Put_PDAKVN_BASEID(field(4));
            }
            StoreVpxField(changes, numbers->vpx);
            return kAccepted;
        }
        case kLinkCors:
        // The VPX variants share the caster row of their plain counterparts, so both store to the
        // same keys.
        case kLinkNetVpx:
            return storeRoverlinkCaster(line, kCorsRover, *numbers, settings);
        case kLinkPdaCors:
        case kLinkPdaVpx:
            return storeRoverlinkCaster(line, kPdaCorsRover, *numbers, settings);
        case kLinkTcp:
        case kLinkPdaTcp: {
            if (!Given(line, {2, 3})) {
                return Refused(kInvalidParam);
            }
            StoreEndpoint(cfg, changes, link == kLinkTcp ? kTcpRover : kPdaTcpRover, field(2), *numbers->port);
            StoreVpxField(changes, numbers->vpx);
            return kAccepted;
        }
        case kLinkCmcc:
        case kLinkPdaCmcc:
            // Port and mount point are optional here, and each is stored only when given; an
            // omitted one keeps its stored value.
            if (numbers->port) {
                changes.Put_CMCC_RPORT(*numbers->port);
            }
            if (!field(3).empty()) {
                changes.Put_CMCC_RMOUNT(field(3));
            }
            StoreVpxField(changes, numbers->vpx);
            return kAccepted;
        case kLinkVpx:
            // This link has nothing to store: the line is accepted with no change collected, and
            // the cleared flag goes with the settings to the commit.
            settings.save = false;
            return kAccepted;
        default:
            return Refused(kInvalidParam);
    }
}

// A rover caster row of roverlink: address, port and mount point in fields
// 2 to 4, user and Base64 password in 5 and 6, then the VRS switch, the
// RTCM use mask and the VPX field, whose places depend on field 7.
link_words::Verdict CKorvanRTK::storeRoverlinkCaster(const CStrParser& line, const link_words::RoverCasterKeys& keys,
                                                     const link_words::LinkNumbers& numbers, LinkSettings& settings) {
    CfgChanges& changes = settings.changes;
    const std::string& address = line.GetField(2);
    const std::string& mount = line.GetField(4);
    // A CMCC address updates the CMCC port and mount point with whatever was given. If either is
    // missing the line ends there, accepted, with the caster, credentials, VRS switch and VPX
    // field untouched. With both given it goes on and is stored as an ordinary caster as well.
    if (IsCmccAddress(address)) {
        if (numbers.port) {
            changes.Put_CMCC_RPORT(*numbers.port);
        }
        if (!mount.empty()) {
            changes.Put_CMCC_RMOUNT(mount);
        }
        if (!numbers.port || mount.empty()) {
            return kAccepted;
        }
    }
    if (address.empty() || !numbers.port || mount.empty()) {
        return Refused(kInvalidParam);
    }
    // The key returned for the stored caster is what the credentials are filed under, so the
    // caster has to be stored first.
    const std::string casterKey = StoreCaster(*m_rtkCfg, changes, keys.caster, true, address, *numbers.port, mount);
    settings.credentials = RoverCredentials(casterKey, line.GetField(5), line.GetField(6));

    const CasterTail tail = CasterTailOf(line, kLinkParams);
    // An absent switch value means field 7 held something other than a VRS word, and the stored
    // switch is then left alone. The setter comes from the keys, which is how one method serves
    // both the CORS and the PDA row.
    if (tail.vrs) {
        (changes.*keys.vrs)(*tail.vrs);
    }
    if (numbers.rtcmMask) {
        // The mask number was read through the same CasterTailOf call with the same start field,
        // so a mask that has a value implies that maskField has one too.
        const std::string& maskText = line.GetField(*tail.maskField);
        // The comparison of member pointers tells the two rows apart for the log text only; the
        // mask is applied the same way for both.
        if (keys.storedAddress == &CRtkCfg::CORS_RADDR) {
            RTK_LOGD("set roverlink cors mask_str:%s usertcmmask:%d", maskText.c_str(), *numbers.rtcmMask);
        } else {
            RTK_LOGD("set roverlink pdacors usertcmmask:%d", *numbers.rtcmMask);
        }
        ApplyRtcmUseMask(changes, *numbers.rtcmMask);
    }
    StoreVpxField(changes, numbers.vpx);
    return kAccepted;
}
