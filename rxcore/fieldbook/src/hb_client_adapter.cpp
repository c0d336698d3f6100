#include "fieldbook/hb_client_adapter.h"

#include <algorithm>

#include "fieldbook/hb_client.h"
#include "fieldbook/hb_serial.h"
#include "iobase/base_io.h"
#include "iobase/cutil.h"
#include "logging/logger_helper.h"

namespace {

constexpr int kTimeoutsToClose = 5;
constexpr int kDumpDirMode = 0776;

}  // namespace

CHbClientAdapter::CHbClientAdapter(const std::shared_ptr<CBaseIo>& channel, const std::string& peer, int kind)
    : _channel(channel), _peer(peer), _kind(kind), _origin(channel ? channel->Origin() : 0) {}

CHbClientAdapter::~CHbClientAdapter() {
    if (LinesLogged()) {
        RTK_LOGD("HbClientAdapter destroy");
    }
}

int CHbClientAdapter::Open() { return _channel && !_ended ? _channel->Open() : -1; }

int CHbClientAdapter::Close(khb::eCloseRet reason) {
    if (const auto client = std::dynamic_pointer_cast<CHbClient>(_channel)) {
        client->Close(reason);
    } else if (_channel) {
        _channel->Close();
    }
    return 0;
}

void CHbClientAdapter::EndAfterWriteFailure(int result) {
    const auto client = std::dynamic_pointer_cast<CHbClient>(_channel);
    if (!client) {
        Close();
        return;
    }
    const khb::eCloseRet reason = client->WriteFailureReason(khb::HB_CLOSE_LOCAL);
    if (khb::IsHardWriteFailure(result)) {
        client->EndWriting(reason);
    } else {
        client->Close(reason);
    }
}

size_t CHbClientAdapter::UnreadAtClose() const {
    if (const auto client = std::dynamic_pointer_cast<CHbClient>(_channel)) {
        return client->UnreadAtClose();
    }
    const auto serial = std::dynamic_pointer_cast<CHbSerial>(_channel);
    return serial ? serial->UnreadAtClose() : 0;
}

std::shared_ptr<CHbClientAdapter> CHbClientAdapter::NextSession() {
    if (_channel) {
        _channel->RenewOrigin();
    }
    return std::make_shared<CHbClientAdapter>(_channel, _peer, _kind);
}

bool CHbClientAdapter::IsOpen() { return _channel && !_ended && _channel->IsOpen(); }

bool CHbClientAdapter::PeerGone() {
    if (!IsOpen()) {
        return true;
    }
    const auto client = std::dynamic_pointer_cast<CHbClient>(_channel);
    return client && client->PeerGone();
}

void CHbClientAdapter::SetReading(bool on) {
    if (_channel && !_ended) {
        _channel->SetAsync(IO_WAIT_READ, on);
    }
}

int CHbClientAdapter::Write(const char* data, int length) {
    return _channel && !_ended ? _channel->Write(data, length) : -1;
}

int CHbClientAdapter::TimedWrite(const char* data, int length, unsigned long timeoutUs) {
    if (!_channel) {
        return khb::HB_WRITE_NO_CHANNEL;
    }
    return _ended ? khb::HB_WRITE_INVALID : _channel->TimedWrite(data, length, timeoutUs);
}

int CHbClientAdapter::ChanId() { return _channel ? _channel->GetConnId() : -1; }

std::string CHbClientAdapter::GetDevInfo() const { return _channel ? _peer : std::string(); }

// A refused login of a client that was not logged in leaves no line here:
// the code check's line, within its server's budget, tells of it.
void CHbClientAdapter::SetAuth(bool on) {
    if (!_channel) {
        return;
    }
    if (on) {
        _channel->SetOwnLinesLogged(true);
    }
    if (_authed.exchange(on) || on) {
        RTK_LOGD("HbClient[%d] authenticated: %d, peer: %s", ChanId(), on, _peer.c_str());
    }
}

void CHbClientAdapter::SetAuxiliaryFlag(bool on) {
    if (!_channel) {
        return;
    }
    if (on) {
        _channel->SetOwnLinesLogged(true);
    }
    if (_auxiliary.exchange(on) || on) {
        RTK_LOGD("HbClient[%d] set aux: %d, peer: %s", ChanId(), on, _peer.c_str());
    }
}

bool CHbClientAdapter::LinesLogged() const { return _channel && _channel->OwnLinesLogged(); }

int CHbClientAdapter::GetStat() {
    if (!_channel || _channel->GetHandle() < 0) {
        return -1;
    }
    return _authed ? 2 : 1;
}

void CHbClientAdapter::SetCloseCallbackFunc(const CloseCallback& callback) {
    if (_kind == khb::HB_SERVER_SERIAL) {
        if (const auto serial = std::dynamic_pointer_cast<CHbSerial>(_channel)) {
            serial->SetCloseCallbackFunc(callback);
        }
    } else if (const auto client = std::dynamic_pointer_cast<CHbClient>(_channel)) {
        client->SetCloseCallbackFunc(callback);
    }
}

void CHbClientAdapter::SetDumpPath(const std::string& dir) {
    const std::lock_guard lock(_dumpLock);
    _dumpDir = dir;
}

bool CHbClientAdapter::IsDump() { return _channel && _channel->IsDump(); }

void CHbClientAdapter::LogDump(bool on, std::string /*unused*/) {
    if (!_channel) {
        return;
    }
    if (!on) {
        _channel->LogDump(false, "");
        return;
    }
    std::string dir;
    {
        const std::lock_guard lock(_dumpLock);
        dir = _dumpDir;
    }
    if (dir.empty()) {
        RTK_LOGE("dump path is empty");
        return;
    }
    CUtil::CreateDir(dir.c_str(), true, kDumpDirMode);
    std::string peer = _peer;
    peer.erase(std::remove(peer.begin(), peer.end(), ':'), peer.end());
    std::string file = dir + "/BTDATA_";
    if (!peer.empty()) {
        file += peer + "_";
    }
    file += CUtil::GetTimeTag(true, true, "-") + ".bin";
    _channel->LogDump(true, file);
}

bool CHbClientAdapter::CheckWriteFailClose(int result, bool count) {
    if (khb::IsHardWriteFailure(result)) {
        if (LinesLogged()) {
            RTK_LOGD("HbClient[%d] write or select fail: %d", ChanId(), result);
        }
        return true;
    }
    if (!count) {
        return false;
    }
    const std::lock_guard lock(_countLock);
    if (result == khb::HB_WRITE_OK && _failCount > 0) {
        --_failCount;
        if (LinesLogged()) {
            RTK_LOGD("HbClient[%d] write ok, decrease count: %d", ChanId(), _failCount);
        }
        return false;
    }
    if (result == khb::HB_WRITE_TIMEOUT) {
        ++_failCount;
        if (LinesLogged()) {
            RTK_LOGD("HbClient[%d] write timeout, increase count: %d", ChanId(), _failCount);
        }
        return _failCount >= kTimeoutsToClose;
    }
    return false;
}
