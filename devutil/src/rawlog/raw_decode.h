#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>

#include "devutil/raw_input.h"

// Decoder internals shared by the log families' sources.
namespace gnss {

// Decodes the log assembled in raw->buff (raw->len bytes and the CRC):
// checks, time window, then the body by message id. Returns a kRaw* result.
int decode_korvan(raw_t* raw);

// Empties the observation epoch.
void ClearEpoch(raw_t* raw);

namespace rawlog {

// The week of a log or ephemeris that has none.
inline constexpr uint32_t kNoWeek = 65535;

// Little-endian fields of a log body. The dispatch checks each message's
// minimum length before its decoder reads fixed offsets; decoders of
// variable-length bodies check their own records.
class LogBody {
public:
    LogBody(const unsigned char* data, uint32_t size) : data_(data), size_(size) {}

    uint32_t size() const { return size_; }
    const unsigned char* at(uint32_t offset) const { return data_ + offset; }

    uint8_t U1(uint32_t offset) const { return Get<uint8_t>(offset); }
    uint16_t U2(uint32_t offset) const { return Get<uint16_t>(offset); }
    uint32_t U4(uint32_t offset) const { return Get<uint32_t>(offset); }
    int32_t I4(uint32_t offset) const { return Get<int32_t>(offset); }
    float R4(uint32_t offset) const { return Get<float>(offset); }
    double R8(uint32_t offset) const { return Get<double>(offset); }
    // Copies `count` bytes from offset.
    void Copy(uint32_t offset, void* out, uint32_t count) const {
        assert(offset + count <= size_);
        std::memcpy(out, data_ + offset, count);
    }

private:
    template <typename T>
    T Get(uint32_t offset) const {
        T value;
        Copy(offset, &value, sizeof value);
        return value;
    }

    const unsigned char* data_;
    uint32_t size_;
};

// A body decoder: the log's header time is in raw->week and raw->tow.
using BodyDecoder = int (*)(raw_t* raw, const LogBody& body);

// Ranges: raw_decode_range.cpp.
int DecodeRange(raw_t* raw, const LogBody& body);     // 43
int DecodeRangeCmp(raw_t* raw, const LogBody& body);  // 140
// Ephemerides of the GPS layout and raw subframes: raw_decode_gpseph.cpp.
int DecodeGpsEph(raw_t* raw, const LogBody& body);   // 7
int DecodeRawEph(raw_t* raw, const LogBody& body);   // 41
int DecodeBds2Eph(raw_t* raw, const LogBody& body);  // 1047
int DecodeQzssEph(raw_t* raw, const LogBody& body);  // 1336
int DecodeBdsEph(raw_t* raw, const LogBody& body);   // 1696
// GLONASS, Galileo and SBAS ephemerides: raw_decode_othereph.cpp.
int DecodeGloEph(raw_t* raw, const LogBody& body);      // 723
int DecodeGalEph(raw_t* raw, const LogBody& body);      // 1122
int DecodeGalInavEph(raw_t* raw, const LogBody& body);  // 1309
int DecodeSbasEph(raw_t* raw, const LogBody& body);     // 601
// Receiver, position and site logs: raw_decode_receiver.cpp.
int DecodeIonUtc(raw_t* raw, const LogBody& body);     // 8
int DecodeVersion(raw_t* raw, const LogBody& body);    // 37
int DecodePosition(raw_t* raw, const LogBody& body);   // 42
int DecodeEvent(raw_t* raw, const LogBody& body);      // 231
int DecodeXyz(raw_t* raw, const LogBody& body);        // 241
int DecodeAntenna(raw_t* raw, const LogBody& body);    // 1421
int DecodeStopAndGo(raw_t* raw, const LogBody& body);  // 11111

}  // namespace rawlog
}  // namespace gnss
