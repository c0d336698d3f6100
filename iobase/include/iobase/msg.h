#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "iobase/data_lines.h"

// Message type codes (CMsg::MsgType) of the whole family.
enum MsgTypeT {
    MSG_TYPE_BASE = 0,
    MSG_TYPE_TEXT = 1,     // CTextMsg
    MSG_TYPE_NMEA = 2,     // CNmeaMsg
    MSG_TYPE_LOGB = 3,     // CLogbMsg, binary log AA 44 12
    MSG_TYPE_UNCB = 4,     // CUncbMsg, binary log AA 44 B5
    MSG_TYPE_RTCM2 = 6,    // CRTCMv2
    MSG_TYPE_RTCM3 = 7,    // CRtcm3Msg
    MSG_TYPE_AT = 8,       // cellular modem reply (main program)
    MSG_TYPE_DATA = 9,     // CDataMsg
    MSG_TYPE_CMD = 10,     // CCmdMsg
    MSG_TYPE_TRMB = 11,    // CTrmbMsg, STX/ETX packet
    MSG_TYPE_KORVAN = 13,  // CKorvanMsg, the maker's frame AA 44 CC
};

// Base of everything that moves between channels, parsers, routers and the
// controller's workers. Always held by std::shared_ptr; the receiver tells
// the kind by MsgType and casts. Messages are not copied.
class CMsg {
public:
    CMsg(int dst, int src);
    virtual ~CMsg() = default;
    CMsg(const CMsg&) = delete;
    CMsg& operator=(const CMsg&) = delete;

    virtual int MsgSrc() const { return _src; }
    virtual int MsgDst() const { return _dst; }
    virtual int MsgType() const { return MSG_TYPE_BASE; }
    virtual void SetSrc(int src) { _src = src; }
    virtual void SetDst(int dst) { _dst = dst; }

    // The connection the message came from: the origin of the channel that
    // read it (CBaseIo::Origin), 0 for a message made inside the program.
    // The source is a connection id, which a later connection may draw
    // again; an origin is given once in a process.
    uint64_t Origin() const { return _origin; }
    void SetOrigin(uint64_t origin) { _origin = origin; }

    // Creation time, milliseconds of the monotonic clock (0 when unreadable).
    uint64_t BirthTime() const { return _birth; }

    // The lines of the channel the message came from (its parser, or the
    // channel's dispatch of raw bytes, stamps them), with the decision its
    // frame's first line made: every line about the message follows it, so
    // that what one frame causes is logged or left out as one. A message
    // made inside the program has none, and its lines are whole.
    void SetDataLines(std::shared_ptr<CDataLines> lines) { _lines = CFrameLines(std::move(lines)); }
    void SetFrameLines(const CFrameLines& lines) { _lines = lines; }
    // A message made from another's data (a frame's payload passed on)
    // takes its lines and their decision.
    void TakeLinesOf(const CMsg& source) { _lines = source._lines.Settled(); }
    // A line that tells of the message.
    bool LinePasses() const { return _lines.Passes(); }
    // A line that shows what the peer sent: the text as the line may show
    // it, clipped when long.
    std::optional<std::string> PassLine(std::string_view text) const { return _lines.Echo(text); }

private:
    int _dst;
    int _src;
    uint64_t _origin = 0;
    uint64_t _birth;
    // Decided by the first line about the message, whichever holds it.
    mutable CFrameLines _lines;
};
