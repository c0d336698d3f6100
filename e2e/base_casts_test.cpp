// Scenario 5: a base's corrections at its outputs. The launcher's simulated
// board puts out MSM and station messages every second; our caster serves
// them to an NTRIP client (RTKLIB's str2str) and the TCP cast to a TCP
// client (str2str too); base link 7 is the field book's.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "controller_test/configure.h"
#include "e2e_sandbox.h"
#include "scenario_lines.h"
#include "testkit/peer_runner.h"
#include "testkit/run_program.h"
#include "testkit/sandbox_root.h"

using namespace std::chrono_literals;

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kCasterPort = 2102;
constexpr int kCastPort = 9200;

// Whole RTCM 3 frames (preamble, reserved bits zero, length) in a stream,
// back to back or with other items (NMEA, reports) between them: a frame
// counts when the byte after it ends the stream or starts an item.
size_t WholeFrames(const std::string& bytes) {
    size_t frames = 0;
    for (size_t at = bytes.find('\xD3'); at != std::string::npos; at = bytes.find('\xD3', at + 1)) {
        if (at + 3 > bytes.size() || (static_cast<unsigned char>(bytes[at + 1]) & 0xFC) != 0) {
            continue;
        }
        const size_t end = at + 6 +
                           ((static_cast<size_t>(static_cast<unsigned char>(bytes[at + 1]) & 0x03) << 8) |
                            static_cast<unsigned char>(bytes[at + 2]));
        if (end <= bytes.size() &&
            (end == bytes.size() || std::string_view("\xD3$#<").find(bytes[end]) != std::string_view::npos)) {
            ++frames;
            at = end - 1;
        }
    }
    return frames;
}

class E2eBaseCasts : public E2eSandbox {
protected:
    testkit::PeerProgram& Peer(const std::vector<std::string>& argv, const std::string& name) {
        return *peers.emplace_back(std::make_unique<testkit::PeerProgram>(argv, output / (name + ".txt")));
    }

    static std::string Exchange(testkit::FieldBookClient& client, const std::string& line) {
        client.SendCommand(line);
        return NextAck(client);
    }

