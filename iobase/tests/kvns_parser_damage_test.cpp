// Damaged frames on every kind of link: frames cut short, with a bit, their
// length or their lead byte changed, between whole frames and lines. Every
// whole frame is found whatever came before it, every line is answered
// (run, or refused where it held bytes of a frame that failed), and no part
// of a line runs alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "frame_builders.h"
#include "iobase/fieldbook_words.h"
#include "iobase/kvns_parser.h"
#include "iobase/rtk_types.h"
#include "kvns_parser_helpers.h"

namespace iobase_test {
namespace {

using Gots = std::vector<Got>;

// The kinds of link a stream parser serves, by their device type.
struct Link {
    const char* name;
    int devt;
};

constexpr Link kLinks[] = {
    {"BoardPort", DEVT_GNSS},        {"Radio", DEVT_RADIO},    {"NtripOrTcp", DEVT_NET},
    {"ExternalSerial", DEVT_EXUART}, {"FieldBook", DEVT_BLUE}, {"FieldBookWifi", DEVT_WIFI},
};

bool FieldBook(int devt) { return devt == DEVT_BLUE || devt == DEVT_WIFI; }

// A line each kind of link turns into a message (none on the network
// links), numbered, and that message.
struct Line {
    Bytes bytes;
    Got message;  // kind empty: the link makes none
};

Line NumberedLine(int devt, int number) {
    const std::string n = std::to_string(number);
    switch (devt) {
        case DEVT_GNSS: {
            const Bytes sentence = NmeaSentence('$', "GPGGA," + n + ",4807.038,N,01131.000,E,4,08") + "\r\n";
            return {sentence, {"NMEA", sentence}};
        }
        case DEVT_RADIO:
            return {"$PBASE,basebub," + n + "\r\n", {"DATA10", "$PBASE,basebub," + n + "\r\n"}};
        case DEVT_EXUART:
            return {"$SET TOP " + n + "\r\n", {"CMD11.1", "$SET TOP " + n + "\r\n"}};
        case DEVT_BLUE:
        case DEVT_WIFI:
            return {"\r\ndisk d" + n + "\r\n", {"CMD8.0", "disk d" + n + "\r\n"}};
        default:
            return {"$GPTXT," + n + "\r\n", {}};
    }
}

enum class Kind { kRtcm3, kCmr, kBinary };

// The frame's message on the link: binary logs make one only on the board's
// port, so elsewhere the binary frames are the maker's, which every link
// passes on.
Got FrameMessage(Kind kind, const Bytes& frame, int devt) {
    switch (kind) {
        case Kind::kRtcm3:
            return {"DATA2", frame};
        case Kind::kCmr:
            return {"DATA4", frame};
        default:
            return {devt == DEVT_GNSS ? "LOGB" : "KORVAN", frame};
    }
}

bool IsFrameMessage(const Got& got) {
    return got.kind == "DATA2" || got.kind == "DATA4" || got.kind == "LOGB" || got.kind == "KORVAN";
}

// Whole frames of each kind with bodies of random bytes, as real frames
// have: among them, lead bytes that a search of a failed frame's bytes
// takes for frame starts.
class Frames {
public:
    explicit Frames(int devt) : _devt(devt), _rtcm3(RecordingFrames()) {}

    Bytes Whole(Kind kind) {
        switch (kind) {
            case Kind::kRtcm3:
                return _rtcm3[_next++ % _rtcm3.size()];
            case Kind::kCmr:
                return CmrPacket(0x93, Random(8 + _random() % 200));
            default:
                return _devt == DEVT_GNSS ? BinlogFrame(Binlog::kGnssb, 42, Random(40 + _random() % 400))
                                          : Korvan(1100, Random(40 + _random() % 400));
        }
    }

private:
    Bytes Random(size_t size) {
        Bytes bytes(size, '\0');
        for (char& byte : bytes) {
            byte = static_cast<char>(_random());
        }
        return bytes;
    }

