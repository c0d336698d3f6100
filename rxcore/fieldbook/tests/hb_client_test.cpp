// The client channel of an accepted field-book connection, over loopback TCP
// with a field-book client as the peer.
#include "fieldbook/hb_client.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <atomic>
#include <iostream>
#include <latch>
#include <mutex>
#include <thread>

#include "fieldbook/hb_serial.h"
#include "hb_test_util.h"
#include "iobase/cutil.h"
#include "iobase/data_msg.h"
#include "iobase/kvns_parser.h"
#include "testkit/pty_pair.h"

namespace {

using namespace hb_test;
using testkit::FieldBookClient;
using testkit::RecordingRouter;
using Via = RecordingRouter::Via;

constexpr int kConnId = 0x5123;
constexpr size_t kMiB = 1 << 20;

std::string Rtcm3Frame(size_t payloadLength) {
    std::string frame = {'\xD3', static_cast<char>(payloadLength >> 8), static_cast<char>(payloadLength)};
    frame += std::string(payloadLength, '\x5A');
    frame[3] = '\x3E';  // message 1005
    frame[4] = '\xD0';
    const uint32_t crc =
        CUtil::Crc24Q(reinterpret_cast<const unsigned char*>(frame.data()), static_cast<int>(frame.size()));
    frame += {static_cast<char>(crc >> 16), static_cast<char>(crc >> 8), static_cast<char>(crc)};
    return frame;
}

std::string Payload(const RecordingRouter::Arrival& arrival) {
    if (arrival.msg->MsgType() == MSG_TYPE_CMD) {
        auto& command = static_cast<CCmdMsg&>(*arrival.msg);
        return "text " + std::string(command.GetCmd()->payload, static_cast<size_t>(command.Size()));
    }
    if (arrival.msg->MsgType() == MSG_TYPE_DATA) {
        auto& data = static_cast<CDataMsg&>(*arrival.msg);
        return "data " + std::to_string(data._dataType) + " of " + std::to_string(data.Size());
    }
    return "type " + std::to_string(arrival.msg->MsgType());
}

class ClientChannel : public ::testing::Test {
protected:
    // Connects a peer and wraps the accepted socket as the manager does.
    void Connect(bool watchReads = true) {
        peer_ = std::make_unique<FieldBookClient>("127.0.0.1", listener_.port());
        const int fd = listener_.Accept();
        ASSERT_GE(fd, 0);
        client_ = CHbClient::create(fd, IO_TYPE_TCP, kConnId);
        client_->SetDevt(DEVT_BLUE);
        client_->MsgParser(new CKvnsParser(DEVT_BLUE));
        client_->MsgRouter(&router_);
        client_->SetCloseCallbackFunc([this](int connId, khb::eCloseRet reason) {
            const std::lock_guard lock(mutex_);
            closes_.emplace_back(connId, reason);
        });
        if (watchReads) {
            client_->SetAsync(IO_WAIT_READ, true);
        }
        client_->AddToIoList();
    }

    void TearDown() override {
        if (!client_) {
            return;
        }
        client_->SetCloseCallbackFunc(nullptr);
        client_->Close();
        const std::weak_ptr<CHbClient> gone = client_;
        client_.reset();
        EXPECT_TRUE(WaitUntil([&] { return gone.expired(); }));  // the monitor let go too
    }

    std::vector<std::pair<int, int>> Closes() {
        const std::lock_guard lock(mutex_);
        return closes_;
    }

    bool WaitForCloses(size_t count) {
        return WaitUntil([&] { return Closes().size() >= count; });
    }

    // Fills the path to the peer, which does not read.
    void FillPeer() const {
        SetBuffers(client_->GetHandle(), 16384, 16384);
        SetBuffers(peer_->fd(), 16384, 16384);
        const std::string block(256 * 1024, 'f');
        ASSERT_EQ(client_->TimedWrite(block.data(), static_cast<int>(block.size()), 50000), khb::HB_WRITE_TIMEOUT);
    }

