#include "iobase/kvns_parser.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>

#include "fieldbook_pieces.h"
#include "iobase/binlog_parser.h"
#include "iobase/cmr_parser.h"
#include "iobase/cutil_checksum.h"
#include "iobase/fieldbook_words.h"
#include "iobase/nmea_parser.h"
#include "iobase/rtcm2_parser.h"
#include "iobase/rtcm3_parser.h"
#include "iobase/rtk_types.h"
#include "iobase/scan_window.h"
#include "kvns_claims.h"
#include "kvns_frame_checks.h"
#include "kvns_frame_fields.h"
#include "kvns_torn_frames.h"
#include "logging/logger_helper.h"
#include "rtcm2_word.h"
#include "rtcm3_bits.h"

static_assert(TornFrames::kWorkStart == CKvnsParser::kSearchBudgetStart, "the step bound counts them alike");

using namespace kvns;

namespace {

enum State { kIdle = 0, kFrame = 3, kRtcm2Candidate = 4, kRtcm2Body = 5, kHeader = 6 };

// A byte arriving while more are held empties the buffer first.
constexpr int kBufferLimit = 8190;
constexpr uint8_t kRtcm2Lead = 0x66;
constexpr uint8_t kRtcm2LeadInverted = 0x59;
constexpr uint8_t kSixOfEightMask = 0xC0;
constexpr uint8_t kSixOfEight = 0x40;
constexpr int kRtcm2WordBits = 30;
constexpr int kRtcm2WordBytes = 3;
constexpr int kRtcm2WordSixOfEight = 5;  // the bytes a word is sent in
// The preamble word and the word with the message's length: a candidate
// whose words passed their parity this far is an RTCM 2 message.
constexpr int kRtcm2HeaderBytes = 2 * kRtcm2WordBytes;
// Candidate bytes before the machine knows whether a preamble was found.
constexpr int kRtcm2PreambleBytes = 5;
constexpr int kRtcm2LeadBytes = 10;
constexpr uint32_t kLastParityBits = 0x3;
constexpr int kMaxChunkHeader = 7;

// The device types whose text lines are field-book command lines.
bool TakesCommandLines(int devt) { return devt == DEVT_BLUE || devt == DEVT_WIFI; }

constexpr bool IsSixOfEight(uint8_t c) { return (c & kSixOfEightMask) == kSixOfEight; }

bool StartsFrame(uint8_t c) { return c == kBinarySync1 || c == kRtcm3Preamble || c == kCmrStx; }

bool StartsRtcm2(uint8_t c) { return c == kRtcm2Lead || c == kRtcm2LeadInverted; }

// Shorter than the shortest message (its two header words), a run of 6-of-8
// bytes that a byte of text ends holds no RTCM 2 message.
constexpr size_t kRtcm2ShortestMessage = 10;

// A letter of an RTCM 2 lead in such a run ("config 1", "abcdef0"): its
// candidate would be rejected by the run's end and leave nothing behind
// (each candidate starts its own register), so it is text. The run's end
// must be there.
[[gnu::noinline]] bool LeadsNoRtcm2(const uint8_t* at, size_t ahead) {
    if (!StartsRtcm2(at[0])) {
        return false;
    }
    for (size_t k = 1; k < std::min(ahead, kRtcm2ShortestMessage); ++k) {
        if (!IsSixOfEight(at[k])) {
            return true;
        }
    }
    return false;
}

// Bytes that end a run of plain text.
struct TextStops {
    bool stop[256] = {};
    constexpr TextStops(std::initializer_list<uint8_t> bytes) {
        for (uint8_t c : bytes) {
            stop[c] = true;
        }
    }
};
// LF and every byte that may start a frame.
constexpr TextStops kTextStops{'\n', kBinarySync1, kRtcm3Preamble, kCmrStx, kRtcm2Lead, kRtcm2LeadInverted};
// LF alone: bytes that may start no frame.
constexpr TextStops kLineEnds{'\n'};
// The lead bytes of frames with a length.
constexpr TextStops kFrameLeads{kBinarySync1, kRtcm3Preamble, kCmrStx};

// Bytes typed text never holds: a frame's.
constexpr auto kNotTyped = [] {
    std::array<bool, 256> notTyped{};
    for (unsigned c = 0; c < 256; ++c) {
        notTyped[c] = !fieldbook::IsTypedByte(static_cast<uint8_t>(c)) && c != '\n';
    }
    return notTyped;
}();

// Whether the register holds a message's first word, the preamble sent as
// is or complemented. Its parity takes the last two parity bits of the word
// in front of it, D29* and D30*, which what came before may not tell (a
// damaged message, the middle of a message a relay joined, text between
// messages): D30* is the preamble's polarity, D29* is tried both ways. The
// word found holds them.
bool PreambleWord(uint32_t& word) {
    constexpr uint32_t kInvertedPreamble = rtcm2::kPreamble ^ 0xFF;
    constexpr uint32_t kD29Star = 1U << 31;
    const uint32_t preamble = rtcm2::RawData(word) >> 16;
    if (preamble != rtcm2::kPreamble && preamble != kInvertedPreamble) {
        return false;
    }
    const uint32_t d30 = preamble == rtcm2::kPreamble ? 0 : rtcm2::kD30Star;
    const uint32_t sent = (word & ~(kD29Star | rtcm2::kD30Star)) | d30;
    for (const uint32_t tried : {sent | (word & kD29Star), sent ^ (word & kD29Star) ^ kD29Star}) {
        if (rtcm2::ParityOk(tried)) {
            word = tried;
            return true;
        }
    }
    return false;
}

}  // namespace

