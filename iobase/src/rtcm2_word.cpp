/*
 * Checks the parity of one RTCM 2 word and stores its 24 data bits as three bytes.
 */
#include "rtcm2_word.h"

#include <bit>

namespace rtcm2 {

namespace {

// Bits of (D29*, D30*, D1..D24) that enter each of D25..D30 (IS-GPS-200).
constexpr uint32_t kParityMasks[] = {0xBB1F3480, 0x5D8F9A40, 0xAEC7CD00, 0x5763E680, 0x6BB1F340, 0x8B7A89C0};

}  // namespace

bool ParityOk(uint32_t word) {
    // After a set D30* the data bits arrive inverted, so bits 29-6 are flipped back before the
    // equations are applied.
    if (word & kD30Star) {
        word ^= 0x3FFFFFC0;
    }
    uint32_t parity = 0;
    for (uint32_t mask : kParityMasks) {
        // An odd number of selected bits gives 1; D25 is computed first and so ends in bit 5.
        parity = parity << 1 | static_cast<uint32_t>(std::popcount((word & mask) >> 6) & 1);
    }
    return parity == (word & 0x3F);
}

void StoreData(uint32_t data, unsigned char* out) {
    out[0] = static_cast<unsigned char>(data >> 16);
    out[1] = static_cast<unsigned char>(data >> 8);
    out[2] = static_cast<unsigned char>(data);
}

}  // namespace rtcm2
