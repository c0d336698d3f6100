/*
 * Keeps its own copy of a frame and reads little-endian fields from it.
 */
#include "iobase/frame_msg.h"

CFrameMsg::CFrameMsg(const char* frame, int length, int dst) : CMsg(dst, 0) {
    if (frame != nullptr && length >= 1) {
        _frame.assign(frame, frame + length);
    }
}

uint32_t CFrameMsg::LeField(size_t offset, size_t bytes) const {
    uint32_t value = 0;
    // Goes from the highest byte down: 34 12 gives 0x1234. Bytes past the frame's end read as 0.
    for (size_t i = bytes; i-- > 0;) {
        const size_t at = offset + i;
        value = value << 8 | (at < _frame.size() ? static_cast<unsigned char>(_frame[at]) : 0U);
    }
    return value;
}

const char* CFrameMsg::From(size_t offset) const {
    // offset may equal the size, which gives the end pointer.
    return !_frame.empty() && offset <= _frame.size() ? _frame.data() + offset : nullptr;
}
