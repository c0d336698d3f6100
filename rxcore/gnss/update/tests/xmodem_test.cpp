/*
 * Runs the XMODEM sender over pseudo-terminals, against lrzsz's rx as an independent receiver and
 * against a scripted one that can refuse, repeat itself or stay silent. Both kinds of transfer go
 * through SendBytes, which serves a string as a file and blocks until the sender gives its result,
 * so the receiving end has to answer meanwhile. What arrived is looked at only afterwards: the
 * file rx wrote, or the frames and EOTs the scripted receiver recorded. The checksum is tested on
 * its own, without a line.
 */
#include "gnss/xmodem.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "gnss/serial_upgrade.h"
#include "iobase/cutil_checksum.h"
#include "testkit/pty_pair.h"
#include "testkit/temp_dir.h"
#include "testkit/xmodem_peers.h"
#include "upgrade_test_support.h"

using namespace upgrade_test;
using gnssfw::_xmodem_data;
using testkit::ScriptedXmodemReceiver;
using testkit::XmodemFrame;

namespace {

constexpr char kAck = 0x06;
constexpr char kNak = 0x15;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// Sends `bytes` as a file with the serial routines on descriptor fd.
int SendBytes(int fd, const std::string& bytes, const gnssfw::XmodemTunables& tunables = {}) {
    // The stream reads the string's own memory, so the string must outlive it; mode "rb" never
    // writes, which makes the const_cast harmless. The record only borrows the stream, which
    // closes on return, after xmodem_send is done with it.
    std::unique_ptr<FILE, FileCloser> file(fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb"));
    _xmodem_data record = gnssfw::MakeSerialTransfer(fd, tunables);
    record.file = file.get();
    record.size = static_cast<int>(bytes.size());
    return gnssfw::xmodem_send(&record, record.size);
}

// A line whose far end is a scripted receiver.
struct ScriptedLine {
    explicit ScriptedLine(ScriptedXmodemReceiver::Script script)
        : fd(OpenSlave(pty)), receiver(pty.master(), std::move(script)) {}

    // The order of these members matters: they are built from the top, so the slave end is open
    // before the receiver starts its script, and destroyed from the bottom, so the receiver is
    // gone before the master it was given.
    testkit::PtyPair pty;
    aht::UniqueFd fd;
    ScriptedXmodemReceiver receiver;
};

// Joins the data in order of arrival, repeats included, so comparing the result with the padded
// input also shows a block sent twice.
std::string DataOf(const std::vector<XmodemFrame>& frames) {
    std::string data;
    for (const XmodemFrame& frame : frames) {
        data += frame.data;
    }
    return data;
}

TEST(Crc16Ccitt, IsTheReceiversCrc16) {
    EXPECT_EQ(0x9752, gnssfw::crc16_ccitt("123", 3));
    // Over no bytes the checksum is its start value, 0.
    EXPECT_EQ(0, gnssfw::crc16_ccitt("123", 0));
    const std::string block = Pattern(1024);
    EXPECT_EQ(CUtilChecksum::Crc16(reinterpret_cast<const unsigned char*>(block.data()), 1024),
              gnssfw::crc16_ccitt(block.data(), 1024));
}

struct RxCase {
    // Also becomes the suffix of the test's name, so it must be unique within the suite and hold
    // only letters, digits or underscores.
    const char* name;
    size_t size;
};

// GoogleTest finds this by argument type; without it a failure would print the struct as raw
// bytes.
void PrintTo(const RxCase& c, std::ostream* out) { *out << c.name; }

class XmodemToRx : public ::testing::TestWithParam<RxCase> {};

// lrzsz's rx receives the file and keeps the padding of the last block.
TEST_P(XmodemToRx, ReceivesTheFileWithItsPadding) {
    testkit::TempDir dir;
    testkit::RxLine line(dir.path(), "out.bin");
    const aht::UniqueFd fd(open(line.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    const std::string bytes = Pattern(GetParam().size);
    ASSERT_EQ(gnssfw::XMODEM_OK, SendBytes(fd.get(), bytes));
    // The file is read only once rx has exited, when all of it has been written.
    ASSERT_EQ(0, line.Wait(10s).rxStatus);
    EXPECT_EQ(Padded(bytes), testkit::ReadFile(line.file()));
}

// 1500 bytes need 548 bytes of padding and 2048 need none. 300 KiB makes 300 blocks, so the
// one-byte number passes 255 and the last block carries 300 - 256 = 44.
INSTANTIATE_TEST_SUITE_P(Sizes, XmodemToRx,
                         ::testing::Values(RxCase{"PartialLastBlock1500", 1500}, RxCase{"TwoWholeBlocks2048", 2048},
                                           RxCase{"BlockNumbersWrap300KiB", 300 * 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

// rx --errors spoils blocks on purpose and NAKs them after a second of
// silence; the sender sends them again.
TEST(XmodemToRxWithErrors, ResendsRefusedBlocks) {
    testkit::TempDir dir;
    testkit::RxLine line(dir.path(), "out.bin", {"--errors", "3000"});
    const aht::UniqueFd fd(open(line.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    const std::string bytes = Pattern(5000);
    // The default waits are kept here: rx's second of silence before a NAK is longer than the 300
    // ms limit of QuickXmodem.
    ASSERT_EQ(gnssfw::XMODEM_OK, SendBytes(fd.get(), bytes));
    ASSERT_EQ(0, line.Wait(10s).rxStatus);
    EXPECT_EQ(Padded(bytes), testkit::ReadFile(line.file()));
}

TEST(XmodemFrames, CarryNumberComplementPaddedDataAndCrc) {
    ScriptedLine line({});
    const std::string bytes = Pattern(1500);
    ASSERT_EQ(gnssfw::XMODEM_OK, SendBytes(line.fd.get(), bytes));
    const auto frames = line.receiver.Frames();
    ASSERT_EQ(2u, frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(static_cast<int>(i + 1), frames[i].number);
        // Number and complement add up to 255: block 1 carries 254, block 2 carries 253.
        EXPECT_EQ(static_cast<int>(254 - i), frames[i].complement);
        EXPECT_TRUE(frames[i].crcOk);
    }
    // The second block holds the last 1500 - 1024 = 476 bytes, then 1024 - 476 = 548 of padding.
    EXPECT_EQ(bytes.substr(1024) + std::string(548, gnssfw::kXmodemPad), frames[1].data);
    EXPECT_EQ(1, line.receiver.Eots());
}

TEST(XmodemFrames, ExactBlocksEndWithoutAnEmptyBlock) {
    ScriptedLine line({});
    ASSERT_EQ(gnssfw::XMODEM_OK, SendBytes(line.fd.get(), Pattern(2048)));
    // The end of the file falls on a block boundary here; a further block of nothing but padding
    // would make this 3.
    EXPECT_EQ(2u, line.receiver.Frames().size());
    EXPECT_EQ(1, line.receiver.Eots());
}

TEST(XmodemFrames, Block256IsNumberedZeroWithComplement255) {
    ScriptedLine line({});
    const std::string bytes = Pattern(257 * 1024);
    ASSERT_EQ(gnssfw::XMODEM_OK, SendBytes(line.fd.get(), bytes));
    const auto frames = line.receiver.Frames();
    ASSERT_EQ(257u, frames.size());
    // Index 255 is block 256, whose low byte is 0; the block after it is numbered 1 again.
    EXPECT_EQ(0, frames[255].number);
    EXPECT_EQ(255, frames[255].complement);
    EXPECT_EQ(1, frames[256].number);
    EXPECT_EQ(bytes, DataOf(frames));
}

// A second 'C' before block 1 was acknowledged asks for block 1 again.
TEST(XmodemStart, RepeatedBeforeTheFirstAckResendsBlockOne) {
    ScriptedLine line(
        {.start = "C",
         .onFrame = [](const XmodemFrame&,
                       size_t index) { return index == 0 ? std::string("C") : ScriptedXmodemReceiver::Ack(); },
         .onEot = {}});
    const std::string bytes = Pattern(3000);
    ASSERT_EQ(gnssfw::XMODEM_OK, SendBytes(line.fd.get(), bytes));
    const auto frames = line.receiver.Frames();
    // 3000 bytes fill three blocks, and block 1 goes out twice.
    ASSERT_EQ(4u, frames.size());
    EXPECT_EQ(1, frames[0].number);
    EXPECT_EQ(1, frames[1].number);
    EXPECT_EQ(frames[0].data, frames[1].data);
    // Starts at the second frame, since the first is the copy that was asked for again.
    EXPECT_EQ(Padded(bytes), frames[1].data + frames[2].data + frames[3].data);
}

// After block 1 was acknowledged a 'C' is line noise: later data must not
// go out again as block 1.
TEST(XmodemStart, AfterTheFirstAckIsIgnored) {
    ScriptedLine line({.start = "C",
                       .onFrame = [](const XmodemFrame&,
                                     size_t index) { return ScriptedXmodemReceiver::Ack() + (index < 2 ? "C" : ""); },
                       .onEot = {}});
    const std::string bytes = Pattern(3000);
    ASSERT_EQ(gnssfw::XMODEM_OK, SendBytes(line.fd.get(), bytes));
    const auto frames = line.receiver.Frames();
    // The 'C' follows the first two ACKs only, so none is left on the line when the EOT waits for
    // its answer. A restart would add frames or break the numbering.
    ASSERT_EQ(3u, frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(static_cast<int>(i + 1), frames[i].number);
    }
    EXPECT_EQ(Padded(bytes), DataOf(frames));
}

// An ACK before any block acknowledges nothing: the first block still goes
// out first.
TEST(XmodemStart, AckBeforeTheFirstBlockSkipsNothing) {
    ScriptedLine line({.start = std::string(1, kAck) + "C", .onFrame = {}, .onEot = {}});
    const std::string bytes = Pattern(2000);
    ASSERT_EQ(gnssfw::XMODEM_OK, SendBytes(line.fd.get(), bytes));
    // Had the early ACK counted for block 1, the first 1024 bytes would be missing here.
    EXPECT_EQ(Padded(bytes), DataOf(line.receiver.Frames()));
}

TEST(XmodemNak, ResendsTheBlockUpToTheLimitThenFails) {
    ScriptedLine line({.start = "C",
                       .onFrame = [](const XmodemFrame&, size_t) { return ScriptedXmodemReceiver::Nak(); },
                       .onEot = {}});
    EXPECT_EQ(gnssfw::XMODEM_TOO_MANY_NAKS, SendBytes(line.fd.get(), Pattern(1024)));
    const auto frames = line.receiver.Frames();
    // One first sending and 10000 repeats; the NAK to the last of them ends the transfer.
    EXPECT_EQ(10001u, frames.size());
    EXPECT_EQ(1, frames.back().number);
}

struct StrayCase {
    const char* name;
    size_t strays;
    int result;
};

void PrintTo(const StrayCase& c, std::ostream* out) { *out << c.name; }

class XmodemStrayBytes : public ::testing::TestWithParam<StrayCase> {};

TEST_P(XmodemStrayBytes, AreToleratedUpToTheLimit) {
    const size_t strays = GetParam().strays;
    ScriptedLine line({.start = "C",
                       .onFrame =
                           [strays](const XmodemFrame&, size_t index) {
                               // 'Z' is neither an ACK, a NAK nor the start request. All strays
                               // come ahead of block 1's ACK, so they are counted within a single
                               // wait for an answer.
                               return index == 0 ? std::string(strays, 'Z') + ScriptedXmodemReceiver::Ack()
                                                 : ScriptedXmodemReceiver::Ack();
                           },
                       .onEot = {}});
    EXPECT_EQ(GetParam().result, SendBytes(line.fd.get(), Pattern(2048)));
}

INSTANTIATE_TEST_SUITE_P(Limit, XmodemStrayBytes,
                         ::testing::Values(StrayCase{"TenThousand", 10000, gnssfw::XMODEM_OK},
                                           StrayCase{"OneMore", 10001, gnssfw::XMODEM_STRAY_BYTES}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XmodemWaits, ASilentReceiverEndsTheTransfer) {
    ScriptedLine line({.start = "", .onFrame = {}, .onEot = {}});
    EXPECT_EQ(gnssfw::XMODEM_SILENT, SendBytes(line.fd.get(), Pattern(100), QuickXmodem()));
    // Without a 'C' no block may go out, not even once the silence limit has passed.
    EXPECT_TRUE(line.receiver.Frames().empty());
}

TEST(XmodemWaits, AnUnansweredEndEndsTheTransfer) {
    ScriptedLine line({.start = "C", .onFrame = {}, .onEot = [](int) { return std::string(); }});
    EXPECT_EQ(gnssfw::XMODEM_SILENT, SendBytes(line.fd.get(), Pattern(100), QuickXmodem()));
    // The block was acknowledged, so the silence comes after the EOT and is bounded by eotLimit;
    // the data is not sent again.
    EXPECT_EQ(1u, line.receiver.Frames().size());
}

TEST(XmodemWaits, ANakToTheEndAsksForItAgain) {
    // The index counts EOTs from 0: the first is refused and the second acknowledged, hence two in
    // all and a successful result.
    ScriptedLine line({.start = "C", .onFrame = {}, .onEot = [](int index) {
                           return index == 0 ? std::string(1, kNak) : ScriptedXmodemReceiver::Ack();
                       }});
    EXPECT_EQ(gnssfw::XMODEM_OK, SendBytes(line.fd.get(), Pattern(100), QuickXmodem()));
    EXPECT_EQ(2, line.receiver.Eots());
}

}  // namespace
