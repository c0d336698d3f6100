// The field-book client as a test peer: its CRC against the receiver's, the
// reader's items whatever the chunks, and the connection operations.
#include "testkit/fieldbook_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "devutil/korvan_msg_helper.h"
#include "iobase/cutil_checksum.h"
#include "testkit/binlog_builder.h"
#include "testkit/child_process.h"
#include "testkit/peer_runner.h"
#include "testkit/tcp_peers.h"

namespace testkit {
namespace {

using Kind = FieldBookItem::Kind;

// What the reader should make of one stretch of the stream. The bytes are not kept here, since the
// test joins the bytes of the items and compares them with the whole stream.
struct Expected {
    Kind kind;
    bool checked;
};

// Works on its own copy and turns the lowest bit, so the byte at that place surely differs. The
// index must be below the size.
std::string Flipped(std::string bytes, size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
}

// An RTCM 3 frame around the payload, its CRC-24Q the receiver's.
std::string Rtcm3Frame(const std::string& payload) {
    // The length goes into two bytes, high part first, so a payload of 5 bytes gives D3 00 05. It
    // has ten bits in RTCM 3, so the payload must stay below 1024 bytes.
    std::string frame = {'\xD3', static_cast<char>(payload.size() >> 8), static_cast<char>(payload.size() & 0xFF)};
    frame += payload;
    // The checksum covers the header and the payload, so it has to be taken before its own three
    // bytes are appended, highest byte first.
    const uint32_t crc =
        CUtilChecksum::Crc24Q(reinterpret_cast<const unsigned char*>(frame.data()), static_cast<int>(frame.size()));
    for (const int shift : {16, 8, 0}) {
        frame += static_cast<char>((crc >> shift) & 0xFF);
    }
    return frame;
}

// One item of every kind, good and bad, and bytes that are none.
struct Stream {
    // Both members grow together through Add: the item at index i that the reader gives for these
    // bytes is held against expected[i]. Bytes added without an expectation would shift every
    // later comparison.
    std::string bytes;
    std::vector<Expected> expected;

