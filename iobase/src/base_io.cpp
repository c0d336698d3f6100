/*
 * Runs the common part of an I/O channel: it holds the descriptor, parser, router and dump, and
 * lets a select-based monitor watch it. SetFdSet enters the descriptor into a pass and GetIoEvent
 * turns the outcome into one event; a change count links the two, so an outcome for a replaced
 * descriptor is ignored. Bytes given to Dispatch go through the parser, and the messages it yields
 * are stamped and sent to the router. One mutex guards the parser, router, wait mask, pacing and
 * quiet timer, while the descriptor is atomic and changes without it.
 */
#include "iobase/base_io.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "channel_dump.h"
#include "dump_file.h"
#include "iobase/base_io_monitor.h"
#include "iobase/data_lines.h"
#include "iobase/data_msg.h"
#include "iobase/fd_wait.h"
#include "iobase/msg.h"
#include "iobase/parser.h"
#include "iobase/router.h"
#include "iobase/rtk_types.h"
#include "logging/logger_helper.h"

namespace {

constexpr int kLowestIoType = IO_TYPE_UART;
constexpr int kHighestIoType = IO_TYPE_KEY;

std::string ChannelName(const char* name, int connId) { return std::string(name) + "[" + std::to_string(connId) + "]"; }

// The count is incremented before it is returned, so the first origin is 1 and 0 is never given
// out short of wrap-around.
uint64_t NextOrigin() {
    static std::atomic<uint64_t> last{0};
    return ++last;
}

}  // namespace

// A type outside the known range is stored as 0. Only an unshared channel registers itself here:
// no shared_ptr owns the object during construction, so a shared one needs AddToIoList called once
// it has an owner.
CBaseIo::CBaseIo(int ioType, int connId, bool shared)
    : _ioType(ioType >= kLowestIoType && ioType <= kHighestIoType ? ioType : 0),
      _connId(connId),
      _origin(NextOrigin()),
      _dataLines(std::make_shared<CDataLines>(ChannelName("io", connId))),
      _shared(shared),
      _dump(std::make_unique<ChannelDump>()) {
    if (!_shared) {
        AddToIoList();
    }
}

// Leaves the monitor's list before anything is torn down, so that the monitor no longer finds an
// unshared channel whose parser and descriptor are going.
CBaseIo::~CBaseIo() {
    RemoveFromIoList();
    {
        const std::lock_guard lock(_mutex);
        _parser.reset();
        if (const int fd = TakeHandle(); fd >= 0) {
            if (OwnLinesLogged()) {
                RTK_LOGI("close fd: %d", fd);
            }
            ::close(fd);
        }
    }
    _dump.reset();
    if (OwnLinesLogged()) {
        RTK_LOGI("CBaseIo[%d-%s] destroy finish", _ioType, _name);
    }
}

int CBaseIo::TimedRead(char* /*buffer*/, int /*length*/, unsigned long /*timeoutUs*/) {
    RTK_LOGE("method not implemented.");
    return 0;
}

int CBaseIo::TimedWrite(const char* /*data*/, int /*length*/, unsigned long /*timeoutUs*/) {
    RTK_LOGE("method not implemented.");
    return 0;
}

bool CBaseIo::IsDump() { return _dump->IsOn(); }

void CBaseIo::LogDump(bool on, std::string fileName) { logDump(on, std::move(fileName)); }

void CBaseIo::logDump(bool on, std::string fileName) {
    if (!on) {
        _dump->Off();
        return;
    }
    _dump->On(std::string(_name) + "_dump", fileName.empty() ? DefaultDumpName(_path) : fileName);
}

int CBaseIo::DumpData(const char* data, int length) {
    if (data == nullptr || length < 1) {
        return -1;
    }
    return _dump->Write(data, length);
}

void CBaseIo::CreateDumpThread() { _dump->CreateTask(std::string(_name) + "_dump"); }

void CBaseIo::StopDumpThread() { _dump->StopTask(); }

