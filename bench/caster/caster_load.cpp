// The rovers of the caster benchmark, one process apart from the caster:
// opens N NTRIP connections (a few handshakes at a time, the caster's
// listen backlog is small), waits on all of them with epoll, and for every
// probe frame notes the latency from its send time and whether any frame
// before it was lost or came out of order.
//
// usage: caster_load <port> <mount> <user> <password> <rovers> <probes>
// Prints "ready" once every rover got "ICY 200 OK", then one line
// "result rovers=.. probes=.. received=.. lost=.. reordered=.. gaps=..
//  dropped=.. p50_ms=.. p99_ms=.. max_ms=..".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "iobase/cutil.h"
#include "probe_frame.h"

namespace {

using caster_bench::MonotonicNs;

// Limits rovers that have started but do not stream yet. With 10 started and 7 streaming, 3 are
// under way and one more may open.
constexpr int kHandshakeWindow = 4;
constexpr uint64_t kNsPerSecond = 1000000000ULL;
// Probes come a second apart, so this much silence means that no more are coming.
constexpr uint64_t kQuietEndNs = 5 * kNsPerSecond;

struct Options {
    int port = 0;
    std::string mount, user, password;
    int rovers = 0;
    uint32_t probes = 0;
};

struct Rover {
    // A rover moves from kConnecting to kAsking when its request is sent, and to kStreaming on the
    // caster's answer. kGone follows only from kStreaming, since a connection lost earlier ends
    // the whole run.
    enum class State { kConnecting, kAsking, kStreaming, kGone };
    int fd = -1;
    State state = State::kConnecting;
    // Holds the caster's answer until it is complete, and after that the tail of a frame whose
    // rest has not arrived.
    std::string buffer;
    uint32_t frames = 0;        // whole frames received, probes included
    uint32_t nextSequence = 0;  // the probe expected next
    uint64_t lost = 0;
    uint64_t reordered = 0;
    uint64_t gaps = 0;  // probes that found frames missing before them
};

class Load {
public:
    // The vector gets its full size here and is not resized later, so the index stored with each
    // epoll event and the pointer arithmetic in Serve stay valid.
    explicit Load(const Options& options) : options_(options), rovers_(static_cast<size_t>(options.rovers)) {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        const std::string pair = options.user + ":" + options.password;
        request_ =
            "GET /" + options.mount + " HTTP/1.0\r\nUser-Agent: NTRIP caster-load\r\nAuthorization: Basic " +
            CUtil::Base64Encode(reinterpret_cast<const unsigned char*>(pair.data()), static_cast<int>(pair.size())) +
            "\r\n\r\n";
    }

