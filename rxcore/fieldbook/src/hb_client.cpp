/*
 * Carries one connected socket as a channel: bytes that arrive become messages for the router, and
 * answers go back out. EventCB takes a read through Read and Dispatch, and a message leaves by
 * DispatchMsg, whether it was recognised whole or came out of the stream parser. Read and the
 * writing methods hold _fdLock shared while they use the descriptor, and Close takes it
 * exclusively, so it must be called with the lock released. A connection can also end in two
 * steps: EndWriting refuses further writes, and CloseOnceAllRead closes once the socket holds
 * nothing more to read.
 */
#include "fieldbook/hb_client.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "channel_io.h"
#include "iobase/base_io_monitor.h"
#include "iobase/cmd_msg.h"
#include "iobase/cutil_text.h"
#include "iobase/parser.h"
#include "iobase/router.h"
#include "iobase/rtk_types.h"
#include "logging/logger_helper.h"
#include "peer_end.h"

namespace {

constexpr size_t kReadBufferSize = 65536;
// Two line ends with one character between them: 2 + 1 + 2 bytes.
constexpr int kShortestCommand = 5;
// Leaves at most 95 characters between the two line ends, 99 - 4. A longer read goes to the
// parser.
constexpr int kLongestCommand = 99;
// Counts stalls in a row, not in total. With 50 ms a wait, a peer that takes nothing is given up
// after about 250 ms.
constexpr int kWriteRetries = 5;
constexpr auto kWriteRetryWait = std::chrono::milliseconds(50);

using hb_detail::WouldBlock;

// Reads two bytes, so the caller must have checked the length first.
bool IsCrLf(const char* at) { return at[0] == '\r' && at[1] == '\n'; }

}  // namespace

std::shared_ptr<CHbClient> CHbClient::create(int fd, int ioType, int connId) {
    return std::shared_ptr<CHbClient>(new CHbClient(fd, ioType, connId));
}

// Takes over fd: Close is what takes it back out of the channel and closes it.
CHbClient::CHbClient(int fd, int ioType, int connId)
    : CBaseIo(ioType, connId, true),
      _peerEnd(std::make_unique<hb_detail::PeerEnd>()),
      _writers(std::make_unique<hb_detail::WriterTurns>()) {
    SetName("HbClient");
    SetHandle(fd);
    EndFramesWhenQuiet(hb_detail::kFrameQuiet);
}

CHbClient::~CHbClient() {
    if (OwnLinesLogged()) {
        RTK_LOGD("HbClient destroy");
    }
}

// The callback runs on each call, also when no descriptor was left to close, so whoever registers
// one must stand repeats. CHbManager::OnClientClosed does so by removing a client just once.
int CHbClient::Close(khb::eCloseRet reason) {
    {
        // Waits until reads and writes under the shared lock are done. Otherwise the number could
        // be closed under them and handed out again by the system for another file.
        const std::unique_lock lock(_fdLock);
        if (const int fd = TakeHandle(); fd >= 0) {
            // Has to be asked before the close, which discards what the socket still holds.
            _unreadAtClose = hb_detail::Unread(fd);
            if (OwnLinesLogged()) {
                RTK_LOGI("close fd: %d", fd);
            }
            ::close(fd);
        }
    }
    // What the monitor read before the close is handed on before the close
    // is reported: its lines are the connection's, and run as it.
    CBaseIoMonitor::instance()->awaitServiceEnd(this);
    if (OwnLinesLogged()) {
        RTK_LOGI("HbClient[%d] close.", GetConnId());
    }
    CloseCallback callback;
    {
        // Copied under the lock and run after it, so the callback may take its own locks or set a
        // new callback without a deadlock.
        const std::lock_guard lock(_callbackLock);
        callback = _onClose;
    }
    if (callback) {
        callback(GetConnId(), reason);
    }
    return 0;
}

