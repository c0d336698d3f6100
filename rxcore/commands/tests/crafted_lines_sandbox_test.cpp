// An outsider on the Wi-Fi network that never logs in streams lines crafted
// against the stream parser to the field-book port at full speed, beside a
// rover in the sandbox taking its corrections over NTRIP: each line a
// letter, the start of a frame whose length field promises more than the
// line holds, and a line feed. The thread that reads every channel
// examines each byte a bounded number of times, so it stays light, and the
// corrections it reads beside the lines lose nothing and keep their delay.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rover_sandbox.h"
#include "testkit/output_capture.h"
#include "testkit/thread_cpu.h"

using namespace std::chrono_literals;

namespace {

using commands_test::Clock;
using commands_test::CorrectionDelays;
using commands_test::DelaysFrom;
using commands_test::NtripRoverSandbox;
using testkit::ThreadCpuSeconds;
using testkit::FieldBookClient;

// How long each stream lasts, and the run without one before them: 4 s
// unless RX_CRAFTED_LINES_SECONDS asks for longer runs by hand.
std::chrono::seconds StreamSeconds() {
    const char* asked = std::getenv("RX_CRAFTED_LINES_SECONDS");
    const int seconds = asked != nullptr ? std::atoi(asked) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 4);
}

// About 64 KiB of lines, each a letter (taken in turn), the body and LF.
std::string Lines(const std::string& body) {
    std::string block;
    for (size_t i = 0; block.size() < (size_t{64} << 10); ++i) {
        block += static_cast<char>('a' + i % 26);
        block += body;
        block += '\n';
    }
    return block;
}

// A binary log's header up to its message length, 8000: sync, header
// length 28, message id 42, type, port.
const std::string kBinaryLogHeader("\xAA\x44\x12\x1C\x2A\x00\x00\x20\x40\x1F", 10);
// An RTCM 3 frame's header with the longest payload length, 1023.
const std::string kRtcm3Header("\xD3\x03\xFF", 3);

// Plain text lines as long as the binary-log header lines.
const std::string kPlainText("0123456789");

struct Stream {
    const char* name;
    const std::string& body;
};

// Plain text first, the measure of the others. Each stream's connection is
// reset at its end, with what it left unread: the connections that have not
// logged in share one pool of the reading thread, which the next stream has
// to itself then.
const Stream kStreams[] = {{"plain text lines", kPlainText},
                           {"binary-log header lines", kBinaryLogHeader},
                           {"RTCM 3 header lines", kRtcm3Header}};

// Writes the block again and again over a connection as fast as the
// receiver takes it, reading and dropping what comes back, until stopped;
// when the receiver ends the connection a new one goes on.
class LineStream {
public:
    LineStream(std::function<std::unique_ptr<FieldBookClient>()> connect, std::string block)
        : connect_(std::move(connect)),
          block_(std::move(block)),
          thread_([this](std::stop_token stop) { Run(stop); }) {}
    LineStream(const LineStream&) = delete;
    LineStream& operator=(const LineStream&) = delete;

    // The bytes it wrote, the connections it used, and the local port of
    // the last, so far.
    struct Streamed {
        size_t written = 0;
        int connections = 0;
        uint16_t port = 0;
    };
    Streamed SoFar() const { return {written_, connections_, port_}; }
    // Stops the stream, its connection left open.
    Streamed Stop() {
        thread_.request_stop();
        thread_.join();
        return SoFar();
    }
    // Ends the stopped stream's connection with a reset: what it left unread
    // goes.
    void Reset() {
        if (outsider_) {
            outsider_->Reset();
        }
    }

private:
    void Run(const std::stop_token& stop) {
        for (size_t at = 0; !stop.stop_requested();) {
            if (!outsider_) {
                if (!(outsider_ = connect_())) {
                    continue;
                }
                ++connections_;
                sockaddr_in local{};
                socklen_t size = sizeof local;
                port_ = getsockname(outsider_->fd(), reinterpret_cast<sockaddr*>(&local), &size) == 0
                            ? ntohs(local.sin_port)
                            : 0;
            }
            pollfd ready{outsider_->fd(), POLLIN | POLLOUT, 0};
            if (poll(&ready, 1, 100) <= 0) {
                continue;
            }
            char answers[4096];
            const bool ended =
                (ready.revents & (POLLHUP | POLLERR)) != 0 ||
                ((ready.revents & POLLIN) != 0 && recv(outsider_->fd(), answers, sizeof answers, MSG_DONTWAIT) == 0);
            const ssize_t sent =
                (ready.revents & POLLOUT) != 0 && !ended
                    ? send(outsider_->fd(), block_.data() + at, block_.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL)
                    : 0;
            if (ended || (sent < 0 && errno != EAGAIN && errno != EINTR)) {
                outsider_.reset();
                continue;
            }
            if (sent > 0) {
                written_ += static_cast<size_t>(sent);
                at = (at + static_cast<size_t>(sent)) % block_.size();
            }
        }
    }

