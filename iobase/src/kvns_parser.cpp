#include "iobase/kvns_parser.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "iobase/binlog_parser.h"
#include "iobase/cmr_parser.h"
#include "iobase/cutil_checksum.h"
#include "iobase/nmea_parser.h"
#include "iobase/rtcm2_parser.h"
#include "iobase/rtcm3_parser.h"
#include "iobase/rtk_types.h"
#include "kvns_frame_fields.h"
#include "logging/logger_helper.h"
#include "rtcm2_word.h"
#include "rtcm3_bits.h"

using namespace kvns;

namespace {

enum State { kIdle = 0, kFrame = 3, kRtcm2Candidate = 4, kRtcm2Body = 5, kHeader = 6 };
enum CorrectionKind : uint8_t { kNoCorrection = 0, kRtcm3 = 2, kRtcm2 = 4, kCmr = 8 };

// A byte arriving while more are held empties the buffer first.
constexpr int kBufferLimit = 8190;
// A frame reaching beyond this (binary: without CRC; RTCM 3: payload and
// header) counted from the buffer's start is refused: the longest binary log
// the decoder takes, which with its CRC fills the buffer.
constexpr int kFrameLimit = gnss::kMaxLogLength;

constexpr uint8_t kRtcm2Lead = 0x66;
constexpr uint8_t kRtcm2LeadInverted = 0x59;
constexpr uint8_t kSixOfEightMask = 0xC0;
constexpr uint8_t kSixOfEight = 0x40;
constexpr int kRtcm2WordBits = 30;
constexpr int kRtcm2WordBytes = 3;
// Candidate bytes before the machine knows whether a preamble was found.
constexpr int kRtcm2PreambleBytes = 5;
constexpr int kRtcm2LeadBytes = 10;
constexpr uint32_t kLastParityBits = 0x3;
constexpr int kRtcm3CrcBytes = 3;
constexpr int kRtcm3Header = 3;
// The six bits in front of an RTCM 3 frame's length, always 0.
constexpr uint8_t kRtcm3Reserved = 0xFC;
constexpr int kBinaryCrcBytes = 4;
constexpr int kCmrFraming = 6;  // STX, status, type, length, checksum, ETX
constexpr int kMaxChunkHeader = 7;

// The device types whose text lines are field-book command lines.
bool TakesCommandLines(int devt) { return devt == DEVT_BLUE || devt == DEVT_WIFI; }

bool IsSixOfEight(uint8_t c) { return (c & kSixOfEightMask) == kSixOfEight; }

bool StartsFrame(uint8_t c) { return c == kBinarySync1 || c == kRtcm3Preamble || c == kCmrStx; }

bool StartsRtcm2(uint8_t c) { return c == kRtcm2Lead || c == kRtcm2LeadInverted; }

// The lead bytes of a correction kind, the only bytes taken while a damaged
// frame's bytes are searched again.
bool LeadsKind(uint8_t kind, uint8_t c) {
    switch (kind) {
        case kRtcm3:
            return c == kRtcm3Preamble;
        case kCmr:
            return c == kCmrStx;
        case kRtcm2:
            return StartsRtcm2(c);
        default:
            return false;
    }
}

// The first byte from `from` on that leads a frame of the kind, else `to`.
const uint8_t* NextLead(uint8_t kind, const uint8_t* from, const uint8_t* to) {
    if (kind == kRtcm3 || kind == kCmr) {
        const void* lead = std::memchr(from, kind == kRtcm3 ? kRtcm3Preamble : kCmrStx, static_cast<size_t>(to - from));
        return lead != nullptr ? static_cast<const uint8_t*>(lead) : to;
    }
    return std::find_if(from, to, [kind](uint8_t c) { return LeadsKind(kind, c); });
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
// Within a field book's line the letters of an RTCM 2 lead start nothing.
constexpr TextStops kLineStops{'\n', kBinarySync1, kRtcm3Preamble, kCmrStx};

// What the bytes held of a frame candidate on a field-book link make of it.
enum class Header { kUndecided, kFrame, kText };

// A field book's line is text a person typed, in any script (UTF-8, Latin-1,
// GBK: the lead bytes 0xAA and 0xD3 are common in it). A frame begins only
// where its header holds a byte such text never holds, a control byte: a CMR
// packet's STX; RTCM 3's reserved bits, which are 0, put 0x00-0x03 behind
// the preamble; a binary log's third sync byte 0x12; the maker's frame's
// header length 0x10. A short-header log (AA 44 B5) holds none: only the
// board sends it, and it makes no message but on the board's port.
Header TypedTextHeader(const uint8_t* f, int held) {
    switch (f[0]) {
        case kCmrStx:
            return Header::kFrame;
        case kRtcm3Preamble:
            if (held < 2) {
                return Header::kUndecided;
            }
            return (f[1] & kRtcm3Reserved) == 0 ? Header::kFrame : Header::kText;
        default:
            if (held < 2) {
                return Header::kUndecided;
            }
            if (f[1] != kBinarySync2) {
                return Header::kText;
            }
            if (held < 3) {
                return Header::kUndecided;
            }
            if (f[2] == kGnssbSync3) {
                return Header::kFrame;
            }
            if (f[2] != kKorvanSync3) {
                return Header::kText;
            }
            if (held < 4) {
                return Header::kUndecided;
            }
            return f[3] == kKorvanHeader ? Header::kFrame : Header::kText;
    }
}

bool FrameChecks(const uint8_t* f, int total) {
    switch (f[0]) {
        case kBinarySync1: {
            const int body = total - kBinaryCrcBytes;
            uint32_t received;
            std::memcpy(&received, f + body, sizeof received);  // little-endian on every target
            return CUtilChecksum::Crc32(f, body) == received;
        }
        case kRtcm3Preamble: {
            const int checked = total - kRtcm3CrcBytes;
            const uint32_t received = f[checked] << 16 | f[checked + 1] << 8 | f[checked + 2];
            return CUtilChecksum::Crc24Q(f, checked) == received;
        }
        default: {  // CMR: ETX, and the byte sum of status, type, length and data
            const int length = f[3];
            return f[length + 5] == kCmrEtx &&
                   f[length + 4] ==
                       (CUtilChecksum::ChecksumCMR(reinterpret_cast<const char*>(f) + 1, length + 3) & 0xFF);
        }
    }
}

}  // namespace

CKvnsParser::CKvnsParser(int devt)
    : CParser(devt, 0),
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
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    for (size_t at = 0, size = static_cast<size_t>(length); at < size;) {
        at += TakeRun(bytes + at, size - at);
        if (at < size) {
            FeedByte(bytes[at++]);
        }
    }
    return length;
}

