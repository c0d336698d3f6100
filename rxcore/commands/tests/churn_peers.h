#pragma once

// Peers that the sandbox tests fork into rxcore's network namespace: an
// outsider's churn of connections, an app that writes its page and closes,
// and rxcore's resident memory as they go.

#include <arpa/inet.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace commands_test {

// rxcore's resident memory, in KiB.
inline long RssKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

// rxcore's largest resident memory while it is sampled, in KiB.
class RssPeak {
public:
    explicit RssPeak(pid_t pid) : pid_(pid), peak_(RssKb(pid)), thread_([this](std::stop_token stop) { Run(stop); }) {}

    long Stop() {
        thread_.request_stop();
        thread_.join();
        return peak_;
    }

private:
    void Run(const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            peak_ = std::max(peak_.load(), RssKb(pid_));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    const pid_t pid_;
    std::atomic<long> peak_;
    std::jthread thread_;  // last: it starts once the rest stands
};

// An object in memory shared with the processes the test forks.
template <class T>
class SharedWithForks {
public:
    SharedWithForks()
        : object_(
              static_cast<T*>(mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0))) {
        if (static_cast<void*>(object_) == MAP_FAILED) {
            throw std::system_error(errno, std::generic_category(), "mmap");
        }
        new (object_) T();
    }
    ~SharedWithForks() {
        object_->~T();
        munmap(object_, sizeof(T));
    }
    SharedWithForks(const SharedWithForks&) = delete;
    SharedWithForks& operator=(const SharedWithForks&) = delete;

    T* operator->() const { return object_; }

private:
    T* object_;
};

inline sockaddr_in Ipv4(const char* address, int port) {
    sockaddr_in ip{};
    ip.sin_family = AF_INET;
    ip.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &ip.sin_addr);
    return ip;
}

// A TCP connection from `from` to `to` that gives up connecting after
// `within`: its descriptor, or -1. System calls only, as the helpers below:
// they run in processes forked from a threaded one.
inline int ConnectFrom(const sockaddr_in& from, const sockaddr_in& to, timeval within) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &within, sizeof within) == 0 &&
        bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0 &&
        connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        return fd;
    }
    if (fd >= 0) {
        close(fd);
    }
    return -1;
}

