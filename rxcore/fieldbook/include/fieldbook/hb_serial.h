#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "fieldbook/hb_types.h"
#include "iobase/uart.h"

namespace hb_detail {
class WriterTurns;
}

// The serial field-book port: a CUart whose closes are reported through a
// close callback and whose timed write has the results of the network
// clients (khb::eWriteRet). Received bytes go through the port's stream
// parser as on any serial channel; there is no short way for command lines.
// A frame begun that has had no byte for a moment is none (kFrameQuiet).
class CHbSerial : public CUart {
public:
    using CloseCallback = std::function<void(int connId, khb::eCloseRet reason)>;

    static std::shared_ptr<CHbSerial> create(const std::string& device);
    ~CHbSerial() override;

    // Opens the port non-blocking, so that no write can hold the caller.
    int Open() override;
    // Closes an open port and reports it (reason 0, whatever ended it); a
    // port already closed is left alone. 0.
    int Close() override;
    int Write(const char* data, int length) override;
    // -1 when the port is closed; else as CHbClient::TimedWrite.
    int TimedWrite(const char* data, int length, unsigned long timeoutUs) override;

    // As CUart's, but an exception event the port does not have (a stale
    // report for a reused descriptor number) is passed over.
    int EventCB(IoEvent event) override;

    void SetCloseCallbackFunc(CloseCallback callback);
    // The bytes the port still held at its last close: never read.
    size_t UnreadAtClose() const { return _unreadAtClose; }

protected:
    // No more than the field book on the cable may still hold
    // (CRouter::ReadRoom): the rest waits in the serial driver, whose buffer
    // is all the cable has.
    size_t ReadLimit(size_t buffer) override;

private:
    explicit CHbSerial(const std::string& device);

    const std::unique_ptr<hb_detail::WriterTurns> _portTurns;  // writes and the close
    std::mutex _callbackLock;
    CloseCallback _onClose;
    std::atomic<size_t> _unreadAtClose{0};
};
