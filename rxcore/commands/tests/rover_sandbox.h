#pragma once

// rxcore in the sandbox as a rover whose simulated board keeps the
// corrections it receives, and the correction streams of its peers: a
// caster's over NTRIP, a peer's marked frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "controller_test/configure.h"
#include "fieldbook_sandbox.h"
#include "iobase/rtk_types.h"
#include "taskkit/gcc12_string_warnings.h"
#include "testkit/gnss_board_sim.h"
#include "testkit/rtcm3_msm_frame.h"
#include "testkit/sandbox_run.h"
#include "testkit/slow_http_server.h"
#include "testkit/tcp_peers.h"

namespace commands_test {

using Clock = std::chrono::steady_clock;

// What the board received, run by run as it came.
class BoardIntake {
public:
    void Add(std::string_view run) {
        const std::lock_guard lock(mutex_);
        bytes_ += run;
        ends_.push_back({bytes_.size(), Clock::now()});
    }

    // When the board had received the first copy of `frame` found at or
    // after `from`, and where it ends; nothing when it never came.
    std::optional<std::pair<Clock::time_point, size_t>> Arrival(const std::string& frame, size_t from) const {
        const std::lock_guard lock(mutex_);
        const size_t at = bytes_.find(frame, from);
        if (at == std::string::npos) {
            return std::nullopt;
        }
        const size_t end = at + frame.size();
        const auto run = std::ranges::lower_bound(ends_, end, {}, &RunEnd::end);
        return std::pair{run->seen, end};
    }

    size_t Size() const {
        const std::lock_guard lock(mutex_);
        return bytes_.size();
    }

private:
    struct RunEnd {
        size_t end;
        Clock::time_point seen;
    };
    mutable std::mutex mutex_;
    std::string bytes_;
    std::vector<RunEnd> ends_;
};

// Sends marker frames of one message number, each followed by the filler
// and the pause, without reading what comes back, until stopped: a flood
// with an empty pause, an honest stream of corrections with an empty
// filler. Keeps when each marker went out.
class MarkedStream {
public:
    MarkedStream(int fd, int msgNo, std::string filler, std::chrono::milliseconds pause)
        : msgNo_(msgNo),
          filler_(std::move(filler)),
          pause_(pause),
          thread_([this, fd](std::stop_token stop) { Run(fd, stop); }) {}
    MarkedStream(const MarkedStream&) = delete;
    MarkedStream& operator=(const MarkedStream&) = delete;

    static std::string Marker(int msgNo, size_t index) {
        return testkit::Rtcm3MsmFrame(msgNo, 1000.0 + static_cast<double>(index), 40);
    }

    // Stops the stream (again: nothing to do); the send time of every
    // marker sent.
    std::vector<Clock::time_point> Stop() {
        if (thread_.joinable()) {
            thread_.request_stop();
            thread_.join();
        }
        return sent_;
    }
    size_t Sent() const { return bytes_; }

private:
    void Run(int fd, const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            const std::string block = Marker(msgNo_, sent_.size()) + filler_;
            const auto began = Clock::now();
            if (!SendAll(fd, block, stop)) {
                return;
            }
            sent_.push_back(began);
            std::this_thread::sleep_for(pause_);
        }
    }

    bool SendAll(int fd, const std::string& block, const std::stop_token& stop) {
        for (size_t at = 0; at < block.size();) {
            if (stop.stop_requested()) {
                return false;
            }
            const ssize_t n = commands_test::SendSome(fd, std::string_view(block).substr(at));
            if (n < 0) {
                return false;
            }
            at += static_cast<size_t>(n);
            bytes_ += static_cast<size_t>(n);
        }
        return true;
    }

    const int msgNo_;
    const std::string filler_;
    const std::chrono::milliseconds pause_;
    std::vector<Clock::time_point> sent_;
    std::atomic<size_t> bytes_{0};
    std::jthread thread_;  // last: it starts once the rest stands
};

// For each marker sent, in order, how late it reached the board in
// milliseconds; nothing for one that never came.
inline std::vector<std::optional<double>> MarkerArrivals(const BoardIntake& intake, int msgNo,
                                                         const std::vector<Clock::time_point>& sent) {
    std::vector<std::optional<double>> arrivals;
    size_t from = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
        const auto arrival = intake.Arrival(MarkedStream::Marker(msgNo, i), from);
        arrivals.push_back(
            arrival ? std::optional(std::chrono::duration<double, std::milli>(arrival->first - sent[i]).count())
                    : std::nullopt);
        if (arrival) {
            from = arrival->second;
        }
    }
    return arrivals;
}

// rxcore in the sandbox with the settings a test gives and the simulated
// board on its data port, keeping the corrections it receives.
class SimulatedBoardSandbox : public FieldBookSandbox {
protected:
    using Settings = std::initializer_list<std::pair<const char*, std::string>>;

