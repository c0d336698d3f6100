#pragma once

#include <netinet/in.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/camera_task_base.h"
#include "hb/hb_transfer_helper.h"
#include "visbridge/vc_vocabulary.h"

namespace vc {

// The vision link's listener thread "EpollListen": accepts field books on
// the address VC_LINK_LISTEN names ("addr:port", default 0.0.0.0:8776), cuts
// their frames and hands them to the transfer helper, removes closed and
// failed connections and runs the helper's supervision after every wait.
// Its events name a connection by its serial, not by its descriptor: an
// event of a connection removed since (by the send thread, say) never acts
// on one that was given its number.
//
// The link is unauthenticated: any host that reaches the port can take it
// over with an INIT; the field book relies on that. So the lines of a
// connection are logged only from its INIT on: until then anyone's
// connection leaves one short line at its end, within the helper's budget.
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

    // Registers and watches the connection accepted from host:port; when
    // it cannot, the connection is closed and its line tells why.
    void AddFdListen(int fd, const std::string& host, uint16_t port);
    // The close callback: the connection is no longer watched.
    void DelFdListen(const CHbConnection& connection);
    // `why` ends the line of a connection that has not sent INIT.
    void RemoveFdListen(const CHbTransferHelper::ConnectionPtr& connection, std::string_view why);
    static bool SetSocketOpt(int fd);
    // The listen address from VC_LINK_LISTEN, the default when it is unset
    // or not "IPv4:port".
    static sockaddr_in ListenAddress();

private:
    void StartEpollListen();
    // The listening socket, -1 (logged) when it cannot be set up.
    int OpenListenSocket();
    void Accept(int listenFd);
    void ReadConnection(const CHbTransferHelper::ConnectionPtr& connection);
    // An event that ends the connection.
    void OnEndEvent(const CHbTransferHelper::ConnectionPtr& connection, const char* event);

    std::shared_ptr<CHbTransferHelper> transfer_;
    std::atomic<int> epollFd_{-1};
    std::atomic<uint16_t> boundPort_{0};
    std::vector<unsigned char> readBuffer_;
};

}  // namespace vc
