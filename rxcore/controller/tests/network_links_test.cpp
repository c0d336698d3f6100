// The network correction links against casters on loopback: the rover
// client's and the base output's mount points and credentials, host-name
// resolution through the Net worker, the TCP push, the source-table request
// and its report, the link events, and rover and base end to end on the
// simulated board with str2str as caster, rover and TCP cast client.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/rtk_cfg.h"
#include "config/sqlite_store.h"
#include "controller/korvan_rtk.h"
#include "controller/srctbl_report.h"
#include "controller_test/configure.h"
#include "controller_test/controller_probe.h"
#include "controller_test/fake_devices.h"
#include "controller_test/fieldbook_links.h"
#include "controller_test/journal.h"
#include "controller_test/mode_fakes.h"
#include "iobase/cmd_msg.h"
#include "iobase/cutil.h"
#include "iobase/kvns_parser.h"
#include "iobase/tcp_address.h"
#include "iobase/uart.h"
#include "net/net_server.h"
#include "net/ntrip_client.h"
#include "net/ntrip_server.h"
#include "testkit/fieldbook_client.h"
#include "testkit/gnss_board_sim.h"
#include "testkit/output_capture.h"
#include "testkit/peer_runner.h"
#include "testkit/pty_pair.h"
#include "testkit/rtcm3_msm_frame.h"
#include "testkit/sandbox_root.h"
#include "testkit/tcp_peers.h"
#include "testkit/temp_dir.h"
#include "testkit/wait_until.h"

using controller_test::Configure;
using controller_test::FieldBookLinks;
using controller_test::Journal;
using testkit::CasterScript;
using testkit::FieldBookItem;
using testkit::ScriptedCaster;
using namespace std::chrono_literals;

namespace {

const CasterScript kAccepting{.reply = "ICY 200 OK\r\n"};
const std::string kFixedGga = "$GPGGA,080103.00,3113.1234,N,12127.5678,E,4,18,0.7,12.3,M,8.7,M,1.0,0000*42\r\n";

// The test's name service: "fast.q10" is 127.0.0.1, "bad.q10" has no
// address, "slow.q10" is 127.0.0.2 (where nothing listens); a held name
// answers once released. Other names go to the system's resolver.
class TestResolver {
public:
    std::string Resolve(const std::string& name) {
        std::unique_lock lock(mutex_);
        asked_.push_back(name);
        changed_.notify_all();
        const auto known = kNames.find(name);
        if (known == kNames.end()) {
            lock.unlock();
            return TcpServerAddress(name);
        }
        changed_.wait(lock, [&] { return !held_.contains(name); });
        return known->second;
    }
    void Hold(const std::string& name) {
        const std::lock_guard lock(mutex_);
        held_.insert(name);
    }
    void Release(const std::string& name) {
        {
            const std::lock_guard lock(mutex_);
            held_.erase(name);
        }
        changed_.notify_all();
    }
    void ReleaseAll() {
        {
            const std::lock_guard lock(mutex_);
            held_.clear();
        }
        changed_.notify_all();
    }
    // Whether the name has been asked for (and is answered, or held).
    bool WaitForAsked(const std::string& name) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return std::ranges::count(asked_, name) > 0; });
    }

private:
    static inline const std::map<std::string, std::string> kNames = {
        {"fast.q10", "127.0.0.1"}, {"bad.q10", ""}, {"slow.q10", "127.0.0.2"}};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> held_;
    std::vector<std::string> asked_;
};

// Real links; no other device.
class LinkFactory : public controller_test::FakeFactory {
public:
    explicit LinkFactory(std::shared_ptr<TestResolver> resolver) : resolver_(std::move(resolver)) {}
    std::string ResolveHost(const std::string& name) override { return resolver_->Resolve(name); }
    std::shared_ptr<CNtripClient> CreateNtripClient() override { return std::make_shared<CNtripClient>(); }
    std::shared_ptr<CNtripServer> CreateNtripServer() override { return std::make_shared<CNtripServer>(); }
    std::shared_ptr<CNetServer> CreateNetServer(const char* iface, unsigned short port, int kind) override {
        return std::make_shared<CNetServer>(iface, port, kind);
    }

private:
    const std::shared_ptr<TestResolver> resolver_;
};

class NetworkLinksTest : public ::testing::Test {
protected:
    NetworkLinksTest() {
        testkit::BuildSandboxRoot(root.path());
        probe.rtkCfg() = CRtkCfg::GetInstance();
        probe.sqlite() = CSQLite::GetInstance();
        probe.InitThreadNameMap();
        probe.keepMessagesFor(DEVT_NET);
        links.AttachTo(probe);
        client = links.Connect(2);
        EXPECT_TRUE(links.Login(client.connId));
    }
    // The links go before the controller their channels report to, and no
    // look-up is held by then.
    ~NetworkLinksTest() override {
        resolver->ReleaseAll();
        for (Owned<CNtripClient>* slot : {&probe.ntripClient(), &probe.netPush(), &probe.srcTblClient()}) {
            slot->store(nullptr);
        }
        probe.ntripServer().store(nullptr);
        probe.ntripCaster().store(nullptr);
        probe.tcpCast().store(nullptr);
    }

    // Stores caster credentials as the link commands do.
    static void StoreCredentials(const std::string& type, int port, const std::string& basePassword,
                                 const std::string& user, const std::string& password) {
        NtripCfg_t row{type, "127.0.0.1:" + std::to_string(port), basePassword, user, password};
        ASSERT_EQ(0, CSQLite::GetInstance()->UpdateNtripCfg(row));
    }

    // Hands the network commands to the controller as the Net worker (the
    // resolve requests) and "CmdProc" (the channels' events, the look-ups'
    // answers) would, taking them in order, until one of `sub` has been
    // handled.
    bool HandleNetEventsUntil(int sub) {
        for (const auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(10ms)) {
            if (HandleWaiting(sub)) {
                return true;
            }
        }
        return false;
    }
    // Runs what is queued now, without waiting.
    void HandlePending() { HandleWaiting(-1); }
    // Takes what waits: the Net worker's messages (data and commands
    // alike), the network commands of "CmdProc"; true once a network
    // command `sub` ran.
    bool HandleWaiting(int sub) {
        const auto isSub = [sub](const std::shared_ptr<CCmdMsg>& command) {
            return command && command->CmdId() == CMD_NET && command->SubId() == sub;
        };
        while (const auto item = probe.takeMessage(DEVT_NET)) {
            probe.msgHandler(item);
            if (isSub(std::dynamic_pointer_cast<CCmdMsg>(item))) {
                return true;
            }
        }
        while (const auto command = probe.takeCommand()) {
            if (command->CmdId() == CMD_NET) {
                probe.cmdHandler(command);
            }
            if (isSub(command)) {
                return true;
            }
        }
        return false;
    }
    // The network commands posted so far: "<sub id>/<source>/<payload size>".
    std::vector<std::string> NetCommands() {
        std::vector<std::string> commands;
        for (const auto& item : probe.msgQueueItems(DEVT_NET)) {
            if (const auto command = std::dynamic_pointer_cast<CCmdMsg>(item); command && command->CmdId() == CMD_NET) {
                commands.push_back(std::to_string(command->SubId()) + "/" + std::to_string(command->MsgSrc()) + "/" +
                                   std::to_string(command->Size()));
            }
        }
        return commands;
    }

