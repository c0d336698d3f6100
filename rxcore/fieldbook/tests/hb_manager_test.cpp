// The link manager: connection events, the client limit, reconnects, the
// write fan-out and its failure counting, dumps and destruction.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "manager_fixture.h"
#include "testkit/output_capture.h"
#include "iobase/read_pace.h"
#include "testkit/pty_pair.h"

namespace {

using namespace hb_test;
using testkit::FieldBookClient;

bool InWifiRange(int id) { return id > CONNID_HB_WIFI && id <= CONNID_HB_WIFI + 1000; }

TEST_F(ManagerTest, EventsTellKindIdAndReasonInOrder) {
    EXPECT_EQ(manager_->GetStat(), 0);  // listening, no client
    int first = 0;
    int second = 0;
    int third = 0;
    auto a = ConnectWifi(2, &first);
    auto b = ConnectWifi(3, &second);
    auto c = ConnectWifi(4, &third);
    EXPECT_TRUE(InWifiRange(first));
    EXPECT_TRUE(InWifiRange(second));
    EXPECT_NE(first, second);
    EXPECT_EQ(manager_->GetStat(), 2);
    ASSERT_TRUE(Login(first, kSsid));
    a->Close();
    ASSERT_EQ(WaitHbEvents(router_, 4).size(), 4u);
    // Only the field book's session had a link to lose: whatever ended a
    // connection that never logged in, or the auxiliary device, its close
    // says it had none.
    const std::string code = testkit::LoginCode(kSsid);
    ASSERT_TRUE(manager_->CheckAuxAuth(second, code.data(), static_cast<int>(code.size())));
    b->Reset();
    ASSERT_EQ(WaitHbEvents(router_, 5).size(), 5u);
    c->Reset();
    const std::vector<HbEvent> events = WaitHbEvents(router_, 6);
    ASSERT_EQ(events.size(), 6u);
    const struct {
        int subId, src, kind, connId, reason;
    } expected[] = {
        {BT_CMD_CONNECTED, CONNID_HB_WIFI, khb::HB_SERVER_WIFI, first, 0},
        {BT_CMD_CONNECTED, CONNID_HB_WIFI, khb::HB_SERVER_WIFI, second, 0},
        {BT_CMD_CONNECTED, CONNID_HB_WIFI, khb::HB_SERVER_WIFI, third, 0},
        {BT_CMD_DISCONNECTED, first, khb::HB_SERVER_WIFI, first, khb::HB_CLOSE_BY_PEER},
        {BT_CMD_DISCONNECTED, second, khb::HB_SERVER_WIFI, second, khb::HB_CLOSE_NO_LOGIN},
        {BT_CMD_DISCONNECTED, third, khb::HB_SERVER_WIFI, third, khb::HB_CLOSE_NO_LOGIN},
    };
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_EQ(events[i].subId, expected[i].subId);
        EXPECT_EQ(events[i].src, expected[i].src);
        ASSERT_TRUE(events[i].payload);
        EXPECT_EQ(events[i].payload->kind, expected[i].kind);
        EXPECT_EQ(events[i].payload->connId, expected[i].connId);
        EXPECT_EQ(events[i].payload->reason, expected[i].reason);
    }
    for (const int id : {first, second, third}) {
        EXPECT_FALSE(manager_->IsClientExist(id));
    }
    for (const auto& arrival : router_.Messages()) {
        EXPECT_EQ(arrival.msg->MsgDst(), DEVT_BLUE);
    }
}

