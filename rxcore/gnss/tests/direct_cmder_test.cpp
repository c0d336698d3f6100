// The NovAtel and Trimble command sets: lines and packets written straight
// to the channel, as the simulated board journals them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cstdint>
#include <numeric>

#include "board_rig.h"
#include "gnss/novatel_cmder.h"
#include "gnss/trmb_cmder.h"
#include "iobase/cutil.h"
#include "journal_case.h"
#include "testkit/output_capture.h"

namespace gnss_test {
namespace {

using testkit::OutputCapture;
using Entry = Sim::Entry;

// The simulated board of a family with its command line, and a closed
// channel beside it.
struct DirectRig : BoardRig {
    // The base class builds the simulator first, so the closed channel can take its data path
    // here. That channel is never opened, which is what the closed-channel cases rely on.
    explicit DirectRig(Sim::Family family) : BoardRig(0, AnsweredTunables(), family), closed(sim.dataPath()) {}

    // The journal entries of one kind, once `count` arrived.
    std::vector<std::string> Received(size_t count, Entry::Kind kind) {
        // The channel's writes reach the simulator with a delay, so the journal is read only after
        // enough entries came in. A timeout is recorded as a failure but does not stop the helper.
        // The caller then compares whatever arrived, so the missing lines show up in its output.
        EXPECT_TRUE(sim.WaitForJournal(count));
        std::vector<std::string> received;
        for (const Entry& entry : sim.Journal()) {
            EXPECT_EQ(kind, entry.kind);
            received.push_back(entry.bytes);
        }
        return received;
    }

