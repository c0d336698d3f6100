/*
 * Splits one upload record into segment messages and queues them through the transfer interface.
 * SendOnePhotoData wraps SendOnePhotoDataExt, which checks the link, loads the record into the
 * members and lets SendPicFile call SendFileSegment until all segments are handed over; the
 * wrapper then logs the result and clears the members. They describe a single transfer, so two
 * must not overlap. The record's data is read in place and must stay valid until the call returns.
 */
#include "hb/hb_send_photo_helper.h"

#include <algorithm>
#include <cstring>

#include "common/vc_common.h"
#include "common/vc_log.h"
#include "core/camera_msg.h"
#include "visbridge/vc_vocabulary.h"

namespace vc {

namespace {

// Copies in host byte order, so the wire format relies on a little-endian host; memcpy allows any
// alignment.
void PutLe16(unsigned char* at, uint16_t value) { std::memcpy(at, &value, sizeof value); }
void PutLe32(unsigned char* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }

constexpr size_t kNameField = sizeof(CameraUploadMsg::name);

}  // namespace

CHbSendPhotoHelper::CHbSendPhotoHelper(const std::shared_ptr<CHbTransferInterface>& transfer) : transfer_(transfer) {
    UpdateOneSegmentBitLenOfFile();
}

void CHbSendPhotoHelper::UpdateOneSegmentBitLenOfFile() {
    const int exponent = CVcCommon::GetEnvInt("VISION_ONE_SEGMENT_BIT_LEN_OF_FILE", kDefaultBitLen);
    // An exponent outside 1 to 30 falls back to the default, which also keeps the shift below
    // within 32 bits.
    bitLen_ = exponent >= 1 && exponent <= 30 ? static_cast<uint32_t>(exponent) : kDefaultBitLen;
    segmentLength_ = 1u << bitLen_;
    VC_LOGI(
        "UpdateOneSegmentBitLenOfFile. m_iOneSegmentBitLenOfFile: %d, m_iOneSegmentLenOfFile: %d, "
        "FILE_TRANSFER_MAX_SEND_SEGMENTS: %d",
        static_cast<int>(bitLen_), static_cast<int>(segmentLength_), static_cast<int>(kMaxSegments));
}

uint32_t CHbSendPhotoHelper::getSplitSegNum(uint32_t length) const {
    // Rounds up: with 32768-byte segments, 70000 bytes give (70000 + 32767) >> 15 = 3. The 64-bit
    // sum keeps lengths near the 32-bit limit from wrapping.
    return static_cast<uint32_t>((uint64_t{length} + segmentLength_ - 1) >> bitLen_);
}

void CHbSendPhotoHelper::InitPicFileSend() {
    segmentCount_ = 0;
    totalLength_ = 0;
    name_.clear();
    keyFrame_ = 0;
    nextIndex_ = 0;
    handedOver_ = 0;
    data_ = nullptr;
}

// True when no transfer is under way, that is, when these fields are as InitPicFileSend leaves
// them.
bool CHbSendPhotoHelper::CheckPrevFileTransferOnGoing() const {
    return name_.empty() && totalLength_ == 0 && segmentCount_ == 0 && handedOver_ == 0 && nextIndex_ == 0;
}

void CHbSendPhotoHelper::LinkErrorHandler() {
    VC_LOGE("Clear transfer manager info! %s %d_%d %d_%d", name_.c_str(), static_cast<int>(segmentCount_.load()),
            static_cast<int>(nextIndex_.load()), static_cast<int>(totalLength_), static_cast<int>(handedOver_));
    InitPicFileSend();
}

int CHbSendPhotoHelper::SendOnePhotoData(const CameraUploadMsg* record) {
    const int result = SendOnePhotoDataExt(record);
    // name_ is still empty when the transfer was refused early, so the record's own name is logged
    // then.
    const char* name = name_.empty() && record != nullptr ? record->name : name_.c_str();
    const uint32_t type = record != nullptr ? record->uploadType : 0;
    if (type == VC_UPLOAD_DISK_FILE) {
        VC_LOGD("push %s to wifi. ret: %d, msgType: %d, %d_%d_%d", name, result, static_cast<int>(type),
                static_cast<int>(totalLength_), static_cast<int>(segmentCount_.load()),
                static_cast<int>(nextIndex_.load()));
    } else if (result == kSent) {
        // A null record yields kFailed, so kSent implies that the record can be read here.
        statBytes_ += record->dataLength;
        if (CVcCommon::StatisticFps(statLastMs_, statCount_, statFps_)) {
            VC_LOGD("push pic: fps=%.2f, size=%lld", statFps_, static_cast<long long>(statBytes_));
            statBytes_ = 0;
        }
    } else {
        // A failed transfer restarts the rate measurement, so the gap does not distort the next
        // figure.
        statLastMs_ = 0;
        statCount_ = 0;
        statBytes_ = 0;
        VC_LOGE("push %s to wifi. ret: %d, msgType: %d, %d_%d_%d", name, result, static_cast<int>(type),
                static_cast<int>(totalLength_), static_cast<int>(segmentCount_.load()),
                static_cast<int>(nextIndex_.load()));
    }
    InitPicFileSend();
    return result;
}

int CHbSendPhotoHelper::SendOnePhotoDataExt(const CameraUploadMsg* record) {
    if (record == nullptr) {
        return kFailed;
    }
    const char* recordName = record->name;
    const std::shared_ptr<CHbTransferInterface> transfer = transfer_.lock();
    if (!transfer || !transfer->GetUploadLinkStatus()) {
        VC_LOGD("SendOnePhotoData. link broken. %.80s send cancelled", recordName);
        return kLinkDown;
    }
    // State can be left over from a direct call of this method, since only the wrapper clears it
    // afterwards; it is logged and then dropped.
    if (!CheckPrevFileTransferOnGoing()) {
        VC_LOGE(
            "CheckPrevFileTransferOnGoing. m_strPicFileName: %s, m_iTotLen: %d, m_iTotSeg: %d, m_iCurrSendLen: %d, "
            "m_iCurrSegNo: %d",
            name_.c_str(), static_cast<int>(totalLength_), static_cast<int>(segmentCount_.load()),
            static_cast<int>(handedOver_), static_cast<int>(nextIndex_.load()));
    }
    InitPicFileSend();
    std::string name(recordName, strnlen(recordName, kNameField));
    if (record->uploadType == VC_UPLOAD_DISK_FILE) {
        name += ".raw";
    }
    // The name must leave at least one byte of its field free. In an 80-byte field, a 76-byte disk
    // file name reaches 80 with its suffix and is refused.
    if (name.size() >= kNameField) {
        VC_LOGE("SendOnePhotoData. name %s longer than %d bytes, not sent", name.c_str(),
                static_cast<int>(kNameField - 1));
        return kFailed;
    }
    name_ = std::move(name);
    totalLength_ = record->dataLength;
    keyFrame_ = record->keyFrame;
    data_ = reinterpret_cast<const unsigned char*>(record) + sizeof(CameraUploadMsg);
    segmentCount_ = getSplitSegNum(totalLength_);
    laterType_ = record->uploadType;
    return SendPicFile();
}

int CHbSendPhotoHelper::SendPicFile() {
    uint32_t sends = 0;
    bool linkUp = false;
    // A record without data has no segments, so nothing is queued and the result is kSent.
    while (nextIndex_ < segmentCount_) {
        const std::shared_ptr<CHbTransferInterface> transfer = transfer_.lock();
        // Once the interface has expired, the last known link state decides: if it was up,
        // SendFileSegment notices the expiry and reports kLinkDown.
        const bool usable = transfer ? transfer->GetUploadLinkStatus() : linkUp;
        linkUp = transfer ? usable : linkUp;
        // With 32768-byte segments, 256 sends carry at most 8388608 bytes.
        if (!usable || sends >= kMaxSegments) {
            VC_LOGE(
                "SendPicFile file: %s, iLinkUp: %d, totLen: %d, totSegNo: %d, currSegNo: %d. iSendTimes %d out "
                "of range!",
                name_.c_str(), linkUp ? 1 : 0, static_cast<int>(totalLength_), static_cast<int>(segmentCount_.load()),
                static_cast<int>(nextIndex_.load()), static_cast<int>(sends));
            return kFailed;
        }
        ++sends;
        if (const int result = SendFileSegment(); result != kSent) {
            return result;
        }
    }
    return kSent;
}

int CHbSendPhotoHelper::SendFileSegment() {
    const uint32_t index = nextIndex_;
    // The last segment takes what is left: 70000 bytes go out as 32768, 32768 and 4464.
    const uint32_t n = std::min(segmentLength_, totalLength_ - handedOver_);
    auto segment = std::make_shared<CCameraMsg>(static_cast<int>(n + kFirstHead), CAMERA_MSG_FILE_SEGMENT, 0, 0);
    unsigned char* frame = segment->GetDataAddr();
    if (frame == nullptr || data_ == nullptr) {
        VC_LOGE("SendFileSegment. Serious error. m_pSndPicBuffer: %p %d_%d_%d\n", static_cast<const void*>(data_),
                static_cast<int>(handedOver_), static_cast<int>(n), static_cast<int>(totalLength_));
        return kFailed;  // missing data fails the transfer rather than leaving holes
    }
    uint32_t head = kLaterHead;
    uint32_t type = laterType_;
    if (index == 0) {
        PutLe32(frame + 12, totalLength_);
        PutLe32(frame + 16, segmentCount_);
        PutLe32(frame + 20, keyFrame_);
        std::memcpy(frame + 24, name_.data(), name_.size());  // shorter than the 80-byte field
        head = kFirstHead;
        type = VC_HB_FRAME_FILE_HEAD;
    }
    PutLe32(frame, VC_HB_MAGIC_WORD);
    PutLe32(frame + 4, type);
    // Both heads end in the same eight bytes: mark, index and data length. They lie at 104, 106
    // and 108 in the first head, at 12, 14 and 16 in a later one.
    PutLe16(frame + head - 8, VC_HB_SEGMENT_MARK);
    PutLe16(frame + head - 6, static_cast<uint16_t>(index));
    PutLe32(frame + head - 4, n);
    // Counts the rest of the head and the data, not the padding: a later segment with 4464 bytes
    // announces 4464 + 20 - 12 = 4472.
    PutLe32(frame + 8, n + head - VC_HB_FRAME_HEAD_LEN);
    std::memcpy(frame + head, data_ + handedOver_, n);
    const std::shared_ptr<CHbTransferInterface> transfer = transfer_.lock();
    if (!transfer) {
        VC_LOGE("error, transfer expired");
        LinkErrorHandler();
        return kLinkDown;
    }
    transfer->SendPhotoToHb(segment, keyFrame_ != 0, index == segmentCount_ - 1);
    // Progress counts bytes queued, not bytes written to the socket.
    handedOver_ += n;
    ++nextIndex_;
    return kSent;
}

}  // namespace vc
