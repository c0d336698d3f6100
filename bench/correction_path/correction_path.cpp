// A rover's correction path: frames a caster writes go through the NTRIP
// client, the stream parser, the controller's Net worker and procDiffData
// into the board's data line. The reference, in the same run: a thread that
// relays a socket into a pseudo-terminal with plain read and write calls.
// Frames go out one at a time, alternately to each path; a frame's latency
// runs from the caster's write to the arrival of its last byte at the far
// end of the line. Each side's best round counts, as the least disturbed by
// the other work of a shared machine.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_compare.h"
#include "config/rtk_cfg.h"
#include "config/sqlite_store.h"
#include "controller/korvan_rtk.h"
#include "controller_test/controller_probe.h"
#include "gnss/gnss_imp.h"
#include "iobase/uart.h"
#include "logging/logger_helper.h"
#include "net/ntrip_client.h"
#include "taskkit/unique_fd.h"
#include "testkit/peer_runner.h"
#include "testkit/pty_pair.h"
#include "testkit/pty_tap.h"
#include "testkit/rtcm3_msm_frame.h"
#include "testkit/sandbox_root.h"
#include "testkit/tcp_peers.h"
#include "testkit/temp_dir.h"
#include "testkit/wait_until.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 3;
constexpr int kFramesPerRound = 400;
constexpr int kFrames = kRounds * kFramesPerRound;
// The first frames of a round are not counted.
constexpr int kWarmUpFrames = 10;
constexpr size_t kFrameBytes = 160;
// Between a frame to one path and the next frame to the other.
constexpr auto kSpacing = 2ms;
constexpr double kTargetExtraMs = 2.0;
// The maker's caster service link: an NTRIP request without GGA.
constexpr int kRoverLink = 2;