    void SetUpWith(Settings settings) {
        FieldBookSandbox::SetUp();
        if (SetUpStopped()) {
            return;
        }
        std::filesystem::create_directories(root.at("/dev"));
        std::filesystem::create_symlink(board.dataPath(), root.at("/dev/ttyHS3"));
        board.StartTicking();
        controller_test::Configure(settings);
    }

    static testkit::GnssBoardSim::Options Board(BoardIntake& intake) {
        testkit::GnssBoardSim::Options options;
        options.commandLine = false;
        options.onCorrections = [&intake](std::string_view run) { intake.Add(run); };
        return options;
    }

    BoardIntake intake;
    testkit::GnssBoardSim board{Board(intake)};
};

// Numbered RTCM 3 frames a caster peer sends every 100 ms while it runs,
// with the time each went out; a frame goes again while no rover is
// connected.
class CasterStream {
public:
    static constexpr int kMarker = 1084;

    explicit CasterStream(testkit::ScriptedCaster& caster)
        : caster_(caster), thread_([this](std::stop_token stop) { Run(stop); }) {}
    CasterStream(const CasterStream&) = delete;
    CasterStream& operator=(const CasterStream&) = delete;

    size_t Sent() const {
        const std::lock_guard lock(mutex_);
        return sent_.size();
    }
    // Stops the stream; the send time of every frame sent.
    std::vector<Clock::time_point> Stop() {
        thread_.request_stop();
        if (thread_.joinable()) {
            thread_.join();
        }
        return sent_;
    }

private:
    void Run(const std::stop_token& stop) {
        for (auto due = Clock::now(); !stop.stop_requested(); due += 100ms) {
            std::this_thread::sleep_until(due);
            const auto at = Clock::now();
            if (caster_.Send(MarkedStream::Marker(kMarker, Sent()))) {
                const std::lock_guard lock(mutex_);
                sent_.push_back(at);
            }
        }
    }

    testkit::ScriptedCaster& caster_;
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> sent_;
    std::jthread thread_;  // last: it starts once the rest stands
};

// The caster's frames as rxcore's log tells them, in its own time: when it
// read each (told apart by its index) and when it wrote each into the board,
// one write a frame in the order read.
class CasterFramesLogged {
public:
    explicit CasterFramesLogged(const std::string& log) {
        const std::string channel = "<dev-" + std::to_string(DEVT_NET) + "> ";
        const std::string type = "TYPE:" + std::to_string(CasterStream::kMarker) + ",";
        std::string_view rest = log;
        while (!rest.empty()) {
            const std::string_view line = rest.substr(0, rest.find('\n'));
            rest.remove_prefix(std::min(rest.size(), line.size() + 1));
            const std::optional<long long> at = LogMillisecondOfDay(line);
            if (!at) {
                continue;
            }
            const size_t tow = line.find("tow:");
            if (tow != std::string_view::npos && line.find(channel) != std::string_view::npos &&
                line.find(type) != std::string_view::npos) {
                reads_.push_back({std::stoul(std::string(line.substr(tow + 4))) - 1000, *at});
            } else if (line.find(" data to gnss") != std::string_view::npos) {
                writes_.push_back(*at);
            }
        }
    }

    // Every frame read has been written, the frame of `index` among them.
    bool Written(size_t index) const {
        return writes_.size() >= reads_.size() &&
               std::ranges::any_of(reads_, [&](const Read& r) { return r.index == index; });
    }

    // How long rxcore took to pass each frame from the `first` on into the
    // board, in milliseconds, sorted.
    std::vector<double> PassedOn(size_t first) const {
        constexpr long long kDay = 86'400'000;
        std::vector<double> delays;
        for (size_t i = 0; i < std::min(reads_.size(), writes_.size()); ++i) {
            if (reads_[i].index >= first) {
                delays.push_back(static_cast<double>((writes_[i] - reads_[i].at + kDay) % kDay));
            }
        }
        std::ranges::sort(delays);
        return delays;
    }

private:
    struct Read {
        size_t index;
        long long at;
    };

    std::vector<Read> reads_;
    std::vector<long long> writes_;
};

// What the corrections sent from `first` on went through: lost frames, and
// the delays of the others, sorted: from the caster's write to the board's
// read (DelaysFrom with an end), which takes in how long a frame waited to
// be read, or how long rxcore took to pass each on into the board by its own
// clock (with its log).
struct CorrectionDelays {
    size_t lost = 0;
    std::vector<double> delays;

    double Median() const { return delays.empty() ? -1.0 : delays[delays.size() / 2]; }
    double P95() const { return delays.empty() ? -1.0 : delays[delays.size() * 95 / 100]; }
    double Max() const { return delays.empty() ? -1.0 : delays.back(); }
};

inline std::ostream& operator<<(std::ostream& out, const CorrectionDelays& c) {
    return out << c.delays.size() << " corrections timed, " << c.lost << " lost; delay median " << c.Median()
               << " ms, p95 " << c.P95() << " ms, max " << c.Max() << " ms";
}

