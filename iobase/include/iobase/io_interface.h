#pragma once

// The read/write part of a channel. Code that only talks through a channel
// (a command sender) holds it by this type.
class CIoInterface {
public:
    virtual bool IsOpen() = 0;
    // 0 on success, -1 on failure.
    virtual int Open() = 0;
    virtual int Close() = 0;
    // Bytes read or written, -1 on failure.
    virtual int Read(char* buffer, int length) = 0;
    virtual int Write(const char* data, int length) = 0;
    // As Read and Write, waiting at most the time-out (microseconds).
    virtual int TimedRead(char* buffer, int length, unsigned long timeoutUs) = 0;
    virtual int TimedWrite(const char* data, int length, unsigned long timeoutUs) = 0;
    // Discards pending bytes: 1 input, 2 output, 3 both.
    virtual int Flush(int selector) = 0;
    virtual ~CIoInterface() = default;
};
