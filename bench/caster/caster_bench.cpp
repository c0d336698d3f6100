// The NTRIP caster under load: every second one epoch of testglo.rtcm3 and a
// probe frame (sequence, monotonic send time) go to N rovers of a separate
// epoll program (caster_load). Ours: CNetServer fed by WriteClient(...,
// 0xFFFF). Reference: RTKLIB's str2str relaying from a TCP server input to
// its NTRIP caster output, fed the same bytes; it serves at most 32 rovers,
// so the side-by-side is at 32. Lost or reordered frames must be 0; targets:
// p99 latency at 1000 rovers below 50 ms, ours at most str2str's at 32.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "iobase/cutil.h"
#include "iobase/rtk_types.h"
#include "logging/logger_helper.h"
#include "net/net_server.h"
#include "probe_frame.h"
#include "taskkit/unique_fd.h"
#include "testkit/test_data.h"
#include "testkit/peer_runner.h"
#include "testkit/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// This is both the number of one-second steps in a run and the probe count passed to caster_load,
// which needs it to know when a rover has seen the last probe.
constexpr int kProbes = 6;
constexpr int kLegacyGpsObservations = 1004;
// Mount, user and password go to the caster's setup and to the rovers' command line alike, so the
// two ends agree by construction.
constexpr const char* kMount = "BENCH";
constexpr const char* kUser = "rover";
constexpr const char* kPassword = "bench-pass";
constexpr double kTargetP99Ms = 50.0;
// main picks our side-by-side result by comparing each rover count with this value, so it has to
// stay in the list main loops over.
constexpr int kReferenceRovers = 32;

using Epoch = std::vector<std::string>;
using Feed = std::function<void(const std::string&)>;

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The recording's frames grouped by epoch: each GPS observation message
// opens one, the station and navigation messages before it go with it.
std::vector<Epoch> RecordedEpochs() {
    const std::string bytes = testkit::ReadDataFile("testglo.rtcm3");
    // Starting with one epoch keeps the vector from ever being empty, which the modulo by
    // epochs.size() in RunRovers relies on.
    std::vector<Epoch> epochs(1);
    bool observed = false;
    for (size_t at = 0; at + 6 <= bytes.size();) {
        // A frame is 3 header bytes, a 10-bit payload length and 3 CRC bytes around the payload:
        // length bytes 0x00 0x13 give 6 + 19 = 25.
        const size_t length =
            6 + ((static_cast<unsigned char>(bytes[at + 1]) & 0x03u) << 8 | static_cast<unsigned char>(bytes[at + 2]));
        if (static_cast<unsigned char>(bytes[at]) != 0xD3 || at + length > bytes.size() ||
            CUtil::CheckRtcm3(bytes.data() + at, static_cast<int>(length)) != static_cast<int>(length)) {
            // A 0xD3 can also occur inside other data, so a failed check moves on by one byte
            // rather than by the length just read, which may be meaningless.
            ++at;
            continue;
        }
        const std::string frame = bytes.substr(at, length);
        if (caster_bench::MessageOf(reinterpret_cast<const unsigned char*>(frame.data())) == kLegacyGpsObservations) {
            // The first observation message stays in the epoch already open, together with
            // whatever came before it; from the second one on, each starts a new epoch.
            if (observed) {
                epochs.emplace_back();
            }
            observed = true;
        }
        epochs.back().push_back(frame);
        at += length;
    }
    return epochs;
}

struct Result {
    // Stays false unless a result line was found, so zero counts from a failed run are not taken
    // for a perfect one.
    bool ok = false;
    unsigned long long lost = 0, reordered = 0, gaps = 0;
    int dropped = 0;
    double p50 = 0, p99 = 0, max = 0;
};

