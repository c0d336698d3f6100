#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "hb/hb_recv_sm.h"
#include "hb/hb_send_photo_helper.h"
#include "link_fixture.h"
#include "logging/line_budget.h"
#include "wire_bytes.h"

namespace {

using testkit::CountOf;
using testkit::PhotoLinkClient;
using testkit::WaitUntil;
using namespace std::chrono_literals;

std::vector<uint8_t> Frame(uint32_t type, const std::vector<uint8_t>& payload) {
    return WireBytes().head(type, static_cast<uint32_t>(payload.size())).bytes(payload).get();
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// ---- Frame reassembly ----

struct ParseCase {
    const char* name;
    std::vector<std::vector<uint8_t>> reads;
    std::vector<std::vector<uint8_t>> frames;
    size_t held;
};

class RecvSmCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(RecvSmCases, CutsFramesAtTheMagic) {
    vc::CHbRecvSm sm;
    std::vector<std::string> frames;
    for (const auto& read : GetParam().reads) {
        ASSERT_EQ(vc::CHbRecvSm::ParseResult::Ok, sm.Parse(read.data(), read.size(), frames));
    }
    std::vector<std::vector<uint8_t>> got;
    for (const std::string& frame : frames) {
        got.emplace_back(frame.begin(), frame.end());
    }
    EXPECT_EQ(GetParam().frames, got);
    EXPECT_EQ(GetParam().held, sm.Held());
}

const std::vector<uint8_t> kA = Frame(5, {1, 2, 3});
const std::vector<uint8_t> kB = Frame(100, {9, 9, 9, 9, 9, 9});
const std::vector<uint8_t> kBHead(kB.begin(), kB.begin() + 7);
const std::vector<uint8_t> kBMid(kB.begin() + 7, kB.begin() + 14);
const std::vector<uint8_t> kBTail(kB.begin() + 14, kB.end());

INSTANTIATE_TEST_SUITE_P(
    Reads, RecvSmCases,
    ::testing::Values(ParseCase{"TwoFramesInOneRead", {Join({kA, kB})}, {kA, kB}, 0},
                      ParseCase{"OneFrameOverThreeReads", {kBHead, kBMid, kBTail}, {kB}, 0},
                      ParseCase{"GarbageBeforeAFrameIsSkipped", {Join({{1, 2, 0xCC, 0xEF, 7}, kA})}, {kA}, 0},
                      ParseCase{"FewerThanTwelveBytesWait", {{0xCC, 0xEF, 0xCD, 0xAB, 5}}, {}, 5},
                      ParseCase{"APartialFrameWaitsBehindAWholeOne", {Join({kA, kBHead})}, {kA}, kBHead.size()},
                      ParseCase{"GarbageAloneKeepsOnlyAPossibleHeadStart", {std::vector<uint8_t>(100, 0x55)}, {}, 11}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecvSm, AFrameAnnouncingMoreThanOneMebibyteIsRefused) {
    vc::CHbRecvSm sm;
    std::vector<std::string> frames;
    const std::vector<uint8_t> head = WireBytes().head(6, 1048577).get();
    EXPECT_EQ(vc::CHbRecvSm::ParseResult::FrameTooLong, sm.Parse(head.data(), head.size(), frames));
    const std::vector<uint8_t> limit = WireBytes().head(6, 1048576).get();
    vc::CHbRecvSm fits;
    EXPECT_EQ(vc::CHbRecvSm::ParseResult::Ok, fits.Parse(limit.data(), limit.size(), frames));
    EXPECT_TRUE(frames.empty());
}

// ---- Listener and registry ----

uint32_t CommandType(const std::shared_ptr<vc::CCameraMsg>& msg) {
    uint32_t type = 0;
    std::memcpy(&type, msg->GetDataAddr() + 4, sizeof type);
    return type;
}

TEST_F(LinkTest, AnInitAttachesItsSenderAndIsForwardedWithItsCommands) {
    StartListener();
    auto client = Attach();
    EXPECT_TRUE(transfer->GetUploadLinkStatus());
    EXPECT_EQ(0u, transfer->GetLinkDownTime());
    ASSERT_TRUE(client->Send(6, {}));
    ASSERT_TRUE(WaitUntil([&] { return tasks.Commands().size() == 2; }));
    const auto commands = tasks.Commands();
    EXPECT_EQ(vc::CAMERA_MSG_HB_CMD, commands[0]->CameraMsgType());
    EXPECT_EQ(0u, CommandType(commands[0]));
    EXPECT_EQ(6u, CommandType(commands[1]));
}

TEST_F(LinkTest, ACommandFromAClientThatSentNoInitIsDropped) {
    StartListener();
    auto current = Attach();
    auto other = Connect();
    ASSERT_TRUE(other->Send(6, {}));
    ASSERT_TRUE(current->Send(9, std::vector<uint8_t>(64, 0)));
    ASSERT_TRUE(WaitUntil([&] { return tasks.Commands().size() == 2; }));
    EXPECT_EQ(9u, CommandType(tasks.Commands()[1]));
}

TEST_F(LinkTest, ASecondInitKicksTheFirstClientWithCode31AndClosesIt) {
    StartListener();
    auto first = Attach();
    auto second = Attach();
    const auto kicked = first->Next();
    ASSERT_TRUE(kicked);
    EXPECT_EQ(Frame(4, WireBytes().u32(0).u32(31)), kicked->Bytes());
    EXPECT_TRUE(first->WaitClosed());
    EXPECT_EQ(1u, transfer->ConnectionCount());
    EXPECT_TRUE(transfer->GetUploadLinkStatus());
    EXPECT_EQ(2u, tasks.Commands().size());
}

TEST_F(LinkTest, AnInitFromTheCurrentClientGets31AndKeepsTheLink) {
    StartListener();
    auto client = Attach();
    ASSERT_TRUE(client->SendInit(2, 1));
    const auto kicked = client->Next();
    ASSERT_TRUE(kicked);
    EXPECT_EQ(31u, PhotoLinkClient::AsStatus(*kicked)->code);
    ASSERT_TRUE(WaitUntil([&] { return tasks.Commands().size() == 2; }));
    EXPECT_TRUE(transfer->GetUploadLinkStatus());
    EXPECT_EQ(1u, transfer->ConnectionCount());
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST_F(LinkTest, AClosedPeerIsRemovedAndTheListenerStaysIdle) {
    StartListener();
    auto client = Attach();
    client->Close();
    ASSERT_TRUE(WaitUntil([&] { return transfer->ConnectionCount() == 0 && !transfer->GetUploadLinkStatus(); }));
    EXPECT_NE(0u, transfer->GetLinkDownTime());
    const double before = ProcessCpuSeconds();
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(ProcessCpuSeconds() - before, 0.2);  // loose: a busy loop would use all of it
}

TEST_F(LinkTest, AnOverLongFrameDropsTheConnection) {
    StartListener();
    auto client = Attach();
    ASSERT_TRUE(client->SendRaw(WireBytes().head(6, 1048577).get()));
    EXPECT_TRUE(client->WaitClosed());
    EXPECT_TRUE(WaitUntil([&] { return transfer->ConnectionCount() == 0 && !transfer->GetUploadLinkStatus(); }));
}

size_t OpenDescriptors() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

TEST_F(LinkTest, TheTwelfthConnectionIsRefusedAndClosedAndDescriptorsStaySteady) {
    StartListener();
    std::vector<std::unique_ptr<PhotoLinkClient>> clients;
    for (int i = 0; i < 11; ++i) {
        clients.push_back(Connect());
    }
    const size_t descriptors = OpenDescriptors();
    for (int round = 0; round < 5; ++round) {
        PhotoLinkClient refused;
        ASSERT_TRUE(refused.Connect(listener->BoundPort()));
        EXPECT_TRUE(refused.WaitClosed());
    }
    EXPECT_EQ(11u, transfer->ConnectionCount());
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() == descriptors; }));
}

TEST_F(LinkTest, AConnectionWithoutInitIsClosedAfterTheIdleTimeButTheCurrentOneStays) {
    vc::VcLinkTimes times = Fast();
    times.idleConnection = 300ms;
    StartListener(times);
    auto current = Attach();
    auto idle = Connect();
    EXPECT_TRUE(idle->WaitClosed());
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(1u, transfer->ConnectionCount());
    EXPECT_TRUE(transfer->GetUploadLinkStatus());
}

TEST_F(LinkTest, ALostLinkIsReportedThreeTimesAfterTheNoticeTimeThenNoMore) {
    vc::VcLinkTimes times = Fast();
    times.linkLostNotice = 300ms;
    StartListener(times);
    auto client = Attach();
    const size_t before = tasks.Commands().size();
    client->Close();
    ASSERT_TRUE(WaitUntil([&] { return !transfer->GetUploadLinkStatus(); }));
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(before, tasks.Commands().size());  // nothing before the notice time
    ASSERT_TRUE(WaitUntil([&] { return tasks.Commands().size() == before + 3; }));
    std::this_thread::sleep_for(300ms);
    const auto commands = tasks.Commands();
    ASSERT_EQ(before + 3, commands.size());
    for (size_t i = before; i < commands.size(); ++i) {
        EXPECT_EQ(vc::CAMERA_MSG_INNER_CMD, commands[i]->CameraMsgType());
        uint32_t id = 0;
        std::memcpy(&id, commands[i]->GetDataAddr(), sizeof id);
        EXPECT_EQ(vc::VC_INNER_CMD_WIFI_LOST, id);
    }
}

// ---- A connection's own, never a newcomer's ----

// Whether bytes wait unread at the client.
bool HasUnread(const PhotoLinkClient& client) {
    int unread = 0;
    return ioctl(client.Fd(), FIONREAD, &unread) == 0 && unread > 0;
}

// A write goes to the connection it was begun on or to none: when that
// connection is removed while the write is under way, the newcomer the
// kernel hands the lowest free descriptor number (the one just freed, when
// nothing else freed one) gets none of it, and its own frames come whole.
TEST_F(LinkTest, AWriteUnderWayNeverReachesTheNewcomerThatGetsTheRemovedConnectionsDescriptor) {
    StartListener();
    auto first = Attach();
    // The newcomer's socket is made before the first connection goes, so it
    // does not take the number that connection frees.
    PhotoLinkClient newcomer;
    ASSERT_TRUE(newcomer.Open());
    // A key-frame picture far larger than the sockets hold: its write waits
    // for the first client, which does not read.
    const std::vector<uint8_t> picture(32 << 20, 0x5A);
    ASSERT_TRUE(transfer->SendPhotoToHb(
        model->GenCameraMsg(picture.data(), static_cast<int>(picture.size()), vc::CAMERA_MSG_FILE_SEGMENT), true, true));
    ASSERT_TRUE(WaitUntil([&] { return HasUnread(*first); }));
    // The command task drops the link meanwhile.
    transfer->DisconnectCurLink();
    ASSERT_EQ(0u, transfer->ConnectionCount());
    ASSERT_FALSE(transfer->GetUploadLinkStatus());
    ASSERT_TRUE(newcomer.Connect(listener->BoundPort()));
    ASSERT_TRUE(WaitUntil([&] { return transfer->ConnectionCount() == 1; }));
    // The first client reads on until its connection closes, which it does
    // once nothing writes to it any more.
    EXPECT_TRUE(first->WaitClosed(20s));
    ASSERT_TRUE(newcomer.SendInit(2, 1));
    ASSERT_TRUE(WaitUntil([&] { return transfer->GetUploadLinkStatus(); }));
    const std::vector<uint8_t> own = Frame(4, WireBytes().u32(0).u32(0));
    ASSERT_TRUE(transfer->SendMsgToHb(own.data(), static_cast<int>(own.size())));
    // What the newcomer received first: its own frame.
    std::vector<uint8_t> received(own.size());
    ASSERT_TRUE(WaitUntil(
        [&] {
            return recv(newcomer.Fd(), received.data(), received.size(), MSG_PEEK | MSG_DONTWAIT) ==
                   static_cast<ssize_t>(received.size());
        },
        20s));
    EXPECT_EQ(own, received);
    EXPECT_EQ(1u, transfer->ConnectionCount());
}

// Reads the client's stream until `part` has come: false when the
// connection closes first.
bool ReadsUntil(const PhotoLinkClient& client, const std::vector<uint8_t>& part) {
    std::string stream;
    const std::string wanted(part.begin(), part.end());
    char chunk[65536];
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd waiting{client.Fd(), POLLIN, 0};
        if (poll(&waiting, 1, 50) < 1) {
            continue;
        }
        const ssize_t got = recv(client.Fd(), chunk, sizeof chunk, 0);
        if (got < 1) {
            return false;
        }
        const size_t from = stream.size() >= wanted.size() ? stream.size() - wanted.size() : 0;
        stream.append(chunk, static_cast<size_t>(got));
        if (stream.find(wanted, from) != std::string::npos) {
            return true;
        }
        stream.erase(0, stream.size() - std::min(stream.size(), wanted.size()));
    }
    return false;
}