    // The lines the field book got, up to a closing status message.
    std::vector<std::string> FieldBookLines() {
        std::vector<std::string> lines;
        for (const testkit::FieldBookItem& item : controller_test::ReceivedUpToStatus(probe, *client.peer)) {
            lines.push_back(item.Line());
        }
        return lines;
    }

    testkit::SysRoot root;
    const std::shared_ptr<TestResolver> resolver = std::make_shared<TestResolver>();
    CKorvanRTK controller{std::make_unique<LinkFactory>(resolver)};
    ControllerProbe probe{controller};
    FieldBookLinks links{controller};
    FieldBookLinks::Client client;
};

// Connects the rover link of the type and starts its stream once the
// connection is up.
#define EXPECT_ROVER_STREAMS(type)                                                                                     \
    do {                                                                                                               \
        if (probe.initNtripCli(type) < 0) {                                                                            \
            ASSERT_TRUE(HandleNetEventsUntil(NET_CMD_CONNECTED));                                                      \
        }                                                                                                              \
        ASSERT_TRUE(probe.ntripClient().load());                                                                       \
        EXPECT_TRUE(testkit::WaitUntil([&] { return probe.ntripClient().load()->GetStat() == NTRIP_STAT_STREAMING; })) \
            << "state " << probe.ntripClient().load()->GetStat();                                                      \
    } while (0)

// ---- Rover and base mount points and credentials ----

TEST_F(NetworkLinksTest, TheRoverAsksTheMakersServiceForTheBaseIdsMountPoint) {
    ScriptedCaster caster(kAccepting);
    Configure({{"KVNNET_RADDR", "127.0.0.1"},
               {"KVNNET_RPORT", std::to_string(caster.port())},
               {"KVNNET_BASEID", "00001234"}});
    StoreCredentials("kcs", caster.port(), "", "u", "p");
    EXPECT_ROVER_STREAMS(2);
    EXPECT_TRUE(caster.WaitForReceived("GET /ZENTA_00001234 HTTP/1.0\r\n")) << caster.Received();
    EXPECT_TRUE(caster.WaitForReceived("Authorization: Basic dTpw\r\n")) << "u:p from the store";
}

TEST_F(NetworkLinksTest, TheRoverLogsInToACorsCasterWithTheStoredUser) {
    ScriptedCaster caster(kAccepting);
    Configure({{"CORS_RADDR", "127.0.0.1"}, {"CORS_RPORT", std::to_string(caster.port())}, {"CORS_RMOUNT", "M"}});
    StoreCredentials("ntrip", caster.port(), "", "u", "p");
    StoreCredentials("kcs", caster.port(), "", "other", "other");
    ASSERT_LT(probe.initNtripCli(3), 1);
    ASSERT_TRUE(HandleNetEventsUntil(NET_CMD_CONNECTED));
    // The CORS link waits for a GGA with a fix before its request.
    probe.ntripClient().load()->UpdateNmeaGGA(kFixedGga);
    EXPECT_TRUE(caster.WaitForReceived("GET /M HTTP/1.0\r\n")) << caster.Received();
    EXPECT_TRUE(caster.WaitForReceived("Authorization: Basic dTpw\r\n")) << caster.Received();
}

TEST_F(NetworkLinksTest, TheBasePublishesItsDeviceIdOrTheCorsMountPointWithTheStoredPassword) {
    const struct {
        int type;
        const char* prefix;
        const char* kind;
        const char* expected;
    } cases[] = {{2, "KVNNET_B", "kcs", "SOURCE pw2 /ZENTA_00000000\r\n"},
                 {3, "CORS_B", "ntrip", "SOURCE pw3 /MB\r\n"}};
    for (const auto& c : cases) {
        ScriptedCaster caster(kAccepting);
        const std::string prefix = c.prefix;
        Configure({{(prefix + "ADDR").c_str(), "127.0.0.1"},
                   {(prefix + "PORT").c_str(), std::to_string(caster.port())},
                   {"CORS_BMOUNT", "MB"}});
        StoreCredentials(c.kind, caster.port(), "pw" + std::to_string(c.type), "", "");
        if (probe.initNtripSrv(c.type) < 0) {
            ASSERT_TRUE(HandleNetEventsUntil(NET_CMD_CONNECTED));
        }
        EXPECT_TRUE(caster.WaitForReceived(c.expected)) << caster.Received();
        const auto server = probe.ntripServer().load();
        ASSERT_TRUE(server);
        EXPECT_TRUE(testkit::WaitUntil([&] { return server->GetStat() == NTRIP_STAT_STREAMING; }));
        server->UpdateData("\xd3\x00\x01", 3);
        EXPECT_TRUE(caster.WaitForReceived(std::string("\xd3\x00\x01", 3)));
    }
}

TEST_F(NetworkLinksTest, ALinkWithoutAddressOrOfAnUnknownTypeLeavesNoOutput) {
    testkit::OutputCapture console(STDOUT_FILENO);
    CRtkCfg::GetInstance()->TCP_BADDR.Set("");
    EXPECT_EQ(-1, probe.initNtripSrv(5));
    EXPECT_FALSE(probe.ntripServer().load());
    EXPECT_NE(std::string::npos, console.Peek().find("No ntrip caster specified, return."));

    probe.ntripClient().store(std::make_shared<CNtripClient>());
    EXPECT_EQ(-1, probe.initNtripCli(4));
    EXPECT_FALSE(probe.ntripClient().load()) << "the old link is gone, no new one";
    EXPECT_NE(std::string::npos, console.Take().find("invalid network protocol specified."));
}

// ---- Stream starts ----

// What starts a rover's stream: its connection, or, on a link that waits for
// the rover's fix, the first GGA with one (as the Gnss worker hands it on).
struct StartCase {
    const char* name;
    int linkType;
    bool byGga;
    bool stopped;  // the controller stops while the answer is awaited
};