// Returns the bytes taken, 0 when the peer has ended its sending, or -1. The end of the stream and
// a real error have already closed the connection on return, while a read that would merely block
// gives -1 and leaves it open.
int CHbClient::Read(char* buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        return -1;
    }
    ssize_t count = -1;
    int error = 0;
    {
        // Held for the receive alone: the Close calls below need this lock exclusively and would
        // wait for this very thread.
        const std::shared_lock lock(_fdLock);
        const int fd = GetHandle();
        if (fd < 0) {
            return -1;
        }
        count = _peerEnd->Receive(fd, buffer, static_cast<size_t>(size));
        // Saved at once, as unlocking and logging may change errno.
        error = errno;
    }
    if (count == 0) {
        if (OwnLinesLogged()) {
            RTK_LOGI("HbClient[%d] disconnect by client", GetConnId());
        }
        Close(khb::HB_CLOSE_BY_PEER);
    } else if (count < 0 && !WouldBlock(error)) {
        if (OwnLinesLogged()) {
            RTK_LOGE("HbClient[%d] Read failed with errno: %d_%s, close.", GetConnId(), error, std::strerror(error));
        }
        Close(khb::HB_CLOSE_READ_FAIL);
    }
    return static_cast<int>(count);
}

// Succeeds with the full length or fails with -1; a partial count is not reported. Failure also
// ends the connection, at once or after its remaining input is read, so the caller has no cleanup
// to do.
int CHbClient::Write(const char* data, int length) {
    if (data == nullptr || length <= 0 || _writingEnded) {
        return -1;
    }
    int error = 0;
    {
        // The turn is held for the whole message, so two writers' bytes do not mix. It comes
        // before _fdLock, here and in TimedWrite, so that a writer queuing for its turn does not
        // keep Close waiting.
        const std::lock_guard writer(*_writers);
        const std::shared_lock lock(_fdLock);
        const int fd = GetHandle();
        if (fd < 0) {
            return -1;
        }
        if (WriteAll(fd, data, length) == length) {
            return length;
        }
        error = errno;
    }
    // A peer that stalls is alive: it goes. One whose connection failed has
    // gone: what it sent before is still read.
    const bool stalled = WouldBlock(error);
    if (OwnLinesLogged()) {
        RTK_LOGE("HbClient[%d] Write failed with errno %d, %s", GetConnId(), error,
                 stalled ? "close" : "its rest is read, then it closes");
    }
    if (stalled) {
        Close(WriteFailureReason(khb::HB_CLOSE_WRITE_FAIL));
    } else {
        EndWriting(WriteFailureReason(khb::HB_CLOSE_WRITE_FAIL));
    }
    return -1;
}

void CHbClient::EndWriting(khb::eCloseRet reason) {
    // Stored before the flag is raised, so a thread that sees writing ended also finds the reason
    // to close with. Only the call that raises the flag goes on to the check; a later one just
    // replaces the reason.
    _closeWhenRead = reason;
    if (!_writingEnded.exchange(true)) {
        CloseOnceAllRead();
    }
}

// Called when writing ends and again after reads that follow. If bytes are pending the first call
// leaves the close to the read that empties the socket.
void CHbClient::CloseOnceAllRead() {
    {
        const std::shared_lock lock(_fdLock);
        const int fd = GetHandle();
        if (fd < 0 || hb_detail::ReadPending(fd)) {
            return;  // closed already, or the monitor reads on
        }
    }
    Close(_closeWhenRead);
}

// Once the peer is found gone the answer is kept and the socket is not asked again. The exchange
// lets one thread log the line when several find out together.
bool CHbClient::PeerGone() {
    if (!_peerGone) {
        bool gone = _writingEnded;
        {
            // A close in progress holds the descriptor: it tells nothing more.
            const std::shared_lock lock(_fdLock, std::try_to_lock);
            gone = gone || (lock.owns_lock() && GetHandle() >= 0 && hb_detail::HungUp(GetHandle()));
        }
        if (gone && !_peerGone.exchange(true) && OwnLinesLogged()) {
            RTK_LOGI("HbClient[%d] its peer has gone: what it sent runs as it, and it holds no login of the link",
                     GetConnId());
        }
    }
    return _peerGone || !IsOpen();
}

