/*
 * Decides whether a frame's bytes agree with the check they carry, the method chosen by the lead
 * byte. ChecksAsLong tries another length: it writes that length into a copy, lets FrameTotal
 * confirm the header, then has FrameChecks judge the copy. Nothing is kept between calls, and the
 * caller's bytes stay as they were.
 */
#include "kvns_frame_checks.h"

#include <cstring>
#include <vector>

#include "iobase/cutil_checksum.h"

namespace kvns {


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
            // With 10 data bytes, a total of 16, the sum runs over bytes 1 to 13 and is held in
            // byte 14, with ETX in byte 15.
            const int length = f[3];
            return f[length + 5] == kCmrEtx &&
                   f[length + 4] ==
                       (CUtilChecksum::ChecksumCMR(reinterpret_cast<const char*>(f) + 1, length + 3) & 0xFF);
        }
    }
}

bool ChecksAsLong(const uint8_t* frame, int held, int total) {
    if (total > held || total < kRtcm3Header + kRtcm3CrcBytes) {
        return false;
    }
    constexpr int kRtcm3LongestPayload = 0x3FF;
    constexpr int kCmrLongestData = 0xFF;
    constexpr int kLongestBody = 0xFFFF;
    std::vector<uint8_t> copy(frame, frame + total);
    uint8_t* f = copy.data();
    switch (f[0]) {
        case kRtcm3Preamble: {
            const int length = total - kRtcm3Header - kRtcm3CrcBytes;
            if (length > kRtcm3LongestPayload) {
                return false;
            }
            // The reserved bits stay as received, since the CRC covers them. A total of 300 means
            // a payload of 294 (0x126): 0x01 goes in here, 0x26 in the next byte.
            f[1] = static_cast<uint8_t>((f[1] & kRtcm3Reserved) | (length >> 8));
            f[2] = static_cast<uint8_t>(length);
            break;
        }
        case kCmrStx:
            if (total - kCmrFraming > kCmrLongestData) {
                return false;
            }
            f[3] = static_cast<uint8_t>(total - kCmrFraming);
            break;
        default: {
            if (total <= kBinaryHead) {
                return false;
            }
            const int header = f[2] == kUncbSync3 ? kUncbHeader : f[3];
            const int body = total - header - kBinaryCrcBytes;
            // Negative where header and CRC alone exceed the total.
            if (body < 0 || body > kLongestBody) {
                return false;
            }
            const int at = f[2] == kUncbSync3 ? 6 : gnss::kLogBodyLengthOffset;
            f[at] = static_cast<uint8_t>(body);
            f[at + 1] = static_cast<uint8_t>(body >> 8);
            break;
        }
    }
    // FrameTotal must agree first: FrameChecks indexes by the length field with no bound of its
    // own. An unknown lead byte also ends here, as -1.
    return FrameTotal(f, total) == total && FrameChecks(f, total);
}


}  // namespace kvns