Result ParseResult(const std::string& output) {
    Result result;
    const size_t line = output.find("result ");
    // No result line means the rovers gave up early or were still running when the wait ended.
    if (line == std::string::npos) {
        return result;
    }
    // Skips the 7 characters of "result " and splits the rest at blanks into key=value fields;
    // keys without a match below, such as received, are ignored.
    std::istringstream fields(output.substr(line + 7));
    for (std::string field; fields >> field;) {
        const size_t eq = field.find('=');
        const std::string key = field.substr(0, eq);
        const std::string value = field.substr(eq + 1);
        if (key == "lost") result.lost = std::stoull(value);
        if (key == "reordered") result.reordered = std::stoull(value);
        if (key == "gaps") result.gaps = std::stoull(value);
        if (key == "dropped") result.dropped = std::stoi(value);
        if (key == "p50_ms") result.p50 = std::stod(value);
        if (key == "p99_ms") result.p99 = std::stod(value);
        if (key == "max_ms") result.max = std::stod(value);
    }
    result.ok = true;
    return result;
}

// Starts the rovers against the caster port, feeds one epoch and a probe a
// second once they all stream, and reads their verdict.
Result RunRovers(int casterPort, int rovers, const std::vector<Epoch>& epochs, const Feed& feed) {
    // Declared before the rover process so that it is destroyed after it, while the output file is
    // no longer in use.
    testkit::TempDir dir;
    const fs::path output = dir / "load.out";
    testkit::PeerProgram load({CASTER_LOAD_PATH, std::to_string(casterPort), kMount, kUser, kPassword,
                               std::to_string(rovers), std::to_string(kProbes)},
                              output);
    const auto readyBy = Clock::now() + 60s;
    // The rover process reports through its output file, so the file is polled; feeding before
    // "ready" would make late rovers miss frames and count them as gaps.
    while (ReadAll(output).find("ready") == std::string::npos) {
        if (!load.Running() || Clock::now() > readyBy) {
            std::fprintf(stderr, "rovers never streamed: %s\n", ReadAll(output).c_str());
            return {};
        }
        std::this_thread::sleep_for(5ms);
    }
    uint32_t framesSent = 0;
    const auto start = Clock::now();
    for (int k = 0; k < kProbes; ++k) {
        // Each step is timed from the common start, so time spent feeding one epoch does not push
        // back the later ones.
        std::this_thread::sleep_until(start + std::chrono::seconds(k));
        // A recording with fewer epochs than probes is replayed from its beginning.
        for (const std::string& frame : epochs[static_cast<size_t>(k) % epochs.size()]) {
            feed(frame);
            ++framesSent;
        }
        // The count covers the frames before this probe, earlier probes included. With 3 frames
        // per epoch, probe 0 carries 3 and probe 1 carries 7. The send time is read after the
        // epoch was fed, just before the probe itself goes out.
        feed(caster_bench::ProbeFrame({static_cast<uint32_t>(k), caster_bench::MonotonicNs(), framesSent}));
        ++framesSent;
    }
    // The rovers stop by themselves after 5 s without a probe, so 15 s leaves them time to write
    // their result even when probes went missing.
    const auto doneBy = Clock::now() + 15s;
    while (load.Running() && Clock::now() < doneBy) {
        std::this_thread::sleep_for(10ms);
    }
    return ParseResult(ReadAll(output));
}

Result RunOurs(int rovers, const std::vector<Epoch>& epochs) {
    const int port = testkit::FreeTcpPort();
    CNetServer caster("lo", static_cast<unsigned short>(port), CONNID_NTRIP_CAST, rovers);
    caster.SetNtripCast(kMount, kUser, kPassword);
    if (caster.Open() != 0) {
        std::fprintf(stderr, "the caster did not open\n");
        return {};
    }
    // The lambda holds the caster by reference; that works because RunRovers returns before the
    // caster goes out of scope.
    return RunRovers(port, rovers, epochs, [&](const std::string& frame) {
        caster.WriteClient(frame.data(), static_cast<int>(frame.size()), CNetServer::kAuthedClients);
    });
}