// A closed connection answers false, so a caller that wants to know whether more can come asks
// PeerGone first, as CHbClientAdapter::SendsNoMore does.
bool CHbClient::SendingEnded() {
    const std::shared_lock lock(_fdLock);
    const int fd = GetHandle();
    return fd >= 0 && hb_detail::SendingEnded(fd);
}

// What _peerEnd saw on the socket outranks the caller's reason. Write passes HB_CLOSE_WRITE_FAIL,
// for example, but if the peer's close was seen the connection is reported as HB_CLOSE_BY_PEER.
khb::eCloseRet CHbClient::WriteFailureReason(khb::eCloseRet otherwise) const {
    switch (_peerEnd->What()) {
        case hb_detail::PeerEnd::Seen::kClosed:
            return khb::HB_CLOSE_BY_PEER;
        case hb_detail::PeerEnd::Seen::kReset:
            return khb::HB_CLOSE_READ_FAIL;
        default:
            return otherwise;
    }
}

int CHbClient::WriteAll(int fd, const char* data, int length) {
    int written = 0;
    int stalls = 0;
    while (written < length) {
        // Goes on where the last send stopped: of 100 bytes with 60 taken, the next call offers
        // the 40 from data + 60.
        const ssize_t n = _peerEnd->Send(fd, data + written, static_cast<size_t>(length - written));
        if (n > 0) {
            written += static_cast<int>(n);
            // Progress clears the count, so a slow peer that keeps taking bytes is not given up.
            stalls = 0;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && WouldBlock(errno) && stalls < kWriteRetries) {
            ++stalls;
            hb_detail::WaitWritable(fd, kWriteRetryWait);
        } else {
            // Part of the message may be out already, so it must not be sent again from its start.
            // errno is left as the send set it, for Write to tell a stall from a broken
            // connection.
            return -1;
        }
    }
    return written;
}

// Unlike Write, this does not end the connection on failure: the result code goes back, and
// CHbManager::WriteClient decides through CheckWriteFailClose.
int CHbClient::TimedWrite(const char* data, int length, unsigned long timeoutUs) {
    if (data == nullptr || length < 1 || _writingEnded) {
        return khb::HB_WRITE_INVALID;
    }
    // One clock covers both the wait for the turn and the sending, so timeoutUs bounds the call as
    // a whole.
    const hb_detail::TimedWriteClock clock{std::chrono::microseconds(timeoutUs)};
    const auto writer = hb_detail::TakeTurn(*_writers, clock, *this);
    if (!writer) {
        // None of this message has been sent yet, so the stream is still whole for the next
        // writer.
        return khb::HB_WRITE_TIMEOUT;
    }
    const std::shared_lock lock(_fdLock);
    const int fd = GetHandle();
    if (fd < 0) {
        if (OwnLinesLogged()) {
            RTK_LOGE("fd is -1");
        }
        return khb::HB_WRITE_INVALID;
    }
    // Sends through _peerEnd, as Write does, so that WriteFailureReason can later tell how the
    // peer ended.
    return hb_detail::TimedWriteAll(
        fd, data, static_cast<size_t>(length), clock, *this,
        [this](int socket, const char* bytes, size_t count) { return _peerEnd->Send(socket, bytes, count); });
}

