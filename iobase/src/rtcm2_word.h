#pragma once

#include <array>
#include <cstdint>

// One 30-bit RTCM 2 word as held in a shift register: the previous word's
// last parity bits D29* and D30* in bits 31-30, data bits D1-D24 in 29-6 and
// parity bits D25-D30 in 5-0. A word sent after D30* = 1 carries its data
// bits complemented.
namespace rtcm2 {

constexpr uint32_t kD30Star = 1U << 30;
constexpr uint32_t kPreamble = 0x66;

// True when the GPS parity equations hold for the word.
bool ParityOk(uint32_t word);
// D1-D24 as sent, before any complement.
inline uint32_t RawData(uint32_t word) { return (word >> 6) & 0xFFFFFF; }
// D1-D24 as meant: complemented back when D30* is set.
inline uint32_t Data(uint32_t word) { return RawData(word) ^ ((word & kD30Star) ? 0xFFFFFFU : 0U); }
// Writes D1-D8, D9-D16, D17-D24 to out[0..2].
void StoreData(uint32_t data, unsigned char* out);
// The register with the six data bits of a 6-of-8 byte shifted in: a byte
// carries its first-sent bit in bit 0, the register wants it on top.
inline uint32_t ShiftIn(uint32_t word, uint8_t byte) {
    constexpr auto kReversed = [] {
        std::array<uint8_t, 64> table{};
        for (unsigned i = 0; i < 64; ++i) {
            for (unsigned bit = 0; bit < 6; ++bit) {
                table[i] |= static_cast<uint8_t>(((i >> bit) & 1U) << (5 - bit));
            }
        }
        return table;
    }();
    return word << 6 | kReversed[byte & 0x3F];
}
// The message's word count from its second header word (N + 2, N being
// D17-D21), given the stored bytes of both header words.
inline int WordCount(const unsigned char* header) { return (header[5] >> 3) + 2; }

}  // namespace rtcm2
