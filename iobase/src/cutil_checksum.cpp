/*
 * Computes checksums over byte buffers and measures how much of a buffer consists of intact RTCM3
 * frames. Null or empty input gives 0 throughout, decided by one shared test before a length is
 * used or converted to unsigned. CheckRtcm3 builds on Crc24Q; the other methods stand alone.
 */
#include "iobase/cutil_checksum.h"

#include <zlib.h>

#include "devutil/bits_crc.h"
#include "devutil/msb_first_crc.h"
#include "taskkit/comm_func.h"

namespace {

constexpr uint32_t kCrc16Poly = 0x1021;
constexpr devutil::SlicingTables tblCRC16 = devutil::MsbFirstTables<16>(kCrc16Poly);
// The entry for byte 1 is the polynomial itself, kept in the upper 16 bits of the 32-bit word.
static_assert(tblCRC16[0][1] >> 16 == 0x1021);

bool Readable(const void* buf, int len) { return buf != nullptr && len > 0; }

constexpr unsigned char kRtcm3Preamble = 0xD3;
constexpr int kRtcm3HeaderBytes = 3;
constexpr int kRtcm3CrcBytes = 3;

}  // namespace

uint32_t CUtilChecksum::Crc32(const unsigned char* buf, int len) {
    return Readable(buf, len) ? CCommFunc::Crc32(buf, len, CCommFunc::kZlibPolynomial) : 0;
}

uint32_t CUtilChecksum::Crc32Q(const unsigned char* buf, int len) {
    return Readable(buf, len) ? static_cast<uint32_t>(crc32(0L, buf, static_cast<uInt>(len))) : 0;
}

uint32_t CUtilChecksum::Crc24Q(const unsigned char* buf, int len) {
    return Readable(buf, len) ? gnss::crc24q(buf, len) : 0;
}

uint32_t CUtilChecksum::Crc16(const unsigned char* buf, int len) {
    return Readable(buf, len) ? devutil::MsbFirstCrc<16>(tblCRC16, buf, len) : 0;
}

int CUtilChecksum::NmeaCs(const char* text, int len) {
    if (!Readable(text, len)) {
        return 0;
    }
    unsigned char sum = 0;
    bool started = false;
    // XOR of what lies between '$' and '*', both left out: "$AB*" gives 0x41 ^ 0x42 = 0x03.
    // Without a '$' the result is 0.
    for (int i = 0; i < len && text[i] != '*'; ++i) {
        if (text[i] == '$') {
            started = true;
        } else if (started) {
            sum ^= static_cast<unsigned char>(text[i]);
        }
    }
    return sum;
}

int CUtilChecksum::ChecksumCMR(const char* buf, int len) {
    if (!Readable(buf, len)) {
        return 0;
    }
    unsigned char sum = 0;
    for (int i = 0; i < len; ++i) {
        // The sum wraps at 256: 200 + 100 gives 44.
        sum += static_cast<unsigned char>(buf[i]);
    }
    return sum;
}

int CUtilChecksum::CheckRtcm3(const char* buf, int len) {
    if (!Readable(buf, len)) {
        return 0;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(buf);
    int count = 0;
    // The header is checked to lie inside the buffer before its length is read.
    while (len - count >= kRtcm3HeaderBytes && bytes[count] == kRtcm3Preamble) {
        const unsigned char* frame = bytes + count;
        // A ten-bit length, at most 1023. Bytes D3 00 13 give 19, so 22 bytes are checked and the
        // frame is 25 bytes long.
        const int payload = (frame[1] & 0x03) << 8 | frame[2];
        const int checked = kRtcm3HeaderBytes + payload;
        if (len - count < checked + kRtcm3CrcBytes) {
            break;
        }
        const uint32_t received = frame[checked] << 16 | frame[checked + 1] << 8 | frame[checked + 2];
        if (Crc24Q(frame, checked) != received) {
            break;
        }
        count += checked + kRtcm3CrcBytes;
    }
    // Bytes covered by intact frames from the start of the buffer: two 25-byte frames and a
    // cut-off third give 50.
    return count;
}