    // Runs iproute2's ip or tc on the scenario's network (the namespace is
    // the test's own); true when it succeeded.
    bool NetTool(const std::string& tool, const std::vector<std::string>& arguments) const {
        const char* path = std::getenv("PATH");
        std::vector<std::string> command{
            testkit::FindOnPath(tool, std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin").string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const fs::path said = output / (tool + ".txt");
        const int status = testkit::RunProgram(command, said);
        EXPECT_EQ(0, status) << tool << " " << testing::PrintToString(arguments) << ": " << testkit::ReadFile(said);
        return status == 0;
    }

    std::vector<std::unique_ptr<testkit::PeerProgram>> peers;
};

TEST_F(E2eBaseCasts, TheBoardsCorrectionsReachOurCastersNtripClientAndTheTcpCastClient) {
    ASSERT_GT(Start(), 0) << testkit::ReadFile(output / "rxcore.txt");
    const auto client = LoggedIn();
    ASSERT_TRUE(client);
    ASSERT_TRUE(WaitForLog("GNSS Initialized with uart: /dev/ttyHS3.")) << RxcoreLog();

    EXPECT_EQ("<datacast-ntripcast OK", Exchange(*client, "datacast ntripcast on 2102 BASE u pw1"));
    EXPECT_EQ("<datacast-tcpcast OK", Exchange(*client, "datacast tcpcast on 9200"));
    EXPECT_EQ("<datacast-diff OK", Exchange(*client, "datacast diff on"));
    EXPECT_EQ("<mode-base OK", Exchange(*client, "mode base auto rtcm3 pda"));

    const fs::path roverFile = output / "rover.rtcm";
    const fs::path castFile = output / "cast.rtcm";
    const std::string wlan = testkit::kSandboxWlanAddress;
    ASSERT_TRUE(Peer({"str2str", "-in", "ntrip://u:pw1@" + wlan + ":" + std::to_string(kCasterPort) + "/BASE", "-out",
                      "file://" + roverFile.string()},
                     "rover")
                    .started())
        << "str2str (Debian package rtklib) is needed";
    Peer(
        {"str2str", "-in", "tcpcli://" + wlan + ":" + std::to_string(kCastPort), "-out", "file://" + castFile.string()},
        "cast");
    const auto frames = [](const fs::path& file) { return WholeFrames(testkit::ReadFile(file)); };
    EXPECT_TRUE(testkit::WaitUntil([&] { return frames(roverFile) >= 4; }, 60s))
        << testkit::ReadFile(output / "rover.txt") << RxcoreLog();
    EXPECT_TRUE(testkit::WaitUntil([&] { return frames(castFile) >= 4; }, 60s))
        << testkit::ReadFile(output / "cast.txt");

    // Link 7: the logged-in field book gets the frames among its NMEA; a
    // field book that did not log in gets none. It connects from the same
    // address but never logs in, so the first keeps its session.
    // Raw bytes: the item reader would hold the frames behind a '$' or
    // '#' among them, waiting for a line end.
    std::string received;
    EXPECT_TRUE(testkit::WaitUntil(
        [&] {
            received += client->ReadBytes(4096, 1s);
            return WholeFrames(received) >= 4;
        },
        60s))
        << "the logged-in field book got " << received.size()
        << " bytes: " << testing::PrintToString(received.substr(0, 200));
    const auto stranger = Connect();
    ASSERT_TRUE(stranger);
    EXPECT_EQ(std::nullopt, stranger->Next(5s)) << "nothing for a field book not logged in";

    EXPECT_TRUE(Stopped());
}

// The caster command stores its mount point and login in rtk.conf: a
// restarted base serves rovers with them before any field book sends it
// again.
TEST_F(E2eBaseCasts, ARestartedBaseServesRoversWithTheStoredCasterLogin) {
    ASSERT_GT(Start(), 0) << testkit::ReadFile(output / "rxcore.txt");
    {
        const auto client = LoggedIn();
        ASSERT_TRUE(client);
        EXPECT_EQ("<datacast-ntripcast OK", Exchange(*client, "datacast ntripcast on 2102 BASE u pw1"));
        EXPECT_EQ("<datacast-diff OK", Exchange(*client, "datacast diff on"));
    }
    EXPECT_EQ(0, Terminate(Pid(), *launcher));

    ASSERT_GT(Start("rxcore-again"), 0) << testkit::ReadFile(output / "rxcore-again.txt");
    const auto client = LoggedIn();
    ASSERT_TRUE(client);
    EXPECT_EQ("<mode-base OK", Exchange(*client, "mode base auto rtcm3 pda"));
    const fs::path roverFile = output / "rover.rtcm";
    ASSERT_TRUE(Peer({"str2str", "-in",
                      "ntrip://u:pw1@" + std::string(testkit::kSandboxWlanAddress) + ":" + std::to_string(kCasterPort) +
                          "/BASE",
                      "-out", "file://" + roverFile.string()},
                     "rover")
                    .started())
        << "str2str (Debian package rtklib) is needed";
    EXPECT_TRUE(testkit::WaitUntil([&] { return WholeFrames(testkit::ReadFile(roverFile)) >= 4; }, 60s))
        << testkit::ReadFile(output / "rover.txt") << testkit::ReadFile(output / "rxcore-again.txt");
    EXPECT_EQ(0, Terminate(Pid(), *launcher));
}

// A field book and a rover whose hosts leave the network without closing
// (the sandbox network drops every packet) are given up after the peer
// timeout, 3 s here: the field book's loss is a lost link, and its
// operator logs in again from another address. Before that a slow link
// (16 kbit/s) carries both for twice the peer timeout and cuts neither.
TEST_F(E2eBaseCasts, PeersGoneFromTheNetworkAreGivenUpWhileSlowOnesStay) {
    controller_test::Configure({{"PEER_TIMEOUT", "3"}});
    ASSERT_GT(Start(), 0) << testkit::ReadFile(output / "rxcore.txt");
    const auto client = LoggedIn();
    ASSERT_TRUE(client);
    EXPECT_EQ("<datacast-ntripcast OK", Exchange(*client, "datacast ntripcast on 2102 BASE u pw1"));
    int roverFd = -1;
    ASSERT_TRUE(testkit::WaitUntil(
        [&] { return (roverFd = testkit::ConnectTcp(testkit::kSandboxWlanAddress, kCasterPort)) >= 0; }, 20s));
    testkit::FieldBookClient rover(roverFd);
    rover.Send("GET /BASE HTTP/1.0\r\nAuthorization: Basic dTpwdzE=\r\n\r\n");
    ASSERT_EQ("ICY 200 OK\r\n", rover.ReadBytes(12, 10s));

    // The sandbox network's packets go through lo: Ethernet-sized, at 16 kbit/s.
    ASSERT_TRUE(NetTool("ip", {"link", "set", "dev", "lo", "mtu", "1500"}));
    ASSERT_TRUE(NetTool(
        "tc", {"qdisc", "add", "dev", "lo", "root", "tbf", "rate", "16kbit", "burst", "1600", "latency", "1s"}));
    const auto slowUntil = std::chrono::steady_clock::now() + 6s;
    size_t received = 0;
    while (std::chrono::steady_clock::now() < slowUntil) {
        received += client->ReadBytes(4096, 500ms).size();
    }
    EXPECT_GT(received, 0U) << "the field book's data went on";
    EXPECT_EQ("<zzz NG Unsupported.", Exchange(*client, "zzz"));
    EXPECT_FALSE(rover.WaitClosed(100ms));

    ASSERT_TRUE(NetTool("tc", {"qdisc", "replace", "dev", "lo", "root", "blackhole"}));
    EXPECT_TRUE(testkit::WaitUntil([&] { return RxcoreLog().find("wifi close time = ") != std::string::npos; }, 30s))
        << "the field book is given up as a lost link";
    ASSERT_TRUE(NetTool("tc", {"qdisc", "del", "dev", "lo", "root"}));
    for (testkit::FieldBookClient* gone : {client.get(), &rover}) {
        gone->Send("\r\nzzz\r\n");
        EXPECT_TRUE(gone->WaitClosed(10s)) << "its connection is no more";
    }
    testkit::FieldBookClient back(testkit::kSandboxWlanAddress, kFieldBookPort, "127.0.0.1");
    const testkit::SandboxIdentity unit;
    back.Login(testkit::SandboxSsid(unit), unit.loginPrefix);
    EXPECT_TRUE(
        back.NextWhere([](const testkit::FieldBookItem& item) { return item.Line().starts_with("#devcap"); }, 20s))
        << RxcoreLog();
    EXPECT_TRUE(Stopped());
}

}  // namespace
}  // namespace e2e
