#pragma once

#include <vector>

#include "iobase/msg.h"

// Bytes with a data-type code (DataTypeT).
class CDataMsg : public CMsg {
public:
    // Null bytes or a length below 1 give no payload; the data type is kept
    // either way.
    CDataMsg(const char* bytes, int length, int dataType, int dst, int src);

    int MsgType() const override { return MSG_TYPE_DATA; }
    // The payload followed by one NUL; null without payload.
    const char* GetBuff() const { return _bytes.empty() ? nullptr : _bytes.data(); }
    int Size() const { return _bytes.empty() ? 0 : static_cast<int>(_bytes.size()) - 1; }

    int _dataType;  // read directly by the receivers

private:
    std::vector<char> _bytes;  // payload and NUL; empty without payload
};
