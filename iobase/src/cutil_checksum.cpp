#include "iobase/cutil_checksum.h"

#include <zlib.h>

#include <array>

namespace {

constexpr uint32_t kCrc24QPoly = 0x1864CFB;
constexpr uint32_t kCrc16Poly = 0x1021;

// Byte table of an MSB-first CRC of the given width.
template <int Width>
constexpr uint32_t WidthMask() {
    static_assert(Width >= 8 && Width < 32);
    return (1U << Width) - 1;
}

template <int Width>
constexpr std::array<uint32_t, 256> MsbFirstTable(uint32_t poly) {
    constexpr uint32_t top = 1U << (Width - 1);
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i << (Width - 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & top) ? (crc << 1) ^ poly : crc << 1;
        }
        table[i] = crc & WidthMask<Width>();
    }
    return table;
}

constexpr auto tblCRC24Q = MsbFirstTable<24>(kCrc24QPoly);
constexpr auto tblCRC16 = MsbFirstTable<16>(kCrc16Poly);
static_assert(tblCRC24Q[1] == 0x864CFB && tblCRC16[1] == 0x1021);

template <int Width>
uint32_t MsbFirstCrc(const std::array<uint32_t, 256>& table, const unsigned char* buf, int len) {
    uint32_t crc = 0;
    for (int i = 0; i < len; ++i) {
        crc = ((crc << 8) & WidthMask<Width>()) ^ table[((crc >> (Width - 8)) ^ buf[i]) & 0xFF];
    }
    return crc;
}

bool Readable(const void* buf, int len) { return buf != nullptr && len > 0; }

constexpr unsigned char kRtcm3Preamble = 0xD3;
constexpr int kRtcm3HeaderBytes = 3;
constexpr int kRtcm3CrcBytes = 3;

}  // namespace

// zlib's CRC-32 has the same polynomial with the register preset to ones and
// a final complement: starting it from all ones and complementing its result
// undoes both, at zlib's speed.
uint32_t CUtilChecksum::Crc32(const unsigned char* buf, int len) {
    return Readable(buf, len) ? ~static_cast<uint32_t>(crc32(0xFFFFFFFFUL, buf, static_cast<uInt>(len))) : 0;
}

uint32_t CUtilChecksum::Crc32Q(const unsigned char* buf, int len) {
    return Readable(buf, len) ? static_cast<uint32_t>(crc32(0L, buf, static_cast<uInt>(len))) : 0;
}

uint32_t CUtilChecksum::Crc24Q(const unsigned char* buf, int len) {
    return Readable(buf, len) ? MsbFirstCrc<24>(tblCRC24Q, buf, len) : 0;
}

uint32_t CUtilChecksum::Crc16(const unsigned char* buf, int len) {
    return Readable(buf, len) ? MsbFirstCrc<16>(tblCRC16, buf, len) : 0;
}

int CUtilChecksum::NmeaCs(const char* text, int len) {
    if (!Readable(text, len)) {
        return 0;
    }
    unsigned char sum = 0;
    bool started = false;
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
    return count;
}
