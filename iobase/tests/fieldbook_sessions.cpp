#include "fieldbook_sessions.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string_view>

#include "devutil/korvan_msg_helper.h"
#include "fieldbook_truth.h"
#include "frame_builders.h"
#include "iobase/fieldbook_words.h"
#include "iobase/rtcm2_parser.h"
#include "iobase/rtcm3_parser.h"
#include "rtcm3_station_builders.h"
#include "testkit/test_data.h"

namespace fieldbook {

const char* Name(UnitKind kind) {
    static constexpr const char* kNames[] = {"line", "RTCM 3", "CMR", "AA 44 CC", "RTCM 2 run"};
    return kNames[static_cast<int>(kind)];
}

const char* Name(Fate fate) {
    static constexpr const char* kNames[] = {"whole",        "cut",    "bits flipped", "length damaged",
                                             "lead damaged", "joined", "torn"};
    return kNames[static_cast<int>(fate)];
}

const char* Name(LineStart start) {
    static constexpr const char* kNames[] = {"where the app's lines begin",
                                             "in a false candidate's claim",
                                             "in a damaged frame's claim",
                                             "in a torn frame's pause",
                                             "in a torn frame's pause, taken for a line behind damage",
                                             "glued behind damage"};
    return kNames[static_cast<int>(start)];
}

const char* Name(Arrival arrival) {
    static constexpr const char* kNames[] = {
        "at once", "trickled", "cut off by a trickle", "torn", "torn twice or more", "around a line", "given up"};
    return kNames[static_cast<int>(arrival)];
}

std::string KindName(int kind) {
    static constexpr const char* kModes[] = {"one write", "pieces", "byte by byte", "a steady trickle"};
    return std::string(kModes[kind / 2]) + (kind % 2 != 0 ? ", with pauses" : "");
}

size_t Session::DamagedTornOrJoined() const {
    const auto damaged = std::ranges::count_if(units, [](const Unit& u) {
        return u.kind != UnitKind::kLine && u.fate != Fate::kWhole && u.fate != Fate::kTorn && u.fate != Fate::kJoined;
    });
    const auto torn = std::ranges::count_if(
        frames, [](const Frame& f) { return f.arrival != Arrival::kAtOnce && f.arrival != Arrival::kTrickled; });
    return static_cast<size_t>(damaged + torn) + joined.size();
}

namespace {

// A header-only RTCM 2 message: its two header words.
constexpr size_t kRtcm2HeaderBytes = 10;

}  // namespace

bool Frame::HeaderOnly() const { return std::string_view(kind) == "DATA1" && Size() == kRtcm2HeaderBytes; }

namespace {

using iobase_test::CmrPacket;
using iobase_test::RecordingParser;
using iobase_test::Rtcm1029;
using iobase_test::Rtcm2Writer;
using iobase_test::Rtcm3Frame;

constexpr size_t kLongestLine = 1023;
constexpr uint8_t kCmrStatuses[] = {0x00, 0x02, 0x40, 0x80};
constexpr uint8_t kCmrTypes[] = {0x93, 0x94};
constexpr int kKorvanLengthAt = 8;
constexpr int kRtcm3MaxPayload = 1023;

constexpr std::string_view kKeywords[] = {
    "version",    "versionexe", "lostwifi",       "serialswitch",     "mode",      "baselink",  "roverlink",
    "tilt",       "voice",      "rtkqual",        "staticrecd",       "stopgo",    "devinfo",   "rtkreset",
    "reqsrctbl",  "ebubble",    "staticcfg",      "modemcfg",         "modemstat", "radiocfg",  "radiofreq",
    "wificfg",    "debugcmd",   "userdatum",      "ecutoff",          "mask",      "nmeaout",   "datacast",
    "disk",       "lang",       "sysdiag",        "logdump",          "logdown",   "changebat", "thisantenna",
    "start",      "end",        "rtkantenna",     "SetStreamFromVRS", "filedown",  "filedel",   "logcast",
    "serialmode", "factoryrst", "staticfilelist", "gnssrst",          "shutdown",  "upgrade"};
// Lines that name no command of this receiver: a newer app's, a word
// mistyped, a name in another script.
constexpr std::string_view kNoCommandLines[] = {"Devinf",      "x",       "abc1",      "1234",
                                                "T\xC3\xAAte", "T\xEAte", "gpsmode 1", "restart now"};
constexpr char kControlBytes[] = {'\x01', '\x07', '\x1B', '\x7F'};
// The command lines a base's text message holds, each marked.
constexpr std::string_view kTextCommands[] = {"debugcmd config", "start", "end", "mode base", "mode rover"};
// A steady trickle's bytes a second.
constexpr double kTrickleRates[] = {500, 1000, 5000, 20000};
constexpr double kTrickleGapMost = 0.35;
constexpr std::string_view kWords[] = {"base",     "rover",    "static", "on",     "off",   "auto",  "all",    "gps",
                                       "glo",      "bds",      "gal",    "rtcm32", "cmr",   "ntrip", "tcp",    "radio",
                                       "internal", "external", "set",    "get",    "list",  "meas",  "config", "north",
                                       "corner",   "point",    "Yes",    "fix",    "float", "note"};
constexpr std::string_view kSettingNames[] = {"ST_pass", "FB_NOTE", "SSID", "PWD", "NAME", "point", "user"};
// Text typed in other scripts: UTF-8 "Tête", "个", "有用", "ө"; Latin-1 "Ó"
// and "Tête"; GBK "有用".
constexpr std::string_view kOtherScripts[] = {"T\xC3\xAAte", "\xE4\xB8\xAA", "\xE6\x9C\x89\xE7\x94\xA8", "\xD3\xA9",
                                              "\xD3",        "T\xEAte",      "\xD3\xD0\xD3\xC3"};

// The RTCM 2 recording logs each message on a line of its own: the pieces
// between its CR LF that hold 6-of-8 bytes alone and begin with a
// preamble's first byte are its messages. The RTCM 2 extractor must find
// them all in their concatenation, the stream a relay passes on.
std::vector<Bytes> Rtcm2Recording() {
    const Bytes recording = testkit::ReadDataFile("testglo.rtcm2");
    std::vector<Bytes> messages;
    for (size_t at = 0; at < recording.size();) {
        const size_t end = std::min(recording.find("\r\n", at), recording.size());
        const std::string_view piece(recording.data() + at, end - at);
        if (piece.size() >= 10 && piece.size() % 5 == 0 && (piece[0] == 'f' || piece[0] == 'Y') &&
            std::ranges::all_of(piece, [](char c) { return (static_cast<uint8_t>(c) & 0xC0) == 0x40; })) {
            messages.emplace_back(piece);
        }
        at = end + 2;
    }
    Bytes stream;
    for (const Bytes& message : messages) {
        stream += message;
    }
    RecordingParser decoded;
    CRtcm2Parser(&decoded).PutData(stream.data(), static_cast<unsigned>(stream.size()));
    if (messages.size() < 1000 || decoded.rtcm2.size() != messages.size()) {
        throw std::runtime_error("testglo.rtcm2: " + std::to_string(messages.size()) + " messages cut, " +
                                 std::to_string(decoded.rtcm2.size()) + " decoded");
    }
    return messages;
}

std::vector<Bytes> Rtcm3Recording() {
    const Bytes recording = testkit::ReadDataFile("testglo.rtcm3");
    RecordingParser reference;
    CRtcm3Parser(&reference).PutData(recording.data(), static_cast<unsigned>(recording.size()));
    return reference.rtcm3;
}

Bytes KorvanFrame(unsigned short msgId, const Bytes& payload) {
    Bytes frame;
    CKorvanMsgHelper::Pack(payload.data(), static_cast<unsigned>(payload.size()), msgId, 7, frame);
    return frame;
}

// Where the length field ends: bits flipped behind it leave the length whole.
size_t LengthFieldEnd(UnitKind kind) {
    switch (kind) {
        case UnitKind::kRtcm3:
            return 3;
        case UnitKind::kCmr:
            return 4;
        default:
            return kKorvanLengthAt + 2;
    }
}

int LengthField(UnitKind kind, const Bytes& f) {
    const auto at = [&](size_t i) { return static_cast<int>(static_cast<uint8_t>(f[i])); };
    switch (kind) {
        case UnitKind::kRtcm3:
            return (at(1) & 3) << 8 | at(2);
        case UnitKind::kCmr:
            return at(3);
        default:
            return at(kKorvanLengthAt) | at(kKorvanLengthAt + 1) << 8;
    }
}

void SetLengthField(UnitKind kind, Bytes& f, int length) {
    switch (kind) {
        case UnitKind::kRtcm3:
            f[1] = static_cast<char>((f[1] & ~3) | ((length >> 8) & 3));
            f[2] = static_cast<char>(length);
            break;
        case UnitKind::kCmr:
            f[3] = static_cast<char>(length);
            break;
        default:
            f[kKorvanLengthAt] = static_cast<char>(length);
            f[kKorvanLengthAt + 1] = static_cast<char>(length >> 8);
            break;
    }
}

int LengthFieldMax(UnitKind kind) {
    return kind == UnitKind::kRtcm3 ? kRtcm3MaxPayload : kind == UnitKind::kCmr ? 0xFF : 0xFFFF;
}

std::string Hex(uint8_t byte) {
    char text[4];
    std::snprintf(text, sizeof text, "%02x", byte);
    return text;
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

bool IsAsciiLetterOrDigit(char c) { return fieldbook::IsWordLetter(c) || (c >= '0' && c <= '9'); }

// D29 and D30 of an RTCM 2 message's last word, as its last byte carries them.
uint32_t LastParityBits(const Bytes& message) {
    const auto last = static_cast<uint8_t>(message.back());
    return static_cast<uint32_t>((last >> 4) & 1) << 1 | ((last >> 5) & 1);
}

// How many of the frame's first bytes tell where it ends.
size_t HeaderBytes(const Bytes& frame) {
    size_t header = 1;
    while (header < frame.size() && !ClaimedEnd(std::string_view(frame).substr(0, header), 0)) {
        ++header;
    }
    return header;
}

// What every draw of a session comes from.
class Dice {
public:
    explicit Dice(uint64_t seed) : _random(seed) {}

    size_t Uniform(size_t low, size_t high) { return std::uniform_int_distribution<size_t>(low, high)(_random); }
    double UniformReal(double low, double high) { return std::uniform_real_distribution<double>(low, high)(_random); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(_random); }
    uint64_t Raw() { return _random(); }
    template <class T, size_t N>
    const T& Pick(const T (&items)[N]) {
        return items[Uniform(0, N - 1)];
    }

    Bytes RandomBytes(size_t size) {
        Bytes bytes(size, '\0');
        std::ranges::generate(bytes, [&] { return static_cast<char>(_random()); });
        return bytes;
    }

    Bytes Letters(size_t size) {
        static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
        Bytes letters(size, 'a');
        std::ranges::generate(letters, [&] { return kLetters[Uniform(0, kLetters.size() - 1)]; });
        return letters;
    }

    Bytes Digits(size_t size) {
        Bytes digits(size, '0');
        std::ranges::generate(digits, [&] { return static_cast<char>('0' + Uniform(0, 9)); });
        return digits;
    }

    // `count` distinct places between the bytes of [begin, end), in order.
    std::vector<size_t> Places(size_t begin, size_t end, size_t count) {
        std::vector<size_t> between(end - begin - 1);
        std::iota(between.begin(), between.end(), begin + 1);
        std::vector<size_t> places;
        std::sample(between.begin(), between.end(), std::back_inserter(places), count, _random);
        return places;
    }

private:
    std::mt19937_64 _random;
};

// What the app types: command lines, lines whose first word is no command,
// values holding a control byte; and a base's text holding command lines.
class Typist {
public:
    Typist(const Knobs& knobs, Dice& dice) : _knobs(knobs), _dice(dice) {}

    // A line through its CR LF.
    Bytes Line() {
        Bytes line = _dice.Chance(_knobs.noCommand) ? NoCommandLine() : CommandLine();
        if (_dice.Chance(_knobs.controlByte)) {
            PutControlByte(line);
        }
        if (line.size() > kLongestLine) {
            line.resize(kLongestLine);
        }
        while (line.back() == ' ') {
            line.pop_back();
        }
        return line + "\r\n";
    }

    // Text with line breaks and `lines` lines that begin with command words,
    // each holding the marker and the next number.
    Bytes BaseText(size_t lines, size_t& marked) {
        Bytes text = _dice.Chance(0.5) ? "Base " + _dice.Letters(_dice.Uniform(3, 12)) : "";
        for (size_t i = 0; i < lines; ++i) {
            if (!text.empty() || _dice.Chance(0.5)) {
                text += "\r\n";
            }
            text += Bytes(_dice.Pick(kTextCommands)) + " " + Bytes(kTextLineMarker) + std::to_string(++marked);
        }
        return _dice.Chance(0.5) ? text + "\r\n" : text;
    }

private:
    // A value of hundreds of characters: letters, digits, words, other scripts.
    Bytes LongValue() {
        const size_t size = _dice.Uniform(200, kLongestLine);
        Bytes value;
        while (value.size() < size) {
            switch (_dice.Uniform(0, 3)) {
                case 0:
                    value += _dice.Letters(_dice.Uniform(1, 40));
                    break;
                case 1:
                    value += _dice.Digits(_dice.Uniform(1, 12));
                    break;
                case 2:
                    value += _dice.Pick(kWords);
                    break;
                default:
                    value += _dice.Pick(kOtherScripts);
                    break;
            }
        }
        return value;
    }

    Bytes Field() {
        switch (_dice.Uniform(0, 7)) {
            case 0:
                return Bytes(_dice.Pick(kWords));
            case 1: {
                if (!_dice.Chance(0.2)) {
                    return _dice.Digits(_dice.Uniform(1, 10));
                }
                const Bytes whole = _dice.Digits(_dice.Uniform(1, 4));
                return whole + "." + _dice.Digits(_dice.Uniform(1, 6));
            }
            case 2:
                return _dice.Letters(_dice.Uniform(1, 8));
            case 3:
                return _dice.Letters(_dice.Uniform(10, 64));
            case 4: {  // a note: letters, an at sign, letters
                const Bytes name = _dice.Letters(_dice.Uniform(3, 10));
                return name + "@" + _dice.Letters(_dice.Uniform(3, 12));
            }
            case 5: {
                const Bytes setting(_dice.Pick(kSettingNames));
                return setting + "=" +
                       (_dice.Chance(0.7) ? _dice.Letters(_dice.Uniform(4, 64)) : _dice.Digits(_dice.Uniform(1, 12)));
            }
            case 6:
                return Bytes(_dice.Pick(kOtherScripts));
            default: {
                Bytes mixed = _dice.Letters(_dice.Uniform(0, 3));
                mixed += _dice.Pick(kOtherScripts);
                return mixed + _dice.Letters(_dice.Uniform(0, 3));
            }
        }
    }

    Bytes CommandLine() {
        const std::string_view keyword = _dice.Pick(kKeywords);
        Bytes line(keyword);
        if (keyword == "debugcmd" && _dice.Chance(0.6)) {
            line += " config " + Bytes(_dice.Pick(kSettingNames)) + "=";
            line += _dice.Letters(_dice.Uniform(10, 64));
        } else {
            for (size_t fields = _dice.Uniform(0, 3); fields > 0; --fields) {
                line += ' ' + Field();
            }
        }
        if (_dice.Chance(_knobs.longLines)) {
            line += " " + LongValue();
        }
        return line;
    }

    Bytes FirstWord() {
        switch (_dice.Uniform(0, 3)) {
            case 0:
                return _dice.Letters(_dice.Uniform(1, 12));
            case 1:
                return Bytes(_dice.Pick(kWords));
            case 2:
                return Bytes(_dice.Pick(kOtherScripts));
            default: {
                const Bytes letters = _dice.Letters(_dice.Uniform(1, 6));
                return letters + _dice.Digits(_dice.Uniform(1, 4));
            }
        }
    }

    Bytes NoCommandLine() {
        if (_dice.Chance(0.5)) {
            return Bytes(_dice.Pick(kNoCommandLines));
        }
        Bytes line = FirstWord();
        while (fieldbook::IsCommandWord(line)) {
            line = FirstWord();
        }
        for (size_t fields = _dice.Uniform(0, 2); fields > 0; --fields) {
            line += ' ' + Field();
        }
        return line;
    }

    // Behind an ASCII letter or digit of the line's value: behind a byte of
    // another script, a control byte could complete a frame's header (D3 01).
    void PutControlByte(Bytes& line) {
        if (line.find(' ') == Bytes::npos) {
            line += ' ' + _dice.Letters(2);
        }
        std::vector<size_t> places;
        for (size_t at = line.find(' ') + 2; at <= line.size(); ++at) {
            if (IsAsciiLetterOrDigit(line[at - 1])) {
                places.push_back(at);
            }
        }
        if (places.empty()) {
            line += ' ' + _dice.Letters(2);
            places.push_back(line.size());
        }
        const size_t place = places[_dice.Uniform(0, places.size() - 1)];
        line.insert(place, 1, _dice.Pick(kControlBytes));
    }

    const Knobs& _knobs;
    Dice& _dice;
};

// The session's bytes as they are added, with what is known of each.
class Builder {
public:
    Builder(const Knobs& knobs, const std::vector<Bytes>& rtcm3, const std::vector<Bytes>& rtcm2, Session& session,
            uint64_t seed)
        : _knobs(knobs), _rtcm3(rtcm3), _rtcm2(rtcm2), _s(session), _dice(seed), _typist(knobs, _dice) {
        _rtcm3Next = _dice.Uniform(0, rtcm3.size() - 1);
        _rtcm2Next = _dice.Uniform(0, rtcm2.size() - 1);
    }

    void Build() {
        _s.mode = static_cast<WriteMode>(_dice.Uniform(0, 3));
        _s.pauses = _dice.Chance(0.5);
        const int units = static_cast<int>(_dice.Uniform(_knobs.minUnits, _knobs.maxUnits));
        for (int i = 0; i < units; ++i) {
            if (_dice.Chance(_knobs.lineShare)) {
                AddLine(_dice.Chance(_knobs.framedLines));
            } else {
                AddFrames();
            }
        }
        PlanWrites();
        Settle(_s);
    }

    // Whether the bytes behind a frame damaged on purpose make it whole
    // after all: a cut frame's rest (an RTCM 2 message's: any words that
    // pass their parity), or as many bytes as a damaged length claims that
    // pass the frame's check; or whether a line written in an RTCM 2
    // message's pause completes it.
    bool Ambiguous() const {
        const auto completed = [&](const Bytes& frame, size_t at) {
            return _s.bytes.compare(at, frame.size(), frame) == 0 || Rtcm2Whole(_s.bytes, at);
        };
        const auto passes = [&](const LengthClaim& c) {
            return c.begin + c.total <= _s.bytes.size() && FrameChecks(c.kind, _s.bytes.substr(c.begin, c.total));
        };
        const auto completedByALine = [&](const Frame& f) {
            return f.holeEnd > f.holeBegin && Rtcm2Whole(_s.bytes, f.begin);
        };
        return std::ranges::any_of(_cuts, [&](const auto& cut) { return completed(cut.second, cut.first); }) ||
               std::ranges::any_of(_lengthClaims, passes) || std::ranges::any_of(_s.frames, completedByALine);
    }

private:
    struct LengthClaim {
        UnitKind kind;
        size_t begin;
        size_t total;
    };

    // Shares of the ways a frame is torn, but for pauses too long.
    static constexpr double kAroundALine = 0.2;
    static constexpr double kSeveralPauses = 0.2;
    static constexpr double kSlowTrickle = 0.2;

    void Append(const Bytes& bytes, bool line) {
        _s.bytes += bytes;
        _s.lineByte.insert(_s.lineByte.end(), bytes.size(), line ? 1 : 0);
    }

    void AddUnit(UnitKind kind, Fate fate, size_t begin, std::string detail, size_t damagedAt = std::string::npos,
                 int textLines = 0) {
        _s.units.push_back({kind, fate, begin, _s.bytes.size(), std::move(detail), damagedAt, textLines});
    }

    // A line of the app, "\r\n" in front where framed; where it begins is
    // settled once the session is made.
    void AppendLine(bool framed, LineStart start) {
        if (framed) {
            Append("\r\n", true);
        }
        const Bytes text = _typist.Line();
        _s.lines.push_back({text, _s.bytes.size(), _s.units.size(), start});
        Append(text, true);
    }

    void AddLine(bool framed) {
        const size_t begin = _s.bytes.size();
        AppendLine(framed, LineStart::kAppLine);
        AddUnit(UnitKind::kLine, Fate::kWhole, begin, framed ? "framed" : "no line end in front");
    }

    Fate PickFate() {
        static constexpr Fate kDamages[] = {Fate::kCut, Fate::kBits, Fate::kLength, Fate::kLead, Fate::kJoined};
        const double p = _dice.UniformReal(0.0, 1.0);
        if (p < _knobs.damaged) {
            return _dice.Pick(kDamages);
        }
        return p < _knobs.damaged + _knobs.torn ? Fate::kTorn : Fate::kWhole;
    }

    void AddFrames() {
        const size_t kind = _dice.Uniform(0, 19);
        const Fate fate = PickFate();
        if (kind < 4) {
            AddRtcm2Run(fate);
            return;
        }
        const UnitKind unit = kind < 10 ? UnitKind::kRtcm3 : kind < 15 ? UnitKind::kCmr : UnitKind::kKorvan;
        if (unit == UnitKind::kRtcm3 && _dice.Chance(_knobs.textMessages)) {
            AddTextMessage(fate);
        } else {
            AddFrame(unit, fate, WholeFrame(unit));
        }
    }

    // A whole frame of the kind, and what the listing says of it.
    std::pair<Bytes, std::string> WholeFrame(UnitKind kind) {
        switch (kind) {
            case UnitKind::kRtcm3: {
                if (_dice.Chance(0.6)) {
                    return {_rtcm3[_rtcm3Next++ % _rtcm3.size()], "recorded"};
                }
                const size_t size = _dice.Chance(0.85) ? _dice.Uniform(6, 300) : _dice.Uniform(301, kRtcm3MaxPayload);
                return {Rtcm3Frame(_dice.RandomBytes(size)), "random payload"};
            }
            case UnitKind::kCmr: {
                const uint8_t status = _dice.Chance(0.8) ? _dice.Pick(kCmrStatuses) : static_cast<uint8_t>(_dice.Raw());
                const uint8_t type = _dice.Pick(kCmrTypes);
                return {CmrPacket(type, _dice.RandomBytes(_dice.Uniform(8, 255)), status), "status " + Hex(status)};
            }
            default: {
                const size_t size = _dice.Uniform(0, 400);
                const auto msgId = static_cast<unsigned short>(_dice.Raw());
                return {KorvanFrame(msgId, _dice.RandomBytes(size)), "payload of " + std::to_string(size)};
            }
        }
    }

    // A base's text message holding command lines: relayed whole, torn, or
    // damaged so that a reader still sees its head and its lines lie within
    // its claim (its CRC, a cut, its length made longer); a frame without
    // its head cannot be told from the app's bytes.
    void AddTextMessage(Fate fate) {
        static constexpr Fate kHeadKept[] = {Fate::kCut, Fate::kBits, Fate::kLength};
        if (fate == Fate::kLead || fate == Fate::kJoined) {
            fate = _dice.Pick(kHeadKept);
        }
        const size_t lines = _dice.Uniform(1, 2);
        const Bytes text = _typist.BaseText(lines, _textLinesMarked);
        AddFrame(UnitKind::kRtcm3, fate,
                 {Rtcm1029(static_cast<unsigned>(_dice.Uniform(0, 4095)), text),
                  "text message of " + std::to_string(lines) + " command lines"},
                 static_cast<int>(lines));
    }

    // Changes the frame as the fate says; what the listing says of it. A
    // length made shorter leaves bytes of the frame behind its claimed end
    // that no reader can tell from the app's (a text message's lines among
    // them): where `longer`, it claims more.
    std::string Damage(UnitKind kind, Fate fate, Bytes& f, bool longer) {
        const Bytes whole = f;
        switch (fate) {
            case Fate::kCut: {
                const size_t kept = _dice.Chance(0.25) ? f.size() - 1 : _dice.Uniform(1, f.size() - 1);
                _cuts.emplace_back(_s.bytes.size(), whole);
                f.resize(kept);
                return "cut to " + std::to_string(kept) + " of " + std::to_string(whole.size());
            }
            case Fate::kBits:
                return FlipBits(kind, f);
            case Fate::kLength: {
                const int length = LengthField(kind, f);
                const int most = LengthFieldMax(kind);
                int changed = length;
                while (changed == length) {
                    const int delta = static_cast<int>(_dice.Chance(0.5) ? _dice.Uniform(1, 8)
                                                                         : _dice.Uniform(9, static_cast<size_t>(most)));
                    changed = std::clamp(longer || _dice.Chance(0.5) ? length + delta : length - delta, 0, most);
                }
                SetLengthField(kind, f, changed);
                _lengthClaims.push_back(
                    {kind, _s.bytes.size(), static_cast<size_t>(static_cast<int>(f.size()) + changed - length)});
                return "length " + std::to_string(length) + " -> " + std::to_string(changed);
            }
            default: {  // the lead byte
                const uint8_t lead = static_cast<uint8_t>(f[0]);
                while (static_cast<uint8_t>(f[0]) == lead) {
                    f[0] = _dice.Chance(0.3) ? _dice.Letters(1)[0] : static_cast<char>(_dice.Raw());
                }
                return "lead " + Hex(lead) + " -> " + Hex(static_cast<uint8_t>(f[0]));
            }
        }
    }

    // 1-3 bits behind the length field, until the frame fails its check.
    std::string FlipBits(UnitKind kind, Bytes& f) {
        const Bytes whole = f;
        std::string flipped;
        while (f == whole || (kind != UnitKind::kRtcm2 && FrameChecks(kind, f))) {
            f = whole;
            flipped.clear();
            const size_t from = kind == UnitKind::kRtcm2 ? 0 : LengthFieldEnd(kind);
            for (size_t bits = _dice.Uniform(1, 3); bits > 0; --bits) {
                const size_t at = _dice.Uniform(from, f.size() - 1);
                const size_t bit = _dice.Uniform(0, 7);
                f[at] = static_cast<char>(f[at] ^ (1 << bit));
                flipped += ' ' + std::to_string(at) + '.' + std::to_string(bit);
            }
        }
        return "bits" + flipped;
    }

    void AddWholeFrame(const char* message, size_t begin, bool torn, size_t holeBegin = 0, size_t holeEnd = 0) {
        _s.frames.push_back({message, begin, _s.bytes.size(), _s.units.size(), holeBegin, holeEnd});
        _paused.push_back(torn);
    }

    // Pauses of the given lengths at `count` places inside [begin, end).
    std::string Pauses(size_t begin, size_t end, size_t count, double shortest, double longest) {
        std::string detail = "torn";
        for (const size_t at : _dice.Places(begin, end, count)) {
            const double pause = _dice.UniformReal(shortest, longest);
            _tears[at] = pause;
            detail += " at byte " + std::to_string(at - begin) + " by " + Seconds(pause);
        }
        return detail;
    }

    // Its bytes in small writes spread over more than the cut-off, none of
    // their gaps a quiet.
    std::string SlowTrickle(size_t begin, size_t end) {
        const size_t writes = std::min(end - begin, _dice.Uniform(12, 30));
        const double gap =
            std::min(kTrickleGapMost, _dice.UniformReal(kCutOffSeconds + 0.2, 3.4) / static_cast<double>(writes - 1));
        for (const size_t at : _dice.Places(begin, end, writes - 1)) {
            _tears[at] = gap;
        }
        return "trickled in " + std::to_string(writes) + " writes " + Seconds(gap) + " apart";
    }

    // The frame's first piece, a line of the app's, the frame's rest: the
    // line written at a random time within a stall of 0.9-2 s, so that at
    // least one gap is a quiet. The first piece holds the frame's header, or
    // the line's bytes would complete it as a reader reads them.
    std::string AppendAroundALine(const Bytes& frame, const char* message, size_t header) {
        const size_t begin = _s.bytes.size();
        const size_t at = _dice.Uniform(header, frame.size() - 1);
        Append(frame.substr(0, at), false);
        const double stall = _dice.UniformReal(0.9, 2.0);
        const double before = _dice.UniformReal(0.05, stall - 0.05);
        const size_t holeBegin = _s.bytes.size();
        _tears[holeBegin] = before;
        AppendLine(_dice.Chance(_knobs.framedLines), LineStart::kInPause);
        const size_t holeEnd = _s.bytes.size();
        _tears[holeEnd] = stall - before;
        Append(frame.substr(at), false);
        AddWholeFrame(message, begin, true, holeBegin, holeEnd);
        return "torn at byte " + std::to_string(at) + ", a line written " + Seconds(before) + " into a stall of " +
               Seconds(stall);
    }

    // A whole frame torn as drawn: by a pause, by two or three, by a slow
    // trickle, by a line written in its pause, or now and then by a pause
    // too long to wait for (not a text message: its bytes read afresh behind
    // such a pause hold lines no reader can tell from the app's).
    std::string AppendTorn(const Bytes& frame, const char* message, bool text = false) {
        const double draw = _dice.UniformReal(0.0, 1.0);
        if (const size_t header = HeaderBytes(frame); draw < kAroundALine && header < frame.size()) {
            return AppendAroundALine(frame, message, header);
        }
        const size_t begin = _s.bytes.size();
        Append(frame, false);
        AddWholeFrame(message, begin, true);
        const size_t end = _s.bytes.size();
        if (draw < kAroundALine + kSeveralPauses) {
            return Pauses(begin, end, _dice.Uniform(2, 3), 0.45, kGiveUpSeconds - 0.05);
        }
        if (draw < kAroundALine + kSeveralPauses + kSlowTrickle) {
            return SlowTrickle(begin, end);
        }
        if (draw < 1.0 - _knobs.longPauses || text) {
            return Pauses(begin, end, 1, 0.45, kGiveUpSeconds - 0.05);
        }
        return Pauses(begin, end, 1, kGiveUpSeconds + 0.2, 4.0);
    }

    void AddFrame(UnitKind kind, Fate fate, std::pair<Bytes, std::string> drawn, int textLines = 0) {
        static constexpr const char* kMessages[] = {"", "DATA2", "DATA4", "KORVAN"};
        const char* message = kMessages[static_cast<int>(kind)];
        const size_t begin = _s.bytes.size();
        auto& [frame, detail] = drawn;
        size_t damagedAt = std::string::npos;
        switch (fate) {
            case Fate::kWhole:
                Append(frame, false);
                AddWholeFrame(message, begin, false);
                break;
            case Fate::kTorn:
                detail += ", " + AppendTorn(frame, message, textLines > 0);
                break;
            case Fate::kJoined: {
                const size_t from = _dice.Uniform(1, frame.size() - 1);
                Append(frame.substr(from), false);
                _s.joined.push_back({begin, _s.bytes.size(), false});
                const size_t behind = _dice.Chance(0.25) ? 0 : _dice.Uniform(1, 3);
                for (size_t i = 0; i < behind; ++i) {
                    const size_t at = _s.bytes.size();
                    Append(WholeFrame(kind).first, false);
                    AddWholeFrame(message, at, false);
                }
                detail += ", tail from byte " + std::to_string(from) + " of " + std::to_string(frame.size()) + ", " +
                          std::to_string(behind) + " whole behind";
                break;
            }
            default:
                detail += ", " + Damage(kind, fate, frame, textLines > 0);
                Append(frame, false);
                damagedAt = fate == Fate::kLead ? std::string::npos : begin;
                break;
        }
        AddUnit(kind, fate, begin, detail, damagedAt, textLines);
    }

    // A type-6 null message: no data words, its parity continuing the
    // stream's D29* and D30* and leaving them as they were, so that the
    // recording's next message still follows it.
    Bytes HeaderOnlyMessage(uint32_t lastBits) {
        const auto station = static_cast<uint32_t>(_dice.Uniform(0, 1023));
        const auto zCount = static_cast<uint32_t>(_dice.Uniform(0, 8191));
        for (uint32_t free = 0;; ++free) {  // the sequence number, the health, the z-count's low bits
            Rtcm2Writer writer(lastBits);
            const Bytes message =
                writer.Words({0x66U << 16 | 6U << 10 | station,
                              ((zCount + (free >> 6)) & 0x1FFF) << 11 | (free & 7) << 8 | (free >> 3 & 7)});
            if (writer.LastBits() == lastBits) {
                return message;
            }
        }
    }

    // `count` messages of the recording from the next on, a header-only
    // message in front of each and behind the last now and then.
    std::vector<Bytes> Rtcm2Messages(size_t count, std::string& detail) {
        std::vector<Bytes> messages;
        detail += std::to_string(count) + " messages from " + std::to_string(_rtcm2Next % _rtcm2.size());
        size_t headerOnly = 0;
        for (size_t i = 0; i <= count; ++i) {
            if (_dice.Chance(_knobs.headerOnly)) {
                messages.push_back(
                    HeaderOnlyMessage(LastParityBits(_rtcm2[(_rtcm2Next + _rtcm2.size() - 1) % _rtcm2.size()])));
                ++headerOnly;
            }
            if (i < count) {
                messages.push_back(_rtcm2[_rtcm2Next++ % _rtcm2.size()]);
            }
        }
        if (headerOnly > 0) {
            detail += ", " + std::to_string(headerOnly) + " header-only among them";
        }
        return messages;
    }

    // Consecutive messages of the RTCM 2 recording, continuing the stream,
    // header-only ones among them: joined at a byte of the first, one with
    // bits flipped, the last cut, or one torn. A damaged length or lead byte
    // is a flipped bit. Now and then the app's line right behind a
    // header-only message.
    void AddRtcm2Run(Fate fate) {
        if (fate == Fate::kLength || fate == Fate::kLead) {
            fate = Fate::kBits;
        }
        const size_t begin = _s.bytes.size();
        std::string detail;
        size_t recorded = _dice.Uniform(1, 5);
        if (fate == Fate::kJoined) {
            const Bytes& message = _rtcm2[_rtcm2Next++ % _rtcm2.size()];
            const size_t from = _dice.Uniform(1, message.size() - 1);
            Append(message.substr(from), false);
            _s.joined.push_back({begin, _s.bytes.size(), true});
            recorded = _dice.Uniform(0, 4);
            detail = "joined at byte " + std::to_string(from) + " of " + std::to_string(message.size()) + ", ";
        }
        const std::vector<Bytes> messages = Rtcm2Messages(recorded, detail);
        const size_t count = messages.size();
        const size_t damaged = fate == Fate::kBits  ? _dice.Uniform(0, count - 1)
                               : fate == Fate::kCut ? count - 1
                                                    : count;
        const size_t torn = fate == Fate::kTorn ? _dice.Uniform(0, count - 1) : count;
        size_t damagedAt = std::string::npos;
        for (size_t i = 0; i < count; ++i) {
            Bytes message = messages[i];
            const size_t at = _s.bytes.size();
            if (i == damaged) {
                detail += ", message " + std::to_string(i) + " ";
                if (fate == Fate::kCut) {
                    const size_t kept = _dice.Uniform(1, message.size() - 1);
                    detail += "cut to " + std::to_string(kept) + " of " + std::to_string(message.size());
                    _cuts.emplace_back(at, message);
                    message.resize(kept);
                } else {
                    detail += FlipBits(UnitKind::kRtcm2, message);
                }
                Append(message, false);
                damagedAt = at;
            } else if (i == torn) {
                detail += ", message " + std::to_string(i) + " " + AppendTorn(message, "DATA1");
            } else {
                Append(message, false);
                AddWholeFrame("DATA1", at, false);
            }
        }
        AddUnit(UnitKind::kRtcm2, fate, begin, detail, damagedAt);
        if (count > 0 && damaged != count - 1 && messages.back().size() == kRtcm2HeaderBytes && _dice.Chance(0.5)) {
            AddLine(_dice.Chance(0.5));
        }
    }

    // The whole frame whose bytes lie on both sides of the boundary.
    Frame* FrameAround(size_t boundary) {
        auto behind = std::ranges::upper_bound(_s.frames, boundary, {}, &Frame::begin);
        if (behind == _s.frames.begin()) {
            return nullptr;
        }
        Frame& frame = *--behind;
        return boundary > frame.begin && boundary < frame.end ? &frame : nullptr;
    }

    // A pause at random: inside a whole frame at most one, of up to 2.35 s;
    // inside a text message's bytes up to 2.35 s too (see AppendTorn);
    // elsewhere up to 4 s.
    double RandomPause(size_t boundary) {
        Frame* frame = FrameAround(boundary);
        if (frame == nullptr) {
            const bool inText = std::ranges::any_of(_s.units, [boundary](const Unit& u) {
                return u.textLines > 0 && boundary > u.begin && boundary < u.end;
            });
            return _dice.UniformReal(0.1, inText ? kGiveUpSeconds - 0.05 : 4.0);
        }
        const auto index = static_cast<size_t>(frame - _s.frames.data());
        if (_paused[index]) {
            return 0;
        }
        const double pause = _dice.UniformReal(0.1, kGiveUpSeconds - 0.05);
        _paused[index] = pause >= kQuietSeconds;
        if (_paused[index]) {
            _s.units[frame->unit].detail +=
                "; a frame torn at its byte " + std::to_string(boundary - frame->begin) + " by " + Seconds(pause);
        }
        return pause;
    }

    // Where the writes end but the last, in order.
    std::vector<size_t> Boundaries() {
        std::vector<size_t> chosen;
        const size_t size = _s.bytes.size();
        switch (_s.mode) {
            case WriteMode::kOneWrite:
                for (size_t n = _s.pauses ? _dice.Uniform(1, 3) : 0; n > 0 && size > 1; --n) {
                    chosen.push_back(_dice.Uniform(1, size - 1));
                }
                std::ranges::sort(chosen);
                break;
            case WriteMode::kPieces:
            case WriteMode::kTrickle: {
                static constexpr size_t kMaxPieces[] = {8, 64, 512, 1460};
                static constexpr size_t kMaxTrickled[] = {16, 100, 200};
                const size_t most = _s.mode == WriteMode::kPieces ? _dice.Pick(kMaxPieces) : _dice.Pick(kMaxTrickled);
                for (size_t at = _dice.Uniform(1, most); at < size; at += _dice.Uniform(1, most)) {
                    chosen.push_back(at);
                }
                break;
            }
            case WriteMode::kByteByByte:
                chosen.resize(size - 1);
                std::iota(chosen.begin(), chosen.end(), size_t{1});
                break;
        }
        std::vector<size_t> tears;
        tears.reserve(_tears.size());
        for (const auto& tear : _tears) {
            tears.push_back(tear.first);
        }
        std::vector<size_t> boundaries;
        boundaries.reserve(chosen.size() + tears.size());
        std::ranges::merge(chosen, tears, std::back_inserter(boundaries));
        boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());
        return boundaries;
    }

    double PauseChance() const {
        switch (_s.mode) {
            case WriteMode::kOneWrite:
                return 1.0;
            case WriteMode::kPieces:
                return _knobs.pauseInPieces;
            case WriteMode::kByteByByte:
                return _knobs.pauseByteByByte;
            default:
                return _knobs.pauseInTrickle;
        }
    }

    // Each write's gap: a torn frame's, a pause at random, or in a steady
    // trickle the time its bytes take at the trickle's rate.
    void PlanWrites() {
        const double chance = PauseChance();
        const double rate = _s.mode == WriteMode::kTrickle ? _dice.Pick(kTrickleRates) : 0;
        const std::vector<size_t> boundaries = Boundaries();
        _s.writes.reserve(boundaries.size() + 1);
        size_t last = 0;
        for (const size_t at : boundaries) {
            const auto tear = _tears.find(at);
            double gap = 0;
            if (tear != _tears.end()) {
                gap = tear->second;
            } else if (_s.pauses && _dice.Chance(chance)) {
                gap = RandomPause(at);
            } else if (rate > 0) {
                gap = std::min(kTrickleGapMost, static_cast<double>(at - last) / rate);
            }
            _s.writes.push_back({at, gap});
            last = at;
        }
        _s.writes.push_back({_s.bytes.size(), 0});
    }

    const Knobs& _knobs;
    const std::vector<Bytes>& _rtcm3;
    const std::vector<Bytes>& _rtcm2;
    Session& _s;
    Dice _dice;
    Typist _typist;
    size_t _rtcm3Next = 0;
    size_t _rtcm2Next = 0;
    size_t _textLinesMarked = 0;
    std::vector<bool> _paused;                    // for each frame: a pause lies among its bytes
    std::map<size_t, double> _tears;              // gaps of torn frames, by where they lie
    std::vector<std::pair<size_t, Bytes>> _cuts;  // where a frame cut short begins, and the whole frame
    std::vector<LengthClaim> _lengthClaims;       // frames whose length was damaged
};

}  // namespace

bool FrameChecks(UnitKind kind, const Bytes& frame) {
    const auto* f = iobase_test::U8(frame);
    const int size = iobase_test::Len(frame);
    switch (kind) {
        case UnitKind::kRtcm3: {
            const int total = size < 3 ? 0 : LengthField(kind, frame) + 6;
            if (size != total) {
                return false;
            }
            const uint32_t crc = static_cast<uint32_t>(f[total - 3] << 16 | f[total - 2] << 8 | f[total - 1]);
            return CUtil::Crc24Q(f, total - 3) == crc;
        }
        case UnitKind::kCmr: {
            const int length = size < 4 ? 0 : f[3];
            return size == length + 6 && f[length + 5] == 0x03 &&
                   f[length + 4] == (CUtil::ChecksumCMR(frame.data() + 1, length + 3) & 0xFF);
        }
        case UnitKind::kKorvan: {
            const int body =
                static_cast<int>(CKorvanMsgHelper::kHeaderSize) + (size < 10 ? 0 : LengthField(kind, frame));
            if (size != body + static_cast<int>(CKorvanMsgHelper::kCrcSize)) {
                return false;
            }
            const uint32_t crc = static_cast<uint32_t>(f[body] | f[body + 1] << 8 | f[body + 2] << 16) |
                                 static_cast<uint32_t>(f[body + 3]) << 24;
            return CKorvanMsgHelper::Crc32(f, body) == crc;
        }
        default:
            return false;
    }
}

uint64_t SessionSeed(uint64_t campaign, uint64_t index) {
    // splitmix64
    uint64_t z = campaign + (index + 1) * 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

SessionMaker::SessionMaker(Knobs knobs) : _knobs(knobs), _rtcm3(Rtcm3Recording()), _rtcm2(Rtcm2Recording()) {}

Session SessionMaker::Make(int devt, uint64_t seed) const {
    // A session where chance made a damaged frame whole is drawn again.
    for (uint64_t draw = seed;; draw = SessionSeed(draw, 0)) {
        Session session;
        session.devt = devt;
        session.seed = seed;
        Builder builder(_knobs, _rtcm3, _rtcm2, session, draw);
        builder.Build();
        if (!builder.Ambiguous()) {
            return session;
        }
    }
}

}  // namespace fieldbook
