// A field book logs in to rxcore running in the sandbox: over the sandbox
// network to the Wi-Fi field-book port, and over the serial port in
// field-book mode.

#include "fieldbook_sandbox.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "controller_test/configure.h"
#include "testkit/file_attack.h"
#include "testkit/gnss_board_sim.h"
#include "testkit/output_capture.h"
#include "testkit/pty_pair.h"
#include "testkit/rtcm3_msm_frame.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::FieldBookClient;
using testkit::FieldBookItem;

namespace {

using commands_test::BookLink;
using commands_test::BookLinkName;
using commands_test::FieldBookSandbox;

// What a flood may cost the log while it lasts: a burst and a few lines a
// second of the budgets that take its lines, with what the receiver logs
// anyway. A loaded machine serves a flood more slowly, and the budgets
// refill meanwhile, so the bound grows with the time the flood took.
size_t FloodLogBound(std::chrono::steady_clock::time_point began) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    return (size_t{32} << 10) + static_cast<size_t>(seconds * 4096);
}
using commands_test::kFieldBookPort;

TEST_F(FieldBookSandbox, AFieldBookLogsInOverWifiAndIsAnswered) {
    // An rtk.conf edited by hand puts the data outputs on the receiver's own
    // ports: they are not opened, so the field books' port stays theirs.
    controller_test::Configure(
        {{"TCPCAST_ON", "1"}, {"TCPCAST_PORT", "8777"}, {"NTRIPCAST_ON", "1"}, {"NTRIPCAST_PORT", "8776"}});
    ASSERT_TRUE(Start()) << testkit::ReadFile(output / "rxcore.txt");
    const auto client = Connect();
    ASSERT_TRUE(client) << "no connection to " << testkit::kSandboxWlanAddress << ":" << kFieldBookPort;

    client->SendCommand("devinfo");
    EXPECT_EQ("<devinfo NG Unauthenticated.", NextLine(*client));
    client->SendCommand("serialswitch on");
    EXPECT_EQ("<serialswitch-on NG Unauthenticated.", NextLine(*client));
    // The link manager's refusals reach the field book as they are: a wrong
    // code, and one that is no number.
    for (const std::string code : {"12345", "12ab", "4294967296"}) {
        client->SendCommand("version " + code);
        EXPECT_EQ("<version-" + code + " NG Auth Failed", NextLine(*client));
    }

    const testkit::SandboxIdentity unit;
    const std::string code = testkit::LoginCode(testkit::SandboxSsid(unit), unit.loginPrefix);
    client->Login(testkit::SandboxSsid(unit), unit.loginPrefix);
    const std::string report = NextLine(*client);
    EXPECT_EQ(0U, report.rfind("#version,zenta,KVN01234,87,", 0)) << report;
    // The board's build twice: the simulated board's, or 0 while its
    // initialisation has not read it yet.
    const std::regex build(R"(-(0|)" + std::to_string(testkit::GnssBoardSim::kVersionLineKvsBuild) +
                           R"(),V1\.0,2\.\1,519-00A1175,0,MX77,0\.13,64\.25,0\.0\*)");
    EXPECT_TRUE(std::regex_search(report, build)) << report;
    EXPECT_EQ("<version-" + code + " OK", NextLine(*client));
    EXPECT_EQ("#devcap,0*46458d76", NextLine(*client));

    client->SendCommand("VERSION");
    EXPECT_EQ(0U, NextLine(*client).rfind("#version,zenta,", 0));
    EXPECT_EQ("<VERSION OK", NextLine(*client));
    EXPECT_EQ("#devcap,0*46458d76", NextLine(*client));

    client->SendCommand("foo");
    EXPECT_EQ("<foo NG Unsupported.", NextLine(*client));
    // A silent keyword: the next answer is the one of the line after it.
    client->SendCommand("staticfilelist");
    client->SendCommand("zzz");
    EXPECT_EQ("<zzz NG Unsupported.", NextLine(*client));
    client->SendCommand("start 1 meas");
    EXPECT_EQ("<start-1 OK", NextLine(*client));
    client->SendCommand("start 1 MEAS");
    EXPECT_EQ("<start-1 NG Unsupported.", NextLine(*client));

    // Two lines in one read, in order; a last line without its line end is
    // no command.
    client->Send("\r\nfoo\r\nbar\r\n");
    EXPECT_EQ("<foo NG Unsupported.", NextLine(*client));
    EXPECT_EQ("<bar NG Unsupported.", NextLine(*client));
    client->Send("\r\nfoo\r\nbaz");
    // The next text only once this one was read, so that it comes in a
    // read of its own: its first line end is baz's all the same.
    EXPECT_EQ("<foo NG Unsupported.", NextLine(*client));
    client->SendCommand("zzz");
    EXPECT_EQ("<baz NG Unsupported.", NextLine(*client));
    EXPECT_EQ("<zzz NG Unsupported.", NextLine(*client));

    EXPECT_TRUE(WaitForLog("TCP cast server not opened: port 8777 belongs to the field-book server."));
    EXPECT_TRUE(WaitForLog("NTRIP caster not opened: port 8776 belongs to the vision link."));
    for (int i = 0; i < 4; ++i) {
        const auto another = Connect();
        ASSERT_TRUE(another);
        another->SendCommand("zzz");
        EXPECT_EQ("<zzz NG Unauthenticated.", NextLine(*another)) << "connection " << i << " reached a field-book link";
    }

    const std::string log = RxcoreLog();
    EXPECT_EQ(std::string::npos, log.find(code)) << "the login code never reaches the log";
    EXPECT_NE(std::string::npos, log.find("version ******"));
}

