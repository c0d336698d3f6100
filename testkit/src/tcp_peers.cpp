/*
 * Plays the server side of TCP conversations on the loopback interface: a listener hands out
 * connections, and one serving thread collects what they send and answers each once its header is
 * complete. That thread polls a wake descriptor, the listener and the open connections, and
 * changes the shared state under mutex_. Callers take the same mutex to read the counters or to
 * send, and wait on changed_, which is notified at the end of a serving pass. Destruction joins
 * the thread before it closes the connections still open.
 */
#include "testkit/tcp_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace testkit {
namespace {

constexpr size_t kReadSize = 65536;
constexpr std::string_view kHeaderEnd = "\r\n\r\n";

}  // namespace

// The port stays 0 in the zeroed address, so the kernel picks a free one at bind and getsockname
// reads back which it was.
LoopbackListener::LoopbackListener(int backlog) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, backlog) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no loopback listener");
    }
    port_ = ntohs(address.sin_port);
}

// Adopts a descriptor opened elsewhere and asks the kernel for its port. The destructor closes it,
// so the caller must not.
LoopbackListener::LoopbackListener(Listening listening) : fd_(listening.fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no listener");
    }
    port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() { close(fd_); }

// Gives -1 when the time runs out or the poll fails; a descriptor it returns is the caller's to
// close.
int LoopbackListener::Accept(std::chrono::milliseconds timeout) const {
    pollfd entry{fd_, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(timeout.count())) < 1) {
        return -1;
    }
    return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

// The thread starts inside the initialiser list, so whatever Run() touches has to be initialised
// before thread_.
ScriptedCaster::ScriptedCaster(CasterScript script)
    : script_(std::move(script)), wake_(eventfd(0, EFD_CLOEXEC)), thread_([this] { Run(); }) {}

ScriptedCaster::ScriptedCaster(CasterScript script, LoopbackListener::Listening listening)
    : script_(std::move(script)), listener_(listening), wake_(eventfd(0, EFD_CLOEXEC)), thread_([this] { Run(); }) {}

ScriptedCaster::~ScriptedCaster() {
    {
        const std::lock_guard lock(mutex_);
        // Raised before the wake write, so a thread roused from poll finds it at the top of its
        // next pass.
        stop_ = true;
    }
    const uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    thread_.join();
    for (const Connection& connection : connections_) {
        close(connection.fd);
    }
    close(wake_);
}

std::string ScriptedCaster::Received() const {
    const std::lock_guard lock(mutex_);
    return received_;
}

int ScriptedCaster::Accepted() const {
    const std::lock_guard lock(mutex_);
    return accepted_;
}

int ScriptedCaster::Ended() const {
    const std::lock_guard lock(mutex_);
    return ended_;
}

// Searches the bytes of all connections in one string, so a part that arrived over several reads
// is found too.
bool ScriptedCaster::WaitForReceived(const std::string& part, std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return received_.find(part) != std::string::npos; }, timeout);
}

bool ScriptedCaster::WaitForAccepted(int count, std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return accepted_ >= count; }, timeout);
}

bool ScriptedCaster::WaitForEnded(int count, std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return ended_ >= count; }, timeout);
}

// Tests the condition under mutex_ at once and after each notification; at the deadline its last
// value is the result.
bool ScriptedCaster::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, condition);
}

// Goes to the newest connection. Holding the mutex keeps the serving thread from closing that
// descriptor meanwhile.
bool ScriptedCaster::Send(const std::string& bytes) {
    const std::lock_guard lock(mutex_);
    return !connections_.empty() &&
           send(connections_.back().fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

void ScriptedCaster::Hangup() {
    const std::lock_guard lock(mutex_);
    if (!connections_.empty()) {
        // The serving thread sees the end and closes.
        shutdown(connections_.back().fd, SHUT_RDWR);
    }
}

void ScriptedCaster::Run() {
    for (;;) {
        std::vector<pollfd> watched{{wake_, POLLIN, 0}, {listener_.fd(), POLLIN, 0}};
        {
            // Held only to copy the descriptors: keeping it through the endless poll would block
            // every caller.
            const std::lock_guard lock(mutex_);
            if (stop_) {
                return;
            }
            for (const Connection& connection : connections_) {
                watched.push_back({connection.fd, POLLIN, 0});
            }
        }
        if (poll(watched.data(), watched.size(), -1) < 1) {
            continue;
        }
        const std::lock_guard lock(mutex_);
        // Only this thread changes the list: entry i + 2 of the watched set
        // is connection i, new ones go to the back, and serving from the back
        // keeps the lower indices valid when one ends.
        for (size_t i = watched.size() - 1; i >= 2; --i) {
            // With two connections the set has four entries: i = 3 serves connection 1, then i = 2
            // serves connection 0.
            if (watched[i].revents != 0) {
                Serve(i - 2);
            }
        }
        if (watched[1].revents != 0) {
            if (const int fd = listener_.Accept(std::chrono::milliseconds(0)); fd >= 0) {
                connections_.push_back({fd, {}, false});
                ++accepted_;
            }
        }
        changed_.notify_all();
    }
}

void ScriptedCaster::Serve(size_t index) {
    Connection& connection = connections_[index];
    char buffer[kReadSize];
    const ssize_t count = read(connection.fd, buffer, sizeof buffer);
    // Zero means the peer closed, a negative count that the read failed; both end the connection.
    if (count < 1) {
        End(index);
        return;
    }
    received_.append(buffer, static_cast<size_t>(count));
    if (connection.answered || script_.reply.empty()) {
        return;
    }
    // Kept across reads, so a header end split into "\r\n" and "\r\n" is still found.
    connection.header.append(buffer, static_cast<size_t>(count));
    if (connection.header.find(kHeaderEnd) == std::string::npos) {
        return;
    }
    const std::string answer = script_.reply + script_.behind;
    send(connection.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    // Set before End(), which erases the element this reference names.
    connection.answered = true;
    if (script_.closeAfterReply) {
        End(index);
    }
}

// The caller holds mutex_. Later connections move down one place.
void ScriptedCaster::End(size_t index) {
    close(connections_[index].fd);
    connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(index));
    ++ended_;
}

}  // namespace testkit
