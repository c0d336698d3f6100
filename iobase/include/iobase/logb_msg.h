#pragma once

#include "iobase/frame_msg.h"

// Binary log with sync AA 44 12: 28-byte header (little-endian fields),
// body, CRC-32.
class CLogbMsg : public CFrameMsg {
public:
    using CFrameMsg::CFrameMsg;
    int MsgType() const override { return MSG_TYPE_LOGB; }

    uint8_t HdrLen() const { return static_cast<uint8_t>(LeField(3, 1)); }
    uint16_t MsgId() const { return static_cast<uint16_t>(LeField(4, 2)); }
    uint8_t LogType() const { return static_cast<uint8_t>(LeField(6, 1)); }
    uint16_t DataLen() const { return static_cast<uint16_t>(LeField(8, 2)); }
    uint16_t Sequence() const { return static_cast<uint16_t>(LeField(10, 2)); }
    uint8_t IdleTime() const { return static_cast<uint8_t>(LeField(12, 1)); }
    uint8_t TimeStat() const { return static_cast<uint8_t>(LeField(13, 1)); }
    uint16_t GpsWeek() const { return static_cast<uint16_t>(LeField(14, 2)); }
    // GPS time of week, ms.
    uint32_t GpsTow() const { return LeField(16, 4); }
    // Receiver status word.
    uint32_t Status() const { return LeField(20, 4); }

    // The body from byte 28, whatever the header length says; null when the
    // frame has no body byte.
    const char* GetData() const;

    // Overwrites body bytes from header length + offset, cut where the CRC
    // begins; with recrc the CRC-32 is computed again. Returns the bytes
    // written (0 for an empty message, null data, length < 1, offset < 0 or
    // a start inside the CRC).
    int ModifData(const char* data, int offset, int length, bool recrc);

    // Satellite system names 0-5 ("GPS", "GLO", ...); "" above.
    static const char* GetSvStr(unsigned int system);
    // The signal name of a channel tracking status's signal type; "" when
    // unknown.
    static const char* GetSigStr(unsigned int system, unsigned int signal);
};