// Upper-case hex text of bytes, as the TCP push takes its on-connect data.
std::string Hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (const unsigned char byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

bool IsAck(const FieldBookItem& item) { return item.kind == FieldBookItem::Kind::kAck; }
// The acknowledgement of a line from a connection; "(nothing)" when none
// came.
std::string AckOf(FieldBookClient& client, const std::string& line) {
    client.SendCommand(line);
    const auto ack = client.NextWhere(IsAck, 10s);
    return ack ? ack->Line() : "(nothing)";
}

// A TCP push aimed at the receiver's own field-book port, greeting with a
// login, would take the one login before the operator. Stored before the
// start it is not opened, set by a command it is refused, and a connection
// from the receiver's own address is closed at once.
TEST_F(FieldBookSandbox, NoLinkOfTheReceiverLogsInAtItsOwnFieldBookPort) {
    const testkit::SandboxIdentity unit;
    const std::string code = testkit::LoginCode(testkit::SandboxSsid(unit), unit.loginPrefix);
    const std::string greeting = Hex("\r\nversion " + code + "\r\n");
    controller_test::Configure({{"TCPPUSH_ON", "1"},
                                {"TCPPUSH_ADDR", testkit::kSandboxWlanAddress},
                                {"TCPPUSH_PORT", "8777"},
                                {"TCPPUSH_ONDATA", greeting}});
    ASSERT_TRUE(Start()) << testkit::ReadFile(output / "rxcore.txt");
    EXPECT_TRUE(WaitForLog("tcp connect to 10.77.0.1:8777 refused"));

    const auto own = Connect(testkit::kSandboxWlanAddress);
    ASSERT_TRUE(own);
    own->SendCommand("version " + code);
    EXPECT_EQ("(nothing)", NextLine(*own)) << "a connection from the receiver's own address is closed";
    EXPECT_TRUE(WaitForLog("connection from the receiver's own address 10.77.0.1 closed."));

    const auto client = Connect();
    ASSERT_TRUE(client);
    client->SendCommand("version " + code);
    EXPECT_EQ(0U, NextLine(*client).rfind("#version,", 0));
    EXPECT_EQ("<version-" + code + " OK", NextLine(*client));
    EXPECT_EQ(0U, NextLine(*client).rfind("#devcap,", 0));
    EXPECT_EQ("<datacast-tcppush NG Invalid Param", AckOf(*client, "datacast tcppush on 10.77.0.1 8777 " + greeting));
    EXPECT_EQ("<datacast-tcppush OK", AckOf(*client, "datacast tcppush on 10.77.0.1 9000"))
        << "a port no server of the receiver listens on";
}

// Whoever may write the data partition may leave anything at the files read
// at start: a FIFO, a link to /dev/zero, a file of gigabytes. Each counts as
// an unreadable file (the settings come from the mirror), and the start goes
// on to the field-book port and the access point.
TEST_F(FieldBookSandbox, WhatWasPlantedAtTheStartUpFilesNeitherHoldsNorStopsTheStart) {
    const fs::path app = root.at("/data/misc/korvan");
    fs::rename(app / "rtk.conf", app / "rtk.conf.bak");
    testkit::Plant(app / "rtk.conf", testkit::Planted::kHugeSparseFile);
    for (const char* name :
         {"rxcore_log_counter.txt", "rxcore_log_path.txt", "vc_log_counter.txt", "radiodefault.conf", "network.conf"}) {
        testkit::Plant(app / name, testkit::Planted::kFifo);
    }
    testkit::Plant(app / "radiofreq.conf", testkit::Planted::kDevZeroLink);
    testkit::Plant(root.at("/etc/hostapd-5G.conf"), testkit::Planted::kFifo);

    const auto client = LoggedIn();
    ASSERT_TRUE(client) << testkit::ReadFile(output / "rxcore.txt");
    client->SendCommand("foo");
    EXPECT_TRUE(client->NextWhere([](const FieldBookItem& item) { return item.Line() == "<foo NG Unsupported."; }));
    EXPECT_TRUE(testkit::WaitUntil([&] { return std::ranges::count(Journal(), "start_wifi_ap.sh") > 0; }))
        << testing::PrintToString(Journal());
    const std::string log = RxcoreLog();
    EXPECT_NE(std::string::npos, log.find("rtk.conf unreadable: File too large")) << log.substr(0, 4000);
    EXPECT_NE(std::string::npos, log.find("hostapd-5G.conf: Invalid argument"));
    EXPECT_TRUE(SignalledToEnd(pid, *launcher));
}

TEST_F(FieldBookSandbox, CorrectionsFromAFieldBookThatHasNotLoggedInNeverReachTheDataPath) {
    ASSERT_TRUE(Start()) << testkit::ReadFile(output / "rxcore.txt");
    const auto client = Connect();
    ASSERT_TRUE(client);
    const std::string frame = testkit::Rtcm3MsmFrame(1074, 100.0, 60);
    client->Send(frame);
    EXPECT_TRUE(WaitForLog("has not logged in: what it sends is dropped"));
    client->Send(frame);
    client->SendCommand("zzz");
    EXPECT_EQ("<zzz NG Unauthenticated.", NextLine(*client));
    EXPECT_EQ(1U, testkit::CountOf(RxcoreLog(), "has not logged in: what it sends is dropped"));

    const testkit::SandboxIdentity unit;
    client->Login(testkit::SandboxSsid(unit), unit.loginPrefix);
    client->NextWhere([](const FieldBookItem& item) { return item.Line().rfind("#devcap", 0) == 0; });
    client->Send(frame);
    client->SendCommand("zzz");
    EXPECT_EQ("<zzz NG Unsupported.", NextLine(*client));
    // The board's side (byte for byte once logged in) is the routing test's:
    // this sandbox has no board device yet.
    EXPECT_EQ(1U, testkit::CountOf(RxcoreLog(), "has not logged in: what it sends is dropped"))
        << "once logged in, the corrections are no longer refused";
}

// The field book comes back from its address and logs in: its old session
// is closed, and that is no lost link, so the lostwifi of a stranger
// connected meanwhile finds no loss to act on. Connections that never log
// in keep their slot until a newcomer needs one: then the oldest of them
// goes, never the field book.
TEST_F(FieldBookSandbox, AFieldBookThatComesBackKeepsTheWifiAndReadersMakeRoom) {
    const auto first = LoggedIn();
    ASSERT_TRUE(first);
    const auto stranger = Connect("127.0.0.1");
    ASSERT_TRUE(stranger);
    const testkit::SandboxIdentity unit;
    const auto again = Connect();
    ASSERT_TRUE(again);
    again->Login(testkit::SandboxSsid(unit), unit.loginPrefix);
    ASSERT_TRUE(again->NextWhere([](const FieldBookItem& item) { return item.Line().rfind("#devcap", 0) == 0; }));
    EXPECT_TRUE(first->WaitClosed()) << "the session it replaced";

    stranger->SendCommand("lostwifi " + testkit::SandboxSsid(unit));
    const auto refusal = stranger->NextWhere(IsAck, 10s);
    ASSERT_TRUE(refusal);
    EXPECT_EQ("<lostwifi-" + testkit::SandboxSsid(unit) + " NG Frequently", refusal->Line());

    const auto reader = Connect("127.0.0.1");
    ASSERT_TRUE(reader);
    EXPECT_FALSE(stranger->WaitClosed(500ms)) << "a slot is free";
    const auto newcomer = Connect("127.0.0.1");
    ASSERT_TRUE(newcomer);
    EXPECT_TRUE(stranger->WaitClosed()) << "the oldest that has not logged in makes room";
    EXPECT_FALSE(reader->WaitClosed(500ms));
    newcomer->SendCommand("zzz");
    const auto answer = newcomer->NextWhere(IsAck, 10s);
    ASSERT_TRUE(answer);
    EXPECT_EQ("<zzz NG Unauthenticated.", answer->Line());
    again->SendCommand("zzz");
    const auto stillIn = again->NextWhere(IsAck, 10s);
    ASSERT_TRUE(stillIn);
    EXPECT_EQ("<zzz NG Unsupported.", stillIn->Line()) << "the field book is still logged in";

    // A reader that ends with a reset had no link to lose either.
    const auto removals = [this] { return testkit::CountOf(RxcoreLog(), "closed before it logged in"); };
    const size_t removedBefore = removals();
    reader->Reset();
    ASSERT_TRUE(testkit::WaitUntil([&] { return removals() > removedBefore; }, 10s));
    newcomer->SendCommand("lostwifi " + testkit::SandboxSsid(unit));
    const auto afterReset = newcomer->NextWhere(IsAck, 10s);
    ASSERT_TRUE(afterReset);
    EXPECT_EQ("<lostwifi-" + testkit::SandboxSsid(unit) + " NG Frequently", afterReset->Line());
}

// What goes on at the Wi-Fi port once the logged-in field book's link is
// lost (its connection reset).
enum class Meanwhile {
    kItsNewConnectionIsResetBeforeItsLogin,
    kAnOutsiderHoldsAConnectionOpen,  // from before the loss on
    kAnOutsiderConnectsOnceWithoutLogin,
};

struct LossCase {
    const char* name;
    Meanwhile meanwhile;
};

class LostFieldBookLink : public FieldBookSandbox, public testing::WithParamInterface<LossCase> {};

// Only a field book's login over Wi-Fi stops the restart of the Wi-Fi that
// the loss of its link arms: connections that do not log in, whoever opens
// them, neither clear the loss nor hold the restart off.
TEST_P(LostFieldBookLink, RestartsTheWifiWhateverConnectionsThatDoNotLogInDo) {
    const auto book = LoggedIn();
    ASSERT_TRUE(book);
    std::unique_ptr<FieldBookClient> held;
    if (GetParam().meanwhile == Meanwhile::kAnOutsiderHoldsAConnectionOpen) {
        held = Connect("127.0.0.1");
        ASSERT_TRUE(held);
        EXPECT_EQ("<zzz NG Unauthenticated.", AckOf(*held, "zzz"));
    }
    book->Reset();
    ASSERT_TRUE(WaitForLog("wifi close time = "));
    if (GetParam().meanwhile != Meanwhile::kAnOutsiderHoldsAConnectionOpen) {
        const bool back = GetParam().meanwhile == Meanwhile::kItsNewConnectionIsResetBeforeItsLogin;
        const auto other = back ? Connect() : Connect("127.0.0.1");
        ASSERT_TRUE(other);
        EXPECT_EQ("<zzz NG Unauthenticated.", AckOf(*other, "zzz")) << "taken in before it goes";
        back ? other->Reset() : other->Close();
    }
    EXPECT_TRUE(testkit::WaitUntil([&] { return std::ranges::count(Journal(), "reset_wifi.sh") > 0; }, 20s))
        << testing::PrintToString(Journal());
    if (held) {
        EXPECT_TRUE(held->WaitClosed()) << "the restart closes every Wi-Fi connection";
    }
}

const LossCase kLossCases[] = {
    {"ItsNewConnectionIsResetBeforeItsLogin", Meanwhile::kItsNewConnectionIsResetBeforeItsLogin},
    {"AnOutsiderHoldsAConnectionOpen", Meanwhile::kAnOutsiderHoldsAConnectionOpen},
    {"AnOutsiderConnectsOnceWithoutLogin", Meanwhile::kAnOutsiderConnectsOnceWithoutLogin},
};
INSTANTIATE_TEST_SUITE_P(Meanwhile, LostFieldBookLink, testing::ValuesIn(kLossCases),
                         [](const testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

// The auxiliary device logs in with a code anyone on the network can
// compute: its leaving, by a reset or a close, is no lost link, so the
// lostwifi of a connection that has not logged in finds no loss to act on.
// The field book stays.
TEST_F(FieldBookSandbox, NeitherTheAuxiliaryDeviceNorAStrangerRestartsTheWifi) {
    const auto book = LoggedIn();
    ASSERT_TRUE(book);
    const std::string ssid = testkit::SandboxSsid(testkit::SandboxIdentity{});
    for (const bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "the auxiliary device resets" : "the auxiliary device closes");
        const auto stranger = Connect("127.0.0.1");
        ASSERT_TRUE(stranger);
        EXPECT_EQ("<zzz NG Unauthenticated.", AckOf(*stranger, "zzz"));
        const auto aux = Connect("127.0.0.1");
        ASSERT_TRUE(aux);
        const std::string code = testkit::LoginCode(ssid);
        ASSERT_EQ("<versionexe-" + code + " OK", AckOf(*aux, "versionexe " + code));
        const size_t removed = testkit::CountOf(RxcoreLog(), "hb client remove from list");
        reset ? aux->Reset() : aux->Close();
        ASSERT_TRUE(
            testkit::WaitUntil([&] { return testkit::CountOf(RxcoreLog(), "hb client remove from list") > removed; }));

        EXPECT_EQ("<lostwifi-" + ssid + " NG Frequently", AckOf(*stranger, "lostwifi " + ssid));
        EXPECT_EQ("<lostwifi-" + ssid + " NG Frequently", AckOf(*book, "lostwifi " + ssid)) << "no loss is pending";
    }
    EXPECT_EQ("<zzz NG Unsupported.", AckOf(*book, "zzz")) << "the field book is still logged in";
    EXPECT_EQ(0, std::ranges::count(Journal(), "reset_wifi.sh")) << testing::PrintToString(Journal());
}

// The field book reads what it was sent and closes its socket. A line
// rxcore writes after that draws a reset from the field book's kernel, so
// rxcore's reader may find the end of the stream on a reset socket, and a
// writer EPIPE: the close is still the field book's own, no lost link, and
// the Wi-Fi is not restarted. rxcore is stopped while the field book's FIN
// and the reset behind it arrive, so that both wait for whichever of its
// threads comes first, the reader or the writer of the answer to the
// field book's last line.
TEST_F(FieldBookSandbox, AFieldBookThatClosesInOrderLosesNoLinkWhateverRxcoreWritesAfter) {
    const auto book = LoggedIn();
    ASSERT_TRUE(book);
    book->SendCommand("zzz");
    ASSERT_TRUE(book->NextWhere([](const FieldBookItem& item) { return item.Line() == "<zzz NG Unsupported."; }, 60s))
        << "logged in";
    ASSERT_EQ(0, kill(pid, SIGSTOP));
    book->ReadUntilQuiet(200ms);  // drained, so its close is a FIN
    const bool sent = book->SendCommand("zzz");
    book->EndSending();
    book->Reset();  // the reset its kernel sends for the answer that comes after its close
    ASSERT_EQ(0, kill(pid, SIGCONT));
    ASSERT_TRUE(sent);

    EXPECT_TRUE(WaitForLog("wifi close time set to 0, close by client")) << RxcoreLog();
    const std::string ssid = testkit::SandboxSsid(testkit::SandboxIdentity{});
    const auto other = Connect("127.0.0.1");
    ASSERT_TRUE(other);
    EXPECT_EQ("<lostwifi-" + ssid + " NG Frequently", AckOf(*other, "lostwifi " + ssid)) << "no loss is pending";
    EXPECT_EQ(std::string::npos, RxcoreLog().find("wifi close time = "));
}

// A connection that never logs in may send without end, requests of control
// bytes and tries to log in: what it causes to be logged stays bounded
// (clipped lines within a budget), and a logged-in field book is answered
// meanwhile.
TEST_F(FieldBookSandbox, AConnectionThatNeverLogsInCannotWriteTheLogAway) {
    const auto book = LoggedIn();
    ASSERT_TRUE(book);
    const auto outsider = Connect();
    ASSERT_TRUE(outsider);
    std::string controlBytes;
    for (int i = 0; controlBytes.size() < 4092; ++i) {
        controlBytes += static_cast<char>(1 + i % 31);
    }
    controlBytes += "\r\n\r\n";
    std::string logins;
    for (int i = 0; i < 100; ++i) {
        logins += "version " + std::to_string(i) + "\r\n";
    }
    const size_t before = RxcoreLog().size();
    const auto began = std::chrono::steady_clock::now();
    size_t sent = 0;
    for (int i = 0; i < 500; ++i) {
        const bool login = i % 25 == 0;
        outsider->Send(login ? logins : controlBytes);
        sent += login ? logins.size() : controlBytes.size();
        outsider->ReadUntilQuiet(1ms);  // room for the refusals to come
    }
    // Answered in turn, once the flood before it has been served: a line
    // behind the flood waits, it is never dropped. (The deadline only ends a
    // run where it never comes.)
    outsider->SendCommand("devinfo");
    EXPECT_TRUE(
        outsider
            ->NextWhere([](const FieldBookItem& item) { return item.Line() == "<devinfo NG Unauthenticated."; }, 300s)
            .has_value());
    book->SendCommand("zzz");
    EXPECT_TRUE(book->NextWhere([](const FieldBookItem& item) { return item.Line() == "<zzz NG Unsupported."; }))
        << "the logged-in field book is answered";
    EXPECT_TRUE(WaitForLog("[ACK]: <zzz NG Unsupported.")) << "the logged-in field book's lines are logged whole";
    const size_t grown = RxcoreLog().size() - before;
    EXPECT_GT(FloodLogBound(began), grown) << sent << " bytes sent, " << grown << " bytes logged";
}

constexpr int kCasterPort = 2101;

// The caster on, with the mount point and login of a base.
void ConfigureCaster() {
    controller_test::Configure({{"NTRIPCAST_ON", "1"},
                                {"NTRIPCAST_PORT", std::to_string(kCasterPort)},
                                {"NTRIPCAST_MNTPNT", "BASE"},
                                {"NTRIPCAST_UNAME", "u"},
                                {"NTRIPCAST_PASSWD", "pw1"}});
}

// The first line of the caster's answer to a request, or "(nothing)".
std::string CasterAnswer(FieldBookClient& rover, const std::string& request) {
    rover.Send(request);
    const std::string answer = rover.ReadBytes(64, 5s);
    return answer.empty() ? "(nothing)" : answer.substr(0, answer.find("\r\n"));
}

// The number in the first "<prefix><digits><suffix>" of the text; -1 when
// there is none.
int NumberBetween(const std::string& text, const std::string& prefix, const std::string& suffix) {
    for (size_t at = text.find(suffix); at != std::string::npos; at = text.find(suffix, at + 1)) {
        size_t start = at;
        while (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1])) != 0) {
            --start;
        }
        if (start < at && start >= prefix.size() && text.compare(start - prefix.size(), prefix.size(), prefix) == 0) {
            return std::stoi(text.substr(start, at - start));
        }
    }
    return -1;
}

