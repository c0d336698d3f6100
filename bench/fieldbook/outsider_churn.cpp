// What an outsiders' churn of connections costs the thread that reads every
// channel. Connections to the link manager's Wi-Fi port on loopback from 50
// addresses, one after another, each writing 256 KiB of plain lines and
// never logging in; each newcomer past the three slots closes one of them.
// Ours: the reading thread's processor time ("BaseIoMonitor", as the kernel
// accounts it) a connection, past what the pool of the connections that
// have not logged in allows them over the span (its burst and its rate:
// what those left send is read as it allows). Reference: a bare server on a
// thread of its own that accepts each connection, reads its first 256 bytes
// and closes it, the least a server pays for a connection. Then the reading
// thread's share of a core over the churn, and the pool's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "bench_compare.h"
#include "fieldbook/hb_manager.h"
#include "iobase/read_pace.h"
#include "iobase/router.h"
#include "iobase/rtk_types.h"
#include "logging/logger_helper.h"
#include "testkit/peer_runner.h"
#include "testkit/temp_dir.h"
#include "testkit/thread_cpu.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kConnections = 2000;
constexpr int kAddresses = 50;
// The outsiders' connections the churn keeps open at its end: past the
// three slots, the manager has closed the others.
constexpr size_t kKeptOpen = 8;

std::string PlainLines() {
    std::string burst;
    for (int i = 0; burst.size() < (size_t{256} << 10); ++i) {
        burst += "line " + std::to_string(i) + " of plain text\r\n";
    }
    return burst;
}

// Counts the connections a server has taken and lets the churn wait for the
// next.
class Taken {
public:
    void Add() {
        {
            const std::lock_guard lock(mutex_);
            ++count_;
        }
        changed_.notify_all();
    }
    bool WaitFor(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// The manager's router: counts its connected events, drops the rest.
class ConnectedEvents : public CRouter {
public:
    explicit ConnectedEvents(Taken& taken) : taken_(taken) {}
    int SendMsg(std::shared_ptr<CMsg> msg) override {
        if (msg->MsgType() == MSG_TYPE_CMD) {
            const auto& command = static_cast<const CCmdMsg&>(*msg);
            if (command.CmdId() == CMD_BT && command.SubId() == BT_CMD_CONNECTED) {
                taken_.Add();
            }
        }
        return 0;
    }

private:
    Taken& taken_;
};

sockaddr_in Loopback(uint32_t host, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(0x7f000000U + host);
    return address;
}

// The churn: connections to the server at 127.0.0.1:<port>, each from the
// next of 50 addresses, writing what the kernel takes of the burst at once;
// each waits until the server has taken it. Its seconds.
double Churn(int port, const std::string& burst, Taken& taken) {
    std::deque<int> open;
    const sockaddr_in server = Loopback(1, port);
    const auto began = Clock::now();
    for (int i = 0; i < kConnections; ++i) {
        const sockaddr_in from = Loopback(2 + static_cast<uint32_t>(i % kAddresses), 0);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
            connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
            throw std::system_error(errno, std::generic_category(), "outsider's connect");
        }
        send(fd, burst.data(), burst.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        open.push_back(fd);
        if (open.size() > kKeptOpen) {
            close(open.front());
            open.pop_front();
        }
        if (!taken.WaitFor(i + 1)) {
            throw std::runtime_error("the server took no connection " + std::to_string(i + 1) + " within 10 s");
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    for (const int fd : open) {
        close(fd);
    }
    return seconds;
}

// The reading thread's processor time so far, in seconds, as the kernel
// accounts it; it names itself once it runs.
double MonitorCpuSeconds() {
    const std::optional<double> seconds = testkit::ThreadCpuSecondsOnceNamed(getpid(), "BaseIoMonitor");
    if (!seconds) {
        throw std::runtime_error("no thread BaseIoMonitor");
    }
    return *seconds;
}

struct Cost {
    double cpuSeconds = 0;  // the server's thread over the churn
    double seconds = 0;     // the churn's
};

Cost Ours(const std::string& burst, const std::filesystem::path& logs) {
    Taken taken;
    ConnectedEvents router(taken);
    const int port = testkit::FreeTcpPort();
    CHbManager manager((logs / "BTDATA").string());
    manager.SetMsgRouter(&router);
    manager.SetBtAddressReader([](const std::string&) { return std::string("00:1A:7D:DA:71:13"); });
    manager.Create(HbInitData{"lo", "hci0", static_cast<uint16_t>(port), "FieldNet-7", "bench-prefix"});
    const double before = MonitorCpuSeconds();
    Cost cost;
    cost.seconds = Churn(port, burst, taken);
    cost.cpuSeconds = MonitorCpuSeconds() - before;
    return cost;
}

Cost BareAccept(const std::string& burst) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(1, 0);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 128) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::system_error(errno, std::generic_category(), "bare server");
    }
    Taken taken;
    std::atomic<bool> stop{false};
    double cpuSeconds = 0;
    std::thread server([&] {
        const auto cpu = [] {
            timespec now{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
            return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
        };
        const double began = cpu();
        char first[256];
        while (!stop) {
            pollfd ready{listener, POLLIN, 0};
            if (poll(&ready, 1, 100) == 1) {
                const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    [[maybe_unused]] const ssize_t read = recv(fd, first, sizeof first, 0);
                    close(fd);
                    taken.Add();
                }
            }
        }
        cpuSeconds = cpu() - began;
    });
    Cost cost;
    cost.seconds = Churn(ntohs(address.sin_port), burst, taken);
    stop = true;
    server.join();
    close(listener);
    cost.cpuSeconds = cpuSeconds;
    return cost;
}

}  // namespace

int main() {
    return bench::Main("bench_outsider_churn", [] {
        // Logged as rxcore logs, to a file; kept to the end of the process,
        // which the reading thread's own last lines reach.
        static const testkit::TempDir logs;
        static logger_helper log(RTK_LOG_NAME);
        log.Init((logs.path() / "rxcore.log").c_str(), 8 << 20, 1, logger_helper::OUT_ASYNC, logger_helper::OUT_FILE,
                 logger_helper::OUT_DEBUG);
        const std::string burst = PlainLines();
        const Cost ours = Ours(burst, logs.path());
        const Cost bare = BareAccept(burst);

        const CReadPool::Limits& pool = CReadPool::kNotLoggedIn;
        const double allowed =
            (static_cast<double>(pool.cost.burst) + static_cast<double>(pool.cost.perSecond) * ours.seconds) / 1e6;
        std::printf("outsiders' churn: %d connections from %d addresses, 256 KiB of plain lines each\n", kConnections,
                    kAddresses);
        bench::PrintComparison("a connection past the pool's allowance",
                               std::max(ours.cpuSeconds - allowed, 0.0) / kConnections * 1e9, "bare accept",
                               bare.cpuSeconds / kConnections * 1e9);
        std::printf(
            "the reading thread: %.0f %% of a core at %.0f connections a second (the pool allows %.0f %% of it)\n",
            ours.cpuSeconds / ours.seconds * 100, kConnections / ours.seconds, allowed / ours.seconds * 100);
    });
}
