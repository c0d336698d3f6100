#include "fieldbook/hb_serial.h"

#include <fcntl.h>

#include <chrono>

#include "channel_io.h"
#include "iobase/base_io_monitor.h"
#include "logging/logger_helper.h"

std::shared_ptr<CHbSerial> CHbSerial::create(const std::string& device) {
    return std::shared_ptr<CHbSerial>(new CHbSerial(device));
}

CHbSerial::CHbSerial(const std::string& device)
    : CUart(device), _portTurns(std::make_unique<hb_detail::WriterTurns>()) {
    SetName("HbSerial");
    EndFramesWhenQuiet(hb_detail::kFrameQuiet);
}

CHbSerial::~CHbSerial() {
    // The monitor calls Close through EventCB: it must be done with this port
    // before the members go.
    RemoveFromIoList();
}

int CHbSerial::Open() {
    // CUart::Open closes the port first, through Close: no lock here.
    if (CUart::Open() != 0) {
        return -1;
    }
    const int fd = GetHandle();
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) {
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    return 0;
}

int CHbSerial::Close() {
    int fd = -1;
    {
        // Writers use the descriptor under the lock; the wait for the
        // monitor happens outside it, as the monitor's own close on a read
        // error takes it.
        const std::lock_guard lock(*_portTurns);
        fd = TakeHandle();
    }
    if (fd < 0) {
        return 0;
    }
    // What the monitor was reading is handed on: what is left was never read.
    CBaseIoMonitor::instance()->awaitServiceEnd(this);
    _unreadAtClose = hb_detail::Unread(fd);
    CloseTaken(fd);
    RTK_LOGI("HbClient[%d] close.", GetConnId());
    CloseCallback callback;
    {
        const std::lock_guard lock(_callbackLock);
        callback = _onClose;
    }
    if (callback) {
        callback(GetConnId(), khb::HB_CLOSE_LOCAL);
    }
    return 0;
}

int CHbSerial::Write(const char* data, int length) {
    const std::lock_guard lock(*_portTurns);
    return CUart::Write(data, length);
}

int CHbSerial::TimedWrite(const char* data, int length, unsigned long timeoutUs) {
    if (data == nullptr || length < 1) {
        return khb::HB_WRITE_INVALID;
    }
    const hb_detail::TimedWriteClock clock{std::chrono::microseconds(timeoutUs)};
    const auto writer = hb_detail::TakeTurn(*_portTurns, clock, *this);
    if (!writer) {
        return khb::HB_WRITE_TIMEOUT;
    }
    const int fd = GetHandle();
    if (fd < 0) {
        return khb::HB_WRITE_INVALID;
    }
    return hb_detail::TimedWriteAll(fd, data, static_cast<size_t>(length), clock, *this, hb_detail::PlainWriteOnce);
}

int CHbSerial::EventCB(IoEvent event) {
    if (event == IO_EVENT_EXCEPT && !hb_detail::ExceptionPending(GetHandle())) {
        RTK_LOGD("HbClient[%d] stale event %d passed over", GetConnId(), event);
        return -1;
    }
    return CUart::EventCB(event);
}

size_t CHbSerial::ReadLimit(size_t buffer) { return hb_detail::ReadRoom(*this, buffer); }

void CHbSerial::SetCloseCallbackFunc(CloseCallback callback) {
    const std::lock_guard lock(_callbackLock);
    _onClose = std::move(callback);
}