// The caster answers the stream request only when the test says. The thread
// that asks for the start (the Net worker or the command thread for a
// connection, the Gnss worker for a GGA; here the test's) goes on at once,
// without waiting for the answer, and the start takes the answer when it
// comes. Last, a start whose answer never comes holds the controller's stop
// no longer than the stop takes.
TEST_F(NetworkLinksTest, AStartWhoseCasterAnswersLateHoldsNotTheThreadThatAskedForIt) {
    using Clock = std::chrono::steady_clock;
    const auto millis = [](Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    const auto streaming = [&] { return probe.ntripClient().load()->GetStat() == NTRIP_STAT_STREAMING; };
    const StartCase cases[] = {
        {"by its connection", 2, false, false}, {"by a fixed GGA", 3, true, false}, {"at the stop", 3, true, true}};
    std::vector<std::unique_ptr<ScriptedCaster>> casters;  // each case's, until the links are gone
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCaster& caster = *casters.emplace_back(std::make_unique<ScriptedCaster>());
        const std::string port = std::to_string(caster.port());
        Configure({{"KVNNET_RADDR", "127.0.0.1"},
                   {"KVNNET_RPORT", port},
                   {"CORS_RADDR", "127.0.0.1"},
                   {"CORS_RPORT", port},
                   {"CORS_RMOUNT", "M"}});
        auto asked = Clock::now();
        if (probe.initNtripCli(c.linkType) < 0) {
            ASSERT_TRUE(HandleNetEventsUntil(NET_CMD_CONNECTED));
        }
        if (c.byGga) {
            ASSERT_TRUE(testkit::WaitUntil([&] { return probe.slowWorkIdle(); }));
            ASSERT_EQ(NTRIP_STAT_CONNECTING, probe.ntripClient().load()->GetStat()) << "waiting for a fix";
            asked = Clock::now();
            probe.ntripClient().load()->UpdateNmeaGGA(kFixedGga);
        }
        const auto held = Clock::now() - asked;
        std::cout << "a start " << c.name << ": its caller went on after " << millis(held) << " ms\n";
        ASSERT_TRUE(caster.WaitForReceived("GET /")) << "the request";
        if (c.stopped) {
            const auto stopping = Clock::now();
            controller.Stop();
            const auto took = Clock::now() - stopping;
            std::cout << "the stop took " << millis(took) << " ms\n";
            EXPECT_LT(took, 1s) << "the start waits 2 s for its answer";
            break;
        }
        ASSERT_TRUE(caster.Send("ICY 200 OK\r\n"));
        EXPECT_TRUE(testkit::WaitUntil(streaming, 3s))
            << "the answer taken, state " << probe.ntripClient().load()->GetStat() << "; the caller was held "
            << millis(held) << " ms";
    }
}

// ---- Host names ----

// The Net worker hands the name to the look-up thread, whose answer comes to
// "CmdProc" with the link as source and connects it there.
TEST_F(NetworkLinksTest, AHostNameIsLookedUpOnItsOwnThreadWhoseAnswerConnectsTheLink) {
    ScriptedCaster caster(kAccepting);
    Configure({{"TCP_RADDR", "localhost"}, {"TCP_RPORT", std::to_string(caster.port())}});
    EXPECT_EQ(-1, probe.initNtripCli(5));
    EXPECT_EQ(std::vector<std::string>{"1/8/128"}, NetCommands()) << "NET_CMD_RESOLVE from the rover link";
    const auto resolve = std::dynamic_pointer_cast<CCmdMsg>(probe.msgQueueItems(DEVT_NET).front());
    EXPECT_EQ("localhost", std::string(resolve->GetCmd()->payload));
    ASSERT_TRUE(HandleNetEventsUntil(NET_CMD_RESOLVE));
    std::shared_ptr<CCmdMsg> answer;
    ASSERT_TRUE(testkit::WaitUntil([&] {
        for (const auto& command : probe.cmdQueueItems()) {
            if (command->CmdId() == CMD_NET && command->SubId() == NET_CMD_RESOLVED) {
                answer = command;
            }
        }
        return answer != nullptr;
    }));
    EXPECT_EQ(CONNID_NTRIP_CLIENT, answer->MsgSrc());
    const LookUpAnswer found = LookUpAnswer::Parse(answer->GetCmd()->payload, answer->Size());
    EXPECT_EQ("localhost", found.name);
    EXPECT_EQ("127.0.0.1", found.address);
    ASSERT_TRUE(HandleNetEventsUntil(NET_CMD_RESOLVED));
    EXPECT_TRUE(caster.WaitForAccepted(1));
    EXPECT_TRUE(testkit::WaitUntil([&] {
        HandleNetEventsUntil(NET_CMD_CONNECTED);
        return probe.ntripClient().load()->GetStat() == NTRIP_STAT_STREAMING;
    }));
}

// A second link beside the rover, started on a host and a port.
struct SecondLink {
    const char* kind;
    int connId;
    int (*start)(ControllerProbe& probe, const std::string& host, int port);
    bool closedWhenUnresolved;  // the push keeps waiting: its supervision retries it
};

const SecondLink kSecondLinks[] = {
    {"a TCP push", CONNID_TCP_PUSH,
     [](ControllerProbe& probe, const std::string& host, int port) {
         Configure({{"TCPPUSH_ADDR", host}, {"TCPPUSH_PORT", std::to_string(port)}});
         return probe.initNetPush(5);
     },
     false},
    {"a source-table request", CONNID_SRCTBL,
     [](ControllerProbe& probe, const std::string& host, int port) {
         return probe.startSrcTblReq(static_cast<unsigned short>(port), host, "p");
     },
     true},
    {"a base output", CONNID_NTRIP_SERVER,
     [](ControllerProbe& probe, const std::string& host, int port) {
         Configure({{"TCP_BADDR", host}, {"TCP_BPORT", std::to_string(port)}});
         return probe.initNtripSrv(5);
     },
     true},
};

// The rover link and a second link beside it, each looking up a name of
// the test's resolver.
class LookUpTest : public NetworkLinksTest {
protected:
    ~LookUpTest() override { resolver->ReleaseAll(); }

    void StartRover(const std::string& host, int port) {
        Configure({{"TCP_RADDR", host}, {"TCP_RPORT", std::to_string(port)}});
        EXPECT_EQ(-1, probe.initNtripCli(5)) << "waits for its address";
    }
    int RoverState() { return probe.ntripClient().load()->GetStat(); }
    bool RoverStreams() {
        return testkit::WaitUntil([&] {
            HandlePending();
            return RoverState() == NTRIP_STAT_STREAMING;
        });
    }
    int State(const SecondLink& link) {
        switch (link.connId) {
            case CONNID_TCP_PUSH:
                return probe.netPush().load()->GetStat();
            case CONNID_SRCTBL:
                return probe.srcTblClient().load()->GetStat();
            default:
                return probe.ntripServer().load()->GetStat();
        }
    }
    // Lets every link go once its look-up is answered and its connect has
    // ended: a channel's connection events act on the link that holds its
    // connection id then (the push's and the source-table client's in any
    // work mode), so they may not come after the next case's links.
    void DropLinks() {
        resolver->ReleaseAll();
        const auto settled = [](const auto& link) { return !link || link->GetStat() != NTRIP_STAT_IO_OPEN; };
        ASSERT_TRUE(testkit::WaitUntil(
            [&] {
                HandlePending();
                return probe.slowWorkIdle() && settled(probe.netPush().load()) && settled(probe.srcTblClient().load());
            },
            30s));
        for (Owned<CNtripClient>* slot : {&probe.ntripClient(), &probe.netPush(), &probe.srcTblClient()}) {
            slot->store(nullptr);
        }
        probe.ntripServer().store(nullptr);
    }
};