inline CorrectionDelays DelaysFrom(const BoardIntake& intake, const std::vector<Clock::time_point>& sent, size_t first,
                                   size_t end = std::numeric_limits<size_t>::max()) {
    CorrectionDelays result;
    const auto arrivals = MarkerArrivals(intake, CasterStream::kMarker, sent);
    for (size_t i = first; i < std::min(end, arrivals.size()); ++i) {
        if (arrivals[i]) {
            result.delays.push_back(*arrivals[i]);
        } else {
            ++result.lost;
        }
    }
    std::ranges::sort(result.delays);
    return result;
}

inline CorrectionDelays DelaysFrom(const BoardIntake& intake, const std::vector<Clock::time_point>& sent, size_t first,
                                   const CasterFramesLogged& logged) {
    CorrectionDelays result;
    const auto arrivals = MarkerArrivals(intake, CasterStream::kMarker, sent);
    result.lost = static_cast<size_t>(
        std::count(arrivals.begin() + static_cast<std::ptrdiff_t>(first), arrivals.end(), std::nullopt));
    result.delays = logged.PassedOn(first);
    return result;
}

// rxcore in the sandbox as a rover whose corrections come over NTRIP from a
// caster peer, 10 frames a second, with an update server peer and its own
// caster open; the peers listen in its network namespace once it runs.
class NtripRoverSandbox : public SimulatedBoardSandbox {
protected:
    static constexpr int kCasterPort = 2102;
    static constexpr int kUpdatePort = 8080;
    static constexpr int kOwnCasterPort = 2101;
    // Newer than any installed version; its checksum file does not match,
    // so nothing is installed.
    static constexpr const char* kOffered = "zz9.tar";

    RX_GCC12_STRING_WARNINGS_OFF
    void SetUp() override {
        SetUpWith({{"WORK_MODE", "2"},
                   {"ROVER_LINK", "2"},
                   {"KVNNET_RADDR", "127.0.0.1"},
                   {"KVNNET_RPORT", std::to_string(kCasterPort)},
                   {"KVNNET_BASEID", "00001234"},
                   {"UPGRADE_URL", "http://127.0.0.1:" + std::to_string(kUpdatePort) + "/fw"},
                   {"NTRIPCAST_ON", "1"},
                   {"NTRIPCAST_PORT", std::to_string(kOwnCasterPort)}});
    }
    RX_GCC12_STRING_WARNINGS_ON

    // rxcore started with a field book logged in, the peers listening and
    // the caster's corrections reaching the board; false when one of them
    // did not come. The rover's first connect finds no caster yet: the
    // supervision step starts its link again within seconds.
    bool StartStreaming() {
        book = LoggedIn();
        if (!book) {
            return false;
        }
        caster.emplace(
            testkit::CasterScript{.reply = "ICY 200 OK\r\n"},
            testkit::LoopbackListener::Listening{testkit::ListenInNamespaceOf(pid, "127.0.0.1", kCasterPort)});
        update.emplace(
            testkit::LoopbackListener::Listening{testkit::ListenInNamespaceOf(pid, "127.0.0.1", kUpdatePort)});
        if (!caster->WaitForReceived("GET /ZENTA_00001234 ", 60s)) {
            ADD_FAILURE() << "the rover did not ask the caster";
            return false;
        }
        stream.emplace(*caster);
        return testkit::WaitUntil([&] { return intake.Arrival(MarkedStream::Marker(CasterStream::kMarker, 0), 0); },
                                  30s);
    }

    // The update server offers the package: its version file answered after
    // the delay, the package's bytes 2 s apart (5 bytes are held 8 s).
    void Offer(std::chrono::milliseconds versionAfter, const std::string& package = "bytes") {
        update->Serve("/fw/version.txt", {std::string(kOffered) + "\n", versionAfter});
        update->Serve("/fw/zz9.md5", {"0123456789abcdef0123456789abcdef  zz9.tar\n"});
        update->Serve("/fw/zz9.tar", {package, 0ms, 2s});
    }

    // The stream stopped once the frames sent `after` have had time to
    // arrive: the corrections sent from `first` on.
    CorrectionDelays StopStream(size_t first, std::chrono::seconds after = 2s) {
        std::this_thread::sleep_for(after);  // frames after the slow work, not a wait for a state
        const std::vector<Clock::time_point> sent = stream->Stop();
        testkit::WaitUntil(
            [&] { return intake.Arrival(MarkedStream::Marker(CasterStream::kMarker, sent.size() - 1), 0); }, 10s);
        std::optional<CasterFramesLogged> logged;
        testkit::WaitUntil(
            [&] {
                logged.emplace(RxcoreLog());
                return logged->Written(sent.size() - 1);
            },
            10s);
        return DelaysFrom(intake, sent, first, *logged);
    }

    std::unique_ptr<FieldBookClient> book;
    std::optional<testkit::ScriptedCaster> caster;
    std::optional<testkit::SlowHttpServer> update;
    std::optional<CasterStream> stream;  // last: it sends through the caster
};

}  // namespace commands_test