// A plain relay: what the caster writes to its socket goes into the line.
class SocketToLineRelay {
public:
    SocketToLineRelay(int casterPort, const testkit::PtyPair& line)
        : socket_(testkit::ConnectTcp("127.0.0.1", casterPort)),
          line_(::open(line.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (!socket_ || !line_) {
            throw std::runtime_error("the relay cannot open its socket or line");
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~SocketToLineRelay() {
        ::shutdown(socket_.get(), SHUT_RDWR);
        thread_.join();
    }

private:
    void Run() {
        char buffer[4096];
        for (ssize_t n; (n = ::read(socket_.get(), buffer, sizeof buffer)) > 0;) {
            if (!aht::WriteAll(line_.get(), buffer, static_cast<size_t>(n))) {
                return;
            }
        }
    }

    aht::UniqueFd socket_;
    aht::UniqueFd line_;
    std::thread thread_;
};

// A rover controller whose NTRIP client takes the caster's frames to a
// board on the line.
class RoverPath {
public:
    RoverPath(int casterPort, const testkit::PtyPair& line, const testkit::SysRoot& root) {
        testkit::BuildSandboxRoot(root.path());
        CRtkCfg* const cfg = CRtkCfg::GetInstance();
        cfg->PutCfg("KVNNET_RADDR", "127.0.0.1");
        cfg->PutCfg("KVNNET_RPORT", std::to_string(casterPort));
        cfg->PutCfg("KVNNET_BASEID", "00001234");
        cfg->Flush();
        cfg->UpdateCache();
        NtripCfg_t credentials{"kcs", "127.0.0.1:" + std::to_string(casterPort), "", "u", "p"};
        CSQLite::GetInstance()->UpdateNtripCfg(credentials);

        probe_.rtkCfg() = cfg;
        probe_.sqlite() = CSQLite::GetInstance();
        auto board = std::make_shared<CGnssImp>(root.path().string());
        auto port = std::make_unique<CUart>(line.slavePath());
        port->Open();
        board->SetDataIo(port.release());
        probe_.gnss().store(board);
        probe_.workMode() = WORK_MODE_ROVER;
        probe_.gnssBoard() = 0;
        probe_.roverLink() = kRoverLink;
        probe_.InitThreadNameMap();
        controller_.Start(0);
        probe_.initNtripCli(kRoverLink);
        const bool streaming = testkit::WaitUntil([&] {
            const auto client = probe_.ntripClient().load();
            return client && client->GetStat() == NTRIP_STAT_STREAMING;
        });
        if (!streaming) {
            throw std::runtime_error("the rover's NTRIP client does not stream");
        }
    }
    ~RoverPath() {
        controller_.Stop();
        probe_.ntripClient().store(nullptr);
        probe_.gnss().store(nullptr);
    }

private:
    CKorvanRTK controller_;
    ControllerProbe probe_{controller_};
};

// When the last byte of each frame arrived, from the line's chunks.
std::vector<Clock::time_point> FrameArrivals(const testkit::PtyTap& tap) {
    std::vector<Clock::time_point> arrivals;
    size_t bytes = 0;
    for (const auto& chunk : tap.Chunks()) {
        bytes += chunk.bytes.size();
        while ((arrivals.size() + 1) * kFrameBytes <= bytes) {
            arrivals.push_back(chunk.at);
        }
    }
    return arrivals;
}

struct Latency {
    double p50Ms;
    double p99Ms;
};

// The latencies of one round's frames, past its warm-up.
Latency Measure(const std::vector<Clock::time_point>& sent, const std::vector<Clock::time_point>& arrived, int round) {
    std::vector<double> ms;
    for (int i = round * kFramesPerRound + kWarmUpFrames; i < (round + 1) * kFramesPerRound; ++i) {
        const auto frame = static_cast<size_t>(i);
        ms.push_back(std::chrono::duration<double, std::milli>(arrived.at(frame) - sent.at(frame)).count());
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double share) {
        return ms[static_cast<size_t>(std::ceil(share * static_cast<double>(ms.size()))) - 1];
    };
    return {at(0.50), at(0.99)};
}

// The round with the lowest p99.
Latency Best(const std::vector<Clock::time_point>& sent, const std::vector<Clock::time_point>& arrived) {
    Latency best{0, std::numeric_limits<double>::max()};
    for (int round = 0; round < kRounds; ++round) {
        if (const Latency latency = Measure(sent, arrived, round); latency.p99Ms < best.p99Ms) {
            best = latency;
        }
    }
    return best;
}

void Run() {
    std::vector<std::string> frames;
    for (int i = 0; i < kFrames; ++i) {
        frames.push_back(testkit::Rtcm3MsmFrame(1074, 100.0 + i, kFrameBytes));
    }
    testkit::ScriptedCaster roverCaster(testkit::CasterScript{.reply = "ICY 200 OK\r\n"});
    testkit::ScriptedCaster relayCaster;
    testkit::PtyPair roverLine;
    testkit::PtyPair relayLine;
    testkit::PtyTap roverTap(roverLine);
    testkit::PtyTap relayTap(relayLine);
    // Kept for the process: the settings store writes into it at exit.
    static const testkit::SysRoot root;
    RoverPath rover(roverCaster.port(), roverLine, root);
    SocketToLineRelay relay(relayCaster.port(), relayLine);
    if (!relayCaster.WaitForAccepted(1)) {
        throw std::runtime_error("the relay did not connect");
    }

    std::vector<Clock::time_point> roverSent;
    std::vector<Clock::time_point> relaySent;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (i % kFramesPerRound == 0) {
            std::this_thread::sleep_for(200ms);
        }
        roverSent.push_back(Clock::now());
        roverCaster.Send(frames[i]);
        std::this_thread::sleep_for(kSpacing);
        relaySent.push_back(Clock::now());
        relayCaster.Send(frames[i]);
        std::this_thread::sleep_for(kSpacing);
    }
    const size_t total = frames.size() * kFrameBytes;
    if (!roverTap.WaitForBytes(total, 10s) || !relayTap.WaitForBytes(total, 10s)) {
        throw std::runtime_error("frames were lost: " + std::to_string(roverTap.Bytes().size()) + " and " +
                                 std::to_string(relayTap.Bytes().size()) + " of " + std::to_string(total) + " bytes");
    }
    if (roverTap.Bytes() != relayTap.Bytes()) {
        throw std::runtime_error("the board line got other bytes than the caster wrote");
    }
    const Latency ours = Best(roverSent, FrameArrivals(roverTap));
    const Latency reference = Best(relaySent, FrameArrivals(relayTap));
    const double extra = ours.p99Ms - reference.p99Ms;
    std::printf("correction path, caster to board line: %d frames of %zu bytes, best of %d rounds\n",
                kFramesPerRound - kWarmUpFrames, kFrameBytes, kRounds);
    std::printf("  p50 latency   ours %.3f ms   socket-to-line relay %.3f ms\n", ours.p50Ms, reference.p50Ms);
    std::printf(
        "  p99 latency   ours %.3f ms   socket-to-line relay %.3f ms   difference %+.3f ms   ratio %.2f "
        "(target difference <= %.0f ms) %s\n",
        ours.p99Ms, reference.p99Ms, extra, ours.p99Ms / reference.p99Ms, kTargetExtraMs,
        extra <= kTargetExtraMs ? "ok" : "OVER");
}

}  // namespace

int main() {
    logger_helper logger(RTK_LOG_NAME);
    logger.Init(nullptr, 0, 0, logger_helper::OUT_SYNC, logger_helper::OUT_CONSOLE, logger_helper::OUT_WARN);
    return bench::Main("bench_correction_path", Run);
}