// Beside a rover streaming from its caster on "fast.q10", a second link on a
// name that has no address: its failure leaves the rover's connection alone.
// And beside a rover waiting for the address of "slow.q10", a second link
// on "fast.q10": its answer goes to that link alone, and the rover connects
// to its own name's address, where nothing listens.
TEST_F(LookUpTest, AnAnswerOrAFailureActsOnlyOnTheLinkThatAskedForIt) {
    for (const SecondLink& second : kSecondLinks) {
        SCOPED_TRACE(second.kind);
        ScriptedCaster roverCaster(kAccepting);
        StartRover("fast.q10", roverCaster.port());
        ASSERT_TRUE(RoverStreams()) << "state " << RoverState();
        second.start(probe, "bad.q10", roverCaster.port());
        ASSERT_TRUE(HandleNetEventsUntil(NET_CMD_RESOLVED)) << "the second link's look-up failed";
        EXPECT_EQ(NTRIP_STAT_STREAMING, RoverState()) << "the rover disconnected";
        EXPECT_EQ(second.closedWhenUnresolved ? NTRIP_STAT_CLOSED : NTRIP_STAT_CASTER_SET, State(second));
        EXPECT_EQ(0, roverCaster.Ended());
        EXPECT_EQ(1, roverCaster.Accepted());

        ScriptedCaster secondCaster(kAccepting);
        second.start(probe, "fast.q10", secondCaster.port());
        StartRover("slow.q10", roverCaster.port());
        ASSERT_TRUE(HandleNetEventsUntil(NET_CMD_RESOLVED)) << "the first answer";
        ASSERT_TRUE(HandleNetEventsUntil(NET_CMD_RESOLVED)) << "the second answer";
        EXPECT_TRUE(secondCaster.WaitForAccepted(1)) << "the second link connected";
        EXPECT_FALSE(roverCaster.WaitForAccepted(2, 500ms)) << "the rover took the second link's address";
        DropLinks();
    }
}

// A name that answers late holds up no other link's look-up: the rover's
// name is looked up, and the rover streams, while the second link's look-up
// waits; and the other way round.
TEST_F(LookUpTest, ASlowNameHoldsUpNoOtherLinksLookUp) {
    for (const SecondLink& second : kSecondLinks) {
        SCOPED_TRACE(second.kind);
        ScriptedCaster roverCaster(kAccepting);
        resolver->Hold("slow.q10");
        second.start(probe, "slow.q10", roverCaster.port());
        HandlePending();
        ASSERT_TRUE(resolver->WaitForAsked("slow.q10"));
        StartRover("fast.q10", roverCaster.port());
        HandlePending();
        ASSERT_TRUE(resolver->WaitForAsked("fast.q10")) << "the rover's look-up waited for the second link's";
        EXPECT_TRUE(RoverStreams()) << "state " << RoverState();
        EXPECT_EQ(NTRIP_STAT_CASTER_SET, State(second)) << "still waits";
        DropLinks();

        ScriptedCaster secondCaster(kAccepting);
        resolver->Hold("slow.q10");
        StartRover("slow.q10", roverCaster.port());
        second.start(probe, "fast.q10", secondCaster.port());
        EXPECT_TRUE(testkit::WaitUntil([&] {
            HandlePending();
            return secondCaster.Accepted() == 1;
        })) << "the second link's look-up waited for the rover's";
        EXPECT_EQ(NTRIP_STAT_CASTER_SET, RoverState()) << "still waits";
        DropLinks();
    }
}

// A link given another name while its look-up runs takes nothing of the old
// name's answer: it connects once its new name is answered.
TEST_F(LookUpTest, ALinkGivenAnotherNameTakesNotTheOldNamesAddress) {
    ScriptedCaster caster(kAccepting);
    resolver->Hold("slow.q10");
    resolver->Hold("fast.q10");
    StartRover("slow.q10", caster.port());
    HandlePending();
    ASSERT_TRUE(resolver->WaitForAsked("slow.q10"));
    StartRover("fast.q10", caster.port());
    HandlePending();
    resolver->Release("slow.q10");
    ASSERT_TRUE(HandleNetEventsUntil(NET_CMD_RESOLVED)) << "the old name's answer";
    EXPECT_EQ(NTRIP_STAT_CASTER_SET, RoverState()) << "the link took the old name's address";
    resolver->Release("fast.q10");
    EXPECT_TRUE(RoverStreams()) << "state " << RoverState();
    EXPECT_TRUE(caster.WaitForAccepted(1));
}

// A resolve request without a name fails the link that sent it, while it
// waits for its address, and no other.
TEST_F(LookUpTest, AResolveWithoutNameFailsOnlyTheLinkThatSentIt) {
    ScriptedCaster caster(kAccepting);
    Configure({{"TCP_BADDR", "127.0.0.1"},
               {"TCP_BPORT", std::to_string(caster.port())},
               {"TCPPUSH_ADDR", "127.0.0.1"},
               {"TCPPUSH_PORT", std::to_string(caster.port())}});
    probe.initNtripSrv(5);
    probe.initNetPush(5);
    ASSERT_TRUE(caster.WaitForAccepted(2));
    resolver->Hold("slow.q10");
    StartRover("slow.q10", caster.port());
    testkit::OutputCapture console(STDOUT_FILENO);
    for (const int source : {0, int{CONNID_NTRIP_SERVER}, int{CONNID_TCP_PUSH}, int{CONNID_NTRIP_CLIENT}}) {
        EXPECT_EQ(0, probe.procNetCmd(NET_CMD_RESOLVE, source, nullptr, 0));
    }
    EXPECT_NE(std::string::npos, console.Take().find("Invalid DNS parameter."));
    EXPECT_EQ(NTRIP_STAT_CLOSED, RoverState());
    EXPECT_NE(NTRIP_STAT_CLOSED, probe.ntripServer().load()->GetStat()) << "it streams: it asked for nothing";
    EXPECT_NE(NTRIP_STAT_CLOSED, probe.netPush().load()->GetStat());
    EXPECT_FALSE(caster.WaitForEnded(1, 300ms));
}

// ---- Connection events ----

// A link that takes a new connection (replaced by another link, or
// re-targeted) while the event of its old one is still to come.
struct ReplacedLink {
    const char* kind;
    int connId;
    int workMode;       // the mode in which the link's loss closes it
    bool readsItsPeer;  // it learns of its peer's hang-up (the base output only writes)
    int (*start)(ControllerProbe& probe, int port);
    int (*state)(ControllerProbe& probe);
};

