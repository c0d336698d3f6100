#pragma once

#include <sys/select.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "iobase/data_lines.h"
#include "iobase/io_interface.h"
#include "iobase/link_quiet.h"
#include "iobase/read_pace.h"

class CMsg;
class CParser;
class CRouter;
class ChannelDump;

// What the event monitor found on a channel's descriptor.
enum IoEvent {
    IO_EVENT_NONE = 0,
    IO_EVENT_READ = 1,    // readable, read watching on
    IO_EVENT_WRITE = 2,   // writable, write watching on
    IO_EVENT_CLOSE = 3,   // the descriptor is closed
    IO_EVENT_EXCEPT = 4,  // exception condition
    IO_EVENT_QUIET = 5,   // no byte came for the time the link sets for a frame begun (EndFramesWhenQuiet)
};

// Transport kinds (io types) of the channels.
enum IoTypeT {
    IO_TYPE_UART = 1,
    IO_TYPE_TCP = 2,
    IO_TYPE_UDP = 3,
    IO_TYPE_WEB = 4,
    IO_TYPE_BLUETOOTH = 8,
    IO_TYPE_KEY = 10,
};

// Wait-mask bits (SetAsync).
enum IoWaitT { IO_WAIT_READ = 1, IO_WAIT_WRITE = 2 };

// Base of every channel: a descriptor watched by the event monitor thread
// "BaseIoMonitor", the channel's identity, an owned stream parser, the
// router that receives what the channel reads, and its traffic dump.
//
// The monitor calls EventCB on its one thread when the descriptor is ready;
// the subclass reads there and hands the bytes to Dispatch (messages for the
// router, stamped with the device type as destination and the connection id
// as source) and to DumpData.
//
// Registration: a channel built with shared = false is watched by plain
// pointer from its construction until it is destroyed. A shared channel is
// owned by a std::shared_ptr; it registers with AddToIoList once open, and
// the monitor drops it when its descriptor closes or its last owner lets go.
//
// Destroying a raw channel: a subclass that overrides EventCB (or anything it
// calls) calls RemoveFromIoList() first in its destructor. That returns only
// once the monitor is not serving the channel and never will again, so no
// service can run on a half-destroyed object. The remover must not hold a
// lock that the channel's EventCB path takes. A channel may delete itself
// inside its own EventCB: the monitor does not touch it afterwards.
class CBaseIo : public CIoInterface, public std::enable_shared_from_this<CBaseIo> {
public:
    // An io type outside 1..10 is stored as 0.
    CBaseIo(int ioType, int connId, bool shared);
    ~CBaseIo() override;
    CBaseIo(const CBaseIo&) = delete;
    CBaseIo& operator=(const CBaseIo&) = delete;

    // Open while the descriptor is 0 or more.
    bool IsOpen() override { return _fd >= 0; }
    // Channels without timed transfers log "method not implemented." and
    // report 0 bytes.
    int TimedRead(char* buffer, int length, unsigned long timeoutUs) override;
    int TimedWrite(const char* data, int length, unsigned long timeoutUs) override;
    int Flush(int /*selector*/) override { return 0; }

    // Called on the monitor thread; the result is not looked at.
    virtual int EventCB(IoEvent event) = 0;

    // Traffic dump: the bytes received, in arrival order, into a file written
    // by the channel's own worker "<name>_dump". An empty file name means
    // DUMP_<base name of the path>.bin in the working directory. A second
    // switch-on keeps the file opened first; switch off and on again to
    // change files. Not called for one channel from two threads at once.
    virtual bool IsDump();
    virtual void LogDump(bool on, std::string fileName);
    virtual void logDump(bool on, std::string fileName);
    // Queues a copy of the bytes for the dump file; -1 for no bytes, else 0
    // (also while the dump is off).
    virtual int DumpData(const char* data, int length);

