/*
 * Moves data both ways between the photogrammetry library and the camera code. Start creates the
 * incoming ring and registers the three callbacks. A key-frame callback reads the transfer's
 * properties, takes the camera frame with the same gpstow out of the model's feed map and queues
 * the pair for the key-frame task. Ring messages are rebuilt as field-book frames, and accepted
 * type-100 frames leave through SendToPhg. Model and task interface are class-wide, so key frames
 * and ring messages get through only while a constructed CCameraPhg exists.
 */
#include "phg/camera_phg.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/vc_log.h"
#include "devutil/phg_adapter.h"
#include "postbox/postbox.h"
#include "visbridge/phg_msg_set.h"

namespace vc {

namespace {

constexpr int kMemoryTransferImage = 1;

std::mutex& RingWriters() {
    static std::mutex mutex;
    return mutex;
}

// One image property of a transfer; a missing entry (-14) is logged and
// stands as the value.
int TransferProperty(unsigned long id, int value, const char* entry) {
    // Only the log is special for -14: the caller casts the value to uint32_t, so a missing height
    // reaches CKeyFramePhgData as 4294967282.
    if (value == PHG_RET_NOT_LOADED) {
        VC_LOGE("Get Keyframe callback: id=%ld, %s is null", static_cast<long>(id), entry);
    }
    return value;
}

}  // namespace

// Both arguments land in static members, so a second object would replace the first one's state,
// and destroying either clears it for both. The task interface is a bare pointer that this class
// does not delete.
CCameraPhg::CCameraPhg(CVcTaskInterface* tasks, const std::shared_ptr<CCameraModel>& model) {
    m_pModel = model;
    m_pTaskInterface = tasks;
}

CCameraPhg::~CCameraPhg() {
    m_pModel.reset();
    m_pTaskInterface = nullptr;
}

int CCameraPhg::Start() {
    CreateMsgQueue();
    CPhgAdapter* adapter = CPhgAdapter::instance();
    adapter->PtrPhgLibSetMemoryTransferCB(&CCameraPhg::ImageInformationCallback);
    adapter->PtrPhgLibSetFrameDataCB(&CCameraPhg::FrameDataCallback);
    adapter->PtrPhgLibSetImageGroupInfoCB(&CCameraPhg::ImageGroupInfoCallback);
    return 0;
}

int CCameraPhg::CreateMsgQueue() {
    // The lambda captures nothing and calls a static method, so the queue holds no pointer to this
    // object. Messages that come after the destructor find a null model and are dropped.
    return createSpscQueue(POSTBOX_ID_PHG, POSTBOX_ID_VC,
                           [](void* message) { DispatchAndForwardPhgMsgToHbQueue(message); });
}

size_t CCameraPhg::ImageGroupSize(uint16_t count) {
    // The struct already holds one entry, so counts 0 and 1 both give its plain size, while 3 adds
    // two entries. Without the test for 0, count - 1u would wrap to a huge number.
    return sizeof(ImageGroupInfo_t) + (count == 0 ? 0 : (count - 1u) * sizeof(ImageEntry_t));
}

// ---- Callbacks of the algorithm library ----

int CCameraPhg::ImageInformationCallback(unsigned long id, int length, const void* data) {
    CPhgAdapter* adapter = CPhgAdapter::instance();
    const long logId = static_cast<long>(id);
    const int type = adapter->PtrPhgLibMemoryTransferGetType(id);
    if (type == PHG_RET_NOT_LOADED) {
        VC_LOGE("Get Keyframe callback: id=%ld, PtrPhgLibMemoryTransferGetType is null", logId);
    } else if (type != kMemoryTransferImage) {
        VC_LOGE("Get Keyframe callback: id=%ld, memory transfer type is %d, return", logId, type);
    }
    // A missing type entry and a wrong type are logged apart but end alike: the transfer is freed
    // here, as no CKeyFramePhgData carries its id yet.
    if (type != kMemoryTransferImage) {
        DestroyKeyframePhg(id);
        return -1;
    }
    // The data ID serves as the gpstow by which the camera frame is looked up later; without it
    // the transfer cannot be paired and is freed.
    const int gpsTow = adapter->PtrPhgLibMemoryTransferGetDataID(id);
    if (gpsTow == PHG_RET_NOT_LOADED) {
        VC_LOGE("Get Keyframe callback: id=%ld, PtrPhgLibMemoryTransferGetDataID is null", logId);
        DestroyKeyframePhg(id);
        return -1;
    }
    const int height = TransferProperty(id, adapter->PtrPhgLibMemoryTransferGetImageHeight(id),
                                        "PtrPhgLibMemoryTransferGetImageHeight");
    const int width =
        TransferProperty(id, adapter->PtrPhgLibMemoryTransferGetImageWidth(id), "PtrPhgLibMemoryTransferGetImageWidth");
    const int cvType =
        TransferProperty(id, adapter->PtrPhgLibMemoryTransferGetOpenCVType(id), "PtrPhgLibMemoryTransferGetOpenCVType");
    auto keyFrame =
        std::make_shared<CKeyFramePhgData>(id, static_cast<uint32_t>(gpsTow), static_cast<uint32_t>(height),
                                           static_cast<uint32_t>(width), static_cast<uint32_t>(cvType), length, data);
    VC_LOGD("Get Keyframe callback: id=%ld, gpstow=%d, height=%d, width=%d, opencvType=%d, length=%d, memory=%p", logId,
            gpsTow, height, width, cvType, length, data);
    ProcKeyFrameIndFromPHG(keyFrame);
    return 0;
}

int CCameraPhg::ImageGroupInfoCallback(const ImageGroupInfo_t* group) {
    if (group == nullptr) {
        return -1;
    }
    const std::shared_ptr<CCameraModel> model = m_pModel;
    if (model == nullptr || model->GetVcFunc() != VC_FUNC_SURVEY) {
        return 0;
    }
    const size_t size = ImageGroupSize(group->num_img);
    VC_LOGD("get image group info: size=%d, imgnum=%d, type=%d", static_cast<int>(size), group->num_img, group->type);
    std::shared_ptr<CCameraMsg> msg = model->GenCameraMsg(group, static_cast<int>(size), CAMERA_MSG_IMG_GROUP);
    if (m_pTaskInterface != nullptr) {
        m_pTaskInterface->SendMsgToKeyframeTask(CCameraKeyFrameMsg{KEYFRAME_CMD_IMG_GROUP, std::move(msg), nullptr});
    }
    return 0;
}

int CCameraPhg::FrameDataCallback(const FrameData_t* frame) {
    if (frame == nullptr) {
        return -1;
    }
    CPhgAdapter::instance()->DumpFrameData(frame);
    return 0;
}

void CCameraPhg::ProcKeyFrameIndFromPHG(const std::shared_ptr<CKeyFramePhgData>& data) {
    const std::shared_ptr<CCameraModel> model = m_pModel;
    std::shared_ptr<CCameraMsg> frame =
        model != nullptr ? model->RemoveCameraMsgFromFeedMapByGpstow(data->GpsTowMs()) : nullptr;
    // No model, no frame under that gpstow and no task interface all share this log line. The key
    // frame is then not queued, and no reference to it is kept here.
    if (frame == nullptr || m_pTaskInterface == nullptr) {
        VC_LOGD("cant get camera msg from feed map, gpstow=%d", static_cast<int>(data->GpsTowMs()));
        return;
    }
    m_pTaskInterface->SendMsgToKeyframeTask(CCameraKeyFrameMsg{KEYFRAME_CMD_WRITE, std::move(frame), data});
}

int CCameraPhg::DestroyKeyframePhg(unsigned long id) {
    VC_LOGT("PhgLibFreeMemoryTransfer: %d", static_cast<int>(id));
    return CPhgAdapter::instance()->PtrPhgLibFreeMemoryTransfer(id);
}

// ---- Ring [10][11]: toward the field book ----

void CCameraPhg::DispatchAndForwardPhgMsgToHbQueue(const void* message) {
    const std::shared_ptr<CCameraModel> model = m_pModel;
    if (message == nullptr || model == nullptr || model->GetVcFunc() != VC_FUNC_SURVEY) {
        return;
    }
    tagPostboxMsgHeader header{};
    std::memcpy(&header, message, sizeof header);
    const auto* payload = static_cast<const unsigned char*>(message) + sizeof header;
    VC_LOGT("DispatchAndForwardPhgMsgToHbQueue. len: %d, msgType: %d", header.usPayloadLen, header.usMsgType);
    if (header.usMsgType == PHG_MSG_STD_REPORT && !model->IsCameraFuncOn()) {
        return;
    }
    CHbCmdGen& builder = model->getHbCmdGen();
    std::vector<unsigned char> frame;
    uint32_t length = 0;
    if (header.usMsgType == PHG_MSG_STATUS) {
        uint32_t status = 0;
        // At most four bytes are taken, and a shorter payload leaves the rest of status zero: on a
        // little-endian machine a single byte 5 is reported as VISION_RSP_ALGO_STATUS_BASE + 5.
        std::memcpy(&status, payload, std::min<size_t>(header.usPayloadLen, sizeof status));
        frame.resize(CHbCmdGen::GetCommonStatusMsgLen());
        unsigned char* target = frame.data();
        length = builder.GenCommonStatusMsg(VISION_STATUS_COMMON,
                                            static_cast<VisionRspCodeT>(VISION_RSP_ALGO_STATUS_BASE + status), &target);
    } else {
        frame.resize(CHbCmdGen::GetAlgoHbTransMsgLen(static_cast<const tagPostboxMsgHeader*>(message)));
        unsigned char* target = frame.data();
        length = builder.GenAlgoHbTransMsg(static_cast<const tagPostboxMsgHeader*>(message), &target);
    }
    // Lengths 0 and 0xFFFFFFFF both count as no frame. Otherwise length, not frame.size(), sets
    // how many bytes go out.
    if (length > 0 && length != 0xFFFFFFFF && m_pTaskInterface != nullptr) {
        m_pTaskInterface->SendMsgToHb(frame.data(), static_cast<int>(length));
    }
}

// ---- Ring [11][10]: toward the algorithm library ----

void CCameraPhg::PutMsg(const std::shared_ptr<CCameraMsg>& msg) {
    if (msg != nullptr && msg->GetDataAddr() != nullptr) {
        CheckAndFwdHbTransparentMsg(msg->GetDataAddr(), static_cast<size_t>(msg->Size()));
    }
}

bool CCameraPhg::CheckAndFwdHbTransparentMsg(const unsigned char* frame, size_t size) {
    AlgoTransFrameHead head{};
    if (frame == nullptr || size < sizeof head) {
        return false;
    }
    std::memcpy(&head, frame, sizeof head);
    // Frames shorter than the head and frames of another type return false without a log line;
    // only a bad length is logged.
    if (head.frameType != VC_HB_FRAME_ALGO_TRANS) {
        return false;
    }
    constexpr size_t kTypeBytes = sizeof head.algoType;
    const size_t available = size - VC_HB_FRAME_HEAD_LEN;
    // The length field counts the type as well as the payload: 12 means 4 type bytes and 8 of
    // payload. The first test keeps the subtraction below from wrapping, the second holds length
    // to the bytes behind the frame head, and the third lets through at most POSTBOX_MAX_MSG_LEN -
    // 6.
    if (head.length < kTypeBytes || head.length > available ||
        head.length + 6u > static_cast<size_t>(POSTBOX_MAX_MSG_LEN)) {
        VC_LOGE("CheckAndFwdHbTransparentMsg: refused, length %u of %zu frame bytes", head.length, size);
        return false;
    }
    const size_t payloadLength = head.length - kTypeBytes;
    // The header room stays zero and the payload goes behind it; the total given to SendToPhg
    // includes both, so length 12 makes POSTBOX_HEADER_LEN + 8 bytes.
    std::vector<unsigned char> message(POSTBOX_HEADER_LEN + payloadLength);
    std::memcpy(message.data() + POSTBOX_HEADER_LEN, frame + sizeof head, payloadLength);
    VC_LOGI("CheckAndFwdHbTransparentMsg. iMsgType: %d, iPayloadLen: %d", static_cast<int>(head.algoType),
            static_cast<int>(head.length));
    SendToPhg(static_cast<int>(head.algoType), message.data(), static_cast<int>(message.size()));
    return true;
}

void CCameraPhg::SwitchOffKeyframe() {
    VC_LOGD("send switch off key frame msg to PhgPostbox");
    PhgMsg<PhgSwitchSet_t> message{{}, {PHG_SWITCH_OFF}};
    SendToPhg(PHG_MSG_VISION_ALGO_SET, reinterpret_cast<unsigned char*>(&message), sizeof message);
}

void CCameraPhg::SendToPhg(int type, unsigned char* message, int total) {
    // Held for the whole sendMessage call. The mutex is not recursive, and a writer that calls
    // sendMessage for this ring directly would bypass it.
    const std::lock_guard lock(RingWriters());
    sendMessage(POSTBOX_ID_VC, POSTBOX_ID_PHG, type, total, message);
}

}  // namespace vc
