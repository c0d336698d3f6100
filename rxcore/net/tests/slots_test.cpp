// The slots of the network servers against loopback peers: connections that
// never log in give way to newcomers at the caster and the command port,
// never a logged-in one; and what they leave in the log.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <sstream>
#include <string>
#include <vector>

#include "server_fixture.h"

namespace {

using namespace server_test;

constexpr const char* kMount = "MNT";
constexpr const char* kAccepted = "ICY 200 OK\r\n";

std::string CommandPortCode() {
    const std::string mac = CUtil::GetIfaceMAC("lo", nullptr);
    return std::to_string(
        CUtil::Crc32(reinterpret_cast<const unsigned char*>(mac.data()), static_cast<int>(mac.size())));
}

struct KindCase {
    const char* name;
    int kind;
};

void PrintTo(const KindCase& c, std::ostream* out) { *out << c.name; }

// A server of the kind on lo: the caster with an open mount point.
struct Server : ServerOnLo {
    Server(int kind, int slots) : ServerOnLo(kind, slots) {
        if (kind == CONNID_NTRIP_CAST) {
            server.SetNtripCast(kMount, "", "");
        }
    }

    // Logs the peer (client `id`) in; true once logged in.
    bool LogIn(const aht::UniqueFd& peer, int id) {
        if (server.GetConnId() == CONNID_NTRIP_CAST) {
            Send(peer, std::string("GET /") + kMount + " HTTP/1.0\r\n\r\n");
            return ReceiveAnswer(peer, "\r\n") == kAccepted;
        }
        Send(peer, CommandPortCode());
        return WaitUntil([&] { return server.IsAuthed(id); });
    }

    // A newcomer when every slot is taken: its connection once the server
    // has closed another for it.
    aht::UniqueFd Newcomer() {
        const size_t gone = Disconnected().size();
        aht::UniqueFd peer = Connect(port);
        EXPECT_TRUE(WaitUntil([&] { return Disconnected().size() > gone; }));
        return peer;
    }
};

class SlotsOfALoginServer : public testing::TestWithParam<KindCase> {};

// Three slots held by connections that never log in: each newcomer gets
// the slot of the oldest of them; a logged-in client keeps its own, older
// or not, and when all that are left have logged in a newcomer is refused.
TEST_P(SlotsOfALoginServer, GoToNewcomersFromTheOldestNotLoggedIn) {
    Server srv(GetParam().kind, 3);
    ASSERT_EQ(0, srv.server.Open());
    std::vector<aht::UniqueFd> holders = srv.JoinMany(3);
    const std::vector<int> holderIds = srv.server.ClientIds();

    const aht::UniqueFd first = srv.Newcomer();
    EXPECT_TRUE(PeerClosed(holders[0]));
    EXPECT_EQ(std::vector<int>{holderIds[0]}, srv.Disconnected());
    const int firstId = srv.LastId();
    ASSERT_TRUE(srv.LogIn(first, firstId));

    const aht::UniqueFd second = srv.Newcomer();
    const aht::UniqueFd third = srv.Newcomer();
    EXPECT_EQ((std::vector<int>{holderIds[0], holderIds[1], holderIds[2]}), srv.Disconnected());
    const int secondId = srv.server.ClientIds()[1];
    const aht::UniqueFd fourth = srv.Newcomer();
    EXPECT_TRUE(PeerClosed(second)) << "the logged-in one is older, but stays";
    EXPECT_EQ(secondId, srv.Disconnected().back());
    EXPECT_TRUE(srv.server.IsAuthed(firstId));
    EXPECT_EQ(3, srv.server.NumClients());
}

INSTANTIATE_TEST_SUITE_P(NetServer, SlotsOfALoginServer,
                         testing::Values(KindCase{"Caster", CONNID_NTRIP_CAST},
                                         KindCase{"CommandPort", CONNID_CMD_PORT}),
                         [](const auto& info) { return std::string(info.param.name); });

// Its clients never log in: none gives way, the newcomer is refused.
TEST(TcpCast, ANewcomerFindingEverySlotTakenIsRefused) {
    Server cast(CONNID_TCP_CAST, 3);
    ASSERT_EQ(0, cast.server.Open());
    const std::vector<aht::UniqueFd> listeners = cast.JoinMany(3);
    const std::vector<int> ids = cast.server.ClientIds();
    const aht::UniqueFd newcomer = Connect(cast.port);
    EXPECT_TRUE(PeerClosed(newcomer));
    EXPECT_EQ(ids, cast.server.ClientIds());
    EXPECT_TRUE(cast.Disconnected().empty());
}

class LinesOfConnectionsNeverLoggedIn : public testing::TestWithParam<KindCase> {};

// The log's lines but the event monitor's about slow services ("BaseIo
// cost"): a service is slow when the machine is busy, whatever the peer
// did, and those lines pass a budget of their own.
std::string WithoutSlowServices(const std::string& text) {
    std::string kept;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("BaseIo cost: ") == std::string::npos) {
            kept += line + "\n";
        }
    }
    return kept;
}

// Anyone may open connections and drop them without end: one that never
// logs in leaves one short line, at its end, naming its peer; and those
// lines pass the server's budget, so a thousand of them leave a few
// kilobytes.
TEST_P(LinesOfConnectionsNeverLoggedIn, AreOneShortLineEachWithinTheBudget) {
    LogFile log;
    Server srv(GetParam().kind, CNetServer::kDefaultMaxClients);
    ASSERT_EQ(0, srv.server.Open());
    {
        const aht::UniqueFd first = srv.Join();  // the event monitor starts: its line comes now
    }
    ASSERT_TRUE(WaitUntil([&] { return srv.Disconnected().size() == 1; }));
    const size_t before = log.Text().size();
    int peerPort = 0;
    {
        const aht::UniqueFd peer = srv.Join();
        sockaddr_in local{};
        socklen_t size = sizeof local;
        ASSERT_EQ(0, getsockname(peer.get(), reinterpret_cast<sockaddr*>(&local), &size));
        peerPort = ntohs(local.sin_port);
    }
    ASSERT_TRUE(WaitUntil([&] { return srv.Disconnected().size() == 2; }));
    const std::string one = WithoutSlowServices(log.Text().substr(before));
    EXPECT_EQ(1u, CountOf(one, "\n")) << one;
    EXPECT_NE(std::string::npos, one.find("127.0.0.1:" + std::to_string(peerPort) + " closed by its peer")) << one;
    EXPECT_GT(160u, one.size()) << one;

    constexpr size_t kMore = 1000;
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 1; i <= kMore; ++i) {
        Connect(srv.port);
        // One at a time: the listening queue is short.
        ASSERT_TRUE(WaitUntil([&] { return srv.Disconnected().size() == 2 + i; }));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The budget's burst and what it gained back meanwhile, each line
    // perhaps preceded by one that tells how many were left out.
    const double lines = CLineBudget::kOutsiderLimits.burst + CLineBudget::kOutsiderLimits.perSecond * (seconds + 1);
    const size_t grown = WithoutSlowServices(log.Text().substr(before)).size();
    EXPECT_GT(2 * lines * 160, static_cast<double>(grown)) << grown << " bytes in " << seconds << " s"
                                                           << "\n"
                                                           << log.Text().substr(before, 4000);
}

INSTANTIATE_TEST_SUITE_P(NetServer, LinesOfConnectionsNeverLoggedIn,
                         testing::Values(KindCase{"Caster", CONNID_NTRIP_CAST},
                                         KindCase{"CommandPort", CONNID_CMD_PORT}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