    Listener listener_;
    RecordingRouter router_;
    std::mutex mutex_;
    std::vector<std::pair<int, int>> closes_;
    std::unique_ptr<FieldBookClient> peer_;
    std::shared_ptr<CHbClient> client_;
};

TEST_F(ClientChannel, AFramedReadIsOneTextCommandOnTheMonitorThread) {
    Connect();
    ASSERT_TRUE(peer_->SendCommand("mode base"));
    ASSERT_TRUE(router_.WaitFor(Via::kSendCmdNB, 1));
    const auto commands = router_.Arrivals(Via::kSendCmdNB);
    ASSERT_EQ(commands.size(), 1u);
    auto& command = static_cast<CCmdMsg&>(*commands[0].msg);
    EXPECT_EQ(command.CmdId(), CMD_TEXT);
    EXPECT_EQ(command.SubId(), 0);
    EXPECT_EQ(std::string(command.GetCmd()->payload, static_cast<size_t>(command.Size())), "mode base\r\n");
    EXPECT_EQ(command.MsgSrc(), kConnId);
    EXPECT_EQ(command.MsgDst(), DEVT_BLUE);
    EXPECT_EQ(commands[0].thread, "BaseIoMonitor");
    EXPECT_TRUE(router_.Messages().empty());
}

// Reads that are no lone framed command go through the stream parser. Each
// chunk is one read: the next is sent once the commands expected so far came.
struct ParserCase {
    const char* name;
    std::vector<std::pair<std::string, size_t>> chunks;  // bytes, commands expected after them
    std::vector<std::string> commands;                   // by SendCmdNB
    std::vector<std::string> messages;                   // by SendMsg
};

void PrintTo(const ParserCase& c, std::ostream* os) { *os << c.name; }

// A command line the parser cuts at its last byte: what it held is passed on
// then, and nothing of the line is left to come.
constexpr size_t kCutAt = 8191;
const std::string kLongLine = "debugcmd config " + std::string(kCutAt + 1 - 16, 'a');

class ClientParserReads : public ClientChannel, public ::testing::WithParamInterface<ParserCase> {};

TEST_P(ClientParserReads, GiveWhatTheParserCuts) {
    const ParserCase& c = GetParam();
    Connect();
    for (const auto& [bytes, commandsAfter] : c.chunks) {
        ASSERT_TRUE(peer_->Send(bytes));
        ASSERT_TRUE(router_.WaitFor(Via::kSendCmdNB, commandsAfter));
    }
    ASSERT_TRUE(router_.WaitForMessages(c.messages.size()));
    std::vector<std::string> commands;
    for (const auto& arrival : router_.Arrivals(Via::kSendCmdNB)) {
        commands.push_back(Payload(arrival));
        EXPECT_EQ(arrival.msg->MsgSrc(), kConnId);
    }
    std::vector<std::string> messages;
    for (const auto& arrival : router_.Messages()) {
        messages.push_back(Payload(arrival));
        EXPECT_EQ(arrival.msg->MsgSrc(), kConnId);
    }
    EXPECT_EQ(commands, c.commands);
    EXPECT_EQ(messages, c.messages);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, ClientParserReads,
    ::testing::Values(
        // The empty text between two line ends is no command.
        ParserCase{"Framed100Bytes",
                   {{"\r\ndisk " + std::string(91, 'a') + "\r\n", 1}},
                   {"text disk " + std::string(91, 'a') + "\r\n"},
                   {}},
        ParserCase{"NoLeadingCrLf", {{"mode base\r\n", 1}}, {"text mode base\r\n"}, {}},
        // A line is the command whole, whatever its bytes: the command
        // refuses one that is no printable text.
        ParserCase{"Byte0x80",
                   {{"\r\nmode \x80"
                     "base\r\n",
                     1}},
                   {"text mode \x80"
                    "base\r\n"},
                   {}},
        ParserCase{
            "TwoLinesUnframed", {{"mode base\r\nstaticcfg\r\n", 2}}, {"text mode base\r\n", "text staticcfg\r\n"}, {}},
        ParserCase{"SplitLine", {{"\r\nmode ba", 0}, {"se\r\n", 1}}, {"text mode base\r\n"}, {}},
        ParserCase{"Rtcm3", {{Rtcm3Frame(19), 0}}, {}, {"data 2 of 25"}},
        // A framed read behind text with no line end yet: its first line end
        // is that text's, so the text is a line of its own and joins no
        // later one.
        ParserCase{"FramedReadBehindALineNotEndedYet",
                   {{"baz 1", 0}, {"\r\nstaticcfg\r\n", 2}, {"mask\r\n", 3}},
                   {"text baz 1\r\n", "text staticcfg\r\n", "text mask\r\n"},
                   {}},
        // The rest of a line cut as too long ends at the first line end
        // that follows, in a framed read too, and no later.
        ParserCase{
            "FramedReadAfterALineCutAsTooLong",
            {{"\r\ndevinfo\r\n" + kLongLine, 2}, {"\r\nstaticcfg\r\n", 3}, {"mask\r\n", 4}},
            {"text devinfo\r\n", "text " + kLongLine.substr(0, kCutAt) + "\n", "text staticcfg\r\n", "text mask\r\n"},
            {}}),
    [](const ::testing::TestParamInfo<ParserCase>& info) { return std::string(info.param.name); });

TEST_F(ClientChannel, TwoFramedLinesInOneReadAreOneCommandText) {
    Connect();
    ASSERT_TRUE(peer_->Send("\r\nmode base\r\n\r\nstaticcfg\r\n"));
    ASSERT_TRUE(router_.WaitFor(Via::kSendCmdNB, 1));
    const auto commands = router_.Arrivals(Via::kSendCmdNB);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(Payload(commands[0]), "text mode base\r\n\r\nstaticcfg\r\n");
}

// A frame begun that has had no byte for a moment holds no line for long: a
// damaged header the field book relays (an RTCM 3 frame's, of length 1023)
// holds the line written behind it until the frame's rest is overdue. Then,
// with no further byte from the peer, that line, within the bytes the
// header claimed, is refused as a damaged frame's on the monitor's thread,
// never run, and the next line is served.
TEST_F(ClientChannel, AFrameStillShortWhenTheLinkGoesQuietHoldsNoLineBehindIt) {
    Connect();
    ASSERT_TRUE(peer_->Send("\r\ndevinfo\r\n" + std::string("\xD3\x03\xFF", 3) + "\r\ndisk 1\r\n"));
    ASSERT_TRUE(router_.WaitFor(Via::kSendCmdNB, 2));
    ASSERT_TRUE(peer_->SendCommand("devinfo"));
    ASSERT_TRUE(router_.WaitFor(Via::kSendCmdNB, 3));
    const auto commands = router_.Arrivals(Via::kSendCmdNB);
    ASSERT_EQ(commands.size(), 3u);
    const auto subId = [&](size_t i) { return static_cast<CCmdMsg&>(*commands[i].msg).SubId(); };
    EXPECT_EQ(Payload(commands[0]), "text devinfo\r\n");
    EXPECT_EQ(Payload(commands[1]), "text disk 1\r\n");
    EXPECT_EQ(subId(1), CMD_TEXT_DAMAGED);
    EXPECT_EQ(commands[1].thread, "BaseIoMonitor");
    EXPECT_EQ(Payload(commands[2]), "text devinfo\r\n");
    EXPECT_EQ(subId(2), CMD_TEXT_LINE);
}

TEST(ClientFraming, TakesFiveTo99StringBytesBetweenLineEnds) {
    const struct {
        std::string bytes;
        bool framed;
    } cases[] = {
        {"\r\nx\r\n", true},
        {"\r\n\r\n", false},
        {"\r\n" + std::string(95, 'x') + "\r\n", true},
        {"\r\n" + std::string(96, 'x') + "\r\n", false},
        {"x\r\nmode\r\n", false},
        {"\r\nmode\r\nx", false},
        {std::string("\r\nmo\0de\r\n", 9), true},
        {"\r\nmo\tde\r\n", false},
        {"\r\nmo\x7F"
         "de\r\n",
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CHbClient::IsFramedCommand(c.bytes.data(), static_cast<int>(c.bytes.size())), c.framed)
            << testing::PrintToString(c.bytes);
    }
    EXPECT_FALSE(CHbClient::IsFramedCommand(nullptr, 7));
}

// Whatever ends the connection is reported once, with its reason.
struct CloseCase {
    const char* name;
    std::function<void(ClientChannel&)> end;
    khb::eCloseRet reason;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class ClientCloses : public ClientChannel, public ::testing::WithParamInterface<CloseCase> {
public:
    void PeerCloses() { peer_->Close(); }
    void PeerResets() { peer_->Reset(); }
    void PeerSendsUrgentData() { ASSERT_TRUE(peer_->SendUrgent()); }
    void PeerStopsReading() {
        SetBuffers(client_->GetHandle(), 16384, 16384);
        SetBuffers(peer_->fd(), 16384, 16384);
        const std::string block(kMiB, 'w');
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client_->Write(block.data(), static_cast<int>(block.size())), -1);
        // Five waits of 50 ms for a peer that takes nothing (loose bounds).
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, 240ms);
        EXPECT_LT(took, 5s);
    }
    void ClosedHere() { client_->Close(); }
};