CKvnsParser::CKvnsParser(int devt)
    : CParser(devt, 0),
      _claims(std::make_unique<ClaimedBytes>()),
      _waiting(std::make_unique<WaitingLines>()),
      _rtcm3Parser(std::make_unique<CRtcm3Parser>(this)),
      _rtcm2Parser(std::make_unique<CRtcm2Parser>(this)),
      _cmrParser(std::make_unique<CCmrParser>(this)),
      _gnssbParser(std::make_unique<CGnssbParser>(this)),
      _nmeaParser(std::make_unique<CNmeaParser>(this)),
      _unicParser(std::make_unique<CUnicParser>(this)) {
    static_assert(kBufferSize == gnss::kLogBufferLength);
}

CKvnsParser::~CKvnsParser() = default;

int CKvnsParser::PutData(const char* data, int length) {
    if (data == nullptr || length <= 0) {
        return length;
    }
    _lines = TakesCommandLines(_devt);
    _steps += static_cast<size_t>(length);
    _headerQuietAt.reset();
    if (_truncate) {
        for (int i = 0; i < length; ++i) {
            if (PassChunkByte(static_cast<uint8_t>(data[i]))) {
                _input.Take(data + i, 1);
                StepTaken();
            }
        }
        return length;
    }
    size_t left = static_cast<size_t>(length);
    if (_torn) {
        const size_t taken = CompleteTornFrame(data, left);
        data += taken;
        left -= taken;
    }
    const std::string_view stepped(data, left);
    while (left > 0) {
        if (_input.Empty()) {
            // Nothing held: the bytes are stepped where they are, and only
            // those a frame or line not ended yet holds are copied.
            _input.Lend(data, left);
            StepTaken();
            _input.Keep();
            break;
        }
        const size_t taken = _input.Take(data, Needed(data, left));
        data += taken;
        left -= taken;
        StepTaken();
    }
    if (_torn) {
        _torn->FollowSuspect(_input.ScanAt() - stepped.size(), stepped.data(), stepped.size(), _steps);
    }
    return length;
}

// Of the next bytes, those the bytes held need before they can go, or a
// few more: the rest of a frame of known length, of a frame's header, of a
// line up to its LF; anything else takes them all.
size_t CKvnsParser::Needed(const char* data, size_t left) const {
    if (_state == kFrame) {
        const int total = FrameTotal();
        return std::min(left, total > 0 ? static_cast<size_t>(total - Held()) : static_cast<size_t>(kBinaryHead + 1));
    }
    if (_state == kIdle) {
        const void* lineFeed = std::memchr(data, '\n', left);
        return lineFeed != nullptr ? static_cast<size_t>(static_cast<const char*>(lineFeed) - data) + 1 : left;
    }
    return left;
}

// Every byte taken in and not stepped yet, the bytes of failed candidates
// read again among them.
void CKvnsParser::StepTaken() {
    while (_input.Unscanned() > 0) {
        TakeRun();
        if (_input.Unscanned() > 0) {
            ByteStep(*_input.Ahead());
        }
    }
}

void CKvnsParser::TakeRun() {
    if (_truncate) {
        return;
    }
    const size_t ahead = _input.Unscanned();
    size_t run = 0;
    if (_state == kFrame) {
        // Every byte of a frame of known length but the last only joins it.
        const int total = FrameTotal();
        const int want = total - 1 - FrameSize();
        if (total > 0 && want > 0) {
            run = std::min(ahead, static_cast<size_t>(want));
        }
    } else if (_state == kIdle && Held() <= kBufferLimit) {
        // Plain text up to the next LF or possible frame start only joins the
        // line, as long as the buffer has room.
        size_t limit = std::min(ahead, static_cast<size_t>(kBufferLimit + 1 - Held()));
        const uint64_t at = _input.ScanAt();
        const bool textOnly = at < _textTo;
        if (textOnly) {
            limit = std::min(limit, static_cast<size_t>(_textTo - at));
        }
        const TextStops& stops = textOnly ? kLineEnds : kTextStops;
        const uint8_t* text = _input.Ahead();
        bool notTyped = false;
        while (run < limit && (!stops.stop[text[run]] || LeadsNoRtcm2(text + run, ahead - run))) {
            notTyped |= kNotTyped[text[run]];
            ++run;
        }
        _pieceNotTyped = _pieceNotTyped || notTyped;
    }
    _input.Skip(run);
}