// Write time-outs drop a connection when they go on, with no write between
// that succeeds: those of a connection count for that connection alone, so
// the field book whose INIT replaced one that timed out gets its own time.
TEST_F(LinkTest, TheWriteTimeOutsOfAReplacedConnectionDoNotCountAgainstItsSuccessor) {
    VcLogFile log;
    vc::VcLinkTimes times = Fast();
    times.writeTimeoutDrop = 500ms;
    StartListener(times);
    const auto timeOuts = [&] { return CountOf(log.Text(), "time out: "); };
    auto first = Attach();
    // Far more than the sockets hold, to clients that do not read: each
    // write times out once (after 1 s).
    const std::vector<uint8_t> big = Frame(100, std::vector<uint8_t>(32 << 20, 0x5A));
    ASSERT_TRUE(transfer->SendMsgToHb(big.data(), static_cast<int>(big.size())));
    ASSERT_TRUE(WaitUntil([&] { return timeOuts() == 1; }));
    // The first client reads again, so the status that tells it it was
    // replaced reaches it, and it is closed.
    std::thread firstReads([&] { EXPECT_TRUE(first->WaitClosed(20s)); });
    auto second = Attach();
    firstReads.join();
    ASSERT_TRUE(transfer->SendMsgToHb(big.data(), static_cast<int>(big.size())));
    // Then a key frame (written within 3 s) of the successor's own.
    const std::vector<uint8_t> own = Frame(4, WireBytes().u32(0).u32(0));
    ASSERT_TRUE(transfer->SendPhotoToHb(
        model->GenCameraMsg(own.data(), static_cast<int>(own.size()), vc::CAMERA_MSG_FILE_SEGMENT), true, true));
    ASSERT_TRUE(WaitUntil([&] { return timeOuts() == 2; }));
    // Its first time-out: it stays and reads what follows.
    EXPECT_TRUE(ReadsUntil(*second, own));
    EXPECT_TRUE(transfer->GetUploadLinkStatus());
    EXPECT_EQ(std::string::npos, log.Text().find("write timeout, close"));
}

