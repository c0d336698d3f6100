// The command-line flow on its own: what it counts a line at against what
// the line holds.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "controller/command_line_flow.h"
#include "fieldbook/hb_client.h"
#include "fieldbook/hb_client_adapter.h"
#include "iobase/cmd_msg.h"
#include "iobase/rtk_types.h"
#include "testkit/heap_in_use.h"

namespace {

// A pool is counted at what it holds, whatever the length of its lines:
// lines held for a connection (its share taken, so none is queued) cost
// the heap no more than the flow counts them, from the shortest save to the
// longest line a field book may send. Each line made here as the reading
// thread makes it, and handed over.
TEST(CommandLineFlow, AHeldLineIsCountedAtWhatItHoldsWhateverItsLength) {
    constexpr size_t kLines = 1000;
    constexpr CCommandLineFlow::Limits kLimits{0, size_t{64} << 20, false, 0};
    for (const size_t length : {size_t{16}, size_t{40}, size_t{120}, size_t{1000}, size_t{1023}}) {
        SCOPED_TRACE(std::to_string(length) + "-byte lines");
        const std::string save = "logcast off bt";
        const std::string text = save + std::string(length - save.size() - 2, 'x') + "\r\n";
        CCommandLineFlow flow;
        CCommandLineFlow::Queue queue;
        const size_t before = testkit::HeapInUse();
        for (size_t i = 0; i < kLines; ++i) {
            auto line = std::make_shared<CCmdMsg>(CMD_TEXT, 0, text.data(), static_cast<int>(text.size()), DEVT_BLUE,
                                                  0x5001);
            line->SetOrigin(7);
            flow.Place(queue, std::move(line), nullptr, kLimits, {});
        }
        const size_t now = testkit::HeapInUse();
        const size_t held = now > before ? now - before : 0;
        const size_t counted = flow.HeldBytesOf({0x5001, 7});
        std::cout << length << "-byte lines: " << held / kLines << " bytes held for each, "
                  << counted / kLines << " counted\n";
        EXPECT_EQ(kLines, flow.HeldBy({0x5001, 7}));
        EXPECT_LE(held, counted) << held / kLines << " bytes held for each line, " << counted / kLines
                                 << " counted";
    }
}

}  // namespace

namespace {

using Effect = CCommandLineFlow::Effect;
using Clock = CCommandLineFlow::Clock;

// A field book's connection over Wi-Fi as the flow sees it: its adapter
// over one end of a socket pair, the test holding the peer's end.
struct Peer {
    int id;
    int end = -1;  // the peer's
    std::shared_ptr<CHbClientAdapter> connection;

    Peer(int connId, const std::string& address) : id(connId) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) {
            throw std::runtime_error("socketpair");
        }
        end = ends[1];
        connection = std::make_shared<CHbClientAdapter>(CHbClient::create(ends[0], 2, connId), address,
                                                        khb::HB_SERVER_WIFI);
    }
    ~Peer() {
        connection->Close();
        close(end);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Ends its sending, as a half close: the kernel tells it at once.
    void EndsSending() const { shutdown(end, SHUT_WR); }
    uint64_t Origin() const { return connection->Origin(); }
};

// The limits of a connection as rxcore gives them (message routing): the
// logged-in field book's share, any other's, one for a connection whose
// peer sent its last.
CCommandLineFlow::Limits LimitsNow(const CCommandLineFlow::Sender& sender) {
    CCommandLineFlow::Limits limits{sender && sender->IsAuthed() ? size_t{32} : size_t{4}, size_t{2} << 20, false, 32};
    if (sender && sender->SendsNoMore()) {
        limits.share = 1;
    }
    return limits;
}

// Pools of closed connections that keep whatever these tests leave.
constexpr CCommandLineFlow::EndLimits kRoomy{{size_t{64} << 20, 100}, {size_t{64} << 20, 100}};

