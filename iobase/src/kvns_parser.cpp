#include "iobase/kvns_parser.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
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

enum State { kIdle = 0, kFrame = 3, kRtcm2Candidate = 4, kRtcm2Body = 5 };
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

// Bytes that end a run of plain text: LF and every byte that may start a frame.
struct TextStops {
    bool stop[256] = {};
    constexpr TextStops() {
        for (uint8_t c : {uint8_t{'\n'}, kBinarySync1, kRtcm3Preamble, kCmrStx, kRtcm2Lead, kRtcm2LeadInverted}) {
            stop[c] = true;
        }
    }
};
constexpr TextStops kTextStops;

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
    TakeByte(c);
    if (!_lineAfter.empty()) {
        FeedLineAfter();
    }
}

void CKvnsParser::TakeByte(uint8_t c) {
    _resyncCopy = 1;
    if (ByteStep(c) == -1 && _discard) {
        Rescan();
    }
}

// Data bytes already: chunk headers were taken out as the bytes came. A
// candidate among them may fail in turn and give bytes back in front.
void CKvnsParser::FeedLineAfter() {
    while (!_lineAfter.empty()) {
        const uint8_t c = _lineAfter.front();
        _lineAfter.pop_front();
        TakeByte(c);
    }
}

// The saved bytes of the failed frame, from its second byte on, fed again
// while only the known correction kind may start a frame. A candidate that
// fails sends the scan back to the byte behind its own first byte.
void CKvnsParser::Rescan() {
    _resyncCopy = 0;
    size_t candidate = 0;
    bool waiting = true;
    for (size_t i = 1; i < _saved.size(); ++i) {
        const int result = ByteStep(_saved[i]);
        if (!_discard) {
            if (waiting) {
                candidate = i;
                waiting = false;
            }
        } else if (result == -1) {
            i = candidate;
            waiting = true;
        }
    }
    _discard = 0;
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
    } else if (_state == kIdle) {
        // Plain text up to the next LF or possible frame start only joins the
        // line, as long as the buffer has room.
        const size_t room = static_cast<size_t>(kBufferLimit + 1 - _fill);
        const size_t limit = std::min(length, room);
        while (run < limit && !kTextStops.stop[data[run]]) {
            ++run;
        }
    }
    std::memcpy(_buf.data() + _fill, data, run);
    _fill += static_cast<int>(run);
    return run;
}

int CKvnsParser::addChar(unsigned char c) { return ByteStep(c); }

int CKvnsParser::ByteStep(uint8_t c) {
    if (_fill > kBufferLimit && !FrameFitsBuffer() && EmptyFullBuffer(c) == -1) {
        return -1;
    }
    switch (_state) {
        case kFrame:
            return _discard ? 0 : FrameStep(c);
        case kRtcm2Candidate:
            return _discard ? 0 : Rtcm2LeadStep(c);
        case kRtcm2Body:
            return _discard ? 0 : Rtcm2BodyStep(c);
        default:
            return StartStep(c);
    }
}

