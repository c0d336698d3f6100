// A session whose peer has gone while what it sent still waits in its
// socket: its lines run as it, with its login, and it holds nothing a live
// peer needs (the one login, the auxiliary device's place, a slot, the link).
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "manager_fixture.h"
#include "testkit/output_capture.h"

namespace {

using namespace hb_test;
using testkit::FieldBookClient;

constexpr int kLines = 40;

class DepartedSession : public ManagerTest {
protected:
    struct Session {
        int id = 0;
        std::unique_ptr<FieldBookClient> peer;
    };

    // A Wi-Fi client from 127.0.0.<host> whose lines wait in its socket: it
    // is not read while they are written. It is accepted here, as the
    // server would, so that it is watched before its reading stops.
    Session Unread(int host) {
        Session session;
        const std::string peer = "127.0.0." + std::to_string(host);
        session.peer = std::make_unique<FieldBookClient>("127.0.0.1", listener_.port(), peer);
        const size_t before = ConnectedCount();
        manager_->CreateClient(khb::HbClientInitData{listener_.Accept(), CONNID_HB_WIFI, IO_TYPE_TCP, peer},
                               khb::HB_SERVER_WIFI);
        session.id = WaitConnectedId(before + 1);
        const auto client = manager_->FindClient(session.id);
        if (!client) {
            ADD_FAILURE() << "client " << host << " refused";
            return session;
        }
        client->SetReading(false);
        std::string lines;
        for (int i = 0; i < kLines; ++i) {
            lines += "\r\nzzz " + std::to_string(i) + "\r\n";
        }
        EXPECT_TRUE(session.peer->Send(lines));
        EXPECT_TRUE(AllSent(*session.peer));
        return session;
    }

    // Whether the peer's kernel has had all it sent taken, its FIN too.
    static bool AllSent(const FieldBookClient& peer) {
        return WaitUntil([&] {
            int unsent = -1;
            return ioctl(peer.fd(), SIOCOUTQ, &unsent) == 0 && unsent == 0;
        });
    }

    // The same, logged in before its lines, and gone by a reset.
    Session Departed(int host) {
        Session session = Unread(host);
        EXPECT_TRUE(Login(session.id, kSsid));
        session.peer->Reset();
        EXPECT_TRUE(WaitUntil([&] { return Gone(session.id); }));
        return session;
    }

    // Whether the client's peer has gone, as the manager knows it (or the
    // client is no longer there).
    bool Gone(int id) {
        const auto client = manager_->FindClient(id);
        return !client || client->PeerGone();
    }

    // Reads the session's socket to its end: how many of its lines reached
    // the router as its own, and the reason of its end.
    std::pair<int, std::optional<int>> ReadToItsEnd(int id) {
        const auto client = manager_->FindClient(id);
        if (!client) {
            ADD_FAILURE() << id << " was closed before it was read to its end";
            return {0, std::nullopt};
        }
        const uint64_t origin = client->Origin();
        client->SetReading(true);
        std::optional<int> reason;
        WaitUntil([&] {
            for (const HbEvent& event : HbEvents(router_)) {
                if (event.subId == BT_CMD_DISCONNECTED && event.src == id && event.payload) {
                    reason = event.payload->reason;
                }
            }
            return reason.has_value();
        });
        int lines = 0;
        for (const auto& arrival : router_.Arrivals(testkit::RecordingRouter::Via::kSendCmdNB)) {
            lines += arrival.msg->Origin() == origin ? 1 : 0;
        }
        return {lines, reason};
    }

