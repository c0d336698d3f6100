#include "fieldbook_sessions.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string_view>

#include "devutil/korvan_msg_helper.h"
#include "frame_builders.h"
#include "iobase/rtcm2_parser.h"
#include "iobase/rtcm3_parser.h"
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

std::string KindName(int kind) {
    static constexpr const char* kModes[] = {"one write", "pieces", "byte by byte"};
    return std::string(kModes[kind / 2]) + (kind % 2 != 0 ? ", with pauses" : "");
}

size_t Session::DamagedTornOrJoined() const {
    const auto damaged = std::ranges::count_if(units, [](const Unit& u) {
        return u.kind != UnitKind::kLine && u.fate != Fate::kWhole && u.fate != Fate::kTorn && u.fate != Fate::kJoined;
    });
    const auto torn = std::ranges::count_if(frames, [](const Frame& f) { return f.torn; });
    return static_cast<size_t>(damaged + torn) + joined.size();
}

namespace {

using iobase_test::CmrPacket;
using iobase_test::RecordingParser;
using iobase_test::Rtcm3Frame;

constexpr size_t kLongestLine = 1023;
constexpr uint8_t kCmrStatuses[] = {0x00, 0x02, 0x40, 0x80};
constexpr uint8_t kCmrTypes[] = {0x93, 0x94};
constexpr int kKorvanLengthAt = 8;
constexpr int kRtcm3MaxPayload = 1023;

constexpr std::string_view kKeywords[] = {
    "version",   "versionexe", "lostwifi",   "serialswitch",     "mode",      "baselink",  "roverlink",
    "tilt",      "voice",      "rtkqual",    "staticrecd",       "stopgo",    "devinfo",   "rtkreset",
    "reqsrctbl", "ebubble",    "staticcfg",  "modemcfg",         "modemstat", "radiocfg",  "radiofreq",
    "wificfg",   "debugcmd",   "userdatum",  "ecutoff",          "mask",      "nmeaout",   "datacast",
    "disk",      "lang",       "sysdiag",    "logdump",          "logdown",   "changebat", "thisantenna",
    "start",     "end",        "rtkantenna", "SetStreamFromVRS", "filedown",  "filedel",   "logcast",
    "serialmode"};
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

// The session's bytes as they are added, with what is known of each.
class Builder {
public:
    Builder(const Knobs& knobs, const std::vector<Bytes>& rtcm3, const std::vector<Bytes>& rtcm2, Session& session,
            uint64_t seed)
        : _knobs(knobs), _rtcm3(rtcm3), _rtcm2(rtcm2), _s(session), _random(seed) {
        _rtcm3Next = Uniform(0, rtcm3.size() - 1);
        _rtcm2Next = Uniform(0, rtcm2.size() - 1);
    }

    void Build() {
        _s.mode = static_cast<WriteMode>(Uniform(0, 2));
        _s.pauses = Chance(0.5);
        const int units = static_cast<int>(Uniform(_knobs.minUnits, _knobs.maxUnits));
        for (int i = 0; i < units; ++i) {
            if (Chance(_knobs.lineShare)) {
                AddLine();
            } else {
                AddFrames();
            }
        }
        PlanWrites();
    }

    // Whether the bytes behind a frame damaged on purpose make it whole
    // after all: a cut frame's rest, or as many bytes as a damaged length
    // claims that pass the frame's check.
    bool Ambiguous() const {
        const auto completed = [&](const Bytes& frame, size_t at) {
            return _s.bytes.compare(at, frame.size(), frame) == 0;
        };
        const auto passes = [&](const Claim& c) {
            return c.begin + c.total <= _s.bytes.size() && FrameChecks(c.kind, _s.bytes.substr(c.begin, c.total));
        };
        return std::ranges::any_of(_cuts, [&](const auto& cut) { return completed(cut.second, cut.first); }) ||
               std::ranges::any_of(_claims, passes);
    }

private:
    struct Claim {
        UnitKind kind;
        size_t begin;
        size_t total;
    };

    size_t Uniform(size_t low, size_t high) { return std::uniform_int_distribution<size_t>(low, high)(_random); }
    double UniformReal(double low, double high) { return std::uniform_real_distribution<double>(low, high)(_random); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(_random); }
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

    // A value of hundreds of characters: letters, digits, words, other scripts.
    Bytes LongValue() {
        const size_t size = Uniform(200, kLongestLine);
        Bytes value;
        while (value.size() < size) {
            switch (Uniform(0, 3)) {
                case 0:
                    value += Letters(Uniform(1, 40));
                    break;
                case 1:
                    value += Digits(Uniform(1, 12));
                    break;
                case 2:
                    value += Pick(kWords);
                    break;
                default:
                    value += Pick(kOtherScripts);
                    break;
            }
        }
        return value;
    }

