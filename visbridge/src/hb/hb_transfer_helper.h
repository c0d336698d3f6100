#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/vc_log.h"
#include "hb/hb_connection.h"
#include "hb/hb_transfer_interface.h"
#include "logging/line_budget.h"
#include "taskkit/thread_task.h"
#include "visbridge/vc_vocabulary.h"

namespace vc {

class CCameraModel;
class CVcTaskInterface;

// The vision link's times; tests shorten them.
struct VcLinkTimes {
    // A connection that does not send INIT within this time is closed.
    std::chrono::milliseconds idleConnection{60000};
    // After the link has been down this long the command task hears of it.
    std::chrono::milliseconds linkLostNotice{120000};
    // Write time-outs that continue this long drop the link.
    std::chrono::milliseconds writeTimeoutDrop{5000};
    // The listener's longest wait, and so its supervision period.
    std::chrono::milliseconds epollWait{2000};
};

// The vision link's connection registry, link state and sender. Every
// accepted connection is registered here with its receive buffer; the one
// whose INIT came last is the current connection, whose frames go to the
// command task and to which every send is written, on the one send thread
// "VcSendThread".
//
// A connection that has not sent INIT is anyone's: it logs nothing of its
// own but one short line at its end naming its peer and why, and that line,
// like every other such a connection causes, passes the link's own budget.
//
// Connections are known by themselves (CHbConnection), never by their
// descriptor numbers: the registry holds them by serial, the link holds the
// current one, and a write, a status or a link-error handling acts on the
// connection it was begun for. Removing a connection shuts it down; its
// socket closes with its last holder, so no number of it reaches a newcomer
// while anything of it is under way.
//
// Two mutexes, never nested: the registry's (the map of connections) and
// the link's (current connection, state transitions, down time).
class CHbTransferHelper : public CHbTransferInterface {
public:
    using ConnectionPtr = std::shared_ptr<CHbConnection>;

    enum LinkState : int { kLinkDown = 0, kLinkUp = 1, kLinkCreated = 2 };
    // Results of TimedWrite.
    enum WriteResult : int {
        kWriteOk = 0,
        kWriteNoData = -1,
        kWriteWaitFailed = 2,
        kWriteFailed = 3,
        kWriteTimeout = 4
    };
    static constexpr int kMaxQueuedSends = 500;
    static constexpr size_t kMaxConnections = 11;

    CHbTransferHelper(CVcTaskInterface* tasks, std::shared_ptr<CCameraModel> model, VcLinkTimes times = {});
    ~CHbTransferHelper() override;

    const VcLinkTimes& Times() const { return times_; }

    // ---- Send thread ----

    void Start();
    void Stop();
    void StopTask();

    // ---- CHbTransferInterface ----

    bool SendMsgToHb(const unsigned char* frame, int length) override;
    bool SendPhotoToHb(const std::shared_ptr<CCameraMsg>& msg, bool keyFrame, bool lastSegment) override;
    bool GetUploadLinkStatus() override { return linkState_ == kLinkUp; }
    void DisconnectCurLink() override;
    uint64_t GetLinkDownTime() override { return linkDownTime_; }

    // ---- Registry and receive side ----

    // Registers the connection accepted from host:port, which takes the
    // socket over; none when it is refused (its line told why, and the
    // socket is closed).
    ConnectionPtr AddSockRecvSm(int fd, const std::string& host, uint16_t port);
    // The registered connection with that serial; none when there is none
    // (any more).
    ConnectionPtr GetSockRecvSm(uint64_t serial);
    // Unregisters the connection; false when it was not registered.
    bool RemoveSocketRecvSm(const CHbConnection& connection);
    // The budget of the lines that connections which have not sent INIT
    // cause, and of lines about connections unknown here.
    CLineBudget& OutsiderLines() { return outsiderLines_; }
    // 0, or 2 for a frame too long: the connection must be removed.
    int CheckReceiveData(const unsigned char* bytes, size_t length, const ConnectionPtr& connection);
    // 0 forwarded, -1 dropped.
    int dispatchNetCameraMsg(const std::string& frame, const ConnectionPtr& connection);
    void AttachSockfd(const ConnectionPtr& connection);
    bool IsCurrent(const CHbConnection& connection) const { return connection.Serial() == currentSerial_; }
    // None while the link is not up.
    ConnectionPtr CurrentConnection();
    // direction 0 send side (runs the close callback), 1 receive side; `why`
    // ends the line of a connection that has not sent INIT.
    void TransferLinkErrorHandler(int direction, const ConnectionPtr& connection, std::string_view why = "closed here");
    // The callback gets each connection the helper removes itself.
    void SetHbClientCloseCallbackFunc(std::function<void(const CHbConnection&)> callback);
    // Idle connections and the link-lost notice; after every listener wait.
    void CheckFdStatus();
    // The common status with `code`, written straight to the connection.
    void sendConnectStatus(const ConnectionPtr& connection, VisionRspCodeT code);
    std::string DumpSocketFdsInMap();
    size_t ConnectionCount() const;

    // ---- Writing ----

    static int TimedWrite(int fd, const unsigned char* bytes, long length, long timeoutUs);
    // To the current connection, on the send thread.
    bool Write(const unsigned char* bytes, long length, long timeoutUs);

private:
    void ForwardHbCommand(const std::string& frame);
    void RunCloseCallback(const CHbConnection& connection);
    // The first lines of a connection whose INIT came: where it came from.
    void LogConnectionAtInit(const CHbConnection& connection);
    // The one line of a connection that has not sent INIT, within the budget.
    void LogEndWithoutInit(const CHbConnection& connection, std::string_view why);
    // With the registry mutex held.
    std::string LogActiveFds() const;
    std::shared_ptr<aht::thread_task> SendTask() const;
    void DropQueuedSends();
    void SendPhoto(const CCameraMsg& msg, bool keyFrame, bool lastSegment);
    void ResetSendStats();

    CVcTaskInterface* tasks_;
    std::shared_ptr<CCameraModel> model_;
    const VcLinkTimes times_;

    mutable std::mutex registryMutex_;
    std::map<uint64_t, ConnectionPtr> registry_;  // by serial: in accept order
    CLineBudget outsiderLines_{"Lines about vision link clients that sent no INIT", CLineBudget::kOutsiderLimits,
                               VC_LOG_NAME};

    std::mutex linkMutex_;
    ConnectionPtr current_;
    std::atomic<uint64_t> currentSerial_{0};  // current_'s, 0 for none
    std::atomic<int> linkState_{kLinkCreated};
    std::atomic<uint64_t> linkDownTime_{0};
    std::atomic<int64_t> linkDownSteadyMs_{0};
    std::atomic<int> linkDownNotices_{0};

    std::mutex callbackMutex_;
    std::function<void(const CHbConnection&)> closeCallback_;

    mutable std::mutex taskMutex_;
    std::shared_ptr<aht::thread_task> sendTask_;

    // Touched by the send thread, and by link-error handling under the link mutex.
    unsigned long long statLastMs_ = 0;
    unsigned int statCount_ = 0;
    double statFps_ = 0;
    uint64_t statBytes_ = 0;
};

}  // namespace vc
