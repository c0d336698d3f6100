/*
 * Logs how a link's start ended, and lets a client's waiting start run on a lane keyed by its
 * connection id instead of on the thread that hands it off.
 */
#include "controller/link_starts.h"

#include "logging/logger_helper.h"
#include "net/ntrip_client.h"

void LinkStartWords::Tell(bool streaming) const {
    const std::string& text = streaming ? connected : notConnected;
    if (text.empty()) {
        return;
    }
    if (streaming) {
        RTK_LOGI("%s", text.c_str());
    } else if (warn) {
        RTK_LOGW("%s", text.c_str());
    } else {
        RTK_LOGE("%s", text.c_str());
    }
}

void CLinkStarts::TakeDueStarts(const std::shared_ptr<CNtripClient>& client, int connId) {
    // The client stores this function, so a strong pointer in it would keep the client alive for
    // ever. Once locked, the posted task holds the client until StartWaiting returns.
    client->SetStartHandOff([this, connId, weak = std::weak_ptr(client)] {
        if (const auto waiting = weak.lock()) {
            _lane.Post(Key(connId), [waiting] { waiting->StartWaiting(); });
        }
    });
}