// Bytes that come after a link went quiet may be the rest of a frame kept
// then: whole, it is the frame, handed on in its place in the stream, and
// what was made of its bytes meanwhile goes (the lines found within them
// were its bytes, or the app's written in its pause, which are refused).
size_t CKvnsParser::CompleteTornFrame(const char* data, size_t length) {
    TornFrames::Fed fed = _torn->Feed(data, length, _steps);
    // A whole frame ends what the others claimed in front of it.
    const uint64_t wholeAt = fed.whole ? fed.whole->bytes.begin : UINT64_MAX;
    for (const TornFrames::Span& failed : fed.failed) {
        TornFrameFailed("failed its check", failed.begin, std::min(failed.end, std::max(failed.begin + 1, wholeAt)));
    }
    if (!fed.whole) {
        ReleaseLines();
        return 0;
    }
    const TornFrames::Whole& whole = *fed.whole;
    if (FrameLinePasses()) {
        RTK_LOGD("[TORN]<dev-%d> the rest of a frame short when its link went quiet came: %zu bytes whole%s",
                 static_cast<int>(_devt), whole.frame.size(),
                 whole.gap.end > whole.gap.begin ? ", the lines written in its pause taken out" : "");
    }
    _waiting->WithinWholeFrame(whole.bytes);
    RefuseLinesIn(std::string_view(reinterpret_cast<const char*>(whole.gapBytes.data()), whole.gapBytes.size()),
                  whole.gap.begin, whole.answeredTo);
    _claims->EndAt(whole.bytes.begin);
    EmptyBuffer();
    ResetRtcm2Message();
    _lineCut = false;
    _input.Pass(fed.taken);
    NewFrame();
    CompleteFrame(whole.frame.data(), static_cast<int>(whole.frame.size()));
    ReleaseLines();
    return fed.taken;
}

// Whether the candidate held, its lead byte at `begin`, is kept for its
// rest: not where it lies within a kept frame and there is no room, nor
// where the kept frames' budget cannot pay for it.
bool CKvnsParser::KeepsTornFrame(uint64_t begin) {
    const TornFrames& torn = Torn();
    return (!torn.Within(begin) || torn.HasRoom()) && torn.AffordsKeeping(static_cast<size_t>(FrameSize()));
}

// The frames kept for their rest; made when a link first needs them.
TornFrames& CKvnsParser::Torn() {
    if (!_torn) {
        _torn = std::make_unique<TornFrames>();
    }
    return *_torn;
}

// The candidate held is kept for its rest, and its bytes read again now.
void CKvnsParser::KeepTornFrame(Wait::Clock::time_point now) {
    // A header that has not told its length claims no end: the app's line
    // behind it tells nothing of its length.
    const uint64_t begin = _input.FrameAt() + static_cast<uint64_t>(_frameStart);
    if (const uint64_t end = ClaimedEnd(begin, 0); end != 0) {
        NoteClaim(end);
    }
    if (const auto letGo =
            _torn->Keep(begin, HeldBytes() + _frameStart, static_cast<size_t>(FrameSize()), now, _steps)) {
        TornFrameFailed("was let go for a later one", letGo->begin, letGo->end);
    }
    if (FrameLinePasses()) {
        RTK_LOGD("[TORN]<dev-%d> a frame of %d bytes was short when its link went quiet: kept for the rest it "
                 "claims", static_cast<int>(_devt), FrameSize());
    }
    FailFrame(nullptr, Claim::kKept);
}

// A frame kept for its rest failed its check, or its rest did not come: the
// lines within what it claimed are refused.
void CKvnsParser::TornFrameFailed(const char* why, uint64_t begin, uint64_t end) {
    ++_damagedFrames;
    if (LinePasses()) {
        RTK_LOGW("[DAMAGED]<dev-%d> a frame of %llu bytes torn by a pause %s: dropped whole (%zu so far)",
                 static_cast<int>(_devt), static_cast<unsigned long long>(end - begin), why, _damagedFrames);
    }
    _claims->Add({begin, end}, _claims->Covers(begin));
    _waiting->WithinFailedFrame({begin, end});
}

// The frames kept by `keptBy` had no rest in time: what they claimed ends
// with what came of them, and what comes next is read afresh.
void CKvnsParser::LetTornFramesGo(Wait::Clock::time_point keptBy) {
    const std::vector<TornFrames::Span> letGo = _torn->LetGoKeptBy(keptBy);
    for (const TornFrames::Span& frame : letGo) {
        TornFrameFailed("had no rest within the time a pause may take", frame.begin, frame.end);
    }
    if (!letGo.empty()) {
        _claims->EndAt(_input.ScanAt());
    }
}

// A whole frame checked by its CRC begins at `begin`: no frame kept for its
// rest holds it within its bytes, and what failed frames claimed ends in
// front of it.
void CKvnsParser::WholeFrameAt(uint64_t begin) {
    if (_torn && !_torn->Empty()) {
        for (const TornFrames::Span& letGo : _torn->LetGo()) {
            TornFrameFailed("held a whole frame", letGo.begin, letGo.end);
        }
    }
    _claims->EndAt(begin);
}

// A candidate that began within what another claimed, or within a frame
// kept for its rest, is nested: most likely a false start among that one's
// bytes.
void CKvnsParser::NoteClaim(uint64_t end, bool endBeginsLine, uint64_t sixOfEightFrom) {
    const uint64_t begin = _input.FrameAt() + static_cast<uint64_t>(_frameStart);
    _claims->Add({begin, end}, _claims->Covers(begin) || (_torn && _torn->Within(begin)), endBeginsLine,
                 sixOfEightFrom);
}

