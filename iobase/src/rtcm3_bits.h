#pragma once

#include <cstdint>

// Sequential reads of the bit fields of one RTCM 3 frame (most significant
// bit first, bit 0 the top bit of the 0xD3 preamble), bounded by the payload
// length in the frame's own header: a field reaching beyond the payload reads
// as 0 and marks the cursor as overrun, so a short frame is never read past
// its end.
namespace rtcm3 {

inline constexpr int kHeaderBits = 24;
inline constexpr int kMsgNoBits = 12;

// The payload length: the 10 bits from bit 14 of the header.
inline int PayloadLength(const unsigned char* frame) { return (frame[1] & 0x03) << 8 | frame[2]; }

class BitCursor {
public:
    BitCursor(const unsigned char* frame, int pos)
        : _frame(frame), _end(kHeaderBits + 8 * PayloadLength(frame)), _pos(pos) {}

    // Fields of 1 to 32 bits.
    unsigned U(int len) { return Take(len) ? Field(_pos - len, len) : 0; }
    int S(int len) {
        const unsigned bits = U(len);
        return len < 32 && (bits >> (len - 1)) != 0 ? static_cast<int>(bits | ~0U << len) : static_cast<int>(bits);
    }
    // Fields of 33 to 38 bits: 32 high bits (signed or not), then lowBits.
    double SignedWide(int lowBits) { return Wide(S(32), lowBits); }
    double UnsignedWide(int lowBits) { return Wide(U(32), lowBits); }
    void Skip(int len) { Take(len); }
    // Every field so far lay inside the payload.
    bool Ok() const { return _ok; }

private:
    double Wide(double high, int lowBits) { return high * static_cast<double>(1U << lowBits) + U(lowBits); }

    // A field is read a byte at a time: it spans at most five.
    unsigned Field(int pos, int len) const {
        const int last = pos + len - 1;
        uint64_t bits = 0;
        for (int i = pos / 8; i <= last / 8; ++i) {
            bits = bits << 8 | _frame[i];
        }
        return static_cast<unsigned>((bits >> (7 - last % 8)) & ((1ULL << len) - 1));
    }

    bool Take(int len) {
        _pos += len;
        _ok = _ok && _pos <= _end;
        return _ok;
    }

    const unsigned char* _frame;
    int _end;  // first bit behind the payload
    int _pos;
    bool _ok = true;
};

}  // namespace rtcm3
