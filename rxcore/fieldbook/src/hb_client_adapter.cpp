/*
 * Gives the manager one view of a client, whether its channel is a network socket or the serial
 * port, and keeps the login state of the session on it. The session can outlive its channel:
 * ReleaseChannel lets the channel go while lines still use the adapter, so methods take their own
 * copy through Channel and must have an answer for null. Once _ended is set, opening, reading and
 * writing are refused, but Close still reaches the channel. What just a socket can do is found by
 * a cast to CHbClient, and other channels get a plain fallback.
 */
#include "fieldbook/hb_client_adapter.h"

#include <algorithm>

#include "fieldbook/hb_client.h"
#include "fieldbook/hb_serial.h"
#include "iobase/base_io.h"
#include "iobase/cutil.h"
#include "logging/logger_helper.h"

namespace {

// A balance, not a run: a successful counted write takes one timeout off again.
constexpr int kTimeoutsToClose = 5;
constexpr int kDumpDirMode = 0776;

}  // namespace

// The id, origin and line settings are copied here, so they can still be asked for after the
// channel has been released. A null channel gives id -1 and origin 0.
CHbClientAdapter::CHbClientAdapter(const std::shared_ptr<CBaseIo>& channel, const std::string& peer, int kind)
    : _channel(channel),
      _lines(channel ? channel->DataLines() : nullptr),
      _connId(channel ? channel->GetConnId() : -1),
      _peer(peer),
      _kind(kind),
      _origin(channel ? channel->Origin() : 0) {
    PaceReading();
}

CHbClientAdapter::~CHbClientAdapter() {
    if (LinesLogged()) {
        RTK_LOGD("HbClientAdapter destroy");
    }
}

// The copy keeps the channel alive for the caller's whole call, even if ReleaseChannel runs
// meanwhile.
std::shared_ptr<CBaseIo> CHbClientAdapter::Channel() const {
    const std::lock_guard lock(_channelLock);
    return _channel;
}

void CHbClientAdapter::ReleaseChannel() {
    std::shared_ptr<CBaseIo> released;  // let go outside the lock
    // Locals are destroyed in reverse order: the lock opens first, and the channel's destructor,
    // if this was its last owner, runs after that.
    const std::lock_guard lock(_channelLock);
    released.swap(_channel);
}

int CHbClientAdapter::Open() {
    const auto channel = Channel();
    return channel && !_ended ? channel->Open() : -1;
}

// Does not look at _ended, as a session that has ended may still have a channel to close. The
// reason reaches network clients only.
int CHbClientAdapter::Close(khb::eCloseRet reason) {
    const auto channel = Channel();
    if (const auto client = std::dynamic_pointer_cast<CHbClient>(channel)) {
        client->Close(reason);
    } else if (channel) {
        channel->Close();
    }
    return 0;
}

// A peer that has ended its sending leaves a finite rest, so reading to its end is sure to finish.
// One that may still send is closed at once.
void CHbClientAdapter::CloseAfterWhatItSent(khb::eCloseRet reason) {
    const auto client = std::dynamic_pointer_cast<CHbClient>(Channel());
    if (client && client->SendingEnded()) {
        client->EndWriting(reason);
    } else {
        Close(reason);
    }
}

void CHbClientAdapter::EndAfterWriteFailure(int result) {
    const auto client = std::dynamic_pointer_cast<CHbClient>(Channel());
    if (!client) {
        Close();
        return;
    }
    // HB_CLOSE_LOCAL stands only if the socket showed no close or reset by the peer.
    const khb::eCloseRet reason = client->WriteFailureReason(khb::HB_CLOSE_LOCAL);
    // The same split as in CHbClient::Write: after a hard failure what the peer sent before is
    // still read, while a peer that merely stalls is closed now.
    if (khb::IsHardWriteFailure(result)) {
        client->EndWriting(reason);
    } else {
        client->Close(reason);
    }
}

// Answers 0 once the channel is released, so CHbManager::OnClientClosed asks before it calls
// ReleaseChannel.
size_t CHbClientAdapter::UnreadAtClose() const {
    const auto channel = Channel();
    if (const auto client = std::dynamic_pointer_cast<CHbClient>(channel)) {
        return client->UnreadAtClose();
    }
    const auto serial = std::dynamic_pointer_cast<CHbSerial>(channel);
    return serial ? serial->UnreadAtClose() : 0;
}

std::shared_ptr<CHbClientAdapter> CHbClientAdapter::NextSession() {
    const auto channel = Channel();
    if (channel) {
        // Must come before the new adapter is made, whose constructor copies the origin. The old
        // adapter keeps the former one, and that is how lookups by origin tell the two sessions on
        // one id apart.
        channel->RenewOrigin();
    }
    return std::make_shared<CHbClientAdapter>(channel, _peer, _kind);
}

bool CHbClientAdapter::IsOpen() {
    const auto channel = Channel();
    return channel && !_ended && channel->IsOpen();
}

void CHbClientAdapter::ReadWaiting() {
    if (const auto client = std::dynamic_pointer_cast<CHbClient>(Channel()); client && !_ended) {
        client->ReadWaiting();
    }
}

// A session that has ended or lost its channel counts as gone too. An open serial port does not,
// as it has no peer to ask.
bool CHbClientAdapter::PeerGone() {
    if (!IsOpen()) {
        return true;
    }
    const auto client = std::dynamic_pointer_cast<CHbClient>(Channel());
    return client && client->PeerGone();
}

// Wider than PeerGone: it also holds for a peer that has finished sending but may still be reading
// answers.
bool CHbClientAdapter::SendsNoMore() {
    if (PeerGone()) {
        return true;
    }
    const auto client = std::dynamic_pointer_cast<CHbClient>(Channel());
    return client && client->SendingEnded();
}