// ---- Lines of connections that sent no INIT ----

uint16_t LocalPort(const PhotoLinkClient& client) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    getsockname(client.Fd(), reinterpret_cast<sockaddr*>(&local), &size);
    return ntohs(local.sin_port);
}

// The log from `from` up to the line that tells of the accept of the client
// from `port`.
std::string LinesBefore(const std::string& log, size_t from, uint16_t port) {
    const size_t accepted = log.find(" from 127.0.0.1 at PORT " + std::to_string(port) + "\n", from);
    if (accepted == std::string::npos) {
        return log.substr(from);
    }
    const size_t lineStart = log.rfind('\n', accepted);
    return log.substr(from, lineStart == std::string::npos || lineStart < from ? 0 : lineStart + 1 - from);
}

// The longest line the end of a connection that sent no INIT leaves, its
// time, thread and source included: as long as the end of a connection
// that never logged in at the main program's servers.
constexpr size_t kShortLine = 200;

// The listener started with the log's size once its start-up lines are in.
size_t StartLogged(const VcLogFile& log) {
    EXPECT_TRUE(WaitUntil([&] { return log.Text().find("Thread[VcSendThread]") != std::string::npos; }));
    return log.Text().size();
}

// How a connection ends.
enum class End { kPeerCloses, kPeerResets, kDeviceCloses };

