#pragma once

#include <cstdint>

#include "devutil/raw_input.h"

// Header fields of the frames the stream parser cuts, read from whole frames
// whose size the caller has checked.
namespace kvns {

inline constexpr uint8_t kBinarySync1 = 0xAA;
inline constexpr uint8_t kBinarySync2 = 0x44;
inline constexpr uint8_t kGnssbSync3 = 0x12;  // binary log, header length in byte 3
inline constexpr uint8_t kUncbSync3 = 0xB5;   // binary log with a fixed 24-byte header
inline constexpr uint8_t kKorvanSync3 = 0xCC;  // the maker's frame, header length in byte 3
inline constexpr uint8_t kRtcm3Preamble = 0xD3;
inline constexpr uint8_t kCmrStx = 0x02;
inline constexpr uint8_t kCmrEtx = 0x03;
inline constexpr uint8_t kCmrStatus = 0x00;  // as a base sends it
inline constexpr uint8_t kCmrObservations = 0x93;
inline constexpr uint8_t kCmrReference = 0x94;
inline constexpr int kUncbHeader = 24;
inline constexpr int kGnssbLogHeader = gnss::kLogHeaderLength;
inline constexpr int kKorvanHeader = 16;
// Bytes a binary frame needs before its length is known.
inline constexpr int kBinaryHead = 10;

inline unsigned Le16(const uint8_t* at) { return at[0] | static_cast<unsigned>(at[1]) << 8; }

inline bool IsCmrType(uint8_t byte) { return byte == kCmrObservations || byte == kCmrReference; }

inline bool IsBinarySync3(uint8_t byte) { return byte == kGnssbSync3 || byte == kUncbSync3 || byte == kKorvanSync3; }

// Message length (body bytes) of a binary frame: at the same place in the
// maker's frame as in a binary log.
inline unsigned BinaryBody(const uint8_t* frame) {
    return Le16(frame + (frame[2] == kUncbSync3 ? 6 : gnss::kLogBodyLengthOffset));
}

// Message id of a binary frame, the same place in every kind.
inline unsigned BinaryMsgId(const uint8_t* frame) { return Le16(frame + gnss::kLogMsgIdOffset); }

// Binary frame length without its CRC: header and body.
inline unsigned BinaryLength(const uint8_t* frame) {
    return (frame[2] == kUncbSync3 ? kUncbHeader : frame[3]) + BinaryBody(frame);
}

// The label of a CMR packet for the log: 103, 105 or 310 for the observation
// type by the version bits of byte 5, 717 for the reference station type,
// else 0. size bounds the read of byte 5.
inline int CmrTypeLabel(const uint8_t* packet, unsigned size) {
    static constexpr int kObservationLabels[] = {103, 105, 310};
    if (size > 2 && packet[2] == kCmrReference) {
        return 717;
    }
    if (size > 5 && packet[2] == kCmrObservations && (packet[5] >> 5) < 3) {
        return kObservationLabels[packet[5] >> 5];
    }
    return 0;
}

}  // namespace kvns
