#pragma once

#include <memory>

class CParser;

// Cuts RTCM 3 frames (0xD3, 6 reserved zero bits, 10-bit length, payload,
// CRC-24Q) out of a byte stream fed in chunks of any size, and hands each
// whole checked frame to its owner's OnRtcm3Got. A frame that fails its CRC
// is searched again for a frame start inside it.
class CRtcm3Parser {
public:
    // The owner is not owned and may be null (frames are then dropped).
    explicit CRtcm3Parser(CParser* owner);
    ~CRtcm3Parser();
    CRtcm3Parser(const CRtcm3Parser&) = delete;
    CRtcm3Parser& operator=(const CRtcm3Parser&) = delete;

    // Processes every byte; completed frames reach the owner, in stream
    // order, before the call returns.
    void PutData(const char* data, unsigned int length);

private:
    class Framer;
    std::unique_ptr<Framer> _framer;
};