    virtual CParser* MsgParser();
    virtual CRouter* MsgRouter();
    // Takes ownership of the parser (null leaves the channel without one),
    // deletes the one installed before and hands the new one the router.
    virtual void MsgParser(CParser* parser);
    // The router is not owned; the installed parser gets it too.
    virtual void MsgRouter(CRouter* router);
    // Hands received bytes on: without a parser as one raw CDataMsg, with one
    // through it (Parse), every finished message before returning. Returns
    // -1 for no bytes, else 0. Parser and router are installed before read
    // watching starts and not replaced while the monitor serves the channel.
    virtual int Dispatch(const char* data, int length);

    // A link whose peer writes each frame at once (a field book): while the
    // parser waits for the rest of a frame, the monitor tells it when its
    // link has gone quiet (LinkQuietTimer, CParser::LinkQuiet,
    // IO_EVENT_QUIET) and hands on what that finished. Other links wait for
    // the bytes as long as they take: a radio link pauses in a frame now and
    // then.
    void EndFramesWhenQuiet(std::chrono::milliseconds quiet);
    // On the monitor thread, once the time the last read set has passed:
    // unless bytes wait to be read, which come first.
    void ServeQuiet();

    virtual int GetHandle() { return _fd; }
    virtual int GetConnId() { return _connId; }
    // The channel as the one connection it is: a number no other channel of
    // the process has or will have, which every message it reads carries
    // (CMsg::Origin), whereas its connection id may be drawn again.
    uint64_t Origin() const { return _origin; }
    // A channel that serves one connection after another (a serial port
    // opened again) takes a new origin for the next one, so that nothing of
    // the last is taken for the next's.
    void RenewOrigin();
    // Marks a message the channel read as its own: its connection id as
    // source, its origin.
    void Stamp(CMsg& msg);

    // Sets (on) or clears the wait-mask bits (IoWaitT); returns 0. Read
    // watching starts once parser and router are in place.
    int SetAsync(int bits, bool on);
    // The wait-mask bits in force, for an owner that clears them for an
    // exchange of its own and sets them again afterwards.
    unsigned int GetAsync();

    // Paces what the monitor reads of the channel, together with the other
    // channels of the pool after a first read of its own (CReadPool), or
    // not (null, as from construction). A channel has one first read,
    // however often it is paced. A paced channel is left out of the read
    // set until its first read or the pool allows a read: what its peer
    // sends waits in the socket, and then its sender waits. The monitor
    // charges the pool what each service of the channel past its first read
    // cost it.
    void PaceReading(std::shared_ptr<CReadPool> pool);
    // The pool a service of the channel is charged to: none while it is not
    // paced, or its first read lasts.
    std::shared_ptr<CReadPool> ChargedPool();
    // Whether a paced channel has taken its whole first read: its peer sent
    // more than a login or a request takes, and has not logged in.
    bool FirstReadSpent();
    // Within EventCB: what a read may take now, `buffer` or less under the
    // pace (0: nothing now); and what a read took, of its first read.
    size_t PacedRoom(size_t buffer);
    void CountRead(size_t bytes);

    // Used by the monitor thread only. SetFdSet adds an open descriptor to
    // the sets (read and write as the wait mask says, reading as the pace
    // allows, exception always) and raises maxFd; a paced channel left out
    // of the read set, and one whose parser waits for a frame on a link that
    // ends frames when quiet, lower readAt to when it may be read or is
    // quiet. False for a closed channel or a descriptor select cannot hold
    // (at or above FD_SETSIZE, logged once per descriptor).
    bool SetFdSet(fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, int& maxFd,
                  CReadPace::Clock::time_point* readAt = nullptr);
    // The monitor's pass that served the channel last, 0 before any: kept by
    // the monitor, under its lock, so that ready channels take turns.
    uint64_t LastServedPass() const { return _servedPass; }
    void ServedIn(uint64_t pass) { _servedPass = pass; }
    // The event select reported for the descriptor SetFdSet added, or
    // IO_EVENT_QUIET when none and the link has been quiet its time. Nothing
    // when the channel took another descriptor since: the sets then speak of
    // a file that is gone, whose number the new one may reuse.
    IoEvent GetIoEvent(const fd_set* readSet, const fd_set* writeSet, const fd_set* exceptSet);
    // Within EventCB: whether the descriptor is still the one whose event is
    // being served, the channel having neither closed nor replaced it since
    // the monitor took it. A channel that serves one connection after
    // another acts on an event for the socket it came from alone.
    bool ServesCurrentHandle();