Result RunStr2str(int rovers, const std::vector<Epoch>& epochs) {
    testkit::TempDir dir;
    const int input = testkit::FreeTcpPort();
    const int caster = testkit::FreeTcpPort();
    testkit::PeerProgram str2str(
        {"str2str", "-in", "tcpsvr://:" + std::to_string(input), "-out",
         "ntripc://" + std::string(kUser) + ":" + kPassword + "@:" + std::to_string(caster) + "/" + kMount},
        dir / "str2str.log");
    // Both ports must be listening first: the feeder connects to one and the rovers to the other.
    if (!str2str.WaitUntilListening(input) || !str2str.WaitUntilListening(caster)) {
        std::fprintf(stderr, "str2str (Debian package rtklib) did not start\n");
        return {};
    }
    const aht::UniqueFd feeder(testkit::ConnectTcp("127.0.0.1", input));
    // Without this option TCP may hold back a small frame while earlier data is unacknowledged,
    // and that delay would count against the reference.
    const int on = 1;
    // Each frame leaves at once, as the caster's own writes do.
    setsockopt(feeder.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // str2str takes its input connection on its next cycle.
    std::this_thread::sleep_for(200ms);
    return RunRovers(caster, rovers, epochs,
                     [&](const std::string& frame) { aht::WriteAll(feeder.get(), frame.data(), frame.size()); });
}

void PrintRow(int rovers, const char* server, const Result& r) {
    if (!r.ok) {
        std::printf("%6d  %-8s  failed\n", rovers, server);
        return;
    }
    std::printf("%6d  %-8s  %4llu  %9llu  %4llu  %7d  %8.3f  %8.3f  %8.3f  %s\n", rovers, server, r.lost, r.reordered,
                r.gaps, r.dropped, r.p50, r.p99, r.max,
                r.lost + r.reordered + r.gaps == 0 && r.dropped == 0 ? "ok" : "LOSS");
    std::fflush(stdout);
}

void QuietLogs() {
    // Static, so the logger outlives this function and stays configured during the runs that
    // follow.
    static logger_helper log(RTK_LOG_NAME);
    log.Init(nullptr, 0, 0, 0, logger_helper::OUT_CONSOLE, logger_helper::OUT_OFF);
}

}  // namespace

int main() {
    QuietLogs();
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    // Each rover takes a socket in this process too, and 1000 of them come close to a common soft
    // limit of 1024, so the soft limit is raised to the hard one.
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    const std::vector<Epoch> epochs = RecordedEpochs();
    std::printf(
        "caster: one testglo.rtcm3 epoch and a probe frame a second for %d s, rovers in a separate epoll "
        "process\n",
        kProbes);
    std::printf("%6s  %-8s  %4s  %9s  %4s  %7s  %8s  %8s  %8s\n", "rovers", "server", "lost", "reordered", "gaps",
                "dropped", "p50 ms", "p99 ms", "max ms");
    std::fflush(stdout);
    const Result reference = RunStr2str(kReferenceRovers, epochs);
    PrintRow(kReferenceRovers, "str2str", reference);
    Result ours32;
    Result ours1000;
    for (const int rovers : {32, 100, 300, 1000}) {
        const Result ours = RunOurs(rovers, epochs);
        PrintRow(rovers, "ours", ours);
        if (rovers == kReferenceRovers) {
            ours32 = ours;
        }
        // Overwritten on each pass, so it ends up with the last count in the list; 1000 has to
        // stay last for the final line to be right.
        ours1000 = ours;
    }
    // The ratio needs two successful runs and a non-zero divisor; otherwise the line is left out.
    if (ours32.ok && reference.ok && reference.p99 > 0) {
        const double ratio = ours32.p99 / reference.p99;
        std::printf("p99 at %d rovers: ours / str2str %.3f (target <= 1) %s\n", kReferenceRovers, ratio,
                    ratio <= 1 ? "ok" : "OVER");
    }
    if (ours1000.ok) {
        std::printf("p99 at 1000 rovers: %.3f ms (target < %.0f ms) %s\n", ours1000.p99, kTargetP99Ms,
                    ours1000.p99 < kTargetP99Ms ? "ok" : "OVER");
    }
    // The verdicts are in the printed text alone: LOSS or OVER does not change the exit status.
    return 0;
}
