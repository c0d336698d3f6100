#pragma once

#include <cstdint>

// The checksums of every frame format the receiver speaks. Each takes a byte
// pointer and a signed length; a length of 0 or less (or a null pointer)
// gives 0 without reading. Stateless and thread-safe.
class CUtilChecksum {
public:
    // CRC-32 with the reflected polynomial 0xEDB88320, initial value 0 and no
    // final complement: the binary logs, dumps and text reports.
    // "123456789" gives 0x2DFD2D88.
    static uint32_t Crc32(const unsigned char* buf, int len);
    // The standard (zlib, IEEE 802.3) CRC-32: the device information block.
    // "123456789" gives 0xCBF43926.
    static uint32_t Crc32Q(const unsigned char* buf, int len);
    // CRC-24Q of RTCM 3 (polynomial 0x1864CFB, initial value 0, no final XOR).
    // "123456789" gives 0xCDE703.
    static uint32_t Crc24Q(const unsigned char* buf, int len);
    // CRC-16/XMODEM (polynomial 0x1021, initial value 0). "123456789" gives
    // 0x31C3.
    static uint32_t Crc16(const unsigned char* buf, int len);
    // NMEA 0183 checksum: the XOR of the characters after the first "$" up to
    // the first "*" or the end of the length; 0 when the text holds no "$".
    static int NmeaCs(const char* text, int len);
    // CMR checksum: the byte sum modulo 256.
    static int ChecksumCMR(const char* buf, int len);
    // The byte count of the run of whole, valid RTCM 3 frames at the start of
    // the buffer; it ends at the first gap, partial frame or bad CRC.
    static int CheckRtcm3(const char* buf, int len);
};
