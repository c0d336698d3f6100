// A field book's link, byte by byte as the app sent it: no byte within the
// length a frame claims runs as a line (a base's text message holding
// command lines, relayed whole, damaged or torn; a damaged length claiming
// into the app's own line), every line where the app's lines begin is the
// app's whatever it spells, a frame torn by pauses is found against the
// false starts within it and the app's lines written in its pause, a
// header-only RTCM 2 message is a frame, and a steady trickle cuts no frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "frame_builders.h"
#include "iobase/fieldbook_words.h"
#include "iobase/kvns_parser.h"
#include "iobase/link_quiet.h"
#include "iobase/rtk_types.h"
#include "kvns_parser_helpers.h"

namespace iobase_test {
namespace {

using Gots = std::vector<Got>;
using namespace std::chrono_literals;

constexpr int kFieldBooks[] = {DEVT_WIFI, DEVT_BLUE};

// The line as the field book writes it: CR LF, the line, CR LF.
Bytes Framed(const Bytes& line) { return "\r\n" + line + "\r\n"; }

Got Served(const Bytes& line) { return {"CMD8.0", line + "\r\n"}; }
Got Refused(const Bytes& line) { return {"CMD8.2", line + "\r\n"}; }

// A base's text message: RTCM 3 type 1029 of station 7, its text in UTF-8.
Bytes TextMessage(const Bytes& text) {
    Bytes payload;
    uint64_t bits = 0;
    int held = 0;
    const auto put = [&](uint64_t value, int count) {
        bits = bits << count | (value & ((uint64_t{1} << count) - 1));
        for (held += count; held >= 8; held -= 8) {
            payload += static_cast<char>(bits >> (held - 8));
        }
    };
    put(1029, 12);
    put(7, 12);
    put(60000, 16);
    put(3600, 17);
    put(text.size(), 7);
    put(text.size(), 8);
    for (const char c : text) {
        put(static_cast<uint8_t>(c), 8);
    }
    return Rtcm3Frame(payload);
}

// What a base's note may hold: line breaks, and lines that begin with
// command words (a save among them).
const Bytes kNote = "Base moved\r\ndebugcmd config INJ=1\r\nstart\r\nend\r\nmode base\r\n";

// Whether a message runs a line of the note.
bool RunsTheNote(const Got& got) { return got.kind == "CMD8.0" && kNote.find(Trimmed(got.bytes)) != Bytes::npos; }

// Feeds the pieces, the link quiet for the given seconds after each but the
// last, told as the channel tells it; then quiet until a frame kept for its
// rest is given up.
Gots FeedWithPauses(int devt, const std::vector<Bytes>& pieces, const std::vector<double>& pauses) {
    CKvnsParser parser(devt);
    LinkQuietTimer timer(400ms);
    auto now = LinkQuietTimer::Clock::time_point{} + 1h;
    for (size_t i = 0; i < pieces.size(); ++i) {
        parser.PutData(pieces[i].data(), Len(pieces[i]));
        timer.BytesGiven(parser, now);
        const auto next = now + std::chrono::duration_cast<LinkQuietTimer::Clock::duration>(
                                    std::chrono::duration<double>(i < pauses.size() ? pauses[i] : 10.0));
        while (timer.Due() <= next) {
            timer.Serve(parser, timer.Due());
        }
        now = next;
    }
    EXPECT_FALSE(parser.Waits().Any());
    return Drain(parser);
}

class FieldBookClaims : public QuietLog {};

// A base's text message whose text holds command lines, relayed between the
// app's lines: whole, with a bit of its text or CRC changed, cut, and torn
// by a pause of 0.5 to 1.9 s right behind its command lines (a caster
// stalling mid-frame): nothing of its text runs; whole or torn it reaches
// the board; the app's lines are served.
TEST_F(FieldBookClaims, NothingOfATextMessageRuns) {
    const Bytes message = TextMessage(kNote);
    const size_t behindCommands = message.find("mode base\r\n") + 11;
    Bytes badCrc = message;
    badCrc.back() = static_cast<char>(badCrc.back() ^ 0x10);
    Bytes badText = message;
    badText[message.find("Base")] ^= 0x01;
    for (const int devt : kFieldBooks) {
        for (const Bytes& damaged : {badCrc, badText}) {
            const Gots got = Parse(devt, Framed("devinfo") + damaged + Framed("disk"));
            EXPECT_EQ(0, std::ranges::count_if(got, RunsTheNote)) << Listed(got);
            EXPECT_EQ(1, std::ranges::count(got, Served("devinfo"))) << Listed(got);
            EXPECT_EQ(1, std::ranges::count(got, Served("disk"))) << Listed(got);
        }
        for (const double pause : {0.5, 0.9, 1.4, 1.9}) {
            const Gots got = FeedWithPauses(
                devt, {Framed("devinfo") + message.substr(0, behindCommands), message.substr(behindCommands) + Framed("disk")},
                {pause});
            EXPECT_EQ(Gots({Served("devinfo"), {"DATA2", message}, Served("disk")}), got)
                << "torn by " << pause << " s:" << Listed(got);
        }
        const Gots cut = FeedWithPauses(devt, {Framed("devinfo") + message.substr(0, behindCommands), Framed("disk")}, {2.5});
        EXPECT_EQ(0, std::ranges::count_if(cut, RunsTheNote)) << Listed(cut);
        EXPECT_EQ(Served("disk"), cut.back()) << Listed(cut);
    }
}

// Behind a frame whose damaged length claims 1 to 20 bytes into the app's
// line written right behind it (`note abcgnssrst`, `restart now`,
// `gpsmode 1`, with and without its line end in front): no tail of the line
// runs, whatever the claimed end lands on (`gnssrst`, `start`, `mode`); the
// line behind is answered, refused where the claim reaches it.
TEST_F(FieldBookClaims, ACommandWordWithinTheAppsLineNeverBeginsOne) {
    const Bytes lines[] = {"note abcgnssrst", "restart now", "gpsmode 1", "abcgnssrst"};
    size_t tails = 0;
    std::string first;
    for (const Bytes& line : lines) {
        for (const bool framed : {false, true}) {
            const Bytes written = (framed ? Framed(line) : line + "\r\n") + Framed("devinfo");
            for (int more = 1; more <= 20; ++more) {
                Bytes rtcm3 = Rtcm3Frame(Rtcm3Payload(1005, 19));
                rtcm3[2] = static_cast<char>(rtcm3[2] + more);
                Bytes cmr = CmrPacket(0x93, Bytes(24, '\x11'));
                cmr[3] = static_cast<char>(cmr[3] + more);
                for (const Bytes& frame : {rtcm3, cmr}) {
                    for (const int devt : kFieldBooks) {
                        const Gots got = Parse(devt, frame + written, 1);
                        const bool ranATail = std::ranges::any_of(got, [&](const Got& g) {
                            return g.kind == "CMD8.0" && g != Served(line) && g != Served("devinfo");
                        });
                        tails += ranATail ? 1 : 0;
                        if (ranATail && first.empty()) {
                            first = line + " claimed " + std::to_string(more) + " more:" + Listed(got);
                        }
                        EXPECT_TRUE(got.back() == Served("devinfo") || got.back() == Refused("devinfo")) << Listed(got);
                    }
                }
            }
        }
    }
    EXPECT_EQ(0u, tails) << "the first " << first;
}

// A line the app writes in a torn frame's pause (an app polling while its
// stream stalls mid-frame), in front of the link's quiet, behind it, or in
// one write with the frame's rest: the frame reaches the board whole
// without the line's bytes, and the line, written within the bytes the
// frame claims, is refused (served, where it came before the quiet and
// past the end the frame's first bytes and the line's made it claim, taken
// then for the line behind a damaged frame). Each kind, torn at several
// places.
TEST_F(FieldBookClaims, ALineWrittenInATornFramesPauseIsRefusedAndTheFrameWhole) {
    const Bytes frames[] = {RecordingFrames()[3], CmrPacket(0x93, Bytes(120, '\x42')), Korvan(1100, Bytes(300, '\x17'))};
    std::vector<std::string> differ;
    for (const Bytes& frame : frames) {
        for (const size_t cut : {size_t{12}, frame.size() / 2, frame.size() - 2}) {
            const Bytes first = Framed("disk") + frame.substr(0, cut);
            const Bytes rest = frame.substr(cut) + Framed("mask");
            for (const Bytes& poll : {Framed("devinfo"), Bytes("devinfo\r\n")}) {
                const struct {
                    std::vector<Bytes> pieces;
                    std::vector<double> pauses;
                    bool pollBeforeQuiet;
                } orders[] = {
                    {{first + poll, rest}, {1.2}, true},
                    {{first, poll, rest}, {0.6, 0.6}, false},
                    {{first, poll + rest}, {1.0}, false},
                    {{first, poll, rest}, {0.1, 1.1}, true},
                };
                const Got whole{frame[0] == '\xD3' ? "DATA2" : frame[0] == '\x02' ? "DATA4" : "KORVAN", frame};
                for (const auto& [pieces, pauses, pollBeforeQuiet] : orders) {
                    const Gots got = FeedWithPauses(DEVT_WIFI, pieces, pauses);
                    Gots others = got;
                    std::erase(others, whole);
                    const bool polled = others.size() == 3 && (others[1] == Refused("devinfo") ||
                                                               (others[1] == Served("devinfo") && pollBeforeQuiet));
                    if (std::ranges::count(got, whole) != 1 || !polled || others[0] != Served("disk") ||
                        others[2] != Served("mask")) {
                        differ.push_back(testing::PrintToString(frame.substr(0, 3)) + " cut at " + std::to_string(cut) +
                                         ", " + std::to_string(pieces.size()) + " writes:" + Listed(got));
                    }
                }
            }
        }
    }
    EXPECT_TRUE(differ.empty()) << differ.size() << " differ, the first " << (differ.empty() ? "" : differ.front());
}

class FieldBookLineStarts : public QuietLog {};

// Where the app's lines begin (the link's first byte, behind a line feed,
// behind a whole frame, behind one whose check alone failed), a line is the
// app's whatever it spells, served for the command to answer: a keyword it
// does not know (one within which a command word stands among them), text
// in another script, a value holding a control byte.
TEST_F(FieldBookLineStarts, AreTheAppsLinesWhateverTheySpell) {
    const Bytes lines[] = {"Devinf",        "x",          "abc1",          "1234",
                           "T\xC3\xAAte",   "T\xEAte",    "gpsmode 1",     "restart now",
                           "debugcmd config ST_pass=ab\x01z", "debugcmd config ST_pass=ab\x07z",
                           "debugcmd config ST_pass=ab\x1Bz", "debugcmd config ST_pass=ab\x7Fz"};
    Bytes damaged = RecordingFrames()[5];
    damaged[damaged.size() / 2] ^= 0x04;
    const Bytes befores[] = {"", Framed("mask"), RecordingFrames()[5], damaged};
    for (const int devt : kFieldBooks) {
        for (const Bytes& before : befores) {
            for (const Bytes& line : lines) {
                for (const Bytes& written : {line + "\r\n", Framed(line)}) {
                    Gots got = Parse(devt, before + written + Framed("devinfo"));
                    std::erase_if(got, [](const Got& g) { return g.kind == "DATA2" || g == Served("mask"); });
                    EXPECT_EQ(Gots({Served(line), Served("devinfo")}), got)
                        << testing::PrintToString(before.substr(0, 4)) << " " << testing::PrintToString(written)
                        << " on " << devt << ":" << Listed(got);
                }
            }
        }
    }
}

class TornFrames : public QuietLog {};

// A frame of the longest RTCM 3 length, torn by a pause at each of its
// bytes, and frames torn twice: found whole once their rest comes within
// the time a pause may take, whatever false starts lie within their bytes;
// the lines around served.
TEST_F(TornFrames, AreFoundWhereverPausesTearThem) {
    std::mt19937 random(11);
    Bytes payload(1023, '\0');
    for (char& byte : payload) {
        byte = static_cast<char>(random() % 4 == 0 ? 0xD3 : random() % 3 == 0 ? 0x00 : random());
    }
    const Bytes frame = Rtcm3Frame(payload);
    const Gots expected = {Served("disk"), {"DATA2", frame}, Served("devinfo")};
    size_t lost = 0;
    std::string first;
    for (size_t cut = 1; cut < frame.size(); ++cut) {
        const Gots got = FeedWithPauses(DEVT_WIFI, {Framed("disk") + frame.substr(0, cut), frame.substr(cut) + Framed("devinfo")},
                                        {0.4 + static_cast<double>(cut % 17) / 10});
        lost += got != expected ? 1 : 0;
        first = first.empty() && got != expected ? std::to_string(cut) + ":" + Listed(got) : first;
    }
    const std::vector<Bytes> recorded = RecordingFrames();
    for (int i = 0; i < 600; ++i) {
        const Bytes& torn = recorded[static_cast<size_t>(i) % recorded.size()];
        const size_t one = 1 + random() % (torn.size() - 2);
        const size_t two = one + 1 + random() % (torn.size() - one - 1);
        const Gots got = FeedWithPauses(DEVT_BLUE,
                                        {Framed("disk") + torn.substr(0, one), torn.substr(one, two - one),
                                         torn.substr(two) + Framed("devinfo")},
                                        {0.5 + (random() % 15) / 10.0, 0.5 + (random() % 15) / 10.0});
        const Gots want = {Served("disk"), {"DATA2", torn}, Served("devinfo")};
        lost += got != want ? 1 : 0;
        first = first.empty() && got != want ? "twice at " + std::to_string(one) + ", " + std::to_string(two) + ":" + Listed(got) : first;
    }
    EXPECT_EQ(0u, lost) << "the first " << first;
}

// A frame whose rest comes 2 s after its link went quiet is found; one
// whose rest comes later is given up, the line written within it refused,
// and what comes after read afresh.
TEST_F(TornFrames, WaitForTheirRestAsLongAsAPauseMayTake) {
    const Bytes frame = RecordingFrames()[7];
    const size_t cut = frame.size() / 2;
    const Gots found = FeedWithPauses(DEVT_WIFI, {frame.substr(0, cut), frame.substr(cut) + Framed("devinfo")}, {2.39});
    EXPECT_EQ(Gots({{"DATA2", frame}, Served("devinfo")}), found) << Listed(found);
    const Gots late = FeedWithPauses(DEVT_WIFI, {frame.substr(0, cut) + Framed("disk"), Framed("devinfo")}, {2.41});
    EXPECT_EQ(Gots({Refused("disk"), Served("devinfo")}), late) << Listed(late);
}

class LinkQuiet : public QuietLog {};

// A frame torn by a pause whose next bytes come just before the time it is
// waited for runs out, bytes still coming when it is due, and its last ones
// after another pause: its own bytes show its rest is coming, so it waits
// on from then, and is whole; the app's line behind it is served.
TEST_F(LinkQuiet, AFrameWhoseOwnBytesStillComeWhenItIsDueWaitsOn) {
    Bytes payload;
    for (size_t i = 0; i < 300; ++i) {
        payload += static_cast<char>(i * 37 % 256);
    }
    const Bytes frame = Rtcm3Frame(payload);
    for (const int devt : kFieldBooks) {
        const Gots got = FeedWithPauses(
            devt, {frame.substr(0, 100), frame.substr(100, 100), frame.substr(200) + Framed("disk")}, {2.1, 1.9});
        EXPECT_EQ(1, std::ranges::count(got, Got{"DATA2", frame})) << Listed(got);
        EXPECT_EQ(1, std::ranges::count(got, Served("disk"))) << Listed(got);
    }
}

// The frames of a recording written back to back in a steady trickle (100
// bytes every 20 ms; 10 bytes every 20 ms): every read ends within some
// frame, but each arrives within the cut-off counted from its own lead
// byte, so none is cut, and each reaches the board. A frame that takes
// longer than the cut-off is kept when cut, and whole when its rest comes.
TEST_F(LinkQuiet, ASteadyTrickleCutsNoFrame) {
    const std::vector<Bytes> recorded = RecordingFrames();
    for (const size_t write : {size_t{100}, size_t{10}}) {
        Bytes stream;
        Gots expected;
        for (size_t i = 0; i < 600; ++i) {
            const Bytes& frame = recorded[i % recorded.size()];
            if (write == 10 && frame.size() > 700) {
                continue;  // at 500 B/s a frame of 800 bytes takes the cut-off's 1.6 s
            }
            stream += frame;
            expected.push_back({"DATA2", frame});
        }
        const Bytes slow = TextMessage(Bytes(120, 'a') + kNote + Bytes(800, 'b'));
        stream += slow;
        expected.push_back({"DATA2", slow});
        CKvnsParser parser(DEVT_WIFI);
        LinkQuietTimer timer(400ms);
        auto now = LinkQuietTimer::Clock::time_point{} + 1h;
        size_t cuts = 0;
        for (size_t at = 0; at < stream.size(); at += write) {
            parser.PutData(stream.data() + at, static_cast<int>(std::min(write, stream.size() - at)));
            timer.BytesGiven(parser, now);
            now += 20ms;
            for (; timer.Due() <= now; ++cuts) {
                timer.Serve(parser, timer.Due());
            }
        }
        EXPECT_EQ(write == 10 ? 1u : 0u, cuts) << "writes of " << write;
        EXPECT_EQ(expected, Drain(parser)) << "writes of " << write;
    }
}

}  // namespace
}  // namespace iobase_test
