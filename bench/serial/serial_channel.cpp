// One serial channel with its stream parser on a pseudo-terminal: bytes per
// second from the line to the router, against the bare line (the same bytes
// read from the pseudo-terminal by a plain blocking reader, without monitor
// or parser); and the latency of a frame from its write on the far end to
// SendMsg at the load of a 921600-baud port.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "iobase/kvns_parser.h"
#include "iobase/router.h"
#include "iobase/rtk_types.h"
#include "iobase/uart.h"
#include "logging/logger_helper.h"
#include "testkit/gnss_stream.h"
#include "testkit/pty_pair.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kThroughputBytes = 64 << 20;
constexpr double kTargetMBps = 50.0;
constexpr double kBaudBytesPerSecond = 92160.0;  // 921600 baud, 10 bits a byte
constexpr auto kPacedRun = std::chrono::seconds(3);
constexpr double kTargetP99Ms = 2.0;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Notes when each frame arrived, by its running number.
class TimingRouter : public CRouter {
public:
    explicit TimingRouter(size_t frames) : arrivals_(frames) {}

    int SendMsg(std::shared_ptr<CMsg> msg) override {
        const auto now = Clock::now();
        const long number = testkit::GnssFrameNumber(*msg);
        if (number >= 0 && static_cast<size_t>(number) < arrivals_.size()) {
            arrivals_[static_cast<size_t>(number)] = now;
        }
        ++count_;
        const std::lock_guard lock(mutex_);
        done_.notify_all();
        return 0;
    }

    bool WaitFor(size_t count, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        return done_.wait_for(lock, timeout, [&] { return count_ >= count; });
    }
    bool WaitAll(std::chrono::seconds timeout) { return WaitFor(arrivals_.size(), timeout); }
    const std::vector<Clock::time_point>& Arrivals() const { return arrivals_; }

private:
    std::vector<Clock::time_point> arrivals_;
    std::atomic<size_t> count_{0};
    std::mutex mutex_;
    std::condition_variable done_;
};

// A channel set up as the GNSS data port is: opened, parser and router in
// place, then watched. It is in service once the first frame came through:
// the monitor picks up a new channel after its current select.
struct Channel {
    Channel(TimingRouter& router, const testkit::GnssFrame& first) : uart(line.slavePath()) {
        uart.SetName("bench");
        uart.SetSpeed(921600);
        uart.Open();
        uart.MsgParser(new CKvnsParser(DEVT_GNSS));
        uart.MsgRouter(&router);
        uart.SetAsync(IO_WAIT_READ, true);
        line.Write(first.wire);
        router.WaitFor(1, std::chrono::seconds(5));
    }
    testkit::PtyPair line;
    CUart uart;
};

// Writes the frames after the first paced at the byte rate, noting when each
// write began.
std::vector<Clock::time_point> WritePaced(const testkit::PtyPair& line, const std::vector<testkit::GnssFrame>& frames,
                                          double bytesPerSecond) {
    std::vector<Clock::time_point> written(frames.size());
    const auto start = Clock::now();
    double sent = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
        std::this_thread::sleep_until(
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(sent / bytesPerSecond)));
        written[i] = Clock::now();  // before the write: its cost is part of the latency
        line.Write(frames[i].wire);
        sent += static_cast<double>(frames[i].wire.size());
    }
    return written;
}

// Writes the stream as fast as the line takes it, in pieces of the size a
// reader gets at most.
void WriteFlat(const testkit::PtyPair& line, std::string_view stream) {
    constexpr size_t kPiece = 65536;
    for (size_t at = 0; at < stream.size(); at += kPiece) {
        line.Write(stream.substr(at, kPiece));
    }
}

// Milliseconds from write to arrival of the frames after the first, sorted.
std::vector<double> Latencies(const std::vector<Clock::time_point>& written,
                              const std::vector<Clock::time_point>& arrived) {
    std::vector<double> latencies;
    for (size_t i = 1; i < written.size(); ++i) {
        latencies.push_back(Ms(arrived[i] - written[i]));
    }
    std::sort(latencies.begin(), latencies.end());
    return latencies;
}

double Percentile(const std::vector<double>& sorted, double p) {
    return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())))];
}

// The bare line: bytes per second a blocking reader gets from the slave.
double BareLineMBps(const std::string& stream) {
    testkit::PtyPair line;
    CUart uart(line.slavePath());  // configured as the channel is, but not watched
    uart.Open();
    std::thread reader([&] {
        std::vector<char> buffer(65536);
        for (size_t got = 0; got < stream.size();) {
            const ssize_t n = read(uart.GetHandle(), buffer.data(), buffer.size());
            if (n <= 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
    });
    const auto start = Clock::now();
    WriteFlat(line, stream);
    reader.join();
    return static_cast<double>(stream.size()) / Seconds(Clock::now() - start) / 1e6;
}

void Throughput() {
    const auto frames = testkit::MakeGnssFrames(kThroughputBytes);
    const std::string stream = testkit::Concatenate(frames);
    double oursMBps = 0;
    double bareMBps = 0;
    for (int round = 0; round < 3; ++round) {
        TimingRouter router(frames.size());
        Channel channel(router, frames.front());
        const std::string_view rest = std::string_view(stream).substr(frames.front().wire.size());
        const auto start = Clock::now();
        WriteFlat(channel.line, rest);
        if (!router.WaitAll(std::chrono::seconds(60))) {
            std::printf("frames lost\n");
            return;
        }
        const auto last = *std::max_element(router.Arrivals().begin(), router.Arrivals().end());
        oursMBps = std::max(oursMBps, static_cast<double>(rest.size()) / Seconds(last - start) / 1e6);
        bareMBps = std::max(bareMBps, BareLineMBps(stream));
    }
    std::printf("serial channel + stream parser: %8.1f MB/s (target >= %.0f) %s   bare line %8.1f MB/s   ratio %.2f\n",
                oursMBps, kTargetMBps, oursMBps >= kTargetMBps ? "ok" : "LOW", bareMBps, oursMBps / bareMBps);
}

void PacedLatency() {
    std::vector<testkit::GnssFrame> frames = testkit::MakeGnssFrames(
        static_cast<size_t>(kBaudBytesPerSecond * std::chrono::duration<double>(kPacedRun).count()));
    TimingRouter router(frames.size());
    Channel channel(router, frames.front());
    const auto written = WritePaced(channel.line, frames, kBaudBytesPerSecond);
    if (!router.WaitAll(std::chrono::seconds(30))) {
        std::printf("frames lost\n");
        return;
    }
    const auto latencies = Latencies(written, router.Arrivals());
    const double p99 = Percentile(latencies, 0.99);
    std::printf("frame latency at 921600 baud (%zu frames): p50 %.3f ms, p99 %.3f ms (target p99 < %.1f) %s\n",
                latencies.size(), Percentile(latencies, 0.50), p99, kTargetP99Ms, p99 < kTargetP99Ms ? "ok" : "OVER");
}

}  // namespace

int main() {
    // Only warnings and errors of the channel on the console.
    logger_helper logger(RTK_LOG_NAME);
    logger.Init(nullptr, 0, 0, logger_helper::OUT_SYNC, logger_helper::OUT_CONSOLE, logger_helper::OUT_WARN);
    Throughput();
    PacedLatency();
    return 0;
}