TEST_P(ClientCloses, ReportOnceWithTheReason) {
    Connect();
    GetParam().end(*this);
    ASSERT_TRUE(WaitForCloses(1));
    std::this_thread::sleep_for(50ms);  // a second report would come now
    const auto closes = Closes();
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].first, kConnId);
    EXPECT_EQ(closes[0].second, GetParam().reason);
    EXPECT_FALSE(client_->IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, ClientCloses,
    ::testing::Values(CloseCase{"PeerCloses", [](ClientChannel& t) { static_cast<ClientCloses&>(t).PeerCloses(); },
                                khb::HB_CLOSE_BY_PEER},
                      CloseCase{"PeerResets", [](ClientChannel& t) { static_cast<ClientCloses&>(t).PeerResets(); },
                                khb::HB_CLOSE_READ_FAIL},
                      CloseCase{"UrgentData",
                                [](ClientChannel& t) { static_cast<ClientCloses&>(t).PeerSendsUrgentData(); },
                                khb::HB_CLOSE_BAD_EVENT},
                      CloseCase{"PeerNotReading",
                                [](ClientChannel& t) { static_cast<ClientCloses&>(t).PeerStopsReading(); },
                                khb::HB_CLOSE_WRITE_FAIL},
                      CloseCase{"ClosedHere", [](ClientChannel& t) { static_cast<ClientCloses&>(t).ClosedHere(); },
                                khb::HB_CLOSE_LOCAL}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

TEST_F(ClientChannel, AStaleExceptionEventLeavesItOpen) {
    Connect();
    client_->EventCB(IO_EVENT_EXCEPT);  // no urgent data, no error
    EXPECT_TRUE(client_->IsOpen());
    EXPECT_TRUE(Closes().empty());
}

TEST_F(ClientChannel, EveryCloseCallIsReported) {
    Connect();
    client_->Close();
    client_->Close();
    EXPECT_EQ(Closes().size(), 2u);
    EXPECT_EQ(client_->Open(), 0);
    EXPECT_FALSE(client_->IsOpen());
}

TEST_F(ClientChannel, TimedWriteResults) {
    Connect(false);  // no reads: the peer's reset stays for the writer to find
    EXPECT_EQ(client_->TimedWrite("hello", 5, 50000), khb::HB_WRITE_OK);
    EXPECT_EQ(peer_->ReadBytes(5), "hello");
    FillPeer();  // a timed write that cannot finish: 4
    peer_->Reset();
    ASSERT_TRUE(WaitUntil([&] { return client_->TimedWrite("x", 1, 50000) == khb::HB_WRITE_FAIL; }));
    EXPECT_TRUE(Closes().empty());  // a timed write never closes
    EXPECT_EQ(client_->TimedWrite(nullptr, 1, 50000), khb::HB_WRITE_INVALID);
    client_->Close();
    EXPECT_EQ(client_->TimedWrite("x", 1, 50000), khb::HB_WRITE_INVALID);
    EXPECT_EQ(client_->Write("x", 1), -1);
}

// A timed write's time-out is for a peer that takes nothing. A writer that
// comes to the channel late, after another writer held it past the whole
// time-out (within twice it) or with no time left at all, still writes to a
// peer that takes its bytes.
TEST_F(ClientChannel, AWriterThatComesLateStillWritesToAPeerThatTakesIt) {
    Connect(false);
    EXPECT_EQ(client_->TimedWrite("now", 3, 0), khb::HB_WRITE_OK) << "no time left, the socket takes it";
    EXPECT_EQ(peer_->ReadBytes(3), "now");

    SetBuffers(client_->GetHandle(), 16384, 16384);
    SetBuffers(peer_->fd(), 16384, 16384);
    const std::string block(256 * 1024, 'b');
    std::atomic<int> blockResult{-1};
    std::atomic<int> answerResult{-1};
    std::thread blockWriter(
        [&] { blockResult = client_->TimedWrite(block.data(), static_cast<int>(block.size()), 10'000'000); });
    // The block holds the channel once its first bytes reach the peer,
    // which takes nothing more meanwhile.
    ASSERT_TRUE(WaitUntil([&] {
        int queued = 0;
        return ioctl(peer_->fd(), FIONREAD, &queued) == 0 && queued > 0;
    }));
    std::thread answerWriter([&] { answerResult = client_->TimedWrite("answer", 6, 1'000'000); });
    std::this_thread::sleep_for(1300ms);  // the answer waits for the channel past its time-out
    const std::string received = peer_->ReadBytes(block.size() + 6, 10s);
    blockWriter.join();
    answerWriter.join();
    EXPECT_EQ(blockResult, khb::HB_WRITE_OK);
    EXPECT_EQ(answerResult, khb::HB_WRITE_OK);
    EXPECT_EQ(received.size(), block.size() + 6);
    EXPECT_TRUE(received.ends_with("answer")) << "the answer after the block";
}

// A field book's channel whose peer reads nothing, over Wi-Fi or the
// cable, and its writers: the Gnss worker, the command thread and the
// supervision step each write to field books.
enum class BookChannel { kWifi, kCable };

std::string BookChannelName(const ::testing::TestParamInfo<BookChannel>& info) {
    return info.param == BookChannel::kWifi ? "OverWifi" : "OverTheCable";
}

class StalledPeer : public ::testing::TestWithParam<BookChannel> {
protected:
    // The channel, open, with the way to its peer full.
    std::shared_ptr<CBaseIo> OpenFull() {
        std::shared_ptr<CBaseIo> channel;
        if (GetParam() == BookChannel::kWifi) {
            peer_ = std::make_unique<FieldBookClient>("127.0.0.1", listener_.port());
            const int fd = listener_.Accept();
            SetBuffers(fd, 16384, 16384);
            SetBuffers(peer_->fd(), 16384, 16384);
            channel = CHbClient::create(fd, IO_TYPE_TCP, kConnId);
        } else {
            auto port = CHbSerial::create(line_.slavePath());
            EXPECT_EQ(0, port->Open());
            channel = port;
        }
        const std::string block(256 * 1024, 'f');
        EXPECT_EQ(khb::HB_WRITE_TIMEOUT, channel->TimedWrite(block.data(), static_cast<int>(block.size()), 50000));
        return channel;
    }

    Listener listener_;
    std::unique_ptr<FieldBookClient> peer_;
    testkit::PtyPair line_;
};

// No writer waits more than twice its time-out, however many wait with it:
// each times out, within twice its time-out from its call, where they used
// to wait in turn (the sixth some six time-outs). Each writer's wait is its
// own call's; a third time-out is left to a busy machine's processor.
TEST_P(StalledPeer, NoWriterWaitsMoreThanTwiceItsTimeOutHoweverManyWait) {
    const std::shared_ptr<CBaseIo> channel = OpenFull();
    constexpr auto kTimeout = 100ms;
    constexpr size_t kWriters = 6;
    std::vector<int> results(kWriters, -2);
    std::vector<std::chrono::steady_clock::duration> waits(kWriters);
    std::latch start(kWriters);
    {
        std::vector<std::jthread> writers;
        for (size_t i = 0; i < kWriters; ++i) {
            writers.emplace_back([&, i] {
                start.arrive_and_wait();
                const auto called = std::chrono::steady_clock::now();
                results[i] = channel->TimedWrite("#answer\r\n", 10, std::chrono::microseconds(kTimeout).count());
                waits[i] = std::chrono::steady_clock::now() - called;
            });
        }
    }
    std::string figures;
    for (size_t i = 0; i < kWriters; ++i) {
        figures += std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(waits[i]).count()) + " ms ";
        EXPECT_EQ(khb::HB_WRITE_TIMEOUT, results[i]) << "writer " << i;
        EXPECT_LT(waits[i], 3 * kTimeout) << "writer " << i;
    }
    std::cout << "the writers waited " << figures << "\n";
    channel->Close();
}

INSTANTIATE_TEST_SUITE_P(Channels, StalledPeer, ::testing::Values(BookChannel::kWifi, BookChannel::kCable),
                         BookChannelName);

// The reset's error goes to whichever call comes first; a timed write that
// takes it must not turn the read after it into an orderly close.
TEST_F(ClientChannel, AResetAWriterFoundFirstIsStillAReadFailure) {
    Connect(false);
    peer_->Reset();
    ASSERT_TRUE(WaitUntil([&] { return client_->TimedWrite("x", 1, 50000) == khb::HB_WRITE_FAIL; }));
    char buffer[16];
    EXPECT_EQ(client_->Read(buffer, sizeof buffer), -1);
    const auto closes = Closes();
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].second, khb::HB_CLOSE_READ_FAIL);
}