    Listener listener_;
};

// How a logged-in field book leaves while its lines wait: a reset, a close
// with an answer unread (its kernel resets the connection), a close in
// order, or a half-close whose peer still reads. In each way its peer has
// sent its last: it holds the login for its own lines alone, and a
// newcomer logs in at once, whose place it then is; it is no longer the
// link's (its writing ends), and it is read to its end as its own.
struct Leaving {
    const char* name;
    bool answeredBefore;  // an answer waits unread at the peer when it leaves
    std::function<void(FieldBookClient&)> leave;
};

class DepartedLeaving : public DepartedSession, public testing::WithParamInterface<Leaving> {};

TEST_P(DepartedLeaving, HoldsTheLoginOnlyForItsOwnLines) {
    const Leaving& c = GetParam();
    Session session = Unread(2);
    ASSERT_TRUE(Login(session.id, kSsid));
    int newcomerId = 0;
    const auto newcomer = ConnectWifi(3, &newcomerId);
    if (c.answeredBefore) {
        manager_->WriteClient("<zzz NG\r\n", 9, session.id, 0);
    }
    c.leave(*session.peer);
    EXPECT_TRUE(WaitUntil([&] { return manager_->FindClient(session.id)->SendsNoMore(); }));
    EXPECT_TRUE(Login(newcomerId, kSsid)) << "the newcomer's login";
    EXPECT_TRUE(manager_->IsAuthed(session.id)) << "its lines run with its login";
    EXPECT_FALSE(manager_->IsConnected(session.id)) << "no longer the link's";
    EXPECT_EQ(1, manager_->NumAuth());
    manager_->WriteClient("[authed]", 8, HB_CONNID_AUTHED, 0);
    EXPECT_EQ("[authed]", newcomer->ReadBytes(8));
    manager_->LogDump(true, "");
    const auto dumps = [this](int id) { return manager_->FindClient(id) && manager_->FindClient(id)->IsDump(); };
    EXPECT_FALSE(dumps(session.id)) << "the dumps of the logged-in field book";
    EXPECT_TRUE(dumps(newcomerId));
    const auto [lines, reason] = ReadToItsEnd(session.id);
    EXPECT_EQ(kLines, lines) << "read to its end as its own";
    EXPECT_EQ(khb::HB_CLOSE_REPLACED, reason) << "the newcomer has the link: no lost link";
}

INSTANTIATE_TEST_SUITE_P(Departed, DepartedLeaving,
                         testing::Values(Leaving{"Reset", false, [](FieldBookClient& peer) { peer.Reset(); }},
                                         Leaving{"ClosedWithAnAnswerUnread", true,
                                                 [](FieldBookClient& peer) { peer.Close(); }},
                                         Leaving{"ClosedInOrder", false, [](FieldBookClient& peer) { peer.Close(); }},
                                         Leaving{"HalfClosedStillReading", false,
                                                 [](FieldBookClient& peer) { peer.EndSending(); }}),
                         [](const testing::TestParamInfo<Leaving>& info) { return std::string(info.param.name); });

// Without a field book logged in after it, the end of a session whose peer
// reset it is its lost link, as before.
TEST_F(DepartedSession, WithNoLoginAfterItItsEndIsItsOwn) {
    const Session session = Departed(2);
    const auto [lines, reason] = ReadToItsEnd(session.id);
    EXPECT_EQ(kLines, lines);
    EXPECT_EQ(khb::HB_CLOSE_READ_FAIL, reason);
}

// A field book that comes back from its address while its last session's
// lines still wait: the old session is left to be read to its end, not
// closed as a session it replaces.
TEST_F(DepartedSession, AFieldBookBackFromItsAddressLeavesItToRun) {
    const Session session = Departed(2);
    int againId = 0;
    const auto again = ConnectWifi(2, &againId);
    ASSERT_TRUE(Login(againId, kSsid));
    EXPECT_TRUE(manager_->IsClientExist(session.id));
    const auto [lines, reason] = ReadToItsEnd(session.id);
    EXPECT_EQ(kLines, lines) << "read to its end as its own";
    EXPECT_EQ(khb::HB_CLOSE_REPLACED, reason);
    EXPECT_TRUE(manager_->IsAuthed(againId));
}

// A session whose peer has gone before its login ran logs in for its own
// lines alone, as its login was judged when its line was read: let in then,
// it logs in whoever is logged in now, and the field book logged in keeps
// the link and hears nothing of the session's lines; refused then, it is
// refused now; with nothing noted, who is logged in now decides.
TEST_F(DepartedSession, ItsLateLoginIsJudgedAsItsLineWasRead) {
    using AsRead = CHbManager::LoginAsRead;
    const struct {
        AsRead asRead;
        bool loggedIn;
    } cases[] = {{AsRead::kLetIn, true}, {AsRead::kRefused, false}, {AsRead::kNotNoted, false}};
    int bookId = 0;
    const auto book = ConnectWifi(3, &bookId);
    ASSERT_TRUE(Login(bookId, kSsid));
    int host = 4;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.asRead));
        Session session = Unread(host++);
        const auto client = manager_->FindClient(session.id);
        session.peer->Reset();
        ASSERT_TRUE(WaitUntil([&] { return Gone(session.id); }));
        {
            const CHbManager::ServedLine line(*manager_, client, c.asRead);
            EXPECT_FALSE(manager_->CheckAuth(session.id, "1", 1)) << "a wrong code is still wrong";
            EXPECT_EQ(c.loggedIn, Login(session.id, kSsid));
            manager_->WriteClient("[its answer]", 12, HB_CONNID_AUTHED, 0);
        }
        EXPECT_TRUE(manager_->IsAuthed(bookId));
        EXPECT_TRUE(manager_->IsConnected(bookId));
        EXPECT_FALSE(manager_->IsConnected(session.id)) << "its login is announced nowhere";
        EXPECT_EQ(1, manager_->NumAuth());
        EXPECT_EQ("", book->ReadBytes(12, 300ms));
        const auto [lines, reason] = ReadToItsEnd(session.id);
        EXPECT_EQ(kLines, lines);
        EXPECT_EQ(c.loggedIn ? khb::HB_CLOSE_READ_FAIL : khb::HB_CLOSE_NO_LOGIN, reason)
            << "no login after it took its place";
        EXPECT_FALSE(book->Closed());
    }
}

