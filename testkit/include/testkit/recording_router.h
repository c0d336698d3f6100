#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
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
};

// The name of the calling thread.
std::string CurrentThreadName();

}  // namespace testkit
