/*
 * Runs the sending side of a link to an NTRIP caster: connects a channel, logs in with a SOURCE
 * request and then writes the data it is given. The shared state is guarded by _link.mutex, and
 * methods ending in Locked expect it held. The login is written without the mutex inside a link
 * exchange, and the stream counts as started once that write succeeds. Connect must have succeeded
 * before StartStream, and UpdateData writes only while the state is streaming.
 */
#include "net/ntrip_server.h"

#include "logging/logger_helper.h"
#include "ntrip_request.h"

CNtripServer::CNtripServer(const NtripTimeouts& timeouts) : _timeouts(timeouts) {}

void CNtripServer::SetDataIo(CBaseIo* io) {
    const std::lock_guard lock(_link.mutex);
    _link.SetDataIo(io);
}

void CNtripServer::SetLocalIface(const std::string& iface, unsigned short port) {
    const std::lock_guard lock(_link.mutex);
    _localIface = iface;
    _localPort = port;
}

// The channel stays open, but the state leaves streaming, so UpdateData returns -1 until the link
// is started again. With ntrip false no login is sent.
void CNtripServer::SetNtripCaster(const std::string& addr, unsigned short port, const std::string& mount,
                                  const std::string& password, bool ntrip) {
    const std::lock_guard lock(_link.mutex);
    _link.SetCaster(addr, port);
    _mount = mount;
    _password = password;
    _ntrip = ntrip;
}

int CNtripServer::Prepare() {
    const std::lock_guard lock(_link.mutex);
    return _link.Prepare();
}

int CNtripServer::DnsResolve(std::string& addr) {
    const std::lock_guard lock(_link.mutex);
    _link.DnsResolve(addr);
    return 0;
}

bool CNtripServer::OnConnection(uint64_t origin) {
    const std::lock_guard lock(_link.mutex);
    return _link.OnConnection(origin);
}

// Gives the configured caster address, not the resolved one.
int CNtripServer::GetPeerAddr(std::string& addr, unsigned short& port) {
    const std::lock_guard lock(_link.mutex);
    addr = _link.CasterAddress();
    port = _link.Port();
    return 0;
}

int CNtripServer::Connect() {
    const std::lock_guard lock(_link.mutex);
    return ConnectLocked();
}

// Kept apart from Connect so that Reset can close and connect under a single hold of the mutex.
int CNtripServer::ConnectLocked() {
    switch (_link.Connect(_localIface, _localPort)) {
        case NtripLink::Connected::kAtOnce:
            RTK_LOGI("server connected.");
            return 0;
        // Both return -1, but a pending connect leaves the state at NTRIP_STAT_IO_OPEN and a
        // failed one at NTRIP_STAT_CLOSED.
        case NtripLink::Connected::kPending:
        case NtripLink::Connected::kFailed:
            RTK_LOGI("server not connected.");
            return -1;
        case NtripLink::Connected::kOpenFailed:
            RTK_LOGE("server open failed.");
            return -1;
        // The link returns this without touching its state, so the state is set here.
        case NtripLink::Connected::kNoChannel:
            _link.SetState(NTRIP_STAT_CLOSED);
            return -1;
        case NtripLink::Connected::kNoAddress:
            return -1;
    }
    // Reached only by a value outside the cases above, each of which returns.
    return -1;
}

// Prepares under the mutex, writes the login without it and settles under it again, so a slow
// caster does not hold up Close or Disconnect. If the preparation returns a value, no exchange was
// begun and none is settled.
int CNtripServer::StartStream() {
    std::string request;
    std::shared_ptr<CBaseIo> channel;
    {
        const std::lock_guard lock(_link.mutex);
        if (const std::optional<int> done = PrepareStartLocked(request)) {
            return *done;
        }
        channel = _link.BeginExchange();
    }
    // The shared pointer keeps the channel alive even if SetDataIo replaces it while this write
    // waits.
    const bool sent =
        channel->TimedWrite(request.data(), static_cast<int>(request.size()), _timeouts.requestWriteUs) > 0;
    const std::lock_guard lock(_link.mutex);
    return SettleStartLocked(sent);
}