void CKvnsParser::FeedByte(uint8_t c) {
    if (_truncate && !PassChunkByte(c)) {
        return;
    }
    _resyncCopy = 1;
    if (ByteStep(c) == -1 && _discard) {
        Rescan();
    }
}

// The bytes a failed frame took from the stream after its first one, fed
// again once, in order and never back, while only the known correction kind
// may start a frame: a candidate found among them that fails in turn has its
// bytes searched no more, and one still open at their end takes the stream's
// next bytes, of which it saves only those if it fails. So no byte is fed
// more than twice. On a field-book link the search finds only the frames
// that lie wholly within the damaged one's bytes, and they make no line even
// behind such a frame: what comes after the damaged frame is the stream's
// own, the line behind it among them.
void CKvnsParser::Rescan() {
    _resyncCopy = 0;
    _steps += _saved.size();
    const uint8_t* next = _saved.data();
    const uint8_t* const end = next + _saved.size();
    while (next != end) {
        if (_state == kIdle && _lines) {
            _discard = 1;
        }
        if (_state == kIdle && _discard) {
            const uint8_t* lead = NextLead(_corrKind, next, end);
            if ((next = lead) == end) {
                break;
            }
        }
        ByteStep(*next++);
    }
    _discard = 0;
    if (_lines && _state != kIdle) {
        ResetRtcm2Message();
        EmptyBuffer();
    }
    _rescannedHeld = _state == kIdle ? 0 : FrameSize();
}

