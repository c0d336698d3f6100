/*
 * Copies the bytes and appends a zero; null or empty input leaves none at all.
 */
#include "iobase/data_msg.h"

CDataMsg::CDataMsg(const char* bytes, int length, int dataType, int dst, int src)
    : CMsg(dst, src), _dataType(dataType) {
    if (bytes != nullptr && length >= 1) {
        _bytes.assign(bytes, bytes + length);
        _bytes.push_back('\0');
    }
}
