#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The maker's binary frame, sync AA 44 CC, all fields little-endian:
//
//   0  3  sync AA 44 CC         8  2  DataLen, payload bytes
//   3  1  HdrLen, always 16    10  6  zero
//   4  2  MsgId                16  DataLen  payload
//   6  2  LogType (0: none)    16 + DataLen  4  CRC-32 of header and payload
//
// A frame is DataLen + 20 bytes long; the CRC is the receiver's CRC-32
// (gnss::crc32).
struct KorvanHdr_t {
    uint8_t sync[3];
    uint8_t HdrLen;
    uint16_t MsgId;
    uint16_t LogType;
    uint16_t DataLen;
    uint8_t reserved[6];
};
static_assert(sizeof(KorvanHdr_t) == 16);
static_assert(offsetof(KorvanHdr_t, HdrLen) == 3 && offsetof(KorvanHdr_t, MsgId) == 4);
static_assert(offsetof(KorvanHdr_t, LogType) == 6 && offsetof(KorvanHdr_t, DataLen) == 8);
static_assert(offsetof(KorvanHdr_t, reserved) == 10);

// Packs frames, and reassembles them from one incoming byte stream.
//
// Receivers call Parse once with the bytes just read, then again with no
// data as long as it returns 1; each call returns the next frame. Bytes in
// front of a returned frame (noise, frames with a wrong CRC) go with it.
// When a call finds no frame, the bytes already ruled out are dropped up to
// the first sync still waiting for its bytes, so between reads the helper
// never holds more than one frame's worth (kMaxFrameSize).
class CKorvanMsgHelper {
public:
    static constexpr unsigned kHeaderSize = sizeof(KorvanHdr_t);
    static constexpr unsigned kCrcSize = 4;
    static constexpr unsigned kMaxPayload = 65535;
    static constexpr unsigned kMaxFrameSize = kHeaderSize + kMaxPayload + kCrcSize;

    CKorvanMsgHelper();

    // The frame checksum; 0 for length <= 0.
    static uint32_t Crc32(const unsigned char* data, int length);

    // Replaces out with one complete frame. length must not exceed
    // kMaxPayload; payload may be null only when length is 0. Always true.
    static bool Pack(const char* payload, unsigned length, unsigned short msgId, unsigned short logType,
                     std::string& out);
    static bool Pack(const char* payload, unsigned length, unsigned short msgId, std::string& out);

    // Feeds the new bytes (none for null data or length 0) and looks for the
    // next complete frame. 1: msgId, the payload pointer (into the helper,
    // valid until the next Parse; null for an empty payload) and its length
    // are set. 0: no complete frame, outputs untouched.
    int Parse(const char* data, unsigned length, unsigned short& msgId, const char** payload,
              unsigned& payloadLength);
    // Stream bytes held for the next call, the returned frame included.
    size_t Buffered() const { return held_.size(); }

private:
    // found: a frame with a good CRC starts at `at`. Otherwise everything in
    // front of `at` is ruled out: `at` is the first sync still short of
    // bytes, or the first position not yet tried.
    struct ScanResult {
        bool found;
        size_t at;
    };
    ScanResult Scan() const;
    bool IsSyncAt(size_t at) const;
    uint16_t U16At(size_t at) const;
    void DropFront(size_t count);

    std::vector<unsigned char> held_;
    size_t consumed_ = 0;  // end of the frame returned last, 0 when none
};