size_t CKvnsParser::TakeRun(const uint8_t* data, size_t length) {
    if (_truncate || _discard) {
        return 0;
    }
    size_t run = 0;
    if (_state == kFrame) {
        // Every byte of a frame of known length but the last only joins it.
        const int total = FrameTotal();
        int want = total - 1 - FrameSize();
        if (_frameStart + total > kBufferSize) {
            want = std::min(want, kBufferLimit + 1 - _fill);  // a packet too long for the buffer
        }
        if (total > 0 && want > 0) {
            run = std::min(length, static_cast<size_t>(want));
        }
    } else if (_state == kIdle && (_inLine || !_lines)) {
        // Plain text up to the next LF or possible frame start only joins the
        // line, as long as the buffer has room. A field book's line start
        // goes through the machine: its letters may lead RTCM 2.
        const TextStops& stops = _lines ? kLineStops : kTextStops;
        const size_t room = static_cast<size_t>(kBufferLimit + 1 - _fill);
        const size_t limit = std::min(length, room);
        while (run < limit && !stops.stop[data[run]]) {
            ++run;
        }
    }
    std::memcpy(_buf.data() + _fill, data, run);
    _fill += static_cast<int>(run);
    return run;
}

int CKvnsParser::addChar(unsigned char c) { return ByteStep(c); }

int CKvnsParser::ByteStep(uint8_t c) {
    if (_fill > kBufferLimit && !FrameFitsBuffer()) {
        EmptyFullBuffer();
    }
    switch (_state) {
        case kFrame:
            return _discard ? 0 : FrameStep(c);
        case kHeader:
            return _discard ? 0 : HeaderStep(c);
        case kRtcm2Candidate:
            return _discard ? 0 : Rtcm2LeadStep(c);
        case kRtcm2Body:
            return _discard ? 0 : Rtcm2BodyStep(c);
        default:
            return StartStep(c);
    }
}

