#include "iobase/cutil_checksum.h"

#include <zlib.h>

#include <array>

namespace {

constexpr uint32_t kCrc24QPoly = 0x1864CFB;
constexpr uint32_t kCrc16Poly = 0x1021;

// Slicing-by-8 tables of an MSB-first CRC whose register is kept in the top
// Width bits of 32: table[k][i] is the register after byte i followed by k
// zero bytes. Eight bytes then take eight independent look-ups.
using SlicingTables = std::array<std::array<uint32_t, 256>, 8>;

template <int Width>
constexpr SlicingTables MsbFirstTables(uint32_t poly) {
    static_assert(Width >= 8 && Width < 32);
    const uint32_t aligned = poly << (32 - Width);
    SlicingTables tables{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000U) ? (crc << 1) ^ aligned : crc << 1;
        }
        tables[0][i] = crc;
    }
    for (size_t k = 1; k < tables.size(); ++k) {
        for (uint32_t i = 0; i < 256; ++i) {
            tables[k][i] = tables[k - 1][i] << 8 ^ tables[0][tables[k - 1][i] >> 24];
        }
    }
    return tables;
}

constexpr SlicingTables tblCRC24Q = MsbFirstTables<24>(kCrc24QPoly);
constexpr SlicingTables tblCRC16 = MsbFirstTables<16>(kCrc16Poly);
static_assert(tblCRC24Q[0][1] >> 8 == 0x864CFB && tblCRC16[0][1] >> 16 == 0x1021);

template <int Width>
uint32_t MsbFirstCrc(const SlicingTables& t, const unsigned char* buf, int len) {
    uint32_t crc = 0;
    int i = 0;
    for (; i + 8 <= len; i += 8) {
        const unsigned char* b = buf + i;
        const uint32_t head = crc ^ (uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]);
        crc = t[7][head >> 24] ^ t[6][(head >> 16) & 0xFF] ^ t[5][(head >> 8) & 0xFF] ^ t[4][head & 0xFF] ^
              t[3][b[4]] ^ t[2][b[5]] ^ t[1][b[6]] ^ t[0][b[7]];
    }
    for (; i < len; ++i) {
        crc = crc << 8 ^ t[0][(crc >> 24) ^ buf[i]];
    }
    return crc >> (32 - Width);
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