    Bytes Field() {
        switch (Uniform(0, 7)) {
            case 0:
                return Bytes(Pick(kWords));
            case 1:
                return Chance(0.2) ? Digits(Uniform(1, 4)) + "." + Digits(Uniform(1, 6)) : Digits(Uniform(1, 10));
            case 2:
                return Letters(Uniform(1, 8));
            case 3:
                return Letters(Uniform(10, 64));
            case 4:  // a note: letters, an at sign, letters
                return Letters(Uniform(3, 10)) + "@" + Letters(Uniform(3, 12));
            case 5:
                return Bytes(Pick(kSettingNames)) + "=" +
                       (Chance(0.7) ? Letters(Uniform(4, 64)) : Digits(Uniform(1, 12)));
            case 6:
                return Bytes(Pick(kOtherScripts));
            default:
                return Letters(Uniform(0, 3)) + Bytes(Pick(kOtherScripts)) + Letters(Uniform(0, 3));
        }
    }

    Bytes LineText() {
        const std::string_view keyword = Pick(kKeywords);
        Bytes line(keyword);
        if (keyword == "debugcmd" && Chance(0.6)) {
            line += " config " + Bytes(Pick(kSettingNames)) + "=" + Letters(Uniform(10, 64));
        } else {
            for (size_t fields = Uniform(0, 3); fields > 0; --fields) {
                line += ' ' + Field();
            }
        }
        if (Chance(_knobs.longLines)) {
            line += " " + LongValue();
        }
        if (line.size() > kLongestLine) {
            line.resize(kLongestLine);
        }
        while (line.back() == ' ') {
            line.pop_back();
        }
        return line + "\r\n";
    }

    void Append(const Bytes& bytes, bool line) {
        _s.bytes += bytes;
        _s.lineByte.insert(_s.lineByte.end(), bytes.size(), line ? 1 : 0);
    }

    void AddUnit(UnitKind kind, Fate fate, size_t begin, std::string detail) {
        _s.units.push_back({kind, fate, begin, _s.bytes.size(), std::move(detail)});
    }

    void AddLine() {
        const size_t begin = _s.bytes.size();
        const bool framed = Chance(_knobs.framedLines);
        if (framed) {
            Append("\r\n", true);
        }
        const Bytes text = LineText();
        const bool mustServe = framed || !_behindDamage;
        _s.lines.push_back({text, _s.bytes.size(), _s.units.size(), mustServe});
        Append(text, true);
        AddUnit(UnitKind::kLine, Fate::kWhole, begin,
                std::string(framed ? "framed" : "no line end in front") + (mustServe ? ", must be served" : ""));
        _behindDamage = false;
    }

    Fate PickFate() {
        static constexpr Fate kDamages[] = {Fate::kCut, Fate::kBits, Fate::kLength, Fate::kLead, Fate::kJoined};
        const double p = UniformReal(0.0, 1.0);
        if (p < _knobs.damaged) {
            return Pick(kDamages);
        }
        return p < _knobs.damaged + _knobs.torn ? Fate::kTorn : Fate::kWhole;
    }

    void AddFrames() {
        const size_t kind = Uniform(0, 19);
        const Fate fate = PickFate();
        if (kind < 4) {
            AddRtcm2Run(fate);
        } else {
            AddFrame(kind < 10 ? UnitKind::kRtcm3 : kind < 15 ? UnitKind::kCmr : UnitKind::kKorvan, fate);
        }
    }

    // A whole frame of the kind, and what the listing says of it.
    std::pair<Bytes, std::string> WholeFrame(UnitKind kind) {
        switch (kind) {
            case UnitKind::kRtcm3: {
                if (Chance(0.6)) {
                    return {_rtcm3[_rtcm3Next++ % _rtcm3.size()], "recorded"};
                }
                const size_t size = Chance(0.85) ? Uniform(6, 300) : Uniform(301, kRtcm3MaxPayload);
                return {Rtcm3Frame(RandomBytes(size)), "random payload"};
            }
            case UnitKind::kCmr: {
                const uint8_t status = Chance(0.8) ? Pick(kCmrStatuses) : static_cast<uint8_t>(_random());
                return {CmrPacket(Pick(kCmrTypes), RandomBytes(Uniform(8, 255)), status), "status " + Hex(status)};
            }
            default: {
                const size_t size = Uniform(0, 400);
                return {KorvanFrame(static_cast<unsigned short>(_random()), RandomBytes(size)),
                        "payload of " + std::to_string(size)};
            }
        }
    }