struct OutsiderCase {
    const char* name;
    std::vector<uint8_t> sends;
    End end;
    const char* why;  // what its line tells of its end, or its start
    bool idles = false;
};

void PrintTo(const OutsiderCase& c, std::ostream* out) { *out << c.name; }

class OutsiderLines : public LinkTest, public ::testing::WithParamInterface<OutsiderCase> {};

// Anyone who reaches the port may connect: until a connection sends INIT,
// what it causes is not logged (accept, reads, frames, events, removal)
// but for one short line at its end naming its peer and why.
TEST_P(OutsiderLines, AConnectionThatSentNoInitLeavesOneShortLineNamingItsPeer) {
    const OutsiderCase& c = GetParam();
    VcLogFile log;
    vc::VcLinkTimes times = Fast();
    if (c.idles) {
        times.idleConnection = 1s;
    }
    StartListener(times);
    const size_t before = StartLogged(log);
    auto client = Connect();
    const uint16_t port = LocalPort(*client);
    if (!c.sends.empty()) {
        ASSERT_TRUE(client->SendRaw(c.sends));
    }
    if (c.end == End::kPeerResets) {
        const linger reset{1, 0};
        ASSERT_EQ(0, setsockopt(client->Fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset));
    }
    if (c.end == End::kDeviceCloses) {
        EXPECT_TRUE(client->WaitClosed());
    } else {
        client->Close();
    }
    ASSERT_TRUE(WaitUntil([&] { return transfer->ConnectionCount() == 0; }));
    // The listener is done with that connection once it has attached the
    // field book that came next.
    auto next = Attach();
    const std::string lines = LinesBefore(log.Text(), before, LocalPort(*next));
    EXPECT_EQ(1u, CountOf(lines, "\n")) << lines;
    EXPECT_NE(std::string::npos,
              lines.find(" from 127.0.0.1:" + std::to_string(port) + " sent no INIT, closed: " + c.why))
        << lines;
    EXPECT_GT(kShortLine, lines.size()) << lines;
}

