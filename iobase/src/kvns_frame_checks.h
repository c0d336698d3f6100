#pragma once

#include <cstdint>

#include "kvns_frame_fields.h"
#include "rtcm3_bits.h"

// What the bytes held of a binary, RTCM 3 or CMR frame make of it, from
// their first byte (the frame's lead byte) on.
namespace kvns {

// A frame reaching beyond this (binary: without CRC; RTCM 3: payload and
// header) is refused: the longest binary log the decoder takes, which with
// its CRC fills the parser's buffer.
constexpr int kFrameLimit = gnss::kMaxLogLength;
constexpr int kRtcm3Header = 3;
constexpr int kRtcm3CrcBytes = 3;
// The six bits in front of an RTCM 3 frame's length, always 0.
constexpr uint8_t kRtcm3Reserved = 0xFC;
constexpr int kBinaryCrcBytes = 4;
constexpr int kCmrFraming = 6;  // STX, status, type, length, checksum, ETX

// The frame's whole length (check included) once its header tells it, 0
// before, -1 when the bytes held are no acceptable frame start. Asked for
// every run of a frame's bytes, so it is inline.
inline int FrameTotal(const uint8_t* f, int held) {
    if (held < kRtcm3Header || (held == kRtcm3Header && f[0] != kRtcm3Preamble)) {
        return 0;
    }
    switch (f[0]) {
        case kBinarySync1: {
            if (f[1] != kBinarySync2 || !IsBinarySync3(f[2])) {
                return -1;
            }
            if (held < kBinaryHead) {
                return 0;
            }
            const auto length = static_cast<int>(BinaryLength(f));
            return length > kFrameLimit ? -1 : length + kBinaryCrcBytes;
        }
        case kRtcm3Preamble: {
            const int payload = rtcm3::PayloadLength(f);
            return payload + kRtcm3Header > kFrameLimit ? -1 : payload + kRtcm3Header + kRtcm3CrcBytes;
        }
        case kCmrStx:
            return f[3] + kCmrFraming;
        default:
            return -1;
    }
}

// Whether the frame of `total` bytes (FrameTotal) passes its check: CRC-32,
// CRC-24Q, or CMR's ETX and byte sum.
bool FrameChecks(const uint8_t* frame, int total);

// Whether the frame of `held` bytes, its length field written anew to say
// it is `total` bytes long, passes its check: where a damaged length said
// more, whether the frame really ended there.
bool ChecksAsLong(const uint8_t* frame, int held, int total);

// What a frame candidate's header says on a field book's link.
enum class Header { kUndecided, kFrame, kText };

// A field book's line is text a person typed, in any script (UTF-8,
// Latin-1, GBK: the lead bytes 0xAA and 0xD3 are common in it). A frame
// begins only where its header holds a byte such text never holds, a
// control byte: a CMR packet's STX (whatever its status, which carries the
// base's flags) with a CMR type behind it (so that the small numbers of a
// damaged frame's bytes, searched again, seldom start one); RTCM 3's
// reserved bits, which are 0, put 0x00-0x03 behind the preamble; a binary
// log's third sync byte 0x12; the maker's frame's header length 0x10. A
// short-header log (AA 44 B5) holds none: only the board sends it, and it
// makes no message but on the board's port. Asked for each lead byte, so it
// is inline.
namespace detail {

inline Header BinaryHeader(const uint8_t* f, int held) {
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

}  // namespace detail

inline Header TypedTextHeader(const uint8_t* f, int held) {
    switch (f[0]) {
        case kCmrStx:
            if (held < 3) {
                return Header::kUndecided;
            }
            return IsCmrType(f[2]) ? Header::kFrame : Header::kText;
        case kRtcm3Preamble:
            if (held < 2) {
                return Header::kUndecided;
            }
            return (f[1] & kRtcm3Reserved) == 0 ? Header::kFrame : Header::kText;
        default:
            return detail::BinaryHeader(f, held);
    }
}


}  // namespace kvns
