#include "kvns_frame_checks.h"

#include <cstring>

#include "iobase/cutil_checksum.h"
#include "kvns_frame_fields.h"
#include "rtcm3_bits.h"

namespace kvns {

namespace {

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

Header BinaryHeader(const uint8_t* f, int held) {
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

}  // namespace

int FrameTotal(const uint8_t* f, int held) {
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
            return length > kFrameLimit ? -1 : length + kBinaryCrcBytes;
        }
        case kRtcm3Preamble: {
            const int payload = rtcm3::PayloadLength(f);
            return payload + kRtcm3Header > kFrameLimit ? -1 : payload + kRtcm3Header + kRtcm3CrcBytes;
        }
        case kCmrStx:
            return held == 4 ? 0 : f[3] + kCmrFraming;
        default:
            return -1;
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

Header TypedTextHeader(const uint8_t* f, int held) {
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
            return BinaryHeader(f, held);
    }
}

}  // namespace kvns