    const std::function<std::unique_ptr<FieldBookClient>()> connect_;
    const std::string block_;
    std::unique_ptr<FieldBookClient> outsider_;
    std::atomic<size_t> written_{0};
    std::atomic<int> connections_{0};
    std::atomic<uint16_t> port_{0};
    std::jthread thread_;  // last: it starts once the rest stands
};

// The thread that reads every channel.
constexpr const char* kMonitor = "BaseIoMonitor";

// The bytes of a connection from a local port that the kernel still holds
// in rxcore's network namespace: those its sender has not had taken yet,
// and those rxcore has not read yet.
size_t HeldBytes(pid_t pid, uint16_t port) {
    std::ifstream tcp("/proc/" + std::to_string(pid) + "/net/tcp");
    const auto portOf = [](const std::string& address) {
        return std::stoul(address.substr(address.find(':') + 1), nullptr, 16);
    };
    size_t held = 0;
    std::string line;
    std::getline(tcp, line);  // the heading
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        const size_t colon = queues.find(':');
        if (portOf(local) == port) {
            held += std::stoul(queues.substr(0, colon), nullptr, 16);  // the sender's queue
        } else if (portOf(remote) == port) {
            held += std::stoul(queues.substr(colon + 1), nullptr, 16);  // rxcore's unread bytes
        }
    }
    return held;
}

// A span of the rover's run: the corrections sent in it, and the reading
// thread's share of a core over it.
struct Window {
    const Stream* stream = nullptr;  // none: the rover alone
    size_t firstCorrection = 0;
    size_t endCorrection = 0;
    double seconds = 0;
    double monitorSeconds = 0;  // of processor time
    size_t written = 0;
    size_t read = 0;  // by rxcore, of what the outsider's last connection wrote
    int connections = 0;
    CorrectionDelays corrections;

    const char* Name() const { return stream != nullptr ? stream->name : "alone"; }
    double MonitorShare() const { return monitorSeconds / seconds; }
    double MonitorSecondsPerByte() const { return monitorSeconds / static_cast<double>(read); }
    // Of the reading thread's time, what reading the stream took: beyond the
    // share it had without one.
    double StreamSecondsPerByte(const Window& alone) const {
        return (MonitorShare() - alone.MonitorShare()) * seconds / static_cast<double>(read);
    }
};

std::ostream& operator<<(std::ostream& out, const Window& w) {
    out << w.Name() << ": ";
    if (w.stream != nullptr) {
        out << "the outsider wrote " << w.written << " bytes in " << w.connections << " connections, rxcore read "
            << w.read << " (" << static_cast<double>(w.read) / w.seconds / 1e6 << " MB/s, "
            << w.MonitorSecondsPerByte() * 1e9 << " ms of " << kMonitor << " a MB); ";
    }
    return out << kMonitor << " " << w.MonitorShare() * 100 << " % of a core; " << w.corrections;
}