// An outer frame candidate that failed its check at the length it claimed,
// typed text in front of that end: whether the frame really ended in front
// of the app's line there (where the nearest line end or word begins), a
// damaged length claiming more, so that no line begins where it claimed to
// end, within that line (a command word within the app's line never begins
// one). Each length tried is paid for from the search budget; what it
// cannot pay for is taken as so.
bool CKvnsParser::EndedWithinTheAppsLine() {
    constexpr int kMostLooked = 64;
    const uint8_t* frame = HeldBytes() + _frameStart;
    const int held = FrameSize();
    const auto isText = [](uint8_t c) { return c == '\n' || fieldbook::IsTypedByte(c); };
    bool lineEndTried = false;
    bool wordTried = false;
    const auto tried = [&](int end) { return !PaidFor(static_cast<size_t>(end)) || kvns::ChecksAsLong(frame, held, end); };
    for (int end = held - 1; end > 0 && held - end <= kMostLooked && isText(frame[end]); --end) {
        if (!lineEndTried && frame[end] == '\n') {
            lineEndTried = true;  // the app's line end in front of its line: CR LF or LF
            if (tried(frame[end - 1] == '\r' ? end - 1 : end)) {
                return true;
            }
        }
        if (!wordTried && fieldbook::IsWordLetter(static_cast<char>(frame[end])) &&
            !fieldbook::IsWordLetter(static_cast<char>(frame[end - 1]))) {
            wordTried = true;
            if (tried(end)) {
                return true;
            }
        }
    }
    return false;
}

void CKvnsParser::BeginPiece(bool lineStart) {
    _pieceStartsLine = lineStart;
    _typing = Typing::kUndecided;
    _pieceNotTyped = false;
    _claims->Passed(_input.ScanAt());
}

// A piece that began with a word and a blank is a line the app is typing:
// a run of its letters that passes as an RTCM 2 message is its text. A
// relay's messages begin behind a line feed, a frame, or bytes of a frame
// (the tail of one it joined), where no word and blank stand. Decided once
// for the piece, when its first bytes tell.
bool CKvnsParser::InTypedText() {
    if (!_lines) {
        return false;
    }
    if (_typing == Typing::kUndecided) {
        const std::string_view held(reinterpret_cast<const char*>(HeldBytes()), static_cast<size_t>(Held()));
        _steps += std::min(held.size(), fieldbook::kLongestCommandWord + 1);
        if (const std::optional<bool> typing = fieldbook::BeginsWithAWord(held)) {
            _typing = *typing ? Typing::kTyping : Typing::kNotTyping;
        }
    }
    return _typing == Typing::kTyping;
}

int CKvnsParser::addChar(unsigned char c) {
    _input.Take(reinterpret_cast<const char*>(&c), 1);
    const int result = ByteStep(c);
    StepTaken();
    return result;
}

int CKvnsParser::ByteStep(uint8_t c) {
    if (Held() > kBufferLimit && _state != kFrame) {
        EmptyFullBuffer();
    }
    switch (_state) {
        case kFrame:
            return FrameStep();
        case kHeader:
            return HeaderStep();
        case kRtcm2Candidate:
            return Rtcm2LeadStep(c);
        case kRtcm2Body:
            return Rtcm2BodyStep(c);
        default:
            return StartStep(c);
    }
}

// Nothing held can complete in the buffer (a frame of known length always
// fits it): a command line is cut (passed on as far as it is held),
// anything else starts afresh. A candidate whose header is still undecided
// goes on, at the front.
void CKvnsParser::EmptyFullBuffer() {
    if (_state == kHeader) {
        CutLongLine(_frameStart);
        _input.Drop(static_cast<size_t>(_frameStart));
        _frameStart = 0;
        return;
    }
    CutLongLine(Held());
    EmptyBuffer();
    _rtcm2 = Rtcm2Fields{};
}

// HTTP/1.1 chunked transfer coding: a hexadecimal size line, that many data
// bytes, CR LF. True for a data byte.
bool CKvnsParser::PassChunkByte(uint8_t c) {
    if (_chunkLength == 0) {
        if (c == '\n') {
            _chunkLength = static_cast<int>(std::strtoul(_chunkHeader, nullptr, 16));
            std::memset(_chunkHeader, 0, sizeof _chunkHeader);
            _chunkIndex = 0;
            _chunkCount = 0;
        } else if (_chunkIndex < kMaxChunkHeader) {
            _chunkHeader[_chunkIndex++] = static_cast<char>(c);
        }
        return false;
    }
    if (++_chunkCount == _chunkLength) {
        _chunkLength = 0;
    }
    return true;
}

// On a field-book link every lead byte opens a candidate whose header
// decides between frame and text (TypedTextHeader).
int CKvnsParser::StartStep(uint8_t c) {
    _pieceNotTyped = _pieceNotTyped || kNotTyped[c];
    if (_input.ScanAt() < _textTo) {
        return TextStep(c);
    }
    if (StartsFrame(c)) {
        OpenCandidate(_lines ? kHeader : kFrame);
        return _lines ? HeaderStep() : FrameStep();
    }
    if (StartsRtcm2(c) && !InTypedText()) {
        OpenCandidate(kRtcm2Candidate);
        return Rtcm2LeadStep(c);
    }
    return TextStep(c);
}