CParser* CBaseIo::MsgParser() {
    const std::lock_guard lock(_mutex);
    return _parser.get();
}

CRouter* CBaseIo::MsgRouter() {
    const std::lock_guard lock(_mutex);
    return _router;
}

// Takes ownership of the parser and destroys the previous one; null just removes it. The current
// router is passed on here and a later one by the router setter, so the two may be set in either
// order.
void CBaseIo::MsgParser(CParser* parser) {
    const std::lock_guard lock(_mutex);
    _parser.reset(parser);
    if (_parser) {
        _parser->MsgRouter(_router);
        _parser->SetDataLines(_dataLines);
    }
}

void CBaseIo::MsgRouter(CRouter* router) {
    const std::lock_guard lock(_mutex);
    _router = router;
    if (_parser) {
        _parser->MsgRouter(router);
    }
}

// Without a parser the bytes leave as one raw message, and without a router as well they are
// dropped; both cases still return 0. Only null or empty data gives -1.
int CBaseIo::Dispatch(const char* data, int length) {
    if (data == nullptr || length < 1) {
        return -1;
    }
    CParser* parser = MsgParser();
    CRouter* router = MsgRouter();
    if (parser == nullptr) {
        if (router != nullptr) {
            auto msg = std::make_shared<CDataMsg>(data, length, DATA_TYPE_RAW, _devt, _connId);
            Stamp(*msg);
            msg->SetDataLines(_dataLines);
            router->SendMsg(std::move(msg));
        }
        return 0;
    }
    Parse(*parser, data, length);
    return 0;
}

void CBaseIo::Parse(CParser& parser, const char* data, int length) {
    parser.PutData(data, length);
    {
        // The lock covers just the timer update, so it is not held while the parser works or while
        // messages are routed.
        const std::lock_guard lock(_mutex);
        if (_quiet) {
            _quiet->BytesGiven(parser, LinkQuietTimer::Clock::now());
        }
    }
    DispatchParsed(parser);
}

void CBaseIo::DispatchParsed(CParser& parser) {
    CRouter* router = MsgRouter();
    // The router is read once per call, so a change takes effect at the next one. With no router
    // the loop is not entered and the messages are not fetched from the parser.
    while (router != nullptr) {
        std::shared_ptr<CMsg> msg = parser.GetMsg();
        if (!msg) {
            break;
        }
        Stamp(*msg);
        router->SendMsg(std::move(msg));
    }
}

void CBaseIo::EndFramesWhenQuiet(std::chrono::milliseconds quiet) {
    const std::lock_guard lock(_mutex);
    _quiet.emplace(quiet);
}

void CBaseIo::ServeQuiet() {
    CParser* parser = MsgParser();
    const int fd = _fd;
    if (parser == nullptr || fd < 0 || WaitForFd(fd, POLLIN, 0) > 0) {
        return;  // a read comes first, and notes the time again
    }
    {
        const std::lock_guard lock(_mutex);
        // The timer is checked again under the lock, because bytes given since the event was
        // chosen may have moved the due time.
        if (!_quiet || _quiet->Due() > LinkQuietTimer::Clock::now()) {
            return;
        }
        _quiet->Serve(*parser, LinkQuietTimer::Clock::now());
    }
    DispatchParsed(*parser);
}

void CBaseIo::RenewOrigin() { _origin = NextOrigin(); }

void CBaseIo::Stamp(CMsg& msg) {
    msg.SetSrc(_connId);
    msg.SetOrigin(_origin);
}

int CBaseIo::SetAsync(int bits, bool on) {
    {
        const std::lock_guard lock(_mutex);
        if (on) {
            _waitMask |= static_cast<unsigned int>(bits);
        } else {
            _waitMask &= ~static_cast<unsigned int>(bits);
        }
    }
    // A monitor already waiting does so with sets built from the old mask; waking it makes the new
    // mask count now.
    CBaseIoMonitor::instance()->Wake();
    return 0;
}

