#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace devutil {

// Slicing-by-8 tables of an MSB-first CRC (register starting at 0, no final
// complement) whose register is kept in the top Width bits of 32:
// table[k][i] is the register after byte i followed by k zero bytes, so
// eight bytes take eight independent look-ups. Serves CRC-24Q of RTCM 3 and
// CRC-16/XMODEM.
using SlicingTables = std::array<std::array<uint32_t, 256>, 8>;

template <int Width>
constexpr SlicingTables MsbFirstTables(uint32_t polynomial) {
    static_assert(Width >= 8 && Width < 32);
    const uint32_t aligned = polynomial << (32 - Width);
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

// The CRC of len bytes; 0 for len < 1.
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

}  // namespace devutil
