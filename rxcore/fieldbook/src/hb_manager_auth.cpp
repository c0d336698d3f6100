// Logging in: the login code check and the one logged-in client, the one
// auxiliary device, and which connection that has not logged in makes room
// for a new one.
#include <algorithm>
#include <mutex>
#include <string_view>

#include "fieldbook/hb_manager.h"
#include "fieldbook/hb_server.h"
#include "fieldbook/login_code.h"
#include "logging/line_budget.h"
#include "logging/logger_helper.h"

bool CHbManager::IsAuthed(int connId) {
    const ClientPtr client = FindClient(connId);
    return client && client->IsAuthed();
}

int CHbManager::NumAuth() {
    return static_cast<int>(Collect([](int, const CHbClientAdapter& client) { return client.IsAuthed(); }).size());
}

std::string CHbManager::AuthBase(int kind) {
    const std::shared_ptr<CHbServer> server = Server(kind);
    return server ? server->GetAuthBaseStr() : std::string();
}

// Neither the codes nor the prefix reach the log; a login try is anyone's,
// so its lines count in the budget of what outsiders cause to be logged.
bool CHbManager::CodeMatches(const ClientPtr& client, const char* code, int len) {
    const std::string base = AuthBase(client->GetServerId());
    std::string prefix;
    {
        const std::lock_guard lock(_serverLock);
        prefix = _loginPrefix;
    }
    if (OutsiderLines().Admit()) {
        RTK_LOGD("HbClient: id: %d, len: %d, strAuthBase: %s", client->ChanId(), len, base.c_str());
    }
    const bool accepted = hb_login::LoginCodeMatches(std::string_view(code, static_cast<size_t>(len)), base, prefix);
    if (accepted || OutsiderLines().Admit()) {
        RTK_LOGD("HbClient[%d]: Auth Check %s.", client->ChanId(), accepted ? "Succeed" : "Failure");
    }
    return accepted;
}

CHbManager::ClientVec CHbManager::OtherLoggedIn(int connId) {
    return Collect([connId](int id, const CHbClientAdapter& client) { return id != connId && client.IsAuthed(); });
}

bool CHbManager::SamePeer(const CHbClientAdapter& a, const CHbClientAdapter& b) {
    return a.GetServerId() == b.GetServerId() && a.GetServerId() != khb::HB_SERVER_SERIAL &&
           a.GetDevInfo() == b.GetDevInfo();
}

bool CHbManager::CheckAuth(int connId, const char* code, int len) {
    const std::lock_guard login(_loginLock);
    const ClientPtr client = FindClient(connId);
    if (!client) {
        RTK_LOGE("HbClient[%d] auth fail: not find client", connId);
        return false;
    }
    if (client->IsAuthed()) {
        RTK_LOGD("HbClient[%d] already authenticated", connId);
        return true;
    }
    const ClientVec others = OtherLoggedIn(connId);
    const bool reconnect = !others.empty() && std::ranges::all_of(others, [&](const ClientPtr& other) {
        return SamePeer(*other, *client);
    });
    if (!others.empty() && !reconnect) {
        if (OutsiderLines().Admit()) {
            RTK_LOGE("HbClient[%d] auth fail, More than one device authentication request %d, refuse.", connId,
                     static_cast<int>(others.size()));
        }
        return false;
    }
    if (code == nullptr || len <= 0) {
        RTK_LOGE("Auth Check Invalid Param.");
        return false;
    }
    switch (client->GetServerId()) {
        case khb::HB_SERVER_BT:
        case khb::HB_SERVER_WIFI: {
            const bool accepted = CodeMatches(client, code, len);
            if (accepted) {
                for (const ClientPtr& old : others) {
                    RTK_LOGI("client<%s> reconnect, close old", old->GetDevInfo().c_str());
                    old->Close(khb::HB_CLOSE_REPLACED);
                }
            }
            client->SetAuth(accepted);
            return accepted;
        }
        case khb::HB_SERVER_SERIAL:
            // The cable is physical access: any code logs the serial client in.
            client->SetAuth(true);
            _serialForwarding = true;
            return true;
        default:
            RTK_LOGE("HbClient[%d] auth fail: server Id[%d] is invalid", connId, client->GetServerId());
            return false;
    }
}

bool CHbManager::CheckAuxAuth(int connId, const char* code, int len) {
    const std::lock_guard login(_loginLock);
    const ClientPtr client = FindClient(connId);
    if (!client) {
        RTK_LOGE("HbClient[%d] auth fail: not find client", connId);
        return false;
    }
    if (client->IsAuxiliary()) {
        RTK_LOGD("HbClient[%d] already authenticated aux", connId);
        return true;
    }
    if (HasAuxiliay()) {
        if (OutsiderLines().Admit()) {
            RTK_LOGE("HbClient[%d] auth fail, has auxiliary, refuse.", connId);
        }
        return false;
    }
    if (code == nullptr || len <= 0) {
        RTK_LOGE("Auth Check Invalid Param.");
        return false;
    }
    if (client->GetServerId() > khb::HB_SERVER_WIFI) {
        RTK_LOGE("HbClient[%d] auth fail: server Id[%d] is invalid", connId, client->GetServerId());
        return false;
    }
    const bool accepted = CodeMatches(client, code, len);
    client->SetAuxiliaryFlag(accepted);
    return accepted;
}

bool CHbManager::CloseOldestNotLoggedIn() {
    const std::lock_guard login(_loginLock);
    const ClientVec waiting = Collect([](int, const CHbClientAdapter& client) {
        return client.GetServerId() != khb::HB_SERVER_SERIAL && !client.IsAuthed() && !client.IsAuxiliary();
    });
    if (waiting.empty()) {
        return false;
    }
    const ClientPtr oldest = *std::ranges::min_element(waiting, {}, &CHbClientAdapter::ConnectedAt);
    RTK_LOGW("HbClient[%d] not logged in, closed to make room for a new connection.", oldest->ChanId());
    oldest->Close(khb::HB_CLOSE_NO_LOGIN);
    return true;
}
