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
#include <utility>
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
constexpr int kRounds = 3;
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
    // The CPU times noted since the last call.
    std::vector<double> TakeCpuNs() {
        const std::lock_guard lock(_mutex);
        return std::exchange(_cpuNs, {});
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

struct Round {
    StepFigures ours;
    StepFigures reference;
    double ourCpuNs;
    double referenceCpuNs;
};

// The radio on its line, kept for every round: a channel closed and another
// opened while the event monitor waits on the old descriptor can be closed
// by the monitor, which is not what this measures.
struct RadioOnLine {
    RadioOnLine() {
        auto* uart = new CUart(line.slavePath());
        uart->Open();
        radio.SetDataIo(uart);
        radio.SetDataMode();
    }

    testkit::PtyPair line;
    BenchRadio radio;
};

// One run of kSteps steps of the radio and a bare timer side by side.
Round RunRound(RadioOnLine& target) {
    BenchRadio& radio = target.radio;
    testkit::PtyTap radioTap(target.line);
    testkit::PtyPair bareLine;
    testkit::PtyTap bareTap(bareLine);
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
    radio.TakeCpuNs();
    radio.StartTransmit();
    bare.Start();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (radioTap.Bursts(100ms).size() <= kSteps && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    radio.StopTransmit();
    feeding = false;
    feeder.join();
    std::this_thread::sleep_for(100ms);  // the last step's bytes reach the tap
    return Round{Measure(radioTap), Measure(bareTap), Median(radio.TakeCpuNs()), Median(bare.CpuNs())};
}

}  // namespace

int main() {
    logger_helper logger(RTK_LOG_NAME);
    logger.Init(nullptr, 0, 0, logger_helper::OUT_SYNC, logger_helper::OUT_CONSOLE, logger_helper::OUT_WARN);

    // Each side's best round, as the least disturbed by the other work of a
    // shared machine; the fill of the worst.
    RadioOnLine target;
    Round best{{1.0, 1.0, 1e9}, {1.0, 1.0, 1e9}, 1e12, 1e12};
    for (int round = 0; round < kRounds; ++round) {
        const Round r = RunRound(target);
        std::printf("round %d: p99 deviation %.2f / %.2f ms, CPU %.1f / %.1f us\n", round + 1, r.ours.p99DeviationMs,
                    r.reference.p99DeviationMs, r.ourCpuNs / 1000.0, r.referenceCpuNs / 1000.0);
        best.ours.minFill = std::min(best.ours.minFill, r.ours.minFill);
        best.ours.meanFill = std::min(best.ours.meanFill, r.ours.meanFill);
        best.ours.p99DeviationMs = std::min(best.ours.p99DeviationMs, r.ours.p99DeviationMs);
        best.reference.p99DeviationMs = std::min(best.reference.p99DeviationMs, r.reference.p99DeviationMs);
        best.ourCpuNs = std::min(best.ourCpuNs, r.ourCpuNs);
        best.referenceCpuNs = std::min(best.referenceCpuNs, r.referenceCpuNs);
    }
    const StepFigures& ours = best.ours;
    const StepFigures& reference = best.reference;
    const double ourCpu = best.ourCpuNs;
    const double referenceCpu = best.referenceCpuNs;

    std::printf("radio pacing at %d B/s, %zu steps, best of %d rounds\n", kSpeed, kSteps, kRounds);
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
