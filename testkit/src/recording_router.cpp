/*
 * Records what is sent through the router, so that tests can inspect it. The send calls end in
 * Record, which appends to one list in order of arrival and wakes waiting tests. Tests can also
 * steer the sender, by reporting a source as full or by delaying its next line. The list and the
 * steering state are shared between threads and guarded by one mutex.
 */
#include "testkit/recording_router.h"

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <thread>

#include "iobase/cmd_msg.h"
#include "iobase/rtk_types.h"

namespace testkit {

int RecordingRouter::SendMsg(std::shared_ptr<CMsg> msg) { return Record(Via::kSendMsg, std::move(msg)); }

int RecordingRouter::SendCmd(Cmd_t* cmd) { return Record(Via::kSendCmd, std::make_shared<CCmdMsg>(cmd, 0, 0)); }

int RecordingRouter::SendCmdNB(std::shared_ptr<CCmdMsg> cmd) {
    std::optional<std::chrono::milliseconds> hold;
    {
        const std::lock_guard lock(mutex_);
        // A hold serves one line: it is cleared before the sleep, so later lines from that source
        // pass without delay.
        if (cmd && hold_ && hold_->first == cmd->MsgSrc()) {
            hold = hold_->second;
            hold_.reset();
            holding_ = true;
        }
    }
    if (hold) {
        arrived_.notify_all();
        // Sleeping without the mutex lets other threads record and lets WaitHolding see the flag.
        // The held line is recorded only after the sleep, so lines sent meanwhile come before it.
        std::this_thread::sleep_for(*hold);
        const std::lock_guard lock(mutex_);
        holding_ = false;
    }
    return Record(Via::kSendCmdNB, std::move(cmd));
}

int RecordingRouter::SendCmdNB(Cmd_t* cmd) { return Record(Via::kSendCmdNB, std::make_shared<CCmdMsg>(cmd, 0, 0)); }

int RecordingRouter::SendData(std::shared_ptr<CDataMsg> data) { return Record(Via::kSendData, std::move(data)); }

int RecordingRouter::SendData(const char* data, int length) {
    return Record(Via::kSendData, std::make_shared<CDataMsg>(data, length, DATA_TYPE_RAW, 0, 0));
}

size_t RecordingRouter::ReadRoom(int source, uint64_t origin) {
    const std::lock_guard lock(mutex_);
    // A source marked full reports no room; other sources get the base class's answer.
    return full_.contains(source) ? 0 : CRouter::ReadRoom(source, origin);
}

void RecordingRouter::MarkFull(int source) {
    const std::lock_guard lock(mutex_);
    full_.insert(source);
}

void RecordingRouter::HoldNextLine(int source, std::chrono::milliseconds hold) {
    const std::lock_guard lock(mutex_);
    // Replaces a hold that has not been used yet.
    hold_.emplace(source, hold);
}

bool RecordingRouter::WaitHolding(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // True only while a line is being held; once the sleep is over, the flag is false again.
    return arrived_.wait_for(lock, timeout, [&] { return holding_; });
}

void RecordingRouter::ConnectionEnded(int /*source*/, uint64_t origin) {
    const std::lock_guard lock(mutex_);
    // Stores the list length at the end of the connection, which is the index of the first arrival
    // after it.
    endedAfter_.emplace(origin, arrivals_.size());
}

// Empty means that no end was reported for this origin; zero means it ended and no line followed.
// With three arrivals at the end, counting starts at index 3. This works because arrivals are only
// appended.
std::optional<size_t> RecordingRouter::LinesAfterItsEnd(uint64_t origin) const {
    const std::lock_guard lock(mutex_);
    const auto ended = endedAfter_.find(origin);
    if (ended == endedAfter_.end()) {
        return std::nullopt;
    }
    return static_cast<size_t>(
        std::count_if(arrivals_.begin() + static_cast<std::ptrdiff_t>(ended->second), arrivals_.end(),
                      [origin](const Arrival& arrival) {
                          return arrival.via == Via::kSendCmdNB && arrival.msg->Origin() == origin;
                      }));
}

std::vector<RecordingRouter::Arrival> RecordingRouter::Arrivals(Via via) const {
    const std::lock_guard lock(mutex_);
    std::vector<Arrival> selected;
    std::copy_if(arrivals_.begin(), arrivals_.end(), std::back_inserter(selected),
                 [via](const Arrival& arrival) { return arrival.via == via; });
    return selected;
}

bool RecordingRouter::WaitFor(Via via, size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return CountLocked(via) >= count; });
}

int RecordingRouter::Record(Via via, std::shared_ptr<CMsg> msg) {
    {
        const std::lock_guard lock(mutex_);
        // Record runs on the sender's thread, so the name stored is the sender's.
        arrivals_.push_back({via, std::move(msg), CurrentThreadName()});
    }
    arrived_.notify_all();
    return 0;
}

// The caller must hold mutex_.
size_t RecordingRouter::CountLocked(Via via) const {
    return static_cast<size_t>(std::count_if(arrivals_.begin(), arrivals_.end(),
                                             [via](const Arrival& arrival) { return arrival.via == via; }));
}

std::string CurrentThreadName() {
    // Linux limits thread names to 15 characters plus the terminator.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

}  // namespace testkit
