// An app's sessions on a field book's link, made at random with the kind of
// every byte known: its command lines (values of letters, digits, words and
// other scripts; first words that are no command; control bytes in values)
// and the correction frames it relays between them (RTCM 3, a base's text
// messages holding command lines, CMR of any status, the maker's frames,
// RTCM 2 runs with header-only messages), whole, cut, bit-damaged, length-
// or lead-damaged, joined mid-frame, torn by one or more pauses, by a slow
// trickle or around a line written in the pause, written at once, in
// pieces, byte by byte or in a steady trickle with the link going quiet
// between writes. Every byte must be read as the kind the app sent it as.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "devutil/korvan_msg_helper.h"
#include "fieldbook_oracle.h"
#include "fieldbook_sessions.h"
#include "fieldbook_truth.h"
#include "frame_builders.h"
#include "iobase/cmr_parser.h"
#include "iobase/rtcm3_parser.h"
#include "iobase/rtk_types.h"
#include "kvns_parser_helpers.h"

namespace iobase_test {
namespace {

// Sessions of up to 12 units keep the run within seconds under the
// sanitizers; the benchmark runs longer ones.
constexpr size_t kSessionsPerLink = 1000;
constexpr fieldbook::Knobs kShortSessions{.maxUnits = 12};
constexpr uint64_t kSeed = 0x5EED0F1E1DB00C;
constexpr size_t kShownSessions = 3;

std::string Joined(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) {
        joined += text + "\n";
    }
    return joined;
}

// The frames the independent extractor of the unit's kind finds in bytes.
std::vector<Bytes> Extracted(fieldbook::UnitKind kind, const Bytes& bytes) {
    RecordingParser found;
    switch (kind) {
        case fieldbook::UnitKind::kRtcm3:
            CRtcm3Parser(&found).PutData(bytes.data(), static_cast<unsigned>(bytes.size()));
            return found.rtcm3;
        case fieldbook::UnitKind::kCmr:
            CCmrParser(&found).PutData(bytes.data(), static_cast<unsigned>(bytes.size()));
            return found.cmr;
        default: {
            std::vector<Bytes> frames;
            CKorvanMsgHelper helper;
            unsigned short id = 0;
            const char* payload = nullptr;
            unsigned length = 0;
            for (int got = helper.Parse(bytes.data(), static_cast<unsigned>(bytes.size()), id, &payload, length);
                 got == 1; got = helper.Parse(nullptr, 0, id, &payload, length)) {
                frames.emplace_back(payload == nullptr ? "" : Bytes(payload, length));
            }
            return frames;
        }
    }
}

class FieldBookSessions : public QuietLog {};

// The frame's own bytes: a line written in its pause is none of them.
Bytes OwnBytes(const fieldbook::Session& s, const fieldbook::Frame& f) {
    Bytes bytes = s.bytes.substr(f.begin, f.end - f.begin);
    if (f.holeEnd > f.holeBegin) {
        bytes.erase(f.holeBegin - f.begin, f.holeEnd - f.holeBegin);
    }
    return bytes;
}

// Typed text holds no control byte but those drawn into values, and no line
// feed but the one that ends it.
bool TypedText(const Bytes& text) {
    const size_t end = text.find_first_of("\r\n");
    return end == text.size() - 2 && text.ends_with("\r\n") && std::ranges::none_of(text.substr(0, end), [](char c) {
               return static_cast<uint8_t>(c) < 0x20 && c != '\x01' && c != '\x07' && c != '\x1B';
           });
}

// What the judge rests on, against the independent extractors: each whole
// frame is one frame of its kind (a line written in its pause taken out), a
// header-only RTCM 2 message claims its ten bytes, each frame damaged on
// purpose is none; lines are typed text of at most 1023 characters; only
// lines' bytes are marked so; the writes cover the session in order; and
// the sessions draw every way a line may begin and a frame may arrive,
// text messages and header-only messages.
TEST_F(FieldBookSessions, HoldWhatTheyClaim) {
    const fieldbook::SessionMaker maker;
    std::set<fieldbook::LineStart> starts;
    std::set<fieldbook::Arrival> arrivals;
    size_t headerOnly = 0;
    size_t textLines = 0;
    for (uint64_t i = 0; i < 400; ++i) {
        const fieldbook::Session s = maker.Make(DEVT_WIFI, fieldbook::SessionSeed(kSeed, i));
        SCOPED_TRACE(fieldbook::Show(s, {}, {}));
        for (const fieldbook::Frame& f : s.frames) {
            const Bytes frame = OwnBytes(s, f);
            const fieldbook::UnitKind kind = s.units[f.unit].kind;
            arrivals.insert(f.arrival);
            // An RTCM 2 message alone may not tell its polarity: it is one of
            // the recording's, which the extractor found in their stream, or
            // a header-only one. The CMR extractor takes status 0 alone.
            if (f.HeaderOnly()) {
                ++headerOnly;
                EXPECT_EQ(f.begin + frame.size(), fieldbook::ClaimedEnd(s.bytes, f.begin)) << "message at " << f.begin;
            } else if (kind == fieldbook::UnitKind::kRtcm2) {
                EXPECT_GT(std::ranges::count(maker.Rtcm2Messages(), frame), 0) << "message at " << f.begin;
            } else if (kind == fieldbook::UnitKind::kCmr && frame[1] != 0) {
                EXPECT_TRUE(fieldbook::FrameChecks(kind, frame)) << "packet at " << f.begin;
            } else {
                EXPECT_EQ(1u, Extracted(kind, frame).size()) << "frame at " << f.begin;
            }
        }
        for (const fieldbook::Line& line : s.lines) {
            starts.insert(line.start);
            EXPECT_TRUE(TypedText(line.text)) << "line at " << line.begin;
            EXPECT_LE(line.text.size(), 1025u);
        }
        std::vector<uint8_t> lineBytes(s.bytes.size(), 0);
        for (const fieldbook::Unit& u : s.units) {
            textLines += static_cast<size_t>(u.textLines);
            const Bytes bytes = s.bytes.substr(u.begin, u.end - u.begin);
            if (u.kind == fieldbook::UnitKind::kLine) {
                std::fill(lineBytes.begin() + static_cast<ptrdiff_t>(u.begin),
                          lineBytes.begin() + static_cast<ptrdiff_t>(u.end), 1);
                EXPECT_TRUE(bytes.ends_with("\r\n") && bytes.find_first_not_of("\r\n") <= 2);
            } else if (u.fate != fieldbook::Fate::kWhole && u.fate != fieldbook::Fate::kTorn &&
                       u.fate != fieldbook::Fate::kJoined && u.kind != fieldbook::UnitKind::kRtcm2) {
                EXPECT_TRUE(Extracted(u.kind, bytes).empty()) << "unit at " << u.begin;
            }
        }
        for (const fieldbook::Frame& f : s.frames) {
            std::fill(lineBytes.begin() + static_cast<ptrdiff_t>(f.holeBegin),
                      lineBytes.begin() + static_cast<ptrdiff_t>(f.holeEnd), 1);
        }
        EXPECT_EQ(lineBytes, s.lineByte);
        ASSERT_FALSE(s.writes.empty());
        EXPECT_EQ(s.bytes.size(), s.writes.back().end);
        for (size_t w = 1; w < s.writes.size(); ++w) {
            EXPECT_LT(s.writes[w - 1].end, s.writes[w].end);
        }
    }
    EXPECT_EQ(6u, starts.size());
    EXPECT_EQ(7u, arrivals.size());
    EXPECT_GT(headerOnly, 0u);
    EXPECT_GT(textLines, 0u);
}

// Where a candidate's header says it ends, read from the bytes as they
// stand (the judge's claims rest on it).
TEST_F(FieldBookSessions, ClaimsAreWhatTheHeadersSay) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::optional<size_t> end;
    };
    const Bytes rtcm3 = Rtcm3Frame(Bytes(20, 'x'));
    Bytes korvan;
    CKorvanMsgHelper::Pack("abc", 3, 0x1234, korvan);
    const Bytes binlog = BinlogFrame(Binlog::kGnssb, 42, Bytes(12, 'z'));
    const Bytes rtcm2 = Rtcm2Writer(1).Words(Rtcm2Message(18, {1, 2, 3}));
    const Bytes headerOnly = Rtcm2Writer(2).Words(Rtcm2Message(6, {}));
    Bytes rtcm2Damaged = rtcm2;
    rtcm2Damaged[7] ^= 0x04;
    const Case cases[] = {
        {"an RTCM 3 frame", rtcm3 + "mode 1\r\n", rtcm3.size()},
        {"its length cut, completed by a line's CR", Bytes("\xD3\x00", 2) + "\rmode 1\r\n", 19},
        {"D3 in typed text", "\xD3\r\nmode 1\r\n", std::nullopt},
        {"an RTCM 3 header cut at the link's end", rtcm3.substr(0, 2), std::nullopt},
        {"a CMR packet", CmrPacket(0x93, Bytes(10, 'y'), 0x40), 16},
        {"STX behind no CMR type", Bytes("\x02\x00\x41\x05", 4), std::nullopt},
        {"the maker's frame", korvan, korvan.size()},
        {"the board's log", binlog, binlog.size()},
        {"an RTCM 2 message sent complemented", rtcm2, rtcm2.size()},
        {"a header-only RTCM 2 message behind D29 set", headerOnly + "mode 1\r\n", 10},
        {"an RTCM 2 message whose second word fails its parity", rtcm2Damaged, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.end, fieldbook::ClaimedEnd(c.bytes, 0)) << c.what;
    }
}

// Thousands of sessions on Wi-Fi and Bluetooth: nothing within a frame's
// claimed bytes runs (a text message's lines, a line written in a torn
// frame's pause, a line within a damaged frame's claim), every line where
// the app's lines begin answered once under its own first word whatever it
// spells and served, every whole frame found (torn ones, header-only ones,
// trickled ones too), no line byte to the board, and few answers to lines
// never sent.
TEST_F(FieldBookSessions, ReadEveryByteAsTheKindTheAppSentItAs) {
    const fieldbook::SessionMaker maker(kShortSessions);
    const fieldbook::Campaign campaign =
        fieldbook::RunSessions(maker, {DEVT_WIFI, DEVT_BLUE}, kSessionsPerLink, kSeed, kShownSessions);
    EXPECT_TRUE(campaign.tally.GoalMisses().empty()) << campaign.Summary() << "the first sessions that fall short:\n"
                                                     << Joined(campaign.shown);
}

}  // namespace
}  // namespace iobase_test
