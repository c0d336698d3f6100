#pragma once

// Writers of the RTCM 3 station messages the decoders read (1006, 1021,
// 1023, 1025, 1033) and of a base's text message (1029), field by field in
// RTCM 10403 order.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "frame_builders.h"
#include "iobase/cutil.h"

namespace iobase_test {

// Fields written most significant bit first, one after the other.
class BitWriter {
public:
    BitWriter& U(int len, uint64_t value) {
        while (len > 32) {
            len -= 32;
            Put(32, static_cast<uint32_t>(value >> len));
        }
        Put(len, static_cast<uint32_t>(value));
        return *this;
    }
    // Two's complement in len bits (up to 64).
    BitWriter& S(int len, int64_t value) { return U(len, static_cast<uint64_t>(value) & Mask(len)); }
    BitWriter& Text(int countBits, const std::string& text) {
        U(countBits, text.size());
        for (char c : text) {
            U(8, static_cast<uint8_t>(c));
        }
        return *this;
    }
    Bytes Payload() const { return _bytes.substr(0, (_pos + 7) / 8); }

private:
    static uint64_t Mask(int len) { return len >= 64 ? ~0ULL : (1ULL << len) - 1; }
    void Put(int len, uint32_t value) {
        _bytes.resize(static_cast<size_t>((_pos + len + 7) / 8 + 1), '\0');
        CUtil::SetBitu(reinterpret_cast<unsigned char*>(_bytes.data()), _pos, len, value);
        _pos += len;
    }

    Bytes _bytes;
    int _pos = 0;
};

// ECEF in m, antenna height in m.
inline Bytes Rtcm1006(unsigned staId, double x, double y, double z, double height) {
    BitWriter w;
    w.U(12, 1006).U(12, staId).U(6, 0).U(4, 0b1100);
    w.S(38, std::llround(x / 0.0001)).U(2, 0).S(38, std::llround(y / 0.0001)).U(2, 0);
    w.S(38, std::llround(z / 0.0001)).U(16, static_cast<uint64_t>(std::llround(height / 0.0001)));
    return Rtcm3Frame(w.Payload());
}

// The descriptor's count is written as given (it may exceed the text).
inline Bytes Rtcm1033(unsigned staId, const std::string& descriptor, int count = -1) {
    BitWriter w;
    w.U(12, 1033).U(12, staId).U(8, count < 0 ? descriptor.size() : static_cast<size_t>(count));
    for (char c : descriptor) {
        w.U(8, static_cast<uint8_t>(c));
    }
    w.U(8, 0).Text(8, "SN1").Text(8, "RX TYPE").Text(8, "1.0").Text(8, "RX1");
    return Rtcm3Frame(w.Payload());
}

// A base's text message: UTF-8 text of up to 255 bytes, any bytes in it
// (line breaks among them), at a fixed time.
inline Bytes Rtcm1029(unsigned staId, const std::string& text) {
    const auto characters = std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
    BitWriter w;
    w.U(12, 1029).U(12, staId).U(16, 60000).U(17, 43200).U(7, static_cast<uint64_t>(characters)).Text(8, text);
    return Rtcm3Frame(w.Payload());
}

struct Helmert {
    unsigned utilized = 0;     // DF148
    unsigned computation = 0;  // DF150
    unsigned heightIndicator = 1;
    int64_t dX = 0, dY = 0, dZ = 0;  // 0.001 m
    int64_t R1 = 0, R2 = 0, R3 = 0;  // 0.00002 arc-second
    int64_t dS = 0;                  // 0.00001 ppm
    unsigned addAt = 8137000;        // target ellipsoid, mm above 6370000 and 6350000 m
    unsigned addBt = 6752314;
};

inline Bytes Rtcm1021(const Helmert& h, const std::string& source = "WGS84", const std::string& target = "LOCAL") {
    BitWriter w;
    w.U(12, 1021).Text(5, source).Text(5, target).U(8, 7).U(10, h.utilized).U(5, 3).U(4, h.computation);
    w.U(2, h.heightIndicator).S(19, 100).S(20, 200).U(14, 30).U(14, 40);
    w.S(23, h.dX).S(23, h.dY).S(23, h.dZ).S(32, h.R1).S(32, h.R2).S(32, h.R3).S(25, h.dS);
    w.U(24, 8137000).U(25, 6752314).U(24, h.addAt).U(25, h.addBt).U(3, 1).U(3, 2);
    return Rtcm3Frame(w.Payload());
}

// Residual i of each kind is i + 1 (latitude), -(i + 1) (longitude), 2i (height).
inline Bytes Rtcm1023(bool horizontal, bool vertical) {
    BitWriter w;
    w.U(12, 1023).U(8, 7).U(1, horizontal).U(1, vertical);
    w.S(21, 7200).S(22, -14400).U(12, 60).U(12, 120).S(8, -5).S(8, 6).S(15, -300);
    for (int i = 0; i < 16; ++i) {
        w.S(9, i + 1).S(9, -(i + 1)).S(9, 2 * i);
    }
    w.U(2, 1).U(2, 1).U(3, 0).U(3, 0).U(16, 60000);
    return Rtcm3Frame(w.Payload());
}

// Raw fields: origin latitude (34 bits) and longitude (35 bits) in 1.1e-8
// degrees, scale addition, false easting and northing in mm.
inline Bytes Rtcm1025(unsigned projection, int64_t lat, int64_t lon, uint64_t scale, uint64_t easting,
                      int64_t northing) {
    BitWriter w;
    w.U(12, 1025).U(8, 7).U(6, projection).S(34, lat).S(35, lon).U(30, scale).U(36, easting).S(35, northing);
    return Rtcm3Frame(w.Payload());
}

}  // namespace iobase_test
