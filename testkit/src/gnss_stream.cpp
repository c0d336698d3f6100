/*
 * Builds a repeatable stream of NMEA, RTCM 3 and binary log frames, and measures what a parser
 * made of it. MakeGnssFrames numbers the frames from 0 and takes the three kinds in turn; the
 * number decides each frame's filler length and is stored inside the frame. Concatenate gives the
 * bytes to feed in, and GnssFrameNumber reads the number back from a parsed message.
 * GnssStreamDigest can be filled from the built frames or from parsed messages, so that comparing
 * two digests shows frames lost, altered or reordered within a kind.
 */
#include "testkit/gnss_stream.h"

#include <cstdio>
#include <functional>
#include <memory>

#include "iobase/cutil.h"
#include "iobase/data_msg.h"
#include "iobase/rtk_types.h"
#include "iobase/logb_msg.h"
#include "iobase/nmea_msg.h"

namespace testkit {

namespace {

constexpr size_t kKinds = 3;
constexpr uint16_t kRtcm3MessageNumber = 4094;
constexpr size_t kRtcm3NumberAt = 5;  // after the 3-byte header and the message number
// Equals 0x1C, the header length that BinlogFrame writes as its fourth byte.
constexpr size_t kBinlogHeader = 28;

// The stream parser hands RTCM 3 frames on as correction data.
bool IsRtcm3Data(const CMsg& msg) { return static_cast<const CDataMsg&>(msg)._dataType == DATA_TYPE_RTCM3; }
constexpr std::string_view kLineEnd = "\r\n";

const unsigned char* U8(const std::string& bytes) { return reinterpret_cast<const unsigned char*>(bytes.data()); }
int Len(const std::string& bytes) { return static_cast<int>(bytes.size()); }

// Lower-case letters: no frame of any kind starts with one.
std::string Filler(size_t length) {
    std::string filler(length, 'a');
    for (size_t i = 0; i < length; ++i) {
        filler[i] = static_cast<char>('a' + i % 26);
    }
    return filler;
}

// Appends the low `bytes` bytes of the value and drops the rest: 0x010203 in 3 bytes becomes 01 02
// 03 big-endian, 03 02 01 little-endian.
void AppendUint(std::string& out, uint32_t value, int bytes, bool bigEndian) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>(value >> (8 * (bigEndian ? bytes - 1 - i : i)));
    }
}

uint32_t ReadUint(const char* at, int bytes, bool bigEndian) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value |= static_cast<uint32_t>(static_cast<unsigned char>(at[i])) << (8 * (bigEndian ? bytes - 1 - i : i));
    }
    return value;
}

std::string NmeaSentence(uint32_t number) {
    // The number is field 1, where GnssFrameNumber looks for it. The filler holds no comma or
    // asterisk, so it stays one field.
    const std::string sentence = "$GPSEQ," + std::to_string(number) + "," + Filler(10 + number % 50);
    char checksum[4];
    std::snprintf(checksum, sizeof checksum, "*%02X", CUtil::NmeaCs(sentence.data(), Len(sentence)) & 0xFF);
    return sentence + checksum + std::string(kLineEnd);
}

std::string Rtcm3Frame(uint32_t number) {
    std::string payload;
    // The message number fills the top 12 bits of the first two bytes: 4094 is 0xFFE, so the bytes
    // are FF E0. The frame number then starts on a byte boundary, at kRtcm3NumberAt.
    AppendUint(payload, kRtcm3MessageNumber << 4, 2, true);
    AppendUint(payload, number, 4, true);
    // The payload is 2 + 4 + 10 to 209 bytes, at most 215, so it fits the 10-bit length field and
    // leaves the six bits above it zero.
    payload += Filler(10 + number % 200);
    std::string frame = {'\xD3'};
    AppendUint(frame, static_cast<uint32_t>(payload.size()), 2, true);
    frame += payload;
    // The CRC covers the header and the payload, so it has to be appended last.
    AppendUint(frame, CUtil::Crc24Q(U8(frame), Len(frame)), 3, true);
    return frame;
}

std::string BinlogFrame(uint32_t number) {
    std::string body;
    AppendUint(body, number, 4, false);
    body += Filler(number % 1000);
    std::string frame("\xAA\x44\x12\x1C", 4);
    frame.resize(kBinlogHeader, '\0');
    // The length counts the body alone, without header and CRC, low byte first. For number 999 the
    // body is 4 + 999 = 1003 bytes, 0x03EB, stored as EB 03.
    frame[8] = static_cast<char>(body.size());
    frame[9] = static_cast<char>(body.size() >> 8);
    frame += body;
    AppendUint(frame, CUtil::Crc32(U8(frame), Len(frame)), 4, false);
    return frame;
}

