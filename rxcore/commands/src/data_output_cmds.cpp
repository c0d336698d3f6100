// The NMEA output and data output commands and their reports.

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/report_frame.h"
#include "config/cfg_changes.h"
#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller/nmea_out.h"
#include "controller/output_ports.h"
#include "controller/self_target.h"
#include "fieldbook/hb_manager.h"
#include "fieldbook/hb_types.h"
#include "iobase/cmd_msg.h"
#include "iobase/cutil.h"
#include "iobase/str_parser.h"
#include "logging/logger_helper.h"
#include "number_field.h"

namespace {

constexpr int kDefaultSerialBaud = 115200;
// Takes the place of a push port given as 0; a line that gives no port keeps the stored one.
constexpr unsigned kDefaultTcpPushPort = 8000;
// The value of m_serialMode at which the serial output cannot be switched on; switching it off is
// still accepted.
constexpr int kSerialModeFieldBook = 3;
constexpr const char* kNotSupport = "Not support.";
constexpr const char* kInvalidParam = "Invalid Param";

// kOther is not always an error: as the first word of a datacast line it means that the single
// form follows, with the switch in the second field.
enum class Switch { kOn, kOff, kOther };

Switch SwitchOf(std::string_view word) {
    // Only these spellings count; "On" is kOther.
    if (word == "on" || word == "ON" || word == "1") {
        return Switch::kOn;
    }
    if (word == "off" || word == "OFF" || word == "0") {
        return Switch::kOff;
    }
    return Switch::kOther;
}

std::string Lower(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for a negative value, which a
    // byte above 0x7F would be where char is signed.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool Contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

unsigned OrDefault(unsigned value, unsigned fallback) { return value != 0 ? value : fallback; }

// A serial output's baud rate: empty or 0 is the default.
std::optional<int> SerialBaud(const std::string& text) {
    // Empty text counts as 0, and 0 becomes 115200. A text that BaudRate refuses stays nullopt, so
    // the caller can tell a bad rate from a default one.
    const std::optional<int> baud = text.empty() ? 0 : number_field::BaudRate(text);
    return baud ? std::optional<int>(*baud != 0 ? *baud : kDefaultSerialBaud) : std::nullopt;
}

// The first sentence whose word the item contains.
const NmeaOutSentence* SentenceIn(std::string_view item) {
    // When an item contains several sentence words, the order of the table decides. The comparison
    // is case-sensitive, which is why callers lower the item first.
    const auto found =
        std::ranges::find_if(kNmeaOutSentences, [&](const NmeaOutSentence& s) { return Contains(item, s.word); });
    return found == kNmeaOutSentences.end() ? nullptr : &*found;
}

// The period after the item's first ":" (nothing after it is 0), or the
// sentence's default; none when the text there is no period.
std::optional<double> ItemPeriod(std::string_view item, const NmeaOutSentence& sentence) {
    // "gga" gives the sentence's default period, "gga:" gives 0, and for "gga:5" the text "5" is
    // read as a number.
    const size_t colon = item.find(':');
    if (colon == std::string_view::npos) {
        return sentence.defaultPeriod;
    }
    const std::string_view text = item.substr(colon + 1);
    return text.empty() ? std::optional<double>(0.0) : number_field::Period(text);
}

// Fields the store would keep must be printable ASCII: a control byte or
// one above 0x7E is refused before anything is stored.
bool PrintableFields(const CStrParser& line) {
    // Starts at 1, since field 0 is the keyword and is not stored.
    for (unsigned i = 1; i < line.MaxField(); ++i) {
        for (const unsigned char c : line.GetField(i)) {
            if (c < 0x20 || c > 0x7e) {
                return false;
            }
        }
    }
    return true;
}

// The outputs a datacast word names.
enum Output : unsigned {
    // One bit for each output, so that a list line can gather several items in one value.
    kSerial = 1,
    kFieldBook = 2,
    kTcpCast = 4,
    kNtripCast = 8,
    kTcpPush = 16,
    kUdp = 32,
    // 1 + 2 + 4 + 16 = 23, and with the caster 31. As neither sum is a single output, the
    // parameter switches below have no case for "all".
    kAllButCaster = kSerial | kFieldBook | kTcpCast | kTcpPush,
    kAllOutputs = kAllButCaster | kNtripCast,
};

// A single-form datacast word: the outputs or the report bit it names.
struct CastWord {
    std::string_view word;
    unsigned outputs;
    // Non-zero for the words that choose report content instead of an output; their outputs are 0.
    uint32_t selection = 0;
};

// Looked up by exact match, so each word stands here in both accepted spellings and a mixed one
// such as "Serial" is not found.
constexpr CastWord kCastWords[] = {
    {"serial", kSerial},       {"SERIAL", kSerial},       {"tcpsrv", kTcpCast},      {"TCPSRV", kTcpCast},
    {"tcpcast", kTcpCast},     {"TCPCAST", kTcpCast},     {"ntripcast", kNtripCast}, {"NTRIPCAST", kNtripCast},
    {"tcpcli", kTcpPush},      {"TCPCLI", kTcpPush},      {"tcppush", kTcpPush},     {"TCPPUSH", kTcpPush},
    {"udpsrv", kUdp},          {"UDPSRV", kUdp},          {"udpcli", kUdp},          {"UDPCLI", kUdp},
    {"udppush", kUdp},         {"UDPPUSH", kUdp},         {"bt", kFieldBook},        {"BT", kFieldBook},
    {"bluetooth", kFieldBook}, {"BLUETOOTH", kFieldBook}, {"all", kAllButCaster},    {"ALL", kAllButCaster},
    {"tilt", 0, kTiltOutBit},  {"TILT", 0, kTiltOutBit},  {"diff", 0, kDiffOutBit},  {"DIFF", 0, kDiffOutBit},
};

// A sentence word of the single form, in lower case or in capitals.
const NmeaOutSentence* SingleSentence(const std::string& form) {
    const NmeaOutSentence* sentence = SentenceIn(Lower(form));
    // SentenceIn is satisfied by containment, but the single form needs the whole word: "xgga"
    // contains "gga" and is turned away here.
    if (sentence == nullptr || Lower(form) != sentence->word) {
        return nullptr;
    }
    const bool capitals = std::ranges::all_of(form, [](unsigned char c) { return std::isupper(c) != 0; });
    const bool lower = form == sentence->word;
    return capitals || lower ? sentence : nullptr;
}

// The output words of a list item, by containment (one match per item).
// "all" switches on every output, the caster too, but switches off all
// but the caster.
unsigned ListOutput(std::string_view item, Switch form) {
    // The first match wins, and the short word "all" comes last so that it cannot hide an output
    // named earlier: "ntripcast:9000:hall" is the caster, although its mount point contains "all".
    if (Contains(item, "serial")) {
        return kSerial;
    }
    if (Contains(item, "bt") || Contains(item, "bluetooth")) {
        return kFieldBook;
    }
    if (Contains(item, "tcpsrv") || Contains(item, "tcpcast")) {
        return kTcpCast;
    }
    if (Contains(item, "ntripcast")) {
        return kNtripCast;
    }
    if (Contains(item, "tcpcli") || Contains(item, "tcppush")) {
        return kTcpPush;
    }
    if (Contains(item, "all")) {
        return form == Switch::kOn ? kAllOutputs : kAllButCaster;
    }
    return 0;
}

// The parameters a datacast line gives its outputs, read as numbers where
// they are numbers; `valid` turns false at the first that is none.
struct CastParams {
    // Without a value the stored baud rate stays, unless `valid` is false, in which case the whole
    // line is refused.
    std::optional<int> serialBaud;
    unsigned tcpCastPort = 0;  // 0: the default
    std::string tcpCastOnData;
    unsigned casterPort = 0;  // 0: the default
    std::string casterMount, casterUser, casterPassword;
    std::string pushAddress;
    // Tells three cases apart: no value keeps the stored port, 0 selects the default of 8000, and
    // any other number is taken as given.
    std::optional<unsigned> pushPort;
    std::string pushOnData;
    bool valid = true;

    void Baud(const std::string& text) {
        serialBaud = SerialBaud(text);
        // Combined with the earlier result, so a good parameter cannot undo the failure of one
        // before it.
        valid = valid && serialBaud.has_value();
    }
    // A port field: empty leaves `port` as it is.
    template <class Port>
    void TakePort(const std::string& text, Port& port) {
        if (text.empty()) {
            return;
        }
        const std::optional<uint16_t> number = number_field::Port(text);
        valid = valid && number.has_value();
        // The 0 left by a bad number never reaches the settings, because `valid` is false by then
        // and the line is refused.
        port = number.value_or(0);
    }
};

// Whether the TCP push the line switches on, at the target it gives or the
// stored one, would connect to one of the receiver's own servers.
bool PushesToItself(const CastParams& params, const CRtkCfg& cfg) {
    // Falls back field by field to the stored target, just as the settings will after the line is
    // carried out. A line that gives only an address is thus judged with the stored port, and a
    // bare "datacast tcpcli on" with the stored address and port.
    const std::string address = params.pushAddress.empty() ? cfg.TCPPUSH_ADDR.Get() : params.pushAddress;
    const unsigned port = params.pushPort ? OrDefault(*params.pushPort, kDefaultTcpPushPort) : cfg.TCPPUSH_PORT.load();
    return self_target::IsSelfTarget(address, port, cfg);
}

// Part 0 is the output word itself, so an item's parameters begin at 1, as in
// "tcpcli:address:port:data".
std::string Part(const std::string& item, int n) { return CUtil::GetField(item, n, ":"); }

void TakeListParams(const std::string& item, unsigned output, CastParams& params) {
    switch (output) {
        case kSerial:
            // "serial" and "serial:" both leave the baud rate unset and so keep the stored one;
            // nmeaout, in contrast, takes an empty rate as 115200.
            if (const size_t colon = item.find(':'); colon != std::string::npos && colon + 1 < item.size()) {
                params.Baud(item.substr(colon + 1));
            }
            break;
        case kTcpCast:
            params.TakePort(Part(item, 1), params.tcpCastPort);
            // The text after the port counts only when a port stands before it; in "tcpcast::abc"
            // the last part is ignored.
            if (!Part(item, 1).empty()) {
                params.tcpCastOnData = Part(item, 2);
            }
            break;
        case kNtripCast:
            params.TakePort(Part(item, 1), params.casterPort);
            params.casterMount = Part(item, 2);
            params.casterUser = Part(item, 3);
            params.casterPassword = Part(item, 4);
            break;
        case kTcpPush:
            params.pushAddress = Part(item, 1);
            params.TakePort(Part(item, 2), params.pushPort);
            if (!Part(item, 2).empty()) {
                params.pushOnData = Part(item, 3);
            }
            break;
        // Reached by the field book, which has no parameters, and by "all", whose combined bits
        // equal none of the cases.
        default:
            break;
    }
}

// The parameters of a single-form line: fields 3 on.
void TakeSingleParams(const CStrParser& line, unsigned output, CastParams& params) {
    switch (output) {
        case kSerial:
            if (!line.GetField(3).empty()) {
                params.Baud(line.GetField(3));
            }
            break;
        case kTcpCast:
            params.TakePort(line.GetField(3), params.tcpCastPort);
            params.tcpCastOnData = line.GetField(4);
            break;
        case kNtripCast:
            params.TakePort(line.GetField(3), params.casterPort);
            params.casterMount = line.GetField(4);
            params.casterUser = line.GetField(5);
            params.casterPassword = line.GetField(6);
            break;
        case kTcpPush:
            params.pushAddress = line.GetField(3);
            // Without an address the line reuses the stored target, so a port or data text is not
            // looked for either.
            if (!params.pushAddress.empty()) {
                params.TakePort(line.GetField(4), params.pushPort);
                params.pushOnData = line.GetField(5);
            }
            break;
        default:
            break;
    }
}

// Whether the listening outputs a line switches on keep off the ports of
// the receiver's own servers and of the other output.
bool ListenPortsFree(const output_ports::Listener& tcpCast, const output_ports::Listener& caster, unsigned on) {
    // Checks only outputs that this line switches on, so a line about another output is not
    // refused over a port clash that already exists. A null holder means the port is free.
    return ((on & kTcpCast) == 0 || output_ports::PortHolder(tcpCast, caster) == nullptr) &&
           ((on & kNtripCast) == 0 || output_ports::PortHolder(caster, tcpCast) == nullptr);
}

// A period for one sentence: into the board's periods, and also the field
// book's when `fieldBook`.
struct PeriodUpdate {
    const NmeaOutSentence* sentence;
    double value;
    // Set when the sentence stands after an item that names the field book in an "on" list.
    bool fieldBook;
};

}  // namespace

// Handles "nmeaout", "nmeaout off" and "nmeaout on [baud] [sentence[:period]]...". The new state
// is built in `next` and `changes`, and the running outputs are touched only after commitSettings
// succeeds, so a refused line leaves them as they were.
int CKorvanRTK::procNmeaoutReq(CStrParser& line, int client) {
    CRtkCfg* const cfg = m_rtkCfg;
    const std::string& action = line.GetField(1);
    if (action.empty()) {
        procTextCmdAck(line, true, client, nullptr);
        procNmeaoutStat(client);
        return 0;
    }
    const Switch wanted = SwitchOf(action);
    if (wanted == Switch::kOther || cfg == nullptr) {
        procTextCmdAck(line, false, client, kInvalidParam);
        return -1;
    }
    DataOutputs next = dataOutputs();
    CfgChanges changes;
    if (wanted == Switch::kOn) {
        // Tested only when switching on: the serial line cannot carry the output while the field
        // book uses it.
        if (m_serialMode == kSerialModeFieldBook) {
            procTextCmdAck(line, false, client, kNotSupport);
            return -1;
        }
        // A missing rate stores 115200 here instead of keeping the stored one.
        const std::optional<int> baud = SerialBaud(line.GetField(2));
        uint32_t selected = 0;
        bool numbers = baud.has_value();
        // Fields that contain no sentence word are skipped without an error. For "nmeaout on 9600
        // gga:1 gsa" both sentences are selected, gga with period 1 and gsa with its default.
        for (unsigned i = 3; i < line.MaxField(); ++i) {
            const std::string item = Lower(line.GetField(i));
            if (const NmeaOutSentence* sentence = SentenceIn(item)) {
                const std::optional<double> period = ItemPeriod(item, *sentence);
                numbers = numbers && period.has_value();
                selected |= sentence->bit;
                // The 0 written for an unreadable period stays in the local copy, as the line is
                // refused after the loop.
                next.periods.*sentence->period = period.value_or(0);
            }
        }
        if (!numbers) {
            procTextCmdAck(line, false, client, kInvalidParam);
            return -1;
        }
        next.serial = 1;
        // The sentences of this line replace the earlier selection, while bits outside
        // kNmeaSentenceBits, such as tilt, stay. A line without sentences therefore clears them
        // all.
        next.mask = (next.mask & ~kNmeaSentenceBits) | selected;
        changes.Put_SERIALOUT_BAUD(*baud);
        StoreDataOutputs(next, changes);
    } else {
        next.serial = 0;
        // Only the on/off key is written, so the baud rate, mask and periods are still stored when
        // the output is switched on again.
        changes.PutCfg("SERIALOUT_ON", 0u, &CRtkCfg::SERIALOUT_ON);
    }
    // commitSettings gets the line and the client, and this path sends no acknowledgement of its
    // own when it fails.
    if (!commitSettings(changes, line, client)) {
        return -1;
    }
    applyDataOutputs(next);
    procTextCmdAck(line, true, client, nullptr);
    // Sent last, when the new settings are already stored and applied, so its handler finds the
    // new state.
    Cmd_t reload{CMD_SYS, SYS_CMD_DATAOUT_CFG, 0, 0, nullptr};
    SendCmdNB(&reload);
    return 0;
}

// Works in stages: the list form ("on" or "off", then items) or the single form (word, switch,
// parameters) is read into output bits, parameters, periods and mask changes; then ports, push
// target and serial mode are checked; then the settings are built and committed. Only after the
// commit are the running outputs and the field book's periods changed, so each refusal before that
// leaves everything as it was.
int CKorvanRTK::procDataCastReq(CStrParser& line, int client) {
    CRtkCfg* const cfg = m_rtkCfg;
    const std::string& form = line.GetField(1);
    if (form.empty()) {
        procTextCmdAck(line, true, client, nullptr);
        // The report is addressed to HB_CONNID_AUTHED, whereas the acknowledgement goes to the
        // asking client.
        procDataCastStat(HB_CONNID_AUTHED);
        return 0;
    }
    if (cfg == nullptr || !PrintableFields(line)) {
        procTextCmdAck(line, false, client, kInvalidParam);
        return -1;
    }
    unsigned on = 0;
    unsigned off = 0;
    CastParams params;
    std::vector<PeriodUpdate> periods;
    uint32_t maskSet = 0;
    uint32_t maskClear = 0;

    switch (const Switch listForm = SwitchOf(form); listForm) {
        case Switch::kOn: {
            // Makes the order of items count. In "datacast on gga:1 bt gsa:5" the gga period goes
            // to the board alone, the gsa period to the board and the field book. An "all" counts
            // as naming the field book too.
            bool fieldBookNamed = false;
            for (unsigned i = 2; i < line.MaxField(); ++i) {
                const std::string item = Lower(line.GetField(i));
                // Outputs are tried before sentences, so an item that contains both kinds of word
                // is taken as an output.
                if (const unsigned output = ListOutput(item, listForm); output != 0) {
                    on |= output;
                    fieldBookNamed = fieldBookNamed || (output & kFieldBook) != 0;
                    TakeListParams(item, output, params);
                } else if (const NmeaOutSentence* sentence = SentenceIn(item)) {
                    const std::optional<double> period = ItemPeriod(item, *sentence);
                    params.valid = params.valid && period.has_value();
                    // A sentence in a list changes just its period; maskSet and maskClear stay 0,
                    // so the selection of sentences is untouched.
                    periods.push_back({sentence, period.value_or(0), fieldBookNamed});
                }
            }
            break;
        }
        case Switch::kOff:
            for (unsigned i = 2; i < line.MaxField(); ++i) {
                // Sentences and unknown words add 0 here and are thus ignored.
                off |= ListOutput(Lower(line.GetField(i)), listForm);
            }
            break;
        case Switch::kOther: {
            const Switch wanted = SwitchOf(line.GetField(2));
            const NmeaOutSentence* sentence = SingleSentence(form);
            const auto word = std::ranges::find(kCastWords, std::string_view(form), &CastWord::word);
            if ((sentence == nullptr && word == std::end(kCastWords)) || wanted == Switch::kOther) {
                procTextCmdAck(line, false, client, kInvalidParam);
                return -1;
            }
            if (wanted == Switch::kOff) {
                // `word` may be the end iterator when the form is a sentence, so the sentence has
                // to be tested before `word` is dereferenced.
                off = sentence != nullptr ? 0 : word->outputs;
            } else if (sentence != nullptr) {
                const std::string& given = line.GetField(3);
                const std::optional<double> period =
                    given.empty() ? std::optional<double>(sentence->defaultPeriod) : number_field::Period(given);
                params.valid = period.has_value();
                periods.push_back({sentence, period.value_or(0), false});
                maskSet = sentence->bit;
                // A single sentence takes over the selection: "datacast gga on 5" leaves gga as
                // the only sentence, with tilt cleared and the diff bit as it was.
                maskClear = kNmeaSentenceBits | kTiltOutBit;
            } else if (word->selection == kTiltOutBit) {
                maskSet = kTiltOutBit;
                maskClear = kNmeaSentenceBits;
            } else if (word->selection == kDiffOutBit) {
                maskSet = kDiffOutBit;
                maskClear = kNmeaSentenceBits | kTiltOutBit;
            } else {
                // The UDP words are accepted and acknowledged but switch no output on.
                on = word->outputs & ~kUdp;
                TakeSingleParams(line, on, params);
            }
            break;
        }
    }

    // Describes the listener as it will be after this line: active when switched on now, or when
    // running already and not switched off. The port is the line's own if it switches the output
    // on, else the stored one. The caster is described in the same way, so each can be checked
    // against the other.
    const output_ports::Listener tcpCast{
        output_ports::kTcpCastName, (on & kTcpCast) != 0 || (m_outTcpCast != 0 && (off & kTcpCast) == 0),
        output_ports::TcpCastPort((on & kTcpCast) != 0 ? params.tcpCastPort : cfg->TCPCAST_PORT.load())};
    const output_ports::Listener caster{
        output_ports::kCasterName, (on & kNtripCast) != 0 || (m_outNtripCast != 0 && (off & kNtripCast) == 0),
        output_ports::CasterPort((on & kNtripCast) != 0 ? params.casterPort : cfg->NTRIPCAST_PORT.load())};
    // `valid` is tested first, so the port and target checks do not judge the 0 that an unreadable
    // number leaves behind.
    if (!params.valid || !ListenPortsFree(tcpCast, caster, on) || ((on & kTcpPush) != 0 && PushesToItself(params, *cfg))) {
        procTextCmdAck(line, false, client, kInvalidParam);
        return -1;
    }
    // Applies to "all" as well, since it contains the serial bit; the whole line is refused, not
    // just its serial part.
    if ((on & kSerial) != 0 && m_serialMode == kSerialModeFieldBook) {
        procTextCmdAck(line, false, client, kNotSupport);
        return -1;
    }
    DataOutputs next = dataOutputs();
    nmeacfg_tag fieldBookPeriods = m_hbNmeaCfg.Copy();
    for (const PeriodUpdate& update : periods) {
        next.periods.*update.sentence->period = update.value;
        if (update.fieldBook) {
            fieldBookPeriods.*update.sentence->period = update.value;
        }
    }
    if (maskSet != 0 || maskClear != 0) {
        // Clears before it sets, because maskClear also covers the sentence that maskSet selects.
        next.mask = (next.mask & ~maskClear) | maskSet;
    }
    CfgChanges changes;
    if ((on & kSerial) != 0) {
        next.serial = 1;
        if (params.serialBaud) {
            changes.Put_SERIALOUT_BAUD(*params.serialBaud);
        }
    }
    if ((on & kFieldBook) != 0) {
        next.hb = 1;
    }
    if ((on & kTcpCast) != 0) {
        next.tcpCast = 1;
        // Stores the same port that was checked above. A line without a port stores the default,
        // not the port used before.
        changes.Put_TCPCAST_PORT(tcpCast.port);
        if (!params.tcpCastOnData.empty()) {
            changes.PutCfg(kTcpCastOnDataKey, params.tcpCastOnData);
        }
    }
    if ((on & kNtripCast) != 0) {
        next.ntripCast = 1;
        changes.Put_NTRIPCAST_ON(1u);
        changes.Put_NTRIPCAST_PORT(caster.port);
        // An empty mount point, user or password keeps the stored one, so the caster can be
        // switched on without repeating its login.
        if (!params.casterMount.empty()) {
            changes.Put_NTRIPCAST_MNTPNT(params.casterMount);
        }
        if (!params.casterUser.empty()) {
            changes.Put_NTRIPCAST_UNAME(params.casterUser);
        }
        if (!params.casterPassword.empty()) {
            changes.Put_NTRIPCAST_PASSWD(params.casterPassword);
        }
    }
    if ((on & kTcpPush) != 0) {
        next.tcpPush = 1;
        if (!params.pushAddress.empty()) {
            changes.Put_TCPPUSH_ADDR(params.pushAddress);
        }
        if (params.pushPort) {
            // Uses the same rule for 0 as PushesToItself, so the target that was checked is the
            // one that is stored.
            changes.Put_TCPPUSH_PORT(OrDefault(*params.pushPort, kDefaultTcpPushPort));
        }
        if (!params.pushOnData.empty()) {
            changes.PutCfg(kTcpPushOnDataKey, params.pushOnData);
        }
    }
    // `on` and `off` are never both filled by one line, so these steps cannot undo those above.
    if ((off & kSerial) != 0) {
        next.serial = 0;
    }
    if ((off & kFieldBook) != 0) {
        next.hb = 0;
    }
    if ((off & kTcpCast) != 0) {
        next.tcpCast = 0;
    }
    if ((off & kNtripCast) != 0) {
        next.ntripCast = 0;
    }
    if ((off & kTcpPush) != 0) {
        next.tcpPush = 0;
    }
    // Has to follow the last change to `next`, as it puts that state into the settings about to be
    // committed.
    StoreDataOutputs(next, changes);
    if (!commitSettings(changes, line, client)) {
        return -1;
    }
    applyDataOutputs(next);
    // The field book's periods are kept in the running state only; they are not part of what
    // StoreDataOutputs was given.
    m_hbNmeaCfg.Store(fieldBookPeriods);
    procTextCmdAck(line, true, client, nullptr);
    Cmd_t reload{CMD_SYS, SYS_CMD_DATAOUT_CFG, 0, 0, nullptr};
    SendCmdNB(&reload);
    return 0;
}

namespace {

// ",gga:1,gsa:5" ... for the sentences selected in the mask.
void AppendSentences(rxreport::ReportText& report, uint32_t mask, const nmeacfg_tag& periods) {
    // Follows kNmeaReportOrder, whose entries are indices into kNmeaOutSentences, so the report's
    // order does not depend on that of the table.
    for (const int index : kNmeaReportOrder) {
        const NmeaOutSentence& sentence = kNmeaOutSentences[static_cast<size_t>(index)];
        if ((mask & sentence.bit) != 0) {
            report << "," << sentence.word << ":" << rxreport::Plain(periods.*sentence.period);
        }
    }
}

}  // namespace

int CKorvanRTK::procNmeaoutStat(int client) {
    const auto hbManager = m_hbManager.load();
    CRtkCfg* const cfg = m_rtkCfg;
    // With no field-book client connected there is nobody to read the report; that is not an
    // error, so the result is 0.
    if (!rxreport::Connected(hbManager) || cfg == nullptr) {
        return 0;
    }
    rxreport::ReportText report("#nmeaout,");
    if (m_outSerial == 0) {
        report << "off";
    } else {
        // With gga selected at period 1 and a rate of 115200 the text becomes
        // "#nmeaout,on,115200,gga:1".
        report << "on," << cfg->SERIALOUT_BAUD.load();
        AppendSentences(report, m_outMask, m_nmeaCfg.Copy());
    }
    rxreport::SendReport(hbManager, report, "NMEAOUT", client);
    return 0;
}

int CKorvanRTK::procDataCastStat(int client) {
    const auto hbManager = m_hbManager.load();
    CRtkCfg* const cfg = m_rtkCfg;
    if (!rxreport::Connected(hbManager) || cfg == nullptr) {
        return 0;
    }
    rxreport::ReportText report("#datacast,");
    // "off" requires all five outputs to be off; in that case the selected sentences are not
    // listed either.
    if (!m_outSerial && !m_outHb && !m_outTcpCast && !m_outTcpPush && !m_outNtripCast) {
        report << "off";
    } else {
        report << "on";
        if (m_outSerial) {
            report << ",serial:" << cfg->SERIALOUT_BAUD.load();
        }
        if (m_outHb) {
            report << ",bt";
        }
        if (m_outTcpCast) {
            report << ",tcpsrv:" << cfg->TCPCAST_PORT.load();
            // The data text is the last part of its item and is left out together with its colon
            // when empty.
            if (const std::string onData = cfg->GetCfg(kTcpCastOnDataKey); !onData.empty()) {
                report << ":" << onData;
            }
        }
        if (m_outTcpPush) {
            report << ",tcpcli:" << cfg->TCPPUSH_ADDR.Get() << ":" << cfg->TCPPUSH_PORT.load();
            if (const std::string onData = cfg->GetCfg(kTcpPushOnDataKey); !onData.empty()) {
                report << ":" << onData;
            }
        }
        if (m_outNtripCast) {
            // Names only the port and the mount point; the caster's user and password stay out of
            // the report.
            report << ",ntripcast:" << cfg->NTRIPCAST_PORT.load() << ":" << cfg->NTRIPCAST_MNTPNT.Get();
        }
        // Read once, so the sentences and the tilt and diff words describe the same selection even
        // if the mask changes meanwhile.
        const uint32_t mask = m_outMask;
        AppendSentences(report, mask, m_nmeaCfg.Copy());
        if ((mask & kTiltOutBit) != 0) {
            report << ",tilt";
        }
        if ((mask & kDiffOutBit) != 0) {
            report << ",diff";
        }
    }
    rxreport::SendReport(hbManager, report, "DATACAST", client);
    return 0;
}