INSTANTIATE_TEST_SUITE_P(Ends, OutsiderLines,
                         ::testing::Values(OutsiderCase{"SentNothing", {}, End::kPeerCloses, "by its peer\n"},
                                           OutsiderCase{"SentGarbage", std::vector<uint8_t>(300, 0x55),
                                                        End::kPeerCloses, "by its peer\n"},
                                           OutsiderCase{"SentCommandsButNoInit",
                                                        Join({Frame(6, {}), Frame(9, std::vector<uint8_t>(64, 0)),
                                                              Frame(100, {0, 0, 0, 0})}),
                                                        End::kPeerCloses, "by its peer\n"},
                                           OutsiderCase{"ResetItsConnection", {7, 7, 7}, End::kPeerResets, ""},
                                           OutsiderCase{"AnnouncedAnOverLongFrame", WireBytes().head(6, 1048577).get(),
                                                        End::kDeviceCloses, "frame length over the limit\n"},
                                           OutsiderCase{"StayedIdle", {}, End::kDeviceCloses, "no INIT within ", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Connections opened and dropped without end, and more than the link can
// register: their lines pass the link's own budget (a burst, then a few a
// second, with a line that tells how many were left out), so hundreds of
// them leave a few kilobytes.
TEST_F(LinkTest, ConnectionsThatSentNoInitLeaveLinesWithinTheLinksBudget) {
    VcLogFile log;
    StartListener();
    const size_t before = StartLogged(log);
    constexpr int kDropped = 200;
    constexpr int kRefused = 100;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kDropped; ++i) {
        auto client = Connect();
        if (i % 2 == 1) {
            ASSERT_TRUE(client->SendRaw(Join({std::vector<uint8_t>(50, 0x55), Frame(6, {})})));
        }
        client->Close();
        ASSERT_TRUE(WaitUntil([&] { return transfer->ConnectionCount() == 0; }));
    }
    std::vector<std::unique_ptr<PhotoLinkClient>> holders;
    for (size_t i = 0; i < vc::CHbTransferHelper::kMaxConnections; ++i) {
        holders.push_back(Connect());
    }
    for (int i = 0; i < kRefused; ++i) {
        PhotoLinkClient refused;
        ASSERT_TRUE(refused.Connect(listener->BoundPort()));
        EXPECT_TRUE(refused.WaitClosed());
    }
    holders.clear();
    ASSERT_TRUE(WaitUntil([&] { return transfer->ConnectionCount() == 0; }));
    // What was left out is counted in a line before the next line that
    // passes once a second has gone since the count was last told (or the
    // budget began): on a fast machine all of the above takes less, so
    // connections go on coming until the count is told.
    const std::string_view leftOutLine = "Lines about vision link clients that sent no INIT: ";
    size_t late = 0;
    EXPECT_TRUE(WaitUntil([&] {
        Connect()->Close();
        ++late;
        return WaitUntil([&] { return transfer->ConnectionCount() == 0; }) &&
               log.Text().find(leftOutLine, before) != std::string::npos;
    }));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto next = Attach();
    const std::string lines = LinesBefore(log.Text(), before, LocalPort(*next));

    const size_t connections = kDropped + kRefused + vc::CHbTransferHelper::kMaxConnections + late;
    std::printf("%zu connections without INIT in %.1f s left %zu bytes in the VC log, %.1f a connection\n", connections,
                seconds, lines.size(), static_cast<double>(lines.size()) / connections);
    const double admitted = CLineBudget::kOutsiderLimits.burst + CLineBudget::kOutsiderLimits.perSecond * (seconds + 1);
    EXPECT_GE(admitted, static_cast<double>(CountOf(lines, " sent no INIT, closed: "))) << lines.substr(0, 4000);
    // Each line perhaps preceded by one that tells how many were left out.
    EXPECT_GT(2 * admitted * kShortLine, static_cast<double>(lines.size())) << lines.substr(0, 4000);
}

// A field book's connection is logged as it always was, from the accept on,
// once its INIT came.
TEST_F(LinkTest, AConnectionThatSentInitHasItsLinesLogged) {
    VcLogFile log;
    StartListener();
    auto client = Connect();
    const uint16_t port = LocalPort(*client);
    ASSERT_TRUE(client->SendRaw(std::vector<uint8_t>(20, 0x55)));
    ASSERT_TRUE(client->SendInit(2, 1));
    ASSERT_TRUE(WaitUntil([&] { return tasks.Commands().size() == 1; }));
    ASSERT_TRUE(client->Send(6, {}));
    ASSERT_TRUE(WaitUntil([&] { return tasks.Commands().size() == 2; }));
    client->Close();
    ASSERT_TRUE(WaitUntil([&] { return log.Text().find("<Recv> removed from transfer!") != std::string::npos; }));
    const std::string text = log.Text();
    for (const std::string& line :
         {"] from 127.0.0.1 at PORT " + std::to_string(port) + "\n", std::string("] active fds: "),
          std::string("] AttachSockfd success: fd="), std::string(" Recv "),
          std::string("] parse data: type=6, len=0\n"), std::string("] remove fd listen: "),
          std::string("] del fd listen: "), std::string("] close client[")}) {
        EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
    }
    EXPECT_EQ(std::string::npos, text.find("sent no INIT")) << text;
}

// ---- Sender ----

TEST_F(LinkTest, SendsReachTheCurrentClientInOrderAndBadInputIsRefused) {
    StartListener();
    auto client = Attach();
    const std::vector<uint8_t> a = Frame(3, WireBytes().u32(7).u32(0).u32(0).u32(0));
    const std::vector<uint8_t> b = Frame(4, WireBytes().u32(0).u32(0));
    EXPECT_TRUE(transfer->SendMsgToHb(a.data(), static_cast<int>(a.size())));
    EXPECT_TRUE(transfer->SendMsgToHb(b.data(), static_cast<int>(b.size())));
    EXPECT_FALSE(transfer->SendMsgToHb(a.data(), 0));
    EXPECT_FALSE(transfer->SendMsgToHb(a.data(), -5));
    EXPECT_FALSE(transfer->SendMsgToHb(nullptr, 4));
    EXPECT_EQ(a, client->Next()->Bytes());
    EXPECT_EQ(b, client->Next()->Bytes());
}

TEST_F(LinkTest, AClientThatStopsReadingHasItsLinkDroppedWithoutWritesBlocking) {
    vc::VcLinkTimes times = Fast();
    times.writeTimeoutDrop = 500ms;
    StartListener(times);
    auto client = Attach();
    const std::vector<uint8_t> big = Frame(100, std::vector<uint8_t>(1 << 20, 0x5A));
    for (int i = 0; i < 40; ++i) {
        transfer->SendMsgToHb(big.data(), static_cast<int>(big.size()));
    }
    // A write that blocked would hold the sender for ever, and the link
    // would never drop: the deadline only ends a test that failed.
    ASSERT_TRUE(WaitUntil([&] { return !transfer->GetUploadLinkStatus(); }, 60s));
    EXPECT_TRUE(client->WaitClosed(20s));
}

TEST(LinkWrite, TimedWriteRefusesNoDataAndAClosedDescriptor) {
    const unsigned char byte = 1;
    EXPECT_EQ(-1, vc::CHbTransferHelper::TimedWrite(-1, &byte, 1, 1000));
    EXPECT_EQ(-1, vc::CHbTransferHelper::TimedWrite(1, nullptr, 1, 1000));
    EXPECT_EQ(-1, vc::CHbTransferHelper::TimedWrite(1, &byte, 0, 1000));
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    close(pair[1]);
    // The write fails at once, long before the time-out, which is long only
    // so that a thread the scheduler keeps waiting still gets to it.
    EXPECT_EQ(3, vc::CHbTransferHelper::TimedWrite(pair[0], &byte, 1, 60'000'000));  // no SIGPIPE
    close(pair[0]);
}

// ---- Segmented transfer ----

// A transfer interface that keeps the segments it is handed.
class SegmentSink : public vc::CHbTransferInterface {
public:
    bool SendMsgToHb(const unsigned char*, int) override { return true; }
    bool SendPhotoToHb(const std::shared_ptr<vc::CCameraMsg>& msg, bool, bool last) override {
        segments.push_back(msg);
        lastFlags.push_back(last);
        return true;
    }
    bool GetUploadLinkStatus() override { return up; }
    void DisconnectCurLink() override {}
    uint64_t GetLinkDownTime() override { return 0; }

    bool up = true;
    std::vector<std::shared_ptr<vc::CCameraMsg>> segments;
    std::vector<bool> lastFlags;
};

// A record of `length` data bytes counting up.
std::vector<unsigned char> Record(uint32_t length, vc::VcUploadT type, const char* name) {
    std::vector<unsigned char> record(sizeof(vc::CameraUploadMsg) + length);
    auto* head = reinterpret_cast<vc::CameraUploadMsg*>(record.data());
    head->dataLength = length;
    head->uploadType = type;
    std::strncpy(head->name, name, sizeof head->name - 1);
    for (uint32_t i = 0; i < length; ++i) {
        record[sizeof(vc::CameraUploadMsg) + i] = static_cast<unsigned char>(i * 7);
    }
    return record;
}

const vc::CameraUploadMsg* Head(const std::vector<unsigned char>& record) {
    return reinterpret_cast<const vc::CameraUploadMsg*>(record.data());
}

struct SegmentCase {
    const char* name;
    uint32_t length;
    int result;
    size_t segments;
    size_t lastSize;
};

class SegmentCases : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(SegmentCases, FilesAreCutIntoAtMost256Segments) {
    auto sink = std::make_shared<SegmentSink>();
    vc::CHbSendPhotoHelper sender(sink);
    const auto record = Record(GetParam().length, vc::VC_UPLOAD_DISK_FILE, "a.jpg");
    EXPECT_EQ(GetParam().result, sender.SendOnePhotoDataExt(Head(record)));
    ASSERT_EQ(GetParam().segments, sink->segments.size());
    if (!sink->segments.empty()) {
        EXPECT_EQ(static_cast<int>(GetParam().lastSize), sink->segments.back()->Size());
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, SegmentCases,
                         ::testing::Values(SegmentCase{"Empty", 0, 0, 0, 0},
                                           SegmentCase{"OneSegment", 32768, 0, 1, 32768 + 112},
                                           SegmentCase{"OneByteMore", 32769, 0, 2, 1 + 112},
                                           SegmentCase{"EightMebibytes", 8388608, 0, 256, 32768 + 112},
                                           SegmentCase{"EightMebibytesAndOne", 8388609, 2, 256, 32768 + 112}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SegmentedTransfer, SegmentHeadsAreByteExact) {
    auto sink = std::make_shared<SegmentSink>();
    vc::CHbSendPhotoHelper sender(sink);
    const auto record = Record(32769, vc::VC_UPLOAD_DISK_FILE, "123.jpg");
    sender.SendOnePhotoData(Head(record));
    ASSERT_EQ(2u, sink->segments.size());
    const unsigned char* first = sink->segments[0]->GetDataAddr();
    const std::vector<uint8_t> firstHead(first, first + 112);
    EXPECT_EQ(WireBytes()
                  .head(0, 32868)
                  .u32(32769)
                  .u32(2)
                  .u32(0)
                  .text("123.jpg.raw", 80)
                  .bytes({0xCD, 0xCD, 0, 0})
                  .u32(32768)
                  .get(),
              firstHead);
    const unsigned char* second = sink->segments[1]->GetDataAddr();
    EXPECT_EQ(WireBytes().head(2, 9).bytes({0xCD, 0xCD, 1, 0}).u32(1).get(), std::vector<uint8_t>(second, second + 20));
    EXPECT_EQ(record.back(), second[20]);
    EXPECT_EQ(std::vector<uint8_t>(92, 0), std::vector<uint8_t>(second + 21, second + 113));
    EXPECT_EQ((std::vector<bool>{false, true}), sink->lastFlags);
}

TEST(SegmentedTransfer, ALinkDownOrANameTooLongSendsNothing) {
    auto sink = std::make_shared<SegmentSink>();
    vc::CHbSendPhotoHelper sender(sink);
    sink->up = false;
    EXPECT_EQ(1, sender.SendOnePhotoDataExt(Head(Record(10, vc::VC_UPLOAD_MEMORY_PICTURE, "a.jpg"))));
    sink->up = true;
    const std::string longName(76, 'n');
    EXPECT_EQ(2, sender.SendOnePhotoDataExt(Head(Record(10, vc::VC_UPLOAD_DISK_FILE, longName.c_str()))));
    EXPECT_TRUE(sink->segments.empty());
    const std::string fits(75, 'n');
    EXPECT_EQ(0, sender.SendOnePhotoDataExt(Head(Record(10, vc::VC_UPLOAD_DISK_FILE, fits.c_str()))));
}

struct BitLenCase {
    const char* value;
    uint32_t length;
};

class SegmentLengthCases : public ::testing::TestWithParam<BitLenCase> {};

TEST_P(SegmentLengthCases, TheEnvironmentSetsThePowerOfTwo) {
    setenv("VISION_ONE_SEGMENT_BIT_LEN_OF_FILE", GetParam().value, 1);
    vc::CHbSendPhotoHelper sender(std::make_shared<SegmentSink>());
    EXPECT_EQ(GetParam().length, sender.SegmentLength());
}

INSTANTIATE_TEST_SUITE_P(Values, SegmentLengthCases,
                         ::testing::Values(BitLenCase{"16", 65536}, BitLenCase{"1", 2}, BitLenCase{"30", 1u << 30},
                                           BitLenCase{"0", 32768}, BitLenCase{"31", 32768}, BitLenCase{"abc", 32768},
                                           BitLenCase{"-3", 32768}),
                         [](const auto& info) { return "Value" + std::to_string(info.index); });

TEST_F(LinkTest, AFileCrossesTheLinkAndIsReassembled) {
    StartListener();
    auto client = Attach();
    vc::CHbSendPhotoHelper sender(transfer);
    const auto record = Record(100000, vc::VC_UPLOAD_MEMORY_PICTURE, "9.jpg");
    sender.SendOnePhotoData(Head(record));
    const auto file = client->NextFile();
    ASSERT_TRUE(file);
    EXPECT_EQ("9.jpg", file->name);
    EXPECT_EQ(4u, file->segments);
    EXPECT_EQ(1u, file->laterType);
    EXPECT_EQ(std::vector<uint8_t>(record.begin() + 112, record.end()), file->data);
}

}  // namespace
