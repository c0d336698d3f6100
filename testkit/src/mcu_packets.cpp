/*
 * Builds the packets that the simulated microcontroller sends. Packet puts a four-byte head, with
 * a checksum, before a body; the functions for the single kinds lay out their body and pass it
 * through Packet. Frame then wraps a payload for the serial link. Nothing here keeps state.
 */
#include "testkit/mcu_packets.h"

#include <cstdio>
#include <numeric>

#include "devutil/korvan_msg_helper.h"
#include "taskkit/gcc12_string_warnings.h"
#include "testkit/binlog_builder.h"

namespace testkit::mcu {

namespace {

constexpr size_t kHead = 4;

// Raw packets: version at 4, sub-kind at 6, zeros up to `total`.
std::string RawBody(uint16_t version, uint8_t subKind, size_t total) {
    // `total` includes the head, so 52 gives a 48-byte body. Each fill byte is its own offset in
    // the packet, modulo 128: offset 7 holds 7, offset 128 holds 0.
    BodyWriter body;
    body.U16(version).U8(subKind);
    std::string bytes = body.bytes();
    for (size_t i = bytes.size() + kHead; i < total; ++i) {
        bytes += static_cast<char>(i & 0x7F);  // something to sum over
    }
    return bytes;
}

}  // namespace

std::string Packet(uint8_t kind, std::string_view body) {
    // Adds up the body bytes without the head and keeps the low eight bits: a body of FF 02 gives
    // 01.
    const unsigned sum = std::accumulate(body.begin(), body.end(), 0u,
                                         [](unsigned total, char c) { return total + static_cast<uint8_t>(c); });
    std::string packet = {'\xA1', '\xBF', static_cast<char>(kind), static_cast<char>(sum & 0xFF)};
    return packet.append(body);
}

std::string WithBadSum(std::string packet) {
    // Byte 3 is the checksum; FF wraps to 00, which differs too. at() throws on a packet shorter
    // than four bytes.
    packet.at(3) = static_cast<char>(packet.at(3) + 1);
    return packet;
}

std::string Fusion(const FusionValues& v) {
    BodyWriter body;
    body.U8(6).U8(v.samples).U8(v.posType).U8(v.velType).U16(v.sequence).U16(v.version).U32(v.towMs);
    for (const double x : v.position) {
        body.F64(x);
    }
    for (const double x : v.velocity) {
        body.F64(x);
    }
    for (const float x : v.deviation) {
        body.F32(x);
    }
    // The loop must write as many samples as the count given in the body's second byte. Each takes
    // 32 bytes: index, padding, a time in steps of 1000, and six floats; sample 2 holds 2 to 7.
    for (int i = 0; i < v.samples; ++i) {
        body.U16(static_cast<uint16_t>(i)).U16(0).U32(static_cast<uint32_t>(1000 * i));
        for (int axis = 0; axis < 6; ++axis) {
            body.F32(static_cast<float>(i + axis));
        }
    }
    return Packet(kFusion, body.bytes());
}

std::string Acc(uint16_t version, uint32_t timeUs) {
    BodyWriter body;
    body.U16(version).Zeros(2).F32(0.01f).F32(-0.02f).F32(0.99f).U16(0x1234).Zeros(2).U32(timeUs);
    return Packet(kAcc, body.bytes());
}

std::string RawImu(uint16_t version) { return Packet(kRaw, RawBody(version, kRawImu, 52)); }

std::string RawGnss(uint16_t version) { return Packet(kRaw, RawBody(version, kRawGnss, 152)); }

std::string MsgData(uint16_t length, int32_t resetState) {
    BodyWriter body;
    // These fields take 28 bytes, so with the head the text starts at packet offset 32. The length
    // is at offset 10 and the reset state at offset 24.
    body.U16(1011).U8(kRawMsg).Zeros(3).U16(length).Zeros(12).U32(static_cast<uint32_t>(resetState)).Zeros(4);
    std::string bytes = body.bytes();
    bytes.append(length, 'm');
    return Packet(kRaw, bytes);
}

std::string RawOther(uint8_t subKind, size_t total) { return Packet(kRaw, RawBody(1011, subKind, total)); }

std::string CameraStat(uint8_t first) {
    std::string body(16, '\x05');
    body[0] = static_cast<char>(first);
    return Packet(kCameraStat, body);
}

std::string CameraTrigger(uint8_t trigger, uint8_t frequency) {
    // A list of characters keeps the zero bytes, where a C string would end at the first. The
    // trigger lands at packet offset 4, the frequency at 8.
    return Packet(kCameraTrigger, std::string{static_cast<char>(trigger), 0, 0, 0, static_cast<char>(frequency)});
}

// The checksum is the XOR of the characters between "$" and "*". For a bad one all its bits are
// flipped, so it cannot match by chance: 4A becomes B5.
RX_GCC12_STRING_WARNINGS_OFF
std::string Nmea(std::string_view body, bool goodChecksum) {
    uint8_t sum = 0;
    for (const char c : body) {
        sum ^= static_cast<uint8_t>(c);
    }
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", goodChecksum ? sum : static_cast<uint8_t>(sum ^ 0xFF));
    return "$" + std::string(body) + tail;
}
RX_GCC12_STRING_WARNINGS_ON

std::string Frame(uint16_t msgId, std::string_view payload) {
    std::string frame;
    CKorvanMsgHelper::Pack(payload.data(), static_cast<unsigned>(payload.size()), msgId, frame);
    return frame;
}

std::string VersionPayload(uint32_t version) {
    BodyWriter body;
    body.U32(version);
    return body.bytes();
}

}  // namespace testkit::mcu
