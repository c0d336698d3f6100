// The radio's paced transmit with a saturated queue at 1800 bytes/s (900
// bytes a tick), 40 steps timestamped by the far end of a pseudo-terminal
// line: bytes per step against the budget; how far step intervals stray from
// 500 ms against a bare SIGEV_THREAD timer writing the same bytes in the
// same run; CPU time of a step (thread CPU clock) against that timer's
// callback copying the same bytes and writing them once (both on the fresh
// thread each expiry gets).
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "iobase/data_msg.h"
#include "iobase/rtk_types.h"
#include "iobase/uart.h"
#include "logging/logger_helper.h"
#include "radio/radio.h"
#include "testkit/pty_pair.h"
#include "testkit/pty_tap.h"

namespace {

using namespace std::chrono_literals;

constexpr int kSpeed = 1800;
constexpr int kBudget = kSpeed / 2;
constexpr size_t kSteps = 40;
constexpr int kMessageBytes = 300;
constexpr int kBacklogBytes = 4 * kBudget;
constexpr double kPeriodMs = 500.0;
constexpr double kMinFill = 0.99;
constexpr double kExtraJitterMs = 2.0;
constexpr double kMaxCpuRatio = 2.0;

double ThreadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// The base radio at 1800 bytes/s that notes the CPU time of each step.
class BenchRadio : public CRadio {
public:
    ~BenchRadio() override { StopTimerSteps(); }
    void SetDataMode() override { _cfgmode = 0; }
    int MaxSpeed() override { return kSpeed; }
    int NewDataTimerExpireProc() override {
        const double start = ThreadCpuNs();
        const int result = CRadio::NewDataTimerExpireProc();
        const double spent = ThreadCpuNs() - start;
        const std::lock_guard lock(_mutex);
        _cpuNs.push_back(spent);
        return result;
    }
    std::vector<double> CpuNs() {
        const std::lock_guard lock(_mutex);
        return _cpuNs;
    }

private:
    std::mutex _mutex;
    std::vector<double> _cpuNs;
};

// The reference: a bare SIGEV_THREAD timer with the same period that copies
// a step's bytes out of queued messages into a buffer and writes them once
// into its own line, noting the CPU time of that work.
class BareTimer {
public:
    explicit BareTimer(const testkit::PtyPair& line) : _fd(::open(line.slavePath().c_str(), O_RDWR | O_NOCTTY)) {
        const std::string bytes(kMessageBytes, 'r');
        for (int i = 0; i < kBudget / kMessageBytes; ++i) {
            _messages.push_back(std::make_shared<CDataMsg>(bytes.data(), kMessageBytes, DATA_TYPE_RTCM3, 0, 0));
        }
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD;
        event.sigev_notify_function = Expire;
        event.sigev_value.sival_ptr = this;
        timer_create(CLOCK_MONOTONIC, &event, &_timer);
    }
    ~BareTimer() {
        timer_delete(_timer);
        std::this_thread::sleep_for(50ms);
        ::close(_fd);
    }
    // Half a period after the radio's ticks: SIGEV_THREAD threads of all
    // timers are started by one helper thread.
    void Start() {
        const itimerspec setting{{0, 500'000'000}, {0, 500'000'000}};
        timer_settime(_timer, 0, &setting, nullptr);
    }

    std::vector<double> CpuNs() {
        const std::lock_guard lock(_mutex);
        return _cpuNs;
    }

private:
    static void Expire(sigval value) {
        auto* self = static_cast<BareTimer*>(value.sival_ptr);
        const double start = ThreadCpuNs();
        int len = 0;
        for (const auto& msg : self->_messages) {
            std::memcpy(self->_buffer + len, msg->GetBuff(), static_cast<size_t>(msg->Size()));
            len += msg->Size();
        }
        [[maybe_unused]] const ssize_t n = ::write(self->_fd, self->_buffer, static_cast<size_t>(len));
        const double spent = ThreadCpuNs() - start;
        const std::lock_guard lock(self->_mutex);
        self->_cpuNs.push_back(spent);
    }