// The descriptor changes before the count does, and SetFdSet reads the count
// before the descriptor: a change racing a collection always shows as a
// count GetIoEvent does not expect.
void CBaseIo::SetHandle(int fd) {
    _fd = fd;
    ++_handleChanges;
    CBaseIoMonitor::instance()->Wake();
}

int CBaseIo::TakeHandle() {
    // The exchange hands the descriptor to one caller only; a second one gets -1 and so has
    // nothing to close.
    const int fd = _fd.exchange(-1);
    ++_handleChanges;
    return fd;
}

unsigned int CBaseIo::GetAsync() {
    const std::lock_guard lock(_mutex);
    return _waitMask;
}

void CBaseIo::PaceReading(std::shared_ptr<CReadPool> pool) {
    {
        const std::lock_guard lock(_mutex);
        if ((_pace ? _pace->pool : nullptr) == pool) {
            return;
        }
        _pace.reset();
        if (pool) {
            // The free first read is granted once in the channel's life. If the first pool allows
            // 4096 bytes, firstLeft starts at 4096; after a switch to another pool it starts at 0
            // and pacing applies at once. Passing a null pool does not use the grant up.
            const size_t firstRead = std::exchange(_firstReadGiven, true) ? 0 : pool->FirstRead();
            _pace.emplace(Paced{std::move(pool), firstRead});
        }
    }
    CBaseIoMonitor::instance()->Wake();
}

std::shared_ptr<CReadPool> CBaseIo::ChargedPool() {
    const std::lock_guard lock(_mutex);
    return _pace && _pace->firstLeft == 0 ? _pace->pool : nullptr;
}

bool CBaseIo::FirstReadSpent() {
    const std::lock_guard lock(_mutex);
    return _pace && _pace->firstLeft == 0;
}

// How much may be read now, 0 meaning not yet. With a 65536-byte buffer and 1000 bytes left of the
// first read the answer is 1000; once that is spent, the pool decides.
size_t CBaseIo::PacedRoom(size_t buffer) {
    const std::lock_guard lock(_mutex);
    if (!_pace) {
        return buffer;
    }
    if (_pace->firstLeft > 0) {
        return std::min(buffer, _pace->firstLeft);
    }
    CReadPace::Clock::time_point readyAt;
    return _pace->pool->ReadNow(CReadPace::Clock::now(), readyAt) ? std::min(buffer, _pace->pool->PacedRead()) : 0;
}

void CBaseIo::CountRead(size_t bytes) {
    const std::lock_guard lock(_mutex);
    if (_pace) {
        // Capped at what is left, since the unsigned count would wrap: 300 bytes read with 100
        // left gives 0.
        _pace->firstLeft -= std::min(bytes, _pace->firstLeft);
    }
}

bool CBaseIo::SetFdSet(fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, int& maxFd,
                       CReadPace::Clock::time_point* readAt) {
    const std::lock_guard lock(_mutex);
    _watchedChanges = _handleChanges;
    const int fd = _fd;
    if (fd < 0) {
        return false;
    }
    // FD_SET is only defined for descriptors below FD_SETSIZE. The refused number is remembered so
    // that the error is logged once and not on every pass.
    if (fd >= FD_SETSIZE) {
        if (fd != _refusedFd) {
            RTK_LOGE("io[%d-%s] fd %d is beyond select's limit %d, not watched", _ioType, _name, fd, FD_SETSIZE);
            _refusedFd = fd;
        }
        return false;
    }
    maxFd = std::max(maxFd, fd);
    if (_waitMask & IO_WAIT_READ) {
        // The maximum stands for "no pacing deadline" and so never wins the minimum below, which
        // lowers the caller's wake-up time to the earliest of its own, the pace's and the quiet
        // timer's.
        CReadPace::Clock::time_point paceReadAt = CReadPace::Clock::time_point::max();
        if (!_pace || _pace->firstLeft > 0 || _pace->pool->ReadNow(CReadPace::Clock::now(), paceReadAt)) {
            FD_SET(fd, readSet);
        }
        if (readAt != nullptr) {
            *readAt = std::min({*readAt, paceReadAt, QuietAt()});
        }
    }
    if (_waitMask & IO_WAIT_WRITE) {
        FD_SET(fd, writeSet);
    }
    FD_SET(fd, exceptSet);
    return true;
}

