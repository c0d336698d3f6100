// The command port's login: a client proves it is the receiver's own
// application with the CRC-32 of the interface's hardware address text,
// alone or after the configured prefix. One client at a time.
#include <string>

#include "logging/logger_helper.h"
#include "login_code.h"
#include "net/net_client.h"
#include "net/net_server.h"

void CNetServer::SetLoginPrefix(const std::string& prefix) {
    const std::lock_guard lock(_settingsMutex);
    _loginPrefix = prefix;
}

bool CNetServer::AnyOtherAuthedLocked(int id, int* count) const {
    *count = 0;
    for (const ClientPtr& client : _clients) {
        if (client->GetConnId() != id && client->IsAuthed()) {
            ++*count;
        }
    }
    return *count > 0;
}

bool CNetServer::CheckAuthCmd(int id, const char* text, int length) {
    // Held throughout: the client is not closed to make room meanwhile.
    const auto login = _slots.LockLogins();
    {
        const std::lock_guard lock(_listMutex);
        const ClientPtr client = FindLocked(id);
        if (client && client->IsAuthed()) {
            RTK_LOGI("already authenticated %d", id);
            return true;
        }
        int others = 0;
        if (AnyOtherAuthedLocked(id, &others)) {
            if (_outsiderLines.Admit()) {
                RTK_LOGW("More than one device authentication request %d, refuse.", others);
            }
            return false;
        }
    }
    if (text == nullptr || length < 1) {
        RTK_LOGE("Auth Check Invalid Param.");
        return false;
    }
    const std::string mac = MacAddr();
    const std::string prefix = [&] {
        const std::lock_guard lock(_settingsMutex);
        return _loginPrefix;
    }();
    const std::optional<uint32_t> code = rx::net::ParseLoginCode(std::string_view(text, static_cast<size_t>(length)));
    const bool accepted = code && !mac.empty() && rx::net::LoginCodeMatches(*code, mac, prefix);
    bool granted = false;
    {
        const std::lock_guard lock(_listMutex);
        int others = 0;
        const ClientPtr client = FindLocked(id);
        // Another login may have finished meanwhile.
        granted = accepted && client && !AnyOtherAuthedLocked(id, &others);
        if (client) {
            client->SetAuth(granted);
        }
    }
    // A refused client may be anyone: its lines count in this server's budget.
    if (granted || _outsiderLines.Admit()) {
        RTK_LOGI("%s", granted ? "Auth Check Succeed." : "Auth Check Failure.");
    }
    return granted;
}