    void Add(const std::string& item, Kind kind, bool checked) {
        bytes += item;
        expected.push_back({kind, checked});
    }
};

// The order matters as much as the items do. Damaged ones stand between good ones, so the test
// also shows that the reader finds its way back to the next item, up to the good ack at the end.
Stream EveryKind() {
    const std::string log = BinlogBuilder().Version("GNSS", "SN123", "1.0.0");
    std::string frame;
    CKorvanMsgHelper::Pack("payload", 7, 998, frame);
    Stream s;
    s.Add("<mode-base OK\r\n", Kind::kAck, true);
    s.Add("#devcap,0*46458d76\r\n", Kind::kReport, true);
    s.Add("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n", Kind::kNmea, true);
    s.Add(log, Kind::kBinaryLog, true);
    s.Add(frame, Kind::kMakerFrame, true);
    s.Add("\xD3\x00\x02xy", Kind::kUnknown, false);
    // A '$' or '#' in a frame starts no line that would hold the ack behind.
    const std::string corrections = Rtcm3Frame(std::string("\x43\x20$#\x00", 5));
    // The payload was built with its length of 5 because it ends in a zero byte, where a plain
    // literal would stop.
    s.Add(corrections, Kind::kRtcm3, true);
    s.Add("<mode-rover OK\r\n", Kind::kAck, true);
    s.Add(Flipped(Rtcm3Frame("\x43\x20\x01\x02"), 9), Kind::kUnknown, false);  // a wrong CRC: no frame
    // The digits are the CRC of "devcap,0", so they do not fit "devcap,1". The item is still a
    // report by its form and is merely not checked, which is how damaged lines and logs differ
    // from unknown bytes.
    s.Add("#devcap,1*46458d76\r\n", Kind::kReport, false);
    s.Add("$GPGGA,1*00\r\n", Kind::kNmea, false);
    s.Add("<no line end\n", Kind::kAck, false);
    s.Add(Flipped(log, log.size() - 1), Kind::kBinaryLog, false);
    s.Add(Flipped(frame, 17), Kind::kMakerFrame, false);
    s.Add("\xAA", Kind::kUnknown, false);  // AA 44 and then a line: no frame
    s.Add("\x44", Kind::kUnknown, false);
    s.Add("<statusmsg OK\r\n", Kind::kAck, true);
    return s;
}

// Takes the items after each chunk, as a client reading a socket would. The chunk size must be
// above zero, or the loop would not move on; the last chunk may be shorter, as substr stops at the
// end.
std::vector<FieldBookItem> ReadInChunks(const std::string& bytes, size_t chunk) {
    FieldBookReader reader;
    std::vector<FieldBookItem> items;
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        reader.Feed(std::string_view(bytes).substr(at, chunk));
        for (FieldBookItem& item : reader.Take()) {
            items.push_back(std::move(item));
        }
    }
    // Bytes that could still grow into an item are held back while the stream is open. Finish
    // settles them, so without this loop the end of the stream could be missing.
    for (FieldBookItem& item : reader.Finish()) {
        items.push_back(std::move(item));
    }
    return items;
}

TEST(FieldBookCrc, MatchesTheReceiversCrcAndTheReportExamples) {
    EXPECT_EQ(FieldBookCrc32("abc"), 0xca6598d0u);
    EXPECT_EQ(FieldBookCrc32("devcap,0"), 0x46458d76u);
    EXPECT_EQ(FieldBookCrc32("statusmsg,1"), 0xf5d991c1u);
    EXPECT_EQ(FieldBookCrc32(""), 0u);
    // The seed is new in each run and goes into the trace, so a failing round can be repeated with
    // the same bytes. Lengths run from 0 to 299, and the bytes take any value, zero included.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (int round = 0; round < 50; ++round) {
        std::string bytes(random() % 300, '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random());
        }
        EXPECT_EQ(FieldBookCrc32(bytes), CUtilChecksum::Crc32(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                              static_cast<int>(bytes.size())));
    }
}

TEST(FieldBookCrc, LoginCodeIsTheDecimalCrcOfPrefixAndBase) {
    // The CRC of "abc" is 0xca6598d0, which is 3395655888 in decimal. The second argument goes in
    // front of the first, so "c" with "ab" gives the same code.
    EXPECT_EQ(LoginCode("abc"), "3395655888");
    EXPECT_EQ(LoginCode("c", "ab"), "3395655888");
    EXPECT_EQ(LoginCode(""), "0");
}

TEST(FieldBookReader, EveryKindInEveryChunkSizeGivesTheSameItems) {
    const Stream stream = EveryKind();
    // The stream in one chunk is checked against the expectations first and then serves as the
    // reference for every smaller chunk size. With chunks of one byte, each item is cut at each of
    // its bytes.
    const std::vector<FieldBookItem> whole = ReadInChunks(stream.bytes, stream.bytes.size());
    ASSERT_EQ(whole.size(), stream.expected.size());
    std::string joined;
    for (size_t i = 0; i < whole.size(); ++i) {
        SCOPED_TRACE("item " + std::to_string(i) + ": " + whole[i].bytes);
        EXPECT_EQ(KindName(whole[i].kind), std::string(KindName(stream.expected[i].kind)));
        EXPECT_EQ(whole[i].checked, stream.expected[i].checked);
        joined += whole[i].bytes;
    }
    EXPECT_EQ(joined, stream.bytes);  // nothing lost, unknown bytes kept
    for (size_t chunk = 1; chunk < stream.bytes.size(); ++chunk) {
        const std::vector<FieldBookItem> items = ReadInChunks(stream.bytes, chunk);
        ASSERT_EQ(items.size(), whole.size()) << "chunks of " << chunk;
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].bytes, whole[i].bytes) << "chunks of " << chunk << ", item " << i;
            EXPECT_EQ(items[i].kind, whole[i].kind) << "chunks of " << chunk << ", item " << i;
            EXPECT_EQ(items[i].checked, whole[i].checked) << "chunks of " << chunk << ", item " << i;
        }
    }
}

