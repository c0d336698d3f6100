#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "fieldbook/hb_types.h"

class CBaseIo;
class CDataLines;

// What the link manager keeps of one field-book client beside its channel
// (a CHbClient, or the CHbSerial port for kind 2): the server kind, the peer
// name, the login and auxiliary flags, the count of important writes that
// timed out, and the directory of its traffic dump. Held by shared pointer;
// it owns the channel. Without a channel every operation does nothing.
//
// The adapter is the connection: one network connection, or one opening of
// the serial port (a session). Its login outlives its close, for the lines
// it sent, which run as it; once it has ended it neither reads nor writes,
// whatever its channel does next (a serial port opened again serves the
// next session's adapter), and once it has let its channel go (its stream
// parser and buffers with it) it keeps no more than its identity and login.
class CHbClientAdapter {
public:
    using CloseCallback = std::function<void(int connId, khb::eCloseRet reason)>;

    CHbClientAdapter(const std::shared_ptr<CBaseIo>& channel, const std::string& peer, int kind);
    ~CHbClientAdapter();
    CHbClientAdapter(const CHbClientAdapter&) = delete;
    CHbClientAdapter& operator=(const CHbClientAdapter&) = delete;

    // The channel's Open; -1 without a channel.
    int Open();
    // The channel's Close (reported through the close callback with the
    // reason; the serial port always reports its own); 0. The login stays,
    // for the connection's lines.
    int Close(khb::eCloseRet reason = khb::HB_CLOSE_LOCAL);
    // The connection is over, its channel closed or serving another: the
    // adapter is not open from now on.
    void End() { _ended = true; }
    // Once it has ended and what its channel still knew was asked for (its
    // unread bytes, the next session): lets the channel go, keeping its
    // connection id, peer, kind, origin and login.
    void ReleaseChannel();
    bool Ended() const { return _ended; }
    // The adapter of the next connection over the same channel (a serial
    // port's next session): the channel takes a new origin for it.
    std::shared_ptr<CHbClientAdapter> NextSession();
    // Whether the channel is open for this connection: never once it ended.
    bool IsOpen();
    // On the monitor thread: has a network client's channel read what its
    // socket holds now (CHbClient::ReadWaiting).
    void ReadWaiting();
    // Closes the connection for a reason of ours (the Wi-Fi's restart, a
    // login that replaces its session). A network client whose peer has
    // ended its sending has sent whole what it will: only the writing to it
    // ends now, and what it sent is read and runs as this connection before
    // it closes (CHbClient::EndWriting).
    void CloseAfterWhatItSent(khb::eCloseRet reason);
    // Whether the connection's peer has gone while what it sent may still be
    // read: a network client whose peer hung up or failed
    // (CHbClient::PeerGone), or a connection that is not open (closed, or a
    // serial session that ended at its hang-up). Its lines run as it, with
    // its login; it holds nothing a live peer needs.
    bool PeerGone();
    // Whether its peer will send nothing more: it has gone, or ended its
    // sending (a close in order, a half-close), so that what it sent waits
    // whole in the socket, to be read.
    bool SendsNoMore();
    // A live login took the place of this connection, whose peer had gone
    // or whose end is near: its end, when it comes, is no lost link.
    void SetReplaced() { _replaced = true; }
    bool Replaced() const { return _replaced; }
    // Stops (false) or resumes (true) reading the channel: while stopped,
    // what the peer sends waits in its socket or serial buffer, and then the
    // peer waits. The monitor still reports the channel's exceptions.
    void SetReading(bool on);
    int Write(const char* data, int length);
    // The channel's timed write (microseconds): a khb::eWriteRet; 1 without
    // a channel.
    int TimedWrite(const char* data, int length, unsigned long timeoutUs);
    int ChanId();
    // The channel's origin when the connection began (CBaseIo::Origin): the
    // connection itself, which its messages name; 0 without a channel.
    uint64_t Origin() const { return _origin; }
    int GetServerId() const { return _kind; }
    std::string GetDevInfo() const;
    std::chrono::steady_clock::time_point AcceptedAt() const { return _acceptedAt; }

