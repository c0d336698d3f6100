#include "net/ntrip_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "config/disk_manager.h"
#include "iobase/kvns_parser.h"
#include "net/tcp_client.h"
#include "net/udp_client.h"
#include "net_test_util.h"
#include "taskkit/unique_fd.h"
#include "testkit/output_capture.h"
#include "testkit/peer_runner.h"
#include "testkit/tcp_peers.h"
#include "testkit/temp_dir.h"

namespace net_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::CasterScript;
using testkit::PeerProgram;
using testkit::ScriptedCaster;

const std::string kAccepted = "ICY 200 OK\r\n";
// Base64 of "usr:pwd".
const std::string kStreamRequest =
    "GET /MNT HTTP/1.0\r\nUser-Agent: NTRIP KorvanZenta/2.0\r\nAuthorization: Basic dXNyOnB3ZA==\r\n\r\n";
const std::string kNoFixGga = "$GPGGA,080102.00,3113.1234,N,12127.5678,E,0,00,99.9,12.3,M,8.7,M,,*5F\r\n";
const std::string kFixedGga = "$GPGGA,080103.00,3113.1234,N,12127.5678,E,4,18,0.7,12.3,M,8.7,M,1.0,0000*42\r\n";

struct ClientSetup {
    std::string mount = "MNT";
    std::string user = "usr";
    std::string password = "pwd";
    bool sendGga = false;
    bool ntrip = true;
    int connId = CONNID_NTRIP_CLIENT;
    NtripTimeouts timeouts{};
};

// A client on a TCP channel with the rover's stream parser and the router,
// as the controller builds it, for a caster on 127.0.0.1.
std::unique_ptr<CNtripClient> MakeClient(RecordingRouter& router, int port, const ClientSetup& setup = {}) {
    auto client = std::make_unique<CNtripClient>(setup.timeouts);
    auto* channel = new CTcpClient(setup.connId);
    channel->MsgParser(new CKvnsParser(DEVT_NET));
    channel->SetDevt(DEVT_NET);
    channel->MsgRouter(&router);
    client->SetDataIo(channel);
    client->SetNtripCaster("127.0.0.1", static_cast<unsigned short>(port), setup.mount, setup.user, setup.password,
                           setup.sendGga, setup.ntrip);
    EXPECT_EQ(0, client->Prepare());
    return client;
}

// str2str as an NTRIP caster of mount point MNT (user usr, password pwd)
// relaying what a TCP client pushes into its input port.
class RelayCaster {
public:
    RelayCaster()
        : program_({"str2str", "-in", "tcpsvr://:" + std::to_string(input_), "-out",
                    "ntripc://usr:pwd@:" + std::to_string(caster_) + "/MNT:STR"},
                   dir_ / "str2str.log") {
        EXPECT_TRUE(program_.WaitUntilListening(input_));
        EXPECT_TRUE(program_.WaitUntilListening(caster_));
    }
    int port() const { return caster_; }
    // Pushes the bytes into the caster's input.
    void Push(const std::string& bytes) const {
        const aht::UniqueFd pusher(testkit::ConnectTcp("127.0.0.1", input_));
        ASSERT_TRUE(pusher);
        ASSERT_TRUE(aht::WriteAll(pusher.get(), bytes.data(), bytes.size()));
    }

private:
    testkit::TempDir dir_;
    int input_ = testkit::FreeTcpPort();
    int caster_ = testkit::FreeTcpPort();
    PeerProgram program_;
};

TEST(NtripClient, StreamsCorrectionsFromStr2str) {
    RelayCaster caster;
    RecordingRouter router;
    auto client = MakeClient(router, caster.port());
    ASSERT_EQ(0, ConnectAndStart(*client, router));
    EXPECT_EQ(NTRIP_STAT_STREAMING, client->GetStat());

    const std::vector<std::string>& frames = RecordingFrames();
    ASSERT_GT(frames.size(), 400u);
    caster.Push(ReadTestData("testglo.rtcm3"));
    ASSERT_TRUE(WaitForFrames(router, frames.size()));
    const Received received = DataMessages(router, DATA_TYPE_RTCM3);
    EXPECT_EQ(frames, received.frames);
    EXPECT_EQ(std::vector<int>(frames.size(), CONNID_NTRIP_CLIENT), received.sources);
}