void CHbClientAdapter::SetReading(bool on) {
    if (const auto channel = Channel(); channel && !_ended) {
        channel->SetAsync(IO_WAIT_READ, on);
    }
}

int CHbClientAdapter::Write(const char* data, int length) {
    const auto channel = Channel();
    return channel && !_ended ? channel->Write(data, length) : -1;
}

int CHbClientAdapter::TimedWrite(const char* data, int length, unsigned long timeoutUs) {
    if (_ended) {
        // _lines was taken from the channel at construction and outlives it, so it tells a session
        // that had a channel from one made without.
        return _lines ? khb::HB_WRITE_INVALID : khb::HB_WRITE_NO_CHANNEL;
    }
    const auto channel = Channel();
    return channel ? channel->TimedWrite(data, length, timeoutUs) : khb::HB_WRITE_NO_CHANNEL;
}

int CHbClientAdapter::ChanId() { return _connId; }

std::string CHbClientAdapter::GetDevInfo() const { return _lines ? _peer : std::string(); }

// A refused login of a client that was not logged in leaves no line here:
// the code check's line, within its server's budget, tells of it.
void CHbClientAdapter::SetAuth(bool on) {
    if (!_lines) {
        return;
    }
    // Logging is switched on at login and not off again here, so a connection that loses its login
    // still shows its later lines.
    if (on) {
        _lines->SetOn(true);
    }
    // The exchange yields the former state: going from on to off is logged, and off to off stays
    // silent.
    if (_authed.exchange(on) || on) {
        RTK_LOGD("HbClient[%d] authenticated: %d, peer: %s", ChanId(), on, _peer.c_str());
    }
    // Has to follow the stored flag, since the pace is chosen from the login state as it is now.
    // The same holds in SetAuxiliaryFlag.
    PaceReading();
}

void CHbClientAdapter::SetAuxiliaryFlag(bool on) {
    if (!_lines) {
        return;
    }
    if (on) {
        _lines->SetOn(true);
    }
    if (_auxiliary.exchange(on) || on) {
        RTK_LOGD("HbClient[%d] set aux: %d, peer: %s", ChanId(), on, _peer.c_str());
    }
    PaceReading();
}

// A network client is read at the pace of the peers that have not logged
// in until it logs in (as field book or auxiliary device) or a login of its
// with a right code waits to run, as the field book's own is read: what
// keeps its slot. The cable is not paced: it is physical access, and its
// sender no stop of reading makes wait.
void CHbClientAdapter::PaceReading() {
    const auto channel = Channel();
    if (channel && _kind != khb::HB_SERVER_SERIAL) {
        channel->PaceReading(LoggedIn() ? nullptr : CReadPool::NotLoggedIn());
    }
}

void CHbClientAdapter::SetLoginWaits(bool on, khb::FieldBook book) {
    // Set before the flag, so a thread that sees a login waiting also finds which book it is for.
    _waitingBook = book;
    if (_loginWaits.exchange(on) != on) {
        PaceReading();
    }
}

bool CHbClientAdapter::HeardFrom() const {
    const auto client = std::dynamic_pointer_cast<CHbClient>(Channel());
    return client && client->HeardFrom();
}

bool CHbClientAdapter::FirstReadSpent() const {
    const auto channel = Channel();
    return channel && channel->FirstReadSpent();
}

bool CHbClientAdapter::LinesLogged() const { return _lines && _lines->On(); }

// Gives -1 without an open channel, 1 when open and 2 when logged in. An auxiliary device counts
// as 1, since just the field book's login is looked at.
int CHbClientAdapter::GetStat() {
    const auto channel = Channel();
    if (!channel || channel->GetHandle() < 0) {
        return -1;
    }
    return _authed ? 2 : 1;
}

void CHbClientAdapter::SetCloseCallbackFunc(const CloseCallback& callback) {
    const auto channel = Channel();
    if (_kind == khb::HB_SERVER_SERIAL) {
        if (const auto serial = std::dynamic_pointer_cast<CHbSerial>(channel)) {
            serial->SetCloseCallbackFunc(callback);
        }
    } else if (const auto client = std::dynamic_pointer_cast<CHbClient>(channel)) {
        client->SetCloseCallbackFunc(callback);
    }
}

void CHbClientAdapter::SetDumpPath(const std::string& dir) {
    const std::lock_guard lock(_dumpLock);
    _dumpDir = dir;
}

bool CHbClientAdapter::IsDump() {
    const auto channel = Channel();
    return channel && channel->IsDump();
}

// The path passed in is not used: the file goes under the directory from SetDumpPath, and with
// none set no dump starts. Switching off needs no directory.
void CHbClientAdapter::LogDump(bool on, std::string /*unused*/) {
    const auto channel = Channel();
    if (!channel) {
        return;
    }
    if (!on) {
        channel->LogDump(false, "");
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
    // The separators are left out of the file name: peer A1:B2 with directory /d gives
    // /d/BTDATA_A1B2_, then the time tag and .bin.
    peer.erase(std::remove(peer.begin(), peer.end(), ':'), peer.end());
    std::string file = dir + "/BTDATA_";
    if (!peer.empty()) {
        file += peer + "_";
    }
    file += CUtil::GetTimeTag(true, true, "-") + ".bin";
    channel->LogDump(true, file);
}

// Tells the caller whether to end the client. A hard failure says so at once, counted or not;
// timeouts do when they outweigh successes by five. Three timeouts, one success and three more
// timeouts count 1, 2, 3, 2, 3, 4, 5, and the last one returns true. A timeout after each success
// goes 1, 0, 1, 0 and does not get there.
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
