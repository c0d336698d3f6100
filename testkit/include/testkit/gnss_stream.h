#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "iobase/msg.h"

namespace testkit {

// A mixed GNSS stream for channel tests and benchmarks: NMEA sentences,
// RTCM 3 frames and binary logs (sync AA 44 12) in turn, each frame carrying
// its running number, and a digest of what the stream parser cut out of it.

enum class GnssFrameKind { kNmea, kRtcm3, kBinlog };

struct GnssFrame {
    GnssFrameKind kind;
    std::string wire;  // the bytes on the line
    // What a parser hands on: the frame, NMEA without its line end.
    std::string_view handedOn() const;
};

// Frames numbered from 0, kinds in turn, lengths varying, until they hold at
// least minBytes.
std::vector<GnssFrame> MakeGnssFrames(size_t minBytes);
std::string Concatenate(const std::vector<GnssFrame>& frames);

// The running number a frame message carries; -1 for any other message.
long GnssFrameNumber(const CMsg& msg);

// Per kind, how many frames and a hash over them in order: equal digests
// mean the same frames in the same order per kind.
class GnssStreamDigest {
public:
    void Add(GnssFrameKind kind, std::string_view frame);
    // Adds what the stream parser makes of a frame (CNmeaMsg, RTCM 3 data,
    // CLogbMsg); false for any other message.
    bool Add(const CMsg& msg);
    size_t Frames() const;
    bool operator==(const GnssStreamDigest&) const = default;

private:
    std::array<size_t, 3> counts_{};
    std::array<uint64_t, 3> hashes_{};
};

GnssStreamDigest DigestOf(const std::vector<GnssFrame>& frames);

}  // namespace testkit