// At most three network clients: a new connection takes the slot of the
// one accepted first among those that have not logged in, which is closed
// (reason 5) before the newcomer is reported. The logged-in field book, the
// auxiliary device and the serial port keep theirs, and so does a client
// that has not logged in while no newcomer needs its slot.
// A connection id may be drawn again once its connection has closed, but
// not while that connection is still in use (a line of it running): a
// connection is found by its id and origin, never a newer one under the
// same id.
TEST_F(ManagerTest, AnIdIsDrawnAgainOnlyOnceItsClosedConnectionIsNoLongerInUse) {
    std::vector<int> draws{7, 7, 7};
    Start(kPrefix, kBtAddress, [&draws](int count) {
        const int draw = draws.empty() ? count - 1 : draws.front();
        if (!draws.empty()) {
            draws.erase(draws.begin());
        }
        return draw;
    });
    int first = 0;
    auto a = ConnectWifi(2, &first);
    ASSERT_EQ(CONNID_HB_WIFI + 8, first);
    const uint64_t origin = manager_->FindClient(first)->Origin();
    auto inUse = manager_->FindConnection(first, origin);
    ASSERT_TRUE(inUse);
    a->Close();
    ASSERT_TRUE(WaitUntil([&] { return !manager_->IsClientExist(first); }));
    EXPECT_FALSE(manager_->FindConnection(first, origin)) << "gone from the registry";

    int second = 0;
    auto b = ConnectWifi(3, &second);
    EXPECT_EQ(CONNID_HB_WIFI + 9, second) << "the id of the connection in use was drawn and passed over";
    inUse.reset();
    int third = 0;
    auto c = ConnectWifi(4, &third);
    EXPECT_EQ(first, third) << "drawn again once no one uses the closed connection";
    EXPECT_FALSE(manager_->FindConnection(third, origin)) << "the newcomer is not the closed connection";
    EXPECT_TRUE(manager_->FindConnection(third, manager_->FindClient(third)->Origin()));
}

TEST_F(ManagerTest, ANewConnectionTakesTheSlotOfTheOldestThatHasNotLoggedIn) {
    testkit::PtyPair line;
    manager_->CreateSerialClient(line.slavePath(), 115200);
    int firstId = 0;
    int secondId = 0;
    int bookId = 0;
    auto first = ConnectWifi(2, &firstId);
    auto second = ConnectWifi(3, &secondId);
    auto book = ConnectWifi(4, &bookId);
    ASSERT_TRUE(Login(bookId, kSsid));
    // Past the grace a connection that sent nothing has for its login.
    EXPECT_FALSE(first->WaitClosed(CHbManager::kFirstReadGrace)) << "no newcomer needs its slot yet";

    int newId = 0;
    auto newcomer = ConnectWifi(5, &newId);
    EXPECT_TRUE(first->WaitClosed());
    std::vector<HbEvent> events = HbEvents(router_);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2].subId, BT_CMD_DISCONNECTED);
    EXPECT_EQ(events[events.size() - 2].src, firstId);
    EXPECT_EQ(events[events.size() - 2].payload->reason, khb::HB_CLOSE_NO_LOGIN);
    EXPECT_EQ(events.back().payload->connId, newId);

    const std::string code = testkit::LoginCode(kSsid);
    ASSERT_TRUE(manager_->CheckAuxAuth(secondId, code.data(), static_cast<int>(code.size())));
    std::this_thread::sleep_for(CHbManager::kFirstReadGrace);  // the newcomer's, which it spends silent
    int lastId = 0;
    auto last = ConnectWifi(6, &lastId);
    EXPECT_TRUE(newcomer->WaitClosed()) << "the one left that has not logged in";
    for (const int kept : {secondId, bookId, lastId, static_cast<int>(CONNID_HB_SERIAL)}) {
        EXPECT_TRUE(manager_->IsClientExist(kept)) << kept;
    }
    EXPECT_FALSE(second->Closed());
    EXPECT_FALSE(book->Closed());
    EXPECT_EQ(manager_->GetClientCount(false), 3);
}

