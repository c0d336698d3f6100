#include "fieldbook_truth.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "devutil/korvan_msg_helper.h"
#include "devutil/raw_input.h"
#include "frame_builders.h"

namespace fieldbook {

namespace {

constexpr size_t kRtcm2WordBytes = 5;
constexpr uint32_t kRtcm2Preamble = 0x66;

uint8_t At(std::string_view bytes, size_t i) { return static_cast<uint8_t>(bytes[i]); }

// The 30 bits of the RTCM 2 word in the five 6-of-8 bytes at `at`, the
// first sent on top.
std::optional<uint32_t> Rtcm2Word(std::string_view bytes, size_t at) {
    if (at + kRtcm2WordBytes > bytes.size()) {
        return std::nullopt;
    }
    uint32_t word = 0;
    for (size_t k = 0; k < kRtcm2WordBytes; ++k) {
        const uint8_t c = At(bytes, at + k);
        if ((c & 0xC0) != 0x40) {
            return std::nullopt;
        }
        for (int j = 0; j < 6; ++j) {
            word = word << 1 | ((c >> j) & 1U);
        }
    }
    return word;
}

// The word's data bits as meant, where its parity holds behind a word that
// ended in `last` (D29 and D30).
std::optional<uint32_t> Rtcm2Data(uint32_t word, uint32_t last) {
    const uint32_t data = (word >> 6) ^ ((last & 1) != 0 ? 0xFFFFFFU : 0U);
    if (iobase_test::Rtcm2Parity(last, data) != (word & 0x3F)) {
        return std::nullopt;
    }
    return data;
}

// The data of the words from `at` on that pass their parity as an RTCM 2
// message's, up to `most`: the preamble, sent as is or complemented, tells
// D30 of the word in front of it, and D29 is tried both ways; each word
// behind takes the two parity bits of the one before.
std::vector<uint32_t> Rtcm2Words(std::string_view bytes, size_t at, size_t most) {
    std::vector<uint32_t> words;
    const auto first = Rtcm2Word(bytes, at);
    const uint32_t preamble = first ? *first >> 22 : 0;
    if (preamble != kRtcm2Preamble && preamble != (kRtcm2Preamble ^ 0xFF)) {
        return words;
    }
    const uint32_t d30 = preamble == kRtcm2Preamble ? 0 : 1;
    for (const uint32_t d29 : {0U, 1U}) {  // D29 enters D25, D27 and D30: one way at most passes
        if (const auto data = Rtcm2Data(*first, d29 << 1 | d30)) {
            words.push_back(*data);
        }
    }
    uint32_t last = *first & 3;
    while (!words.empty() && words.size() < most) {
        const auto word = Rtcm2Word(bytes, at + words.size() * kRtcm2WordBytes);
        const auto data = word ? Rtcm2Data(*word, last) : std::nullopt;
        if (!data) {
            break;
        }
        words.push_back(*data);
        last = *word & 3;
    }
    return words;
}

std::optional<size_t> Rtcm2ClaimedEnd(std::string_view bytes, size_t at) {
    const std::vector<uint32_t> header = Rtcm2Words(bytes, at, 2);
    if (header.size() < 2) {
        return std::nullopt;
    }
    return at + (((header[1] >> 3) & 0x1F) + 2) * kRtcm2WordBytes;
}

// An RTCM 2 message is sent in 6-of-8 bytes alone: it claims nothing past
// the first other byte.
size_t Rtcm2Reach(std::string_view bytes, size_t at, size_t end) {
    for (size_t i = at; i < std::min(end, bytes.size()); ++i) {
        if ((At(bytes, i) & 0xC0) != 0x40) {
            return i;
        }
    }
    return end;
}

// The app's text: typed bytes and line ends.
bool IsText(uint8_t c) { return c == '\n' || c == '\t' || c == '\r' || (c >= 0x20 && c != 0x7F); }

// When each write came, in seconds from the session's start.
class Timeline {
public:
    explicit Timeline(const std::vector<Write>& writes) : _writes(writes) {
        _at.reserve(writes.size());
        double now = 0;
        for (const Write& write : writes) {
            _at.push_back(now);
            now += write.gap;
        }
    }

    double ByteTime(size_t byte) const {
        return _at[static_cast<size_t>(std::ranges::upper_bound(_writes, byte, {}, &Write::end) - _writes.begin())];
    }

    // The writes that end between the two bytes: their gaps lie among them.
    std::span<const Write> Between(size_t from, size_t to) const {
        const auto first = std::ranges::upper_bound(_writes, from, {}, &Write::end);
        const auto last = std::ranges::lower_bound(_writes, to, {}, &Write::end);
        return first < last ? std::span<const Write>(first, last) : std::span<const Write>();
    }