IoEvent CBaseIo::GetIoEvent(const fd_set* readSet, const fd_set* writeSet, const fd_set* exceptSet) {
    const std::lock_guard lock(_mutex);
    // The descriptor changed after SetFdSet, so the sets may describe another file under the same
    // number. An unchanged count with a negative descriptor means it was already gone at
    // collection, which is reported as a close.
    if (_handleChanges != _watchedChanges) {
        return IO_EVENT_NONE;
    }
    const int fd = _fd;
    if (fd < 0) {
        return IO_EVENT_CLOSE;
    }
    if (fd >= FD_SETSIZE) {
        return IO_EVENT_NONE;
    }
    if (FD_ISSET(fd, exceptSet)) {
        return IO_EVENT_EXCEPT;
    }
    // One event is returned per call, in the order exception, read, write, quiet. The mask is
    // tested again because SetAsync may have cleared a bit since the sets were built, which the
    // change count does not show.
    if ((_waitMask & IO_WAIT_READ) && FD_ISSET(fd, readSet)) {
        return IO_EVENT_READ;
    }
    if ((_waitMask & IO_WAIT_WRITE) && FD_ISSET(fd, writeSet)) {
        return IO_EVENT_WRITE;
    }
    return (_waitMask & IO_WAIT_READ) && QuietAt() <= LinkQuietTimer::Clock::now() ? IO_EVENT_QUIET : IO_EVENT_NONE;
}

bool CBaseIo::ServesCurrentHandle() {
    const std::lock_guard lock(_mutex);
    return _handleChanges == _watchedChanges;
}

void CBaseIo::SetName(const char* name) {
    // Clearing the whole array and copying at most one byte less than its size keeps the name
    // NUL-terminated; longer names are cut.
    std::memset(_name, 0, sizeof _name);
    if (name != nullptr) {
        std::strncpy(_name, name, sizeof _name - 1);
    }
    _dataLines->Name(ChannelName(_name, _connId));
}

int CBaseIo::SetDevt(int devt) {
    const std::lock_guard lock(_mutex);
    // A value out of range leaves the old type in place, and the return value tells the caller
    // which one holds.
    if (devt >= DEVT_COMM && devt <= DEVT_DISK) {
        _devt = devt;
    }
    if (_parser) {
        _parser->SetDevt(_devt);
    }
    return _devt;
}

int CBaseIo::SetConnId(int connId) {
    _connId = connId;
    _dataLines->Name(ChannelName(_name, connId));
    return 0;
}

void CBaseIo::AddToIoList() {
    if (!_shared) {
        RTK_LOGD("Io add to old list: iotype=%d, connId=%d, name=%s", _ioType, _connId.load(), _name);
        CBaseIoMonitor::instance()->addIoRaw(this);
        return;
    }
    // Fails when no shared_ptr owns the channel yet; it is then logged and stays unregistered.
    const std::shared_ptr<CBaseIo> self = getPtr();
    if (!self) {
        RTK_LOGE("io[%d-%s] cant get weak ptr of this", _ioType, _name);
        return;
    }
    CBaseIoMonitor::instance()->addIoShared(self);
    if (OwnLinesLogged()) {
        RTK_LOGD("Io add to new list: iotype=%d, connId=%d, name=%s, fd=%d ", _ioType, _connId.load(), _name,
                 _fd.load());
    }
}

void CBaseIo::RemoveFromIoList() {
    if (!_shared) {
        CBaseIoMonitor::instance()->removeIoRaw(this);
    }
}
