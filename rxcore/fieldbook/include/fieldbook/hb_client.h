#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "fieldbook/hb_types.h"
#include "iobase/base_io.h"

class CMsg;

namespace hb_detail {
class PeerEnd;
class WriterTurns;
}

// The channel of one accepted field-book connection (Wi-Fi TCP or Bluetooth
// RFCOMM), owned by a shared pointer and watched by the event monitor.
//
// On the monitor thread a read that holds exactly one framed command line
// becomes one CMD_TEXT command; anything else goes through the stream
// parser, which also finds command lines split over reads; a frame begun
// in them that has had no byte for a moment is none (kFrameQuiet), so that
// it holds no line behind it. Every message carries the
// connection id as source; commands go to the router's SendCmdNB, all else
// to SendMsg. A read takes no more than the router's room for the
// connection (CRouter::ReadRoom): what the lines it makes may still hold.
//
// Writes come from the controller's threads, one at a time; a read waits
// at most for one write attempt in progress (never for a writer's wait), as
// each socket call learns how the calls before it found the peer's end. A
// write that fails for good (the peer has gone) ends only the writing: what
// the peer sent before it went is still read, as this connection's
// (EndWriting). A close waits until the write in progress ends and what the
// monitor read has been handed on, then reports itself through the close
// callback with its reason, once per call; what its socket still held then
// is counted (UnreadAtClose). A closed client is never reopened.
class CHbClient : public CBaseIo {
public:
    using CloseCallback = std::function<void(int connId, khb::eCloseRet reason)>;

    // Takes the accepted socket (non-blocking). The owner sets the channel
    // up (parser, router, close callback), then starts read watching and
    // registers it with the event monitor (AddToIoList): the monitor also
    // reports exception events, which close the channel.
    static std::shared_ptr<CHbClient> create(int fd, int ioType, int connId);
    ~CHbClient() override;

    int Open() override { return 0; }
    int Close() override { return Close(khb::HB_CLOSE_LOCAL); }
    int Close(khb::eCloseRet reason);
    // One read; 0 (peer closed) and errors other than "would block" close
    // the client. Returns what the read returned; the end of the stream of a
    // connection that failed first (its peer reset it, whichever call met
    // that) is that failure (-1 with its errno).
    int Read(char* buffer, int size) override;
    // Writes the whole buffer, waiting up to 50 ms at a time while the peer
    // takes nothing, at most five times in a row; then the client closes
    // (reason 2, or what its peer did: WriteFailureReason). A write that
    // fails otherwise ends the writing (EndWriting). The length, or -1.
    int Write(const char* data, int length) override;
    // The whole buffer unless the peer takes nothing for the time-out (from
    // when this writer holds the channel), within twice the time-out from
    // the call however many writers wait before it (hb_detail's
    // TimedWriteClock): a khb::eWriteRet. Never closes. -1
    // (khb::HB_WRITE_INVALID) once the writing has ended.
    int TimedWrite(const char* data, int length, unsigned long timeoutUs) override;
    // Ends the writing after a write failed for good, or for a close of
    // ours once what the peer sent is read: writes fail from now on without
    // a try, and the client closes once the monitor has read what
    // its socket holds (at the end of the stream, a failed read, or a read
    // that finds nothing more, then with `reason`), its lines handed on as
    // this connection's; at once when nothing waits to be read.
    void EndWriting(khb::eCloseRet reason);
    // Whether its peer has gone: the writing ended (a write found it gone,
    // or a close of ours waits for what it sent), the kernel reports the
    // connection hung up or failed (channel_io.h HungUp), or the client has
    // closed. What the peer sent before may still wait in the socket: it is
    // read and runs as this connection. A peer that only ended its sending
    // (a half-close) and still takes what is written has not gone. Once
    // gone, always; the first time is logged for a client whose lines are.
    bool PeerGone();
    // Whether its peer has ended its sending (FIN) or gone: what it sent is
    // whole in the socket, still to be read. False once closed.
    bool SendingEnded();
    // The bytes its socket still held when the client closed: what its peer
    // sent that was never read.
    size_t UnreadAtClose() const { return _unreadAtClose; }
    // Whether it has read anything its peer sent.
    bool HeardFrom() const { return _heardFrom; }
    // Why a write that failed ends the client: what the peer did, when a
    // read or write met it (closed in order: 1, even if a write met a reset
    // after it; reset: 3), else `otherwise`.
    khb::eCloseRet WriteFailureReason(khb::eCloseRet otherwise) const;

    int EventCB(IoEvent event) override;
    // On the monitor thread: reads what its socket holds now, as the monitor
    // would and in service as there (CBaseIoMonitor::ServeNow), until
    // nothing more waits there, it may hold no more, or it closed.
    void ReadWaiting();
    int Dispatch(const char* data, int length) override;
    // Stamps the connection id as source and the channel's origin (Stamp)
    // and hands the message to the router.
    void DispatchMsg(const std::shared_ptr<CMsg>& msg);

    void SetCloseCallbackFunc(CloseCallback callback);

    // A read of 5 to 99 bytes: CR LF, string characters, CR LF.
    static bool IsFramedCommand(const char* data, int length);

protected:
    void DispatchParsed(CParser& parser) override;

private:
    CHbClient(int fd, int ioType, int connId);
    // The untimed write loop on an open descriptor: the length, or -1.
    int WriteAll(int fd, const char* data, int length);
    // Once the writing has ended: closes when its socket holds nothing more
    // to read (no byte, no end of stream, no failure).
    void CloseOnceAllRead();

    const std::unique_ptr<hb_detail::PeerEnd> _peerEnd;  // every recv and send of the socket
    const std::unique_ptr<hb_detail::WriterTurns> _writers;  // one writer at a time
    std::shared_mutex _fdLock;                           // shared while the descriptor is used, exclusive to close it
    std::mutex _callbackLock;
    CloseCallback _onClose;
    std::atomic<bool> _writingEnded{false};
    std::atomic<khb::eCloseRet> _closeWhenRead{khb::HB_CLOSE_LOCAL};  // once the writing has ended
    std::atomic<size_t> _unreadAtClose{0};
    std::atomic<bool> _peerGone{false};
    std::atomic<bool> _heardFrom{false};
};
