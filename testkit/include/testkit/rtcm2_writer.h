#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

// The GPS parity D25-D30 of a word's 24 data bits as meant (before any
// complement), given D29 and D30 of the word sent before (bits 1 and 0).
inline uint32_t Rtcm2Parity(uint32_t lastBits, uint32_t data) {
    static constexpr uint32_t kMasks[] = {0xBB1F3480, 0x5D8F9A40, 0xAEC7CD00, 0x5763E680, 0x6BB1F340, 0x8B7A89C0};
    const uint32_t source = (lastBits & 3) << 30 | (data & 0xFFFFFF) << 6;
    uint32_t parity = 0;
    for (uint32_t mask : kMasks) {
        parity = parity << 1 | (__builtin_popcount((source & mask) >> 6) & 1U);
    }
    return parity;
}

// RTCM 2 transmitter: 24-bit words with GPS parity, complemented after a word
// ending in D30 = 1, sent as six-of-eight bytes (first-sent bit in bit 0).
class Rtcm2Writer {
public:
    // lastBits: D29 and D30 of the word sent before (bits 1 and 0).
    explicit Rtcm2Writer(uint32_t lastBits = 0) : _last(lastBits & 3) {}

    std::string Word(uint32_t data) {
        const uint32_t parity = Rtcm2Parity(_last, data);
        const uint32_t sent = ((_last & 1) ? data ^ 0xFFFFFF : data) & 0xFFFFFF;
        const uint32_t word = sent << 6 | parity;  // D1 in bit 29
        _last = parity & 3;
        std::string bytes;
        for (int k = 0; k < 5; ++k) {
            uint8_t byte = 0x40;
            for (int j = 0; j < 6; ++j) {
                byte |= static_cast<uint8_t>(((word >> (29 - (6 * k + j))) & 1U) << j);
            }
            bytes += static_cast<char>(byte);
        }
        return bytes;
    }

    std::string Words(const std::vector<uint32_t>& words) {
        std::string bytes;
        for (uint32_t word : words) {
            bytes += Word(word);
        }
        return bytes;
    }

    uint32_t LastBits() const { return _last; }

private:
    uint32_t _last;
};

// The words of an RTCM 2 message: preamble, type and station id; z-count,
// sequence, N and health; then the N data words.
inline std::vector<uint32_t> Rtcm2Message(unsigned type, const std::vector<uint32_t>& data, uint32_t station = 0x123,
                                          uint32_t zCount = 0x1234, uint32_t sequence = 3) {
    std::vector<uint32_t> words = {0x66u << 16 | (type & 0x3F) << 10 | (station & 0x3FF),
                                   (zCount & 0x1FFF) << 11 | (sequence & 7) << 8 |
                                       static_cast<uint32_t>(data.size()) << 3};
    words.insert(words.end(), data.begin(), data.end());
    return words;
}

}  // namespace testkit
