/*
 * Checks one assembled log and passes its body to the decoder for its message id. The CRC comes
 * first, then the header's format and time, then the configured time window. A log that passes
 * sets the time in raw, which the body decoders read and may replace. The id finally selects a
 * table row with the minimum length and the decoder to call.
 */
#include "raw_decode.h"

#include <algorithm>
#include <iterator>

#include "devutil/bits_crc.h"
#include "devutil/gnss_time.h"

namespace gnss {

namespace {

using namespace rawlog;

constexpr uint8_t kNoTime = 20;        // time status of a board without time
constexpr uint8_t kFormatMask = 0x30;  // message type bits 4-5: 0 binary
constexpr uint16_t kRangeCmpId = 140, kRangeId = 43, kRangeOldId = 1273;

struct LogDecoder {
    uint16_t id;
    uint32_t minLength;  // header and body, CRC excluded
    int shortResult;     // result for a shorter log
    BodyDecoder decode;
};

// Minimum lengths are what each decoder reads at fixed offsets; the range
// logs check their record count themselves.
constexpr LogDecoder kDecoders[] = {
    {7, 252, kRawError, DecodeGpsEph},
    {8, 136, kRawError, DecodeIonUtc},
    {37, 132, kRawNone, DecodeVersion},
    {41, 130, kRawError, DecodeRawEph},
    {42, 100, kRawNone, DecodePosition},
    {kRangeId, 32, kRawError, DecodeRange},
    {kRangeCmpId, 32, kRawError, DecodeRangeCmp},
    {231, 68, kRawError, DecodeEvent},
    {241, 140, kRawError, DecodeXyz},
    {601, 91, kRawError, DecodeSbasEph},
    {723, 172, kRawError, DecodeGloEph},
    {1047, 260, kRawError, DecodeBds2Eph},
    {1122, 248, kRawError, DecodeGalEph},
    {1309, 212, kRawError, DecodeGalInavEph},
    {1336, 252, kRawError, DecodeQzssEph},
    {1421, 40, kRawNone, DecodeAntenna},
    {1696, 224, kRawError, DecodeBdsEph},
    {11111, 32, kRawError, DecodeStopAndGo},
};

template <typename T>
T HeaderField(const raw_t* raw, int offset) {
    T value;
    // Copied bytewise, since a field may lie at an unaligned address.
    std::memcpy(&value, raw->buff + offset, sizeof value);
    return value;
}

// Seconds from the window edge (week, seconds) to the log time.
double SinceEdge(uint16_t week, double t, uint32_t edgeWeek, double edgeSeconds) {
    // The weeks become double before subtracting, since an unsigned difference would wrap for a
    // log before the edge. Week 2200 at 10 s against an edge at week 2199, 604790 s gives 604800 -
    // 604780 = 20 s.
    return (static_cast<double>(week) - static_cast<double>(edgeWeek)) * kSecondsPerWeek + (t - edgeSeconds);
}

// Each edge counts only when its flag is set, and a log exactly on an edge is inside.
bool OutsideWindow(const raw_t* raw, uint16_t week, double t) {
    return (raw->ts_flag != 0 && SinceEdge(week, t, raw->ts_week, raw->ts_sec) < 0.0) ||
           (raw->te_flag != 0 && SinceEdge(week, t, raw->te_week, raw->te_sec) > 0.0);
}

}  // namespace

int decode_korvan(raw_t* raw) {
    const uint32_t length = raw->len;
    // The stored CRC follows directly after the len bytes, so the buffer must hold four bytes more
    // than len.
    if (crc32(raw->buff, static_cast<int>(length)) != HeaderField<uint32_t>(raw, static_cast<int>(length))) {
        return kRawError;
    }
    const auto id = HeaderField<uint16_t>(raw, kLogMsgIdOffset);
    const auto week = HeaderField<uint16_t>(raw, kLogWeekOffset);
    if (raw->buff[kLogTimeStatusOffset] == kNoTime || week == kNoWeek ||
        (raw->buff[kLogMsgTypeOffset] & kFormatMask) != 0) {
        return kRawNone;
    }
    // Range logs need a real week for their epoch. Other logs pass with week 0, and some ephemeris
    // decoders then fill it in.
    if (week == 0 && (id == kRangeCmpId || id == kRangeId || id == kRangeOldId)) {
        return kRawNone;
    }
    const double t = HeaderField<uint32_t>(raw, kLogMillisecondsOffset) * 0.001;
    if (OutsideWindow(raw, week, t)) {
        return kRawNone;
    }
    // Set before the look-up, so a log without a decoder also moves the current time.
    raw->week = week;
    raw->tow = t;

    const auto* decoder =
        std::find_if(std::begin(kDecoders), std::end(kDecoders), [id](const LogDecoder& d) { return d.id == id; });
    if (decoder == std::end(kDecoders)) {
        return kRawNone;
    }
    // This must precede decoding, because LogBody guards its offsets only with an assert, which
    // release builds may drop.
    if (length < decoder->minLength) {
        return decoder->shortResult;
    }
    return decoder->decode(raw, LogBody(raw->buff + kLogHeaderLength, length - kLogHeaderLength));
}

}  // namespace gnss