// The flow on a clock the test moves, with the queue "CmdProc" takes from.
class FlowOfFieldBooks : public testing::Test {
protected:
    void Place(const Peer& from, const std::string& text, CCommandLineFlow::LineEffect effect) {
        const std::string line = text + "\r\n";
        auto msg =
            std::make_shared<CCmdMsg>(CMD_TEXT, 0, line.data(), static_cast<int>(line.size()), DEVT_BLUE, from.id);
        msg->SetOrigin(from.Origin());
        flow.Place(queue, std::move(msg), from.connection, LimitsNow(from.connection), effect);
    }
    // A connection logged in with the code's field book, and `lines` saves
    // of it placed.
    void LoggedInWith(const Peer& peer, khb::FieldBook book, int lines) {
        Place(peer, "version code", {Effect::kLogsIn, {}, false, book});
        peer.connection->SetFieldBook(book);
        peer.connection->SetAuth(true);
        for (int i = 0; i < lines; ++i) {
            Place(peer, "logcast off bt", {Effect::kLoggedIn});
        }
    }
    // Runs lines as "CmdProc" does, the first `count` of them, or until
    // none is left: each line's connection, in order.
    std::vector<uint64_t> Run(size_t count = SIZE_MAX) {
        std::vector<uint64_t> ran;
        while (ran.size() < count && !queue.empty()) {
            const auto line = queue.front();
            queue.pop_front();
            flow.Taken(*line);
            flow.MoveOn(queue, LimitsNow);
            ran.push_back(line->Origin());
            flow.Ran(queue, *line, LimitsNow);
        }
        return ran;
    }
    size_t InQueue(const Peer& peer) const {
        return static_cast<size_t>(
            std::ranges::count_if(queue, [&](const auto& line) { return line->Origin() == peer.Origin(); }));
    }

    Clock::time_point now = Clock::now();
    CCommandLineFlow flow{[this] { return now; }};
    CCommandLineFlow::Queue queue;
};

// A logged-in field book has its share of lines in the queue; once its
// peer ends its sending (what it sent still read and run), it has one
// there, the rest back among its held lines in order: a newcomer's login
// waits behind that one and the one running, not behind 32 update checks.
TEST_F(FlowOfFieldBooks, AConnectionWhosePeerSentItsLastHasOneLineInTheQueue) {
    const Peer stranger(0x5001, "127.0.0.20");
    LoggedInWith(stranger, khb::FieldBook::kPlainCode, 60);
    ASSERT_EQ(32U, InQueue(stranger)) << "its share";
    Run(1);  // its login
    stranger.EndsSending();
    const Peer app(0x5002, "10.77.0.2");
    Place(app, "version code", {Effect::kLogsIn, {}, false, khb::FieldBook::kPrefixedCode});
    flow.MoveOn(queue, LimitsNow);
    EXPECT_EQ(1U, InQueue(stranger));
    EXPECT_EQ(60U, InQueue(stranger) + flow.HeldBy({stranger.id, stranger.Origin()}));
    const auto ran = Run(3);
    EXPECT_EQ(app.Origin(), ran.at(1)) << "the app's login runs second";
}

// What a departed field book left that has not run goes before the live
// field book's lines that act, as it was sent first, until one of them has
// waited past the bound from the live connection's login: then it is
// dropped, never run, told with its connection and count, and its
// connection is to be closed; nothing of it runs after the live field
// book's lines. Without a line of the live field book that acts waiting,
// it runs on past the bound.
struct LeftLines {
    const char* name;
    bool appSaves;                    // else the app's login and a query alone
    std::chrono::milliseconds after;  // from the app's login, when the lines run
    bool cut;
};

class DepartedFieldBooksLeftLines : public FlowOfFieldBooks, public testing::WithParamInterface<LeftLines> {};

