#pragma once

#include <cstdint>
#include <memory>

namespace vc {

class CCameraMsg;

// How the camera library's tasks reach the field book over the vision link:
// sends are queued on the link's one send thread and written to whatever
// connection is current when their turn comes.
class CHbTransferInterface {
public:
    virtual ~CHbTransferInterface() = default;
    // Copies the frame and queues it; false for no data or a length below 1.
    virtual bool SendMsgToHb(const unsigned char* frame, int length) = 0;
    // Queues the whole message (a file segment); false without data.
    virtual bool SendPhotoToHb(const std::shared_ptr<CCameraMsg>& msg, bool keyFrame, bool lastSegment) = 0;
    // True while a field book is attached.
    virtual bool GetUploadLinkStatus() = 0;
    virtual void DisconnectCurLink() = 0;
    // Seconds since the epoch when the link went down; 0 while up.
    virtual uint64_t GetLinkDownTime() = 0;

protected:
    CHbTransferInterface() = default;
    CHbTransferInterface(const CHbTransferInterface&) = default;
    CHbTransferInterface& operator=(const CHbTransferInterface&) = default;
};

}  // namespace vc
