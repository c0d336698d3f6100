#pragma once

#include <string>

// A light channel base for clients their owner drives directly: no event
// monitor, no stream parser, no router; a name (shown in every log line) and
// the channel operations.
class CBaseIo1 {
public:
    CBaseIo1() = default;
    virtual ~CBaseIo1() = default;
    CBaseIo1(const CBaseIo1&) = delete;
    CBaseIo1& operator=(const CBaseIo1&) = delete;

    virtual bool IsOpen() const = 0;
    virtual int Open() = 0;
    virtual int Close() = 0;
    virtual int Read(char* buffer, int length) = 0;
    virtual int Write(const char* buffer, int length) = 0;
    // Time-outs in microseconds. Unless a channel implements them they log
    // "method not implemented." and return 0.
    virtual int TimedRead(char* buffer, int length, unsigned long timeoutUs);
    virtual int TimedWrite(const char* buffer, int length, unsigned long timeoutUs);
    // A combined timed write and read through one buffer.
    virtual int TimedWR(char* buffer, int writeLength, int readLength, unsigned long writeTimeoutUs,
                        unsigned long readTimeoutUs, unsigned long gapUs);
    virtual void clearReadBuffer() {}
    virtual void clearWriteBuffer() {}
    virtual void clearBuffer() {}

    void setName(const std::string& name) { name_ = name; }
    const std::string& getName() const { return name_; }

private:
    std::string name_;
};