inline bool SendAllOf(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// What each connection of an outsider's churn does before it closes: writes
// the line (none: nothing), and how long the next waits.
struct ChurnStep {
    std::string_view line;
    timespec pause;
};

// An outsider's connections to the server at <address> <port> in its
// namespace from `addresses` loopback addresses from 127.0.0.2 on for the
// given seconds, or until `ends` is set, each doing `step` and closing;
// `opened` counts those that opened and wrote their line.
inline void OpenConnectionsFor(std::atomic<long>* opened, const sockaddr_in& server, int seconds, ChurnStep step,
                               uint32_t addresses = 58, const std::atomic<bool>* ends = nullptr) {
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += seconds;
    for (uint32_t i = 0; ends == nullptr || !ends->load(); ++i) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > end.tv_sec || (now.tv_sec == end.tv_sec && now.tv_nsec >= end.tv_nsec)) {
            return;
        }
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(0x7f000002U + i % addresses);
        const int fd = ConnectFrom(from, server, {0, 20'000});
        if (fd >= 0) {
            opened->fetch_add(SendAllOf(fd, step.line) ? 1 : 0);
            close(fd);
        }
        if (step.pause.tv_nsec > 0) {
            nanosleep(&step.pause, nullptr);
        }
    }
}

// Connections from `from` to the server, one every `every`, each writing
// the line as it connects and staying `stay` before it closes, for the given
// seconds or until `ends` is set; `opened` counts those that wrote it.
inline void StayingConnectionsFor(std::atomic<long>* opened, const sockaddr_in& from, const sockaddr_in& server,
                                  std::string_view line, timespec every, timespec stay, int seconds,
                                  const std::atomic<bool>* ends) {
    constexpr int kMost = 512;
    int fds[kMost];
    timespec closeAt[kMost];
    int open = 0;
    const auto later = [](const timespec& a, const timespec& b) {
        return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
    };
    const auto plus = [](timespec t, const timespec& d) {
        t.tv_sec += d.tv_sec;
        t.tv_nsec += d.tv_nsec;
        if (t.tv_nsec >= 1'000'000'000) {
            t.tv_nsec -= 1'000'000'000;
            ++t.tv_sec;
        }
        return t;
    };
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += seconds;
    for (timespec now{}; clock_gettime(CLOCK_MONOTONIC, &now) == 0 && !later(now, end) && !ends->load();) {
        int kept = 0;
        for (int i = 0; i < open; ++i) {
            if (later(now, closeAt[i])) {
                close(fds[i]);
            } else {
                fds[kept] = fds[i];
                closeAt[kept++] = closeAt[i];
            }
        }
        open = kept;
        if (open < kMost) {
            const int fd = ConnectFrom(from, server, {1, 0});
            if (fd >= 0) {
                opened->fetch_add(SendAllOf(fd, line) ? 1 : 0);
                fds[open] = fd;
                closeAt[open++] = plus(now, stay);
            }
        }
        nanosleep(&every, nullptr);
    }
    for (int i = 0; i < open; ++i) {
        close(fds[i]);
    }
}

// Connections from `count` addresses of the outsider (from 127.0.0.2 on,
// at most 16) to the server at <address> <port> in its namespace, each
// writing the block again and again as fast as the receiver takes it and
// dropping what comes back; one that ends is opened again at once. For the
// given seconds; `opened` counts the connections made.
inline void StreamAtFullSpeedFor(std::atomic<long>* opened, const sockaddr_in& server, std::string_view block,
                                 int count, int seconds) {
    constexpr int kMost = 16;
    count = std::min(count, kMost);
    pollfd peers[kMost];
    size_t at[kMost] = {};
    for (pollfd& peer : peers) {
        peer = {-1, POLLIN | POLLOUT, 0};
    }
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += seconds;
    for (timespec now = {}; clock_gettime(CLOCK_MONOTONIC, &now) == 0 &&
                            (now.tv_sec < end.tv_sec || (now.tv_sec == end.tv_sec && now.tv_nsec < end.tv_nsec));) {
        for (int i = 0; i < count; ++i) {
            if (peers[i].fd < 0) {
                sockaddr_in from{};
                from.sin_family = AF_INET;
                from.sin_addr.s_addr = htonl(0x7f000002U + static_cast<uint32_t>(i));
                peers[i].fd = ConnectFrom(from, server, {0, 20'000});
                opened->fetch_add(peers[i].fd >= 0 ? 1 : 0);
                at[i] = 0;
            }
        }
        if (poll(peers, static_cast<nfds_t>(count), 100) <= 0) {
            continue;
        }
        for (int i = 0; i < count; ++i) {
            char answers[4096];
            const short ready = peers[i].revents;
            bool ended = (ready & (POLLHUP | POLLERR)) != 0 ||
                         ((ready & POLLIN) != 0 && recv(peers[i].fd, answers, sizeof answers, MSG_DONTWAIT) == 0);
            if (!ended && (ready & POLLOUT) != 0) {
                const ssize_t sent =
                    send(peers[i].fd, block.data() + at[i], block.size() - at[i], MSG_DONTWAIT | MSG_NOSIGNAL);
                ended = sent < 0 && errno != EAGAIN && errno != EINTR;
                at[i] = sent > 0 ? (at[i] + static_cast<size_t>(sent)) % block.size() : at[i];
            }
            if (ended) {
                close(peers[i].fd);
                peers[i].fd = -1;
            }
        }
    }
    for (int i = 0; i < count; ++i) {
        if (peers[i].fd >= 0) {
            close(peers[i].fd);
        }
    }
}

// An app writes its page (its login first) in one write, ends its sending
// at once, as it does when the user leaves it, and reads what comes until
// the receiver closes too: `wrote` tells that the page went out.
inline void WritePageAndClose(std::atomic<bool>* wrote, const sockaddr_in& from, const sockaddr_in& server,
                              std::string_view page) {
    const int fd = ConnectFrom(from, server, {10, 0});
    if (fd < 0) {
        return;
    }
    wrote->store(SendAllOf(fd, page) && shutdown(fd, SHUT_WR) == 0);
    const timeval wait{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char answers[4096];
    while (recv(fd, answers, sizeof answers, 0) > 0) {
    }
    close(fd);
}

}  // namespace commands_test
