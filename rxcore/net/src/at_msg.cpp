/*
 * Holds a NUL-terminated copy of one reply text, with an out-of-range reply type stored as 0.
 */
#include "net/at_msg.h"

CAtMsg::CAtMsg(const char* text, int length, int replyType, int dst, int tag)
    : CMsg(dst, 0), _replyType(replyType >= 1 && replyType <= kMaxReplyType ? replyType : 0), _tag(tag) {
    if (text != nullptr && length > 0) {
        _text.assign(text, text + length);
        _text.push_back('\0');
    }
}