// Outsiders that never log in open connection after connection to the
// Wi-Fi port from 50 addresses, each writing 256 KiB of plain lines: each
// newcomer past the three slots closes one of them, as not logged in, never
// the fresh connection of a login; what those left send is read as the
// process's one pool of the reading thread's time allows them together, as
// the pool itself tells (spent while they wait), however many connections
// they use; and a fresh connection's login among them is read at once. What
// the churn costs the reading thread is a benchmark's figure
// (bench_outsider_churn).
TEST_F(ManagerTest, AChurnOfOutsidersSpendsOnePoolTogetherAndAFreshLoginAmongThemIsReadAtOnce) {
    std::string burst;
    for (int i = 0; burst.size() < (size_t{256} << 10); ++i) {
        burst += "line " + std::to_string(i) + " of plain text\r\n";
    }
    std::vector<std::unique_ptr<FieldBookClient>> outsiders;
    std::set<int> outsiderIds;
    for (int i = 0; i < 40; ++i) {
        int id = 0;
        outsiders.push_back(ConnectWifi(2 + i % 50, &id));
        outsiderIds.insert(id);
        ::send(outsiders.back()->fd(), burst.data(), burst.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    int appId = 0;
    const auto app = ConnectWifi(60, &appId);
    ASSERT_TRUE(app->SendCommand("version 12345"));
    EXPECT_TRUE(WaitUntil([&] {
        const auto lines = router_.Arrivals(testkit::RecordingRouter::Via::kSendCmdNB);
        return std::ranges::any_of(lines, [&](const auto& line) { return line.msg->MsgSrc() == appId; });
    })) << "the fresh connection's login read";

    // Closed before the newcomer was told, each for one of them.
    size_t closed = 0;
    for (const HbEvent& event : HbEvents(router_)) {
        if (event.subId == BT_CMD_DISCONNECTED) {
            ++closed;
            EXPECT_TRUE(outsiderIds.contains(event.src)) << event.src;
            EXPECT_EQ(khb::HB_CLOSE_NO_LOGIN, event.payload->reason);
        }
    }
    EXPECT_EQ(outsiders.size() + 1 - 3, closed) << "one for each newcomer past the three slots";
    EXPECT_TRUE(manager_->IsClientExist(appId));

    const auto poolSpent = [] {
        CReadPool::Clock::time_point readyAt;
        return !CReadPool::NotLoggedIn()->ReadNow(CReadPool::Clock::now(), readyAt);
    };
    EXPECT_TRUE(WaitUntil(poolSpent)) << "what the outsiders left send is read as the one pool allows";
}

TEST_F(ManagerTest, AThirdNetworkClientIsAcceptedBesideTheSerialOne) {
    testkit::PtyPair line;
    manager_->CreateSerialClient(line.slavePath(), 115200);
    std::vector<std::unique_ptr<FieldBookClient>> clients;
    int id = 0;
    for (int host = 2; host <= 4; ++host) {
        clients.push_back(ConnectWifi(host, &id));
        EXPECT_TRUE(InWifiRange(id)) << "client " << host;
    }
    EXPECT_EQ(manager_->GetClientCount(true), 4);
    EXPECT_EQ(manager_->GetClientCount(false), 3);
    EXPECT_EQ(manager_->GetClientCountInServer(khb::HB_SERVER_WIFI), 3);
}

// A connection from the logged-in field book's address replaces its session
// only once it logs in itself: one that sends nothing, or a wrong code,
// leaves the session alone.
TEST_F(ManagerTest, AReconnectReplacesTheSessionOnlyOnceItLogsIn) {
    int oldId = 0;
    auto old = ConnectWifi(2, &oldId);
    ASSERT_TRUE(Login(oldId, kSsid));
    int newId = 0;
    auto again = ConnectWifi(2, &newId);
    EXPECT_TRUE(manager_->IsAuthed(oldId));
    EXPECT_FALSE(manager_->CheckAuth(newId, "1", 1));
    EXPECT_TRUE(manager_->IsAuthed(oldId));
    EXPECT_FALSE(old->Closed());

    int otherId = 0;
    auto other = ConnectWifi(3, &otherId);
    EXPECT_FALSE(Login(otherId, kSsid)) << "another address while the session is logged in";
    EXPECT_TRUE(manager_->IsAuthed(oldId));

    ASSERT_TRUE(Login(newId, kSsid));
    EXPECT_TRUE(old->WaitClosed());
    EXPECT_FALSE(manager_->IsClientExist(oldId));
    EXPECT_EQ(1, manager_->NumAuth());
    const std::vector<HbEvent> events = WaitHbEvents(router_, 4);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3].subId, BT_CMD_DISCONNECTED);
    EXPECT_EQ(events[3].src, oldId);
    EXPECT_EQ(events[3].payload->reason, khb::HB_CLOSE_REPLACED);
    EXPECT_EQ(manager_->FindClient(newId)->GetDevInfo(), "127.0.0.2");
}