    // Sits on the data line, not the command line, so it never competes with the rig's own port.
    CUart closed;
};

// A template, so that one call sequence drives both command sets. The order of the four calls
// fixes the order of the expected lists in the tests below, so a call added or moved here changes
// those lists too.
template <class Cmder>
void EveryOperationOn(Cmder& cmder, CBaseIo* io) {
    cmder.SetRoverMode(io);
    cmder.SetBaseMode(io, BaseAt(1, 4, 1));
    cmder.UpdateFixPos(io, 30.5, 114.25, 45.125);
    cmder.SetIdleMode(io);
}

TEST(NovatelCmder, WritesItsLinesInOrder) {
    DirectRig rig(Sim::Family::kNovatel);
    CNovatelCmder cmder(rig.sender);
    EveryOperationOn(cmder, &rig.uart);
    // Rover mode gives the first four lines, up to the GPGGA log. Base mode gives the next seven,
    // from the second UNLOGALL to RTCM1005. UpdateFixPos repeats the FIX POSITION line, and idle
    // mode ends with a single UNLOGALL. Coordinates are printed with eight decimals, so 30.5
    // becomes 30.50000000.
    const std::vector<std::string> expected = {
        "UNLOGALL",
        "FIX NONE",
        "INTERFACEMODE RTCMV3  NOVATEL ON",
        "LOG GPGGA ONTIME 1",
        "UNLOGALL",
        "INTERFACEMODE NOVATEL RTCMV3 ON",
        "FIX POSITION 30.50000000 114.25000000 45.12500000",
        "LOG RTCM1074 ONTIME 1",
        "LOG RTCM1084 ONTIME 1",
        "LOG RTCM1124 ONTIME 1",
        "LOG RTCM1005 ONTIME 10",
        "FIX POSITION 30.50000000 114.25000000 45.12500000",
        "UNLOGALL",
    };
    EXPECT_EQ(expected, rig.Received(expected.size(), Entry::Kind::kText));
}

TEST(NovatelCmder, AClosedChannelGetsNothingAndTheRestIsNoOperation) {
    DirectRig rig(Sim::Family::kNovatel);
    CNovatelCmder cmder(rig.sender);
    EveryOperationOn(cmder, &rig.closed);
    EveryOperationOn(cmder, nullptr);
    EXPECT_EQ(0, cmder.SetOutput(&rig.uart, 2, 1, 2, 0, false));
    EXPECT_EQ(0, cmder.SendCommand(&rig.uart, 135, 2, 0, ""));
    EXPECT_EQ(0, cmder.SetStaticRecd(&rig.uart, 1.0, 0));
    EXPECT_EQ(0, cmder.Unlogall(&rig.uart, 2));
    // Silence cannot be waited for. One command with a known text is sent last, and the journal
    // must hold exactly that. Anything an earlier call had written on this channel would stand in
    // front of it.
    cmder.SetIdleMode(&rig.uart);  // the end mark
    EXPECT_EQ(std::vector<std::string>{"UNLOGALL"}, rig.Received(1, Entry::Kind::kText));
}

// Offsets of the Trimble packets.
constexpr size_t kLengthByte = 3;
constexpr size_t kFlagByte = 10;
constexpr size_t kRecordType = 11;
// Byte 12, between the record type and this one, counts the record bytes that follow. The static
// packet has 0x0A, 0x01, 0x01 from byte 11 on: the type, one byte to follow, and the flag itself.
constexpr size_t kRecordByte = 13;  // static flag, message type or port

// The byte sum of status to data, and the frame bytes around it.
void ExpectFramed(const std::string& packet) {
    // Guards the indexing and the size arithmetic below. A failed assertion leaves only this
    // helper, so the calling test goes on after it.
    ASSERT_GE(packet.size(), 8u);
    EXPECT_EQ(0x02, packet.front());
    EXPECT_EQ(0x03, packet.back());
    // The length leaves out six bytes: the start byte, the two after it, the length byte itself,
    // the checksum and the end byte. A 16-byte packet therefore carries 0x0A.
    EXPECT_EQ(packet.size() - 6, static_cast<uint8_t>(packet[kLengthByte]));
    // The sum runs from byte 1 up to the checksum, without the start byte. The cast matters where
    // char is signed: bytes from 0x80 up would otherwise be added as negative numbers.
    const auto sum = std::accumulate(packet.begin() + 1, packet.end() - 2, 0u,
                                     [](unsigned total, char c) { return total + static_cast<uint8_t>(c); });
    EXPECT_EQ(sum & 0xFF, static_cast<uint8_t>(packet[packet.size() - 2]));
    EXPECT_EQ(std::string("\x00\x00\x00\x03\x00\x01", 6), packet.substr(4, 6));
}

// Shifts the first byte in as the most significant one, so the result does not depend on the
// host's byte order. The packet must hold eight bytes from the given offset.
double BigEndianDouble(const std::string& packet, size_t at) {
    uint64_t bits = 0;
    for (size_t i = 0; i < 8; ++i) {
        bits = bits << 8 | static_cast<uint8_t>(packet[at + i]);
    }
    return std::bit_cast<double>(bits);
}

TEST(TrmbCmder, StaticPacketIsByteExact) {
    DirectRig rig(Sim::Family::kTrimble);
    CTrmbCmder cmder(rig.sender);
    EXPECT_EQ(0, cmder.ConfigStaticMode(&rig.uart, true, 1));
    // The explicit size of 16 keeps the zero bytes; without it the string would end at the first
    // of them. The checksum in decimal is 0+100+10+0+0+0+3+0+1+1+10+1+1 = 127, which is 0x7F.
    const std::string expected("\x02\x00\x64\x0A\x00\x00\x00\x03\x00\x01\x01\x0A\x01\x01\x7F\x03", 16);
    EXPECT_EQ(std::vector<std::string>{expected}, rig.Received(1, Entry::Kind::kPacket));
}

TEST(TrmbCmder, ReferenceLocationCarriesBigEndianRadians) {
    DirectRig rig(Sim::Family::kTrimble);
    CTrmbCmder cmder(rig.sender);
    EXPECT_EQ(0, cmder.SetRefLocation(&rig.uart, 30.0, 120.0, 50.0, 0));
    const std::vector<std::string> packets = rig.Received(1, Entry::Kind::kPacket);
    ASSERT_EQ(1u, packets.size());
    const std::string& packet = packets[0];
    ASSERT_EQ(52u, packet.size());
    ExpectFramed(packet);
    EXPECT_EQ(0, packet[kFlagByte]);
    EXPECT_EQ(std::string("\x03\x25\x00\x00ZENTA   ", 12), packet.substr(kRecordType, 12));
    // Exact comparison of doubles works because the same operations are done in the same order.
    // Writing the expected value as 30.0 * (Pi / 180.0) could differ in the last bit. The three
    // values fill bytes 23 to 46, eight bytes each.
    EXPECT_EQ(30.0 * CUtil::Pi / 180.0, BigEndianDouble(packet, 23));
    EXPECT_EQ(120.0 * CUtil::Pi / 180.0, BigEndianDouble(packet, 31));
    EXPECT_EQ(50.0, BigEndianDouble(packet, 39));
    EXPECT_EQ(std::string(3, '\0'), packet.substr(47, 3));
}

struct OutputCase {
    int type;
    // The size of the whole packet, 13 more than the record: 11 bytes stand before it and two
    // after it. A 6-byte record gives 19.
    size_t size;
    std::string record;  // from the record type on, before the checksum
};

TEST(TrmbCmder, OutputMessagesOfEveryType) {
    const std::vector<OutputCase> cases = {
        {1, 19, std::string("\x07\x04\x01\x02\x00\x00", 6)},
        {2, 27, std::string("\x07\x0C\x02\x02\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00", 14)},
        {3, 27, std::string("\x07\x0C\x03\x02\x03\x00\x21\x00\x00\x00\x22\x22\x00\x00", 14)},
        {4, 26, std::string("\x07\x0B\x04\x02\x04\x00\x0E\x17\x00\x00\x44\x44\x44", 13)},
        {6, 19, std::string("\x07\x04\x06\x02\x03\x00", 6)},
        {44, 19, std::string("\x07\x04\x2C\x02\x03\x00", 6)},
        {127, 19, std::string("\x07\x04\x7F\x00\x00\x00", 6)},  // port byte 0
    };
    DirectRig rig(Sim::Family::kTrimble);
    CTrmbCmder cmder(rig.sender);
    for (const OutputCase& c : cases) {
        EXPECT_EQ(0, cmder.SetOutputMsg(&rig.uart, 2, c.type, 1)) << c.type;
    }
    const std::vector<std::string> packets = rig.Received(cases.size(), Entry::Kind::kPacket);
    ASSERT_EQ(cases.size(), packets.size());
    // All cases share one rig, and the journal keeps the order of writing, so packet i belongs to
    // case i.
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].type);
        EXPECT_EQ(cases[i].size, packets[i].size());
        ExpectFramed(packets[i]);
        EXPECT_EQ(1, packets[i][kFlagByte]);
        EXPECT_EQ(cases[i].record, packets[i].substr(kRecordType, packets[i].size() - kRecordType - 2));
    }
}

