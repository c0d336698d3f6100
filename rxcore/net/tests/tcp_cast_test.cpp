// The TCP cast server and what every server kind shares: accepting up to the
// client limit, writing to all, one or the authenticated clients, dropping
// clients that fail or cannot keep up, reporting lost clients, dumps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include "config/disk_manager.h"
#include "server_fixture.h"
#include "testkit/temp_dir.h"

namespace {

using namespace server_test;
namespace fs = std::filesystem;

// Bytes that show any gap or reordering: a pseudo-random stream.
std::string Pattern(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    return bytes;
}

TEST(TcpCast, Str2strClientGetsTheGreetingThenTheData) {
    ServerOnLo cast(CONNID_TCP_CAST);
    cast.server.SetOnData("4B564E2043415354 0D0A");  // "KVN CAST", stops at the blank
    ASSERT_EQ(0, cast.server.Open());
    testkit::TempDir dir;
    const fs::path out = dir / "cast.rtcm3";
    testkit::PeerProgram str2str(
        {"str2str", "-in", "tcpcli://127.0.0.1:" + std::to_string(cast.port), "-out", "file://" + out.string()},
        dir / "str2str.log");
    ASSERT_TRUE(str2str.started()) << "str2str (Debian package rtklib) is needed";
    ASSERT_TRUE(WaitUntil([&] { return cast.server.NumClients() == 1; }));

    const std::vector<std::string> frames = RecordedFrames();
    ASSERT_GT(frames.size(), 400u);
    for (const std::string& frame : frames) {
        ASSERT_EQ(static_cast<int>(frame.size()),
                  cast.server.WriteClient(frame.data(), static_cast<int>(frame.size()), CNetServer::kAllClients));
    }
    const std::string expected = "KVN CAST" + Joined(frames);
    EXPECT_TRUE(WaitUntil([&] { return ReadBinary(out).size() >= expected.size(); }));
    EXPECT_EQ(expected, ReadBinary(out));
    EXPECT_EQ(2, cast.server.GetStat());
}

TEST(TcpCast, ASendingClientIsNeitherReadNorDropped) {
    ServerOnLo cast(CONNID_TCP_CAST);
    ASSERT_EQ(0, cast.server.Open());
    const aht::UniqueFd peer = cast.Join();
    const std::string chatter(200000, 'x');
    ::send(peer.get(), chatter.data(), chatter.size(), MSG_DONTWAIT | MSG_NOSIGNAL);

    const std::string data = Pattern(5000, 1);
    EXPECT_EQ(5000, cast.server.WriteClient(data.data(), 5000, CNetServer::kAllClients));
    EXPECT_EQ(data, ReceiveUpTo(peer, data.size()));
    EXPECT_EQ(1, cast.server.NumClients());
    EXPECT_TRUE(cast.router.Messages().empty()) << "nothing was read from the client";
}

TEST(TcpCast, TheEleventhConnectionIsClosedAtOnceAndTheTenKeepTheirData) {
    ServerOnLo cast(CONNID_TCP_CAST);
    ASSERT_EQ(0, cast.server.Open());
    const std::vector<aht::UniqueFd> peers = cast.JoinMany(10);
    ASSERT_EQ(10, cast.server.NumClients());
    const aht::UniqueFd eleventh = Connect(cast.port);
    ASSERT_TRUE(eleventh);
    EXPECT_TRUE(PeerClosed(eleventh));
    EXPECT_EQ(10, cast.server.NumClients());

    const std::string data = Pattern(3000, 2);
    cast.server.WriteClient(data.data(), static_cast<int>(data.size()), CNetServer::kAllClients);
    for (const aht::UniqueFd& peer : peers) {
        EXPECT_EQ(data, ReceiveUpTo(peer, data.size()));
    }
}

TEST(TcpCast, TheClientLimitIsAConstructorArgument) {
    ServerOnLo cast(CONNID_TCP_CAST, 2);
    ASSERT_EQ(0, cast.server.Open());
    const aht::UniqueFd first = cast.Join();
    const aht::UniqueFd second = cast.Join();
    const aht::UniqueFd third = Connect(cast.port);
    EXPECT_TRUE(PeerClosed(third));
    EXPECT_EQ(2, cast.server.NumClients());
}

// The event monitor's select holds a closed listener until it returns;
// meanwhile a reopened server shares its port and must get every client.
TEST(TcpCast, AReopenedServerGetsEveryClientWhileTheOldListenerIsStillHeld) {
    ServerOnLo cast(CONNID_TCP_CAST);
    ASSERT_EQ(0, cast.server.Open());
    const aht::UniqueFd held(dup(cast.server.GetHandle()));
    cast.server.Close();
    ASSERT_EQ(0, cast.server.Open());
    const std::vector<aht::UniqueFd> peers = cast.JoinMany(8);  // about half would be lost to the old one
    EXPECT_EQ(8, cast.server.NumClients());
}

TEST(TcpCast, AGonePeerIsReportedOnceWithItsId) {
    ServerOnLo cast(CONNID_TCP_CAST);
    ASSERT_EQ(0, cast.server.Open());
    aht::UniqueFd peer = cast.Join();
    const aht::UniqueFd stays = cast.Join();
    const int goneId = cast.server.ClientIds().front();
    peer.Close();

    const std::string data = Pattern(1000, 3);
    // The first write after the peer left may still be taken by the kernel.
    EXPECT_TRUE(WaitUntil([&] {
        cast.server.WriteClient(data.data(), static_cast<int>(data.size()), CNetServer::kAllClients);
        return cast.server.NumClients() == 1;
    }));
    ASSERT_TRUE(cast.router.WaitForMessages(1));
    EXPECT_EQ(std::vector<int>{goneId}, cast.Disconnected());
    EXPECT_EQ(std::vector<int>{cast.LastId()}, cast.server.ClientIds());
    EXPECT_FALSE(ReceiveUpTo(stays, 1000).empty());
}

TEST(TcpCast, AnInterfaceWithoutIpv4CannotOpen) {
    std::vector<std::string> names = {"rxnosuch0"};
    for (const auto& entry : fs::directory_iterator("/sys/class/net")) {
        const std::string name = entry.path().filename();
        if (CUtil::GetIfaceAddress(name.c_str()).empty()) {
            names.push_back(name);
        }
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        CNetServer server(name.c_str(), static_cast<unsigned short>(testkit::FreeTcpPort()), CONNID_TCP_CAST);
        EXPECT_EQ(-1, server.Open());
        EXPECT_EQ(-1, server.GetStat());
        EXPECT_FALSE(server.IsOpen());
    }
}

TEST(TcpCast, ClientIdsComeFromTheKindsRange) {
    ServerOnLo cast(CONNID_TCP_CAST);
    ASSERT_EQ(0, cast.server.Open());
    const std::vector<aht::UniqueFd> peers = cast.JoinMany(10);
    std::vector<int> ids = cast.server.ClientIds();
    for (const int id : ids) {
        EXPECT_GE(id, CONNID_TCP_CAST + 1);
        EXPECT_LE(id, CONNID_TCP_CAST + 1000);
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids.end(), std::adjacent_find(ids.begin(), ids.end()));
}

// Which connections receive a write, by target and server kind.
struct TargetCase {
    const char* name;
    int kind;
    int target;  // kAllClients, kAuthedClients, or -1 for the second client's id, -2 for an unknown id
    std::vector<bool> authed;
    std::vector<bool> receives;
    int result;
};

void PrintTo(const TargetCase& c, std::ostream* out) { *out << c.name; }

class WriteTargets : public ::testing::TestWithParam<TargetCase> {};

TEST_P(WriteTargets, ReachTheRightClients) {
    const TargetCase& c = GetParam();
    ServerOnLo server(c.kind);
    ASSERT_EQ(0, server.server.Open());
    const std::vector<aht::UniqueFd> peers = server.JoinMany(static_cast<int>(c.authed.size()));
    const std::vector<int> ids = server.server.ClientIds();
    for (size_t i = 0; i < ids.size(); ++i) {
        server.server.setAuth(ids[i], c.authed[i]);
    }
    ASSERT_EQ(c.authed.size(), ids.size()) << "the server took in every peer";
    const int target = c.target == -1 ? ids[1] : c.target == -2 ? CONNID_TCP_CAST + 1001 : c.target;
    const std::string data = "frame";
    EXPECT_EQ(c.result, server.server.WriteClient(data.data(), 5, target));
    // Then a mark to every client: what came before it is all the write gave.
    const std::string mark = "|end";
    ASSERT_EQ(4, server.server.WriteClient(mark.data(), 4, CNetServer::kAllClients));
    for (size_t i = 0; i < peers.size(); ++i) {
        EXPECT_EQ((c.receives[i] ? data : "") + mark, ReceiveAnswer(peers[i], mark)) << "client " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Server, WriteTargets,
    ::testing::Values(
        TargetCase{
            "AllOfTheCast", CONNID_TCP_CAST, CNetServer::kAllClients, {false, true, false}, {true, true, true}, 5},
        TargetCase{"OneById", CONNID_TCP_CAST, -1, {false, false, false}, {false, true, false}, 5},
        TargetCase{"UnknownIdWritesNothing", CONNID_TCP_CAST, -2, {false, false}, {false, false}, 0},
        TargetCase{"CommandPortFirstAuthenticated",
                   CONNID_CMD_PORT,
                   CNetServer::kAuthedClients,
                   {false, true, true},
                   {false, true, false},
                   5},
        TargetCase{"CasterEveryAuthenticated",
                   CONNID_NTRIP_CAST,
                   CNetServer::kAuthedClients,
                   {true, false, true},
                   {true, false, true},
                   5},
        TargetCase{
            "NoneAuthenticated", CONNID_NTRIP_CAST, CNetServer::kAuthedClients, {false, false}, {false, false}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TcpCast, NothingToWriteToIsMinusOne) {
    ServerOnLo cast(CONNID_TCP_CAST);
    ASSERT_EQ(0, cast.server.Open());
    EXPECT_EQ(0, cast.server.GetStat());
    EXPECT_EQ(-1, cast.server.WriteClient("x", 1, CNetServer::kAllClients));
    EXPECT_EQ(-1, cast.server.Write("x", 1));
    const aht::UniqueFd peer = cast.Join();
    EXPECT_EQ(-1, cast.server.WriteClient(nullptr, 1, CNetServer::kAllClients));
    EXPECT_EQ(-1, cast.server.WriteClient("x", 0, CNetServer::kAllClients));
}

// A peer that stops reading is dropped once its socket stays full for the
// write's whole budget; what it got is a prefix of the stream, never a part
// of one write followed by a later one. The reading peer gets every byte.
TEST(TcpCast, ASlowReaderIsDroppedWithoutAGap) {
    ServerOnLo cast(CONNID_TCP_CAST);
    ASSERT_EQ(0, cast.server.Open());
    const aht::UniqueFd fast = cast.Join();
    const aht::UniqueFd slow = cast.Join(4096);
    const int slowId = cast.LastId();

    std::string fastGot;
    std::thread reader([&] { fastGot = ReceiveUpTo(fast, SIZE_MAX, 10s); });
    std::string sent;
    for (unsigned chunk = 0; chunk < 400 && cast.server.NumClients() == 2; ++chunk) {
        const std::string data = Pattern(16384, chunk);
        // The result is the last client's: -1 once the silent one fails.
        cast.server.WriteClient(data.data(), static_cast<int>(data.size()), CNetServer::kAllClients);
        sent += data;
    }
    EXPECT_EQ(1, cast.server.NumClients()) << "the silent peer was never dropped";
    const std::string tail = Pattern(16384, 9999);
    cast.server.WriteClient(tail.data(), static_cast<int>(tail.size()), CNetServer::kAllClients);
    sent += tail;
    const std::vector<int> reported = cast.Disconnected();
    cast.server.Close();  // the fast peer's stream ends
    reader.join();

    EXPECT_EQ(sent.size(), fastGot.size());
    EXPECT_TRUE(fastGot == sent);
    const std::string slowGot = ReceiveUpTo(slow, SIZE_MAX, 10s);
    EXPECT_FALSE(slowGot.empty());
    EXPECT_LT(slowGot.size(), sent.size());
    EXPECT_TRUE(slowGot == sent.substr(0, slowGot.size())) << "a gap in the slow peer's stream";
    EXPECT_EQ(std::vector<int>{slowId}, reported);
}

// The lowest limit under which exactly `free` descriptor numbers are unused.
rlim_t LimitLeaving(int free) {
    int limit = 0;
    for (int unused = 0; unused < free; ++limit) {
        unused += fcntl(limit, F_GETFD) == -1 ? 1 : 0;
    }
    return static_cast<rlim_t>(limit);
}

// With descriptors exhausted each pending connection is refused and the
// server keeps listening; once descriptors are free it accepts again.
TEST(TcpCast, RunningOutOfDescriptorsKeepsTheServer) {
    LogFile log;
    ServerOnLo cast(CONNID_TCP_CAST);
    ASSERT_EQ(0, cast.server.Open());
    // One client taken in before the limit drops, so every path has run
    // once (the sanitizers' type checks need descriptors of their own on
    // their first encounter with a type).
    const aht::UniqueFd first = cast.Join();
    cast.server.WriteClient("x", 1, CNetServer::kAllClients);
    std::vector<aht::UniqueFd> peers;
    for (int i = 0; i < 5; ++i) {
        peers.emplace_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    }
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit lowered = saved;
    lowered.rlim_cur = LimitLeaving(1);
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &lowered));

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(cast.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool secondJoined = false;
    int refused = 0;
    for (size_t i = 0; i < peers.size(); ++i) {
        connect(peers[i].get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        if (i == 0) {
            secondJoined = WaitUntil([&] { return cast.server.NumClients() == 2; });
        } else {
            refused += PeerClosed(peers[i]) ? 1 : 0;
        }
    }
    const int clients = cast.server.NumClients();
    const int state = cast.server.GetStat();
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));

    EXPECT_TRUE(secondJoined);
    EXPECT_EQ(4, refused);
    EXPECT_EQ(2, clients);
    EXPECT_EQ(2, state);
    const aht::UniqueFd later = cast.Join();
    EXPECT_EQ(3, cast.server.NumClients());
    EXPECT_EQ(4u, CountOf(log.Text(), "out of descriptors")) << "one refusal per connection, no spinning";
}

// Peers leave while another thread fans data out and the monitor sees the
// ends: each lost client is reported once and freed once (AddressSanitizer
// checks the freeing), the others get every byte.
TEST(TcpCast, PeersClosingMidFanOut) {
    ServerOnLo caster(CONNID_NTRIP_CAST);
    ASSERT_EQ(0, caster.server.Open());
    std::vector<aht::UniqueFd> peers = caster.JoinMany(10);
    const std::vector<int> ids = caster.server.ClientIds();
    for (const int id : ids) {
        caster.server.setAuth(id, true);
    }
    std::atomic<bool> writing{true};
    std::string sent;
    std::thread writer([&] {
        for (unsigned n = 0; writing; ++n) {
            const std::string data = Pattern(512, n);
            caster.server.WriteClient(data.data(), static_cast<int>(data.size()), CNetServer::kAuthedClients);
            sent += data;
            std::this_thread::sleep_for(200us);
        }
    });
    std::vector<std::string> kept(5);
    std::vector<std::thread> readers;
    for (size_t i = 0; i < 5; ++i) {
        readers.emplace_back([&, i] { kept[i] = ReceiveUpTo(peers[i], SIZE_MAX, 10s); });
    }
    for (size_t i = 5; i < peers.size(); ++i) {
        std::this_thread::sleep_for(20ms);
        peers[i].Close();
    }
    EXPECT_TRUE(WaitUntil([&] { return caster.server.NumClients() == 5; }));
    std::this_thread::sleep_for(50ms);
    writing = false;
    writer.join();
    const std::vector<int> reportedBeforeClose = caster.Disconnected();
    caster.server.Close();  // the kept peers' streams end
    for (std::thread& reader : readers) {
        reader.join();
    }
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(kept[i] == sent) << "client " << i << " got " << kept[i].size() << " of " << sent.size();
    }
    std::vector<int> reported = reportedBeforeClose;
    std::sort(reported.begin(), reported.end());
    std::vector<int> closed(ids.begin() + 5, ids.end());
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(closed, reported);
}

TEST(TcpCast, ClosingTheServerDropsEveryClient) {
    ServerOnLo cast(CONNID_NTRIP_CAST);
    ASSERT_EQ(0, cast.server.Open());
    const aht::UniqueFd first = cast.Join();
    const aht::UniqueFd second = cast.Join();
    EXPECT_EQ(0, cast.server.Close());
    EXPECT_EQ(-1, cast.server.GetStat());
    EXPECT_EQ(0, cast.server.NumClients());
    EXPECT_TRUE(PeerClosed(first));
    EXPECT_TRUE(PeerClosed(second));
    EXPECT_EQ(0, cast.server.Open()) << "the controller reopens a closed server";
    EXPECT_EQ(0, cast.server.Open());
}

// Dumps of the clients' received bytes go into the run's network dump
// directory, named after the client.
TEST(TcpCast, ClientDumpsGoIntoTheNetworkDumpDirectory) {
    testkit::SysRoot root;
    fs::create_directories(root.at("/data/misc/korvan"));
    fs::create_directories(root.at("/oem"));
    CDiskManager::Init();
    {
        ServerOnLo port(CONNID_CMD_PORT);
        ASSERT_EQ(0, port.server.Open());
        const aht::UniqueFd peer = port.Join();
        const int id = port.LastId();
        port.server.LogDump(true, "");
        Send(peer, "12345");
        const fs::path dir = CDiskManager::GetNetDumpPath();
        fs::path dump;
        EXPECT_TRUE(WaitUntil([&] {
            for (const auto& entry : fs::directory_iterator(dir)) {
                if (ReadBinary(entry.path()) == "12345") {
                    dump = entry.path();
                    return true;
                }
            }
            return false;
        }));
        EXPECT_TRUE(dump.filename().string().starts_with("NWDATA_" + std::to_string(id) + "_")) << dump;
        EXPECT_EQ(".bin", dump.extension());
        port.server.LogDump(false, "");
    }
    CDiskManager::UnInit();
}

}  // namespace