// Who a write reaches: ids 0, 0xFFFF, one client's and an unknown one, over
// a plain client, a logged-in one, the auxiliary device and the serial
// client with and without forwarding.
TEST_F(ManagerTest, WriteClientReachesTheSelectedClients) {
    int plainId = 0;
    int loggedId = 0;
    int auxId = 0;
    auto plain = ConnectWifi(2, &plainId);
    auto logged = ConnectWifi(3, &loggedId);
    auto aux = ConnectWifi(4, &auxId);
    ASSERT_TRUE(Login(loggedId, kSsid));
    const std::string auxCode = testkit::LoginCode(kSsid);
    ASSERT_TRUE(manager_->CheckAuxAuth(auxId, auxCode.data(), static_cast<int>(auxCode.size())));
    testkit::PtyPair line;
    manager_->CreateSerialClient(line.slavePath(), 115200);
    ASSERT_TRUE(manager_->IsClientExist(CONNID_HB_SERIAL));

    const struct {
        const char* text;
        int connId;
        bool forwarding;
        int result;
    } writes[] = {
        {"[all]", HB_CONNID_ALL, false, 0},       {"[all+fwd]", HB_CONNID_ALL, true, 0},
        {"[authed]", HB_CONNID_AUTHED, true, 0},  {"[plain]", plainId, true, 0},
        {"[serial]", CONNID_HB_SERIAL, false, 0}, {"[unknown]", CONNID_HB_WIFI + 1001, true, 0},
    };
    for (const auto& w : writes) {
        manager_->SetSerialTransform(w.forwarding);
        EXPECT_EQ(manager_->WriteClient(w.text, static_cast<int>(std::strlen(w.text)), w.connId, 0), w.result)
            << w.text;
    }
    const std::string toPlain = "[all][all+fwd][plain]";
    const std::string toLogged = "[all][all+fwd][authed]";
    const std::string toSerial = "[all+fwd][serial]";
    EXPECT_EQ(plain->ReadBytes(toPlain.size()), toPlain);
    EXPECT_EQ(logged->ReadBytes(toLogged.size()), toLogged);
    EXPECT_EQ(line.Read(toSerial.size()), toSerial);
    EXPECT_EQ(aux->ReadBytes(1, 100ms), "");
    EXPECT_EQ(plain->ReadBytes(1, 100ms), "");
    EXPECT_EQ(manager_->WriteAux("[aux]", 5), 0);
    EXPECT_EQ(aux->ReadBytes(5), "[aux]");
    EXPECT_EQ(manager_->WriteClient(nullptr, 5, HB_CONNID_ALL, 0), -1);
    EXPECT_EQ(manager_->WriteClient("x", 0, HB_CONNID_ALL, 0), -1);
}

TEST_F(ManagerTest, FiveImportantTimeoutsCloseAndASuccessLowersTheCount) {
    SocketPair pair;
    SetBuffers(pair.ours, 4096, 4096);
    SetBuffers(pair.peer, 4096, 4096);
    const int id = AddClient(pair, khb::HB_SERVER_BT, "11:22:33:44:55:66");
    ASSERT_TRUE(Login(id, kBtAddress));
    const std::string block(256 * 1024, 'b');
    const auto importantWrite = [&] {
        return manager_->WriteClient(block.data(), static_cast<int>(block.size()), id, 1);
    };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(importantWrite(), khb::HB_WRITE_TIMEOUT) << "time-out " << i + 1;
    }
    EXPECT_TRUE(manager_->IsClientExist(id));
    Drain(pair.peer);
    EXPECT_EQ(manager_->WriteClient("ok", 2, id, 1), khb::HB_WRITE_OK);  // count 4 -> 3
    EXPECT_EQ(importantWrite(), khb::HB_WRITE_TIMEOUT);                  // 4
    EXPECT_TRUE(manager_->IsClientExist(id));
    EXPECT_EQ(importantWrite(), khb::HB_WRITE_TIMEOUT);  // 5: closed
    EXPECT_FALSE(manager_->IsClientExist(id));
    const std::vector<HbEvent> events = HbEvents(router_);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].subId, BT_CMD_DISCONNECTED);
    EXPECT_EQ(events[1].payload->kind, khb::HB_SERVER_BT);
    EXPECT_EQ(events[1].payload->reason, khb::HB_CLOSE_LOCAL);
    // Ordinary writes that time out are not counted.
    SocketPair other;
    SetBuffers(other.ours, 4096, 4096);
    const int second = AddClient(other, khb::HB_SERVER_BT, "11:22:33:44:55:77");
    for (int i = 0; i < 6; ++i) {
        manager_->WriteClient(block.data(), static_cast<int>(block.size()), second, 0);
    }
    EXPECT_TRUE(manager_->IsClientExist(second));
}

