#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "iobase/msg.h"

// A message holding a copy of one whole frame cut out of a GNSS or
// correction stream, with source 0.
class CFrameMsg : public CMsg {
public:
    // A null frame or a length below 1 gives an empty message.
    CFrameMsg(const char* frame, int length, int dst);

    // The frame copy; null when empty.
    const char* GetBuff() const { return _frame.empty() ? nullptr : _frame.data(); }
    int Size() const { return static_cast<int>(_frame.size()); }
    // The size's low 16 bits.
    uint16_t MsgLen() const { return static_cast<uint16_t>(_frame.size()); }

protected:
    // Little-endian unsigned value of `bytes` bytes at offset; bytes beyond
    // the frame read as 0, so an empty or short frame answers 0.
    uint32_t LeField(size_t offset, size_t bytes) const;
    // The frame from offset on; null unless the frame reaches the offset.
    const char* From(size_t offset) const;
    char* MutableFrame() { return _frame.data(); }

private:
    std::vector<char> _frame;
};

// One RTCM 3 frame.
class CRtcm3Msg : public CFrameMsg {
public:
    using CFrameMsg::CFrameMsg;
    int MsgType() const override { return MSG_TYPE_RTCM3; }
};

// One STX/ETX packet.
class CTrmbMsg : public CFrameMsg {
public:
    using CFrameMsg::CFrameMsg;
    int MsgType() const override { return MSG_TYPE_TRMB; }
    // Byte 2 of the packet; 255 when the packet is shorter.
    int PktType() const { return Size() > 2 ? static_cast<unsigned char>(GetBuff()[2]) : 255; }
};

// The maker's frame with sync AA 44 CC: 16-byte header, then the body.
class CKorvanMsg : public CFrameMsg {
public:
    using CFrameMsg::CFrameMsg;
    int MsgType() const override { return MSG_TYPE_KORVAN; }
    uint8_t HdrLen() const { return static_cast<uint8_t>(LeField(3, 1)); }
    uint16_t MsgId() const { return static_cast<uint16_t>(LeField(4, 2)); }
    uint16_t LogType() const { return static_cast<uint16_t>(LeField(6, 2)); }
    uint16_t DataLen() const { return static_cast<uint16_t>(LeField(8, 2)); }
    const char* GetData() const { return From(16); }
};

// Binary log with sync AA 44 B5: 24-byte header, body, CRC-32.
class CUncbMsg : public CFrameMsg {
public:
    using CFrameMsg::CFrameMsg;
    int MsgType() const override { return MSG_TYPE_UNCB; }
    uint8_t HdrLen() const { return 24; }
    uint8_t IdleTime() const { return static_cast<uint8_t>(LeField(3, 1)); }
    uint16_t MsgId() const { return static_cast<uint16_t>(LeField(4, 2)); }
    uint16_t DataLen() const { return static_cast<uint16_t>(LeField(6, 2)); }
    uint8_t TimeStat() const { return static_cast<uint8_t>(LeField(9, 1)); }
    uint16_t GpsWeek() const { return static_cast<uint16_t>(LeField(10, 2)); }
    uint32_t GpsTow() const { return LeField(12, 4); }
    const char* GetData() const { return From(24); }
};