    bool IsAuthed() const { return _authed; }
    // Logging in, as field book or auxiliary device, also has the client's
    // lines logged from then on (CBaseIo::SetOwnLinesLogged).
    void SetAuth(bool on);
    // The field book it logged in as, by the code it logged in with; set
    // before it is logged in (SetAuth).
    void SetFieldBook(khb::FieldBook book) { _fieldBook = book; }
    khb::FieldBook FieldBook() const { return _fieldBook; }
    bool IsAuxiliary() const { return _auxiliary; }
    void SetAuxiliaryFlag(bool on);
    // Logged in as field book or auxiliary device, or a login of its with a
    // right code waits to run: what may keep its slot (CHbManager::
    // SlotHolders), so that no newcomer closes the field book's connection,
    // or its page, while it is read.
    bool LoggedIn() const { return IsAuthed() || IsAuxiliary() || _loginWaits; }
    // Its channel's (CBaseIo::FirstReadSpent); false once it has none.
    bool FirstReadSpent() const;
    // Whether a login of its with a right code, let in as rxcore read it,
    // has yet to run (CCommandLineFlow), and the field book it logs in as:
    // its connection counts as that field book's from then on.
    void SetLoginWaits(bool on, khb::FieldBook book = khb::FieldBook::kNone);
    bool LoginWaits() const { return _loginWaits; }
    khb::FieldBook WaitingBook() const { return _waitingBook; }
    // Whether its channel has read anything its peer sent
    // (CHbClient::HeardFrom); false once it has none.
    bool HeardFrom() const;
    // When its first login with a right code came, in the order of the lines
    // rxcore read (CCommandLineFlow), and when rxcore read it; 0 before it
    // came. The order in which the field books' connections keep their
    // lines.
    void SetLoginOrder(uint64_t order, std::chrono::steady_clock::time_point at) {
        _loginAt = at.time_since_epoch().count();
        _loginOrder = order;
    }
    uint64_t LoginOrder() const { return _loginOrder; }
    std::chrono::steady_clock::time_point LoginCameAt() const {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(_loginAt.load()));
    }
    // Whether lines about the client are logged whole: the serial client,
    // and a network client once it has logged in.
    bool LinesLogged() const;
    // True the first time only: whether the refusal of what the client sends
    // before it logs in is yet to be told.
    bool FirstDataRefusal() { return !_dataRefused.exchange(true); }
    // -1 without a channel or descriptor, 2 logged in, else 1.
    int GetStat();

    // Hands the callback to the channel (CHbSerial for kind 2, else CHbClient).
    void SetCloseCallbackFunc(const CloseCallback& callback);

    void SetDumpPath(const std::string& dir);
    bool IsDump();
    // Off stops the channel's dump. On starts it into
    // <dir>/BTDATA_<peer without ':'>_<UTC date>-<UTC time>.bin, creating the
    // directory; nothing without a dump directory. The text is not used.
    void LogDump(bool on, std::string unused);

    // Whether the caller must close the client after a write with this
    // result: at once after a hard failure (2 or 3); when counting, once
    // the important writes that timed out outnumber those that succeeded
    // by five.
    bool CheckWriteFailClose(int result, bool count);
    // Ends a network client whose write CheckWriteFailClose judged: after
    // a hard failure (the peer has gone) only its writing ends, and it
    // closes once what its peer sent before is read, those lines running
    // as this connection (CHbClient::EndWriting); after time-outs (a peer
    // alive but stalled) it closes now. The reason is what the peer did, as
    // the channel met it, else a local close.
    void EndAfterWriteFailure(int result);
    // The bytes the peer sent that its channel still held when it closed:
    // never read.
    size_t UnreadAtClose() const;

private:
    void PaceReading();
    std::shared_ptr<CBaseIo> Channel() const;

    mutable std::mutex _channelLock;
    std::shared_ptr<CBaseIo> _channel;  // until it is released
    // Of the channel, which the adapter keeps once it let it go: null
    // without a channel.
    const std::shared_ptr<CDataLines> _lines;
    const int _connId;
    const std::string _peer;
    const int _kind;
    const uint64_t _origin;
    std::atomic<bool> _ended{false};
    const std::chrono::steady_clock::time_point _acceptedAt = std::chrono::steady_clock::now();
    std::atomic<bool> _authed{false};
    std::atomic<bool> _auxiliary{false};
    std::atomic<bool> _loginWaits{false};
    std::atomic<khb::FieldBook> _waitingBook{khb::FieldBook::kNone};
    std::atomic<khb::FieldBook> _fieldBook{khb::FieldBook::kNone};
    std::atomic<uint64_t> _loginOrder{0};
    std::atomic<std::chrono::steady_clock::rep> _loginAt{0};
    std::atomic<bool> _dataRefused{false};
    std::atomic<bool> _replaced{false};
    std::mutex _countLock;
    int _failCount = 0;
    std::mutex _dumpLock;
    std::string _dumpDir;
};