void CKvnsParser::OpenCandidate(int state) {
    NewFrame();
    _frameStart = Held();
    _state = state;
    if (state == kFrame) {
        TakeFrame();
    }
    // An RTCM 2 candidate's register holds its own bits alone: what came
    // before it (text, a damaged message) tells nothing (PreambleWord).
    _rtcm2.word = 0;
    _rtcm2.shifted = 0;
}

// The candidate is a frame's: what was held in front of it goes, as text in
// front of a frame always does, and the line with it.
void CKvnsParser::TakeFrame() {
    _typing = Typing::kUndecided;
    _pieceNotTyped = false;
    _input.Drop(static_cast<size_t>(_frameStart));
    _frameStart = 0;
    _state = kFrame;
    _lineCut = false;
}

int CKvnsParser::HeaderStep() {
    Append();
    switch (TypedTextHeader(HeldBytes() + _frameStart, FrameSize())) {
        case Header::kUndecided:
            return 0;
        case Header::kFrame:
            TakeFrame();
            return AfterFrameByte();
        default:
            return HeaderIsText();
    }
}

// A candidate's header is typed text after all: its lead byte is text of
// the line, and the header's other bytes (a CMR status byte may be any,
// 0xAA among them) are stepped again, as any of them may begin a frame.
int CKvnsParser::HeaderIsText() {
    const size_t again = static_cast<size_t>(_frameStart) + 1;
    _steps += static_cast<size_t>(FrameSize()) - 1;
    _state = kIdle;
    _frameStart = 0;
    _input.ScanFrom(again);
    return 1;
}

// A candidate is no frame after all, and c (not held) decided it: its
// bytes are text of the line. c is looked at once more, as it may begin a
// frame itself.
int CKvnsParser::NotAFrame(uint8_t c) {
    ResetRtcm2Message();
    _state = kIdle;
    _frameStart = 0;
    ++_steps;
    return StartStep(c);
}

int CKvnsParser::FrameTotal() const { return kvns::FrameTotal(HeldBytes(), Held()); }

// Logged once for a maker's frame, when its length is known: as one of the
// frame's lines, not one for each run of its bytes a read delivers.
void CKvnsParser::LogKorvanLength(const uint8_t* f) {
    if (f[0] == kBinarySync1 && f[2] == kKorvanSync3 && FrameLinePasses()) {
        RTK_LOGD("GET BTMSG LEN:%d, header len:%d, sizeof(KorvanHdr_t)=%d", BinaryBody(f), f[3], kKorvanHeader);
    }
}

// A frame candidate's bytes are the only ones held (TakeFrame).
int CKvnsParser::FrameProgress() {
    const uint8_t* f = HeldBytes();
    const int held = Held();
    if (held == kBinaryHead) {
        LogKorvanLength(f);
    }
    const int total = FrameTotal();
    if (total <= 0) {
        return total == 0 ? 1 : -1;
    }
    if (held != total) {
        return held < total ? 1 : -1;  // a header shorter than the bytes already held is no frame
    }
    _steps += static_cast<size_t>(total);
    return FrameChecks(f, total) ? 0 : -1;
}

int CKvnsParser::FrameStep() {
    Append();
    return AfterFrameByte();
}

int CKvnsParser::AfterFrameByte() {
    switch (FrameProgress()) {
        case 1:
            return 0;
        case 0:
            if (_lines) {
                WholeFrameAt(_input.FrameAt() + static_cast<uint64_t>(_frameStart));
            }
            CompleteFrame(HeldBytes() + _frameStart, FrameSize());
            return 0;
        default:
            return FailFrame("failed its check: dropped whole", Claim::kClaimed);
    }
}

// The candidate held is no frame: its bytes from the second on are read
// again, for every kind of frame, as far as the budget pays for them (the
// candidate may have taken whole frames with it). Nothing of its bytes
// makes a line elsewhere than on a field book's link; there a piece begins
// at its lead byte (in front of it, an RTCM 2 message's, text goes with it
// as in front of any frame), whose lines are judged at their line feeds:
// within what it claimed (`claim`) they are refused. Bytes the budget does
// not pay to search are read again as text alone, for their line ends.
int CKvnsParser::FailFrame(const char* why, Claim claim) {
    if (_lines) {
        _input.Drop(static_cast<size_t>(_frameStart));
        _frameStart = 0;
    }
    const uint64_t first = _input.FrameAt() + static_cast<uint64_t>(_frameStart);
    const uint64_t end = _input.ScanAt();
    if (_lines && claim != Claim::kKept) {
        if (first >= _failedTo) {
            CountDamagedFrame(why);
        }
        if (claim == Claim::kClaimed && !_claims->Covers(first)) {
            SuspectTorn(first);
        }
        // A header that tells of no frame (a length beyond any) claims
        // nothing.
        if (_state == kRtcm2Body && claim == Claim::kClaimed) {
            NoteClaim(first + static_cast<uint64_t>(_rtcm2.expected / kRtcm2WordBytes * kRtcm2WordSixOfEight), true,
                      end);
        } else {
            NoteClaim(claim == Claim::kClaimed ? ClaimedEnd(first, first) : end,
                      claim != Claim::kClaimed || _claims->Covers(first) || !EndedWithinTheAppsLine());
        }
    }
    _failedTo = std::max(_failedTo, end);
    const auto bytes = static_cast<size_t>(end - first);
    const bool searched = PaidFor(bytes - 1);
    if (!searched) {
        TellUnsearched(bytes - 1);
        _textTo = end;
        if (_lines) {
            ClaimWithin(first, bytes);
        }
    }
    const size_t from = static_cast<size_t>(_frameStart) + (searched || _lines ? 1 : bytes);
    ResetRtcm2Message();
    _state = kIdle;
    _frameStart = 0;
    _input.ScanFrom(from);
    if (!_lines) {
        _input.Forget();
    } else {
        BeginPiece(false);
    }
    return -1;
}