class CraftedLines : public NtripRoverSandbox {
protected:
    // Runs for the stream's seconds, the block streamed by an outsider when
    // one is given.
    Window Run(const Stream* kind, const std::string* block) {
        Window window;
        window.stream = kind;
        window.firstCorrection = stream->Sent();
        const std::optional<double> cpuBefore = ThreadCpuSeconds(pid, kMonitor);
        const auto began = Clock::now();
        std::optional<LineStream> outsider;
        if (block != nullptr) {
            outsider.emplace([this] { return Connect(kOutsiderAddress); }, *block);
        }
        std::this_thread::sleep_for(StreamSeconds());  // the length of the stream, not a wait for a state
        const std::optional<double> cpuAfter = ThreadCpuSeconds(pid, kMonitor);
        window.seconds = std::chrono::duration<double>(Clock::now() - began).count();
        window.endCorrection = stream->Sent();
        if (outsider) {
            // The stream goes on until rxcore has read some of it, however
            // late the reading thread came to it on a busy machine.
            EXPECT_TRUE(testkit::WaitUntil(
                [&] {
                    const LineStream::Streamed now = outsider->SoFar();
                    return now.port != 0 && now.written > HeldBytes(pid, now.port);
                },
                60s))
                << kind->name << ": rxcore read nothing of the stream";
            const LineStream::Streamed streamed = outsider->Stop();
            window.written = streamed.written;
            window.connections = streamed.connections;
            window.read = streamed.written - std::min(streamed.written, HeldBytes(pid, streamed.port));
            outsider->Reset();
        }
        EXPECT_TRUE(cpuBefore && cpuAfter) << "no thread named " << kMonitor;
        window.monitorSeconds = cpuBefore && cpuAfter ? *cpuAfter - *cpuBefore : -1.0;
        return window;
    }

    // A host of the sandbox network that is neither the field book nor the
    // receiver's auxiliary device.
    static constexpr const char* kOutsiderAddress = "127.0.0.2";
};

// The rover takes its corrections over NTRIP for the stream's seconds alone,
// then beside plain text lines streamed by the outsider for as long, and
// beside each kind of crafted line, each stream read by rxcore. None is
// lost and rxcore logs every one as read. What each stream cost
// "BaseIoMonitor", its share of a core and its time a megabyte read beyond
// what it spent without a stream, as its /proc accounting tells, is printed
// with the corrections' delays (from the caster's write to the board's
// read, as the two peers stamp them), but judges nothing: on a busy machine
// they tell when the threads ran rather than what rxcore did. Each stream
// is read as the pool of connections that have not logged in allows, a few
// tens of kilobytes, and a line of either kind costs the thread about as
// much: bench_parser holds what a crafted line may cost against a plain one.
TEST_F(CraftedLines, TheCorrectionsLoseNothingBesideThemWhatTheyCostTheReadingThreadPrinted) {
    ASSERT_TRUE(StartStreaming()) << RxcoreLog();
    std::vector<Window> windows{Run(nullptr, nullptr)};
    for (const Stream& kind : kStreams) {
        const std::string block = Lines(kind.body);
        windows.push_back(Run(&kind, &block));
    }
    std::this_thread::sleep_for(2s);  // corrections after the last stream, not a wait for a state
    const std::vector<Clock::time_point> sent = stream->Stop();
    const std::string last = commands_test::MarkedStream::Marker(commands_test::CasterStream::kMarker, sent.size() - 1);
    testkit::WaitUntil([&] { return intake.Arrival(last, 0).has_value(); }, 10s);

    for (Window& window : windows) {
        window.corrections = DelaysFrom(intake, sent, window.firstCorrection, window.endCorrection);
        std::cout << window;
        if (window.stream != nullptr) {
            std::cout << "; beyond the run alone " << window.StreamSecondsPerByte(windows.front()) * 1e9 << " ms of "
                      << kMonitor << " a MB";
        }
        std::cout << "\n";
        EXPECT_EQ(0U, window.corrections.lost) << window.Name();
    }
    const std::string log = RxcoreLog();
    const size_t logged = testkit::CountOf(log, "[RTCM3]<dev-10> LENGTH:37, TYPE:1084,");
    std::cout << sent.size() << " corrections sent, " << logged << " logged by rxcore as read, "
              << testkit::CountOf(log, " data to gnss") << " writes into the board logged\n";
    EXPECT_EQ(sent.size(), logged) << "every correction read";
}

}  // namespace
