#pragma once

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
// The message's word count from its second header word (N + 2, N being
// D17-D21), given the stored bytes of both header words.
inline int WordCount(const unsigned char* header) { return (header[5] >> 3) + 2; }

}  // namespace rtcm2