// The `size` bytes of a failed candidate at input offset `first` are not
// read again: the frame heads among them, which a search would have made
// candidates, still claim what their lengths say, so that no line within
// runs. A step for each byte looked at.
void CKvnsParser::ClaimWithin(uint64_t first, size_t size) {
    const uint8_t* bytes = HeldBytes() + _frameStart;
    _steps += size;
    size_t from = 0;
    size_t end = 0;
    for (size_t at = 1; at < size; ++at) {
        if (!kFrameLeads.stop[bytes[at]] ||
            kvns::TypedTextHeader(bytes + at, static_cast<int>(size - at)) != Header::kFrame) {
            continue;
        }
        if (const int total = kvns::FrameTotal(bytes + at, static_cast<int>(size - at)); total > 0) {
            from = from == 0 ? at : from;
            end = std::max(end, at + static_cast<size_t>(total));
        }
    }
    if (from > 0) {
        _claims->Add({first + from, first + end}, true);
    }
}

// A frame candidate that failed its check, the app's text in front of the
// end it claimed (its line end or typed text): the app may have written its
// line as the link paused within the frame, whose rest is to come.
void CKvnsParser::SuspectTorn(uint64_t first) {
    const uint8_t* frame = HeldBytes() + _frameStart;
    const uint8_t last = frame[FrameSize() - 1];
    if (last != '\n' && !fieldbook::IsTypedByte(last)) {
        return;
    }
    Torn().Suspect(first, frame, static_cast<size_t>(FrameSize()), _steps);
}

// Where the frame candidate held, its lead byte at `first`, says it ends;
// `orElse` where its header did not tell.
uint64_t CKvnsParser::ClaimedEnd(uint64_t first, uint64_t orElse) const {
    const int total = kvns::FrameTotal(HeldBytes() + _frameStart, FrameSize());
    return total > 0 ? first + static_cast<uint64_t>(total) : orElse;
}

// Whether the budget pays for stepping `bytes` again (a failed candidate's
// behind its first, say); they are counted as steps. The budget has grown
// by each byte stepped for the first time since it was last asked, as far
// as its limit (it is spent here alone).
bool CKvnsParser::PaidFor(size_t bytes) {
    if (const uint64_t end = _input.ScanAt(); end > _seen) {
        _searchBudget = static_cast<size_t>(
            std::min<uint64_t>(kSearchBudgetLimit, _searchBudget + kSearchStepsPerByte * (end - _seen)));
        _seen = end;
    }
    if (bytes > _searchBudget) {
        return false;
    }
    _searchBudget -= bytes;
    _steps += bytes;
    return true;
}

// A failed candidate's bytes the budget did not pay to search: told.
void CKvnsParser::TellUnsearched(size_t bytes) {
    ++_unsearched;
    if (LinePasses()) {
        RTK_LOGW(
            "[DAMAGED]<dev-%d> %zu bytes of a frame that failed are not searched for frames: "
            "the search budget is spent (%zu so far)",
            static_cast<int>(_devt), bytes, _unsearched);
    }
}

// A candidate on a field-book link that began outside any failed one: a
// correction frame damaged on its way (or torn by a pause), and told.
void CKvnsParser::CountDamagedFrame(const char* why) {
    ++_damagedFrames;
    if (FrameLinePasses()) {
        RTK_LOGW("[DAMAGED]<dev-%d> a frame of %d bytes %s (%zu so far)", static_cast<int>(_devt), FrameSize(), why,
                 _damagedFrames);
    }
}

int CKvnsParser::GetFakeRtcm2Data(unsigned char c) {
    const int held = FrameSize();  // candidate bytes before c
    if (held <= kRtcm2LeadBytes && !IsSixOfEight(c)) {
        return RejectCandidate();
    }
    if (held == kRtcm2LeadBytes) {
        if (_rtcm2.decoded == 0) {
            return RejectCandidate();
        }
        _state = kRtcm2Body;
        return get_rtcm2_raw(c) == -1 || _rtcm2.decoded == 0 ? RejectCandidate() : 1;
    }
    if (get_rtcm2_raw(c) == -1) {
        return RejectCandidate();
    }
    return held < kRtcm2PreambleBytes || _rtcm2.decoded > 0 ? 1 : RejectCandidate();
}

int CKvnsParser::RejectCandidate() {
    ResetRtcm2Message();
    return 0;
}

