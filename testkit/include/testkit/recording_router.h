#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "iobase/router.h"

namespace testkit {

// A router that keeps everything handed to it, with the name of the thread
// it arrived on, and lets a test wait for arrivals.
class RecordingRouter : public CRouter {
public:
    enum class Via { kSendMsg, kSendCmd, kSendCmdNB, kSendData };

    struct Arrival {
        Via via;
        // Commands given as records are kept as CCmdMsg copies, data given as
        // bytes as a raw CDataMsg.
        std::shared_ptr<CMsg> msg;
        std::string thread;
    };

    int SendMsg(std::shared_ptr<CMsg> msg) override;
    int SendCmd(Cmd_t* cmd) override;
    int SendCmdNB(std::shared_ptr<CCmdMsg> cmd) override;
    int SendCmdNB(Cmd_t* cmd) override;
    int SendData(std::shared_ptr<CDataMsg> data) override;
    int SendData(const char* data, int length) override;
    // As much as the connection may read, all but for those marked full.
    size_t ReadRoom(int source, uint64_t origin) override;

    // The connection holds as many lines as it may: nothing more is read
    // from it, as when the receiver stops its reading.
    void MarkFull(int source);

    // The next command line from the source waits that long in SendCmdNB
    // before it is recorded, as on a busy receiver: the reading thread that
    // hands it on is held meanwhile.
    void HoldNextLine(int source, std::chrono::milliseconds hold);
    // Waits until that line is held; false when the time-out passes first.
    bool WaitHolding(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // A connection's end as the receiver is told it (ConnectionEnded), in
    // order with the arrivals.
    void ConnectionEnded(int source, uint64_t origin) override;
    // How many command lines of the connection (its origin) arrived after
    // its end was told; nothing while it was not.
    std::optional<size_t> LinesAfterItsEnd(uint64_t origin) const;

    // What arrived through one operation, in arrival order.
    std::vector<Arrival> Arrivals(Via via) const;
    std::vector<Arrival> Messages() const { return Arrivals(Via::kSendMsg); }
    // Waits until `count` items arrived through the operation; false when
    // the time-out passes first.
    bool WaitFor(Via via, size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool WaitForMessages(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        return WaitFor(Via::kSendMsg, count, timeout);
    }

private:
    int Record(Via via, std::shared_ptr<CMsg> msg);
    size_t CountLocked(Via via) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<Arrival> arrivals_;
    std::set<int> full_;
    std::optional<std::pair<int, std::chrono::milliseconds>> hold_;  // the source, how long
    bool holding_ = false;
    std::map<uint64_t, size_t> endedAfter_;  // origin: the arrivals before its end
};

// The name of the calling thread.
std::string CurrentThreadName();

}  // namespace testkit