// Anyone on the receiver's network may open connections and drop them
// without end, at the field-book port or at the caster: a connection that
// never logs in logs nothing of its own but one short line at its end
// (what it asks passes its server's budget). A logged-in field book's lines
// stay whole.
TEST_F(FieldBookSandbox, AConnectionThatNeverLogsInLeavesOneLineOfItsOwn) {
    ConfigureCaster();
    const auto book = LoggedIn();
    ASSERT_TRUE(book);
    ASSERT_TRUE(WaitForLog("Ntrip Cast Open succeed."));
    struct Port {
        int port;
        std::string request;   // sent before it closes or is closed
        bool closedByServer;   // after its request
        std::string end;       // its end's line holds that
        std::string idBefore;  // around the connection id in a line of its own
        std::string idAfter;
    };
    // At the field-book port: a correction frame and a base-information
    // line, which the parser of a logged-in link logs.
    const Port ports[] = {
        {kFieldBookPort, testkit::Rtcm3MsmFrame(1074, 100.0, 13) + "<baseinfo 31.1 121.2\r\n", false,
         "closed before it logged in", "HbClient[", "] closed before"},
        {kCasterPort, "GET / HTTP/1.0\r\n\r\nGET / HTTP/1.0\r\n\r\nGET / HTTP/1.0\r\n\r\nGET / HTTP/1.0\r\n\r\n", true,
         "not logged in after 4 answers", "[", "]==>NtripCast"},
    };
    for (const Port& port : ports) {
        SCOPED_TRACE(port.port);
        const size_t before = RxcoreLog().size();
        {
            const auto outsider = ConnectTo(port.port);
            ASSERT_TRUE(outsider);
            outsider->Send(port.request);
            if (port.closedByServer) {
                EXPECT_TRUE(outsider->WaitClosed()) << "closed after its fourth answer";
            }
        }
        ASSERT_TRUE(WaitForLog(port.end));
        EXPECT_EQ("<zzz NG Unsupported.", AckOf(*book, "zzz"));
        ASSERT_TRUE(testkit::WaitUntil([&] {
            return RxcoreLog().find("[ACK]: <zzz NG Unsupported.", before) != std::string::npos;
        })) << "the logged-in field book's lines are whole";
        const std::string grown = RxcoreLog().substr(before);
        const int id = NumberBetween(grown, port.idBefore, port.idAfter);
        ASSERT_NE(-1, id) << grown;
        const std::regex naming(R"((\[|=|id: |callback: ))" + std::to_string(id) + R"(\b)");
        const auto lines =
            std::distance(std::sregex_iterator(grown.begin(), grown.end(), naming), std::sregex_iterator());
        const size_t requests = testkit::CountOf(grown, "[" + std::to_string(id) + "]==>NtripCast");
        EXPECT_EQ(1, lines - static_cast<long>(requests)) << grown;
        for (const char* own :
             {"connection request", "add to list", "remove from list", "disconnect by client", "close fd", "destroy",
              "TCP Disconnected.", "Io add to new list", "from monitor", "<dev-12>", "Basebub"}) {
            EXPECT_EQ(std::string::npos, grown.find(own)) << own << " in\n" << grown;
        }
    }
}