TEST_F(ManagerTest, AWriteThatFailsClosesANetworkClientAtOnce) {
    SocketPair pair;
    const int id = AddClient(pair, khb::HB_SERVER_WIFI, "127.0.0.9");
    ASSERT_TRUE(Login(id, kSsid));
    shutdown(pair.peer, SHUT_RD);  // writes fail, reads see nothing
    EXPECT_EQ(manager_->WriteClient("x", 1, id, 0), khb::HB_WRITE_FAIL);
    EXPECT_FALSE(manager_->IsClientExist(id));
    const std::vector<HbEvent> events = HbEvents(router_);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].payload->reason, khb::HB_CLOSE_LOCAL);
}

// A field book that wrote its lines and went (closed in order, or reset)
// while they still waited in the receiver's socket: the write that finds it
// gone ends only the writing. What it sent is read to its end as its own,
// then it closes, the reason what its peer did. A client closed while its
// socket still holds bytes leaves a line saying so.
TEST_F(ManagerTest, AWriteThatFindsThePeerGoneEndsOnlyTheWriting) {
    constexpr int kLines = 50;
    std::string lines;
    for (int i = 0; i < kLines; ++i) {
        lines += "\r\nzzz " + std::to_string(i) + "\r\n";
    }
    const auto linesOf = [&](uint64_t origin) {
        int count = 0;
        for (const auto& arrival : router_.Arrivals(testkit::RecordingRouter::Via::kSendCmdNB)) {
            count += arrival.msg->Origin() == origin ? 1 : 0;
        }
        return count;
    };
    struct Case {
        const char* name;
        bool reset;
        khb::eCloseRet reason;
    };
    for (const Case& c :
         {Case{"closed in order", false, khb::HB_CLOSE_BY_PEER}, Case{"reset", true, khb::HB_CLOSE_READ_FAIL}}) {
        SCOPED_TRACE(c.name);
        int id = 0;
        auto peer = ConnectWifi(5, &id);
        ASSERT_TRUE(Login(id, kSsid));
        const uint64_t origin = manager_->FindClient(id)->Origin();
        const size_t eventsBefore = HbEvents(router_).size();
        manager_->FindClient(id)->SetReading(false);  // its lines wait in its socket
        ASSERT_TRUE(peer->Send(lines));
        ASSERT_TRUE(WaitUntil([&] {
            int unsent = -1;
            return ioctl(peer->fd(), SIOCOUTQ, &unsent) == 0 && unsent == 0;
        }));
        c.reset ? peer->Reset() : peer->Close();
        ASSERT_TRUE(WaitUntil([&] { return manager_->WriteClient("x", 1, id, 0) == khb::HB_WRITE_FAIL; }));
        EXPECT_TRUE(manager_->IsClientExist(id)) << "its lines still wait to be read";
        EXPECT_EQ(manager_->WriteClient("x", 1, id, 0), khb::HB_WRITE_INVALID) << "no write is tried again";
        manager_->FindClient(id)->SetReading(true);
        std::optional<HbEvent> end;
        EXPECT_TRUE(WaitUntil([&] {
            const std::vector<HbEvent> events = HbEvents(router_);
            for (size_t i = eventsBefore; i < events.size(); ++i) {
                if (events[i].subId == BT_CMD_DISCONNECTED && events[i].src == id) {
                    end = events[i];
                }
            }
            return end.has_value();
        }));
        EXPECT_EQ(linesOf(origin), kLines);
        ASSERT_TRUE(end && end->payload);
        EXPECT_EQ(end->payload->reason, c.reason);
    }

    int id = 0;
    auto peer = ConnectWifi(6, &id);
    ASSERT_TRUE(Login(id, kSsid));
    manager_->FindClient(id)->SetReading(false);
    ASSERT_TRUE(peer->Send(lines));
    ASSERT_TRUE(WaitUntil([&] {
        int unsent = -1;
        return ioctl(peer->fd(), SIOCOUTQ, &unsent) == 0 && unsent == 0;
    }));
    testkit::OutputCapture console(STDOUT_FILENO);
    manager_->FindClient(id)->Close();
    EXPECT_NE(std::string::npos, console.Take().find("HbClient[" + std::to_string(id) + "] closed with " +
                                                     std::to_string(lines.size()) + " bytes it sent unread"));
}

