/*
 * Assembles one RTCM 2 message from a byte stream, bit by bit. PutByte() shifts the six data bits
 * of a byte into _word; TakeBit() hunts for the preamble at each bit position, then checks a word
 * after every 30 bits. The result is 0 while more is needed, 1 when the message is complete and -1
 * when a word fails parity.
 */
#include "iobase/rtcm2_msg.h"

#include <cstring>

#include "rtcm2_word.h"

namespace {

constexpr int kWordBits = 30;
constexpr int kWordBytes = 3;
constexpr int kLastParityBits = 0x3;

}  // namespace

CRTCMv2::CRTCMv2(int dst) : CMsg(dst, 0), _decoded(0), _bits(0), _expected(0), _word(0) {
    std::memset(_data, 0, sizeof _data);
}

int CRTCMv2::Reset() {
    _decoded = 0;
    _bits = 0;
    _expected = 0;
    _word = 0;
    return 0;
}

int CRTCMv2::PutByte(unsigned char byte) {
    // Only bytes with 01 in the top two bits carry data; others are skipped and leave the word in
    // progress as it is.
    if ((byte & 0xC0) != 0x40) {
        return 0;
    }
    for (int i = 0; i < 6; ++i, byte >>= 1) {
        _word = _word << 1 | (byte & 1U);
        if (const int result = TakeBit(); result != 0) {
            return result;
        }
    }
    return 0;
}

int CRTCMv2::TakeBit() {
    if (_decoded == 0) {
        const uint32_t preamble = rtcm2::Data(_word) >> 16;
        if (preamble == rtcm2::kPreamble && decodeWord(_word, _data) == 0) {
            _decoded = kWordBytes;
            _bits = 0;
        }
        return 0;
    }
    if (++_bits < kWordBits) {
        return 0;
    }
    _bits = 0;
    if (decodeWord(_word, _data + _decoded) != 0) {
        _decoded = 0;
        // The last two parity bits stay: 30 shifts later they stand in bits 31-30, where the next
        // word's parity check needs them.
        _word &= kLastParityBits;
        return -1;
    }
    _decoded += kWordBytes;
    if (_decoded == 2 * kWordBytes) {
        // A count field of 3 gives 5 words, so 15 bytes; its maximum of 31 gives 33 words, and
        // _data must hold those 99 bytes.
        _expected = rtcm2::WordCount(_data) * kWordBytes;
    }
    if (_decoded >= _expected) {
        _decoded = 0;
        _word &= kLastParityBits;
        return 1;
    }
    return 0;
}

int CRTCMv2::decodeWord(unsigned int word, unsigned char* out) {
    if (!rtcm2::ParityOk(word)) {
        return -1;
    }
    rtcm2::StoreData(rtcm2::Data(word), out);
    return 0;
}
