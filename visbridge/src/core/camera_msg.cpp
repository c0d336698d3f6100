/*
 * Gives messages their birth time and their pool buffer, whether they are built, copied or
 * assigned. Every path that fills a buffer goes through TakeBuffer, which expects the message to
 * hold none, and the destructor and assignment hand it back through ReleaseBuffer. The buffer
 * pointer and the size change together, so a size above 0 means there is a buffer.
 */
#include "core/camera_msg.h"

#include <cstring>

#include "core/camera_pool.h"
#include "taskkit/comm_func.h"

namespace vc {

CVcMsg::CVcMsg(int destination, int source)
    : destination_(destination), source_(source), birthMs_(CCommFunc::getMonotonicMs()) {}

CVcMsg::CVcMsg(const CVcMsg& other) : destination_(-1), source_(-1), birthMs_(other.birthMs_) {}

CVcMsg& CVcMsg::operator=(const CVcMsg& other) {
    destination_ = -1;
    source_ = -1;
    birthMs_ = other.birthMs_;
    return *this;
}

CCameraMsg::CCameraMsg(int size, int type, int destination, int source) : CVcMsg(destination, source), type_(type) {
    TakeBuffer(size);
    if (buffer_ != nullptr) {
        std::memset(buffer_, 0, static_cast<size_t>(size_));
    }
}

CCameraMsg::CCameraMsg(const CCameraMsg& other) : CVcMsg(other), type_(other.type_) {
    TakeBuffer(other.size_);
    if (buffer_ != nullptr) {
        std::memcpy(buffer_, other.buffer_, static_cast<size_t>(size_));
    }
}

CCameraMsg& CCameraMsg::operator=(const CCameraMsg& other) {
    if (this == &other) {
        return *this;
    }
    CVcMsg::operator=(other);
    // The old buffer goes back before a new one is taken, because TakeBuffer overwrites the
    // pointer without freeing it.
    ReleaseBuffer();
    TakeBuffer(other.size_);
    if (buffer_ != nullptr) {
        std::memcpy(buffer_, other.buffer_, static_cast<size_t>(size_));
    }
    type_ = other.type_;
    return *this;
}

CCameraMsg::~CCameraMsg() { ReleaseBuffer(); }

void CCameraMsg::UpdateMsgProps(int type, int destination, int source) {
    type_ = type;
    SetDst(destination);
    SetSrc(source);
}

void CCameraMsg::TakeBuffer(int size) {
    if (size < 1) {
        return;
    }
    buffer_ = static_cast<unsigned char*>(CCameraPool::allocBuf(size));
    // A failed allocation leaves size 0, not the requested one, so readers that go by Size() touch
    // no memory.
    size_ = buffer_ != nullptr ? size : 0;
}

void CCameraMsg::ReleaseBuffer() {
    void* buffer = buffer_;
    CCameraPool::freeBuf(&buffer);
    buffer_ = nullptr;
    size_ = 0;
}

}  // namespace vc
