#pragma once

// Builders of the frames the extractors and messages take, and a parser that
// records what the extractors hand on. The CRCs come from CUtil, whose
// functions are checked against the published vectors in
// cutil_checksum_test.cpp.

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "iobase/cutil.h"
#include "iobase/parser.h"
#include "testkit/binlog_builder.h"
#include "testkit/rtcm2_writer.h"

namespace iobase_test {

using Bytes = std::string;

inline const unsigned char* U8(const Bytes& bytes) { return reinterpret_cast<const unsigned char*>(bytes.data()); }
inline int Len(const Bytes& bytes) { return static_cast<int>(bytes.size()); }

inline void AppendLe(Bytes& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>(value >> (8 * i));
    }
}

// RTCM 3 frame around the payload, CRC-24Q most significant byte first.
inline Bytes Rtcm3Frame(const Bytes& payload) {
    Bytes frame = {'\xD3', static_cast<char>(payload.size() >> 8), static_cast<char>(payload.size())};
    frame += payload;
    const uint32_t crc = CUtil::Crc24Q(U8(frame), Len(frame));
    frame += {static_cast<char>(crc >> 16), static_cast<char>(crc >> 8), static_cast<char>(crc)};
    return frame;
}

// RTCM 3 payload starting with the 12-bit message number.
inline Bytes Rtcm3Payload(unsigned msgNo, size_t length) {
    Bytes payload(length, '\x5A');
    payload[0] = static_cast<char>(msgNo >> 4);
    payload[1] = static_cast<char>((msgNo & 0x0F) << 4);
    return payload;
}

enum class Binlog { kGnssb, kUnic };

// The kind by its sync bytes, in test names and listings.
inline const char* SyncName(Binlog kind) { return kind == Binlog::kGnssb ? "AA4412" : "AA44B5"; }
inline void PrintTo(Binlog kind, std::ostream* os) { *os << SyncName(kind); }

// Binary log with the given body (testkit's log builder, header times and
// status zero): header of 28 bytes (sync AA 44 12 1C, length at 8-9) or 24
// bytes (sync AA 44 B5, length at 6-7), CRC-32 little-endian. lengthField
// overrides the message length written (the CRC then no longer fits).
inline Bytes BinlogFrame(Binlog kind, uint16_t msgId, const Bytes& body, int lengthField = -1) {
    testkit::BinlogBuilder builder;
    builder.week = 0;
    builder.milliseconds = 0;
    builder.timeStatus = 0;
    const bool gnssb = kind == Binlog::kGnssb;
    Bytes frame = gnssb ? builder.Log(msgId, body) : builder.UnicoreLog(msgId, body);
    if (lengthField >= 0) {
        const size_t at = gnssb ? 8 : 6;
        frame[at] = static_cast<char>(lengthField);
        frame[at + 1] = static_cast<char>(lengthField >> 8);
    }
    return frame;
}

// CMR packet: STX, status, type, length, data, byte sum, ETX.
inline Bytes CmrPacket(uint8_t type, const Bytes& data, uint8_t status = 0) {
    Bytes packet = {'\x02', static_cast<char>(status), static_cast<char>(type), static_cast<char>(data.size())};
    packet += data;
    packet += static_cast<char>(CUtil::ChecksumCMR(packet.data() + 1, Len(packet) - 1));
    packet += '\x03';
    return packet;
}

using testkit::Rtcm2Message;
using testkit::Rtcm2Parity;
using testkit::Rtcm2Writer;

// The data bytes of words, 3 per word, as the extractor hands them on.
inline Bytes Rtcm2Decoded(const std::vector<uint32_t>& words) {
    Bytes bytes;
    for (uint32_t word : words) {
        bytes += {static_cast<char>(word >> 16), static_cast<char>(word >> 8), static_cast<char>(word)};
    }
    return bytes;
}

// The sentence with its checksum, in the case asked for.
inline Bytes NmeaSentence(char lead, const std::string& body, bool lowerCase = false) {
    int sum = 0;
    for (char c : body) {
        sum ^= static_cast<unsigned char>(c);
    }
    char digits[3];
    std::snprintf(digits, sizeof digits, lowerCase ? "%02x" : "%02X", sum);
    return lead + body + "*" + digits;
}

// A parser that records the frames its extractors hand on, per handler.
class RecordingParser : public CParser {
public:
    RecordingParser() : CParser(1, 0) {}
    int PutData(const char*, int length) override { return length; }

    void OnRtcm3Got(const char* frame, unsigned int length) override { rtcm3.emplace_back(frame, length); }
    void OnRtcm2Got(const char* frame, unsigned int length) override { rtcm2.emplace_back(frame, length); }
    void OnCmrGot(const char* frame, unsigned int length) override { cmr.emplace_back(frame, length); }
    void OnGnssbGot(const char* frame, unsigned int length) override { gnssb.emplace_back(frame, length); }
    void OnNmeaGot(const char* frame, unsigned int length) override { nmea.emplace_back(frame, length); }
    void OnUnicGot(const char* frame, unsigned int length) override { unic.emplace_back(frame, length); }

    std::vector<Bytes> rtcm3, rtcm2, cmr, gnssb, nmea, unic;
};

// Feeds the stream in pieces of the given sizes, cycling through them.
template <class Extractor>
void FeedInPieces(Extractor& extractor, const Bytes& stream, std::initializer_list<size_t> sizes) {
    size_t at = 0;
    for (auto size = sizes.begin(); at < stream.size(); ++size) {
        if (size == sizes.end()) {
            size = sizes.begin();
        }
        const size_t piece = std::min(*size, stream.size() - at);
        extractor.PutData(stream.data() + at, static_cast<unsigned int>(piece));
        at += piece;
    }
}

}  // namespace iobase_test