TEST(FieldBookReader, ItemsTellTheirParts) {
    std::string frame;
    CKorvanMsgHelper::Pack("payload", 7, 998, frame);
    FieldBookReader reader;
    reader.Feed("<mode-base OK\r\n#devcap,0*46458d76\r\n$GPGGA,1*00\r\n" + frame);
    const std::vector<FieldBookItem> items = reader.Take();
    ASSERT_EQ(items.size(), 4u);
    // Line leaves off the line end, and Body also the first character and the '*' with its digits.
    // The body is there even when the checksum is wrong, as in the third item.
    EXPECT_EQ(items[0].Line(), "<mode-base OK");
    EXPECT_EQ(items[0].Body(), "mode-base OK");
    EXPECT_EQ(items[1].Body(), "devcap,0");
    EXPECT_EQ(items[2].Body(), "GPGGA,1");
    EXPECT_EQ(items[3].Body(), "payload");
    EXPECT_EQ(items[3].MessageId(), 998);
    EXPECT_EQ(reader.Held(), 0u);

    reader.Feed(Rtcm3Frame("\x43\x20\x01"));
    const std::vector<FieldBookItem> corrections = reader.Take();
    ASSERT_EQ(corrections.size(), 1u);
    EXPECT_EQ(corrections[0].Body(), "\x43\x20\x01");
    // The message number is the first 12 bits of the payload: 43 20 gives 0x432, which is 1074.
    EXPECT_EQ(corrections[0].MessageId(), 1074);
}

TEST(FieldBookReader, AReportPassesAndFailsWithAnyFlippedByte) {
    const std::string report = "#devcap,0*46458d76\r\n";
    FieldBookReader reader;
    reader.Feed(report);
    const std::vector<FieldBookItem> good = reader.Take();
    ASSERT_EQ(good.size(), 1u);
    // The untouched report has to pass first, or the failures below would prove nothing.
    EXPECT_TRUE(good[0].checked);
    // Every byte after the '#': body, '*', digits and the line end.
    for (size_t at = 1; at < report.size(); ++at) {
        const std::string bad = Flipped(report, at);
        reader.Feed(bad);
        // Finish and not Take, because a damaged line end leaves a line that might still go on. It
        // also leaves nothing behind for the next round, which uses the same reader.
        const std::vector<FieldBookItem> items = reader.Finish();
        ASSERT_FALSE(items.empty());
        EXPECT_FALSE(items[0].checked) << "byte " << at << " flipped: " << bad;
    }
}