    int GetIoType() const { return _ioType; }
    const char* GetName() const { return _name; }
    int GetDevt() const { return _devt; }
    // Keeps at most 31 characters; null clears the name.
    void SetName(const char* name);
    // Stores 0..16 (others are ignored) and passes the device type in force
    // to the parser; returns it.
    int SetDevt(int devt);
    int SetConnId(int connId);

    // Whether the channel logs lines about itself (its failures, its close,
    // its destruction). Off for a connection whose peer has not logged in:
    // anyone may open and drop such connections without end, so their
    // server logs at most one line for each, within a budget. On from
    // construction; the lines about what the peer sent follow it.
    void SetOwnLinesLogged(bool on) { _dataLines->SetOn(on); }
    bool OwnLinesLogged() const { return _dataLines->On(); }
    // The lines about what the peer sent, one for each frame, message or
    // data event, within the channel's own budget: its parser's, and a
    // worker's about a message it routed (stamped on it).
    const std::shared_ptr<CDataLines>& DataLines() const { return _dataLines; }

    // The owning std::shared_ptr; empty when there is none.
    std::shared_ptr<CBaseIo> getPtr() { return weak_from_this().lock(); }
    // Registers the channel with the monitor (shared channels: call once
    // owned and open).
    void AddToIoList();

    // The dump worker: created when missing or stopped, stopped when off.
    void CreateDumpThread();
    void StopDumpThread();

protected:
    // Takes the channel out of the monitor (raw channels), waiting for a
    // service in progress; see the class comment. Safe to call again.
    void RemoveFromIoList();
    // Hands received bytes to the parser and on what it finished
    // (DispatchParsed), and notes when the link will be quiet for a frame
    // the parser waits for.
    void Parse(CParser& parser, const char* data, int length);
    // Every message the parser finished, stamped, to the router; none
    // without one.
    virtual void DispatchParsed(CParser& parser);
    // Descriptor handover for Open and Close; the monitor notices at once.
    void SetHandle(int fd);
    int TakeHandle();

    std::string _path;  // device path or address; names the default dump file

private:
    std::atomic<int> _fd{-1};
    std::atomic<unsigned int> _handleChanges{0};  // counts every SetHandle and TakeHandle
    unsigned int _watchedChanges = 0;             // _handleChanges when SetFdSet last added _fd
    unsigned int _waitMask = 0;                   // IoWaitT bits
    std::atomic<int> _devt{0};
    const int _ioType;
    std::atomic<int> _connId;
    std::atomic<uint64_t> _origin;
    const std::shared_ptr<CDataLines> _dataLines;
    std::unique_ptr<CParser> _parser;
    CRouter* _router = nullptr;
    char _name[32] = {};
    struct Paced {
        std::shared_ptr<CReadPool> pool;
        size_t firstLeft;  // of its own first read
    };
    std::optional<Paced> _pace;
    bool _firstReadGiven = false;
    std::optional<LinkQuietTimer> _quiet;  // EndFramesWhenQuiet
    // When the parser is to be told its link went quiet; max: never. Under
    // the mutex.
    LinkQuietTimer::Clock::time_point QuietAt() const {
        return _quiet ? _quiet->Due() : LinkQuietTimer::Clock::time_point::max();
    }
    std::mutex _mutex;  // fd changes aside: wait mask, pace, parser, router
    const bool _shared;
    int _refusedFd = -1;  // last descriptor refused for select
    uint64_t _servedPass = 0;
    std::unique_ptr<ChannelDump> _dump;
};