// A login is refused as it is read beside another field book logged in
// while its peer still sends, unless it is a session of the same peer; one
// whose peer has gone, or ended its sending (though it may still read),
// holds the login off for no one that comes after it; nor does one whose
// login waits to run: which of two logins let in runs is told when they
// run (ALaterLoginGivesWayToAnEarlierOneWhosePeerStillSends).
TEST_F(DepartedSession, ALoginIsRefusedBesideAnotherFieldBookStillThere) {
    const struct {
        const char* name;
        int bookHost;
        bool loggedIn;  // else its login waits to run
        std::function<void(FieldBookClient&)> leave;
        bool refused;
    } cases[] = {
        {"there", 3, true, [](FieldBookClient&) {}, true},
        {"its login waiting", 3, false, [](FieldBookClient&) {}, false},
        {"of the same peer", 2, true, [](FieldBookClient&) {}, false},
        {"its sending ended", 3, true, [](FieldBookClient& peer) { peer.EndSending(); }, false},
        {"its login waiting, its sending ended", 3, false, [](FieldBookClient& peer) { peer.EndSending(); }, false},
        {"reset", 3, true, [](FieldBookClient& peer) { peer.Reset(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session book = Unread(c.bookHost);
        if (c.loggedIn) {
            ASSERT_TRUE(Login(book.id, kSsid));
        } else {
            manager_->FindClient(book.id)->SetLoginWaits(true);
        }
        int newcomerId = 0;
        const auto newcomer = ConnectWifi(2, &newcomerId);
        c.leave(*book.peer);
        const auto client = manager_->FindClient(newcomerId);
        EXPECT_EQ(c.refused, WaitUntil([&] { return manager_->LoginRefusedBeside(client) == c.refused; }, 10000ms) &&
                                 manager_->LoginRefusedBeside(client));
        manager_->FindClient(book.id)->Close(khb::HB_CLOSE_LOCAL);
        manager_->FindClient(newcomerId)->Close(khb::HB_CLOSE_LOCAL);
        ASSERT_TRUE(
            WaitUntil([&] { return !manager_->IsClientExist(book.id) && !manager_->IsClientExist(newcomerId); }));
    }
}

// Of two logins with a right code let in as they were read, of two field
// books or of two peers, the earlier goes first while its peer still sends:
// the later is refused when it runs, whether its own peer still sends or
// not, and the earlier's login waiting or run since; once the earlier's peer
// has ended its sending or gone, the later logs in. Sessions of one peer
// hold each other off never.
TEST_F(DepartedSession, ALaterLoginGivesWayToAnEarlierOneWhosePeerStillSends) {
    const struct {
        const char* name;
        int earlierHost;
        bool earlierLoggedIn;  // else its login waits to run
        std::function<void(FieldBookClient&)> earlierLeaves;  // null: it stays
        bool laterLeaves;
        bool refused;
    } cases[] = {
        {"its login waiting", 3, false, nullptr, false, true},
        {"its login waiting, the later gone", 3, false, nullptr, true, true},
        {"logged in since, the later gone", 3, true, nullptr, true, true},
        {"its sending ended", 3, false, [](FieldBookClient& peer) { peer.EndSending(); }, false, false},
        {"reset", 3, false, [](FieldBookClient& peer) { peer.Reset(); }, false, false},
        {"of the same peer", 2, false, nullptr, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session earlier = Unread(c.earlierHost);
        Session later = Unread(2);
        const auto first = manager_->FindClient(earlier.id);
        const auto second = manager_->FindClient(later.id);
        first->SetLoginOrder(1, std::chrono::steady_clock::now());
        second->SetLoginOrder(2, std::chrono::steady_clock::now());
        if (c.earlierLoggedIn) {
            ASSERT_TRUE(Login(earlier.id, kSsid));
        } else {
            first->SetLoginWaits(true, khb::FieldBook::kPlainCode);
        }
        if (c.earlierLeaves) {
            c.earlierLeaves(*earlier.peer);
        }
        if (c.laterLeaves) {
            later.peer->Reset();
        }
        ASSERT_TRUE(WaitUntil([&] { return first->SendsNoMore() == (c.earlierLeaves != nullptr); }));
        ASSERT_TRUE(WaitUntil([&] { return second->SendsNoMore() == c.laterLeaves; }));
        {
            const CHbManager::ServedLine line(*manager_, second, CHbManager::LoginAsRead::kLetIn);
            EXPECT_EQ(!c.refused, Login(later.id, kSsid));
        }
        first->Close(khb::HB_CLOSE_LOCAL);
        second->Close(khb::HB_CLOSE_LOCAL);
        ASSERT_TRUE(WaitUntil([&] { return manager_->GetClientCount(false) == 0; }));
    }
}

// A connection that has sent nothing yet may be an app whose login is on
// its way, or a fast sender that has not written yet: for the grace the
// login takes, such connections hold no slot, as many as kSilentMost; past
// that, a newcomer closes the one of them accepted first. Past the grace
// one gives way as one that sent no login, the one accepted first; one
// whose login came, read right before its close, keeps its slot. Each close
// for room is named in the log with why, whatever the outsiders' lines
// took of their budget.
TEST_F(DepartedSession, ALoginOnItsWayKeepsItsSlot) {
    testkit::OutputCapture console(STDOUT_FILENO);
    std::vector<std::unique_ptr<FieldBookClient>> peers;
    // A Wi-Fi client from 127.0.0.<host>, accepted here as the server would:
    // its id, or none when refused.
    const auto arrive = [&](int host) -> std::optional<int> {
        const std::string peer = "127.0.0." + std::to_string(host);
        peers.push_back(std::make_unique<FieldBookClient>("127.0.0.1", listener_.port(), peer));
        const size_t before = ConnectedCount();
        manager_->CreateClient(khb::HbClientInitData{listener_.Accept(), CONNID_HB_WIFI, IO_TYPE_TCP, peer},
                               khb::HB_SERVER_WIFI);
        return ConnectedCount() > before ? std::optional(WaitConnectedId(before + 1)) : std::nullopt;
    };
    const auto gone = [&](int id) { return WaitUntil([&] { return !manager_->IsClientExist(id); }); };
    const std::optional<int> first = arrive(2);
    const std::optional<int> app = arrive(3);
    ASSERT_TRUE(first && app);
    std::vector<int> silent;
    int host = 4;
    for (; host < 2 + static_cast<int>(CHbManager::kSilentMost); ++host) {
        const std::optional<int> id = arrive(host);
        ASSERT_TRUE(id) << "silent connections hold no slot: " << host;
        silent.push_back(*id);
    }
    EXPECT_EQ(static_cast<int>(CHbManager::kSilentMost), manager_->GetClientCount(false)) << "none closed for another";
    const std::string newcomerPeer = "127.0.0." + std::to_string(host);
    const std::optional<int> newcomer = arrive(host++);
    EXPECT_TRUE(newcomer);
    EXPECT_TRUE(gone(*first)) << "the one accepted first of as many silent ones as may hold no slot";
    EXPECT_TRUE(console.WaitFor("HbClient[" + std::to_string(*first) +
                                "] 127.0.0.2 closed for room, not logged in (it has sent nothing yet): a newcomer from " +
                                newcomerPeer + " takes its slot"));
    // The app's login comes: once read, it waits to run (as the command
    // lines' flow tells the manager), and the app keeps its slot.
    ASSERT_TRUE(peers[1]->Send("\r\nversion " + testkit::LoginCode(kSsid, kPrefix) + "\r\n") &&
                AllSent(*peers[1]));
    ASSERT_TRUE(WaitUntil([&] { return !router_.Arrivals(testkit::RecordingRouter::Via::kSendCmdNB).empty(); }));
    manager_->FindClient(*app)->SetLoginWaits(true, khb::FieldBook::kPrefixedCode);
    std::this_thread::sleep_for(CHbManager::kFirstReadGrace);
    EXPECT_TRUE(arrive(host)) << "past the grace";
    EXPECT_TRUE(gone(silent.front())) << "the one accepted first of those that sent nothing";
    EXPECT_TRUE(manager_->IsClientExist(*app));
    EXPECT_TRUE(manager_->IsClientExist(*newcomer)) << "the one accepted last of those that sent nothing";
    EXPECT_EQ(3, manager_->GetClientCount(false)) << "the app, the newcomer before the grace and the one after it";
}

// As many logged-in sessions whose peer has gone as there are slots are
// read on beside them; past that each holds its slot, so that what they
// hold stays bounded. Newcomers find the slots free, and a newcomer that
// needs one closes the oldest that has not logged in, once it has sent
// nothing past the grace an app's login may take to come, never a session
// whose lines still wait.
TEST_F(DepartedSession, ThreeOfThemHoldNoSlot) {
    std::vector<Session> departed;
    for (int host = 2; host <= 5; ++host) {
        departed.push_back(Departed(host));
        router_.MarkFull(departed.back().id);  // its lines fill what it may hold
    }
    std::vector<std::unique_ptr<FieldBookClient>> newcomers;
    int id = 0;
    for (int host = 6; host <= 7; ++host) {
        newcomers.push_back(ConnectWifi(host, &id));
    }
    EXPECT_FALSE(newcomers.front()->WaitClosed(CHbManager::kFirstReadGrace))
        << "two slots beside the fourth session";
    newcomers.push_back(ConnectWifi(8, &id));
    EXPECT_TRUE(newcomers.front()->WaitClosed()) << "the oldest newcomer makes room";
    EXPECT_FALSE(newcomers[1]->WaitClosed(300ms));
    for (const Session& session : departed) {
        EXPECT_TRUE(manager_->IsClientExist(session.id)) << session.id;
    }
}

// A newcomer that finds the slots taken has only the slot holders read
// first: the sessions read on beside the slots wait their turn, so that a
// login after departed sessions with long pages is not held up by them.
TEST_F(DepartedSession, ANewcomerIsLetInWithoutWaitingForTheirLines) {
    std::vector<Session> departed;
    for (int host = 2; host <= 4; ++host) {
        departed.push_back(Departed(host));
    }
    int id = 0;
    const auto newcomer = ConnectWifi(5, &id);
    EXPECT_TRUE(Login(id, kSsid));
    EXPECT_TRUE(router_.Arrivals(testkit::RecordingRouter::Via::kSendCmdNB).empty()) << "their lines still wait";
    for (const Session& session : departed) {
        EXPECT_EQ(kLines, ReadToItsEnd(session.id).first) << session.id;
    }
}

// A restart of the Wi-Fi (the link lost, a stranger's lostwifi) closes the
// live connections of its server, which would lose their link anyway, but
// not a session whose peer has gone: it is read to its end.
TEST_F(DepartedSession, TheWifisRestartLeavesItToRun) {
    const Session session = Departed(2);
    int liveId = 0;
    const auto live = ConnectWifi(3, &liveId);
    manager_->CloseClientsInServer(khb::HB_SERVER_WIFI);
    EXPECT_TRUE(live->WaitClosed());
    EXPECT_TRUE(manager_->IsClientExist(session.id));
    const auto [lines, reason] = ReadToItsEnd(session.id);
    EXPECT_EQ(kLines, lines);
    EXPECT_EQ(khb::HB_CLOSE_READ_FAIL, reason);
}

// A close of ours, the Wi-Fi's restart or its field book's login from its
// address again, finds a logged-in session whose peer has ended its sending
// (FIN) with its lines unread, as an app that writes a page and closes at
// once: what it sent is whole, and is read to its end and runs as it before
// the close.
struct OurClose {
    const char* name;
    bool stillReading;  // a half-close, else a close in order
    bool restart;       // else its field book logs in again
    khb::eCloseRet reason;
};

class PeerThatEndedItsSending : public DepartedSession, public testing::WithParamInterface<OurClose> {};

TEST_P(PeerThatEndedItsSending, HasWhatItSentReadBeforeOurClose) {
    const OurClose& c = GetParam();
    Session session = Unread(2);
    ASSERT_TRUE(Login(session.id, kSsid));
    session.peer->EndSending();
    ASSERT_TRUE(AllSent(*session.peer));
    if (!c.stillReading) {
        session.peer->Close();
    }
    int againId = 0;
    std::unique_ptr<FieldBookClient> again;
    if (c.restart) {
        manager_->CloseClientsInServer(khb::HB_SERVER_WIFI);
    } else {
        again = ConnectWifi(2, &againId);
        ASSERT_TRUE(Login(againId, kSsid));
    }
    EXPECT_FALSE(manager_->IsConnected(session.id)) << "no longer the link's";
    const auto [lines, reason] = ReadToItsEnd(session.id);
    EXPECT_EQ(kLines, lines) << "read to its end as its own";
    EXPECT_EQ(c.reason, reason);
}

INSTANTIATE_TEST_SUITE_P(
    Departed, PeerThatEndedItsSending,
    testing::Values(OurClose{"RestartAfterACloseInOrder", false, true, khb::HB_CLOSE_BY_PEER},
                    OurClose{"RestartAfterAHalfClose", true, true, khb::HB_CLOSE_BY_PEER},
                    OurClose{"ItsLoginAgainAfterACloseInOrder", false, false, khb::HB_CLOSE_REPLACED},
                    OurClose{"ItsLoginAgainAfterAHalfClose", true, false, khb::HB_CLOSE_REPLACED}),
    [](const testing::TestParamInfo<OurClose>& info) { return std::string(info.param.name); });

// The link is there, and a restart for a lost one waits, while a field book
// is logged in or its login with a right code waits to run, and its peer
// has not gone; the auxiliary device or a connection that has not logged in
// holds it for no one.
TEST_F(DepartedSession, AFieldBookOnTheLinkIsLoggedInOrItsLoginWaits) {
    const std::string auxCode = testkit::LoginCode(kSsid);
    const struct {
        const char* name;
        std::function<void(const Session&)> make;
        bool gone;
        bool onTheLink;
    } cases[] = {
        {"not logged in", [](const Session&) {}, false, false},
        {"the auxiliary device",
         [&](const Session& s) { manager_->CheckAuxAuth(s.id, auxCode.data(), static_cast<int>(auxCode.size())); },
         false, false},
        {"logged in", [&](const Session& s) { Login(s.id, kSsid); }, false, true},
        {"its login waits", [&](const Session& s) { manager_->FindClient(s.id)->SetLoginWaits(true); }, false, true},
        {"logged in, its peer gone", [&](const Session& s) { Login(s.id, kSsid); }, true, false},
        {"its login waits, its peer gone", [&](const Session& s) { manager_->FindClient(s.id)->SetLoginWaits(true); },
         true, false},
    };
    int host = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session session = Unread(host++);
        c.make(session);
        if (c.gone) {
            session.peer->Reset();
            ASSERT_TRUE(WaitUntil([&] { return Gone(session.id); }));
        }
        EXPECT_EQ(c.onTheLink, manager_->FieldBookOnTheLink());
        manager_->FindClient(session.id)->Close(khb::HB_CLOSE_LOCAL);
        ASSERT_TRUE(WaitUntil([&] { return !manager_->IsClientExist(session.id); }));
    }
}

// The auxiliary device whose peer has gone holds the place of none.
TEST_F(DepartedSession, AnAuxiliaryDeviceWhosePeerHasGoneHoldsNoPlace) {
    const std::string code = testkit::LoginCode(kSsid);
    const int length = static_cast<int>(code.size());
    Session gone = Unread(2);
    ASSERT_TRUE(manager_->CheckAuxAuth(gone.id, code.data(), length));
    gone.peer->Reset();
    ASSERT_TRUE(WaitUntil([&] { return Gone(gone.id); }));
    int auxId = 0;
    const auto aux = ConnectWifi(3, &auxId);
    EXPECT_TRUE(manager_->CheckAuxAuth(auxId, code.data(), length));
    EXPECT_EQ(0, manager_->WriteAux("[aux]", 5));
    EXPECT_EQ("[aux]", aux->ReadBytes(5));
}

// Pages behind a login with a right code that waits keep their slots while
// their peers still send; once their peers have ended their sending (a
// close, or a half close that still reads), as the kernel tells it before
// what they sent is read, they hold none: a newcomer that finds them in
// every slot is let in without waiting for what they sent, which is read
// in its turn.
TEST_F(DepartedSession, PagesWhosePeersEndedTheirSendingHoldNoSlot) {
    for (const bool halfClose : {false, true}) {
        SCOPED_TRACE(halfClose ? "half-closed" : "closed");
        std::vector<Session> pages;
        for (int host = 2; host <= 4; ++host) {
            pages.push_back(Unread(host));
            manager_->FindClient(pages.back().id)->SetLoginWaits(true);
            halfClose ? pages.back().peer->EndSending() : pages.back().peer->Close();
        }
        int id = 0;
        const auto newcomer = ConnectWifi(5, &id);
        EXPECT_FALSE(newcomer->WaitClosed(300ms)) << "the newcomer let in";
        for (const Session& page : pages) {
            EXPECT_TRUE(manager_->IsClientExist(page.id)) << page.id << " read in its turn";
        }
        EXPECT_TRUE(router_.Arrivals(testkit::RecordingRouter::Via::kSendCmdNB).empty()) << "nothing read for it";
        for (const Session& page : pages) {
            manager_->FindClient(page.id)->Close(khb::HB_CLOSE_LOCAL);
        }
        manager_->FindClient(id)->Close(khb::HB_CLOSE_LOCAL);
        ASSERT_TRUE(WaitUntil([&] { return manager_->GetClientCount(false) == 0; }));
    }
}

// A read is in service wherever it runs: a close from another thread (the
// Wi-Fi's restart, a login's replacement, a failed write) waits until what
// the read took has been handed on, so that no line of the connection comes
// after its end is told, whether the monitor read it on its own pass or for
// a newcomer, as the holders of the slots are read before one is closed for
// it. The receiver holds the first line 300 ms, and the close comes then.
struct ReadPath {
    const char* name;
    bool forANewcomer;  // else the monitor's own pass
};

class ACloseDuringARead : public DepartedSession, public testing::WithParamInterface<ReadPath> {};

TEST_P(ACloseDuringARead, WaitsUntilWhatItTookIsHandedOn) {
    Session session = Unread(2);
    ASSERT_TRUE(Login(session.id, kSsid)) << "it keeps its slot";
    const auto client = manager_->FindClient(session.id);
    ASSERT_TRUE(client);
    const uint64_t origin = client->Origin();
    router_.HoldNextLine(session.id, 300ms);
    std::vector<Session> others;
    std::unique_ptr<FieldBookClient> newcomer;
    if (GetParam().forANewcomer) {
        others.push_back(Unread(3));
        others.push_back(Unread(4));
        newcomer = std::make_unique<FieldBookClient>("127.0.0.1", port_, "127.0.0.5");
    } else {
        client->SetReading(true);
    }
    ASSERT_TRUE(router_.WaitHolding()) << "its first line is handed on";
    client->Close(khb::HB_CLOSE_LOCAL);
    EXPECT_EQ(std::optional<size_t>(0), router_.LinesAfterItsEnd(origin));
    size_t lines = 0;
    for (const auto& arrival : router_.Arrivals(testkit::RecordingRouter::Via::kSendCmdNB)) {
        lines += arrival.msg->Origin() == origin ? 1 : 0;
    }
    EXPECT_EQ(static_cast<size_t>(kLines), lines) << "what the read took, handed on before the end";
}

INSTANTIATE_TEST_SUITE_P(Departed, ACloseDuringARead,
                         testing::Values(ReadPath{"OnTheMonitorsOwnPass", false},
                                         ReadPath{"ForANewcomer", true}),
                         [](const testing::TestParamInfo<ReadPath>& info) { return std::string(info.param.name); });

}  // namespace
