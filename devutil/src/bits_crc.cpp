#include "devutil/bits_crc.h"

#include <array>

#include "taskkit/comm_func.h"

namespace gnss {

namespace {

constexpr std::array<uint32_t, 256> MakeCrc24qTable() {
    constexpr uint32_t kPolynomial = 0x864CFB;
    std::array<uint32_t, 256> table{};
    for (uint32_t byte = 0; byte < table.size(); ++byte) {
        uint32_t crc = byte << 16;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x800000u) ? (crc << 1) ^ kPolynomial : crc << 1;
        }
        table[byte] = crc & 0xFFFFFFu;
    }
    return table;
}

constexpr auto tbl_CRC24Q = MakeCrc24qTable();
static_assert(tbl_CRC24Q[0] == 0 && tbl_CRC24Q[1] == 0x864CFB, "CRC-24Q table as published for RTCM 3");

}  // namespace

uint32_t getbitu(const unsigned char* buff, int pos, int len) {
    uint32_t bits = 0;
    for (int i = pos; i < pos + len; ++i) {
        bits = (bits << 1) | ((buff[i / 8] >> (7 - i % 8)) & 1u);
    }
    return bits;
}

int32_t getbits(const unsigned char* buff, int pos, int len) {
    const uint32_t bits = getbitu(buff, pos, len);
    if (len < 1 || len > 31 || !(bits & (1u << (len - 1)))) {
        return static_cast<int32_t>(bits);
    }
    return static_cast<int32_t>(bits | (~0u << len));
}

int32_t getbitg(const unsigned char* buff, int pos, int len) {
    const auto magnitude = static_cast<int32_t>(getbitu(buff, pos + 1, len - 1));
    return getbitu(buff, pos, 1) ? -magnitude : magnitude;
}

double getbits_38(const unsigned char* buff, int pos) {
    return static_cast<double>(getbits(buff, pos, 32)) * 64.0 + getbitu(buff, pos + 32, 6);
}

void setbitu(unsigned char* buff, int pos, int len, uint32_t data) {
    if (len < 1 || len > 32) {
        return;
    }
    uint32_t mask = 1u << (len - 1);
    for (int i = pos; i < pos + len; ++i, mask >>= 1) {
        const auto bit = static_cast<unsigned char>(1u << (7 - i % 8));
        if (data & mask) {
            buff[i / 8] |= bit;
        } else {
            buff[i / 8] &= static_cast<unsigned char>(~bit);
        }
    }
}

uint32_t crc32(const unsigned char* buff, int len) { return CCommFunc::Crc32(buff, len, kCrc32Polynomial); }

uint32_t crc24q(const unsigned char* buff, int len) {
    uint32_t crc = 0;
    for (int i = 0; i < len; ++i) {
        crc = ((crc << 8) & 0xFFFFFFu) ^ tbl_CRC24Q[(crc >> 16) ^ buff[i]];
    }
    return crc;
}

}  // namespace gnss
