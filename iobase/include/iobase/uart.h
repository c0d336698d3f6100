#pragma once

#include <termios.h>

#include <string>
#include <vector>

#include "iobase/base_io.h"

// A serial device file as a channel (io type 1, connection id 0, watched by
// plain pointer from construction). Open configures the port with termios
// (speed, character size, parity, stop bits, raw mode, read time-out) and
// Close restores what the port had before. On the monitor thread it reads
// what has arrived, up to 64 KiB at a time, into Dispatch and the dump.
//
// Command senders call Write, TimedRead, TimedWrite and Flush from their own
// threads while the monitor reads the same port; these take no lock.
class CUart : public CBaseIo {
public:
    // Defaults 115200 baud, 8 data bits, 1 stop bit, no parity, no read
    // time-out; the port is not opened.
    explicit CUart(const std::string& path);
    ~CUart() override;

    // Opens the path (read/write, not as controlling terminal) and applies
    // the settings; 0, or -1 when it cannot be opened or is no terminal (a
    // character device that takes termios settings), which is then closed
    // at once with a log line. With an empty path the descriptor already
    // set is checked and configured.
    int Open() override;
    // Restores the saved settings and closes; 0 in every case. A read the
    // monitor is doing on the port ends first: the caller holds no lock that
    // the port's EventCB path takes.
    int Close() override;
    // One read(); -1 when closed or on bad arguments.
    int Read(char* buffer, int length) override;
    // Writes until every byte is out or the port stops taking them; the
    // bytes written, -1 when closed or on bad arguments.
    int Write(const char* data, int length) override;
    // One read() once readable within the time-out; 0 on time-out, -1 on
    // error, when closed or on bad arguments.
    int TimedRead(char* buffer, int length, unsigned long timeoutUs) override;
    // Writes while the port takes bytes, never waiting past the time-out
    // (so a far end that stops reading cannot hold the caller) and trying
    // once more without a wait past it (so a writer that ran late still
    // writes what the port takes); the bytes written, -1 when closed or on
    // bad arguments.
    int TimedWrite(const char* data, int length, unsigned long timeoutUs) override;
    // 1 input, 2 output, 3 both: tcflush's result. Any other selector, or a
    // closed port: the descriptor.
    int Flush(int selector) override;

    // A read event reads and hands the bytes on (the count is returned);
    // end of file or a read error closes the port. Close and exception
    // events close it too (-1).
    int EventCB(IoEvent event) override;

    // Stored for the next Open; return 0. The parity is a character:
    // N none, O odd, E even, S space.
    virtual int SetSpeed(int baud);
    virtual int SetParity(int dataBits, int stopBits, int parity);
    // The read time-out in tenths of a second (VTIME), applied at once when
    // the port is open; returns 0.
    virtual int SetTimed(int tenths);

    // The termios constant of a speed; B0 for speeds not in the table.
    static speed_t termiosSpeed(int baud);
    // Sets input and output speed of the record; nothing when the record is
    // null or the port closed.
    void setSpeed(termios* settings, int baud);
    // Character size, parity, stop bits and raw mode into the record; same
    // guard.
    void setParity(termios* settings, int dataBits, int stopBits, int parity);

protected:
    // Close's second half, for a subclass that takes the descriptor out
    // under a lock of its own: waits until the monitor is not serving the
    // port (at once on the monitor thread), restores the saved settings and
    // closes. Nothing for a descriptor below 0.
    void CloseTaken(int fd);
    // The most a read event reads: the whole buffer, unless a subclass's
    // owner bounds what the port may hold. Nothing is read at 0.
    virtual size_t ReadLimit(size_t buffer) { return buffer; }

private:
    int _speed = 115200;
    int _dataBits = 8;
    int _stopBits = 1;
    int _parity = 'N';
    int _readTimeout = 0;  // tenths of a second
    termios _settings{};   // applied at Open
    termios _saved{};      // the port's own, restored at Close
    std::vector<char> _readBuffer;
};