int CKvnsParser::Rtcm2LeadStep(uint8_t c) {
    if (GetFakeRtcm2Data(c) == 0) {
        return NotAMessage(c);
    }
    Append();
    // A header-only message (a beacon's null frame) completes within the
    // lead-in.
    if (_rtcm2.decoded > 0 && _rtcm2.decoded == _rtcm2.expected) {
        CompleteRtcm2();
    }
    return 0;
}

// A message whose header passed its parity and a word behind it failed (or
// a byte that is no 6-of-8 byte came) fails as a frame does; before its
// header has passed, the candidate was no message, and its bytes are text.
int CKvnsParser::Rtcm2BodyStep(uint8_t c) {
    const bool message = _rtcm2.decoded >= kRtcm2HeaderBytes;
    const int result = get_rtcm2_raw(c);
    if (result == 1) {
        Append();
        return 0;
    }
    if (result == 0 && _rtcm2.decoded > 0) {
        Append();
        CompleteRtcm2();
        return 0;
    }
    if (!message) {
        return NotAMessage(c);
    }
    // Its bytes are all 6-of-8 bytes: it claims none past the word that
    // failed its parity, and a byte of another kind is none of its own but
    // the first of what follows it (the app's line, a sentence), read
    // afresh.
    if (!IsSixOfEight(c)) {
        return FailFrame("failed its parity: dropped whole", Claim::kWhatCame);
    }
    Append();
    return FailFrame("failed its parity: dropped whole", Claim::kClaimed);
}

// An RTCM 2 candidate that found no message, c (not held) told: it was no
// frame, and its bytes stay text of the line. Where its 6-of-8 bytes go on
// past c, a message may begin among them behind the first (a relay joined
// a stream, or a message before was damaged): they are stepped again as
// far as the search budget pays for them (what it does not pay for is not
// searched, as before the budget).
int CKvnsParser::NotAMessage(uint8_t c) {
    const auto again = static_cast<size_t>(FrameSize() - 1);
    if (again == 0 || !IsSixOfEight(c) || !PaidFor(again)) {
        return NotAFrame(c);
    }
    ReadCandidateAgain();
    return 0;
}

// The RTCM 2 candidate is text, its bytes from the second on stepped again.
void CKvnsParser::ReadCandidateAgain() {
    ResetRtcm2Message();
    _input.ScanFrom(static_cast<size_t>(_frameStart) + 1);
    _state = kIdle;
    _frameStart = 0;
}

int CKvnsParser::get_rtcm2_raw(unsigned char c) {
    if (!IsSixOfEight(c)) {
        return -1;
    }
    Rtcm2Fields& r = _rtcm2;
    if (r.decoded == 0 && r.shifted + 6 < kRtcm2WordBits) {
        // No word is whole yet: no bit of the byte can end a preamble.
        r.word = rtcm2::ShiftIn(r.word, c);
        r.shifted += 6;
        return 1;
    }
    for (int k = 0; k < 6; ++k) {
        r.word = r.word << 1 | ((c >> k) & 1U);
        if (r.decoded == 0) {
            // A six-of-eight byte carries six bits, so a message's words lie
            // on five-byte bounds from its first byte: the preamble is the
            // candidate's first word, or there is none (a preamble found
            // bits later would take a byte in front of the message with it).
            if (++r.shifted == kRtcm2WordBits && PreambleWord(r.word) && decode_rtcm2_word(r.word, r.data.data())) {
                r.decoded = kRtcm2WordBytes;
                r.bits = 0;
            }
            continue;
        }
        if (++r.bits < kRtcm2WordBits) {
            continue;
        }
        r.bits = 0;
        // decoded never passes expected (at most 33 words): a message ends when it reaches it.
        if (!decode_rtcm2_word(r.word, r.data.data() + r.decoded)) {
            r.decoded = 0;
            r.word &= kLastParityBits;
            return -1;
        }
        r.decoded += kRtcm2WordBytes;
        if (r.decoded == 2 * kRtcm2WordBytes) {
            r.expected = rtcm2::WordCount(r.data.data()) * kRtcm2WordBytes;
        }
        if (r.decoded == r.expected) {
            r.word &= kLastParityBits;
            return 0;
        }
    }
    return 1;
}

int CKvnsParser::decode_rtcm2_word(unsigned int word, unsigned char* out) {
    if (!rtcm2::ParityOk(word)) {
        return 0;
    }
    rtcm2::StoreData(rtcm2::Data(word), out);
    return 1;
}

int CKvnsParser::TextStep(uint8_t c) {
    Append();
    if (c != '\n') {
        return 1;
    }
    if (_lineCut) {
        _lineCut = false;
    } else {
        EndLine();
    }
    NewFrame();
    EmptyBuffer();
    BeginPiece(true);
    return 0;
}

// The line held, LF included. On a field book's link it is judged whole;
// elsewhere what follows the bytes of a failed candidate in it is the line.
void CKvnsParser::EndLine() {
    const std::string_view line(reinterpret_cast<const char*>(HeldBytes()), static_cast<size_t>(Held()));
    if (_lines) {
        JudgePiece(line);
    } else if (!HeldFromFailed()) {
        ClassifyLine(line.data(), static_cast<int>(line.size()), false);
    } else if (const uint64_t failed = _failedTo - _input.FrameAt(); failed < line.size()) {
        const std::string_view rest = line.substr(static_cast<size_t>(failed));
        ClassifyLine(rest.data(), static_cast<int>(rest.size()), false);
    }
}