TEST(TrmbCmder, BadArgumentsSendNothing) {
    DirectRig rig(Sim::Family::kTrimble);
    CTrmbCmder cmder(rig.sender);
    OutputCapture out(STDOUT_FILENO);
    EXPECT_EQ(-1, cmder.SetOutputMsg(&rig.uart, 1, 5, 0));
    EXPECT_EQ(-1, cmder.SetOutputMsg(&rig.uart, 4, 6, 0));
    EXPECT_EQ(-1, cmder.SetOutputMsg(nullptr, 1, 6, 0));
    // The port argument counts from 0 while the message counts from 1, so port 4 is reported as
    // com5 and port 0 as com1.
    EXPECT_EQ(-1, cmder.ConfigComPort(&rig.uart, 4, 115200, 0, 0));
    EXPECT_EQ(-1, cmder.ConfigComPort(nullptr, 0, 115200, 0, 0));
    EXPECT_EQ(-1, cmder.ConfigStaticMode(nullptr, false, 1));
    EXPECT_EQ(-1, cmder.SetRefLocation(nullptr, 1.0, 2.0, 3.0, 0));
    const std::string console = out.Take();
    for (const char* line : {"unsupported msg type 5", "set output message failed.", "set com5 failed.",
                             "set com1 failed.", "set kinematic mode failed.", "set ref location failed."}) {
        EXPECT_NE(std::string::npos, console.find(line)) << line;
    }
    EXPECT_EQ(0, cmder.ConfigComPort(&rig.uart, 3, 115200, 9, 0));  // the end mark
    const std::vector<std::string> packets = rig.Received(1, Entry::Kind::kPacket);
    ASSERT_EQ(1u, packets.size());
    ExpectFramed(packets[0]);
    // Record type 2 with four bytes to follow: port 3, code 7 for 115200, then the last two
    // arguments, 9 and 0, unchanged.
    EXPECT_EQ(std::string("\x02\x04\x03\x07\x09\x00", 6), packets[0].substr(kRecordType, 6));
}

TEST(TrmbCmder, ModesSendTheirPacketsInOrder) {
    DirectRig rig(Sim::Family::kTrimble);
    CTrmbCmder cmder(rig.sender);
    EveryOperationOn(cmder, &rig.uart);
    EveryOperationOn(cmder, &rig.closed);  // nothing reaches the board
    // record type, static flag or message type, packet flag
    const std::vector<std::array<int, 3>> expected = {
        {0x0A, 0, 1}, {0x07, 6, 0}, {0x07, 18, 0}, {0x07, 4, 0},                 // rover
        {0x0A, 1, 1}, {0x03, 0, 0}, {0x07, 3, 0},  {0x07, 6, 0}, {0x07, 18, 0},  // base
        {0x07, 4, 0}, {0x03, 0, 0},                                              // UpdateFixPos
    };
    const std::vector<std::string> packets = rig.Received(expected.size(), Entry::Kind::kPacket);
    // Idle mode and the whole round on the closed channel have no rows in the list. The size must
    // match before the loop may index both lists together.
    ASSERT_EQ(expected.size(), packets.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        ExpectFramed(packets[i]);
        EXPECT_EQ(expected[i][0], packets[i][kRecordType]);
        EXPECT_EQ(expected[i][1], packets[i][kRecordByte]);
        EXPECT_EQ(expected[i][2], packets[i][kFlagByte]);
    }
}

TEST(TrmbCmder, BaudCodes) {
    const std::pair<int, int> codes[] = {{1200, 10},  {2400, 1},   {4800, 2},   {9600, 3},    {19200, 4},
                                         {38400, 5},  {57600, 6},  {115200, 7}, {230000, 11}, {460000, 12},
                                         {230400, 5}, {460800, 5}, {0, 5}};
    for (const auto& [baud, code] : codes) {
        EXPECT_EQ(code, CTrmbCmder::getTrimbleBaud(baud)) << baud;
    }
}

}  // namespace
}  // namespace gnss_test