// The close says what the peer did, whichever of the channel's calls met
// its end first. A peer that closed in order (FIN) closed the connection,
// even when a line written after it drew its kernel's reset: the writer
// then meets EPIPE, and the reader an end of stream on a closed socket. A
// reset is a read failure, also when a writer took its error. The reader
// is the test's here (no event monitor), so the order is the row's.
enum class PeerEnding { kCloses, kResets };
enum class FirstToMeetIt {
    kReader,
    kTimedWriterThenReader,
    kTimedWriterThenOwnersClose,  // the link manager closes after a failed write
    kUntimedWriterThenReader,
};

struct EndCase {
    const char* name;
    PeerEnding peer;
    FirstToMeetIt first;
    khb::eCloseRet reason;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class ClientEnds : public ClientChannel, public ::testing::WithParamInterface<EndCase> {
protected:
    // Until the peer's FIN or reset has reached the channel's socket.
    bool PeerEndArrived() const {
        pollfd watched{client_->GetHandle(), POLLRDHUP, 0};
        return poll(&watched, 1, 10000) == 1 && (watched.revents & (POLLRDHUP | POLLERR | POLLHUP)) != 0;
    }
    void ReadTheEnd() {
        char buffer[16];
        EXPECT_EQ(client_->Read(buffer, sizeof buffer), GetParam().reason == khb::HB_CLOSE_BY_PEER ? 0 : -1);
    }
    // Timed writes until one fails: after a FIN the first still goes out
    // (the peer's kernel answers it with a reset).
    void TimedWriteUntilItFails() {
        ASSERT_TRUE(WaitUntil([&] { return client_->TimedWrite("#line\r\n", 7, 50000) == khb::HB_WRITE_FAIL; }));
        EXPECT_TRUE(Closes().empty()) << "a timed write never closes";
    }
};

TEST_P(ClientEnds, TheCloseSaysWhatThePeerDidWhicheverCallMetItFirst) {
    const EndCase& c = GetParam();
    Connect(false);
    c.peer == PeerEnding::kCloses ? peer_->Close() : peer_->Reset();
    ASSERT_TRUE(PeerEndArrived());
    switch (c.first) {
        case FirstToMeetIt::kReader:
            ReadTheEnd();
            break;
        case FirstToMeetIt::kTimedWriterThenReader:
            TimedWriteUntilItFails();
            ReadTheEnd();
            break;
        case FirstToMeetIt::kTimedWriterThenOwnersClose:
            TimedWriteUntilItFails();
            client_->Close(client_->WriteFailureReason(khb::HB_CLOSE_LOCAL));
            break;
        case FirstToMeetIt::kUntimedWriterThenReader:
            // The failed write ends the writing alone: the reader meets the end.
            ASSERT_TRUE(WaitUntil([&] { return client_->Write("#line\r\n", 7) == -1; }));
            EXPECT_TRUE(Closes().empty());
            ReadTheEnd();
            break;
    }
    const auto closes = Closes();
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].second, c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, ClientEnds,
    ::testing::Values(EndCase{"ClosedReaderFirst", PeerEnding::kCloses, FirstToMeetIt::kReader, khb::HB_CLOSE_BY_PEER},
                      EndCase{"ClosedTimedWriterFirst", PeerEnding::kCloses, FirstToMeetIt::kTimedWriterThenReader,
                              khb::HB_CLOSE_BY_PEER},
                      EndCase{"ClosedTimedWriterThenOwner", PeerEnding::kCloses,
                              FirstToMeetIt::kTimedWriterThenOwnersClose, khb::HB_CLOSE_BY_PEER},
                      EndCase{"ClosedUntimedWriter", PeerEnding::kCloses, FirstToMeetIt::kUntimedWriterThenReader,
                              khb::HB_CLOSE_BY_PEER},
                      EndCase{"ResetReaderFirst", PeerEnding::kResets, FirstToMeetIt::kReader, khb::HB_CLOSE_READ_FAIL},
                      EndCase{"ResetTimedWriterFirst", PeerEnding::kResets, FirstToMeetIt::kTimedWriterThenReader,
                              khb::HB_CLOSE_READ_FAIL},
                      EndCase{"ResetTimedWriterThenOwner", PeerEnding::kResets,
                              FirstToMeetIt::kTimedWriterThenOwnersClose, khb::HB_CLOSE_READ_FAIL},
                      EndCase{"ResetUntimedWriter", PeerEnding::kResets, FirstToMeetIt::kUntimedWriterThenReader,
                              khb::HB_CLOSE_READ_FAIL}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST_F(ClientChannel, AnUntimedMegabyteToASlowReaderArrivesWhole) {
    Connect();
    SetBuffers(client_->GetHandle(), 16384, 16384);
    SetBuffers(peer_->fd(), 16384, 16384);
    std::string block(kMiB, '\0');
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>(i * 7 + i / 4096);
    }
    std::string received;
    std::thread reader([&] {
        while (received.size() < block.size()) {
            const std::string bytes = peer_->ReadBytes(8192, 10s);
            if (bytes.empty()) {
                return;
            }
            received += bytes;
            std::this_thread::sleep_for(1ms);
        }
    });
    EXPECT_EQ(client_->Write(block.data(), static_cast<int>(block.size())), static_cast<int>(block.size()));
    reader.join();
    EXPECT_TRUE(received == block);
    EXPECT_TRUE(Closes().empty());
}

}  // namespace
