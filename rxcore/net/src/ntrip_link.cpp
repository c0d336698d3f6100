/*
 * Keeps what the NTRIP client and server share: the channel, the caster's address, the link state
 * and a connection number. Nothing here locks, so callers hold the link's mutex around these
 * calls. Each CloseChannel raises the connection number. An exchange remembers the number it began
 * with, which lets a caller do slow channel work without the mutex and find out afterwards whether
 * the connection is still the same.
 */
#include "net/ntrip_link.h"

#include "iobase/cutil.h"
#include "logging/logger_helper.h"
#include "net/tcp_client.h"
#include "net/udp_client.h"

// Closes the channel explicitly, since an exchange may still share it and keep it alive beyond
// this link.
NtripLink::~NtripLink() { SetDataIo(nullptr); }

// Takes ownership of io, which no one else may own. The old channel is closed first and is
// destroyed once the last exchange holding it lets go.
void NtripLink::SetDataIo(CBaseIo* io) {
    CloseChannel();
    _channel.reset(io);
}

// Null when an exchange is already open or there is no channel. Each success must be matched by
// one EndExchange.
std::shared_ptr<CBaseIo> NtripLink::BeginExchange() {
    if (_exchanging || !_channel) {
        return nullptr;
    }
    _exchanging = true;
    _exchangeConnection = _connection;
    return _channel;
}

// If an exchange began at connection 7 and a Disconnect raised the number to 8, this returns false
// and the result must be thrown away. The flag is cleared either way.
bool NtripLink::EndExchange() {
    _exchanging = false;
    return _exchangeConnection == _connection;
}

// The resolved address belongs to the former caster and would win over the new one in Connect, so
// it is cleared.
void NtripLink::SetCaster(const std::string& address, unsigned short port) {
    _casterAddress = address;
    _port = port;
    _resolvedAddress.clear();
    _state = NTRIP_STAT_CASTER_SET;
}

// Returns -1 for a host name, which has to be resolved elsewhere and handed in through DnsResolve.
// An empty address passes here; Connect turns it down if no resolved one was set.
int NtripLink::Prepare() {
    if (_casterAddress.empty()) {
        _state = NTRIP_STAT_ADDR_READY;
        return 0;
    }
    if (!CUtil::IsIPAddress(_casterAddress)) {
        return -1;
    }
    _resolvedAddress = _casterAddress;
    CUtil::TrimIpStr(_resolvedAddress);
    _state = NTRIP_STAT_ADDR_READY;
    return 0;
}

void NtripLink::DnsResolve(const std::string& address) {
    _resolvedAddress = address;
    _state = NTRIP_STAT_ADDR_READY;
}

bool NtripLink::ChannelConnected() const {
    // An open TCP socket may still be connecting, so TCP is asked for its connection; for other
    // channels being open is enough.
    if (auto* tcp = dynamic_cast<CTcpClient*>(_channel.get())) {
        return tcp->IsConnect();
    }
    return _channel && _channel->IsOpen();
}

void NtripLink::CloseChannel() {
    // Raised even if the channel is already closed, so that an open exchange notices each call.
    ++_connection;
    if (_channel && _channel->IsOpen()) {
        _channel->Close();
    }
}

void NtripLink::StopWatching() {
    if (_channel) {
        _channel->SetAsync(IO_WAIT_READ | IO_WAIT_WRITE, false);
    }
}

// Closes the old connection before anything else, then prefers the resolved address to the
// configured one. A port of 0 counts as not set.
NtripLink::Connected NtripLink::Connect(const std::string& iface, unsigned short localPort) {
    CBaseIo* channel = _channel.get();
    if (channel == nullptr) {
        return Connected::kNoChannel;
    }
    CloseChannel();
    const std::string& address = _resolvedAddress.empty() ? _casterAddress : _resolvedAddress;
    if (address.empty() || _port == 0) {
        _state = NTRIP_STAT_CLOSED;
        return Connected::kNoAddress;
    }
    if (channel->Open() != 0) {
        channel->Close();
        _state = NTRIP_STAT_CLOSED;
        return Connected::kOpenFailed;
    }
    _state = NTRIP_STAT_IO_OPEN;
    int result = -1;
    if (auto* tcp = dynamic_cast<CTcpClient*>(channel)) {
        RTK_LOGI("tcp connection ip: %s  port: %d.", address.c_str(), _port);
        if (!iface.empty()) {
            tcp->Bind(iface, localPort);
        }
        result = tcp->ConnectNB(address, _port);
    } else if (auto* udp = dynamic_cast<CUdpClient*>(channel)) {
        if (!iface.empty()) {
            udp->Bind(iface, localPort);
        }
        result = udp->ConnectNB(address, _port);
    }
    if (result == 0) {
        _state = NTRIP_STAT_CONNECTING;
        return Connected::kAtOnce;
    }
    // The connect is still under way: the channel stays open and the state stays at
    // NTRIP_STAT_IO_OPEN.
    if (result == -1) {
        return Connected::kPending;
    }
    channel->Close();
    _state = NTRIP_STAT_CLOSED;
    return Connected::kFailed;
}

// Fewer than one byte written, a timeout included, closes the channel. A partial write keeps it
// open, and its count is returned for the caller to compare with length.
int NtripLink::WriteOrClose(const char* data, int length, unsigned long timeoutUs) {
    if (!_channel) {
        return -1;
    }
    const int written = _channel->TimedWrite(data, length, timeoutUs);
    if (written < 1) {
        CloseChannel();
        _state = NTRIP_STAT_CLOSED;
    }
    return written;
}
