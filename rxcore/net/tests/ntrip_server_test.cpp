#include "net/ntrip_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "net/tcp_client.h"
#include "net/udp_client.h"
#include "net_test_util.h"
#include "taskkit/unique_fd.h"
#include "testkit/peer_runner.h"
#include "testkit/tcp_peers.h"
#include "testkit/temp_dir.h"

namespace net_test {
namespace {

namespace fs = std::filesystem;
using testkit::ScriptedCaster;

const std::string kSourceLogin = "SOURCE pw /MNT\r\nSource-Agent: NTRIP KorvanZenta/2.0\r\n\r\n";

struct ServerSetup {
    std::string mount = "MNT";
    std::string password = "pw";
    bool ntrip = true;
};

// A server on a TCP channel with the router, as the controller builds it,
// for a caster on 127.0.0.1.
std::unique_ptr<CNtripServer> MakeServer(RecordingRouter& router, int port, const ServerSetup& setup = {}) {
    auto server = std::make_unique<CNtripServer>();
    auto* channel = new CTcpClient(CONNID_NTRIP_SERVER);
    channel->SetDevt(DEVT_NET);
    channel->MsgRouter(&router);
    server->SetDataIo(channel);
    server->SetNtripCaster("127.0.0.1", static_cast<unsigned short>(port), setup.mount, setup.password, setup.ntrip);
    EXPECT_EQ(0, server->Prepare());
    return server;
}

int Send(CNtripServer& server, const std::string& bytes) {
    return server.UpdateData(bytes.data(), static_cast<int>(bytes.size()));
}

// The caster side is str2str as a plain TCP server writing everything it
// receives into a file; once it is gone, the writes fail.
TEST(NtripServer, LogsInAndSendsTheFramesUntilTheCasterIsGone) {
    testkit::TempDir dir;
    const int port = testkit::FreeTcpPort();
    const fs::path capture = dir / "capture.bin";
    testkit::PeerProgram caster(
        {"str2str", "-in", "tcpsvr://:" + std::to_string(port), "-out", "file://" + capture.string()},
        dir / "str2str.log");
    ASSERT_TRUE(caster.WaitUntilListening(port));
    RecordingRouter router;
    auto server = MakeServer(router, port);
    ASSERT_EQ(0, ConnectAndStart(*server, router));
    EXPECT_EQ(NTRIP_STAT_STREAMING, server->GetStat());

    for (const std::string& frame : RecordingFrames()) {
        ASSERT_EQ(static_cast<int>(frame.size()), Send(*server, frame));
    }
    const std::string expected = kSourceLogin + Concat(RecordingFrames());
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(capture) && fs::file_size(capture) >= expected.size(); }));
    caster.Stop();
    EXPECT_EQ(expected, testkit::ReadFile(capture));

    const std::string& frame = RecordingFrames().front();
    ASSERT_TRUE(WaitUntil([&] { return Send(*server, frame) < 1; })) << "a write fails once the caster is gone";
    EXPECT_EQ(NTRIP_STAT_CLOSED, server->GetStat());
    EXPECT_EQ(-1, Send(*server, frame)) << "not streaming";
}

TEST(NtripServer, RawUplinkSendsOnlyTheData) {
    ScriptedCaster caster;
    RecordingRouter router;
    auto server = MakeServer(router, caster.port(), {.ntrip = false});
    ASSERT_EQ(0, ConnectAndStart(*server, router));
    EXPECT_EQ(NTRIP_STAT_STREAMING, server->GetStat());
    EXPECT_EQ(-1, server->UpdateData("", 0));
    EXPECT_EQ(-1, server->UpdateData(nullptr, 3));
    EXPECT_EQ(NTRIP_STAT_STREAMING, server->GetStat());
    EXPECT_EQ(3, Send(*server, "abc"));
    ASSERT_TRUE(caster.WaitForReceived("abc"));
    EXPECT_EQ("abc", caster.Received());
}