    // Where a candidate of the claim stops being held: its claimed end, the
    // session's end (the link stays quiet after it), or where the time its
    // rest is waited for ran out. That time counts from the link's first
    // quiet among its bytes, or from when it was cut off on a trickle, and
    // again from each quiet, or each time it runs out, behind bytes that are
    // no whole lines of the app's text written where a line begins; what
    // comes after it ran out is read afresh.
    size_t HeldTo(std::string_view bytes, size_t lead, size_t end) const {
        const auto first = static_cast<size_t>(std::ranges::upper_bound(_writes, lead, {}, &Write::end) - _writes.begin());
        std::optional<double> keptAt;
        bool came = false;  // bytes since the last quiet
        bool text = true;   // all of them the app's text
        bool lineStart = false;  // the first of them where a line begins
        bool words = false;      // one of them no line end or blank
        uint8_t last = 0;
        // Bytes came that are not the app's whole lines, with words in them,
        // written where a line begins.
        const auto renews = [&] { return came && !(text && words && last == '\n' && lineStart); };
        const auto restart = [&] {
            came = false;
            text = true;
            words = false;
        };
        for (size_t w = first; w < _writes.size(); ++w) {
            const size_t from = w == 0 ? 0 : _writes[w - 1].end;
            if (from >= end) {
                return end;
            }
            if (!keptAt && _at[w] >= _at[first] + kCutOffSeconds) {
                keptAt = _at[first] + kCutOffSeconds;
            }
            // When the wait runs out, bytes of its own since the last quiet
            // renew it.
            while (keptAt && _at[w] >= *keptAt + kGiveUpSeconds - kQuietSeconds) {
                if (!renews()) {
                    return std::max(from, lead + 1);
                }
                *keptAt += kGiveUpSeconds - kQuietSeconds;
                restart();
            }
            for (size_t i = std::max(from, lead); i < std::min(_writes[w].end, end); ++i) {
                if (!came) {
                    lineStart = At(bytes, i) == '\r' || At(bytes, i) == '\n' || (i > lead && At(bytes, i - 1) == '\n');
                }
                came = true;
                text = text && IsText(At(bytes, i));
                words = words || (At(bytes, i) != '\r' && At(bytes, i) != '\n' && At(bytes, i) != ' ');
                last = At(bytes, i);
            }
            if (_writes[w].gap >= kQuietSeconds) {
                if (!keptAt || renews()) {
                    keptAt = _at[w] + kQuietSeconds;
                }
                restart();
            }
            if (w + 1 == _writes.size()) {
                return std::min(_writes[w].end, end);
            }
        }
        return end;
    }

private:
    const std::vector<Write>& _writes;
    std::vector<double> _at;
};

// How a whole frame came. Its rest coming after the time it is waited for
// ran out (a pause past it, or the app's long line trickling in its pause)
// gives it up.
Arrival ArrivalOf(const Frame& f, const Session& s, const Timeline& times) {
    const std::span<const Write> inside = times.Between(f.begin, f.end);
    if (std::ranges::any_of(inside, [](const Write& w) { return w.gap >= kGiveUpSeconds; }) ||
        times.HeldTo(s.bytes, f.begin, f.end) < f.end) {
        return Arrival::kGivenUp;
    }
    if (f.holeEnd > f.holeBegin) {
        return Arrival::kAroundALine;
    }
    const auto quiets = std::ranges::count_if(inside, [](const Write& w) { return w.gap >= kQuietSeconds; });
    if (quiets > 0) {
        return quiets > 1 ? Arrival::kTornSeveral : Arrival::kTorn;
    }
    const double span = times.ByteTime(f.end - 1) - times.ByteTime(f.begin);
    return span >= kCutOffSeconds ? Arrival::kCutOff : span > 0 ? Arrival::kTrickled : Arrival::kAtOnce;
}

// Every candidate in the bytes of no line and of no whole frame a reader
// must find.
std::vector<Claim> Claims(const Session& s, const Timeline& times) {
    std::vector<uint8_t> taken = s.lineByte;
    for (const Frame& f : s.frames) {
        if (f.arrival != Arrival::kGivenUp) {
            std::fill(taken.begin() + static_cast<ptrdiff_t>(f.begin), taken.begin() + static_cast<ptrdiff_t>(f.end),
                      1);
        }
    }
    std::vector<size_t> damaged;
    for (const Unit& unit : s.units) {
        if (unit.damagedAt != std::string::npos) {
            damaged.push_back(unit.damagedAt);
        }
    }
    // A frame checked by its CRC, found whole, ends what was claimed in
    // front of it.
    std::vector<size_t> checkedWhole;
    for (const Frame& f : s.frames) {
        if (f.arrival != Arrival::kGivenUp && std::string_view(f.kind) != "DATA1") {
            checkedWhole.push_back(f.begin);
        }
    }
    std::ranges::sort(checkedWhole);
    std::vector<Claim> claims;
    for (size_t at = 0; at < s.bytes.size(); ++at) {
        if (taken[at] != 0) {
            continue;
        }
        if (const std::optional<size_t> claimed = ClaimedEnd(s.bytes, at)) {
            size_t end = *claimed;
            if (const auto whole = std::ranges::upper_bound(checkedWhole, at); whole != checkedWhole.end()) {
                end = std::min(end, *whole);
            }
            if (s.bytes[at] == 'f' || s.bytes[at] == 'Y') {
                end = Rtcm2Reach(s.bytes, at, end);
            }
            claims.push_back({at, end, std::min(end, times.HeldTo(s.bytes, at, end)),
                              std::ranges::find(damaged, at) != damaged.end()});
        }
    }
    return claims;
}

// A line written in a torn frame's pause that a reader takes for the line
// behind a damaged frame: in an RTCM 2 message's pause, or before the link
// went quiet there, past the end the frame's first piece and the line made
// its length claim.
bool PauseLineMayServe(const Line& line, const Session& s, const Timeline& times) {
    const auto frame = std::ranges::find_if(
        s.frames, [&](const Frame& f) { return f.unit == line.unit && f.holeBegin <= line.begin && line.begin < f.holeEnd; });
    if (frame == s.frames.end()) {
        return false;
    }
    if (std::string_view(frame->kind) == "DATA1") {
        return true;
    }
    const size_t length = frame->end - frame->begin - (frame->holeEnd - frame->holeBegin);
    const std::span<const Write> before = times.Between(frame->begin, line.begin);
    return line.begin >= frame->begin + length &&
           std::ranges::none_of(before, [](const Write& w) { return w.gap >= kQuietSeconds; });
}

LineStart StartOf(const Line& line, const Session& s, const std::vector<size_t>& wholeEnds, const Timeline& times) {
    if (line.start == LineStart::kInPause || line.start == LineStart::kInPauseMayServe) {
        return PauseLineMayServe(line, s, times) ? LineStart::kInPauseMayServe : LineStart::kInPause;
    }
    const size_t at = line.begin;
    const auto covers = [at](const Claim& c) { return c.lead < at && at < c.held; };
    if (std::ranges::any_of(s.claims, [&](const Claim& c) { return c.damaged && covers(c); })) {
        return LineStart::kInClaim;
    }
    const bool begins = at == 0 || s.bytes[at - 1] == '\n' || std::ranges::binary_search(wholeEnds, at) ||
                        std::ranges::any_of(s.claims, [at](const Claim& c) { return c.held == c.end && c.end == at; });
    if (!begins) {
        return LineStart::kGlued;
    }
    return std::ranges::any_of(s.claims, covers) ? LineStart::kInFalseClaim : LineStart::kAppLine;
}

}  // namespace

std::optional<size_t> ClaimedEnd(std::string_view bytes, size_t at) {
    const auto has = [&](size_t n) { return at + n <= bytes.size(); };
    const auto b = [&](size_t i) { return static_cast<size_t>(At(bytes, at + i)); };
    switch (At(bytes, at)) {
        case 0xD3:  // RTCM 3: six reserved bits, a 10-bit length, 3 bytes of CRC
            if (!has(3) || (b(1) & 0xFC) != 0) {
                return std::nullopt;
            }
            return at + ((b(1) & 3) << 8 | b(2)) + 6;
        case 0x02:  // CMR: STX, status, type, length, data, checksum, ETX
            if (!has(4) || (b(2) != 0x93 && b(2) != 0x94)) {
                return std::nullopt;
            }
            return at + b(3) + 6;
        case 0xAA: {  // a header of the length its 4th byte says, data length at 8, CRC-32; no longer than a log
            if (!has(10) || b(1) != 0x44 ||
                !((b(2) == 0xCC && b(3) == CKorvanMsgHelper::kHeaderSize) || b(2) == 0x12)) {
                return std::nullopt;
            }
            const size_t length = b(3) + (b(8) | b(9) << 8);
            if (length > static_cast<size_t>(gnss::kMaxLogLength)) {
                return std::nullopt;
            }
            return at + length + CKorvanMsgHelper::kCrcSize;
        }
        case 'f':
        case 'Y':
            return Rtcm2ClaimedEnd(bytes, at);
        default:
            return std::nullopt;
    }
}

bool Rtcm2Whole(std::string_view bytes, size_t at) {
    const std::optional<size_t> end = Rtcm2ClaimedEnd(bytes, at);
    const size_t words = end ? (*end - at) / kRtcm2WordBytes : 0;
    return end && Rtcm2Words(bytes, at, words).size() == words;
}

void Settle(Session& session) {
    const Timeline times(session.writes);
    std::vector<size_t> wholeEnds;
    for (Frame& f : session.frames) {
        f.arrival = ArrivalOf(f, session, times);
        f.leadAt = times.ByteTime(f.begin);
        f.lastAt = times.ByteTime(f.end - 1);
        if (f.arrival != Arrival::kGivenUp) {
            wholeEnds.push_back(f.end);
        }
    }
    std::ranges::sort(wholeEnds);
    session.claims = Claims(session, times);
    for (Line& line : session.lines) {
        line.start = StartOf(line, session, wholeEnds, times);
    }
}

}  // namespace fieldbook
