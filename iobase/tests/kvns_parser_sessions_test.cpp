// An app's sessions on a field book's link, made at random with the kind of
// every byte known: its command lines (values of letters, digits, words and
// other scripts) and the correction frames it relays between them (RTCM 3,
// CMR of any status, the maker's frames, RTCM 2 runs), whole, cut,
// bit-damaged, length- or lead-damaged, joined mid-frame or torn by a
// pause, written at once, in pieces or byte by byte with the link going
// quiet between writes. Every byte must be read as the kind the app sent it
// as.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devutil/korvan_msg_helper.h"
#include "fieldbook_oracle.h"
#include "fieldbook_sessions.h"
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

// What the judge rests on, against the independent extractors: each whole
// frame is one frame of its kind, each frame damaged on purpose none; lines
// hold no control byte and at most 1023 characters; the writes cover the
// session in order; a torn frame holds one pause the link goes quiet in, of
// at most 2 s, a whole one none.
TEST_F(FieldBookSessions, HoldWhatTheyClaim) {
    const fieldbook::SessionMaker maker;
    for (uint64_t i = 0; i < 200; ++i) {
        const fieldbook::Session s = maker.Make(DEVT_WIFI, fieldbook::SessionSeed(kSeed, i));
        SCOPED_TRACE(fieldbook::Show(s, {}, {}));
        for (const fieldbook::Frame& f : s.frames) {
            const Bytes frame = s.bytes.substr(f.begin, f.end - f.begin);
            const fieldbook::UnitKind kind = s.units[f.unit].kind;
            // An RTCM 2 message alone may not tell its polarity: it is one of
            // the recording's, which the extractor found in their stream. The
            // CMR extractor takes status 0 alone.
            if (kind == fieldbook::UnitKind::kRtcm2) {
                EXPECT_GT(std::ranges::count(maker.Rtcm2Messages(), frame), 0) << "message at " << f.begin;
            } else if (kind == fieldbook::UnitKind::kCmr && frame[1] != 0) {
                EXPECT_TRUE(fieldbook::FrameChecks(kind, frame)) << "packet at " << f.begin;
            } else {
                EXPECT_EQ(1u, Extracted(kind, frame).size()) << "frame at " << f.begin;
            }
        }
        for (const fieldbook::Unit& u : s.units) {
            const Bytes bytes = s.bytes.substr(u.begin, u.end - u.begin);
            if (u.kind == fieldbook::UnitKind::kLine) {
                EXPECT_TRUE(
                    std::ranges::none_of(bytes, [](char c) { return c != '\r' && c != '\n' && c >= 0 && c < 0x20; }));
                EXPECT_TRUE(bytes.ends_with("\r\n") && bytes.find_first_not_of("\r\n") <= 2);
                EXPECT_LE(fieldbook::Bytes(bytes).erase(0, bytes.find_first_not_of("\r\n")).size(), 1025u);
            } else if (u.fate != fieldbook::Fate::kWhole && u.fate != fieldbook::Fate::kTorn &&
                       u.fate != fieldbook::Fate::kJoined && u.kind != fieldbook::UnitKind::kRtcm2) {
                EXPECT_TRUE(Extracted(u.kind, bytes).empty()) << "unit at " << u.begin;
            }
            const uint8_t line = u.kind == fieldbook::UnitKind::kLine ? 1 : 0;
            EXPECT_TRUE(std::all_of(s.lineByte.begin() + static_cast<ptrdiff_t>(u.begin),
                                    s.lineByte.begin() + static_cast<ptrdiff_t>(u.end),
                                    [&](uint8_t b) { return b == line; }))
                << "unit at " << u.begin;
        }
        ASSERT_FALSE(s.writes.empty());
        EXPECT_EQ(s.bytes.size(), s.writes.back().end);
        for (size_t w = 1; w < s.writes.size(); ++w) {
            EXPECT_LT(s.writes[w - 1].end, s.writes[w].end);
        }
        for (const fieldbook::Frame& f : s.frames) {
            const auto pauses = std::ranges::count_if(s.writes, [&](const fieldbook::Write& w) {
                return w.end > f.begin && w.end < f.end && w.gap >= 0.4 && w.gap <= 2.0;
            });
            EXPECT_EQ(f.torn ? 1 : 0, pauses) << "frame at " << f.begin;
        }
    }
}

// Thousands of sessions on Wi-Fi and Bluetooth: no frame byte runs as a
// command, every line answered once under its own name and served where
// it must be, every whole frame found (torn ones too), no line byte to the
// board, and few answers to lines never sent.
TEST_F(FieldBookSessions, ReadEveryByteAsTheKindTheAppSentItAs) {
    const fieldbook::SessionMaker maker(kShortSessions);
    const fieldbook::Campaign campaign =
        fieldbook::RunSessions(maker, {DEVT_WIFI, DEVT_BLUE}, kSessionsPerLink, kSeed, kShownSessions);
    EXPECT_TRUE(campaign.tally.GoalMisses().empty()) << campaign.Summary() << "the first sessions that fall short:\n"
                                                     << Joined(campaign.shown);
}

}  // namespace
}  // namespace iobase_test