struct RefusedLogin {
    const char* name;
    const char* mount;
    const char* password;
};

void PrintTo(const RefusedLogin& login, std::ostream* out) { *out << login.name; }

class NtripClientLogin : public ::testing::TestWithParam<RefusedLogin> {};

TEST_P(NtripClientLogin, RefusedByStr2strClosesTheLink) {
    RelayCaster caster;
    RecordingRouter router;
    auto client = MakeClient(router, caster.port(), {.mount = GetParam().mount, .password = GetParam().password});
    EXPECT_EQ(-1, ConnectAndStart(*client, router));
    EXPECT_EQ(NTRIP_STAT_CLOSED, client->GetStat());
    EXPECT_FALSE(client->IsDataIoConnect());
}

INSTANTIATE_TEST_SUITE_P(Str2str, NtripClientLogin,
                         ::testing::Values(RefusedLogin{"WrongPassword", "MNT", "bad"},
                                           RefusedLogin{"WrongMountPoint", "NONE", "pwd"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NtripClient, FetchesTheSourceTable) {
    RelayCaster caster;
    RecordingRouter router;
    auto client = MakeClient(router, caster.port(), {.mount = "", .connId = CONNID_SRCTBL});
    ASSERT_EQ(-1, client->Connect());
    ASSERT_TRUE(WaitForNetEvent(router, NET_CMD_CONNECTED));
    std::string table;
    ASSERT_EQ(0, client->RequestSrcTbl(table));
    EXPECT_EQ(0u, table.find("SOURCETABLE 200 OK\r\n")) << table;
    EXPECT_NE(std::string::npos, table.find("\r\nSTR;MNT;STR\r\n")) << table;
    EXPECT_TRUE(table.ends_with("ENDSOURCETABLE\r\n")) << table;
}

// The stream waits for a fix: the GGA of the first fix starts it and is
// the first byte the caster's client gets.
TEST(NtripClient, FirstFixedGgaStartsTheStreamAndIsUploaded) {
    testkit::TempDir dir;
    const int port = testkit::FreeTcpPort();
    const fs::path uploads = dir / "gga.txt";
    PeerProgram caster(
        {"str2str", "-in", "ntripc://usr:pwd@:" + std::to_string(port) + "/MNT", "-out", "file://" + uploads.string()},
        dir / "str2str.log");
    ASSERT_TRUE(caster.WaitUntilListening(port));
    RecordingRouter router;
    auto client = MakeClient(router, port, {.sendGga = true});

    EXPECT_EQ(-1, ConnectAndStart(*client, router)) << "no GGA yet";
    EXPECT_EQ(NTRIP_STAT_CONNECTING, client->GetStat());
    EXPECT_EQ(-1, client->UpdateNmeaGGA(kNoFixGga));
    EXPECT_EQ(NTRIP_STAT_CONNECTING, client->GetStat());
    EXPECT_EQ(static_cast<int>(kFixedGga.size()), client->UpdateNmeaGGA(kFixedGga));
    EXPECT_EQ(NTRIP_STAT_STREAMING, client->GetStat());

    ASSERT_TRUE(WaitUntil([&] { return fs::exists(uploads) && fs::file_size(uploads) >= kFixedGga.size(); }));
    caster.Stop();
    EXPECT_EQ(kFixedGga, testkit::ReadFile(uploads));
}

TEST(NtripClient, WaitingForAFixPutsNothingOnTheWire) {
    ScriptedCaster caster({.reply = kAccepted});
    RecordingRouter router;
    auto client = MakeClient(router, caster.port(), {.sendGga = true});
    client->SetOnData("A5A5");
    EXPECT_EQ(-1, ConnectAndStart(*client, router));
    EXPECT_EQ(-1, client->UpdateNmeaGGA(kNoFixGga));
    EXPECT_EQ(-1, client->PushData("x", 1)) << "not streaming";
    EXPECT_EQ(NTRIP_STAT_CONNECTING, client->GetStat());
    EXPECT_LT(0, client->UpdateNmeaGGA(kFixedGga));
    ASSERT_TRUE(caster.WaitForReceived(kFixedGga));
    EXPECT_EQ("\xA5\xA5" + kStreamRequest + kFixedGga, caster.Received()) << "one greeting, one request";
}

// The greeting goes first, then the request; stream bytes that came in the
// same read as the status line reach the router before those read later.
TEST(NtripClient, GreetsRequestsAndPassesOnTheBytesBehindTheStatusLine) {
    const std::vector<std::string>& frames = RecordingFrames();
    ScriptedCaster caster({.reply = kAccepted, .behind = Concat(frames, 0, 5)});
    RecordingRouter router;
    auto client = MakeClient(router, caster.port());
    client->SetOnData("0d0AfF");
    ASSERT_EQ(0, ConnectAndStart(*client, router));
    EXPECT_EQ("\r\n\xFF" + kStreamRequest, caster.Received());
    ASSERT_TRUE(caster.Send(Concat(frames, 5)));
    ASSERT_TRUE(WaitForFrames(router, frames.size()));
    EXPECT_EQ(frames, DataMessages(router, DATA_TYPE_RTCM3).frames);
}

TEST(NtripClient, RawLinkSendsOnlyTheGreeting) {
    ScriptedCaster caster;
    RecordingRouter router;
    auto client = MakeClient(router, caster.port(), {.ntrip = false});
    client->SetOnData("313233");
    ASSERT_EQ(0, ConnectAndStart(*client, router));
    EXPECT_EQ(NTRIP_STAT_STREAMING, client->GetStat());
    ASSERT_TRUE(caster.WaitForReceived("123"));

    const std::vector<std::string>& frames = RecordingFrames();
    ASSERT_TRUE(caster.Send(Concat(frames, 0, 10)));
    ASSERT_TRUE(WaitForFrames(router, 10));
    EXPECT_EQ(std::vector<std::string>(frames.begin(), frames.begin() + 10),
              DataMessages(router, DATA_TYPE_RTCM3).frames);
    EXPECT_EQ(-1, client->UpdateNmeaGGA(kFixedGga)) << "GGA flag off";
    EXPECT_EQ(4, client->PushData("$PSH", 4));
    ASSERT_TRUE(caster.WaitForReceived("$PSH"));
    EXPECT_EQ("123$PSH", caster.Received());
}

// A caster that never answers leaves the link connected, waiting for the
// supervision to retry.
TEST(NtripClient, UnansweredRequestKeepsTheConnection) {
    ScriptedCaster caster;
    RecordingRouter router;
    NtripTimeouts quick;
    quick.replyReadUs = 50000;
    auto client = MakeClient(router, caster.port(), {.timeouts = quick});
    EXPECT_EQ(-1, ConnectAndStart(*client, router));
    EXPECT_EQ(NTRIP_STAT_CONNECTING, client->GetStat());
    EXPECT_TRUE(client->IsDataIoConnect());
    EXPECT_EQ(kStreamRequest, caster.Received());
}

// An exchange with the caster, a stream start or a source-table fetch,
// here on a thread of its own as the controller runs them, awaits an answer
// that does not come (for up to 10 s). Meanwhile a push, a GGA and a look at
// the peer on another thread return at once, and so does a close, which
// ends the exchange: it fails at once, not at its time-out.
struct ExchangeCase {
    const char* name;
    int (*exchange)(CNtripClient&);  // -1 when nothing came
    const char* request;             // the head of what the caster receives
};

TEST(NtripClient, AnExchangeAwaitingItsAnswerHoldsNoWriteOrClose) {
    const ExchangeCase cases[] = {
        {"a stream start", [](CNtripClient& client) { return client.StartStream(); }, "GET /MNT "},
        {"a source-table fetch",
         [](CNtripClient& client) {
             std::string table;
             return client.RequestSrcTbl(table) == 0 && !table.empty() ? 0 : -1;
         },
         "GET / "},
    };
    for (const ExchangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCaster caster;
        RecordingRouter router;
        NtripTimeouts patient;
        patient.replyReadUs = 10000000;
        patient.tableReadUs = 10000000;
        auto client = MakeClient(router, caster.port(), {.timeouts = patient});
        if (client->Connect() != 0) {
            ASSERT_TRUE(WaitForNetEvent(router, NET_CMD_CONNECTED));
        }
        std::atomic<bool> done{false};
        int result = 0;
        std::thread exchange([&] {
            result = c.exchange(*client);
            done = true;
        });
        ASSERT_TRUE(caster.WaitForReceived(c.request));
        EXPECT_EQ(-1, client->PushData("$PSH", 4)) << "not streaming";
        EXPECT_EQ(-1, client->UpdateNmeaGGA(kFixedGga)) << "not streaming";
        std::string peer;
        unsigned short port = 0;
        EXPECT_EQ(0, client->GetPeerAddr(peer, port));
        EXPECT_FALSE(done) << "the exchange ended before its caller went on";
        EXPECT_EQ(0, client->Disconnect());
        EXPECT_TRUE(WaitUntil([&] { return done.load(); }, 5s)) << "the close ended the exchange";
        exchange.join();
        EXPECT_EQ(-1, result);
        EXPECT_EQ(NTRIP_STAT_CLOSED, client->GetStat());
    }
}

class NtripClientDump : public ::testing::Test {
protected:
    NtripClientDump() {
        fs::create_directories(root.at("/data/misc/korvan"));
        fs::create_directories(root.at("/oem"));
        CDiskManager::Init();
    }
    ~NtripClientDump() override { CDiskManager::UnInit(); }

    testkit::SysRoot root;
};

TEST_F(NtripClientDump, HoldsEveryByteOfTheStream) {
    const std::vector<std::string>& frames = RecordingFrames();
    ScriptedCaster caster({.reply = kAccepted, .behind = Concat(frames, 0, 3)});
    RecordingRouter router;
    auto client = MakeClient(router, caster.port());
    client->LogDump(true, "ignored");
    ASSERT_EQ(0, ConnectAndStart(*client, router));
    ASSERT_TRUE(caster.Send(Concat(frames, 3)));
    ASSERT_TRUE(WaitForFrames(router, frames.size()));
    client->LogDump(false, "");

    const fs::path directory = CDiskManager::GetNtripDumpPath();
    std::vector<fs::path> dumps;
    for (const auto& entry : fs::directory_iterator(directory)) {
        dumps.push_back(entry.path());
    }
    ASSERT_EQ(1u, dumps.size());
    EXPECT_TRUE(std::regex_match(dumps[0].filename().string(), std::regex(R"(NTRIP_\d{8}-\d{6}\.bin)"))) << dumps[0];
    const std::string expected = Concat(frames);
    EXPECT_TRUE(WaitUntil([&] { return testkit::ReadFile(dumps[0]) == expected; }));
}

TEST(NtripClient, HostNamesWaitForResolution) {
    CNtripClient client;
    client.SetNtripCaster("caster.example", 2101, "MNT", "", "", false, true);
    EXPECT_EQ(NTRIP_STAT_CASTER_SET, client.GetStat());
    EXPECT_EQ(-1, client.Prepare());
    EXPECT_EQ(NTRIP_STAT_CASTER_SET, client.GetStat());
    std::string resolved = "127.0.0.1";
    EXPECT_EQ(0, client.DnsResolve(resolved));
    EXPECT_EQ(NTRIP_STAT_ADDR_READY, client.GetStat());
    std::string peer;
    unsigned short port = 0;
    client.GetPeerAddr(peer, port);
    EXPECT_EQ("caster.example", peer);
    EXPECT_EQ(2101, port);
    EXPECT_EQ(-1, client.Connect()) << "no channel";
}

TEST(NtripClient, BindsBeforeConnectingWhenAnInterfaceIsSet) {
    testkit::LoopbackListener listener;
    RecordingRouter router;
    auto client = MakeClient(router, listener.port());
    const int local = testkit::FreeTcpPort();
    client->SetLocalIface("127.0.0.1", static_cast<unsigned short>(local));
    client->Connect();
    aht::UniqueFd peer(listener.Accept());
    ASSERT_TRUE(peer);
    EXPECT_EQ(local, PeerPortOf(peer.get()));

    client->SetLocalIface("nosuchif0", 0);
    client->Connect();
    EXPECT_TRUE(aht::UniqueFd(listener.Accept())) << "a failed bind does not stop the connect";
}

TEST(NtripClient, UdpPlaceholderNeverStreams) {
    CNtripClient client;
    client.SetDataIo(new CUdpClient);
    client.SetNtripCaster("127.0.0.1", 2101, "", "", "", false, false);
    ASSERT_EQ(0, client.Prepare());
    EXPECT_EQ(0, client.Connect());
    EXPECT_EQ(NTRIP_STAT_CONNECTING, client.GetStat());
    EXPECT_EQ(-1, client.StartStream());
    EXPECT_EQ(NTRIP_STAT_CLOSED, client.GetStat());
}

TEST(NtripClient, ResetReconnectsAndDisconnectCloses) {
    ScriptedCaster caster({.reply = kAccepted});
    RecordingRouter router;
    auto client = MakeClient(router, caster.port());
    ASSERT_EQ(0, ConnectAndStart(*client, router));
    client->Reset();
    ASSERT_TRUE(caster.WaitForAccepted(2));
    ASSERT_TRUE(caster.WaitForEnded(1)) << "the first connection was closed";
    EXPECT_EQ(0, client->Disconnect());
    EXPECT_EQ(NTRIP_STAT_CLOSED, client->GetStat());
    EXPECT_FALSE(client->IsDataIoConnect());
    EXPECT_TRUE(caster.WaitForEnded(2));
}

// Credentials come from stores that hold any text. One that could end a
// header line or a field is never sent, and no log line shows a credential.
struct BadCredential {
    const char* name;
    std::string mount;
    std::string user;
    std::string password;
    const char* field;
};

void PrintTo(const BadCredential& credential, std::ostream* out) { *out << credential.name; }

class NtripClientCredentials : public ::testing::TestWithParam<BadCredential> {};

TEST_P(NtripClientCredentials, AreRefusedBeforeAnyByteIsSent) {
    const BadCredential& bad = GetParam();
    ScriptedCaster caster({.reply = kAccepted});
    RecordingRouter router;
    auto client = MakeClient(router, caster.port(), {.mount = bad.mount, .user = bad.user, .password = bad.password});
    client->SetOnData("A5");
    ExpectRefusedBeforeSending(*client, router, caster, std::string("Ntrip ") + bad.field + " refused");
}

INSTANTIATE_TEST_SUITE_P(
    Stream, NtripClientCredentials,
    ::testing::Values(BadCredential{"MountWithBlank", "MN T", "usr", "S3cr", "mount point"},
                      BadCredential{"MountWithLineEnd", "MNT\r\nX-Injected: 1", "usr", "S3cr", "mount point"},
                      BadCredential{"MountWithDelete", "MNT\x7F", "usr", "S3cr", "mount point"},
                      BadCredential{"MountBeyondAscii", "M\xC3\xA9T", "usr", "S3cr", "mount point"},
                      BadCredential{"UserWithColon", "MNT", "us:S3cr", "pwd", "user name"},
                      BadCredential{"UserWithControl", "MNT", "S3cr\x01", "pwd", "user name"},
                      BadCredential{"PasswordWithLineEnd", "MNT", "usr", "S3cr\r\n", "password"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NtripClient, SourceTableRequestRefusesABadUserName) {
    ScriptedCaster caster({.reply = "SOURCETABLE 200 OK\r\n", .closeAfterReply = true});
    RecordingRouter router;
    auto client = MakeClient(router, caster.port(), {.mount = "", .user = "a:b", .connId = CONNID_SRCTBL});
    ASSERT_EQ(-1, client->Connect());
    ASSERT_TRUE(WaitForNetEvent(router, NET_CMD_CONNECTED));
    std::string table;
    EXPECT_EQ(-1, client->RequestSrcTbl(table));
    EXPECT_EQ(NTRIP_STAT_CLOSED, client->GetStat());
    ASSERT_TRUE(caster.WaitForEnded(1));
    EXPECT_EQ("", caster.Received());
}

// A caster whose source table does not end: after the status line, the same
// row again and again, `pause` between writes of `rows` rows, until the
// client goes away or `most` bytes are out; then it holds the connection
// until the client closes it.
class EndlessTableCaster {
public:
    EndlessTableCaster(size_t rows, std::chrono::milliseconds pause, size_t most)
        : thread_([this, rows, pause, most] { Serve(rows, pause, most); }) {}
    ~EndlessTableCaster() { Wait(); }
    int port() const { return listener_.port(); }
    // Waits until the caster is done: the client has gone.
    void Wait() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    size_t Sent() const { return sent_; }

private:
    void Serve(size_t rows, std::chrono::milliseconds pause, size_t most) {
        const aht::UniqueFd client(listener_.Accept());
        std::string request;
        for (char byte = 0; client && !request.ends_with("\r\n\r\n") && ::recv(client.get(), &byte, 1, 0) == 1;) {
            request += byte;
        }
        std::string chunk = "SOURCETABLE 200 OK\r\n";
        std::string row = "STR;MNT;MNT;RTCM 3.2;1004(1);2;GPS;NET;CHN;31.2;121.5;0;0;G;none;B;N;5000;\r\n";
        std::string block;
        for (size_t i = 0; i < rows; ++i) {
            block += row;
        }
        for (; client && sent_ < most; chunk = block, std::this_thread::sleep_for(pause)) {
            if (::send(client.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(chunk.size())) {
                return;
            }
            sent_ += chunk.size();
        }
        char byte = 0;
        while (client && ::recv(client.get(), &byte, 1, 0) > 0) {
        }
    }

    testkit::LoopbackListener listener_;
    std::atomic<size_t> sent_{0};
    std::thread thread_;
};

struct EndlessTable {
    const char* name;
    size_t rows;
    std::chrono::milliseconds pause;
    size_t most;
    NtripTimeouts timeouts;
};

void PrintTo(const EndlessTable& c, std::ostream* out) { *out << c.name; }

class NtripClientSourceTable : public ::testing::TestWithParam<EndlessTable> {};

// A table past its size or time limit: -1, no table, and the connection is
// closed at once.
TEST_P(NtripClientSourceTable, StopsAtItsLimit) {
    const EndlessTable& c = GetParam();
    EndlessTableCaster caster(c.rows, c.pause, c.most);
    RecordingRouter router;
    auto client = MakeClient(router, caster.port(), {.mount = "", .connId = CONNID_SRCTBL, .timeouts = c.timeouts});
    ASSERT_EQ(-1, client->Connect());
    ASSERT_TRUE(WaitForNetEvent(router, NET_CMD_CONNECTED));
    std::string table = "left over";
    EXPECT_EQ(-1, client->RequestSrcTbl(table));
    EXPECT_EQ("", table);
    EXPECT_EQ(NTRIP_STAT_CLOSED, client->GetStat());
    EXPECT_FALSE(client->IsDataIoConnect());
    client.reset();
    caster.Wait();
    EXPECT_LT(caster.Sent(), c.most);
}

INSTANTIATE_TEST_SUITE_P(
    Endless, NtripClientSourceTable,
    ::testing::Values(EndlessTable{"Size", 1000, 0ms, 3 * CNtripClient::kMaxSourceTable, {.tableReadUs = 200000}},
                      EndlessTable{"Time", 10, 2ms, 64 << 10, {.tableReadUs = 1000000, .tableTotalUs = 50000}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NtripClient, TheCastersReplyIsEscapedInTheLog) {
    ScriptedCaster caster({.reply = "HTTP/1.0 401 \x1b[2J\x07Unauthorized\r\n\r\n"});
    RecordingRouter router;
    NtripTimeouts quick;
    quick.replyReadUs = 1000000;
    auto client = MakeClient(router, caster.port(), {.timeouts = quick});
    testkit::OutputCapture log(STDOUT_FILENO);
    EXPECT_EQ(-1, ConnectAndStart(*client, router));
    const std::string text = log.Take();
    EXPECT_NE(std::string::npos, text.find("[rec]: HTTP/1.0 401 \\x1B[2J\\x07Unauthorized\\x0D\\x0A")) << text;
    EXPECT_EQ(std::string::npos, text.find_first_of("\x1b\x07")) << text;
}

TEST(NtripClient, LogsRequestsWithoutCredentials) {
    ScriptedCaster caster({.reply = kAccepted});
    RecordingRouter router;
    auto client = MakeClient(router, caster.port(), {.user = "rover7", .password = "S3cretPw"});
    testkit::OutputCapture log(STDOUT_FILENO);
    ASSERT_EQ(0, ConnectAndStart(*client, router));
    const std::string text = log.Take();
    EXPECT_NE(std::string::npos, text.find("Authorization: Basic ***")) << text;
    EXPECT_EQ(std::string::npos, text.find("S3cretPw")) << text;
    EXPECT_EQ(std::string::npos, text.find("cm92ZXI3OlMzY3JldFB3")) << text << " (Base64 of rover7:S3cretPw)";
    EXPECT_NE(std::string::npos, caster.Received().find("Authorization: Basic cm92ZXI3OlMzY3JldFB3\r\n"));
}

}  // namespace
}  // namespace net_test
