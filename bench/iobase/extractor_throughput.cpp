// Bytes per second through the RTCM 3 and binary-log frame extractors, fed
// in 1460-byte pieces as a network link delivers them, against the one pass
// every byte needs anyway: the frame's CRC over the same bytes. The ratio is
// the cost of framing, ring copies and rescans on top of the checksum.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "bench_compare.h"
#include "iobase/binlog_parser.h"
#include "iobase/cutil.h"
#include "iobase/parser.h"
#include "iobase/rtcm3_parser.h"
#include "testkit/test_data.h"

namespace {

constexpr size_t kPiece = 1460;

class CountingOwner : public CParser {
public:
    CountingOwner() : CParser(1, 0) {}
    int PutData(const char*, int length) override { return length; }
    void OnRtcm3Got(const char*, unsigned int) override { ++frames; }
    void OnGnssbGot(const char*, unsigned int) override { ++frames; }
    size_t frames = 0;
};

std::string Repeated(const std::string& unit, size_t times) {
    std::string stream;
    for (size_t i = 0; i < times; ++i) {
        stream += unit;
    }
    return stream;
}

std::string Rtcm3Stream() { return Repeated(testkit::ReadDataFile("testglo.rtcm3"), 20); }

// 1000 binary logs with 1000-byte bodies.
std::string BinlogStream() {
    std::string frame(28, '\0');
    frame.replace(0, 4, "\xAA\x44\x12\x1C");
    frame[8] = static_cast<char>(1000 & 0xFF);
    frame[9] = static_cast<char>(1000 >> 8);
    for (int i = 0; i < 1000; ++i) {
        frame += static_cast<char>(i * 7);
    }
    const uint32_t crc =
        CUtil::Crc32(reinterpret_cast<const unsigned char*>(frame.data()), static_cast<int>(frame.size()));
    for (int i = 0; i < 4; ++i) {
        frame += static_cast<char>(crc >> (8 * i));
    }
    return Repeated(frame, 1000);
}

template <class Extractor>
double Extract(const std::string& stream) {
    return bench::BestNsPerOp(
        [&] {
            CountingOwner owner;
            Extractor extractor(&owner);
            for (size_t at = 0; at < stream.size(); at += kPiece) {
                extractor.PutData(stream.data() + at, static_cast<unsigned>(std::min(kPiece, stream.size() - at)));
            }
            if (owner.frames == 0) {
                throw std::runtime_error("no frames found in the stream");
            }
        },
        stream.size());
}

template <class Crc>
double Checksum(const std::string& stream, Crc crc) {
    volatile uint32_t sink = 0;
    return bench::BestNsPerOp(
        [&] {
            sink = sink + crc(reinterpret_cast<const unsigned char*>(stream.data()), static_cast<int>(stream.size()));
        },
        stream.size());
}

}  // namespace

int main() {
    return bench::Main("bench_iobase", [] {
        const std::string rtcm3 = Rtcm3Stream();
        bench::PrintComparison("CRtcm3Parser, ns per byte", Extract<CRtcm3Parser>(rtcm3), "CUtil::Crc24Q",
                               Checksum(rtcm3, CUtil::Crc24Q));
        const std::string logs = BinlogStream();
        bench::PrintComparison("CGnssbParser, ns per byte", Extract<CGnssbParser>(logs), "CUtil::Crc32",
                               Checksum(logs, CUtil::Crc32));
    });
}
