#pragma once

#include <vector>

#include "iobase/msg.h"

// One reply line of a cellular module's AT port, as the AT parser cut it:
// the line unchanged, the kind of reply it is and the parser's tag.
class CAtMsg : public CMsg {
public:
    static constexpr int kMaxReplyType = 34;

    // A null text or a length below 1 gives a message without text; a reply
    // type outside 1..34 is stored as 0. The source is 0.
    CAtMsg(const char* text, int length, int replyType, int dst, int tag);

    int MsgType() const override { return MSG_TYPE_AT; }
    // The line followed by a NUL; null without text.
    const char* GetBuff() const { return _text.empty() ? nullptr : _text.data(); }
    // The line's length plus 1; 0 without text.
    int Size() const { return static_cast<int>(_text.size()); }
    int ReplyType() const { return _replyType; }
    int Tag() const { return _tag; }

private:
    std::vector<char> _text;  // line and NUL; empty without text
    int _replyType;
    int _tag;
};