const ReplacedLink kReplacedLinks[] = {
    {"a TCP push", CONNID_TCP_PUSH, WORK_MODE_ROVER, true,
     [](ControllerProbe& probe, int port) {
         Configure({{"TCPPUSH_ADDR", "127.0.0.1"}, {"TCPPUSH_PORT", std::to_string(port)}});
         return probe.initNetPush(5);
     },
     [](ControllerProbe& probe) { return probe.netPush().load()->GetStat(); }},
    {"a rover link", CONNID_NTRIP_CLIENT, WORK_MODE_ROVER, true,
     [](ControllerProbe& probe, int port) {
         Configure({{"TCP_RADDR", "127.0.0.1"}, {"TCP_RPORT", std::to_string(port)}});
         return probe.initNtripCli(5);
     },
     [](ControllerProbe& probe) { return probe.ntripClient().load()->GetStat(); }},
    {"a base output", CONNID_NTRIP_SERVER, WORK_MODE_BASE, false,
     [](ControllerProbe& probe, int port) {
         Configure({{"TCP_BADDR", "127.0.0.1"}, {"TCP_BPORT", std::to_string(port)}});
         return probe.initNtripSrv(5);
     },
     [](ControllerProbe& probe) { return probe.ntripServer().load()->GetStat(); }},
};

class ConnectionEventTest : public NetworkLinksTest {
protected:
    // Hands the commands waiting for "CmdProc" on, in order, until the
    // link's event `sub` comes, which is taken and not handed on; null when
    // none came in time.
    std::shared_ptr<CCmdMsg> TakeEvent(int sub, int connId) {
        std::shared_ptr<CCmdMsg> event;
        testkit::WaitUntil([&] {
            while (const auto command = probe.takeCommand()) {
                if (command->CmdId() == CMD_NET && command->SubId() == sub && command->MsgSrc() == connId) {
                    event = command;
                    return true;
                }
                probe.cmdHandler(command);
            }
            return false;
        });
        return event;
    }
    // Whether the link's event `sub` waits for "CmdProc".
    bool Waits(int sub, int connId) {
        return testkit::WaitUntil([&] {
            return std::ranges::any_of(probe.cmdQueueItems(), [&](const std::shared_ptr<CCmdMsg>& command) {
                return command->CmdId() == CMD_NET && command->SubId() == sub && command->MsgSrc() == connId;
            });
        });
    }
    // The link connects to its old caster, which hangs up once it streams
    // (else to a port where nothing listens), then to a new one while the
    // report of the old connection's end waits.
    void ExpectTheNewConnectionKept(const ReplacedLink& link, bool hungUp, bool queuedBehind) {
        probe.workMode() = link.workMode;
        ScriptedCaster old(kAccepting);
        const int oldPort = hungUp ? old.port() : testkit::FreeTcpPort();
        if (link.start(probe, oldPort) < 0 && hungUp) {
            ASSERT_TRUE(HandleNetEventsUntil(NET_CMD_CONNECTED));
        }
        if (hungUp) {
            ASSERT_TRUE(testkit::WaitUntil([&] { return link.state(probe) == NTRIP_STAT_STREAMING; }));
            // A plain TCP link streams once its connect completes, which
            // needs no accept: the hang-up waits for the caster to hold the
            // connection it ends.
            ASSERT_TRUE(old.WaitForAccepted(1)) << "the old caster took the connection";
            old.Hangup();
        }
        const auto oldEnd = TakeEvent(NET_CMD_DISCONNECTED, link.connId);
        ASSERT_TRUE(oldEnd) << "the old connection's end reported";
        ScriptedCaster next(kAccepting);
        ASSERT_GT(0, link.start(probe, next.port())) << "connects on the monitor's event";
        ASSERT_TRUE(next.WaitForAccepted(1));
        if (queuedBehind) {
            ASSERT_TRUE(Waits(NET_CMD_CONNECTED, link.connId));
        } else {
            ASSERT_TRUE(HandleNetEventsUntil(NET_CMD_CONNECTED));
            ASSERT_TRUE(testkit::WaitUntil([&] { return link.state(probe) == NTRIP_STAT_STREAMING; }));
        }
        controller.SendCmdNB(oldEnd);
        EXPECT_TRUE(testkit::WaitUntil([&] {
            HandlePending();
            return link.state(probe) == NTRIP_STAT_STREAMING;
        })) << "state "
            << link.state(probe);
        EXPECT_FALSE(next.WaitForEnded(1, 300ms)) << "the new connection closed";
        EXPECT_EQ(1, next.Accepted());
        // The link's last connection ends here, not behind the next case's.
        if (link.readsItsPeer) {
            next.Hangup();
            if (const auto end = TakeEvent(NET_CMD_DISCONNECTED, link.connId)) {
                probe.cmdHandler(end);
            }
        }
    }
};

// The old connection's end is reported (its caster hung up, or refused it),
// and the link takes a new connection before that report is handled:
// handled after the new connection's own event, or waiting behind it in the
// queue, the old report leaves the new connection alone, and takes not the
// place of the new connection's event.
TEST_F(ConnectionEventTest, AnOldConnectionsEventLeavesTheLinksNewConnectionAlone) {
    for (const ReplacedLink& link : kReplacedLinks) {
        for (const bool hungUp : {true, false}) {
            for (const bool queuedBehind : {false, true}) {
                if (hungUp && !link.readsItsPeer) {
                    continue;
                }
                SCOPED_TRACE(std::string(link.kind) + (hungUp ? ", hung up" : ", refused") +
                             (queuedBehind ? ", its end queued behind" : ", its end handled after") +
                             " the new connection's event");
                ASSERT_NO_FATAL_FAILURE(ExpectTheNewConnectionKept(link, hungUp, queuedBehind));
            }
        }
    }
}

// ---- TCP push ----

TEST_F(NetworkLinksTest, APushToTheSamePeerKeepsItsConnectionAndANewPortClosesTheOldFirst) {
    ScriptedCaster first;
    ScriptedCaster second;
    Configure({{"TCPPUSH_ADDR", "127.0.0.1"}, {"TCPPUSH_PORT", std::to_string(first.port())}});
    probe.initNetPush(5);
    ASSERT_TRUE(first.WaitForAccepted(1));
    const auto running = probe.netPush().load();
    EXPECT_EQ(0, probe.initNetPush(5));
    EXPECT_EQ(running, probe.netPush().load());
    EXPECT_FALSE(first.WaitForAccepted(2, 300ms)) << "one connection";

    Configure({{"TCPPUSH_PORT", std::to_string(second.port())}});
    probe.initNetPush(5);
    EXPECT_NE(running, probe.netPush().load());
    EXPECT_TRUE(first.WaitForEnded(1));
    EXPECT_TRUE(second.WaitForAccepted(1));
    EXPECT_EQ(-1, probe.initNetPush(7));
}

// ---- A rover on a CORS caster, end to end ----

// The links on the simulated board, whose data port the controller reads
// (what it posts is handed on by the test) and which keeps what is written
// into it as corrections.
class SimBoardTest : public NetworkLinksTest {
protected:
    explicit SimBoardTest(unsigned outputs) : sim(BoardOptions(outputs)) {
        auto port = std::make_unique<CUart>(sim.dataPath());
        port->SetDevt(DEVT_GNSS);
        port->Open();
        port->MsgParser(new CKvnsParser(DEVT_GNSS));
        port->MsgRouter(&controller);
        port->SetAsync(IO_WAIT_READ, true);
        board.board()->SetDataIo(port.release());
        probe.keepMessagesFor(DEVT_GNSS);
        probe.gnss().store(board.board());
        probe.gnssBoard() = 0;
    }
    ~SimBoardTest() override { probe.gnss().store(nullptr); }

