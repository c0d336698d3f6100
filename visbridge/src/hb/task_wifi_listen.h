#pragma once

#include <netinet/in.h>

#include <atomic>
#include <memory>
#include <vector>

#include "core/camera_task_base.h"
#include "hb/hb_transfer_helper.h"
#include "visbridge/vc_vocabulary.h"

namespace vc {

// The vision link's listener thread "EpollListen": accepts field books on
// the address VC_LINK_LISTEN names ("addr:port", default 0.0.0.0:8776), cuts
// their frames and hands them to the transfer helper, removes closed and
// failed connections and runs the helper's supervision after every wait.
//
// The link is unauthenticated: any host that reaches the port can take it
// over with an INIT; the field book relies on that.
class CTaskWifiListen : public CCameraTaskBase {
public:
    static constexpr uint16_t kDefaultPort = kVisionLinkPort;
    static constexpr size_t kReadSize = 1048576;

    CTaskWifiListen(CVcTaskInterface* tasks, const std::shared_ptr<CCameraModel>& model, VcLinkTimes times = {});
    ~CTaskWifiListen() override;

    int Start() override;
    void Stop() override;
    void StopTask() override;
    void HandleTask() override;

    std::shared_ptr<CHbTransferHelper> GetHbTransferPtr() const { return transfer_; }
    // The port the listener is bound to; 0 until then (or when binding failed).
    uint16_t BoundPort() const { return boundPort_; }

    bool AddFdListen(int fd);
    void DelFdListen(int fd);
    void RemoveFdListen(int fd);
    static bool SetSocketOpt(int fd);
    // The listen address from VC_LINK_LISTEN, the default when it is unset
    // or not "IPv4:port".
    static sockaddr_in ListenAddress();

private:
    void StartEpollListen();
    // The listening socket, -1 (logged) when it cannot be set up.
    int OpenListenSocket();
    void Accept(int listenFd);
    void ReadConnection(int fd);

    std::shared_ptr<CHbTransferHelper> transfer_;
    std::atomic<int> epollFd_{-1};
    std::atomic<uint16_t> boundPort_{0};
    std::vector<unsigned char> readBuffer_;
};

}  // namespace vc
