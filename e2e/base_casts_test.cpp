// Scenario 5: a base's corrections at its outputs. The launcher's simulated
// board puts out MSM and station messages every second; our caster serves
// them to an NTRIP client (RTKLIB's str2str) and the TCP cast to a TCP
// client (str2str too); base link 7 is the field book's.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e_sandbox.h"
#include "scenario_lines.h"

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

}  // namespace
}  // namespace e2e