// The data worker writes while the command thread resets and closes the
// link: every write meets either a live descriptor or the closed state.
TEST(NtripServer, WritesRaceResetAndCloseSafely) {
    ScriptedCaster caster;
    RecordingRouter router;
    auto server = MakeServer(router, caster.port());
    std::atomic<int> written{0};
    std::jthread writer([&](const std::stop_token& stop) {
        const std::string& frame = RecordingFrames().front();
        while (!stop.stop_requested()) {
            if (Send(*server, frame) > 0) {
                ++written;
            }
            // Paced, so the caster never falls a write time-out behind on a
            // loaded machine (that would close the stream until the next round).
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    constexpr int kRounds = 60;
    for (int round = 0; round < kRounds; ++round) {
        server->Reset();
        ASSERT_EQ(0, server->StartStream());
        const int before = written;
        ASSERT_TRUE(WaitUntil([&] { return written > before; }))
            << "round " << round << ", state " << server->GetStat() << ", caster ended " << caster.Ended();
        if (round % 2 == 0) {
            server->Close();
        } else {
            server->Disconnect();
        }
    }
    writer.request_stop();
    writer.join();
    EXPECT_TRUE(caster.WaitForEnded(kRounds));
    EXPECT_EQ(NTRIP_STAT_CLOSED, server->GetStat());
}

TEST(NtripServer, BindsBeforeConnectingWhenAnInterfaceIsSet) {
    testkit::LoopbackListener listener;
    RecordingRouter router;
    auto server = MakeServer(router, listener.port());
    const int local = testkit::FreeTcpPort();
    server->SetLocalIface("127.0.0.1", static_cast<unsigned short>(local));
    server->Connect();
    aht::UniqueFd peer(listener.Accept());
    ASSERT_TRUE(peer);
    EXPECT_EQ(local, PeerPortOf(peer.get()));

    server->SetLocalIface("nosuchif0", 0);
    server->Connect();
    EXPECT_TRUE(aht::UniqueFd(listener.Accept())) << "a failed bind does not stop the connect";
}

TEST(NtripServer, UdpPlaceholderNeverStreams) {
    CNtripServer server;
    server.SetDataIo(new CUdpClient);
    server.SetNtripCaster("127.0.0.1", 2101, "MNT", "pw", false);
    ASSERT_EQ(0, server.Prepare());
    EXPECT_EQ(0, server.Connect());
    EXPECT_EQ(NTRIP_STAT_CONNECTING, server.GetStat());
    EXPECT_EQ(-1, server.StartStream());
    EXPECT_EQ(NTRIP_STAT_CLOSED, server.GetStat());
}

TEST(NtripServer, HostNamesWaitForResolution) {
    CNtripServer server;
    server.SetNtripCaster("caster.example", 2101, "MNT", "pw", true);
    EXPECT_EQ(-1, server.Prepare());
    EXPECT_EQ(NTRIP_STAT_CASTER_SET, server.GetStat());
    std::string resolved = "127.0.0.1";
    EXPECT_EQ(0, server.DnsResolve(resolved));
    EXPECT_EQ(NTRIP_STAT_ADDR_READY, server.GetStat());
    EXPECT_EQ(-1, server.Connect()) << "no channel";
    EXPECT_EQ(NTRIP_STAT_CLOSED, server.GetStat());
}

// The password is sent raw: neither it nor the mount point may hold a byte
// that ends the request's first line or a field.
struct BadSource {
    const char* name;
    std::string mount;
    std::string password;
    const char* field;
};

void PrintTo(const BadSource& source, std::ostream* out) { *out << source.name; }

class NtripServerCredentials : public ::testing::TestWithParam<BadSource> {};

TEST_P(NtripServerCredentials, AreRefusedBeforeAnyByteIsSent) {
    const BadSource& bad = GetParam();
    ScriptedCaster caster;
    RecordingRouter router;
    auto server = MakeServer(router, caster.port(), {.mount = bad.mount, .password = bad.password});
    ExpectRefusedBeforeSending(*server, router, caster, std::string("Ntrip server ") + bad.field + " refused");
}

INSTANTIATE_TEST_SUITE_P(Source, NtripServerCredentials,
                         ::testing::Values(BadSource{"MountWithBlank", "MN T", "S3cr", "mount point"},
                                           BadSource{"MountWithLineEnd", "MNT\r\n", "S3cr", "mount point"},
                                           BadSource{"PasswordWithBlank", "MNT", "S3cr et", "password"},
                                           BadSource{"PasswordWithLineEnd", "MNT", "S3cr\n", "password"},
                                           BadSource{"PasswordBeyondAscii", "MNT", "S3cr\xE9", "password"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace net_test