    static testkit::GnssBoardSim::Options BoardOptions(unsigned outputs) {
        testkit::GnssBoardSim::Options options;
        options.commandLine = false;
        options.outputs = outputs;
        return options;
    }
    // Runs the board's epochs, 50 ms apart, with what they and the links
    // post handed on, until the condition holds.
    template <class Condition>
    bool StepUntil(Condition&& condition) {
        for (const auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(50ms)) {
            sim.Step();
            if (testkit::WaitUntil([&] { return HandleBoardAndNet() > 0; }, 500ms) && condition()) {
                return true;
            }
        }
        return false;
    }
    // Hands on what the board's data port and the links posted; the number
    // of board messages.
    size_t HandleBoardAndNet() {
        const size_t before = handledBoard;
        for (; const auto message = probe.takeMessage(DEVT_GNSS); ++handledBoard) {
            probe.msgHandler(message);
        }
        HandlePending();
        return handledBoard - before;
    }

    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    testkit::GnssBoardSim sim;
    controller_test::RecordingBoard board{journal};
    size_t handledBoard = 0;  // board messages handed on so far
};

// A rover on the simulated board: its GGA reach the caster, the
// corrections go back into its data line. The caster is str2str, fed on
// its TCP input, where it also relays what the rovers send (their GGA
// uploads).
class CorsRoverTest : public SimBoardTest {
protected:
    CorsRoverTest() : SimBoardTest(testkit::GnssBoardSim::kGga) {
        probe.workMode() = WORK_MODE_ROVER;
        probe.roverLink() = 3;
        Configure({{"CORS_RADDR", "127.0.0.1"}, {"CORS_RPORT", std::to_string(casterPort)}, {"CORS_RMOUNT", "M"}});
        StoreCredentials("ntrip", casterPort, "", "u", "p");
        StartCaster();
    }

    void StartCaster() {
        caster = std::make_unique<testkit::PeerProgram>(
            std::vector<std::string>{"str2str", "-in", "tcpsvr://:" + std::to_string(inputPort), "-out",
                                     "ntripc://u:p@:" + std::to_string(casterPort) + "/M:STR", "-b", "1"},
            dir.path() / "str2str.log");
        ASSERT_TRUE(caster->WaitUntilListening(casterPort));
        ASSERT_TRUE(caster->WaitUntilListening(inputPort));
        input = aht::UniqueFd(testkit::ConnectTcp("127.0.0.1", inputPort));
        ASSERT_TRUE(input);
    }
    // Connects the rover link, which waits for the board's fix, until it
    // streams.
    bool Streaming() {
        return StepUntil([&] {
            const auto rover = probe.ntripClient().load();
            return rover && rover->GetStat() == NTRIP_STAT_STREAMING;
        });
    }
    void Push(const std::string& bytes) { ASSERT_TRUE(aht::WriteAll(input.get(), bytes.data(), bytes.size())); }
    // The correction bytes the board got since the last call, handing the
    // Net worker's messages on until `count` came or the time ran out.
    std::string AtBoard(size_t count) {
        testkit::WaitUntil([&] {
            HandlePending();
            return sim.Corrections().size() >= taken + count;
        });
        const std::string all = sim.Corrections();
        const std::string fresh = all.substr(taken);
        taken = all.size();
        return fresh;
    }
    // The board's GGA sentences so far, in order.
    std::vector<std::string> BoardGga() const {
        std::vector<std::string> sentences;
        const std::string written = sim.Written(testkit::GnssBoardSim::Line::kData);
        for (size_t at = written.find("$GPGGA"); at != std::string::npos; at = written.find("$GPGGA", at + 1)) {
            sentences.push_back(written.substr(at, written.find("\r\n", at) + 2 - at));
        }
        return sentences;
    }
    // The lines the caster relayed from its rovers so far.
    std::vector<std::string> Uploads() {
        char chunk[4096];
        for (ssize_t n; (n = ::recv(input.get(), chunk, sizeof chunk, MSG_DONTWAIT)) > 0;) {
            uploaded.append(chunk, static_cast<size_t>(n));
        }
        std::vector<std::string> lines;
        for (size_t at = 0, end; (end = uploaded.find("\r\n", at)) != std::string::npos; at = end + 2) {
            lines.push_back(uploaded.substr(at, end + 2 - at));
        }
        return lines;
    }

    testkit::TempDir dir;
    const int inputPort = testkit::FreeTcpPort();
    const int casterPort = testkit::FreeTcpPort();
    std::unique_ptr<testkit::PeerProgram> caster;
    aht::UniqueFd input;
    std::string uploaded;
    size_t taken = 0;
};

TEST_F(CorsRoverTest, CasterCorrectionsReachTheBoardByteForByteAndTheLinkComesBackAfterTheCasterDies) {
    probe.initNtripCli(3);
    ASSERT_TRUE(Streaming());
    const std::string rtcm = testkit::Rtcm3MsmEpochs(0, 100);
    Push(rtcm);
    const std::string received = AtBoard(rtcm.size());
    EXPECT_EQ(rtcm.size(), received.size());
    EXPECT_TRUE(received == rtcm) << "byte for byte";

    controller.Process();
    const auto lines = FieldBookLines();
    const std::string rtkdata = "#rtkdata,0," + std::to_string(received.size()) + ",rtcm3*";
    EXPECT_TRUE(
        std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(rtkdata, 0) == 0; }))
        << rtkdata << " among " << testing::PrintToString(lines);

    caster->Stop();
    ASSERT_TRUE(testkit::WaitUntil([&] {
        HandlePending();
        return probe.ntripClient().load()->GetStat() == NTRIP_STAT_CLOSED;
    }));
    StartCaster();
    testkit::OutputCapture console(STDOUT_FILENO);
    for (int tick = 0; tick < 6; ++tick) {
        controller.Process();
    }
    const std::string log = console.Take();
    EXPECT_NE(std::string::npos, log.find("Ntrip client is closed, reset."));
    EXPECT_EQ(0U, probe.diffBytes().load());
    EXPECT_TRUE(Streaming()) << "restarted by the Net worker";
    const std::string more = testkit::Rtcm3MsmEpochs(0, 10);
    Push(more);
    EXPECT_TRUE(AtBoard(more.size()) == more);
}