// One outsider's flood at one port, and a refusal at another.
struct FloodCase {
    const char* name;
    int floodedPort;
};

void PrintTo(const FloodCase& c, std::ostream* out) { *out << c.name; }

class FloodAtOnePort : public FieldBookSandbox, public testing::WithParamInterface<FloodCase> {
protected:
    // One round of the flood: requests at the caster, a wrong login at the
    // field-book port (over one connection), each round once the last was
    // answered.
    void Flood(std::unique_ptr<FieldBookClient>& outsider, int round) {
        if (GetParam().floodedPort == kCasterPort) {
            if ((outsider = ConnectTo(kCasterPort))) {
                outsider->Send("GET / HTTP/1.0\r\n\r\nGET / HTTP/1.0\r\n\r\nGET / HTTP/1.0\r\n\r\n");
                outsider->WaitClosed(100ms);
            }
        } else if (outsider || (outsider = Connect())) {
            AckOf(*outsider, "version " + std::to_string(round));
        }
    }
};

// While an outsider spends the budget of one server, the refusals at
// another are logged: the operator's wrong login at the field-book port
// during a flood of requests at the caster, and a rover's wrong password at
// the caster during a flood of wrong logins at the field-book port.
TEST_P(FloodAtOnePort, LeavesTheRefusalsAtAnotherInTheLog) {
    ConfigureCaster();
    ASSERT_TRUE(Start()) << testkit::ReadFile(output / "rxcore.txt");
    ASSERT_TRUE(WaitForLog("Ntrip Cast Open succeed."));
    std::atomic<int> rounds{0};
    const std::jthread flood([&](const std::stop_token& stop) {
        std::unique_ptr<FieldBookClient> outsider;
        while (!stop.stop_requested()) {
            Flood(outsider, rounds++);
        }
    });
    ASSERT_TRUE(testkit::WaitUntil([&] { return rounds > 100; }, 60s)) << "more lines than the budget holds";
    if (GetParam().floodedPort == kCasterPort) {
        const auto operatorBook = Connect();
        ASSERT_TRUE(operatorBook);
        EXPECT_EQ("<version-12345 NG Auth Failed", AckOf(*operatorBook, "version 12345"));
        EXPECT_TRUE(WaitForLog("Auth Check Failure.")) << "the operator's refused login";
    } else {
        const auto rover = ConnectTo(kCasterPort);
        ASSERT_TRUE(rover);
        EXPECT_EQ("HTTP/1.0 401 Unauthorized",
                  CasterAnswer(*rover, "GET /BASE HTTP/1.0\r\nAuthorization: Basic dTp3cm9uZw==\r\n\r\n"));
        EXPECT_TRUE(WaitForLog("NtripCast==>: HTTP/1.0 401 Unauthorized")) << "the rover's refused request";
    }
}