    int _fd;
    timer_t _timer{};
    std::vector<std::shared_ptr<CDataMsg>> _messages;
    char _buffer[2048] = {};
    std::mutex _mutex;
    std::vector<double> _cpuNs;
};

struct StepFigures {
    double minFill;
    double meanFill;
    double p99DeviationMs;
};

StepFigures Measure(const testkit::PtyTap& tap) {
    std::vector<testkit::PtyTap::Chunk> bursts = tap.Bursts(100ms);
    bursts.resize(std::min(bursts.size(), kSteps));
    StepFigures figures{1.0, 0.0, 0.0};
    std::vector<double> deviations;
    for (size_t i = 0; i < bursts.size(); ++i) {
        const double fill = static_cast<double>(bursts[i].bytes.size()) / kBudget;
        figures.minFill = std::min(figures.minFill, fill);
        figures.meanFill += fill / static_cast<double>(bursts.size());
        if (i > 0) {
            const std::chrono::duration<double, std::milli> interval = bursts[i].at - bursts[i - 1].at;
            deviations.push_back(std::fabs(interval.count() - kPeriodMs));
        }
    }
    std::sort(deviations.begin(), deviations.end());
    if (!deviations.empty()) {
        const auto index = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(deviations.size()))) - 1;
        figures.p99DeviationMs = deviations[index];
    }
    return figures;
}

}  // namespace

int main() {
    logger_helper logger(RTK_LOG_NAME);
    logger.Init(nullptr, 0, 0, logger_helper::OUT_SYNC, logger_helper::OUT_CONSOLE, logger_helper::OUT_WARN);

    testkit::PtyPair radioLine;
    testkit::PtyTap radioTap(radioLine);
    testkit::PtyPair bareLine;
    testkit::PtyTap bareTap(bareLine);

    BenchRadio radio;
    auto* uart = new CUart(radioLine.slavePath());
    uart->Open();
    radio.SetDataIo(uart);
    radio.SetDataMode();
    BareTimer bare(bareLine);

    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        const std::string bytes(kMessageBytes, 'q');
        while (feeding) {
            while (radio.GetPacingState().waittowrite < kBacklogBytes) {
                std::shared_ptr<CDataMsg> msg =
                    std::make_shared<CDataMsg>(bytes.data(), kMessageBytes, DATA_TYPE_RTCM3, 0, 0);
                radio.SendDataMsg(msg);
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    radio.StartTransmit();
    bare.Start();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (radioTap.Bursts(100ms).size() <= kSteps && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    radio.StopTransmit();
    feeding = false;
    feeder.join();

    const StepFigures ours = Measure(radioTap);
    const StepFigures reference = Measure(bareTap);
    const double ourCpu = Median(radio.CpuNs());
    const double referenceCpu = Median(bare.CpuNs());

    std::printf("radio pacing at %d B/s, %zu steps\n", kSpeed, kSteps);
    std::printf("  bytes per step / budget   min %.3f  mean %.3f  (target >= %.2f) %s\n", ours.minFill, ours.meanFill,
                kMinFill, ours.minFill >= kMinFill ? "ok" : "OVER");
    std::printf("  p99 interval deviation    ours %.2f ms   bare SIGEV_THREAD timer %.2f ms  (target <= +%.0f ms) %s\n",
                ours.p99DeviationMs, reference.p99DeviationMs, kExtraJitterMs,
                ours.p99DeviationMs <= reference.p99DeviationMs + kExtraJitterMs ? "ok" : "OVER");
    std::printf(
        "  CPU per step              ours %.1f us   copy and one write %.1f us   ratio %.2f (target <= %.1f) %s\n",
        ourCpu / 1000.0, referenceCpu / 1000.0, ourCpu / referenceCpu, kMaxCpuRatio,
        ourCpu <= kMaxCpuRatio * referenceCpu ? "ok" : "OVER");
    return 0;
}
