#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "iobase/cmd_msg.h"
#include "iobase/rtk_types.h"
#include "net/net_server.h"
#include "server_test_util.h"
#include "testkit/peer_runner.h"
#include "testkit/recording_router.h"

namespace server_test {

// A server of one kind on the loopback interface and a fresh port, with a
// recording router in the controller's place.
struct ServerOnLo {
    explicit ServerOnLo(int kind, int maxClients = CNetServer::kDefaultMaxClients)
        : port(testkit::FreeTcpPort()), server("lo", static_cast<unsigned short>(port), kind, maxClients) {
        server.MsgRouter(&router);
    }

    // Connects a peer and waits until the server has taken it in (a loaded
    // machine may take seconds; the deadline only ends a server that never
    // does, and the caller's count of clients shows it).
    aht::UniqueFd Join(int receiveBuffer = 0) {
        const int before = server.NumClients();
        aht::UniqueFd peer = Connect(port, receiveBuffer);
        WaitUntil([&] { return server.NumClients() > before; }, 60s);
        return peer;
    }

    std::vector<aht::UniqueFd> JoinMany(int count) {
        std::vector<aht::UniqueFd> peers;
        for (int i = 0; i < count; ++i) {
            peers.push_back(Join());
        }
        return peers;
    }

    int LastId() {
        const std::vector<int> ids = server.ClientIds();
        return ids.empty() ? -1 : ids.back();
    }

    // The sources of the NET_CMD_DISCONNECTED reports, in arrival order.
    std::vector<int> Disconnected() const {
        std::vector<int> sources;
        for (const auto& arrival : router.Messages()) {
            auto* cmd = dynamic_cast<CCmdMsg*>(arrival.msg.get());
            if (cmd != nullptr && cmd->CmdId() == CMD_NET && cmd->SubId() == NET_CMD_DISCONNECTED) {
                sources.push_back(cmd->MsgSrc());
            }
        }
        return sources;
    }

    int port;
    testkit::RecordingRouter router;
    CNetServer server;
};

}  // namespace server_test
