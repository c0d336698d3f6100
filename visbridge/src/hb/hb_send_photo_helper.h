#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "hb/camera_upload.h"
#include "hb/hb_transfer_interface.h"

namespace vc {

// Cuts one picture or file (a CameraUploadMsg) into segments of 2^e bytes
// (e from VISION_ONE_SEGMENT_BIT_LEN_OF_FILE, 1 to 30, else 15) and queues
// them on the link's send thread. The first segment (frame type 0) carries a
// 112-byte head with the total length, segment count, key-frame flag and
// name; later ones (frame type = upload type) a 20-byte head. Each segment
// message is n + 112 bytes long, so later segments are followed by 92 zero
// bytes on the wire; the field book expects that. At most 256 segments.
class CHbSendPhotoHelper {
public:
    static constexpr uint32_t kMaxSegments = 256;
    static constexpr uint32_t kDefaultBitLen = 15;
    static constexpr uint32_t kFirstHead = 112;
    static constexpr uint32_t kLaterHead = 20;

    // Results of a transfer.
    enum Result : int { kSent = 0, kLinkDown = 1, kFailed = 2 };

    explicit CHbSendPhotoHelper(const std::shared_ptr<CHbTransferInterface>& transfer);

    void UpdateOneSegmentBitLenOfFile();
    uint32_t SegmentLength() const { return segmentLength_; }
    uint32_t getSplitSegNum(uint32_t length) const;

    // Transfers the record (head then dataLength bytes) and clears the state;
    // the Result.
    int SendOnePhotoData(const CameraUploadMsg* record);
    int SendOnePhotoDataExt(const CameraUploadMsg* record);

private:
    void InitPicFileSend();
    bool CheckPrevFileTransferOnGoing() const;
    void LinkErrorHandler();
    int SendPicFile();
    int SendFileSegment();

    std::weak_ptr<CHbTransferInterface> transfer_;
    uint32_t bitLen_ = kDefaultBitLen;
    uint32_t segmentLength_ = 1u << kDefaultBitLen;

    std::atomic<uint32_t> segmentCount_{0};
    uint32_t totalLength_ = 0;
    uint32_t keyFrame_ = 0;
    uint32_t laterType_ = 1;
    std::string name_;
    std::atomic<uint32_t> nextIndex_{0};
    uint32_t handedOver_ = 0;
    const unsigned char* data_ = nullptr;

    unsigned long long statLastMs_ = 0;
    unsigned int statCount_ = 0;
    double statFps_ = 0;
    uint64_t statBytes_ = 0;
};

}  // namespace vc