using FrameBuilder = std::string (*)(uint32_t);
// Indexed by the kind's numeric value, so the order here must follow GnssFrameKind.
constexpr FrameBuilder kBuilders[kKinds] = {NmeaSentence, Rtcm3Frame, BinlogFrame};

size_t Index(GnssFrameKind kind) { return static_cast<size_t>(kind); }

}  // namespace

// The form in which GnssStreamDigest counts a frame: a sentence without its CR LF, other kinds
// whole. The view points into `wire` and must not outlive the frame.
std::string_view GnssFrame::handedOn() const {
    std::string_view frame = wire;
    if (kind == GnssFrameKind::kNmea) {
        frame.remove_suffix(kLineEnd.size());
    }
    return frame;
}

std::vector<GnssFrame> MakeGnssFrames(size_t minBytes) {
    std::vector<GnssFrame> frames;
    size_t bytes = 0;
    // Stops once the total reaches minBytes, so the last frame may overshoot it; 0 gives no
    // frames.
    for (uint32_t number = 0; bytes < minBytes; ++number) {
        const auto kind = static_cast<GnssFrameKind>(number % kKinds);
        frames.push_back({kind, kBuilders[Index(kind)](number)});
        bytes += frames.back().wire.size();
    }
    return frames;
}

std::string Concatenate(const std::vector<GnssFrame>& frames) {
    std::string stream;
    for (const GnssFrame& frame : frames) {
        stream += frame.wire;
    }
    return stream;
}

long GnssFrameNumber(const CMsg& msg) {
    switch (msg.MsgType()) {
    case MSG_TYPE_NMEA:
        return std::stol(static_cast<const CNmeaMsg&>(msg).GetField(1));
    case MSG_TYPE_DATA:
        return IsRtcm3Data(msg) ? ReadUint(static_cast<const CDataMsg&>(msg).GetBuff() + kRtcm3NumberAt, 4, true) : -1;
    case MSG_TYPE_LOGB:
        return ReadUint(static_cast<const CLogbMsg&>(msg).GetData(), 4, false);
    default:
        return -1;
    }
}

void GnssStreamDigest::Add(GnssFrameKind kind, std::string_view frame) {
    const size_t at = Index(kind);
    ++counts_[at];
    // Multiplying the old hash before adding makes the result depend on order, and the unsigned
    // overflow simply wraps. std::hash is only sure to repeat within one run of a program, so
    // digests should not be stored.
    hashes_[at] = hashes_[at] * 1099511628211ULL + std::hash<std::string_view>{}(frame);
}

// Returns false, with nothing counted, for a message of another type or for data that is not RTCM
// 3.
bool GnssStreamDigest::Add(const CMsg& msg) {
    switch (msg.MsgType()) {
    case MSG_TYPE_NMEA: {
        // The sentence without its line end, however the parser kept it.
        std::string_view sentence = static_cast<const CNmeaMsg&>(msg).GetNmea();
        while (!sentence.empty() && (sentence.back() == '\n' || sentence.back() == '\r')) {
            sentence.remove_suffix(1);
        }
        Add(GnssFrameKind::kNmea, sentence);
        return true;
    }
    case MSG_TYPE_DATA: {
        if (!IsRtcm3Data(msg)) {
            return false;
        }
        const auto& frame = static_cast<const CDataMsg&>(msg);
        Add(GnssFrameKind::kRtcm3, std::string_view(frame.GetBuff(), static_cast<size_t>(frame.Size())));
        return true;
    }
    case MSG_TYPE_LOGB: {
        const auto& frame = static_cast<const CLogbMsg&>(msg);
        Add(GnssFrameKind::kBinlog, std::string_view(frame.GetBuff(), static_cast<size_t>(frame.Size())));
        return true;
    }
    default:
        return false;
    }
}

size_t GnssStreamDigest::Frames() const { return counts_[0] + counts_[1] + counts_[2]; }

GnssStreamDigest DigestOf(const std::vector<GnssFrame>& frames) {
    GnssStreamDigest digest;
    for (const GnssFrame& frame : frames) {
        digest.Add(frame.kind, frame.handedOn());
    }
    return digest;
}

}  // namespace testkit