// Nothing held can complete in the buffer. A frame candidate that took a
// command line's LF fails there, as the line ended within the buffer: c then
// comes after the bytes it took behind the LF (-1). Otherwise a command line
// is cut and the byte starts afresh (0).
int CKvnsParser::EmptyFullBuffer(uint8_t c) {
    const size_t waiting = _lineAfter.size();
    if (_state == kFrame && EndLineInFrame()) {
        _lineAfter.insert(_lineAfter.end() - static_cast<std::ptrdiff_t>(waiting), c);
        return FailFrame();
    }
    CutLongLine();
    _fill = 0;
    _frameStart = 0;
    _state = kIdle;
    _rtcm2 = Rtcm2Fields{};
    return 0;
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

int CKvnsParser::StartStep(uint8_t c) {
    if (_discard && !LeadsKind(_corrKind, c)) {
        return 0;
    }
    if (StartsFrame(c)) {
        NewFrame();
        _discard = 0;
        _frameStart = _fill;
        _state = kFrame;
        return FrameStep(c);
    }
    if (StartsRtcm2(c)) {
        NewFrame();
        _discard = 0;
        _frameStart = _fill;
        _state = kRtcm2Candidate;
        return Rtcm2LeadStep(c);
    }
    return TextStep(c);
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

int CKvnsParser::GetRawData(unsigned char c) { return AppendFrameByte(c); }

int CKvnsParser::AppendFrameByte(uint8_t c) {
    Append(c);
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
    return FrameChecks(f, total) ? 0 : -1;
}

int CKvnsParser::FrameStep(uint8_t c) {
    switch (AppendFrameByte(c)) {
        case 1:
            return 0;
        case 0:
            CompleteFrame();
            return 0;
        default:
            EndLineInFrame();
            return FailFrame();
    }
}

int CKvnsParser::FailFrame() {
    if (_corrKind != kNoCorrection) {
        if (_resyncCopy) {
            SaveFrameBytes();
        }
        _discard = 1;
    }
    _fill = 0;
    _frameStart = 0;
    _state = kIdle;
    return -1;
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
    if (_resyncCopy) {
        EndLineAt(c);
    }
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
    return FailRtcm2Body(c);
}

int CKvnsParser::FailRtcm2Body(uint8_t c) {
    ResetRtcm2Message();
    _state = kIdle;
    if (_corrKind != kNoCorrection) {
        if (_resyncCopy) {
            SaveFrameBytes();
        }
        _discard = 1;
    }
    _frameStart = 0;  // without a known correction kind the bytes begin the next line
    EndLineAt(c);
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
        return 1;
    }
    if (_lineCut) {
        _lineCut = false;
    } else {
        _buf[_fill] = '\0';
        ClassifyLine(FrameBytes(), FrameSize(), false);
    }
    NewFrame();
    _fill = 0;
    _frameStart = 0;
    return 0;
}

// A command line that outgrows the buffer is passed on as far as it is
// held, ended there, so that it is answered (refused as too long) rather
// than lost, whatever the machine was in: the bytes of an RTCM 2 candidate
// open at the limit are bytes of the line, as they are when it is
// rejected; a frame begun there is not, as its bytes never are. Its rest,
// up to its LF, makes no command of its own, whatever it holds (frames
// found in it are passed on, as anywhere). Other text starts afresh.
void CKvnsParser::CutLongLine() {
    if (_lineCut || !TakesCommandLines(_devt)) {
        return;
    }
    const int held = _state == kFrame ? _frameStart : _fill;
    const std::string head = std::string(reinterpret_cast<const char*>(_buf.data()), static_cast<size_t>(held)) + '\n';
    ClassifyLine(head.c_str(), static_cast<int>(head.size()), false);
    _lineCut = true;
}

// A frame candidate begun within a command line (behind its text, or in the
// rest of a cut one) that took a LF and fails: the LF was the line's own, so
// the line ends there, and the cut with it, whatever the candidate made of
// it. The candidate's bytes up to the LF fail with it (with the text in front
// of them, as a failed frame's do); those behind it are the next line's and
// are fed again, before any byte still waiting. A candidate begun between
// lines keeps all its bytes, as may a correction frame damaged on its way;
// so do bytes fed again by the re-scan, whose line's end was settled as
// they first failed.
bool CKvnsParser::EndLineInFrame() {
    if (!_resyncCopy || !TakesCommandLines(_devt) || (_frameStart == 0 && !_lineCut)) {
        return false;
    }
    const auto first = _buf.begin() + _frameStart + 1;
    const auto last = _buf.begin() + _fill;
    const auto lineFeed = std::find(first, last, uint8_t{'\n'});
    if (lineFeed == last) {
        return false;
    }
    _lineAfter.insert(_lineAfter.begin(), lineFeed + 1, last);
    _fill = static_cast<int>(lineFeed + 1 - _buf.begin());
    _lineCut = false;
    return true;
}

// A LF that failed an RTCM 2 candidate or message stays among the text bytes
// held: it ends their command line all the same, as the text step would,
// rather than carry the line (or a cut's rest) on into the next one. The
// rest of a cut line goes; any other line is classified.
void CKvnsParser::EndLineAt(uint8_t c) {
    if (c != '\n' || !_resyncCopy || !TakesCommandLines(_devt)) {
        return;
    }
    if (_lineCut) {
        _lineCut = false;
    } else {
        _buf[_fill] = '\0';
        ClassifyLine(FrameBytes(), FrameSize(), false);
        NewFrame();
    }
    _fill = 0;
}

void CKvnsParser::ResetAfterMessage() {
    _fill = 0;
    _frameStart = 0;
    _state = kIdle;
    _discard = 0;
}

// The word register keeps the last parity bits, which the next word needs.
void CKvnsParser::ResetRtcm2Message() {
    _rtcm2.decoded = 0;
    _rtcm2.bits = 0;
    _rtcm2.expected = 0;
}

void CKvnsParser::SaveFrameBytes() { _saved.assign(_buf.begin() + _frameStart, _buf.begin() + _fill); }
