/*
 * Runs the device's end of the vision link: it registers accepted sockets, dispatches the frames
 * they send, makes the connection whose INIT came last the current one, and writes outgoing frames
 * to it. Frames and pictures pass through the send task, whose jobs look up the current connection
 * when they run, not when they are queued. Failed writes and idle connections lead to removal from
 * the registry and a shutdown. The registry, the link, the send task and the close callback have a
 * mutex each, so the order in which these are taken matters.
 */
#include "hb/hb_transfer_helper.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>

#include "common/vc_common.h"
#include "common/vc_log.h"
#include "core/camera_msg.h"
#include "core/vc_task_interface.h"
#include "hb/hb_cmd_gen.h"
#include "hb/hb_frame_view.h"
#include "model/camera_model.h"
#include "taskkit/comm_func.h"
#include "taskkit/gcc12_string_warnings.h"

namespace vc {

namespace {

// Write budgets in microseconds: 1 s for an ordinary frame, 3 s for a key frame, 5 s for a connect
// status.
constexpr long kFrameTimeoutUs = 1000000;
constexpr long kKeyFrameTimeoutUs = 3000000;
constexpr long kConnectStatusTimeoutUs = 5000000;

int64_t NowMs() { return static_cast<int64_t>(CCommFunc::getMonotonicMs()); }

}  // namespace

CHbTransferHelper::CHbTransferHelper(CVcTaskInterface* tasks, std::shared_ptr<CCameraModel> model, VcLinkTimes times)
    : tasks_(tasks), model_(std::move(model)), times_(times) {}

// The registered connections close their sockets as they go.
CHbTransferHelper::~CHbTransferHelper() { StopTask(); }

// ---- Send thread ----

std::shared_ptr<aht::thread_task> CHbTransferHelper::SendTask() const {
    // The caller gets its own reference, so it can submit without the lock, and the task object
    // outlives a StopTask that runs meanwhile.
    const std::lock_guard lock(taskMutex_);
    return sendTask_;
}

void CHbTransferHelper::Start() {
    const std::lock_guard lock(taskMutex_);
    // A running task is kept with its queue; a stopped one is replaced by a new one.
    if (sendTask_ && !sendTask_->isStopThread()) {
        return;
    }
    sendTask_ = std::make_shared<aht::thread_task>("VcSendThread", VC_LOG_NAME, 1, kMaxQueuedSends);
}

void CHbTransferHelper::Stop() {
    const std::lock_guard lock(taskMutex_);
    if (sendTask_) {
        // The order matters: clearing after stop() would remove the workers' exit messages.
        sendTask_->clearTasks();
        sendTask_->stop();
    }
}

// A stopped task's queue holds its workers' exit messages, which must stay.
void CHbTransferHelper::DropQueuedSends() {
    const std::lock_guard lock(taskMutex_);
    if (sendTask_ && !sendTask_->isStopThread()) {
        sendTask_->clearTasks();
    }
}

void CHbTransferHelper::StopTask() {
    std::shared_ptr<aht::thread_task> task;
    {
        const std::lock_guard lock(taskMutex_);
        // Swapped out under the lock but destroyed after its release: a job in progress can reach
        // DropQueuedSends, which needs taskMutex_, and could not finish if destroy() waited for it
        // with the lock held.
        task.swap(sendTask_);
    }
    if (task) {
        task->destroy();
    }
}

bool CHbTransferHelper::SendMsgToHb(const unsigned char* frame, int length) {
    if (frame == nullptr || length <= 0) {
        VC_LOGE("SendMsgToHb: no data to send");
        return false;
    }
    // The job runs after this call may have returned, so it needs its own copy of the caller's
    // bytes.
    std::vector<unsigned char> copy(frame, frame + length);
    const std::shared_ptr<aht::thread_task> task = SendTask();
    if (task && !task->isStopThread()) {
        task->submit([this, copy = std::move(copy)] {
            if (!GetUploadLinkStatus()) {
                VC_LOGD("SendMsgToHb. link broken. send cancelled");
                return;
            }
            Write(copy.data(), static_cast<long>(copy.size()), kFrameTimeoutUs);
        });
    }
    // True says only that there was data to send. It is also returned when no send task runs, and
    // a later write failure is not reported here.
    return true;
}

bool CHbTransferHelper::SendPhotoToHb(const std::shared_ptr<CCameraMsg>& msg, bool keyFrame, bool lastSegment) {
    if (!msg || msg->GetDataAddr() == nullptr || msg->Size() <= 0) {
        return false;
    }
    const std::shared_ptr<aht::thread_task> task = SendTask();
    if (task && !task->isStopThread()) {
        // The job shares the message instead of copying it, so the caller must not change its
        // bytes after queueing. It also holds a bare `this`, which is why the destructor stops the
        // task first.
        task->submit([this, msg, keyFrame, lastSegment] { SendPhoto(*msg, keyFrame, lastSegment); });
    }
    return true;
}

void CHbTransferHelper::SendPhoto(const CCameraMsg& msg, bool keyFrame, bool lastSegment) {
    if (!GetUploadLinkStatus()) {
        VC_LOGD("SendMsgToHb. link broken. send cancelled");
        return;
    }
    if (!Write(msg.GetDataAddr(), msg.Size(), keyFrame ? kKeyFrameTimeoutUs : kFrameTimeoutUs)) {
        return;
    }
    if (!keyFrame) {
        // ResetSendStats runs under the same lock when the link goes down, so a reset cannot fall
        // between these updates. Key frames are left out of the figures.
        const std::lock_guard lock(linkMutex_);
        statBytes_ += static_cast<uint64_t>(msg.Size());
        // The bytes of every segment count, but only the last one counts as a picture, so the rate
        // is pictures per second, not segments.
        if (lastSegment && CVcCommon::StatisticFps(statLastMs_, statCount_, statFps_)) {
            VC_LOGD("send pic finish: fps=%.2f, size=%lld", statFps_, static_cast<long long>(statBytes_));
            statBytes_ = 0;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void CHbTransferHelper::ResetSendStats() {
    // The caller holds linkMutex_.
    statLastMs_ = 0;
    statCount_ = 0;
    statFps_ = 0;
    statBytes_ = 0;
}

// ---- Writing ----

int CHbTransferHelper::TimedWrite(int fd, const unsigned char* bytes, long length, long timeoutUs) {
    if (bytes == nullptr || length <= 0 || fd < 0) {
        return kWriteNoData;
    }
    // One deadline covers the whole buffer, so partial writes do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeoutUs);
    long written = 0;
    while (written < length) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The rest is cut to whole milliseconds, so less than 1 ms counts as expired. Without this
        // check a negative rest would make poll wait without limit.
        if (left.count() <= 0) {
            VC_LOGE("time out: %ld", timeoutUs);
            return kWriteTimeout;
        }
        pollfd waiting{fd, POLLOUT, 0};
        const int ready = poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            VC_LOGE("select error. rval: %d", ready);
            return kWriteWaitFailed;
        }
        if (ready == 0) {
            VC_LOGE("select time out: %ld", timeoutUs);
            return kWriteTimeout;
        }
        // MSG_DONTWAIT keeps a full socket buffer from blocking beyond the deadline, and
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that could end the
        // process.
        const ssize_t sent =
            send(fd, bytes + written, static_cast<size_t>(length - written), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 1) {
            // The socket was not ready after all or a signal came; poll again within the time
            // left.
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                continue;
            }
            VC_LOGE("write fail. errno=%d", errno);
            return kWriteFailed;
        }
        written += sent;
    }
    return kWriteOk;
}

// Whatever happens to the link meanwhile, the write and what its result
// causes stay with the connection it was begun on.
bool CHbTransferHelper::Write(const unsigned char* bytes, long length, long timeoutUs) {
    const ConnectionPtr connection = CurrentConnection();
    if (!connection) {
        return false;
    }
    switch (TimedWrite(connection->Fd(), bytes, length, timeoutUs)) {
        case kWriteOk:
            connection->WriteSucceeded();
            return true;
        case kWriteWaitFailed:
        case kWriteFailed:
            VC_LOGE("write fail, close");
            TransferLinkErrorHandler(0, connection);
            return false;
        case kWriteTimeout:
            // One time-out does not end the link. With a limit of 10000 ms, time-outs at 2000 and
            // 12000 keep the connection, and one at 12001 drops it, unless a write succeeded in
            // between.
            if (connection->WriteTimedOut(NowMs(), times_.writeTimeoutDrop.count())) {
                VC_LOGE("write timeout, close");
                TransferLinkErrorHandler(0, connection);
            }
            return false;
        default:
            return false;
    }
}

// ---- Registry ----

// Not logged: a connection's first lines come with its INIT, or its one
// line at its end.
CHbTransferHelper::ConnectionPtr CHbTransferHelper::AddSockRecvSm(int fd, const std::string& host, uint16_t port) {
    // The connection owns the descriptor from here on. When the registry is full, this pointer is
    // its last holder, so the refused socket closes on return and the caller must not close it
    // again.
    auto connection = std::make_shared<CHbConnection>(fd, host, port);
    {
        const std::lock_guard lock(registryMutex_);
        if (registry_.size() < kMaxConnections) {
            registry_.emplace(connection->Serial(), connection);
            return connection;
        }
    }
    LogEndWithoutInit(*connection, "clients out of limit, not listen");
    return nullptr;
}

RX_GCC12_STRING_WARNINGS_OFF
std::string CHbTransferHelper::LogActiveFds() const {
    // The caller holds registryMutex_, as the loop walks the registry.
    std::vector<int> numbers;
    for (const auto& entry : registry_) {
        numbers.push_back(entry.second->Fd());
    }
    // The registry is keyed by serial, so the descriptors need sorting for a readable line.
    std::sort(numbers.begin(), numbers.end());
    std::string fds;
    for (const int fd : numbers) {
        fds += " " + std::to_string(fd);
    }
    VC_LOGI("active fds: %s", fds.c_str());
    return fds;
}
RX_GCC12_STRING_WARNINGS_ON

std::string CHbTransferHelper::DumpSocketFdsInMap() {
    const std::lock_guard lock(registryMutex_);
    return LogActiveFds();
}

size_t CHbTransferHelper::ConnectionCount() const {
    const std::lock_guard lock(registryMutex_);
    return registry_.size();
}

// Not logged: an event of a connection removed meanwhile is no fault.
CHbTransferHelper::ConnectionPtr CHbTransferHelper::GetSockRecvSm(uint64_t serial) {
    const std::lock_guard lock(registryMutex_);
    const auto found = registry_.find(serial);
    return found != registry_.end() ? found->second : nullptr;
}

// A connection unknown here has had its line when it was removed: another
// passes the budget.
bool CHbTransferHelper::RemoveSocketRecvSm(const CHbConnection& connection) {
    const bool removed = [&] {
        const std::lock_guard lock(registryMutex_);
        // Erasing by serial lets one caller alone get true for a connection, even when two threads
        // report its end together. TransferLinkErrorHandler relies on this to run the callback and
        // the shutdown once.
        return registry_.erase(connection.Serial()) == 1;
    }();
    if (!removed) {
        if (outsiderLines_.Admit()) {
            VC_LOGE("RemoveSocketRecvSm. can't find %d", connection.Fd());
        }
    } else if (connection.LinesLogged()) {
        VC_LOGD("RemoveSocketRecvSm. sockfd %d", connection.Fd());
    }
    return removed;
}

void CHbTransferHelper::SetHbClientCloseCallbackFunc(std::function<void(const CHbConnection&)> callback) {
    const std::lock_guard lock(callbackMutex_);
    closeCallback_ = std::move(callback);
}

void CHbTransferHelper::RunCloseCallback(const CHbConnection& connection) {
    std::function<void(const CHbConnection&)> callback;
    {
        const std::lock_guard lock(callbackMutex_);
        // Copied so that callbackMutex_ is free while the callback runs; it may then install
        // another one without blocking itself.
        callback = closeCallback_;
    }
    if (callback) {
        callback(connection);
    }
}

void CHbTransferHelper::LogConnectionAtInit(const CHbConnection& connection) {
    VC_LOGI("received[%d] from %s at PORT %d\n", connection.Fd(), connection.Host().c_str(), connection.Port());
    // Takes registryMutex_ itself, so it is called without that lock.
    DumpSocketFdsInMap();
}

void CHbTransferHelper::LogEndWithoutInit(const CHbConnection& connection, std::string_view why) {
    // These lines share one budget across connections; beyond it they are dropped, so many short
    // connections cannot flood the log.
    if (outsiderLines_.Admit()) {
        VC_LOGI("client[%d] from %s sent no INIT, closed: %.*s", connection.Fd(), connection.Peer().c_str(),
                static_cast<int>(why.size()), why.data());
    }
}

// ---- Receive side ----

int CHbTransferHelper::CheckReceiveData(const unsigned char* bytes, size_t length, const ConnectionPtr& connection) {
    std::vector<std::string> frames;
    const CHbRecvSm::ParseResult result = connection->Frames().Parse(bytes, length, frames);
    // Frames completed ahead of an overlong one are still dispatched before the result is looked
    // at.
    for (const std::string& frame : frames) {
        if (connection->LinesLogged()) {
            const auto* head = reinterpret_cast<const unsigned char*>(frame.data());
            VC_LOGD("parse data: type=%d, len=%d", static_cast<int>(ReadLe32(head + 4)),
                    static_cast<int>(ReadLe32(head + 8)));
        }
        dispatchNetCameraMsg(frame, connection);
    }
    if (result == CHbRecvSm::ParseResult::Ok) {
        return 0;
    }
    if (connection->LinesLogged()) {
        VC_LOGE("parse data: frame length %u over the limit, connection dropped", connection->Frames().RefusedLength());
    }
    // Tells the caller that the stream cannot be parsed further; the connection is not removed
    // here.
    return 2;
}

// The INIT is the request that makes a connection the field book's link:
// from then on its lines are logged. Until then the frames it sends are
// dropped unlogged.
int CHbTransferHelper::dispatchNetCameraMsg(const std::string& frame, const ConnectionPtr& connection) {
    const int fd = connection->Fd();
    const auto* bytes = reinterpret_cast<const unsigned char*>(frame.data());
    // Frames cut by Parse meet both conditions; the check matters for a frame that comes from
    // elsewhere.
    if (frame.size() < VC_HB_FRAME_HEAD_LEN || ReadLe32(bytes) != VC_HB_MAGIC_WORD) {
        if (connection->LinesLogged()) {
            VC_LOGE("dispatchNetCameraMsg. iMagicWord not match: 0x%x!", frame.size() >= 4 ? ReadLe32(bytes) : 0u);
        }
        return -1;
    }
    if (ReadLe32(bytes + 4) == VISION_CMD_START) {
        if (connection->StartLoggingLines()) {
            LogConnectionAtInit(*connection);
        }
        VC_LOGD("dispatchNetCameraMsg. recv INIT req!");
        if (const ConnectionPtr current = CurrentConnection()) {
            VC_LOGE("socket[%d] is kick out, connected by %d", current->Fd(), fd);
            // Written directly from this thread, before the new connection is attached: a queued
            // frame would go to whichever connection is current when its job runs. The wait can
            // take up to 5 s.
            sendConnectStatus(current, VISION_RSP_KICKED);
        }
        // The replaced connection stays registered but is no longer current, so its later frames
        // are not forwarded and CheckFdStatus removes it by age if nothing else does.
        AttachSockfd(connection);
    }
    // An INIT frame passes here too, since its connection has just become current, and is
    // forwarded like any other command.
    if (IsCurrent(*connection)) {
        ForwardHbCommand(frame);
        return 0;
    }
    if (connection->LinesLogged()) {
        const ConnectionPtr current = CurrentConnection();
        VC_LOGE("socket fd[%d] is not current connected fd[%d]", fd, current ? current->Fd() : -1);
    }
    return -1;
}

CHbTransferHelper::ConnectionPtr CHbTransferHelper::CurrentConnection() {
    const std::lock_guard lock(linkMutex_);
    return current_;
}

void CHbTransferHelper::AttachSockfd(const ConnectionPtr& connection) {
    {
        const std::lock_guard lock(linkMutex_);
        // Set under one lock, so the connection and its link state change together. Clearing the
        // notice count lets a later loss be announced again.
        current_ = connection;
        currentSerial_ = connection->Serial();
        linkState_ = kLinkUp;
        linkDownTime_ = 0;
        linkDownSteadyMs_ = 0;
        linkDownNotices_ = 0;
    }
    VC_LOGI("AttachSockfd success: fd=%d", connection->Fd());
}

void CHbTransferHelper::sendConnectStatus(const ConnectionPtr& connection, VisionRspCodeT code) {
    const int fd = connection->Fd();
    CHbCmdGen gen(128);
    unsigned char* frame = nullptr;
    const uint32_t length = gen.GenCommonStatusMsg(VISION_STATUS_COMMON, code, &frame);
    // Without a frame there is nothing to send; the connection is left as it is.
    if (length == 0) {
        VC_LOGE("sendConnectStatus[%d] error: generate cmd error", fd);
        return;
    }
    // Uses the given connection and skips Write, which would look up the current one and apply its
    // time-out tolerance.
    const int result = TimedWrite(fd, frame, length, kConnectStatusTimeoutUs);
    if (result != kWriteOk) {
        VC_LOGE("sendConnectStatus[%d] error! %d_%d", fd, result, static_cast<int>(length));
        // Any failure, even a single time-out, removes this connection. If it was current, the
        // link goes down until AttachSockfd raises it for the new one.
        TransferLinkErrorHandler(0, connection);
    }
}

void CHbTransferHelper::ForwardHbCommand(const std::string& frame) {
    if (tasks_ == nullptr || !model_) {
        return;
    }
    tasks_->SendHbCmdMsg(model_->GenCameraMsg(frame.data(), static_cast<int>(frame.size()), CAMERA_MSG_HB_CMD));
}

void CHbTransferHelper::TransferLinkErrorHandler(int direction, const ConnectionPtr& connection,
                                                 std::string_view why) {
    const int fd = connection->Fd();
    // Done before linkMutex_ is taken, so the registry lock is not nested inside it. The result
    // decides whether this call does the one-time work below.
    const bool registered = RemoveSocketRecvSm(*connection);
    // The current connection sent INIT; an unknown one that is not current
    // has had its line from the registry.
    bool logged = registered && connection->LinesLogged();
    {
        const std::lock_guard lock(linkMutex_);
        if (registered) {
            if (direction == 0) {
                // The callback runs with linkMutex_ held here, and with registryMutex_ held in
                // CheckFdStatus, so it must not wait for a thread that needs either.
                RunCloseCallback(*connection);
            }
            if (logged) {
                VC_LOGI("close client[%d]", fd);
            }
            connection->Shutdown();
        }
        // Compared apart from the registration: if another connection has been attached meanwhile,
        // the end of this one leaves the new link untouched.
        if (current_ == connection) {
            logged = true;
            VC_LOGD("reset current link status");
            linkState_ = kLinkDown;
            current_.reset();
            currentSerial_ = 0;
            linkDownTime_ = static_cast<uint64_t>(time(nullptr));
            linkDownSteadyMs_ = NowMs();
            // Jobs choose their connection when they run, so frames queued for the lost link would
            // otherwise reach the next one. This takes taskMutex_ inside linkMutex_; the reverse
            // order elsewhere could deadlock.
            DropQueuedSends();
            ResetSendStats();
        }
    }
    if (logged) {
        VC_LOGE("client[%d]<%s> removed from transfer!", fd, direction == 1 ? "Recv" : "Send");
    } else if (registered) {
        LogEndWithoutInit(*connection, why);
    }
}

void CHbTransferHelper::DisconnectCurLink() {
    const ConnectionPtr current = CurrentConnection();
    VC_LOGI("DisconnectCurLink: %d", current ? current->Fd() : -1);
    if (current) {
        TransferLinkErrorHandler(0, current);
    }
}

// ---- Supervision ----

void CHbTransferHelper::CheckFdStatus() {
    {
        const std::lock_guard lock(registryMutex_);
        const auto now = std::chrono::steady_clock::now();
        for (auto it = registry_.begin(); it != registry_.end();) {
            const auto age = now - it->second->Frames().CreateTime();
            // Age counts from when the connection was made, not from its last traffic, so sending
            // data does not save a connection that is not current.
            if (IsCurrent(*it->second) || age <= times_.idleConnection) {
                ++it;
                continue;
            }
            // Moved out before the erase, so the connection outlives its entry for the callback,
            // the shutdown and the log line.
            const ConnectionPtr connection = std::move(it->second);
            const int fd = connection->Fd();
            it = registry_.erase(it);
            RunCloseCallback(*connection);
            connection->Shutdown();
            const int seconds = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(age).count());
            if (connection->LinesLogged()) {
                VC_LOGD("client[%d] is removed, connect timeout: %ds", fd, seconds);
            } else {
                LogEndWithoutInit(*connection, "no INIT within " + std::to_string(seconds) + " s");
            }
        }
    }
    // A down time of zero means there is no lost link to announce, as after AttachSockfd has
    // cleared it.
    if (GetUploadLinkStatus() || GetLinkDownTime() == 0) {
        return;
    }
    const int64_t downMs = NowMs() - linkDownSteadyMs_;
    // Each check past the limit sends one notice, three per loss at most. With a limit of 10000 ms
    // and a loss at 1000, a check at 11000 sends none and one at 11001 sends the first.
    if (downMs > times_.linkLostNotice.count() && linkDownNotices_ < 3) {
        VC_LOGE("wifi disconnect timeout: %ld sec", static_cast<long>(downMs / 1000));
        const uint32_t command = VC_INNER_CMD_WIFI_LOST;
        if (tasks_ != nullptr && model_) {
            tasks_->SendHbCmdMsg(model_->GenCameraMsg(&command, sizeof command, CAMERA_MSG_INNER_CMD));
        }
        // Counted even when there is no receiver for the notice, so the error line is also limited
        // to three.
        ++linkDownNotices_;
    }
}

}  // namespace vc
