#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "iobase/binlog_parser.h"
#include "iobase/msg.h"
#include "iobase/nmea_parser.h"
#include "iobase/parser.h"
#include "iobase/rtcm3_parser.h"

namespace testkit {

// A mixed GNSS stream for channel tests and benchmarks: NMEA sentences,
// RTCM 3 frames and binary logs (sync AA 44 12) in turn, each frame carrying
// its running number, and a stream parser that cuts it up again with the IO
// library's frame extractors.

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
    // Adds a frame message of GnssStreamParser; false for any other message.
    bool Add(const CMsg& msg);
    size_t Frames() const;
    bool operator==(const GnssStreamDigest&) const = default;

private:
    std::array<size_t, 3> counts_{};
    std::array<uint64_t, 3> hashes_{};
};

GnssStreamDigest DigestOf(const std::vector<GnssFrame>& frames);

// Queues CNmeaMsg, CRtcm3Msg and CLogbMsg for the frames of such a stream,
// stamped with its device type. Frames of one kind keep their order; frames
// of different kinds finished in one PutData come kind by kind.
class GnssStreamParser : public CParser {
public:
    explicit GnssStreamParser(int devt);
    int PutData(const char* data, int length) override;

    void OnNmeaGot(const char* frame, unsigned int length) override;
    void OnRtcm3Got(const char* frame, unsigned int length) override;
    void OnGnssbGot(const char* frame, unsigned int length) override;

private:
    CNmeaParser nmea_;
    CRtcm3Parser rtcm3_;
    CGnssbParser binlog_;
};

}  // namespace testkit
