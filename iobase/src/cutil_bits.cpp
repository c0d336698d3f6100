/*
 * Reads and writes integer fields at arbitrary bit positions in a byte buffer. The plain calls
 * count bits from the top of each byte, the LE ones from the bottom. The signed calls build on the
 * unsigned ones and add only the sign handling. Buffer bounds are not checked, so the caller must
 * keep the field inside.
 */
#include "iobase/cutil_bits.h"

namespace {

constexpr int kMaxSetBits = 32;

int BitMsbFirst(const unsigned char* buf, int i) { return (buf[i / 8] >> (7 - i % 8)) & 1; }

int BitLsbFirst(const unsigned char* buf, int i) { return (buf[i / 8] >> (i % 8)) & 1; }

// Little-endian field, accumulated from its top bit down so that a field
// wider than the result keeps its low bits.
template <class Value>
Value GetLittleEndianField(const unsigned char* buf, int pos, int len) {
    Value value = 0;
    for (int i = pos + len - 1; i >= pos; --i) {
        // Bytes 0x34 0x12 with pos 4 and len 8 give 0x23: the low half of the second byte is taken
        // first and ends on top.
        value = static_cast<Value>(value << 1) | static_cast<Value>(BitLsbFirst(buf, i));
    }
    return value;
}

}  // namespace

unsigned int CUtilBits::GetBitu(const unsigned char* buf, int pos, int len) {
    unsigned int value = 0;
    for (int i = pos; i < pos + len; ++i) {
        value = value << 1 | static_cast<unsigned int>(BitMsbFirst(buf, i));
    }
    return value;
}

int CUtilBits::GetBits(const unsigned char* buf, int pos, int len) {
    const unsigned int bits = GetBitu(buf, pos, len);
    // Lengths outside 1 to 31 return early, which also keeps both shifts within the width of the
    // type.
    if (len <= 0 || len >= 32 || !(bits & (1U << (len - 1)))) {
        return static_cast<int>(bits);
    }
    // Fills the bits above the field with ones: for len 4, 1101 becomes 0xFFFFFFFD, which is -3.
    return static_cast<int>(bits | (~0U << len));
}

unsigned int CUtilBits::GetBituLE(const unsigned char* buf, int pos, int len) {
    return GetLittleEndianField<unsigned int>(buf, pos, len);
}

unsigned long long CUtilBits::GetBitlluLE(const unsigned char* buf, int pos, int len) {
    return GetLittleEndianField<unsigned long long>(buf, pos, len);
}

void CUtilBits::SetBitu(unsigned char* buf, int pos, int len, unsigned int data) {
    if (len <= 0 || len > kMaxSetBits) {
        return;
    }
    for (int i = 0; i < len; ++i) {
        const int at = pos + i;
        const auto mask = static_cast<unsigned char>(1U << (7 - at % 8));
        if ((data >> (len - 1 - i)) & 1U) {
            buf[at / 8] |= mask;
        } else {
            buf[at / 8] &= static_cast<unsigned char>(~mask);
        }
    }
}

void CUtilBits::SetBits(unsigned char* buf, int pos, int len, int data) {
    if (len <= 0 || len > kMaxSetBits) {
        return;
    }
    const unsigned int sign = 1U << (len - 1);
    const auto bits = static_cast<unsigned int>(data);
    // The field's top bit follows the sign of data even when the value does not fit: with len 4, 9
    // is stored as 0001 and -9 as 1111.
    SetBitu(buf, pos, len, data < 0 ? bits | sign : bits & ~sign);
}