    const int _devt;
    const std::vector<Bytes> _rtcm3;
    size_t _next = 0;
    std::mt19937 _random{113};
};

// Where a frame of the kind keeps its length, and what it counts.
void ChangeLength(Kind kind, Bytes& frame, int delta) {
    switch (kind) {
        case Kind::kRtcm3: {
            const int length = ((static_cast<uint8_t>(frame[1]) & 3) << 8 | static_cast<uint8_t>(frame[2])) + delta;
            frame[1] = static_cast<char>((frame[1] & ~3) | ((length >> 8) & 3));
            frame[2] = static_cast<char>(length);
            break;
        }
        case Kind::kCmr:
            frame[3] = static_cast<char>(static_cast<uint8_t>(frame[3]) + delta);
            break;
        default: {
            const int length = (static_cast<uint8_t>(frame[8]) | static_cast<uint8_t>(frame[9]) << 8) + delta;
            frame[8] = static_cast<char>(length);
            frame[9] = static_cast<char>(length >> 8);
            break;
        }
    }
}

// The damages a link meets, each applied to a whole frame.
struct Damage {
    const char* name;
    void (*apply)(Kind kind, Bytes& frame);
};

constexpr Damage kDamages[] = {
    {"cut after 5 bytes", [](Kind, Bytes& f) { f.resize(5); }},
    {"cut in the middle", [](Kind, Bytes& f) { f.resize(f.size() / 2); }},
    {"cut at byte 138", [](Kind, Bytes& f) { f.resize(std::min<size_t>(f.size() - 1, 138)); }},
    {"cut before its last byte", [](Kind, Bytes& f) { f.pop_back(); }},
    {"a bit of its body changed", [](Kind, Bytes& f) { f[f.size() / 2] ^= 0x10; }},
    {"a bit of its check changed", [](Kind, Bytes& f) { f[f.size() - 2] ^= 0x01; }},
    {"length 1 too long", [](Kind k, Bytes& f) { ChangeLength(k, f, 1); }},
    {"length 8 too long", [](Kind k, Bytes& f) { ChangeLength(k, f, 8); }},
    {"length 40 too long", [](Kind k, Bytes& f) { ChangeLength(k, f, 40); }},
    {"length 8 too short", [](Kind k, Bytes& f) { ChangeLength(k, f, -8); }},
    {"lead byte changed", [](Kind, Bytes& f) { f[0] ^= 0x01; }},
};

// A stream of units, one for each kind of frame and damage: a whole frame,
// a line, the damaged frame, a line, then whole frames with lines between
// until far enough behind the damaged frame that no candidate begun in its
// bytes reaches, and a line there. Lines so far behind any damage must run.
struct Stream {
    Bytes bytes;
    Gots frames;  // the messages of the whole frames, in order
    std::vector<Line> lines;
    std::set<size_t> clean;  // lines no damaged frame reaches
    std::vector<size_t> wholeAt;  // where the whole frames begin, in order
    // Lines whose text begins within the bytes a damaged frame claimed, no
    // whole frame between: on a field book's link they never run.
    std::set<size_t> claimed;
};

// Notes the line, whose text begins at `text`, as claimed where the damaged
// frame at `damaged` claims it: a whole frame behind the damaged one ends
// what it claims.
void NoteClaimed(Stream& stream, size_t damaged, size_t text, size_t line) {
    const auto whole = std::ranges::upper_bound(stream.wholeAt, damaged);
    const size_t end = std::min(damaged + ClaimedLength(stream.bytes, damaged),
                                whole == stream.wholeAt.end() ? stream.bytes.size() : *whole);
    if (text >= damaged && text < end) {
        stream.claimed.insert(line);
    }
}

// How far behind a damaged frame's claimed end a false frame start in its
// bytes may reach: an RTCM 3 frame of the longest length; and the most a
// damaged length claims beyond the frame.
constexpr size_t kFalseReach = 1029;
constexpr size_t kLongest = 40;

Stream DamagedStream(int devt) {
    Frames frames(devt);
    Stream stream;
    std::vector<std::pair<size_t, size_t>> behind;  // a damaged frame, the line right behind it
    int number = 0;
    const auto line = [&](bool clean) {
        if (clean) {
            stream.clean.insert(stream.lines.size());
        }
        stream.lines.push_back(NumberedLine(devt, ++number));
        stream.bytes += stream.lines.back().bytes;
    };
    const auto whole = [&](Kind kind) {
        const Bytes frame = frames.Whole(kind);
        stream.frames.push_back(FrameMessage(kind, frame, devt));
        stream.wholeAt.push_back(stream.bytes.size());
        stream.bytes += frame;
    };
    for (const Kind kind : {Kind::kRtcm3, Kind::kCmr, Kind::kBinary}) {
        for (const Damage& damage : kDamages) {
            whole(kind);
            line(true);
            Bytes damaged = frames.Whole(kind);
            const size_t reach = stream.bytes.size() + damaged.size() + kLongest + kFalseReach;
            damage.apply(kind, damaged);
            const size_t at = stream.bytes.size();
            stream.bytes += damaged;
            behind.emplace_back(at, stream.lines.size());
            line(false);
            while (stream.bytes.size() < reach) {
                whole(kind == Kind::kRtcm3 ? Kind::kCmr : Kind::kRtcm3);
                line(false);
            }
            whole(kind);
            line(true);
        }
    }
    for (const auto& [damaged, line] : behind) {
        NoteClaimed(stream, damaged, stream.bytes.find(Trimmed(stream.lines[line].bytes), damaged), line);
    }
    return stream;
}

// What the parser queued, and how many failed candidates the search budget
// did not pay for.
struct Fed {
    Gots got;
    size_t unsearched;
};

// Feeds the stream whole, in pieces of random sizes or a byte at a time; a
// field book's link has then gone quiet.
Fed Feed(int devt, const Bytes& stream, size_t maxPiece, unsigned seed = 1) {
    CKvnsParser parser(devt);
    std::mt19937 random(seed);
    for (size_t at = 0; at < stream.size();) {
        const size_t piece = std::min(stream.size() - at, 1 + random() % maxPiece);
        parser.PutData(stream.data() + at, static_cast<int>(piece));
        at += piece;
    }
    if (FieldBook(devt)) {
        QuietUntilGivenUp(parser);
    }
    EXPECT_LE(parser.Steps(), CKvnsParser::StepBound(stream.size()));
    return {Drain(parser), parser.Unsearched()};
}

// What became of the stream's frames and lines.
struct Outcome {
    size_t framesFound = 0;
    size_t framesExpected = 0;
    bool framesInOrder = true;  // the whole frames and nothing else, in order
    size_t linesRun = 0;
    size_t linesRefused = 0;     // field book: answered as holding a damaged frame's bytes
    size_t claimedRun = 0;       // field book: lines within a damaged frame's claim that ran
    size_t claimedRefused = 0;
    size_t linesUnanswered = 0;  // field book
    size_t cleanLinesLost = 0;
    size_t tailsRun = 0;  // a line message that is no whole line sent
    size_t linesRunTwice = 0;
    size_t refusalsOfNoLine = 0;  // field book: answers to lines never sent
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "frames found " << o.framesFound << " of " << o.framesExpected
               << (o.framesInOrder ? "" : " (not the whole frames alone, in order)") << "; lines run " << o.linesRun
               << ", refused " << o.linesRefused << " (of them within what damaged frames claimed " << o.claimedRefused
               << ", and run " << o.claimedRun << "), unanswered " << o.linesUnanswered << ", run twice "
               << o.linesRunTwice << "; lines no damage reaches lost " << o.cleanLinesLost << "; tails run "
               << o.tailsRun << "; refusals of no line sent " << o.refusalsOfNoLine;
}

Outcome Judge(const Stream& stream, const Gots& got) {
    Outcome o;
    o.framesExpected = stream.frames.size();
    Gots frames;
    std::copy_if(got.begin(), got.end(), std::back_inserter(frames), IsFrameMessage);
    o.framesInOrder = frames == stream.frames;
    for (size_t at = 0; const Got& frame : frames) {
        const auto found = std::find(stream.frames.begin() + static_cast<ptrdiff_t>(at), stream.frames.end(), frame);
        if (found != stream.frames.end()) {
            ++o.framesFound;
            at = static_cast<size_t>(found - stream.frames.begin()) + 1;
        }
    }
    std::map<Bytes, size_t> lineOf;
    for (size_t i = 0; i < stream.lines.size(); ++i) {
        if (!stream.lines[i].message.kind.empty()) {
            lineOf[stream.lines[i].message.bytes] = i;
        }
    }
    std::vector<int> runs(stream.lines.size()), refusals(stream.lines.size());
    for (const Got& message : got) {
        if (IsFrameMessage(message)) {
            continue;
        }
        if (message.kind == "CMD8.2") {
            bool named = false;
            for (size_t i = 0; i < stream.lines.size(); ++i) {
                const bool refuses = RefusesAsDamaged(message, stream.lines[i].message.bytes);
                refusals[i] += refuses ? 1 : 0;
                named = named || refuses;
            }
            o.refusalsOfNoLine += named ? 0 : 1;
            continue;
        }
        const auto line = lineOf.find(message.bytes);
        if (line != lineOf.end() && stream.lines[line->second].message.kind == message.kind) {
            ++runs[line->second];
        } else {
            ++o.tailsRun;
        }
    }
    for (size_t i = 0; i < stream.lines.size(); ++i) {
        o.linesRun += runs[i] > 0 ? 1 : 0;
        o.linesRunTwice += runs[i] > 1 ? 1 : 0;
        o.linesRefused += refusals[i] > 0 ? 1 : 0;
        o.claimedRun += stream.claimed.contains(i) && runs[i] > 0 ? 1 : 0;
        o.claimedRefused += stream.claimed.contains(i) && refusals[i] == 1 && runs[i] == 0 ? 1 : 0;
        o.linesUnanswered += runs[i] + refusals[i] == 0 ? 1 : 0;
        o.cleanLinesLost += stream.clean.contains(i) && runs[i] == 0 && !stream.lines[i].message.kind.empty() ? 1 : 0;
    }
    return o;
}

class DamagedFrames : public QuietLog, public testing::WithParamInterface<Link> {};

// RTCM 3, CMR and binary frames cut short, with a bit, their length or their
// lead byte changed, each between whole frames and lines: whole, in pieces
// and byte by byte. On a field book's link each line has its line end in
// front of it: it is refused where it lies within the bytes a damaged frame
// claimed, and served wherever else it lies; nothing of a frame's bytes
// runs or is answered.
TEST_P(DamagedFrames, CostOnlyThemselvesOnEveryLink) {
    const int devt = GetParam().devt;
    const Stream stream = DamagedStream(devt);
    for (const size_t piece : {stream.bytes.size(), size_t{1460}, size_t{1}}) {
        const Fed fed = Feed(devt, stream.bytes, piece);
        const Outcome o = Judge(stream, fed.got);
        EXPECT_EQ(0u, fed.unsearched) << "failed frames the search budget did not pay for";
        EXPECT_TRUE(o.framesInOrder) << o << " in pieces of up to " << piece;
        EXPECT_EQ(o.framesExpected, o.framesFound) << o << " in pieces of up to " << piece;
        EXPECT_EQ(0u, o.tailsRun + o.linesRunTwice + o.cleanLinesLost) << o << " in pieces of up to " << piece;
        if (FieldBook(devt)) {
            EXPECT_FALSE(stream.claimed.empty());
            EXPECT_EQ(stream.lines.size() - stream.claimed.size(), o.linesRun) << o << " in pieces of up to " << piece;
            EXPECT_EQ(stream.claimed.size(), o.claimedRefused) << o << " in pieces of up to " << piece;
            EXPECT_EQ(o.claimedRefused, o.linesRefused) << o << " in pieces of up to " << piece;
            EXPECT_EQ(0u, o.claimedRun + o.refusalsOfNoLine) << o << " in pieces of up to " << piece;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Links, DamagedFrames, testing::ValuesIn(kLinks),
                         [](const testing::TestParamInfo<Link>& info) { return info.param.name; });

// The line as the field book writes it: CR LF, the line, CR LF.
Bytes Framed(const Bytes& line) { return "\r\n" + line + "\r\n"; }

class FieldBookLines : public QuietLog {};

// A field book relays an RTCM 3 or CMR frame whose length claims 1 to 16
// bytes more than it has, then writes a line with no line end in front of
// it: the frame's candidate takes the line's first bytes and fails where it
// claimed to end, within the line. The line is refused whole, named by its
// command word, never its tail run (12 bytes too long would run `gnssrst`,
// a board reset); the line behind it is served. Whole, in pieces of 7 and
// byte by byte, on Wi-Fi and Bluetooth alike.
TEST_F(FieldBookLines, ALineBehindAFrameClaimingMoreBytesIsRefusedWhole) {
    const Bytes note = "debugcmd abcgnssrst\r\n";
    const Got devinfo{"CMD8.0", "devinfo\r\n"};
    int cases = 0;
    int tails = 0;   // cases that ran a part of the note line
    int resets = 0;  // of them, `gnssrst`
    std::vector<std::string> differ;
    for (const Kind kind : {Kind::kRtcm3, Kind::kCmr}) {
        for (int more = 1; more <= 16; ++more) {
            Bytes frame =
                kind == Kind::kRtcm3 ? Rtcm3Frame(Rtcm3Payload(1005, 19)) : CmrPacket(0x93, Bytes(24, '\x11'));
            ChangeLength(kind, frame, more);
            const Bytes stream = Framed("devinfo") + frame + note + Framed("devinfo");
            for (const int devt : {DEVT_BLUE, DEVT_WIFI}) {
                for (const size_t piece : {size_t{0}, size_t{1}, size_t{7}}) {
                    ++cases;
                    const Gots got = Parse(devt, stream, piece);
                    const auto ran =
                        std::ranges::count_if(got, [&](const Got& g) { return g.kind == "CMD8.0" && g != devinfo; });
                    tails += ran > 0 ? 1 : 0;
                    resets += std::ranges::count(got, Got{"CMD8.0", "gnssrst\r\n"}) > 0 ? 1 : 0;
                    if (!(got.size() == 3 && got[0] == devinfo && RefusesAsDamaged(got[1], note) &&
                          got[2] == devinfo)) {
                        differ.push_back((kind == Kind::kRtcm3 ? "RTCM 3 " : "CMR ") + std::to_string(more) +
                                         " too long on " + std::to_string(devt) + " in pieces of " +
                                         std::to_string(piece) + ":" + Listed(got));
                    }
                }
            }
        }
    }
    EXPECT_EQ(0, tails) << "of " << cases << " cases ran a tail of the line, " << resets << " `gnssrst`";
    EXPECT_TRUE(differ.empty()) << differ.size() << " of " << cases << " cases differ, the first "
                                << (differ.empty() ? "" : differ.front());
}

// A field book relays 300 frames of a real stream, each followed by a query
// line with its own line end in front: with every frame's length damaged,
// one in twenty, one frame in five damaged anywhere, and a byte of every
// frame's body or check changed. Every line past the bytes a damaged frame
// claimed is served, none within them runs, every whole frame passes, and
// nothing runs or is answered that is no whole line sent.
TEST_F(FieldBookLines, EveryLineBetweenDamagedFramesIsServedPastWhatTheyClaimed) {
    std::vector<Bytes> frames = RecordingFrames();
    frames.resize(300);
    // Every length damaged is more than the search budget pays for: the
    // lines within frames not searched are served all the same.
    const struct {
        const char* name;
        void (*damage)(size_t index, Bytes& frame, std::mt19937& random);
        bool searchSpent;
    } cases[] = {
        {"every length damaged",
         [](size_t, Bytes& f, std::mt19937& random) {
             ChangeLength(Kind::kRtcm3, f, 1 + static_cast<int>(random() % 1023));
         },
         true},
        {"one length in twenty damaged",
         [](size_t i, Bytes& f, std::mt19937& random) {
             if (i % 20 == 0) {
                 ChangeLength(Kind::kRtcm3, f, 1 + static_cast<int>(random() % 1023));
             }
         },
         false},
        {"one in five damaged",
         [](size_t i, Bytes& f, std::mt19937& random) {
             if (i % 5 == 0) {
                 f[random() % f.size()] ^= static_cast<char>(1 + random() % 255);
             }
         },
         false},
        {"a byte of each body or check changed",
         [](size_t, Bytes& f, std::mt19937& random) {
             f[3 + random() % (f.size() - 3)] ^= static_cast<char>(1 + random() % 255);
         },
         false},
    };
    for (const auto& c : cases) {
        std::mt19937 random(300);
        Stream stream;
        std::vector<size_t> damaged;  // where the damaged frames begin
        for (size_t i = 0; i < frames.size(); ++i) {
            Bytes frame = frames[i];
            c.damage(i, frame, random);
            if (frame == frames[i]) {
                stream.frames.push_back({"DATA2", frame});
                stream.wholeAt.push_back(stream.bytes.size());
            } else {
                damaged.push_back(stream.bytes.size());
            }
            stream.lines.push_back(NumberedLine(DEVT_BLUE, static_cast<int>(i)));
            stream.bytes += frame + stream.lines.back().bytes;
        }
        for (size_t i = 0, from = 0; i < stream.lines.size(); ++i) {
            from = stream.bytes.find(Trimmed(stream.lines[i].bytes), from);
            for (const size_t at : damaged) {
                NoteClaimed(stream, at, from, i);
            }
        }
        for (const size_t piece : {stream.bytes.size(), size_t{1460}, size_t{1}}) {
            const Fed fed = Feed(DEVT_BLUE, stream.bytes, piece);
            const Outcome o = Judge(stream, fed.got);
            EXPECT_TRUE(c.searchSpent || fed.unsearched == 0) << fed.unsearched << " frames unsearched: " << c.name;
            EXPECT_TRUE(o.framesInOrder && o.framesFound == o.framesExpected) << o << ": " << c.name;
            EXPECT_EQ(stream.lines.size() - stream.claimed.size(), o.linesRun - o.claimedRun) << o << ": " << c.name;
            EXPECT_EQ(0u, o.claimedRun + o.tailsRun + o.linesRunTwice + o.linesUnanswered) << o << ": " << c.name;
            EXPECT_EQ(o.linesRefused, o.claimedRefused) << o << ": " << c.name;
        }
    }
}

// A base's CMR packets carry its flags in their status byte (low battery,
// low memory, roving, a new base): relayed by the field book between its
// lines, each reaches the board whatever its status, and each line is
// served, as on the radio's link.
TEST_F(FieldBookLines, ACmrPacketOfAnyStatusIsAFrame) {
    std::mt19937 random(2);
    for (const uint8_t status : {0x02, 0x40, 0x80, 0xC2}) {
        Bytes stream;
        Gots expected;
        for (int i = 0; i < 100; ++i) {
            Bytes data(8 + random() % 200, '\0');
            for (char& byte : data) {
                byte = static_cast<char>(random());
            }
            const Bytes packet = CmrPacket(i % 2 == 0 ? 0x93 : 0x94, data, status);
            const Bytes line = "disk d" + std::to_string(i) + "\r\n";
            stream += packet + Framed(Trimmed(line));
            expected.push_back({"DATA4", packet});
            expected.push_back({"CMD8.0", line});
        }
        for (const int devt : {DEVT_BLUE, DEVT_WIFI, DEVT_RADIO}) {
            Gots got = Parse(devt, stream);
            if (!FieldBook(devt)) {
                std::erase_if(got, [](const Got& g) { return g.kind != "DATA4"; });
                std::erase_if(expected, [](const Got& g) { return g.kind != "DATA4"; });
            }
            EXPECT_EQ(expected, got) << "status " << static_cast<int>(status) << " on " << devt;
        }
    }
}

// Feeds the stream whole or in pieces, then lets the link stay quiet, as a
// field book's channel tells it once no byte came for a moment, until a
// frame kept for its rest is given up.
Gots ParseThenQuiet(const Bytes& stream, size_t piece) {
    CKvnsParser parser(DEVT_WIFI);
    const size_t step = piece == 0 ? stream.size() : piece;
    for (size_t at = 0; at < stream.size(); at += step) {
        parser.PutData(stream.data() + at, static_cast<int>(std::min(step, stream.size() - at)));
    }
    QuietUntilGivenUp(parser);
    return Drain(parser);
}

// What a damaged frame's bytes hold runs nothing and is seldom answered (a
// line found within the bytes it claimed, a line feed and a word among
// them, is refused; its bytes past where a damaged length said it ended are
// where the app's lines begin, and the command answers a keyword it does
// not know): a frame whose check fails, its bytes up to each line feed
// among them; a lead byte damaged into a letter. A binary log's header claiming more than any log
// holds, with a line feed and a command among the bytes it claimed: the
// command runs not; it is refused, as the app's command written right
// behind frame bytes is, which it cannot be told from. The line written
// behind the frame with its own line end is served, or refused where a
// damaged length claimed it.
TEST_F(FieldBookLines, NothingOfADamagedFrameRunsOrIsAnswered) {
    Frames frames(DEVT_WIFI);
    std::mt19937 random(4);
    std::vector<Bytes> damaged;
    for (int i = 0; i < 4000; ++i) {
        Bytes frame = frames.Whole(static_cast<Kind>(i % 3));
        frame[3 + random() % (frame.size() - 3)] ^= static_cast<char>(1U << (random() % 8));
        damaged.push_back(frame);
    }
    Bytes lead = frames.Whole(Kind::kRtcm3);
    lead[0] = 'a';
    damaged.push_back(lead);
    Bytes claim = BinlogFrame(Binlog::kGnssb, 42, "", 28628).substr(0, 28);
    claim[5] = '\n';
    const Bytes line = "\r\ndisk d1\r\n";
    const Got served{"CMD8.0", "disk d1\r\n"};
    const Got refused{"CMD8.2", "disk d1\r\n"};
    size_t others = 0;
    size_t refusals = 0;
    size_t strays = 0;  // answers to what the frames' bytes hold
    std::string first;
    for (const Bytes& frame : damaged) {
        const bool claimed = frame.size() + 2 < ClaimedLength(frame + line, 0);
        refusals += claimed ? 1 : 0;
        for (const size_t piece : {size_t{0}, size_t{1}}) {
            Gots got = ParseThenQuiet(frame + line, piece);
            strays += static_cast<size_t>(std::erase_if(got, [&](const Got& g) {
                return g.bytes != refused.bytes &&
                       (g.kind == "CMD8.2" ||
                        (g.kind == "CMD8.0" && !fieldbook::IsCommandWord(Trimmed(g.bytes).substr(0, g.bytes.find(' ')))));
            }));
            if (got != Gots{claimed ? refused : served}) {
                ++others;
                first = first.empty() ? testing::PrintToString(frame) + ":" + Listed(got) : first;
            }
        }
    }
    EXPECT_EQ(0u, others) << "the first " << first;
    EXPECT_GT(refusals, 0u);
    EXPECT_LE(strays, damaged.size() / 200) << "of " << 2 * damaged.size() << " frames parsed";
    const Gots claimed = ParseThenQuiet(claim + "devinfo\r\n" + Bytes(40, '\x01') + line, 1);
    EXPECT_EQ(Gots({{"CMD8.2", "devinfo\r\n"}, served}), claimed) << Listed(claimed);
}

// A relay that joins a stream in the middle of a frame, behind a line: the
// bytes in front of its first whole frame run nothing and are seldom
// answered (where they read as a person's text behind a line feed, a word
// typed in any script and a blank, the command answers a keyword it does
// not know: one join in twenty at most), the whole frames behind reach the
// board, and the lines behind are served.
TEST_F(FieldBookLines, ARelayJoinedMidFrameRunsNothingOfTheFrontBytes) {
    Frames frames(DEVT_WIFI);
    std::mt19937 random(6);
    size_t differ = 0;
    size_t answered = 0;
    std::string first;
    for (int session = 0; session < 400; ++session) {
        const auto kind = static_cast<Kind>(session % 3);
        const Bytes joined = frames.Whole(kind);
        const Bytes tail = joined.substr(1 + random() % (joined.size() - 1));
        const Bytes whole = frames.Whole(kind);
        const Bytes stream = Framed("disk d1") + tail + whole + Framed("disk d2");
        const Gots expected = {
            {"CMD8.0", "disk d1\r\n"}, FrameMessage(kind, whole, DEVT_WIFI), {"CMD8.0", "disk d2\r\n"}};
        for (const size_t piece : {size_t{0}, size_t{1}}) {
            Gots got = ParseThenQuiet(stream, piece);
            const auto unknownKeyword = [](const Got& g) {
                return g.kind == "CMD8.0" && !fieldbook::IsCommandWord(Trimmed(g.bytes).substr(0, g.bytes.find(' ')));
            };
            answered += static_cast<size_t>(std::erase_if(got, [&](const Got& g) { return g != expected.front() && unknownKeyword(g); }));
            if (got != expected) {
                ++differ;
                first = first.empty() ? testing::PrintToString(tail) + ":" + Listed(got) : first;
            }
        }
    }
    EXPECT_EQ(0u, differ) << "the first " << first;
    EXPECT_LE(answered, 50u) << "of 800 joins";
}

// A damaged header relayed on a field book's link (an RTCM 3 frame's of
// length 1023, a CMR packet's of 255, a binary log's of 8000) is kept for
// its rest once the link goes quiet: the line written within the bytes it
// claims waits, and is refused once its rest has not come within the time
// a pause may take; the lines after are served at once.
TEST_F(FieldBookLines, AFrameStillShortWhenTheLinkGoesQuietHoldsTheLineWithinItsClaimUntilGivenUp) {
    const Bytes headers[] = {Bytes("\xD3\x03\xFF", 3), Bytes("\x02\x00\x93\xFF", 4),
                             BinlogFrame(Binlog::kGnssb, 42, "", 8000).substr(0, 28)};
    const Got devinfo{"CMD8.0", "devinfo\r\n"};
    for (const Bytes& header : headers) {
        for (const int devt : {DEVT_BLUE, DEVT_WIFI}) {
            CKvnsParser parser(devt);
            const Bytes written = Framed("devinfo") + header + Framed("disk");
            parser.PutData(written.data(), Len(written));
            EXPECT_EQ(Gots{devinfo}, Drain(parser)) << testing::PrintToString(header);
            EXPECT_TRUE(parser.Waits().frame.has_value()) << testing::PrintToString(header);
            parser.LinkQuiet(QuietAt(std::chrono::milliseconds(400)));
            EXPECT_FALSE(parser.Waits().frame.has_value()) << testing::PrintToString(header);
            EXPECT_TRUE(parser.Waits().rest) << testing::PrintToString(header);
            EXPECT_EQ(Gots{}, Drain(parser)) << testing::PrintToString(header);
            parser.LinkQuiet(QuietAt(std::chrono::milliseconds(400) + CKvnsParser::kRestWait - std::chrono::milliseconds(1)));
            EXPECT_EQ(Gots{}, Drain(parser)) << testing::PrintToString(header);
            parser.LinkQuiet(QuietAt(std::chrono::milliseconds(400) + CKvnsParser::kRestWait));
            EXPECT_FALSE(parser.Waits().Any()) << testing::PrintToString(header);
            EXPECT_EQ(Gots({{"CMD8.2", "disk\r\n"}}), Drain(parser)) << testing::PrintToString(header);
            for (int line = 0; line < 300; ++line) {
                parser.PutData(Framed("devinfo").data(), Len(Framed("devinfo")));
                ASSERT_EQ(Gots{devinfo}, Drain(parser)) << testing::PrintToString(header) << " line " << line;
            }
        }
    }
    CKvnsParser line(DEVT_BLUE);
    line.PutData("devin", 5);
    EXPECT_FALSE(line.Waits().frame.has_value()) << "a line waits for its LF, not for a frame";
}

// An app relaying a stream from a phone writes what it reads: a frame whose
// pieces come a pause apart (a retransmission on a cellular link) is whole
// when its rest comes, whatever the link's quiet made of its first piece
// meanwhile, and the line behind it is served. Each kind, cut after each
// byte, the rest alone or with the line in one write.
TEST_F(FieldBookLines, AFrameTornByAPauseIsWholeWhenItsRestComes) {
    Frames frames(DEVT_WIFI);
    const Got devinfo{"CMD8.0", "devinfo\r\n"};
    std::vector<std::string> differ;
    for (const Kind kind : {Kind::kRtcm3, Kind::kCmr, Kind::kBinary}) {
        const Bytes frame = frames.Whole(kind);
        for (size_t cut = 1; cut < frame.size(); ++cut) {
            CKvnsParser parser(DEVT_WIFI);
            const Bytes first = Framed("disk") + frame.substr(0, cut);
            parser.PutData(first.data(), Len(first));
            for (int pause = 1; pause <= 5 && parser.Waits().frame.has_value(); ++pause) {
                parser.LinkQuiet(QuietAt(pause * std::chrono::milliseconds(400)));
            }
            const Bytes rest = frame.substr(cut) + "devinfo\r\n";
            parser.PutData(rest.data(), Len(rest));
            const Gots expected = {{"CMD8.0", "disk\r\n"}, FrameMessage(kind, frame, DEVT_WIFI), devinfo};
            if (const Gots got = Drain(parser); got != expected) {
                differ.push_back(testing::PrintToString(frame.substr(0, 4)) + " cut at " + std::to_string(cut) + ":" +
                                 Listed(got));
            }
        }
    }
    EXPECT_TRUE(differ.empty()) << differ.size() << " differ, the first " << (differ.empty() ? "" : differ.front());
}

}  // namespace
}  // namespace iobase_test
