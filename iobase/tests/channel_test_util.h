#pragma once

// Helpers of the channel tests: a channel over a socket pair whose services
// a test can watch and steer, and waiting for conditions.

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "iobase/base_io.h"
#include "taskkit/unique_fd.h"
#include "testkit/recording_router.h"
#include "testkit/wait_until.h"

namespace iobase_test {

using testkit::WaitUntil;

inline size_t CountOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

// The names of the channels served, in service order, across channels.
class ServiceLog {
public:
    void Add(const std::string& name) {
        const std::lock_guard lock(mutex_);
        names_.push_back(name);
    }
    std::vector<std::string> Names() const {
        const std::lock_guard lock(mutex_);
        return names_;
    }
    size_t Size() const { return Names().size(); }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
};

// A channel over one end of a local socket pair; the test writes into the
// other end. A read event drains what arrived, hands it to Dispatch, runs the
// test's hook and counts the service.
class SocketChannel : public CBaseIo {
public:
    SocketChannel(const char* name, bool shared, ServiceLog* log = nullptr)
        : CBaseIo(IO_TYPE_TCP, 7, shared), log_(log) {
        SetName(name);
        Open();
    }
    ~SocketChannel() override { RemoveFromIoList(); }

    // A fresh socket pair.
    int Open() override {
        int ends[2];
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
        SetHandle(ends[0]);
        peer_ = aht::UniqueFd(ends[1]);
        return 0;
    }
    int Close() override {
        if (const int fd = TakeHandle(); fd >= 0) {
            ::close(fd);
        }
        return 0;
    }
    int Read(char* buffer, int length) override {
        return static_cast<int>(::recv(GetHandle(), buffer, static_cast<size_t>(length), MSG_DONTWAIT));
    }
    int Write(const char* data, int length) override {
        return static_cast<int>(::send(GetHandle(), data, static_cast<size_t>(length), 0));
    }

    int EventCB(IoEvent event) override {
        char buffer[4096];
        const int count = Read(buffer, sizeof buffer);
        if (count > 0) {
            Dispatch(buffer, count);
        }
        if (log_ != nullptr) {
            log_->Add(GetName());
        }
        lastEvent = event;
        if (onService) {
            onService();
        }
        ++services;
        return count;
    }

    // Makes the channel readable.
    void Feed(const std::string& bytes = "x") const { ::send(peer_.get(), bytes.data(), bytes.size(), 0); }
    // Hands the far end to the test, for a channel that may be gone by the
    // time a write through it returns.
    aht::UniqueFd TakePeer() { return std::move(peer_); }
    // Watches the given descriptor instead (the test moved the socket there).
    void UseHandle(int fd) { SetHandle(fd); }
    // Watches for readable, as an owner does once the channel is set up.
    void Watch() { SetAsync(IO_WAIT_READ, true); }

    std::atomic<int> services{0};
    std::atomic<int> lastEvent{IO_EVENT_NONE};
    std::function<void()> onService;

private:
    ServiceLog* log_;
    aht::UniqueFd peer_;
};

}  // namespace iobase_test