// Joins the client to the test by a pair of local stream sockets, so no port is needed. The test
// plays the receiver at one end; the other descriptor is handed to the client and is not closed
// here.
class SocketPairClient : public ::testing::Test {
protected:
    void SetUp() override {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        receiver_ = ends[0];
        client_ = std::make_unique<FieldBookClient>(ends[1]);
    }
    void TearDown() override {
        // A test that closes the receiver's end itself sets it to -1, so that the same descriptor
        // number is not closed twice.
        if (receiver_ >= 0) {
            close(receiver_);
        }
    }
    void ReceiverSends(const std::string& bytes) const {
        ASSERT_EQ(write(receiver_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::string ReceiverReads() const {
        char buffer[256];
        // A single blocking read of at most 256 bytes. The callers send first, so there is
        // something to read; an end or an error gives an empty string.
        const ssize_t n = read(receiver_, buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

    int receiver_ = -1;
    std::unique_ptr<FieldBookClient> client_;
};

TEST_F(SocketPairClient, SendsFramedCommandsAndTheLogin) {
    ASSERT_TRUE(client_->SendCommand("mode base"));
    EXPECT_EQ(ReceiverReads(), "\r\nmode base\r\n");
    ASSERT_TRUE(client_->Login("abc"));
    // Login sends the word version with the code of its argument, between the same line ends as
    // any other command.
    EXPECT_EQ(ReceiverReads(), "\r\nversion 3395655888\r\n");
}

TEST_F(SocketPairClient, ReadsItemsAcrossWritesAndSeesTheEnd) {
    ReceiverSends("<mode-ba");
    ReceiverSends("se OK\r\n#devcap,0*46458d76\r\ntail");
    const std::optional<FieldBookItem> ack = client_->Next();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->Line(), "<mode-base OK");
    // The ack has been taken already, and the report came in the same write, so it is found among
    // what has arrived.
    const std::optional<FieldBookItem> report =
        client_->NextWhere([](const FieldBookItem& item) { return item.kind == Kind::kReport; });
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->checked);
    EXPECT_FALSE(client_->Next(std::chrono::milliseconds(50)));  // "tail" may go on
    close(receiver_);
    receiver_ = -1;
    EXPECT_TRUE(client_->WaitClosed());
    // While the connection stood, "tail" was held back as the possible start of more. Its end
    // settles the matter, and the bytes come out as an unknown item even though the connection is
    // closed.
    const std::optional<FieldBookItem> tail = client_->Next();
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->kind, Kind::kUnknown);
    EXPECT_EQ(tail->bytes, "tail");
}

// The terminal client polls the socket itself and then asks without waiting.
TEST_F(SocketPairClient, AZeroTimeOutTakesWhatHasArrived) {
    EXPECT_FALSE(client_->Next(std::chrono::milliseconds(0)));
    ReceiverSends("<version-3395655888 OK\r\n");
    // Waiting here makes sure that the bytes have arrived, so the call with no waiting time cannot
    // miss them by coming too early.
    pollfd readable{client_->fd(), POLLIN, 0};
    ASSERT_EQ(poll(&readable, 1, 5000), 1);
    const std::optional<FieldBookItem> ack = client_->Next(std::chrono::milliseconds(0));
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->Line(), "<version-3395655888 OK");
}

TEST(FieldBookClientTcp, ConnectsFromTheSourceAddressGiven) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int port = FreeTcpPort();
    address.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    FieldBookClient client("127.0.0.1", port, "127.0.0.3");
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    const int accepted = accept(listener, reinterpret_cast<sockaddr*>(&peer), &size);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(ntohl(peer.sin_addr.s_addr), 0x7F000003u);
    close(accepted);
    close(listener);
    // With the listener closed nobody answers on that port, and the constructor reports it by
    // throwing.
    EXPECT_THROW(FieldBookClient("127.0.0.1", port), std::system_error);
}

// Lines typed before the connection stood wait together in the program's
// input: each is sent as soon as it is read, not when more input comes.
TEST(FieldBookTerminal, SendsEveryLineThatWaitsAtTheStart) {
    ScriptedCaster receiver;
    ChildProcess terminal({RXFBCLIENT_PATH, "127.0.0.1", std::to_string(receiver.port())});
    // Both lines go in with one write, so the program may get them in a single read. If it sent
    // one line per wake-up, the second would stay behind, as no more input follows.
    ASSERT_TRUE(terminal.Write("first\nsecond\n"));
    // A sanitizer build on a loaded machine starts slowly; the wait ends
    // as soon as both lines arrived.
    EXPECT_TRUE(receiver.WaitForReceived("\r\nfirst\r\n\r\nsecond\r\n", std::chrono::seconds(30)))
        << receiver.Received();
    // The end of the input is what lets the program finish, so it must come before the wait for
    // its exit status.
    terminal.CloseInput();
    EXPECT_EQ(0, terminal.Wait());
}

}  // namespace
}  // namespace testkit