    int Run() {
        StartHandshakes();
        bool announced = false;
        uint64_t lastProbeNs = MonotonicNs();
        epoll_event events[256];
        while (true) {
            // The 100 ms timeout lets the end check below run even when nothing arrives. Sockets
            // that do not fit into the array are reported by the next call.
            const int count = epoll_wait(epoll_, events, 256, 100);
            for (int i = 0; i < count; ++i) {
                Rover& rover = rovers_[events[i].data.u32];
                if (!Serve(rover, events[i].events, lastProbeNs)) {
                    // Leaves without a result line, which the benchmark shows as a failed run.
                    return 2;
                }
            }
            // Rovers that began to stream in this round have made room in the handshake window.
            StartHandshakes();
            if (!announced && streaming_ == options_.rovers) {
                std::printf("ready\n");
                std::fflush(stdout);
                announced = true;
                // The quiet time is counted from here, because the handshakes alone may have taken
                // longer than the limit.
                lastProbeNs = MonotonicNs();
            }
            if (announced && (AllDone() || MonotonicNs() - lastProbeNs > kQuietEndNs)) {
                break;
            }
        }
        Report();
        return 0;
    }

private:
    void StartHandshakes() {
        while (started_ < options_.rovers && started_ - streaming_ < kHandshakeWindow) {
            Rover& rover = rovers_[static_cast<size_t>(started_)];
            rover.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(options_.port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // On a non-blocking socket this returns before the connection stands; epoll reports
            // the outcome, with EPOLLOUT once the socket can be written.
            connect(rover.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            epoll_event event{};
            event.events = EPOLLIN | EPOLLOUT;
            event.data.u32 = static_cast<uint32_t>(started_);
            epoll_ctl(epoll_, EPOLL_CTL_ADD, rover.fd, &event);
            ++started_;
        }
    }

    // False when the caster refused a rover.
    bool Serve(Rover& rover, uint32_t events, uint64_t& lastProbeNs) {
        if (rover.state == Rover::State::kConnecting && (events & EPOLLOUT)) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
            // that would end the process.
            send(rover.fd, request_.data(), request_.size(), MSG_NOSIGNAL);
            epoll_event event{};
            // EPOLLOUT is dropped because an idle socket is nearly always writable, and
            // level-triggered epoll would wake the loop without pause. The modification replaces
            // the stored index as well, so it is set again.
            event.events = EPOLLIN;
            event.data.u32 = static_cast<uint32_t>(&rover - rovers_.data());
            epoll_ctl(epoll_, EPOLL_CTL_MOD, rover.fd, &event);
            rover.state = Rover::State::kAsking;
        }
        if (!(events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
            return true;
        }
        char chunk[65536];
        while (true) {
            const ssize_t n = recv(rover.fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                rover.buffer.append(chunk, static_cast<size_t>(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                // A closed socket would otherwise be reported as readable on each wait. Bytes
                // received before the close are still parsed below.
                epoll_ctl(epoll_, EPOLL_CTL_DEL, rover.fd, nullptr);
                if (rover.state != Rover::State::kStreaming) {
                    std::fprintf(stderr, "rover %zu lost before streaming\n", &rover - rovers_.data());
                    return false;
                }
                rover.state = Rover::State::kGone;
                ++dropped_;
            }
            break;
        }
        if (rover.state == Rover::State::kAsking) {
            const size_t ok = rover.buffer.find("ICY 200 OK\r\n");
            if (ok == std::string::npos) {
                // A complete first line that does not begin with ICY is a refusal; a partial one
                // just waits for more bytes.
                if (rover.buffer.find("\r\n") != std::string::npos && !rover.buffer.starts_with("ICY")) {
                    std::fprintf(stderr, "refused: %s\n", rover.buffer.c_str());
                    return false;
                }
                return true;
            }
            // Drops everything through the 12 characters of the status line. Frames may already
            // follow in the same buffer, so control goes on to ReadFrames.
            rover.buffer.erase(0, ok + 12);
            rover.state = Rover::State::kStreaming;
            ++streaming_;
        }
        // Only probes renew the quiet timer; other frames do not keep the run alive.
        if (ReadFrames(rover)) {
            lastProbeNs = MonotonicNs();
        }
        return true;
    }

    // Takes the whole frames off the buffer; true when a probe came.
    bool ReadFrames(Rover& rover) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(rover.buffer.data());
        const size_t size = rover.buffer.size();
        size_t at = 0;
        bool probed = false;
        while (at + 6 <= size) {
            if (bytes[at] != 0xD3) {
                ++at;  // the answer's other lines
                continue;
            }
            // For a probe the payload is 18 bytes, so the whole frame is 6 + 18 = 24.
            const size_t length = 6 + ((bytes[at + 1] & 0x03u) << 8 | bytes[at + 2]);
            // An incomplete frame stays in the buffer from its first byte, and the next call
            // starts with it.
            if (at + length > size) {
                break;
            }
            if (CUtil::CheckRtcm3(rover.buffer.data() + at, static_cast<int>(length)) != static_cast<int>(length)) {
                ++at;
                continue;
            }
            if (const auto probe = caster_bench::ReadProbe(bytes + at, length)) {
                // Must come before the frame counter goes up, because the probe's own count leaves
                // the probe out.
                Note(rover, *probe);
                probed = true;
            }
            ++rover.frames;
            at += length;
        }
        // Erasing once at the end keeps the bytes pointer valid throughout the loop.
        rover.buffer.erase(0, at);
        return probed;
    }

    void Note(Rover& rover, const caster_bench::Probe& probe) {
        latenciesNs_.push_back(MonotonicNs() - probe.sentNs);
        // Both counts run from the start of the stream, so one missing frame shows at each later
        // probe too: against 3, 7 and 11, a rover that lost a frame in the second epoch has 3, 6
        // and 10, which makes 2 gaps.
        if (rover.frames != probe.framesBefore) {
            ++rover.gaps;
        }
        if (probe.sequence < rover.nextSequence) {
            ++rover.reordered;
            return;
        }
        // Expecting 2 and getting 4 adds 2 lost and expects 5 next. If 2 still turns up, it counts
        // as reordered and the lost count stays.
        rover.lost += probe.sequence - rover.nextSequence;
        rover.nextSequence = probe.sequence + 1;
    }

    bool AllDone() const {
        // Reaching the last probe is enough, even with earlier ones lost. A rover dropped before
        // that never gets there, and the run then ends by the quiet limit.
        return std::all_of(rovers_.begin(), rovers_.end(),
                           [&](const Rover& r) { return r.nextSequence >= options_.probes; });
    }

    void Report() {
        uint64_t lost = 0, reordered = 0, gaps = 0;
        for (const Rover& rover : rovers_) {
            // Adds the probes missing at the end, which no later probe could reveal: 4 expected
            // next out of 6 gives 2 more. The minimum keeps the unsigned subtraction from
            // wrapping.
            lost += rover.lost + (options_.probes - std::min(options_.probes, rover.nextSequence));
            reordered += rover.reordered;
            gaps += rover.gaps;
        }
        std::sort(latenciesNs_.begin(), latenciesNs_.end());
        auto at = [&](double share) {
            if (latenciesNs_.empty()) {
                return 0.0;
            }
            // With 32 rovers and 6 probes there are 192 samples, so p99 is at index 190 and p50 at
            // index 96; the clamp covers a share of 1.
            const size_t index = std::min(latenciesNs_.size() - 1, static_cast<size_t>(share * latenciesNs_.size()));
            return static_cast<double>(latenciesNs_[index]) / 1e6;
        };
        // The benchmark looks these keys up by name, so a renamed key would leave its value at
        // zero there.
        std::printf(
            "result rovers=%d probes=%u received=%zu lost=%llu reordered=%llu gaps=%llu dropped=%d p50_ms=%.3f "
            "p99_ms=%.3f max_ms=%.3f\n",
            options_.rovers, options_.probes, latenciesNs_.size(), static_cast<unsigned long long>(lost),
            static_cast<unsigned long long>(reordered), static_cast<unsigned long long>(gaps), dropped_, at(0.5),
            at(0.99), latenciesNs_.empty() ? 0.0 : static_cast<double>(latenciesNs_.back()) / 1e6);
        std::fflush(stdout);
    }

    const Options options_;
    std::vector<Rover> rovers_;
    std::string request_;
    int epoll_ = -1;
    // Also the index of the next rover to open.
    int started_ = 0;
    // Counts rovers that reached streaming and does not go down when one is dropped, so a drop
    // does not reopen the handshake window.
    int streaming_ = 0;
    int dropped_ = 0;
    // Samples of all rovers together, in order of arrival until Report sorts them.
    std::vector<uint64_t> latenciesNs_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s <port> <mount> <user> <password> <rovers> <probes>\n", argv[0]);
        return 1;
    }
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    // The values fill the fields by position, so the order of the members in Options must match
    // the order of the arguments.
    const Options options{
        std::atoi(argv[1]), argv[2], argv[3], argv[4], std::atoi(argv[5]), static_cast<uint32_t>(std::atoi(argv[6]))};
    return Load(options).Run();
}
