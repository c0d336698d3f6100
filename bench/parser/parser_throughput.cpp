// Throughput of the multi-protocol stream parser, fed in 1460-byte pieces as
// a link delivers them and drained after each piece as a channel does, on
// (a) a pure RTCM 3 stream, (b) what a GNSS board emits: NMEA sentences,
// binary logs and RTCM 3 frames interleaved, and (c) a field book's command
// lines behind a correction frame. The reference is one memchr scan
// for line ends over the same buffer: the ceiling of any byte stream parser.
// Then, on a field book's link, what an outsider may write beside plain
// command lines: lines built to open frame candidates that fail behind the
// next lines (a letter and a binary log's header claiming 8000 bytes; a
// letter and an RTCM 3 header claiming 1023), and lines of text in other
// scripts, each against plain command lines (target: at least half their
// throughput, so that no input costs the reading thread more per byte).
// Logging is at info, so the parser's debug lines cost their level test only.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_compare.h"
#include "iobase/cutil.h"
#include "iobase/kvns_parser.h"
#include "iobase/rtcm3_parser.h"
#include "iobase/rtk_types.h"
#include "logging/logger_helper.h"
#include "testkit/test_data.h"

namespace {

constexpr size_t kPiece = 1460;
constexpr size_t kStreamBytes = 16 << 20;
// What the parser reached on a quiet machine; it must not fall below.
constexpr double kTargetRtcm3MBps = 760.0;
constexpr double kTargetMixedMBps = 450.0;
// What any input to a field book's link may cost against plain lines.
constexpr double kTargetAgainstPlainLines = 0.5;

// The recording's frames, as the RTCM 3 extractor cuts them.
std::vector<std::string> Rtcm3Frames(const std::string& recording) {
    struct Collector : CParser {
        Collector() : CParser(DEVT_NET, 0) {}
        int PutData(const char*, int length) override { return length; }
        void OnRtcm3Got(const char* frame, unsigned int length) override { frames.emplace_back(frame, length); }
        std::vector<std::string> frames;
    } collector;
    CRtcm3Parser(&collector).PutData(recording.data(), static_cast<unsigned>(recording.size()));
    return collector.frames;
}

std::string NmeaSentence(const std::string& body) {
    char checksum[8];
    std::snprintf(checksum, sizeof checksum, "*%02X\r\n", CUtil::NmeaCs(body.c_str(), static_cast<int>(body.size())));
    return body + checksum;
}

// A binary log with sync AA 44 12 around a body of the given size.
std::string BinaryLog(uint16_t msgId, size_t body) {
    std::string log(28, '\0');
    log.replace(0, 4, "\xAA\x44\x12\x1C");
    log[4] = static_cast<char>(msgId);
    log[5] = static_cast<char>(msgId >> 8);
    log[8] = static_cast<char>(body);
    log[9] = static_cast<char>(body >> 8);
    for (size_t i = 0; i < body; ++i) {
        log += static_cast<char>(i * 13);
    }
    const uint32_t crc = CUtil::Crc32(reinterpret_cast<const unsigned char*>(log.data()), static_cast<int>(log.size()));
    log.append(reinterpret_cast<const char*>(&crc), 4);
    return log;
}

// One second of a base receiver's data port: position and satellite
// sentences, position and range logs, and the corrections it sends.
std::string BoardSecond(const std::vector<std::string>& rtcm3, size_t& next) {
    std::string second = NmeaSentence("$GPGGA,023044.00,3110.4693,N,12123.2838,E,4,24,0.6,16.5,M,9.4,M,1.0,0000");
    second += NmeaSentence("$GNRMC,023044.00,A,3110.4693,N,12123.2838,E,0.01,0.0,120624,,,D");
    second += NmeaSentence("$GNGSA,A,3,01,03,06,07,09,14,17,19,21,30,,,0.9,0.6,0.7");
    for (int i = 0; i < 4; ++i) {
        second += NmeaSentence("$GPGSV,4,1,14,01,40,083,46,03,56,208,47,06,12,301,40,07,61,046,48");
    }
    second += BinaryLog(42, 72) + BinaryLog(140, 4 + 24 * 40) + BinaryLog(1430, 120);
    for (int i = 0; i < 4; ++i) {
        second += rtcm3[next++ % rtcm3.size()];
    }
    return second;
}

std::string Repeat(const std::string& unit) {
    std::string stream;
    while (stream.size() < kStreamBytes) {
        stream += unit;
    }
    return stream;
}

// What a field book that relays corrections sends: a correction frame, then
// settings pages whose lines carry long hexadecimal values, their letters 'f'
// opening RTCM 2 candidates that fail within a few bytes.
std::string FieldBookStream(const std::string& rtcm3) {
    std::string line = "debugcmd config FB_NOTE=";
    while (line.size() < 1000) {
        line += "0123456789abcdef";
    }
    std::string stream = rtcm3;
    while (stream.size() < kStreamBytes / 16) {
        stream += line + "\r\n";
    }
    return stream;
}

// A field book's ordinary settings page, line after line.
std::string PlainLines() {
    return Repeat("debugcmd config FB_NOTE=north corner of the site\r\n").substr(0, kStreamBytes / 4);
}

// Lines of item kinds an outsider may write, behind one whole correction
// frame so that failed frames are searched again.
std::string CraftedLines(const std::string& rtcm3, const std::string& line) {
    std::string stream = rtcm3;
    while (stream.size() < kStreamBytes / 4) {
        stream += line;
    }
    return stream;
}

// A letter and a binary log's header whose body length is 8000.
std::string BinaryHeaderLine() {
    std::string line(1, 'x');
    line += BinaryLog(42, 0).substr(0, 8);
    line += std::string("\x40\x1F", 2) + std::string(18, '\0') + "\n";
    return line;
}

std::string TextInOtherScripts() {
    return Repeat("debugcmd config FB_NOTE=T\xC3\xAAte nord \xD3\xD0\xD3\xC3 \xD3\xA9 \xE4\xB8\xAA \xAA\xD3\r\n")
        .substr(0, kStreamBytes / 4);
}

std::string MixedStream(const std::vector<std::string>& rtcm3) {
    std::string stream;
    for (size_t next = 0; stream.size() < kStreamBytes;) {
        stream += BoardSecond(rtcm3, next);
    }
    return stream;
}

struct Result {
    double nsPerByte;
    size_t frames;
};

Result Parse(const std::string& stream, int devt) {
    size_t frames = 0;
    const double ns = bench::BestNsPerOp(
        [&] {
            CKvnsParser parser(devt);
            frames = 0;
            for (size_t at = 0; at < stream.size(); at += kPiece) {
                parser.PutData(stream.data() + at, static_cast<int>(std::min(kPiece, stream.size() - at)));
                while (parser.GetMsg()) {
                    ++frames;
                }
            }
        },
        stream.size());
    return {ns, frames};
}

double MemchrScan(const std::string& stream) {
    volatile size_t sink = 0;
    return bench::BestNsPerOp(
        [&] {
            size_t lines = 0;
            for (const char* p = stream.data(), *end = p + stream.size();
                 (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr; ++p) {
                ++lines;
            }
            sink = sink + lines;
        },
        stream.size());
}

double MBps(double nsPerByte) { return 1e3 / nsPerByte; }

// Throughput against plain command lines on a field book's link.
void ReportAgainstPlainLines(const char* what, const std::string& stream, double plainNsPerByte) {
    const Result ours = Parse(stream, DEVT_WIFI);
    const double ratio = plainNsPerByte / ours.nsPerByte;
    std::printf("%-34s %8.1f MB/s   plain lines %8.1f MB/s   against them %5.2f (target >= %.2f) %s\n", what,
                MBps(ours.nsPerByte), MBps(plainNsPerByte), ratio, kTargetAgainstPlainLines,
                ratio >= kTargetAgainstPlainLines ? "ok" : "UNDER");
}

void Report(const char* what, const std::string& stream, int devt, double targetMBps) {
    const Result ours = Parse(stream, devt);
    const double ceiling = MemchrScan(stream);
    const double seconds = ours.nsPerByte * static_cast<double>(stream.size()) * 1e-9;
    std::printf("%-34s %8.1f MB/s %10.0f frames/s   memchr %8.1f MB/s   ratio %5.2f", what, MBps(ours.nsPerByte),
                static_cast<double>(ours.frames) / seconds, MBps(ceiling), ours.nsPerByte / ceiling);
    if (targetMBps > 0) {
        std::printf("   (target >= %.0f MB/s) %s", targetMBps, MBps(ours.nsPerByte) >= targetMBps ? "ok" : "UNDER");
    }
    std::printf("\n");
}

}  // namespace

int main() {
    return bench::Main("bench_parser", [] {
        logger_helper log(RTK_LOG_NAME);
        log.Init(nullptr, 0, 0, 0, logger_helper::OUT_CONSOLE, logger_helper::OUT_INFO);
        const std::string recording = testkit::ReadDataFile("testglo.rtcm3");
        const std::vector<std::string> rtcm3 = Rtcm3Frames(recording);
        Report("CKvnsParser, RTCM 3 recording", Repeat(recording), DEVT_NET, kTargetRtcm3MBps);
        Report("CKvnsParser, board stream", MixedStream(rtcm3), DEVT_GNSS, kTargetMixedMBps);
        Report("CKvnsParser, field-book lines", FieldBookStream(rtcm3.front()), DEVT_WIFI, 0);
        const double plain = Parse(PlainLines(), DEVT_WIFI).nsPerByte;
        std::printf("%-34s %8.1f MB/s\n", "CKvnsParser, plain field-book lines", MBps(plain));
        ReportAgainstPlainLines("  binary-log header lines", CraftedLines(rtcm3.front(), BinaryHeaderLine()), plain);
        ReportAgainstPlainLines("  RTCM 3 header lines", CraftedLines(rtcm3.front(), "x\xD3\x03\xFF\n"), plain);
        ReportAgainstPlainLines("  text in other scripts", TextInOtherScripts(), plain);
    });
}
