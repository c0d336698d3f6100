// Scenario 4: a rover on a caster. str2str is the caster at caster.test
// (the peer's address by the generated hosts file), fed on its TCP input,
// where it also relays what its rovers send (their GGA uploads); the
// corrections reach the launcher's simulated board byte for byte, and the
// link comes back after the caster was killed and started again.

#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>

#include "e2e_sandbox.h"
#include "scenario_lines.h"
#include "taskkit/unique_fd.h"
#include "testkit/rtcm3_msm_frame.h"

using namespace std::chrono_literals;

namespace e2e {
namespace {

constexpr int kCasterPort = 2101;

class E2eCorsRover : public E2eSandbox {
protected:
    void SetUp() override {
        E2eSandbox::SetUp();
        if (IsSkipped()) {
            return;
        }
        if (!hostsRefusal.empty()) {
            GTEST_SKIP() << hostsRefusal;
        }
        StartCaster();
    }

    void StartCaster() {
        caster = std::make_unique<testkit::PeerProgram>(
            std::vector<std::string>{"str2str", "-in", "tcpsvr://:" + std::to_string(inputPort), "-out",
                                     "ntripc://u:pw1@:" + std::to_string(kCasterPort) + "/M:STR", "-b", "1"},
            output / "caster.txt");
        ASSERT_TRUE(caster->started()) << "str2str (Debian package rtklib) is needed";
        ASSERT_TRUE(caster->WaitUntilListening(kCasterPort, 20s)) << testkit::ReadFile(output / "caster.txt");
        ASSERT_TRUE(caster->WaitUntilListening(inputPort, 20s));
        input = aht::UniqueFd(testkit::ConnectTcp("127.0.0.1", inputPort));
        ASSERT_TRUE(input);
    }

    void Push(const std::string& bytes) const {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::send(input.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL));
    }

    std::string AtBoard() const { return testkit::ReadFile(root.path() / "gnss_board.corrections"); }

    // Pushes a frame every half second until the board receives anything
    // beyond `known` bytes (frames before the rover's request are lost at
    // the caster), then until nothing more arrives; when it began to
    // arrive, if it did.
    std::optional<std::chrono::steady_clock::time_point> StreamingBeyond(size_t known, std::chrono::seconds deadline) {
        int epoch = 1000;
        const bool arrived = testkit::WaitUntil(
            [&] {
                if (AtBoard().size() > known) {
                    return true;
                }
                Push(testkit::Rtcm3MsmEpochs(epoch++, 1));
                std::this_thread::sleep_for(500ms);
                return false;
            },
            deadline);
        const auto arrival = std::chrono::steady_clock::now();
        // Quiet for two seconds: the frames pushed are all in.
        size_t last = 0;
        int quiet = 0;
        testkit::WaitUntil(
            [&] {
                std::this_thread::sleep_for(500ms);
                const size_t now = AtBoard().size();
                quiet = std::exchange(last, now) == now ? quiet + 1 : 0;
                return quiet >= 4;
            },
            30s);
        return arrived ? std::optional(arrival) : std::nullopt;
    }

    // What the caster relayed from its rovers so far.
    std::string Uploads() {
        char chunk[4096];
        for (ssize_t n; (n = ::recv(input.get(), chunk, sizeof chunk, MSG_DONTWAIT)) > 0;) {
            uploaded.append(chunk, static_cast<size_t>(n));
        }
        return uploaded;
    }

    const int inputPort = testkit::FreeTcpPort();
    std::unique_ptr<testkit::PeerProgram> caster;
    aht::UniqueFd input;
    std::string uploaded;
};

TEST_F(E2eCorsRover, CasterCorrectionsReachTheBoardByteForByteAndTheLinkComesBackAfterTheCasterDies) {
    ASSERT_GT(Start(), 0) << testkit::ReadFile(output / "rxcore.txt");
    const auto client = LoggedIn();
    ASSERT_TRUE(client);
    ASSERT_TRUE(WaitForLog("GNSS Initialized with uart: /dev/ttyHS3.")) << RxcoreLog();

    // "pw1" in Base64.
    client->SendCommand("roverlink cors caster.test 2101 M u cHcx");
    EXPECT_EQ("<roverlink-cors OK", NextAck(*client));
    client->SendCommand("mode rover cors");
    EXPECT_EQ("<mode-rover OK", NextAck(*client));

    // The rover asks for /M with the caster's user and password (str2str
    // refuses any other) once the board has a fix.
    ASSERT_TRUE(StreamingBeyond(0, 60s)) << testkit::ReadFile(output / "caster.txt") << RxcoreLog();
    EXPECT_TRUE(testkit::WaitUntil([&] { return Uploads().find("$GPGGA,") != std::string::npos; }, 20s))
        << "the rover's GGA at the caster: " << uploaded;

    const size_t before = AtBoard().size();
    const std::string rtcm = testkit::Rtcm3MsmEpochs(0, 20);
    Push(rtcm);
    ASSERT_TRUE(testkit::WaitUntil([&] { return AtBoard().size() >= before + rtcm.size(); }, 30s))
        << AtBoard().size() - before << " of " << rtcm.size();
    const std::string received = AtBoard().substr(before);
    EXPECT_EQ(0U, received.find(rtcm)) << "byte for byte; " << received.size() << " bytes";
    EXPECT_EQ(rtcm.size(), received.size()) << "nothing else";

    // Every tick reports the bytes of the link's last second; the reports
    // queued from before the link streamed come first.
    std::string report;
    const bool counted = testkit::WaitUntil(
        [&] {
            Push(testkit::Rtcm3MsmEpochs(0, 1));
            report = NextReport(*client, "#rtkdata,0,");
            return std::regex_match(report, std::regex("#rtkdata,0,[1-9][0-9]*,rtcm3"));
        },
        60s);
    EXPECT_TRUE(counted) << report;

    caster->Stop();
    EXPECT_TRUE(WaitForLog("Ntrip client is closed, reset.")) << RxcoreLog();
    StartCaster();
    const auto returned = std::chrono::steady_clock::now();
    const auto streaming = StreamingBeyond(AtBoard().size(), 60s);
    ASSERT_TRUE(streaming) << RxcoreLog();
    // About 6 s in the loop; a loose bound for a loaded machine.
    EXPECT_LT(*streaming - returned, 30s);

    kill(Pid(), SIGTERM);
    EXPECT_TRUE(testkit::WaitUntil([&] { return !launcher->Running(); }, 20s));
}

}  // namespace
}  // namespace e2e
