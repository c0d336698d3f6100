#pragma once

// Bit fields of packed binary messages. Positions count bits from 0; a length
// of 0 or less reads 0. Pure and reentrant.
class CUtilBits {
public:
    // Most significant bit first, bit 0 being the top bit of buf[0] (the RTCM
    // bit order); a field longer than 32 bits yields its low 32 bits.
    static unsigned int GetBitu(const unsigned char* buf, int pos, int len);
    // GetBitu sign-extended from bit len - 1 (len 1..31); len 32 and above
    // give the 32-bit pattern.
    static int GetBits(const unsigned char* buf, int pos, int len);
    // Little-endian bit order: bit i is bit i % 8 of buf[i / 8], and the
    // field's most significant bit is bit pos + len - 1.
    static unsigned int GetBituLE(const unsigned char* buf, int pos, int len);
    static unsigned long long GetBitlluLE(const unsigned char* buf, int pos, int len);
    // Writes the low len bits of data at pos, most significant first; nothing
    // unless len is 1..32. Other bits of the bytes are left alone.
    static void SetBitu(unsigned char* buf, int pos, int len, unsigned int data);
    // Two's complement of data in len bits.
    static void SetBits(unsigned char* buf, int pos, int len, int data);
};