TEST_P(DepartedFieldBooksLeftLines, GoFirstWithinTheBound) {
    const LeftLines& c = GetParam();
    const Peer stranger(0x5001, "127.0.0.20");
    LoggedInWith(stranger, khb::FieldBook::kPlainCode, 100);
    stranger.EndsSending();
    Run(10);
    // Read to its end: it closes, what it sent kept for its lines.
    flow.End(queue, {stranger.id, stranger.Origin()}, kRoomy, LimitsNow);
    const Peer app(0x5002, "10.77.0.2");
    Place(app, "version code", {Effect::kLogsIn, {}, false, khb::FieldBook::kPrefixedCode});
    for (int i = 0; i < (c.appSaves ? 10 : 0); ++i) {
        Place(app, "logcast on bt", {Effect::kPage});
    }
    if (!c.appSaves) {
        Place(app, "zzz ask", {Effect::kNone});
    }
    const auto login = Run(2);
    EXPECT_EQ(app.Origin(), login.at(1)) << "the app's login runs behind one of the stranger's lines";
    app.connection->SetFieldBook(khb::FieldBook::kPrefixedCode);
    app.connection->SetAuth(true);
    now += c.after;
    const auto ran = Run();
    const auto cuts = flow.TakeCuts();
    if (c.appSaves) {
        EXPECT_EQ(0, std::count(std::ranges::find(ran, app.Origin()), ran.end(), stranger.Origin()))
            << "a line the stranger left ran after a save of the app";
    }
    const auto strangersRan =
        static_cast<size_t>(std::ranges::count(ran, stranger.Origin()) + std::ranges::count(login, stranger.Origin()));
    if (c.cut) {
        ASSERT_EQ(1U, cuts.size());
        EXPECT_EQ(stranger.connection, cuts[0].connection);
        EXPECT_EQ(app.connection, cuts[0].liveBook);
        EXPECT_EQ(100U - 9U - strangersRan, cuts[0].lines) << "every line not run told";
    } else {
        EXPECT_TRUE(cuts.empty());
        EXPECT_EQ(100U - 9U, strangersRan) << "every line it left ran";
    }
    EXPECT_EQ(c.appSaves ? 10 : 1, std::ranges::count(ran, app.Origin()));
}

// The lines a cut connection's reading still brings before its close are
// dropped as they come and told once, with its end: a line each would spend
// the log's budget for naming departed connections, and the cuts of other
// field books' connections would go untold.
TEST_F(FlowOfFieldBooks, LinesReadFromACutConnectionAreToldOnceWithItsEnd) {
    const Peer stranger(0x5001, "127.0.0.20");
    LoggedInWith(stranger, khb::FieldBook::kPlainCode, 100);
    stranger.EndsSending();
    const Peer app(0x5002, "10.77.0.2");
    Place(app, "version code", {Effect::kLogsIn, {}, false, khb::FieldBook::kPrefixedCode});
    Place(app, "logcast on bt", {Effect::kPage});
    Run(2);
    app.connection->SetFieldBook(khb::FieldBook::kPrefixedCode);
    app.connection->SetAuth(true);
    now += CCommandLineFlow::kLeftLinesBound + std::chrono::milliseconds(100);
    Run();
    ASSERT_EQ(1U, flow.TakeCuts().size()) << "the cut itself";
    for (int i = 0; i < 300; ++i) {
        Place(stranger, "logcast off bt", {Effect::kLoggedIn});
    }
    EXPECT_TRUE(flow.TakeCuts().empty()) << "told before its end";
    flow.End(queue, {stranger.id, stranger.Origin()}, kRoomy, LimitsNow);
    const auto told = flow.TakeCuts();
    ASSERT_EQ(1U, told.size());
    EXPECT_EQ(stranger.connection, told[0].connection);
    EXPECT_EQ(nullptr, told[0].liveBook);
    EXPECT_EQ(300U, told[0].lines);
    EXPECT_EQ(0U, InQueue(stranger));
}

INSTANTIATE_TEST_SUITE_P(
    Bound, DepartedFieldBooksLeftLines,
    testing::Values(LeftLines{"WithinIt", true, std::chrono::milliseconds(1500), false},
                    LeftLines{"PastIt", true, std::chrono::milliseconds(2100), true},
                    LeftLines{"PastItWithNothingOfTheLiveFieldBookWaiting", false, std::chrono::milliseconds(2100),
                              false}),
    [](const testing::TestParamInfo<LeftLines>& info) { return std::string(info.param.name); });

}  // namespace
