#pragma once

// Helpers of the network server tests: loopback peers, waiting for
// conditions, the recorded RTCM 3 frames and the log in a file.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "iobase/cutil.h"
#include "logging/logger_helper.h"
#include "taskkit/unique_fd.h"
#include "testkit/peer_runner.h"
#include "testkit/temp_dir.h"
#include "testkit/test_data.h"

namespace server_test {

using namespace std::chrono_literals;

// Polls the condition until it holds or the time-out passes.
template <class Condition>
bool WaitUntil(Condition&& condition, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A blocking TCP connection to 127.0.0.1:port; see testkit::ConnectTcp.
inline aht::UniqueFd Connect(int port, int receiveBuffer = 0) {
    return aht::UniqueFd(testkit::ConnectTcp("127.0.0.1", port, receiveBuffer));
}

inline void Send(const aht::UniqueFd& fd, const std::string& bytes) {
    ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// What arrives within the time-out: reads until `count` bytes came, the
// peer closed or nothing more came for `quiet`.
inline std::string ReceiveUpTo(const aht::UniqueFd& fd, size_t count, std::chrono::milliseconds quiet = 2s) {
    std::string got;
    timeval wait{static_cast<time_t>(quiet.count() / 1000), static_cast<suseconds_t>(quiet.count() % 1000 * 1000)};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[65536];
    while (got.size() < count) {
        const ssize_t n = ::recv(fd.get(), buffer, std::min(sizeof buffer, count - got.size()), 0);
        if (n <= 0) {
            break;
        }
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

// Everything up to the first blank line (an answer's head), or what came.
inline std::string ReceiveAnswer(const aht::UniqueFd& fd, const std::string& end) {
    std::string got;
    char byte = 0;
    timeval wait{5, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    while (!got.ends_with(end) && ::recv(fd.get(), &byte, 1, 0) == 1) {
        got += byte;
    }
    return got;
}

// True when the peer closed the connection (end of stream within 5 s,
// whatever came before it).
inline bool PeerClosed(const aht::UniqueFd& fd) {
    timeval wait{5, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::recv(fd.get(), buffer, sizeof buffer, 0)) > 0) {
    }
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

inline std::string ReadBinary(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The whole RTCM 3 frames of a byte stream, in order; other bytes skipped.
inline std::vector<std::string> Rtcm3Frames(const std::string& bytes) {
    std::vector<std::string> frames;
    for (size_t at = 0; at < bytes.size();) {
        const int whole = CUtil::CheckRtcm3(bytes.data() + at, static_cast<int>(bytes.size() - at));
        if (whole == 0) {
            ++at;
            continue;
        }
        // CheckRtcm3 counts a run of frames; take the first one.
        const size_t length =
            6 + ((static_cast<unsigned char>(bytes[at + 1]) & 0x03) << 8 | static_cast<unsigned char>(bytes[at + 2]));
        frames.push_back(bytes.substr(at, length));
        at += length;
    }
    return frames;
}

// The frames of the public recording in the checkout.
inline std::vector<std::string> RecordedFrames() {
    return Rtcm3Frames(testkit::ReadDataFile("testglo.rtcm3"));
}

inline size_t CountOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

inline std::string Joined(const std::vector<std::string>& parts) {
    std::string all;
    for (const std::string& part : parts) {
        all += part;
    }
    return all;
}

// Connections that never log in, each opened again as soon as the server
// closes it: they hold every slot they can get.
class ReconnectingHolders {
public:
    ReconnectingHolders(int port, int count) : port_(port) {
        for (int i = 0; i < count; ++i) {
            held_.push_back(Connect(port_));
        }
        thread_ = std::thread([this] { Hold(); });
    }
    ~ReconnectingHolders() {
        stop_ = true;
        thread_.join();
    }
    ReconnectingHolders(const ReconnectingHolders&) = delete;
    ReconnectingHolders& operator=(const ReconnectingHolders&) = delete;

    int Reconnects() const { return reconnects_; }

private:
    void Hold() {
        std::vector<pollfd> watched(held_.size());
        while (!stop_) {
            for (size_t i = 0; i < held_.size(); ++i) {
                watched[i] = {held_[i].get(), POLLIN, 0};
            }
            if (::poll(watched.data(), watched.size(), 20) <= 0) {
                continue;
            }
            for (size_t i = 0; i < held_.size(); ++i) {
                if (watched[i].revents != 0 && Closed(held_[i])) {
                    held_[i] = Connect(port_);
                    ++reconnects_;
                }
            }
        }
    }

    // Reads what came; true at the end of the stream or on an error.
    static bool Closed(const aht::UniqueFd& fd) {
        char buffer[4096];
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

    const int port_;
    std::vector<aht::UniqueFd> held_;
    std::atomic<bool> stop_{false};
    std::atomic<int> reconnects_{0};
    std::thread thread_;
};

// The main logger writes synchronously into a file of the test's own.
class LogFile {
public:
    LogFile() : logger_(RTK_LOG_NAME) {
        logger_.Init(path().c_str(), 16 << 20, 1, logger_helper::OUT_SYNC, logger_helper::OUT_FILE,
                     logger_helper::OUT_DEBUG);
        logger_.FlushOn(logger_helper::OUT_TRACE);
    }
    ~LogFile() { logger_.UnInit(); }
    std::filesystem::path path() const { return dir_ / "rtk.log"; }
    std::string Text() const { return ReadBinary(path()); }

private:
    testkit::TempDir dir_;
    logger_helper logger_;
};

}  // namespace server_test
