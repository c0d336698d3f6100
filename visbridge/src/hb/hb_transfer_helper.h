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
// accepted connection has a receive buffer here; the one whose INIT came
// last is the current connection, whose frames go to the command task and
// to which every send is written, on the one send thread "VcSendThread".
//
// A connection that has not sent INIT is anyone's: it logs nothing of its
// own but one short line at its end naming its peer and why, and that line,
// like every other such a connection causes, passes the link's own budget.
//
// Two mutexes, never nested: the registry's (the map of buffers) and the
// link's (current descriptor, state transitions, down time). Buffers are
// shared, so the listener parses into one that link-error handling on the
// send thread unregisters at the same time.
class CHbTransferHelper : public CHbTransferInterface {
public:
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

    // Registers the connection accepted from host:port; false when it is
    // refused (its line told why), and the caller closes it.
    bool AddSockRecvSm(int fd, const std::string& host, uint16_t port);
    std::shared_ptr<CHbConnection> GetSockRecvSm(int fd);
    // The connection unregistered, none when it was not registered.
    std::shared_ptr<CHbConnection> RemoveSocketRecvSm(int fd);
    // Whether the lines of the registered connection are logged: once it
    // sent INIT.
    bool LinesLogged(int fd);
    // The budget of the lines that connections which have not sent INIT
    // cause, and of lines about connections unknown here.
    CLineBudget& OutsiderLines() { return outsiderLines_; }
    // 0 registered, 1 unknown connection, 2 a frame too long: the connection
    // must be removed.
    int CheckReceiveData(const unsigned char* bytes, size_t length, int fd);
    // 0 forwarded, -1 dropped.
    int dispatchNetCameraMsg(const std::string& frame, CHbConnection& connection);
    void AttachSockfd(int fd);
    bool isCurConnectedFd(int fd) const { return fd == curFd_; }
    int getCurConnectFd() const { return curFd_; }
    // direction 0 send side (runs the close callback), 1 receive side; `why`
    // ends the line of a connection that has not sent INIT.
    void TransferLinkErrorHandler(int direction, int fd, std::string_view why = "closed here");
    // The callback gets the descriptor and whether its lines are logged.
    void SetHbClientCloseCallbackFunc(std::function<void(int, bool)> callback);
    // Idle connections and the link-lost notice; after every listener wait.
    void CheckFdStatus();
    // The common status with `code`, written straight to fd.
    void sendConnectStatus(int fd, VisionRspCodeT code);
    std::string DumpSocketFdsInMap();
    size_t ConnectionCount() const;

    // ---- Writing ----

    static int TimedWrite(int fd, const unsigned char* bytes, long length, long timeoutUs);
    bool Write(const unsigned char* bytes, long length, long timeoutUs);

private:
    void ForwardHbCommand(const std::string& frame);
    void RunCloseCallback(int fd, bool linesLogged);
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
    std::map<int, std::shared_ptr<CHbConnection>> registry_;
    CLineBudget outsiderLines_{"Lines about vision link clients that sent no INIT", CLineBudget::kOutsiderLimits,
                               VC_LOG_NAME};

    std::mutex linkMutex_;
    std::atomic<int> curFd_{-1};
    std::atomic<int> linkState_{kLinkCreated};
    std::atomic<uint64_t> linkDownTime_{0};
    std::atomic<int64_t> linkDownSteadyMs_{0};
    std::atomic<int> linkDownNotices_{0};

    std::mutex callbackMutex_;
    std::function<void(int, bool)> closeCallback_;

    mutable std::mutex taskMutex_;
    std::shared_ptr<aht::thread_task> sendTask_;

    // Touched by the send thread, and by link-error handling under the link mutex.
    int64_t firstTimeoutMs_ = 0;
    unsigned long long statLastMs_ = 0;
    unsigned int statCount_ = 0;
    double statFps_ = 0;
    uint64_t statBytes_ = 0;
};

}  // namespace vc