// Nothing held can complete in the buffer: a command line is cut (passed
// on as far as it is held), anything else starts afresh. A candidate whose
// header is still undecided goes on, at the front.
void CKvnsParser::EmptyFullBuffer() {
    if (_state == kHeader) {
        CutLongLine(_frameStart);
        MoveCandidateToFront();
        return;
    }
    CutLongLine(_state == kFrame ? _frameStart : _fill);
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
// decides between frame and text (TypedTextHeader), and the letters of an
// RTCM 2 lead open one only where a line may start.
int CKvnsParser::StartStep(uint8_t c) {
    if (_discard && !LeadsKind(_corrKind, c)) {
        return 0;
    }
    if (StartsFrame(c)) {
        OpenCandidate(_lines ? kHeader : kFrame);
        return _lines ? HeaderStep(c) : FrameStep(c);
    }
    if (StartsRtcm2(c) && !(_lines && _inLine)) {
        OpenCandidate(kRtcm2Candidate);
        return Rtcm2LeadStep(c);
    }
    return TextStep(c);
}

void CKvnsParser::OpenCandidate(int state) {
    NewFrame();
    _discard = 0;
    _frameStart = _fill;
    _state = state;
    if (_resyncCopy) {
        _rescannedHeld = 0;
    }
}

int CKvnsParser::HeaderStep(uint8_t c) {
    Append(c);
    switch (TypedTextHeader(_buf.data() + _frameStart, FrameSize())) {
        case Header::kUndecided:
            return 0;
        case Header::kFrame:
            // What was held in front of it goes, as text in front of a frame
            // always does, and the line with it: the frame has its bytes.
            MoveCandidateToFront();
            _inLine = false;
            _lineCut = false;
            _state = kFrame;
            return AfterFrameByte();
        default:
            --_fill;
            return NotAFrame(c);
    }
}

// On a field-book link, a candidate is no frame after all, and c (not held)
// decided it. Its bytes are text of the line, unless they are a damaged
// frame's, searched again: those go. c is looked at once more, as it may
// begin a frame itself.
int CKvnsParser::NotAFrame(uint8_t c) {
    ResetRtcm2Message();
    _state = kIdle;
    if (_resyncCopy) {
        _inLine = true;
    } else {
        _fill = _frameStart;
        _discard = 1;
    }
    _frameStart = 0;
    ++_steps;
    return StartStep(c);
}

void CKvnsParser::MoveCandidateToFront() {
    const int held = FrameSize();
    std::memmove(_buf.data(), _buf.data() + _frameStart, static_cast<size_t>(held));
    _fill = held;
    _frameStart = 0;
}

int CKvnsParser::FrameTotal() const {
    const uint8_t* f = _buf.data() + _frameStart;
    const int held = FrameSize();
    const int room = kFrameLimit - _frameStart;
    if (held <= 3) {
        return 0;
    }
    switch (f[0]) {
        case kBinarySync1: {
            if (f[1] != kBinarySync2 || !IsBinarySync3(f[2])) {
                return -1;
            }
            if (held <= kBinaryHead) {
                return 0;
            }
            const auto length = static_cast<int>(BinaryLength(f));
            return length > room ? -1 : length + kBinaryCrcBytes;
        }
        case kRtcm3Preamble: {
            const int payload = rtcm3::PayloadLength(f);
            return payload + kRtcm3Header > room ? -1 : payload + kRtcm3Header + kRtcm3CrcBytes;
        }
        case kCmrStx:
            return held == 4 ? 0 : f[3] + kCmrFraming;
        default:
            return -1;
    }
}

// Logged once for a maker's frame, when its length is known: as one of the
// frame's lines, not one for each run of its bytes a read delivers.
void CKvnsParser::LogKorvanLength(const uint8_t* f) {
    if (f[0] == kBinarySync1 && f[2] == kKorvanSync3 && FrameLinePasses()) {
        RTK_LOGD("GET BTMSG LEN:%d, header len:%d, sizeof(KorvanHdr_t)=%d", BinaryBody(f), f[3], kKorvanHeader);
    }
}

// A frame whose accepted length ends within the buffer takes all its bytes.
bool CKvnsParser::FrameFitsBuffer() const {
    if (_state != kFrame) {
        return false;
    }
    const int total = FrameTotal();
    return total > 0 && _frameStart + total <= kBufferSize;
}

int CKvnsParser::GetRawData(unsigned char c) {
    Append(c);
    return FrameProgress();
}

int CKvnsParser::FrameProgress() {
    const uint8_t* f = _buf.data() + _frameStart;
    const int held = FrameSize();
    if (held == kBinaryHead + 1) {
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

int CKvnsParser::FrameStep(uint8_t c) {
    Append(c);
    return AfterFrameByte();
}

int CKvnsParser::AfterFrameByte() {
    switch (FrameProgress()) {
        case 1:
            return 0;
        case 0:
            CompleteFrame();
            return 0;
        default:
            return FailFrame();
    }
}

int CKvnsParser::FailFrame() {
    if (_lines && _resyncCopy) {
        CountDamagedFrame();
    }
    if (_corrKind != kNoCorrection) {
        if (_resyncCopy) {
            SaveFrameBytes();
        }
        _discard = 1;
    }
    EmptyBuffer();
    _inLine = false;
    _lineCut = false;
    return -1;
}

// A frame on a field-book link passed its header (no typed text holds it):
// a correction frame damaged on its way, dropped whole, and told.
void CKvnsParser::CountDamagedFrame() {
    ++_damagedFrames;
    if (FrameLinePasses()) {
        RTK_LOGW("[DAMAGED]<dev-%d> a frame of %d bytes failed its check: dropped whole (%zu so far)",
                 static_cast<int>(_devt), FrameSize(), _damagedFrames);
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
        return RejectRtcm2Lead(c);
    }
    Append(c);
    // A header-only message completes within the lead-in.
    if (_rtcm2.decoded > 0 && _rtcm2.decoded == _rtcm2.expected) {
        CompleteRtcm2();
    }
    return 0;
}

int CKvnsParser::RejectRtcm2Lead(uint8_t c) {
    if (_lines) {
        return NotAFrame(c);
    }
    _state = kIdle;
    if (_corrKind == kNoCorrection) {
        _frameStart = 0;
        return TextStep(c);  // the candidate's bytes stay in the line
    }
    if (_resyncCopy) {
        // The candidate's own bytes, not the line's in front of them, which
        // were searched as they came: a search of all that is held for each
        // candidate cost a long line time in its square.
        Append(c);
        SaveFrameBytes();
    }
    _frameStart = 0;
    _discard = 1;
    return -1;
}

int CKvnsParser::Rtcm2BodyStep(uint8_t c) {
    const int result = get_rtcm2_raw(c);
    Append(c);
    if (result == 1) {
        return 0;
    }
    if (result == 0 && _rtcm2.decoded > 0) {
        CompleteRtcm2();
        return 0;
    }
    return FailRtcm2Body();
}

// A message whose preamble and first words passed their parity: on a
// field-book link a correction damaged on its way, dropped whole like any
// frame; elsewhere its bytes begin the next line.
int CKvnsParser::FailRtcm2Body() {
    ResetRtcm2Message();
    if (_lines) {
        return FailFrame();
    }
    _state = kIdle;
    if (_corrKind != kNoCorrection) {
        if (_resyncCopy) {
            SaveFrameBytes();
        }
        _discard = 1;
    }
    _frameStart = 0;
    return -1;
}

int CKvnsParser::get_rtcm2_raw(unsigned char c) {
    if (!IsSixOfEight(c)) {
        return -1;
    }
    Rtcm2Fields& r = _rtcm2;
    for (int k = 0; k < 6; ++k) {
        r.word = r.word << 1 | ((c >> k) & 1U);
        if (r.decoded == 0) {
            if (rtcm2::Data(r.word) >> 16 == rtcm2::kPreamble && decode_rtcm2_word(r.word, r.data.data())) {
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
    Append(c);
    if (c != '\n') {
        _inLine = _inLine || c != '\r';
        return 1;
    }
    if (_lineCut) {
        _lineCut = false;
    } else {
        _buf[_fill] = '\0';
        ClassifyLine(FrameBytes(), FrameSize(), false);
    }
    NewFrame();
    EmptyBuffer();
    _inLine = false;
    return 0;
}

// A command line that outgrows the buffer is passed on as far as it is held
// (`held` bytes), ended there, so that it is answered (refused as too long)
// rather than lost. Its rest, up to its LF, makes no command of its own,
// whatever it holds (a frame found in it is passed on and ends it, as a
// frame ends any line). Other text starts afresh.
void CKvnsParser::CutLongLine(int held) {
    if (_lineCut || !_lines) {
        return;
    }
    const std::string head = std::string(reinterpret_cast<const char*>(_buf.data()), static_cast<size_t>(held)) + '\n';
    _steps += head.size();
    ClassifyLine(head.c_str(), static_cast<int>(head.size()), false);
    _lineCut = true;
    _inLine = true;
}

bool CKvnsParser::HoldsBytes() const { return _fill > 0 || _lineCut || _state != kIdle; }

void CKvnsParser::EmptyBuffer() {
    _fill = 0;
    _frameStart = 0;
    _state = kIdle;
}

void CKvnsParser::ResetAfterMessage() {
    EmptyBuffer();
    _discard = 0;
    _inLine = false;
    _lineCut = false;
}

// The word register keeps the last parity bits, which the next word needs.
void CKvnsParser::ResetRtcm2Message() {
    _rtcm2.decoded = 0;
    _rtcm2.bits = 0;
    _rtcm2.expected = 0;
}

// The failed candidate's bytes that the re-scan may feed again: those it
// took from the stream, behind its first byte (the bytes a re-scan already
// fed it were searched once).
void CKvnsParser::SaveFrameBytes() {
    _saved.assign(_buf.begin() + _frameStart + std::max(1, _rescannedHeld), _buf.begin() + _fill);
}
