#pragma once

#include <cstdint>

// Bit-field access to navigation message words and the two checksums of the
// raw binary logs and RTCM 3. Bit 0 is the most significant bit of byte 0.
//
// These names (getbitu, crc32, crc24q ...) are also exported by zlib and
// RTKLIB, which share the process: they live in namespace gnss only.
namespace gnss {

// `len` bits from bit `pos`, most significant first; 0 when len <= 0. Only
// the last 32 bits of a longer field are kept.
uint32_t getbitu(const unsigned char* buff, int pos, int len);
// As getbitu, sign-extended when 1 <= len <= 31 and the field's top bit is set.
int32_t getbits(const unsigned char* buff, int pos, int len);
// Sign-magnitude field: the first bit is the sign, the next len - 1 bits the
// magnitude.
int32_t getbitg(const unsigned char* buff, int pos, int len);
// 38-bit signed value: getbits(pos, 32) x 64 + getbitu(pos + 32, 6).
double getbits_38(const unsigned char* buff, int pos);
// Writes the low `len` bits of data, most significant first, from bit `pos`;
// nothing for len outside 1-32.
void setbitu(unsigned char* buff, int pos, int len, uint32_t data);

// The reflected CRC-32 polynomial of the receiver's frames, logs and dumps.
inline constexpr uint32_t kCrc32Polynomial = 0xEDB88320u;
// CRC-32 with kCrc32Polynomial, register starting at 0 and no final
// complement ("123456789" gives 0x2DFD2D88); 0 for len < 1.
uint32_t crc32(const unsigned char* buff, int len);
// CRC-24Q of RTCM 3 (polynomial 0x864CFB, initial value 0; "123456789" gives
// 0xCDE703); 0 for len < 1.
uint32_t crc24q(const unsigned char* buff, int len);

}  // namespace gnss
