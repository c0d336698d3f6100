/*
 * Copies a text into a message and appends a zero byte, measuring the text when length is below 1.
 */
#include "iobase/text_msg.h"

#include <cstring>

CTextMsg::CTextMsg(const char* text, int length, int dst, int src) : CMsg(dst, src) {
    if (text == nullptr) {
        return;
    }
    const size_t size = length < 1 ? std::strlen(text) : static_cast<size_t>(length);
    _text.assign(text, text + size);
    _text.push_back('\0');
}