INSTANTIATE_TEST_SUITE_P(FieldBookSandbox, FloodAtOnePort,
                         testing::Values(FloodCase{"AtTheCaster", kCasterPort},
                                         FloodCase{"AtTheFieldBookPort", kFieldBookPort}),
                         [](const testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

// Sends one block over a connection again and again, without pause and
// without reading what comes back, until it goes out of scope.
class Flooding {
public:
    Flooding(int fd, std::string block) : thread_([this, fd, block = std::move(block)] { Run(fd, block); }) {}
    ~Flooding() {
        stop_ = true;
        thread_.join();
    }
    Flooding(const Flooding&) = delete;
    Flooding& operator=(const Flooding&) = delete;

    size_t Sent() const { return sent_; }

private:
    void Run(int fd, const std::string& block) {
        size_t at = 0;
        while (!stop_) {
            const ssize_t n = commands_test::SendSome(fd, std::string_view(block).substr(at));
            if (n < 0) {
                return;
            }
            sent_ += static_cast<size_t>(n);
            at = (at + static_cast<size_t>(n)) % block.size();
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<size_t> sent_{0};
    std::thread thread_;  // last: it starts once the rest stands
};

// Whose commands meet the flood, and what the connection that never logs
// in floods the Wi-Fi port with.
enum class OperatorLink { kWifi, kSerial };
enum class Flooder { kStranger, kAuxiliaryDevice };
enum class FloodOf { kCommandLines, kCorrections };

// About 64 KiB of what a flooder sends, as one block.
std::string FloodBlock(FloodOf flood) {
    const std::string unit =
        flood == FloodOf::kCommandLines ? std::string("junk\r\n") : testkit::Rtcm3MsmFrame(1074, 100.0, 13);
    std::string block;
    while (block.size() < (size_t{64} << 10)) {
        block += unit;
    }
    return block;
}

struct CrowdCase {
    const char* name;
    OperatorLink link;
    Flooder flooder;
    FloodOf flood;
};

class CrowdedOut : public FieldBookSandbox, public testing::WithParamInterface<CrowdCase> {
protected:
    // The logged-in operator: the field book on the Wi-Fi port, or on the
    // serial port in field-book mode (its pseudo-terminal held by serialLine).
    std::unique_ptr<FieldBookClient> Operator() {
        if (GetParam().link == OperatorLink::kWifi) {
            return LoggedIn();
        }
        auto serial = StartWithSerialFieldBook(serialLine);
        if (serial) {
            EXPECT_EQ("<version-1 OK", AckOf(*serial, "version 1"));
        }
        return serial;
    }

    testkit::PtyPair serialLine;
};

// One connection cannot crowd out another's commands: a connection that
// never logs in (a stranger, or the auxiliary device) floods the Wi-Fi port
// without pause while the logged-in operator asks for the disk usage again
// and again. Every request is answered, no queue is emptied, and the
// flood's command lines cost the log no more than its budgets give, far
// below the flood's own rate.
TEST_P(CrowdedOut, AFloodFromAConnectionThatNeverLoggedInLeavesTheOperatorsCommandsAnswered) {
    const auto book = Operator();
    ASSERT_TRUE(book);
    const auto flooder = Connect("127.0.0.1");
    ASSERT_TRUE(flooder);
    if (GetParam().flooder == Flooder::kAuxiliaryDevice) {
        const std::string code = testkit::LoginCode(testkit::SandboxSsid(testkit::SandboxIdentity{}));
        ASSERT_EQ("<versionexe-" + code + " OK", AckOf(*flooder, "versionexe " + code));
    }
    const size_t before = RxcoreLog().size();
    const auto began = std::chrono::steady_clock::now();
    {
        const Flooding flood(flooder->fd(), FloodBlock(GetParam().flood));
        ASSERT_TRUE(testkit::WaitUntil([&] { return flood.Sent() > (size_t{1} << 20); }, 20s)) << "the flood is on";
        for (int request = 1; request <= 20; ++request) {
            ASSERT_EQ("<disk-show OK", AckOf(*book, "disk show")) << "request " << request << " of the operator";
        }
    }
    const std::string logged = RxcoreLog().substr(before);
    EXPECT_EQ(0U, testkit::CountOf(logged, "overflow, discard")) << "no queue was emptied for the flood";
    if (GetParam().flood == FloodOf::kCommandLines) {
        EXPECT_GT(FloodLogBound(began), logged.size()) << logged.size() << " bytes logged";
    }
}

const CrowdCase kCrowdCases[] = {
    {"StrangerLinesAtTheWifiOperator", OperatorLink::kWifi, Flooder::kStranger, FloodOf::kCommandLines},
    {"AuxiliaryLinesAtTheWifiOperator", OperatorLink::kWifi, Flooder::kAuxiliaryDevice, FloodOf::kCommandLines},
    {"StrangerCorrectionsAtTheSerialOperator", OperatorLink::kSerial, Flooder::kStranger, FloodOf::kCorrections},
};
INSTANTIATE_TEST_SUITE_P(Flood, CrowdedOut, testing::ValuesIn(kCrowdCases),
                         [](const testing::TestParamInfo<CrowdCase>& info) { return std::string(info.param.name); });

// Thousands of connections an hour: connections that never log in, each
// writing 40 lines that carry its own mark, opened by several peers at once
// while the logged-in field book's bursts of queries keep the command
// thread busy, so that newcomers have others closed for room, their lines
// still waiting, and may draw the number a closed connection held. A
// connection gets the answers to its own lines, never to another's (what
// came before its close is read after it).
TEST_F(FieldBookSandbox, NoConnectionIsAnsweredAnotherConnectionsLines) {
    const auto book = LoggedIn();
    ASSERT_TRUE(book);
    std::string queries;
    for (int i = 0; i < 1000; ++i) {
        queries += commands_test::Framed("devinfo");
    }
    const std::jthread bookReads([&](const std::stop_token& stop) {
        for (int burst = 0; !stop.stop_requested(); ++burst) {
            if (burst % 20 == 0) {
                commands_test::SendWithin(book->fd(), queries, 10s);
            }
            book->ReadUntilQuiet(50ms);
        }
    });
    constexpr int kPeers = 8;
    constexpr int kConnectionsEach = 125;
    constexpr int kLines = 40;
    std::mutex lock;
    std::vector<std::string> foreign;
    size_t fullyAnswered = 0;
    const auto peer = [&](int first) {
        for (int mark = first; mark < first + kConnectionsEach; ++mark) {
            const auto connection = Connect("127.0.0.1");
            if (!connection) {
                ADD_FAILURE() << "connection " << mark;
                return;
            }
            std::string lines;
            for (int i = 0; i < kLines; ++i) {
                lines += commands_test::Framed("m " + std::to_string(mark));
            }
            connection->Send(lines);
            const std::string own = "<m-" + std::to_string(mark) + " NG Unauthenticated.";
            int answered = 0;
            // Until closed for room, or answered in full.
            while (answered < kLines) {
                const auto item = connection->NextWhere(IsAck, 30s);
                if (!item) {
                    break;
                }
                const std::lock_guard guard(lock);
                if (item->Line() == own) {
                    ++answered;
                } else {
                    foreign.push_back(std::to_string(mark) + " got " + item->Line());
                }
            }
            const std::lock_guard guard(lock);
            fullyAnswered += answered == kLines ? 1 : 0;
        }
    };
    {
        std::vector<std::jthread> peers;
        for (int i = 0; i < kPeers; ++i) {
            peers.emplace_back(peer, i * kConnectionsEach);
        }
    }
    EXPECT_LT(0U, fullyAnswered) << "connections left open were answered in full";
    EXPECT_TRUE(foreign.empty()) << foreign.size()
                                 << " answers to another connection's lines, the first: " << foreign.front();
}

// A field book may send its login and the lines behind it in one write,
// as it does on connecting to fill its screens: every line is answered, in
// the order sent, whether the field book is on the Wi-Fi port or on the
// cable.
class LoginBurst : public FieldBookSandbox, public testing::WithParamInterface<BookLink> {};

TEST_P(LoginBurst, EveryLineBehindTheLoginIsAnsweredInOrder) {
    testkit::PtyPair cable;
    std::unique_ptr<FieldBookClient> book;
    std::string code = "1";  // the cable logs in with any code
    if (GetParam() == BookLink::kWifi) {
        ASSERT_TRUE(Start()) << testkit::ReadFile(output / "rxcore.txt");
        book = Connect();
        const testkit::SandboxIdentity unit;
        code = testkit::LoginCode(testkit::SandboxSsid(unit), unit.loginPrefix);
    } else {
        book = StartWithSerialFieldBook(cable);
    }
    ASSERT_TRUE(book);
    struct Query {
        const char* line;
        const char* ack;
    };
    const Query queries[] = {
        {"devinfo", "<devinfo OK"},     {"modemstat", "<modemstat OK"}, {"staticcfg", "<staticcfg OK"},
        {"radiocfg", "<radiocfg OK"},   {"wificfg", "<wificfg OK"},     {"mask", "<mask OK"},
        {"disk show", "<disk-show OK"}, {"datacast", "<datacast OK"},
    };
    constexpr size_t kLines = 40;
    std::string burst = "\r\nversion " + code + "\r\n";
    std::vector<std::string> expected{"<version-" + code + " OK"};
    for (size_t i = 0; i < kLines; ++i) {
        const Query& query = queries[i % std::size(queries)];
        burst += std::string(query.line) + "\r\n";
        expected.emplace_back(query.ack);
    }
    ASSERT_TRUE(book->Send(burst));
    std::vector<std::string> acks;
    while (acks.size() < expected.size()) {
        const auto ack = book->NextWhere(IsAck, 30s);
        if (!ack) {
            break;
        }
        acks.push_back(ack->Line());
    }
    EXPECT_EQ(expected, acks);
}

INSTANTIATE_TEST_SUITE_P(FieldBookSandbox, LoginBurst, testing::Values(BookLink::kWifi, BookLink::kSerial),
                         BookLinkName);

// A command line of up to 1023 characters, its line end not counted, is
// served on every link; a longer one is refused by its keyword, framed as
// the field book frames its lines or ended by a line feed alone. One that
// outgrows the link's buffer (8191 bytes) is refused once whatever bytes it
// holds, and nothing of its rest runs: letters that may begin an RTCM 2
// message where the buffer is full (a long hexadecimal value), the lead
// byte of a frame in its rest, a frame begun where the buffer is full; and
// the lines behind it are served, also when a frame that failed took its end.
class LongLine : public FieldBookSandbox, public testing::WithParamInterface<BookLink> {};

TEST_P(LongLine, ALineUpTo1023CharactersIsServedALongerOneRefused) {
    testkit::PtyPair cable;
    std::unique_ptr<FieldBookClient> book;
    if (GetParam() == BookLink::kWifi) {
        book = LoggedIn();
    } else if ((book = StartWithSerialFieldBook(cable))) {
        ASSERT_EQ("<version-1 OK", AckOf(*book, "version 1"));
    }
    ASSERT_TRUE(book);
    const std::string head = "debugcmd config FB_NOTE=";
    std::vector<std::string> expected;
    std::vector<std::string> acks;
    for (const size_t length : {999, 1000, 1023, 1024, 1100}) {
        const std::string line = head + std::string(length - head.size(), 'x');
        for (const bool framed : {true, false}) {
            ASSERT_TRUE(framed ? book->SendCommand(line) : book->Send(line + "\n"));
            const auto ack = book->NextWhere(IsAck, 30s);
            const std::string which = std::to_string(length) + (framed ? " CR LF: " : " LF: ");
            acks.push_back(which + (ack ? ack->Line() : "(nothing)"));
            expected.push_back(which + (length <= 1023 ? "<debugcmd-config OK" : "<debugcmd-config NG Line too long."));
        }
    }
    EXPECT_EQ(expected, acks);

    // Each line is followed by one the field book sends after it: the
    // answers up to that line's are the long line's and those of the lines
    // it carries behind its own end.
    const std::string save = "debugcmd config ";
    std::string hex;  // "abcdf" 1800 times
    while (hex.size() < 9000) {
        hex += "abcdf";
    }
    const struct {
        std::string lines;
        std::vector<std::string> served;  // after the refusal
    } outgrowing[] = {
        {save + std::string(9000, 'f') + "\r\n", {}},
        {save + std::string(9000, 'Y') + "\r\n", {}},
        {save + hex + "\r\n", {}},
        {save + std::string(8200, 'a') + "\xAA" + std::string(8, ' ') + "devinfo\n", {}},
        {save + std::string(8173, 'a') + "\xAA\x44" + std::string(8, ' ') + "devinfo\n", {}},
        // A binary log's lead byte that the byte after fails, and the line's
        // end, which the failed frame took: the next line is served.
        {save + std::string(9000, 'a') + "\xAA" + "x\r\ndevinfo\r\n", {"<devinfo OK"}},
    };
    std::vector<std::vector<std::string>> answers;
    std::vector<std::vector<std::string>> refusals;
    for (size_t i = 0; i < std::size(outgrowing); ++i) {
        const std::string after = "<zzz-" + std::to_string(i) + " NG Unsupported.";
        ASSERT_TRUE(book->Send(outgrowing[i].lines + commands_test::Framed("zzz " + std::to_string(i))));
        std::vector<std::string> got;
        while (got.empty() || got.back() != after) {
            const auto ack = book->NextWhere(IsAck, 30s);
            got.push_back(ack ? ack->Line() : "(nothing)");
            if (!ack) {
                break;
            }
        }
        answers.push_back(got);
        refusals.push_back({"<debugcmd-config NG Line too long."});
        refusals.back().insert(refusals.back().end(), outgrowing[i].served.begin(), outgrowing[i].served.end());
        refusals.back().push_back(after);
    }
    EXPECT_EQ(refusals, answers);
}

INSTANTIATE_TEST_SUITE_P(FieldBookSandbox, LongLine, testing::Values(BookLink::kWifi, BookLink::kSerial), BookLinkName);

// A settings page: a line saving each setting (the name, an index, a value
// of the round), behind the login line when one is given, framed as the
// field book frames its lines, in one text.
struct SettingsPageText {
    std::string burst;
    std::vector<std::string> settings;  // "NAME=value" as rtk.conf holds them
};

SettingsPageText PageOfSaves(const std::string& name, int round, int saves, const std::string& login = {}) {
    SettingsPageText page;
    if (!login.empty()) {
        page.burst = commands_test::Framed(login);
    }
    for (int i = 0; i < saves; ++i) {
        page.settings.push_back(name + "_" + std::to_string(i) + "=r" + std::to_string(round) + "s" +
                                std::to_string(i));
        page.burst += commands_test::Framed("debugcmd config " + page.settings.back());
    }
    return page;
}

// How many of the page's settings the file holds.
int StoredOf(const fs::path& conf, const SettingsPageText& page) {
    const std::string text = testkit::ReadFile(conf);
    return static_cast<int>(std::ranges::count_if(
        page.settings, [&](const std::string& setting) { return text.find("\n" + setting) != std::string::npos; }));
}

// A field book that applies a settings page and closes at once, as an app
// does when the user leaves it: every line it wrote runs, so every setting
// is in rtk.conf, whether it had logged in before or the page's first line
// logs it in. Over Wi-Fi it closes in order (FIN, then it reads what comes
// until the receiver closes too); the cable is hung up once the receiver
// has read the page.
struct SettingsPage {
    bool loginInPage;
    int saves;
};

class SettingsPageThenClose : public FieldBookSandbox, public testing::WithParamInterface<BookLink> {};

TEST_P(SettingsPageThenClose, EveryLineRunsAndIsStored) {
    const bool wifi = GetParam() == BookLink::kWifi;
    const std::vector<SettingsPage> pages =
        wifi ? std::vector<SettingsPage>{{false, 1}, {false, 10}, {false, 120}, {true, 10}}
             : std::vector<SettingsPage>{{true, 40}};
    testkit::PtyPair cable;
    std::unique_ptr<FieldBookClient> cableBook;
    if (wifi) {
        ASSERT_TRUE(Start()) << testkit::ReadFile(output / "rxcore.txt");
    } else {
        // The far end of the cable is the test's alone, so that its close
        // hangs the line up.
        fcntl(cable.master(), F_SETFD, FD_CLOEXEC);
        ASSERT_TRUE(cableBook = StartWithSerialFieldBook(cable));
    }
    const testkit::SandboxIdentity unit;
    const std::string ssid = testkit::SandboxSsid(unit);
    for (size_t page = 0; page < pages.size(); ++page) {
        const SettingsPage& p = pages[page];
        SCOPED_TRACE("page " + std::to_string(page) + ": " + std::to_string(p.saves) + " saves");
        std::unique_ptr<FieldBookClient> book = wifi ? Connect() : std::move(cableBook);
        ASSERT_TRUE(book);
        const std::string code = wifi ? testkit::LoginCode(ssid, unit.loginPrefix) : "1";
        if (!p.loginInPage) {
            ASSERT_TRUE(book->Login(ssid, unit.loginPrefix));
            ASSERT_TRUE(
                book->NextWhere([](const FieldBookItem& item) { return item.Line().rfind("#devcap", 0) == 0; }, 30s));
        }
        const SettingsPageText text =
            PageOfSaves("FB_PAGE" + std::to_string(page), 0, p.saves, p.loginInPage ? "version " + code : "");
        ASSERT_TRUE(book->Send(text.burst));
        if (wifi) {
            book->EndSending();
            EXPECT_TRUE(book->WaitClosed(30s));
        } else {
            // Hung up once the receiver has read the page: its login is
            // answered.
            ASSERT_TRUE(
                book->NextWhere([](const FieldBookItem& item) { return item.Line().rfind("<version", 0) == 0; }, 10s));
            ASSERT_TRUE(testkit::WaitUntil([&] { return cable.PendingForSlave() == 0; }, 10s));
            book.reset();
            cable.CloseMaster();
        }
        const fs::path conf = root.at("/data/misc/korvan/rtk.conf");
        EXPECT_TRUE(testkit::WaitUntil([&] { return StoredOf(conf, text) == p.saves; }, 30s))
            << StoredOf(conf, text) << " of " << p.saves << " settings stored";
    }
}

INSTANTIATE_TEST_SUITE_P(FieldBookSandbox, SettingsPageThenClose, testing::Values(BookLink::kWifi, BookLink::kSerial),
                         BookLinkName);

// An app that writes its login and a page of saves in one write and closes
// its socket at once (FIN), reading nothing: the login's answers find it
// gone (its kernel answers the first with a reset, the next write fails)
// while the rest of the page still waits in the receiver's socket, as a
// connection that has not logged in is read a few KiB at a time. The failed
// write ends only the writing: the page is read to its end and every save
// is stored, round after round (where the failure falls depends on the
// moment: before, 13 of 30 pages of 120 saves and 21 of 30 of 300 lost
// their tail, so the rounds here miss it hardly ever; a page of 10 is read
// whole at once). The reset arms the restart of the Wi-Fi for a lost link:
// the next round's page, closed before the restart or waiting behind its
// login, is still read whole. The time a round may take bounds a fault
// only: on busy cores 300 saves take a minute.
struct ClosedPage {
    int saves;
    int rounds;
};

class LoginPageClosedAtOnce : public FieldBookSandbox, public testing::WithParamInterface<ClosedPage> {};

TEST_P(LoginPageClosedAtOnce, EverySaveIsStoredEveryRound) {
    ASSERT_TRUE(Start()) << testkit::ReadFile(output / "rxcore.txt");
    const testkit::SandboxIdentity unit;
    const std::string login = "version " + testkit::LoginCode(testkit::SandboxSsid(unit), unit.loginPrefix);
    const fs::path conf = root.at("/data/misc/korvan/rtk.conf");
    const ClosedPage& p = GetParam();
    std::vector<std::string> shortRounds;  // "round: settings stored"
    for (int round = 0; round < p.rounds; ++round) {
        const auto book = Connect();
        ASSERT_TRUE(book);
        const SettingsPageText page = PageOfSaves("FB_CLOSED", round, p.saves, login);
        ASSERT_TRUE(book->Send(page.burst));
        book->Close();
        // Stored whole before the next round, as an app's user takes a
        // moment between pages.
        if (!testkit::WaitUntil([&] { return StoredOf(conf, page) == p.saves; }, 240s)) {
            shortRounds.push_back(std::to_string(round) + ": " + std::to_string(StoredOf(conf, page)));
        }
    }
    EXPECT_TRUE(shortRounds.empty()) << shortRounds.size() << " of " << p.rounds << " rounds stored fewer than "
                                     << p.saves << " saves: " << testing::PrintToString(shortRounds)
                                     << "; rxcore's lines about the connections:\n"
                                     << ConnectionLines();
}

INSTANTIATE_TEST_SUITE_P(FieldBookSandbox, LoginPageClosedAtOnce,
                         testing::Values(ClosedPage{10, 10}, ClosedPage{120, 10}, ClosedPage{300, 4}),
                         [](const testing::TestParamInfo<ClosedPage>& info) {
                             return std::to_string(info.param.saves) + "Saves";
                         });

// The field book on the cable frames every line ("\r\n" line "\r\n") and
// writes many at once: a login and 40 lines, then ten pieces of 100 lines,
// each in one write once the answers to the one before have come. The
// cable has no flow control, so the receiver reads on whatever waits: every
// line is answered, in order. An answer the field book does not take in
// time is its own loss, so no more than a piece's answers (under 3 KiB)
// wait for it, within what its terminal holds (4 KiB): none hangs on when
// the test's reader runs.
TEST_F(FieldBookSandbox, EveryFramedLineOfABurstOverTheCableIsAnsweredInOrder) {
    testkit::PtyPair cable;
    const auto book = StartWithSerialFieldBook(cable);
    ASSERT_TRUE(book);
    int mark = 0;
    for (int piece = 0; piece <= 10; ++piece) {
        const int lines = piece == 0 ? 40 : 100;
        SCOPED_TRACE("piece " + std::to_string(piece) + ", " + std::to_string(lines) + " lines");
        std::string burst = piece == 0 ? commands_test::Framed("version 1") : std::string();
        std::vector<std::string> expected;
        if (piece == 0) {
            expected.emplace_back("<version-1 OK");
        }
        for (int i = 0; i < lines; ++i) {
            const std::string field = std::to_string(++mark);
            burst += commands_test::Framed("zzz " + field);
            expected.push_back("<zzz-" + field + " NG Unsupported.");
        }
        ASSERT_TRUE(commands_test::SendWithin(book->fd(), burst, 60s)) << "the write went out";
        const std::vector<std::string> answers = NextAcks(*book, expected.size());
        const auto [wanted, got] = std::ranges::mismatch(expected, answers);
        EXPECT_TRUE(wanted == expected.end() && got == answers.end())
            << answers.size() << " answers; the first that differs, " << wanted - expected.begin() << ": "
            << (wanted != expected.end() ? *wanted : "(none)") << " / " << (got != answers.end() ? *got : "(none)");
    }
}

TEST_F(FieldBookSandbox, TheSerialFieldBookIsServedSerialswitchBeforeItLogsIn) {
    testkit::PtyPair line;
    const auto book = StartWithSerialFieldBook(line);
    ASSERT_TRUE(book);
    FieldBookClient& serial = *book;

    serial.SendCommand("serialswitch off");
    EXPECT_EQ("<serialswitch-off OK", NextLine(serial)) << "served before a login";
    serial.SendCommand("zzz");
    EXPECT_EQ("<zzz NG Unauthenticated.", NextLine(serial));
    serial.SendCommand("version 1");
    EXPECT_EQ(0U, NextLine(serial).rfind("#version,zenta,", 0));
    EXPECT_EQ("<version-1 OK", NextLine(serial)) << "the cable logs in with any code";
}

TEST_F(FieldBookSandbox, AModeLineFromTheFieldBookIsSavedAcknowledgedAndSwitches) {
    const auto client = LoggedIn();
    ASSERT_TRUE(client);

    client->SendCommand("mode base auto rtcm3 tcp 10.77.0.2 9000");
    EXPECT_TRUE(client->NextWhere([](const FieldBookItem& item) { return item.Line() == "<mode-base OK"; }));
    const std::string conf = testkit::ReadFile(root.at("/data/misc/korvan/rtk.conf"));
    for (const char* setting :
         {"WORK_MODE=1 ", "BASE_FMT=4 ", "BASE_LINK=5 ", "TCP_BADDR=10.77.0.2 ", "TCP_BPORT=9000 "}) {
        EXPECT_NE(std::string::npos, conf.find(std::string("\n") + setting)) << setting << "\n" << conf;
    }
    EXPECT_TRUE(WaitForLog("Device Mode Set to 0x1"));
}

// The switch runs on the command thread after the line that asked for it:
// the acknowledgement goes first, then, unasked, the device information of
// the new mode.
TEST_F(FieldBookSandbox, AModeSwitchIsAcknowledgedThenReportedToTheFieldBook) {
    const auto client = LoggedIn();
    ASSERT_TRUE(client);

    client->SendCommand("mode base auto rtcm3 tcp 10.77.0.2 9000");
    // Other reports may come between: the tilt state after the login, and
    // the start-up's own mode switch, which reports the mode it set when it
    // runs after the login.
    const std::vector<std::string> base = LinesThrough(*client, "#devinfo,base,");
    EXPECT_EQ(0U, base.back().rfind("#devinfo,base,", 0)) << testing::PrintToString(base);
    EXPECT_NE(base.end(), std::ranges::find(base, "<mode-base OK")) << testing::PrintToString(base);

    // The base's report may still be going on: the rover's acknowledgement
    // comes before its own report, whatever precedes it.
    client->SendCommand("mode rover tcp 10.77.0.2 9000");
    const std::vector<std::string> rover = LinesThrough(*client, "#devinfo,rover,");
    EXPECT_EQ(0U, rover.back().rfind("#devinfo,rover,tcp,", 0)) << testing::PrintToString(rover);
    const auto ack = std::ranges::find(rover, "<mode-rover OK");
    ASSERT_NE(rover.end(), ack) << testing::PrintToString(rover);
    EXPECT_TRUE(
        std::none_of(rover.begin(), ack, [](const std::string& line) { return line.rfind("#devinfo,", 0) == 0; }))
        << "no report of a switch before the line is acknowledged: " << testing::PrintToString(rover);

    ASSERT_TRUE(WaitForLog("finish set rover mode"));
    const std::string log = RxcoreLog();
    const size_t baseSet = log.find("Device Mode Set to 0x1");
    const size_t roverSet = log.find("Device Mode Set to 0x2");
    ASSERT_NE(std::string::npos, baseSet);
    ASSERT_NE(std::string::npos, roverSet);
    EXPECT_LT(baseSet, roverSet);
    EXPECT_LT(log.find("start set rover mode"), log.find("finish set rover mode"));
}

}  // namespace
