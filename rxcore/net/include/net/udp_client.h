#pragma once

#include <string>

#include "iobase/base_io.h"

// Placeholder of a UDP transport with the TCP channel's connect interface:
// it never creates a socket, so it never reports open, and every operation
// does nothing and returns 0 (the timed transfers are the base class's,
// which log that they are not implemented). A link built on it closes again
// at its stream start.
class CUdpClient : public CBaseIo {
public:
    CUdpClient();
    ~CUdpClient() override;

    int Open() override { return 0; }
    // Closes a socket if one were open; 0.
    int Close() override;
    int Read(char* /*buffer*/, int /*length*/) override { return 0; }
    int Write(const char* /*data*/, int /*length*/) override { return 0; }
    int EventCB(IoEvent /*event*/) override { return 0; }

    int Bind(const std::string& /*iface*/, unsigned short /*port*/) { return 0; }
    int Connect(const std::string& /*server*/, unsigned int /*port*/) { return 0; }
    int ConnectNB(const std::string& /*server*/, unsigned int /*port*/) { return 0; }
};
