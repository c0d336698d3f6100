#pragma once

#include <vector>

#include "iobase/msg.h"

// One text line.
class CTextMsg : public CMsg {
public:
    // A null text gives a message without text. Otherwise the first length
    // bytes are kept (strlen(text) when length is below 1), always followed
    // by a NUL.
    CTextMsg(const char* text, int length, int dst, int src);

    int MsgType() const override { return MSG_TYPE_TEXT; }
    // Null without text.
    const char* GetText() const { return _text.empty() ? nullptr : _text.data(); }
    // -1 without text.
    int Length() const { return static_cast<int>(_text.size()) - 1; }

private:
    std::vector<char> _text;  // text and NUL; empty without text
};