int CHbClient::EventCB(IoEvent event) {
    switch (event) {
        case IO_EVENT_READ: {
            if (!IsOpen()) {
                return -1;
            }
            // One buffer a thread: what a read took is handed on before the
            // next, and a connection kept after its close costs no buffer.
            thread_local std::vector<char> buffer(kReadBufferSize);
            // No more than the connection may still hold, nor than its pace
            // allows before it logs in: the rest waits in the socket, and
            // then its sender waits.
            const size_t room = PacedRoom(hb_detail::ReadRoom(*this, buffer.size()));
            // Zero means no room for now, not the end of the stream. The bytes stay in the socket.
            if (room == 0) {
                return 0;
            }
            const int count = Read(buffer.data(), static_cast<int>(room));
            if (count > 0) {
                _heardFrom = true;
                CountRead(static_cast<size_t>(count));
                Dispatch(buffer.data(), count);
                DumpData(buffer.data(), count);
            }
            // EndWriting leaves the close to this point when it finds bytes still pending. Read
            // may have closed the connection itself, hence the second test.
            if (_writingEnded && IsOpen()) {
                CloseOnceAllRead();
            }
            return count;
        }
        case IO_EVENT_WRITE:
            return -1;
        case IO_EVENT_EXCEPT:
            // The socket is asked again because the event may be out of date by now; one that
            // still holds is handled as a close.
            if (!hb_detail::ExceptionPending(GetHandle())) {
                if (OwnLinesLogged()) {
                    RTK_LOGD("HbClient[%d] stale event %d passed over", GetConnId(), event);
                }
                return -1;
            }
            [[fallthrough]];
        case IO_EVENT_CLOSE:
            if (OwnLinesLogged()) {
                RTK_LOGE("HbClient[%d] recieve bad event %d, close.", GetConnId(), event);
            }
            Close(khb::HB_CLOSE_BAD_EVENT);
            return -1;
        default:
            if (OwnLinesLogged()) {
                RTK_LOGE("HbClient[%d] recieve unknown event, %d.", GetConnId(), event);
            }
            return -1;
    }
}

// Stops when the connection closes, when nothing is pending, or when a service takes nothing, so
// it does not spin on bytes there is no room for yet.
void CHbClient::ReadWaiting() {
    while (IsOpen() && hb_detail::ReadPending(GetHandle()) &&
           CBaseIoMonitor::instance()->ServeNow(*this, IO_EVENT_READ) > 0) {
    }
}

// True when one read holds one whole command, a line end on both sides and string characters
// between. A command split over two reads fails here and is put together by the parser.
bool CHbClient::IsFramedCommand(const char* data, int length) {
    if (data == nullptr || length < kShortestCommand || length > kLongestCommand) {
        return false;
    }
    if (!IsCrLf(data) || !IsCrLf(data + length - 2)) {
        return false;
    }
    for (int i = 2; i < length - 2; ++i) {
        if (!CUtilText::IsStringChar(data[i])) {
            return false;
        }
    }
    return true;
}

int CHbClient::Dispatch(const char* data, int length) {
    if (data == nullptr || length < 1) {
        return -1;
    }
    CParser* parser = MsgParser();
    // While the parser holds the start of a line (or a frame, or the rest of
    // a line cut as too long), a framed read's first line end is that line's:
    // the parser sees it, so no line runs into the next.
    if (IsFramedCommand(data, length) && !(parser != nullptr && parser->HoldsBytes())) {
        // Drops the leading line end and keeps the closing one: the 6 bytes CR LF A B CR LF become
        // the 4 bytes A B CR LF.
        auto msg = std::make_shared<CCmdMsg>(CMD_TEXT, CMD_TEXT_LINE, data + 2, length - 2, DEVT_BLUE, 0);
        msg->SetDataLines(DataLines());
        DispatchMsg(msg);
        return 0;
    }
    if (parser != nullptr) {
        Parse(*parser, data, length);
    }
    return 0;
}

void CHbClient::DispatchParsed(CParser& parser) {
    // One read can complete several messages, so the parser is emptied before returning.
    while (std::shared_ptr<CMsg> msg = parser.GetMsg()) {
        DispatchMsg(msg);
    }
}

void CHbClient::DispatchMsg(const std::shared_ptr<CMsg>& msg) {
    CRouter* router = MsgRouter();
    if (router == nullptr || !msg) {
        return;
    }
    // Stamped before it is handed over, since the router may pass it on from then on.
    Stamp(*msg);
    if (msg->MsgType() == MSG_TYPE_CMD) {
        // The cast is unchecked: it relies on MSG_TYPE_CMD being carried by CCmdMsg objects alone.
        router->SendCmdNB(std::static_pointer_cast<CCmdMsg>(msg));
    } else {
        router->SendMsg(msg);
    }
}

void CHbClient::SetCloseCallbackFunc(CloseCallback callback) {
    // Close copies the callback under the same lock, possibly on another thread. An empty function
    // is allowed and means no report.
    const std::lock_guard lock(_callbackLock);
    _onClose = std::move(callback);
}
