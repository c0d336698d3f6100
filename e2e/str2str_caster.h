#pragma once

// str2str as the NTRIP caster at caster.test:2101 (the peer's address by the
// generated hosts file), mount point M, user u with password pw1 (Basic
// auth); fed on its TCP input, where it also relays what its rovers send
// (their GGA uploads). Scenarios with a rover on the caster share it.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "taskkit/unique_fd.h"
#include "testkit/peer_runner.h"
#include "testkit/rtcm3_msm_frame.h"
#include "testkit/wait_until.h"

namespace e2e {

class Str2strCaster {
public:
    static constexpr int kPort = 2101;
    // What the rover is told: host, port, mount point, user and "pw1" in Base64.
    static constexpr char kRoverLink[] = "roverlink cors caster.test 2101 M u cHcx";

    explicit Str2strCaster(std::filesystem::path log) : log_(std::move(log)) {}

    // Starts str2str and connects to its input (fatal failures when not).
    void Start() {
        program_ = std::make_unique<testkit::PeerProgram>(
            std::vector<std::string>{"str2str", "-in", "tcpsvr://:" + std::to_string(inputPort_), "-out",
                                     "ntripc://u:pw1@:" + std::to_string(kPort) + "/M:STR", "-b", "1"},
            log_);
        ASSERT_TRUE(program_->started()) << "str2str (Debian package rtklib) is needed";
        ASSERT_TRUE(program_->WaitUntilListening(kPort, std::chrono::seconds(20))) << testkit::ReadFile(log_);
        ASSERT_TRUE(program_->WaitUntilListening(inputPort_, std::chrono::seconds(20)));
        input_ = aht::UniqueFd(testkit::ConnectTcp("127.0.0.1", inputPort_));
        ASSERT_TRUE(input_);
    }
    void Stop() { program_->Stop(); }

    void Push(const std::string& bytes) const {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::send(input_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL));
    }

    // Pushes a frame every half second until the board (`atBoard`: the
    // bytes it received) has anything beyond `known` bytes (frames before
    // the rover's request are lost at the caster), then until nothing more
    // arrives; when it began to arrive, if it did.
    std::optional<std::chrono::steady_clock::time_point> StreamingBeyond(const std::function<size_t()>& atBoard,
                                                                         size_t known, std::chrono::seconds deadline) {
        using namespace std::chrono_literals;
        const bool arrived = testkit::WaitUntil(
            [&] {
                if (atBoard() > known) {
                    return true;
                }
                Push(testkit::Rtcm3MsmEpochs(epoch_++, 1));
                std::this_thread::sleep_for(500ms);
                return false;
            },
            deadline);
        const auto arrival = std::chrono::steady_clock::now();
        // Quiet for two seconds: the frames pushed are all in.
        size_t last = 0;
        int quiet = 0;
        testkit::WaitUntil(
            [&] {
                std::this_thread::sleep_for(500ms);
                const size_t now = atBoard();
                quiet = std::exchange(last, now) == now ? quiet + 1 : 0;
                return quiet >= 4;
            },
            30s);
        return arrived ? std::optional(arrival) : std::nullopt;
    }

    // What the caster relayed from its rovers so far.
    std::string Uploads() {
        char chunk[4096];
        for (ssize_t n; (n = ::recv(input_.get(), chunk, sizeof chunk, MSG_DONTWAIT)) > 0;) {
            uploaded_.append(chunk, static_cast<size_t>(n));
        }
        return uploaded_;
    }

    std::string Log() const { return testkit::ReadFile(log_); }

private:
    const std::filesystem::path log_;
    const int inputPort_ = testkit::FreeTcpPort();
    std::unique_ptr<testkit::PeerProgram> program_;
    aht::UniqueFd input_;
    std::string uploaded_;
    int epoch_ = 1000;
};

}  // namespace e2e
