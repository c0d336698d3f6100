// Scenario 4: a rover on a caster. str2str is the caster at caster.test
// (the peer's address by the generated hosts file), fed on its TCP input,
// where it also relays what its rovers send (their GGA uploads); the
// corrections reach the launcher's simulated board byte for byte, and the
// link comes back after the caster was killed and started again.

#include <algorithm>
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
#include "str2str_caster.h"
#include "testkit/rtcm3_msm_frame.h"

using namespace std::chrono_literals;

namespace e2e {
namespace {

class E2eCorsRover : public E2eSandbox {
protected:
    E2eCorsRover() { usesHostNames = true; }

    void SetUp() override {
        E2eSandbox::SetUp();
        if (SetUpStopped()) {
            return;
        }
        caster.Start();
    }

    std::string AtBoard() const { return testkit::ReadFile(root.path() / "gnss_board.corrections"); }
    std::optional<std::chrono::steady_clock::time_point> StreamingBeyond(size_t known, std::chrono::seconds deadline) {
        return caster.StreamingBeyond([this] { return AtBoard().size(); }, known, deadline);
    }

    Str2strCaster caster{output / "caster.txt"};
};

TEST_F(E2eCorsRover, CasterCorrectionsReachTheBoardByteForByteAndTheLinkComesBackAfterTheCasterDies) {
    ASSERT_GT(Start(), 0) << testkit::ReadFile(output / "rxcore.txt");
    const auto client = LoggedIn();
    ASSERT_TRUE(client);
    ASSERT_TRUE(WaitForLog("GNSS Initialized with uart: /dev/ttyHS3.")) << RxcoreLog();

    client->SendCommand(Str2strCaster::kRoverLink);
    EXPECT_EQ("<roverlink-cors OK", NextAck(*client));
    client->SendCommand("mode rover cors");
    EXPECT_EQ("<mode-rover OK", NextAck(*client));

    // The rover asks for /M with the caster's user and password (str2str
    // refuses any other) once the board has a fix.
    ASSERT_TRUE(StreamingBeyond(0, 60s)) << caster.Log() << RxcoreLog();
    EXPECT_TRUE(testkit::WaitUntil([&] { return caster.Uploads().find("$GPGGA,") != std::string::npos; }, 20s))
        << "the rover's GGA at the caster: " << caster.Uploads();

    const size_t before = AtBoard().size();
    const std::string rtcm = testkit::Rtcm3MsmEpochs(0, 20);
    caster.Push(rtcm);
    ASSERT_TRUE(testkit::WaitUntil([&] { return AtBoard().size() >= before + rtcm.size(); }, 30s))
        << AtBoard().size() - before << " of " << rtcm.size();
    const std::string received = AtBoard().substr(before);
    const size_t differs = std::ranges::mismatch(received, rtcm).in1 - received.begin();
    EXPECT_EQ(0U, received.find(rtcm)) << "byte for byte; " << received.size() << " bytes, the first " << differs
                                       << " alike, then " << ::testing::PrintToString(received.substr(differs, 200));
    EXPECT_EQ(rtcm.size(), received.size()) << "nothing else";

    // Every tick reports the bytes of the link's last second; the reports
    // queued from before the link streamed come first.
    std::string report;
    const bool counted = testkit::WaitUntil(
        [&] {
            caster.Push(testkit::Rtcm3MsmEpochs(0, 1));
            report = NextReport(*client, "#rtkdata,0,");
            return std::regex_match(report, std::regex("#rtkdata,0,[1-9][0-9]*,rtcm3"));
        },
        60s);
    EXPECT_TRUE(counted) << report;

    caster.Stop();
    EXPECT_TRUE(WaitForLog("Ntrip client is closed, reset.")) << RxcoreLog();
    caster.Start();
    const auto returned = std::chrono::steady_clock::now();
    const auto streaming = StreamingBeyond(AtBoard().size(), 60s);
    ASSERT_TRUE(streaming) << RxcoreLog();
    // About 6 s in the loop; a loose bound for a loaded machine.
    EXPECT_LT(*streaming - returned, 30s);

    EXPECT_TRUE(Stopped());
}

}  // namespace
}  // namespace e2e
