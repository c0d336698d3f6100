/*
 * Serves files over HTTP as slowly as each one's settings ask. A single thread does the work: Run
 * accepts a connection and Answer sees it through before the next one gets its turn. files_,
 * requested_ and served_ are shared with the callers under mutex_, and changed_ wakes those who
 * wait. Run, Pause and ReadHead also poll the eventfd wake_, through which the destructor breaks
 * off their waits.
 */
#include "testkit/slow_http_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string_view>

namespace testkit {
namespace {

constexpr auto kHeadTimeout = std::chrono::seconds(10);
constexpr size_t kHeadMax = 8192;

bool SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL a client that has hung up would raise SIGPIPE, which ends the
        // process by default.
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The path of "GET <path> HTTP/1.1".
std::string PathOf(const std::string& head) {
    const size_t start = head.find(' ');
    // For "GET /a HTTP/1.1" start is 3 and end is 6, which leaves two characters. With no space at
    // all, start + 1 wraps to 0 and the result is empty.
    const size_t end = head.find(' ', start + 1);
    return start == std::string::npos || end == std::string::npos ? std::string()
                                                                  : head.substr(start + 1, end - start - 1);
}

}  // namespace

SlowHttpServer::SlowHttpServer(LoopbackListener::Listening listening)
    : listener_(listening), wake_(eventfd(0, EFD_CLOEXEC)), thread_([this] { Run(); }) {}

SlowHttpServer::~SlowHttpServer() {
    {
        const std::lock_guard lock(mutex_);
        // Set before the wake-up, because Run looks at stop_ once it wakes. Nothing reads wake_
        // empty, so later polls return at once too; it is closed after the join, when no poll uses
        // it any more.
        stop_ = true;
    }
    const uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    thread_.join();
    close(wake_);
}

void SlowHttpServer::Serve(const std::string& path, SlowHttpFile file) {
    const std::lock_guard lock(mutex_);
    files_[path] = std::move(file);
}

std::vector<std::string> SlowHttpServer::Requested() const {
    const std::lock_guard lock(mutex_);
    return requested_;
}

// Counts bodies sent to the end; a 404 or an answer broken off does not count.
bool SlowHttpServer::WaitForServed(const std::string& path, int times, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        const auto served = served_.find(path);
        return served != served_.end() && served->second >= times;
    });
}

void SlowHttpServer::Run() {
    for (;;) {
        pollfd watched[] = {{wake_, POLLIN, 0}, {listener_.fd(), POLLIN, 0}};
        // A failed or interrupted poll comes here as well and is simply tried again unless stop_
        // is set.
        if (poll(watched, 2, -1) < 1 || watched[0].revents != 0) {
            const std::lock_guard lock(mutex_);
            if (stop_) {
                return;
            }
            continue;
        }
        if (const int fd = listener_.Accept(std::chrono::milliseconds(0)); fd >= 0) {
            Answer(fd);
            close(fd);
        }
    }
}

void SlowHttpServer::Answer(int fd) {
    const std::string path = PathOf(ReadHead(fd));
    SlowHttpFile file;
    bool found = false;
    {
        const std::lock_guard lock(mutex_);
        // Noted before the lookup, so Requested also shows unknown paths, and an empty one for a
        // head that could not be read.
        requested_.push_back(path);
        if (const auto entry = files_.find(path); entry != files_.end()) {
            // A copy, so that Serve can replace the entry while this body is being sent without
            // the lock.
            file = entry->second;
            found = true;
        }
    }
    changed_.notify_all();
    if (!found) {
        SendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    if (!Pause(file.answerAfter) ||
        !SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(file.body.size()) +
                         "\r\nConnection: close\r\n\r\n")) {
        return;
    }
    if (file.byteGap.count() == 0) {
        if (!SendAll(fd, file.body)) {
            return;
        }
    } else {
        for (size_t i = 0; i < file.body.size(); ++i) {
            // No gap before the first byte: three bytes with a gap of 100 ms take about 200 ms.
            if ((i > 0 && !Pause(file.byteGap)) || !SendAll(fd, std::string_view(file.body).substr(i, 1))) {
                return;
            }
        }
    }
    {
        const std::lock_guard lock(mutex_);
        ++served_[path];
    }
    changed_.notify_all();
}

bool SlowHttpServer::Pause(std::chrono::milliseconds pause) {
    pollfd wake{wake_, POLLIN, 0};
    // True when the time passed undisturbed, false on a wake-up or a failed poll. A pause of zero
    // skips the poll.
    return pause.count() == 0 || poll(&wake, 1, static_cast<int>(pause.count())) == 0;
}

std::string SlowHttpServer::ReadHead(int fd) {
    std::string head;
    const auto deadline = std::chrono::steady_clock::now() + kHeadTimeout;
    // The size is checked before each recv, so a head can reach at most 8191 + 1024 bytes.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < kHeadMax) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watched[] = {{wake_, POLLIN, 0}, {fd, POLLIN, 0}};
        // The deadline holds for the whole head, so a trickling client cannot keep the only thread
        // for longer.
        if (left.count() <= 0 || poll(watched, 2, static_cast<int>(left.count())) < 1 || watched[0].revents != 0) {
            return {};
        }
        char buffer[1024];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return {};
        }
        head.append(buffer, static_cast<size_t>(n));
    }
    return head;
}

}  // namespace testkit