// A command line that outgrows the buffer is passed on as far as it is held
// (`held` bytes), ended there, so that it is answered (refused as too long,
// or as holding a damaged frame's bytes) rather than lost. Its rest, up to
// its LF, makes no command of its own, whatever it holds (a frame found in
// it is passed on and ends it, as a frame ends any line). Other text starts
// afresh.
void CKvnsParser::CutLongLine(int held) {
    if (_lineCut || !_lines) {
        return;
    }
    const std::string line = std::string(reinterpret_cast<const char*>(HeldBytes()), static_cast<size_t>(held)) + '\n';
    _steps += line.size();
    JudgePiece(line);
    _lineCut = true;
}

// The bytes held begin among those of a failed candidate (or are its own).
bool CKvnsParser::HeldFromFailed() const { return _input.FrameAt() < _failedTo; }

bool CKvnsParser::HoldsBytes() const {
    return Held() > 0 || _lineCut || _state != kIdle || (_torn && _torn->Waits()) || !_waiting->Empty();
}

CParser::Wait CKvnsParser::Waits() const {
    Wait wait;
    if (_state == kFrame) {
        wait.frame = _input.FrameAt() + static_cast<uint64_t>(_frameStart);
    }
    wait.rest = (_torn && _torn->Waits()) || (_state == kHeader && _headerQuietAt);
    if (const auto kept = _torn ? _torn->FirstKeptAt() : std::nullopt) {
        wait.letGoAt = *kept + kRestWait;
    }
    if (_state == kHeader && _headerQuietAt) {
        wait.letGoAt = std::min(wait.letGoAt.value_or(Wait::Clock::time_point::max()), *_headerQuietAt + kRestWait);
    }
    return wait;
}

// A field book writes a frame at once: a binary, RTCM 3 or CMR frame still
// short when its link goes quiet has its bytes read again at once, so that
// the frames behind its start are handed on now, and is kept for the rest
// it claims (TornFrames): one that lies within a frame kept already (a
// false start among its bytes, most likely, or a frame behind one cut
// short) only where there is room, so that it never pushes a kept one out;
// the lines found from its lead byte on wait for its check. A header still
// undecided, or an RTCM 2 candidate, holds no line behind it (a line's next
// byte decides it) and stays open for the rest of a message that a pause
// tore. Reading a frame's bytes again may leave another frame short in
// turn. A frame kept is let go kRestWait after, its rest not come.
void CKvnsParser::LinkQuiet(Wait::Clock::time_point now) {
    if (_torn) {
        _torn->Quiet(now, _steps);
    }
    while (_state == kFrame) {
        const uint64_t begin = _input.FrameAt() + static_cast<uint64_t>(_frameStart);
        if (_truncate || !KeepsTornFrame(begin)) {
            FailFrame("was short when its link went quiet", Claim::kWhatCame);
        } else {
            KeepTornFrame(now);
        }
        StepTaken();
    }
    if (_torn) {
        LetTornFramesGo(now - kRestWait);
    }
    GiveUpUndecidedHeader(now);
    ReleaseLines();
}

// Bytes came since the link was last quiet: a frame kept for its rest whose
// own bytes came meanwhile waits on, another is let go.
void CKvnsParser::RestDue(Wait::Clock::time_point now) {
    if (_torn) {
        _torn->Renew(now);
        LetTornFramesGo(now - kRestWait);
    }
    ReleaseLines();
}

// A lead byte whose header the link's quiet left undecided stays open for
// the rest a pause tore off, the time a pause may take: then it is text,
// and what comes after is read afresh.
void CKvnsParser::GiveUpUndecidedHeader(Wait::Clock::time_point now) {
    if (_state != kHeader) {
        _headerQuietAt.reset();
        return;
    }
    if (!_headerQuietAt) {
        _headerQuietAt = now;
    } else if (now - *_headerQuietAt >= kRestWait) {
        _headerQuietAt.reset();
        HeaderIsText();
        StepTaken();
    }
}

void CKvnsParser::Append() { _input.Skip(1); }

void CKvnsParser::Unappend() { _input.ScanFrom(static_cast<size_t>(Held() - 1)); }

int CKvnsParser::Held() const { return static_cast<int>(_input.FrameSize()); }

const uint8_t* CKvnsParser::HeldBytes() const { return reinterpret_cast<const uint8_t*>(_input.Frame()); }

void CKvnsParser::EmptyBuffer() {
    _input.Forget();
    _frameStart = 0;
    _state = kIdle;
}

void CKvnsParser::ResetAfterMessage() {
    EmptyBuffer();
    _lineCut = false;
    BeginPiece(true);
}

// The word register keeps the last parity bits, which the next word needs.
void CKvnsParser::ResetRtcm2Message() {
    _rtcm2.decoded = 0;
    _rtcm2.bits = 0;
    _rtcm2.expected = 0;
}