// With nullopt the request is filled in and the caller goes on to send it. Any value is the final
// result: 0 for a raw link that now streams, -1 for a refusal.
std::optional<int> CNtripServer::PrepareStartLocked(std::string& request) {
    if (_link.Exchanging()) {
        RTK_LOGI("Ntrip exchange under way, return.");
        return -1;
    }
    CBaseIo* channel = _link.Channel();
    if (channel == nullptr || !channel->IsOpen()) {
        RTK_LOGE("Ntrip is NOT open, return.");
        _link.SetState(NTRIP_STAT_CLOSED);
        return -1;
    }
    _link.SetState(NTRIP_STAT_CONNECTING);
    // A raw link has no login, so its data may flow at once.
    if (!_ntrip) {
        _link.SetState(NTRIP_STAT_STREAMING);
        return 0;
    }
    // Checked before the request is built, because the builder puts both texts in unchanged. Only
    // the name of the refused field reaches the log.
    if (const char* field = ntrip::RefusedServerField(_mount, _password)) {
        _link.CloseChannel();
        _link.SetState(NTRIP_STAT_CLOSED);
        RTK_LOGE("Ntrip server %s refused: it may not be sent, close.", field);
        return -1;
    }
    request = ntrip::SourceRequest(_password, _mount);
    return std::nullopt;
}

int CNtripServer::SettleStartLocked(bool sent) {
    // Called first whether or not the write succeeded, since it ends the exchange. If the
    // connection changed, the state belongs to the newer one and is left alone.
    if (!_link.EndExchange()) {
        // Closed or connected again meanwhile.
        RTK_LOGE("Ntrip start stream failed.");
        return -1;
    }
    if (!sent) {
        _link.CloseChannel();
        _link.SetState(NTRIP_STAT_CLOSED);
        RTK_LOGE("Ntrip start stream failed.");
        return -1;
    }
    _link.SetState(NTRIP_STAT_STREAMING);
    return 0;
}

// Returns the number of bytes written, which may be less than len, or less than 1 on failure. The
// mutex is held during the write, so blocks from several threads do not mix, but other calls wait
// for up to the data timeout.
int CNtripServer::UpdateData(const char* data, int len) {
    if (data == nullptr || len < 1) {
        return -1;
    }
    const std::lock_guard lock(_link.mutex);
    if (_link.Channel() == nullptr || _link.State() != NTRIP_STAT_STREAMING) {
        return -1;
    }
    const int written = _link.WriteOrClose(data, len, _timeouts.dataWriteUs);
    if (written < 1) {
        RTK_LOGE("Ntrip Server Write Failed. Close...");
    }
    return written;
}

int CNtripServer::Close() {
    RTK_LOGI("Close Ntrip Server...");
    const std::lock_guard lock(_link.mutex);
    return CloseLocked();
}

// Without a channel the state stays as it is, whereas Disconnect sets it to closed in that case
// too.
int CNtripServer::CloseLocked() {
    if (_link.Channel() != nullptr) {
        _link.CloseChannel();
        _link.SetState(NTRIP_STAT_CLOSED);
    }
    return 0;
}

// Close and connect share one hold of the mutex, so no other call gets in between. StartStream
// locks for itself and therefore runs after the block, and only if the connection stood at once.
int CNtripServer::Reset() {
    RTK_LOGI("Reset Ntrip Server...");
    int connected = 0;
    {
        const std::lock_guard lock(_link.mutex);
        if (_link.Channel() == nullptr) {
            return 0;
        }
        CloseLocked();
        connected = ConnectLocked();
    }
    return connected == 0 ? StartStream() : connected;
}

int CNtripServer::Disconnect() {
    const std::lock_guard lock(_link.mutex);
    _link.CloseChannel();
    _link.SetState(NTRIP_STAT_CLOSED);
    return 0;
}