TEST_F(CorsRoverTest, TheRoverUploadsTheBoardsFixToTheCasterAsItComes) {
    probe.initNtripCli(3);
    ASSERT_TRUE(Streaming()) << "the request waits for the board's fix";
    ASSERT_TRUE(StepUntil([&] { return Uploads().size() >= 3; }));
    const std::vector<std::string> uploads = Uploads();
    const std::vector<std::string> board = BoardGga();
    // The uploads are the board's sentences byte for byte, one per fix
    // from the first upload on, none left out.
    const auto first = std::find(board.begin(), board.end(), uploads.front());
    ASSERT_NE(board.end(), first) << testing::PrintToString(uploads.front()) << " not among the board's "
                                  << testing::PrintToString(board);
    ASSERT_LE(uploads.size(), static_cast<size_t>(board.end() - first));
    EXPECT_EQ(uploads, std::vector<std::string>(first, first + static_cast<std::ptrdiff_t>(uploads.size())));
}

// A rover whose board puts out MSM and station messages of its own (as a
// board set up as a base before does): they come back from its data port
// with the rest of its output and must not go into it again.
class RoverOwnRtcmTest : public SimBoardTest {
protected:
    RoverOwnRtcmTest() : SimBoardTest(testkit::GnssBoardSim::kRtcmMsm | testkit::GnssBoardSim::kRtcm1005) {
        probe.workMode() = WORK_MODE_ROVER;
    }
};

TEST_F(RoverOwnRtcmTest, TheBoardsOwnFramesAreNotWrittenBackIntoIt) {
    constexpr size_t kFramesOfThreeEpochs = 9;
    ASSERT_TRUE(StepUntil([&] { return handledBoard >= kFramesOfThreeEpochs; }));
    EXPECT_FALSE(testkit::WaitUntil([&] { return !sim.Corrections().empty(); }, 500ms))
        << sim.Corrections().size() << " bytes went back into the board";
    EXPECT_EQ(0, probe.diffCount().load());
}

// ---- A base on the simulated board, end to end ----

// A base whose board puts out MSM and station messages every epoch.
class BaseLinksTest : public SimBoardTest {
protected:
    BaseLinksTest() : SimBoardTest(testkit::GnssBoardSim::kRtcmMsm | testkit::GnssBoardSim::kRtcm1005) {
        probe.workMode() = WORK_MODE_BASE;
        probe.outputIface() = "lo";
    }

    // Runs `epochs` epochs of the board; the correction bytes it put out.
    std::string Epochs(int epochs) {
        for (int i = 0; i < epochs; ++i) {
            EXPECT_TRUE(StepUntil([] { return true; }));
        }
        return sim.Written(testkit::GnssBoardSim::Line::kData);
    }
    // A program on loopback that stays until the test ends.
    testkit::PeerProgram& Peer(const std::vector<std::string>& argv, const std::string& name) {
        return *peers.emplace_back(std::make_unique<testkit::PeerProgram>(argv, dir.path() / (name + ".log")));
    }

    testkit::TempDir dir;
    std::vector<std::unique_ptr<testkit::PeerProgram>> peers;
};

TEST_F(BaseLinksTest, TheBoardsCorrectionsReachEveryOutputAndLinkByteForByte) {
    ScriptedCaster corsCaster(kAccepting);
    const int casterPort = testkit::FreeTcpPort();
    const int castPort = testkit::FreeTcpPort();
    Configure({{"NTRIPCAST_PORT", std::to_string(casterPort)},
               {"TCPCAST_PORT", std::to_string(castPort)},
               {"CORS_BADDR", "127.0.0.1"},
               {"CORS_BPORT", std::to_string(corsCaster.port())},
               {"CORS_BMOUNT", "MB"}});
    StoreCredentials("ntrip", corsCaster.port(), "pw", "", "");
    // As the caster command stores them: only their setters fill them.
    CRtkCfg* const cfg = CRtkCfg::GetInstance();
    cfg->Put_NTRIPCAST_MNTPNT("BASE");
    cfg->Put_NTRIPCAST_UNAME("u");
    cfg->Put_NTRIPCAST_PASSWD("p");
    probe.outNtripCast() = 1;
    probe.outTcpCast() = 1;
    probe.outMask() = LOGOUT_DIFF;
    probe.baseLink() = 3;
    ASSERT_EQ(0, probe.initNtripCast());
    ASSERT_EQ(0, probe.initNetSrv());
    // The CORS base link.
    if (probe.initNtripSrv(3) < 0) {
        ASSERT_TRUE(HandleNetEventsUntil(NET_CMD_CONNECTED));
    }
    ASSERT_TRUE(testkit::WaitUntil([&] { return probe.ntripServer().load()->GetStat() == NTRIP_STAT_STREAMING; }));
    // A rover of our caster and a client of the TCP cast.
    const auto roverFile = dir.path() / "rover.rtcm";
    const auto castFile = dir.path() / "cast.rtcm";
    Peer({"str2str", "-in", "ntrip://u:p@127.0.0.1:" + std::to_string(casterPort) + "/BASE", "-out",
          "file://" + roverFile.string()},
         "rover");
    Peer({"str2str", "-in", "tcpcli://127.0.0.1:" + std::to_string(castPort), "-out", "file://" + castFile.string()},
         "cast");
    ASSERT_TRUE(testkit::WaitUntil(
        [&] { return probe.ntripCaster().load()->NumAuth() == 1 && probe.tcpCast().load()->GetStat() == 2; }));

    const std::string rtcm = Epochs(5);
    ASSERT_FALSE(rtcm.empty());
    const auto size = [](const std::filesystem::path& file) {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(file, error);
        return error ? 0 : bytes;
    };
    EXPECT_TRUE(testkit::WaitUntil([&] {
        HandleBoardAndNet();
        return size(roverFile) >= rtcm.size() && size(castFile) >= rtcm.size();
    })) << "str2str got "
        << size(roverFile) << " and " << size(castFile) << " of " << rtcm.size() << " bytes";
    // str2str takes what follows the answer's status line as data: the file
    // holds the frames alone, from the first RTCM 3 preamble on.
    const std::string roverBytes = testkit::ReadFile(roverFile);
    ASSERT_FALSE(roverBytes.empty());
    EXPECT_EQ('\xD3', roverBytes.front()) << testing::PrintToString(roverBytes.substr(0, 60));
    EXPECT_TRUE(roverBytes == rtcm) << "the NTRIP rover's file";
    EXPECT_TRUE(testkit::ReadFile(castFile) == rtcm) << "the TCP cast client's file";
    EXPECT_TRUE(corsCaster.WaitForReceived(rtcm));
    const std::string published = corsCaster.Received();
    EXPECT_EQ(0U, published.find("SOURCE pw /MB\r\n")) << published.substr(0, 64);
    EXPECT_TRUE(published.ends_with("\r\n\r\n" + rtcm)) << "the frames behind the request";
}