    // Changes the frame as the fate says; what the listing says of it.
    std::string Damage(UnitKind kind, Fate fate, Bytes& f) {
        const Bytes whole = f;
        switch (fate) {
            case Fate::kCut: {
                const size_t kept = Chance(0.25) ? f.size() - 1 : Uniform(1, f.size() - 1);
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
                    const int delta =
                        static_cast<int>(Chance(0.5) ? Uniform(1, 8) : Uniform(9, static_cast<size_t>(most)));
                    changed = std::clamp(Chance(0.5) ? length + delta : length - delta, 0, most);
                }
                SetLengthField(kind, f, changed);
                _claims.push_back(
                    {kind, _s.bytes.size(), static_cast<size_t>(static_cast<int>(f.size()) + changed - length)});
                return "length " + std::to_string(length) + " -> " + std::to_string(changed);
            }
            default: {  // the lead byte
                const uint8_t lead = static_cast<uint8_t>(f[0]);
                while (static_cast<uint8_t>(f[0]) == lead) {
                    f[0] = Chance(0.3) ? Letters(1)[0] : static_cast<char>(_random());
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
            for (size_t bits = Uniform(1, 3); bits > 0; --bits) {
                const size_t at = Uniform(from, f.size() - 1);
                const size_t bit = Uniform(0, 7);
                f[at] = static_cast<char>(f[at] ^ (1 << bit));
                flipped += ' ' + std::to_string(at) + '.' + std::to_string(bit);
            }
        }
        return "bits" + flipped;
    }

    void AddWholeFrame(const char* message, size_t begin, bool torn) {
        _s.frames.push_back({message, begin, _s.bytes.size(), _s.units.size(), torn});
    }

    // A pause of 0.5-2 s inside the frame at [begin, end).
    std::string Tear(size_t begin, size_t end) {
        const size_t at = Uniform(begin + 1, end - 1);
        const double pause = UniformReal(0.5, 2.0);
        _tears[at] = pause;
        char text[48];
        std::snprintf(text, sizeof text, "torn at byte %zu by %.2f s", at - begin, pause);
        return text;
    }

    void AddFrame(UnitKind kind, Fate fate) {
        static constexpr const char* kMessages[] = {"", "DATA2", "DATA4", "KORVAN"};
        const char* message = kMessages[static_cast<int>(kind)];
        const size_t begin = _s.bytes.size();
        auto [frame, detail] = WholeFrame(kind);
        switch (fate) {
            case Fate::kWhole:
            case Fate::kTorn:
                Append(frame, false);
                if (fate == Fate::kTorn) {
                    detail += ", " + Tear(begin, _s.bytes.size());
                }
                AddWholeFrame(message, begin, fate == Fate::kTorn);
                _behindDamage = false;
                break;
            case Fate::kJoined: {
                const size_t from = Uniform(1, frame.size() - 1);
                Append(frame.substr(from), false);
                _s.joined.push_back({begin, _s.bytes.size(), false});
                const size_t behind = Chance(0.25) ? 0 : Uniform(1, 3);
                for (size_t i = 0; i < behind; ++i) {
                    const size_t at = _s.bytes.size();
                    Append(WholeFrame(kind).first, false);
                    AddWholeFrame(message, at, false);
                }
                detail += ", tail from byte " + std::to_string(from) + " of " + std::to_string(frame.size()) + ", " +
                          std::to_string(behind) + " whole behind";
                _behindDamage = behind == 0;
                break;
            }
            default:
                detail += ", " + Damage(kind, fate, frame);
                Append(frame, false);
                _behindDamage = fate != Fate::kBits;  // a frame whose length held ends where it says
                break;
        }
        AddUnit(kind, fate, begin, detail);
    }

    // Consecutive messages of the RTCM 2 recording, continuing the stream:
    // joined at a byte of the first, one with bits flipped, the last cut, or
    // one torn by a pause. A damaged length or lead byte is a flipped bit.
    void AddRtcm2Run(Fate fate) {
        if (fate == Fate::kLength || fate == Fate::kLead) {
            fate = Fate::kBits;
        }
        const size_t begin = _s.bytes.size();
        std::string detail;
        size_t count = Uniform(1, 5);
        if (fate == Fate::kJoined) {
            const Bytes& message = _rtcm2[_rtcm2Next++ % _rtcm2.size()];
            const size_t from = Uniform(1, message.size() - 1);
            Append(message.substr(from), false);
            _s.joined.push_back({begin, _s.bytes.size(), true});
            count = Uniform(0, 4);
            detail = "joined at byte " + std::to_string(from) + " of " + std::to_string(message.size()) + ", ";
        }
        const size_t damaged = fate == Fate::kBits ? Uniform(0, count - 1) : fate == Fate::kCut ? count - 1 : count;
        const size_t torn = fate == Fate::kTorn ? Uniform(0, count - 1) : count;
        detail += std::to_string(count) + " messages from " + std::to_string(_rtcm2Next % _rtcm2.size());
        for (size_t i = 0; i < count; ++i) {
            Bytes message = _rtcm2[_rtcm2Next++ % _rtcm2.size()];
            const size_t at = _s.bytes.size();
            if (i == damaged) {
                detail += ", message " + std::to_string(i) + " ";
                if (fate == Fate::kCut) {
                    const size_t kept = Uniform(1, message.size() - 1);
                    detail += "cut to " + std::to_string(kept) + " of " + std::to_string(message.size());
                    _cuts.emplace_back(at, message);
                    message.resize(kept);
                } else {
                    detail += FlipBits(UnitKind::kRtcm2, message);
                }
                Append(message, false);
                continue;
            }
            Append(message, false);
            if (i == torn) {
                detail += ", message " + std::to_string(i) + " " + Tear(at, _s.bytes.size());
            }
            AddWholeFrame("DATA1", at, i == torn);
        }
        _behindDamage = count == 0 || damaged == count - 1;
        AddUnit(UnitKind::kRtcm2, fate, begin, detail);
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

    // A pause at random: inside a whole frame at most one, of up to 2 s (it
    // tears the frame), elsewhere up to 4 s.
    double RandomPause(size_t boundary) {
        Frame* frame = FrameAround(boundary);
        if (frame == nullptr) {
            return UniformReal(0.1, 4.0);
        }
        if (frame->torn) {
            return 0;
        }
        const double pause = UniformReal(0.1, 2.0);
        frame->torn = pause >= 0.4;
        if (frame->torn) {
            char torn[64];
            std::snprintf(torn, sizeof torn, "; a frame torn at its byte %zu by %.2f s", boundary - frame->begin,
                          pause);
            _s.units[frame->unit].detail += torn;
        }
        return pause;
    }

    // Where the writes end but the last, in order.
    std::vector<size_t> Boundaries() {
        std::vector<size_t> chosen;
        const size_t size = _s.bytes.size();
        switch (_s.mode) {
            case WriteMode::kOneWrite:
                for (size_t n = _s.pauses ? Uniform(1, 3) : 0; n > 0 && size > 1; --n) {
                    chosen.push_back(Uniform(1, size - 1));
                }
                std::ranges::sort(chosen);
                break;
            case WriteMode::kPieces: {
                static constexpr size_t kMaxPieces[] = {8, 64, 512, 1460};
                const size_t most = Pick(kMaxPieces);
                for (size_t at = Uniform(1, most); at < size; at += Uniform(1, most)) {
                    chosen.push_back(at);
                }
                break;
            }
            case WriteMode::kByteByByte:
                chosen.resize(size - 1);
                std::iota(chosen.begin(), chosen.end(), size_t{1});
                break;
        }
        std::vector<size_t> boundaries;
        boundaries.reserve(chosen.size() + _tears.size());
        auto tear = _tears.begin();
        for (const size_t at : chosen) {
            for (; tear != _tears.end() && tear->first <= at; ++tear) {
                boundaries.push_back(tear->first);
            }
            boundaries.push_back(at);
        }
        for (; tear != _tears.end(); ++tear) {
            boundaries.push_back(tear->first);
        }
        boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());
        return boundaries;
    }

    void PlanWrites() {
        const double chance = _s.mode == WriteMode::kOneWrite ? 1.0
                              : _s.mode == WriteMode::kPieces ? _knobs.pauseInPieces
                                                              : _knobs.pauseByteByByte;
        const std::vector<size_t> boundaries = Boundaries();
        _s.writes.reserve(boundaries.size() + 1);
        for (const size_t at : boundaries) {
            const auto tear = _tears.find(at);
            double pause = 0;
            if (tear != _tears.end()) {
                pause = tear->second;
            } else if (_s.pauses && Chance(chance)) {
                pause = RandomPause(at);
            }
            _s.writes.push_back({at, pause});
        }
        _s.writes.push_back({_s.bytes.size(), 0});
    }

    const Knobs& _knobs;
    const std::vector<Bytes>& _rtcm3;
    const std::vector<Bytes>& _rtcm2;
    Session& _s;
    std::mt19937_64 _random;
    size_t _rtcm3Next = 0;
    size_t _rtcm2Next = 0;
    // The next byte directly follows a frame damaged other than in its
    // payload or check: a line there may be refused.
    bool _behindDamage = false;
    std::map<size_t, double> _tears;              // pauses of torn frames, by where they lie
    std::vector<std::pair<size_t, Bytes>> _cuts;  // where a frame cut short begins, and the whole frame
    std::vector<Claim> _claims;                   // frames whose length was damaged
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