TEST_F(ManagerTest, TheDumpHoldsTheBytesReceived) {
    SocketPair pair;
    const int id = AddClient(pair, khb::HB_SERVER_BT, "11:22:33:44:55:66");
    EXPECT_FALSE(manager_->IsDump());  // nobody logged in
    ASSERT_TRUE(Login(id, kBtAddress));
    manager_->LogDump(true, "");
    EXPECT_TRUE(manager_->IsDump());
    const std::string bytes = "\r\nmode base\r\n$GPGGA,partial";
    ASSERT_EQ(send(pair.peer, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    const auto dir = dumps_.path() / "BTDATA";
    std::filesystem::path file;
    ASSERT_TRUE(WaitUntil([&] {
        if (!std::filesystem::is_directory(dir)) {
            return false;
        }
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            file = entry.path();
        }
        return !file.empty() && testkit::ReadFile(file) == bytes;
    })) << testkit::ReadFile(file);
    EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex(R"(BTDATA_112233445566_\d{8}-\d{6}\.bin)")))
        << file;
    manager_->LogDump(false, "");
    EXPECT_FALSE(manager_->IsDump());
}

TEST_F(ManagerTest, DestructionClosesEverythingAndPostsNothing) {
    int id = 0;
    auto wifi = ConnectWifi(2, &id);
    testkit::PtyPair line;
    manager_->CreateSerialClient(line.slavePath(), 115200);
    const size_t before = router_.Messages().size();
    manager_.reset();
    EXPECT_TRUE(wifi->WaitClosed());
    EXPECT_EQ(router_.Messages().size(), before);
}

TEST_F(ManagerTest, CloseStopsServersAndClientsAndOpenListensAgain) {
    int id = 0;
    auto wifi = ConnectWifi(2, &id);
    manager_->Close();
    EXPECT_TRUE(wifi->WaitClosed());
    EXPECT_EQ(manager_->GetStat(), -1);
    manager_->Open();
    EXPECT_EQ(manager_->GetStat(), 0);
    auto again = ConnectWifi(3, &id);
    EXPECT_TRUE(manager_->IsClientExist(id));
}

TEST_F(ManagerTest, TheCreateHookSeesEachAcceptedConnection) {
    std::atomic<int> hooked{-1};
    manager_->SetHbManageCreateClientCallbackFunc([&](khb::HB_SERVER_ID kind) { hooked = kind; });
    int id = 0;
    auto wifi = ConnectWifi(2, &id);
    EXPECT_EQ(hooked, khb::HB_SERVER_WIFI);
}

TEST(ManagerNames, ChannelNamesByKind) {
    EXPECT_STREQ(CHbManager::GenClientName(0), "HbBtClient");
    EXPECT_STREQ(CHbManager::GenClientName(1), "HbWifiClient");
    EXPECT_STREQ(CHbManager::GenClientName(2), "HbSerialClient");
    EXPECT_STREQ(CHbManager::GenClientName(7), "HbUnknown");
}

TEST(ManagerWithoutServers, GetStatIsMinusOne) {
    CHbManager manager("");
    EXPECT_EQ(manager.GetStat(), -1);
    EXPECT_EQ(manager.WriteClient("x", 1, HB_CONNID_ALL, 0), 0);
    EXPECT_EQ(manager.WriteAux("x", 1), -1);
}

}  // namespace