TEST_F(BaseLinksTest, AfterARestartTheCasterServesRoversWithTheLoginStoredInRtkConf) {
    const int casterPort = testkit::FreeTcpPort();
    // rtk.conf as the caster command left it before the restart; the store's
    // cache, this process's first, takes these keys from their setters only.
    Configure({{"NTRIPCAST_ON", "1"},
               {"NTRIPCAST_PORT", std::to_string(casterPort)},
               {"NTRIPCAST_MNTPNT", "BASE"},
               {"NTRIPCAST_UNAME", "u"},
               {"NTRIPCAST_PASSWD", "p"},
               {"LOGOUT_DIFF", "1"}});
    CRtkCfg* const cfg = CRtkCfg::GetInstance();
    ASSERT_EQ("", cfg->NTRIPCAST_MNTPNT.Get());
    ASSERT_EQ(0, probe.initRtkConfig());
    EXPECT_EQ("BASE", cfg->NTRIPCAST_MNTPNT.Get());
    ASSERT_EQ(1, probe.outNtripCast().load()) << "the caster is on after the start-up configuration";
    probe.workMode() = WORK_MODE_BASE;
    probe.outMask() = LOGOUT_DIFF;
    ASSERT_EQ(0, probe.initNtripCast());
    const auto roverFile = dir.path() / "rover.rtcm";
    Peer({"str2str", "-in", "ntrip://u:p@127.0.0.1:" + std::to_string(casterPort) + "/BASE", "-out",
          "file://" + roverFile.string()},
         "rover");
    ASSERT_TRUE(testkit::WaitUntil([&] { return probe.ntripCaster().load()->NumAuth() == 1; }))
        << testkit::ReadFile(dir.path() / "rover.log");
    const std::string rtcm = Epochs(3);
    ASSERT_FALSE(rtcm.empty());
    EXPECT_TRUE(testkit::WaitUntil([&] {
        HandleBoardAndNet();
        return testkit::ReadFile(roverFile).ends_with(rtcm);
    })) << "the rover streams the base's corrections";
}

TEST_F(BaseLinksTest, TheUdpBaseLinkGetsNoCorrections) {
    const aht::UniqueFd receiver(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(0, ::bind(receiver.get(), reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, ::getsockname(receiver.get(), reinterpret_cast<sockaddr*>(&address), &length));
    Configure({{"UDP_BADDR", "127.0.0.1"}, {"UDP_BPORT", std::to_string(ntohs(address.sin_port))}});
    probe.baseLink() = 6;
    probe.initNtripSrv(6);
    ASSERT_TRUE(probe.ntripServer().load());
    const std::string rtcm = Epochs(3);
    ASSERT_FALSE(rtcm.empty());
    char datagram[2048];
    EXPECT_EQ(-1, ::recv(receiver.get(), datagram, sizeof datagram, MSG_DONTWAIT)) << "nothing over UDP";
}

// ---- Source table ----

class SourceTableTest : public NetworkLinksTest {
protected:
    SourceTableTest()
        : caster({"str2str", "-in", "tcpsvr://:" + std::to_string(input), "-out",
                  "ntripc://u:p@:" + std::to_string(port) + "/M:M;RTCM 3.2;1004(1)"},
                 dir.path() / "str2str.log") {
        EXPECT_TRUE(caster.WaitUntilListening(port));
    }

    testkit::TempDir dir;
    const int input = testkit::FreeTcpPort();
    const int port = testkit::FreeTcpPort();
    testkit::PeerProgram caster;
};

TEST_F(SourceTableTest, TheCastersMountPointsReachTheFieldBookAndARepeatIsRefused) {
    const auto tableRequest = [&] { return probe.startSrcTblReq(static_cast<unsigned short>(port), "127.0.0.1", "p"); };
    if (tableRequest() < 0) {
        EXPECT_EQ(0, tableRequest()) << "the first still runs";
        ASSERT_TRUE(HandleNetEventsUntil(NET_CMD_CONNECTED));
    }
    ASSERT_TRUE(testkit::WaitUntil([&] { return probe.slowWorkIdle(); }, std::chrono::seconds(60)))
        << "the table fetched on its own thread";
    const std::vector<std::string> lines = FieldBookLines();
    ASSERT_GE(lines.size(), 2U);
    const std::string expected = "#ntripsrctbl,127.0.0.1," + std::to_string(port) + ",M(RTCM 3.2)";
    EXPECT_EQ(0U, lines[lines.size() - 2].rfind(expected + "*", 0)) << lines[lines.size() - 2];
    EXPECT_EQ("<reqsrctbl OK", lines.back());
    if (lines.size() == 3) {
        EXPECT_EQ("<reqsrctbl NG inprogress", lines.front());
    }
    EXPECT_FALSE(probe.srcTblClient().load()) << "the request's client lives for one request";
}

TEST_F(NetworkLinksTest, AnEmptyTableIsRefusedWithoutReport) {
    std::string none;
    EXPECT_EQ(0, probe.updateSrcTable(none));
    EXPECT_EQ(std::vector<std::string>{"<reqsrctbl NG"}, FieldBookLines());
}

// A table of control bytes logged whole wrote four times its size to the
// log: only its head is logged, escaped, with its size.
TEST_F(NetworkLinksTest, OnlyTheHeadOfATableIsLogged) {
    std::string table = "SOURCETABLE 200 OK\r\n";
    table.resize(1 << 20, '\x01');
    testkit::OutputCapture console(STDOUT_FILENO);
    EXPECT_EQ(0, probe.updateSrcTable(table));
    const std::string log = console.Take();
    EXPECT_NE(std::string::npos, log.find("ntrip source table (1048576 bytes): SOURCETABLE 200 OK\\x0D\\x0A\\x01"))
        << log.substr(0, 200);
    EXPECT_LT(log.size(), 32u * 1024) << "a few KiB, escaped";
    EXPECT_EQ("<reqsrctbl OK", FieldBookLines().back());
}

TEST(SourceTableReport, KeepsStreamLinesWithMountAndFormatAndStaysWithin1024Bytes) {
    const std::string table =
        "SOURCETABLE 200 OK\r\nSTR;MNT1;x;RTCM 3.2;1004\r\nSTR;;x;RTCM 3\r\nstr;MNT2;x;CMR\r\nSTR;MNT3;x;\r\n"
        "CAS;caster;2101\r\nSTRX;MNT4;x;RTCM 2\r\nENDSOURCETABLE\r\n";
    const std::string report = srctbl::Report("10.0.0.1", 2101, table);
    const std::string body = "#ntripsrctbl,10.0.0.1,2101,MNT1(RTCM 3.2),MNT2(CMR)";
    char crc[16];
    std::snprintf(
        crc, sizeof crc, "*%08x\r\n",
        CUtil::Crc32(reinterpret_cast<const unsigned char*>(body.data()) + 1, static_cast<int>(body.size()) - 1));
    EXPECT_EQ(body + crc, report);

    std::string big;
    for (int i = 0; i < 200; ++i) {
        big += "STR;MOUNT" + std::to_string(i) + ";x;RTCM 3.2;1004\r\n";
    }
    const std::string capped = srctbl::Report("10.0.0.1", 2101, big);
    EXPECT_EQ(srctbl::kReportMax, capped.size());
    EXPECT_TRUE(capped.ends_with("\r\n"));
    EXPECT_EQ(capped.size() - 11, capped.find('*'));
}

}  // namespace
