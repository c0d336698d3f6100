/*
 * Lays out the binary frames for the vision link: a builder fills a record that starts with a
 * common head, and Emit copies it, with any trailing data, to the place Target picks. That is the
 * caller's memory when the frame pointer is set, otherwise the own buffer, which reallocBuffer
 * grows or clears first. Many builders only choose the command, status or type for a shared one
 * such as GenCommandRsp, GenStatus or GenTriple. The own buffer and its count of written bytes are
 * the only state, so the builders need no order of calls.
 */
#include "hb/hb_cmd_gen.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/vc_common.h"
#include "common/vc_log.h"
#include "hb/hb_frames.h"
#include "project/proj_info.h"
#include "taskkit/comm_func.h"

namespace vc {

// Emit copies records byte for byte, so on a big-endian host each multi-byte field would go out
// reversed.
static_assert(std::endian::native == std::endian::little, "frames are written as the host lays out its records");

namespace {

constexpr const char* kNullPointer = "error, pBuffer is null";
constexpr const char* kOverLimit = "error: cmd len > limit";

// The head of a frame of `total` bytes.
HbFrameHead Head(VcHbFrameT type, uint32_t total) {
    // The length field counts what follows the head: for a 20-byte status frame it is 20 less
    // sizeof(HbFrameHead). `total` is the full size, including data the caller sends separately.
    return {VC_HB_MAGIC_WORD, type, total - static_cast<uint32_t>(sizeof(HbFrameHead))};
}

// Writes no terminator, so the field must be zero beforehand. A 10-byte name leaves 54 zero bytes;
// one of 64 or more fills the field without a NUL and has to be read by the field's size.
void CopyName(char (&field)[64], const std::string& name) {
    std::memcpy(field, name.data(), std::min(name.size(), sizeof field));
}

// Seconds as u32, clamped (a cast of a value out of range is undefined).
uint32_t WholeSeconds(double seconds) {
    // The cast drops the fraction: 59.9 becomes 59, and a negative time becomes 0. UINT32_MAX is
    // exact as a double, so the upper bound itself still converts.
    return static_cast<uint32_t>(std::clamp(seconds, 0.0, static_cast<double>(UINT32_MAX)));
}

}  // namespace

// The buffer starts all zero, in step with written_ being 0; reallocBuffer relies on this when it
// clears only the used part.
CHbCmdGen::CHbCmdGen(uint32_t bufferSize) : buffer_(bufferSize != 0 ? bufferSize : kDefaultBufferSize, 0) {
    VC_LOGD("allocBuffer: %p, size=%d", static_cast<void*>(buffer_.data()), static_cast<int>(buffer_.size()));
}

// The pointer's value at entry decides the mode. A caller wanting the own buffer again must set it
// back to null; left as it was, it counts as caller memory and nothing is cleared or grown.
unsigned char* CHbCmdGen::Target(unsigned char** frame, uint32_t length, const Guard& guard) {
    if (frame == nullptr) {
        VC_LOGE("%s", guard.nullPointer);
        return nullptr;
    }
    if (*frame != nullptr) {
        // The size of the caller's block is unknown here, so the caller must have made it at least
        // `length` bytes. Growing the own buffer in an earlier call raises this limit too.
        if (length > buffer_.size()) {
            VC_LOGE("%s", guard.overLimit);
            return nullptr;
        }
        return *frame;
    }
    reallocBuffer(length);
    *frame = buffer_.data();
    return *frame;
}

void CHbCmdGen::reallocBuffer(uint32_t length) {
    if (buffer_.size() < length) {
        // The old storage is released, so frame pointers handed out earlier from the own buffer
        // are no longer valid.
        buffer_ = std::vector<unsigned char>(length, 0);
        VC_LOGD("reallocBuffer: %p, size=%d", static_cast<void*>(buffer_.data()), static_cast<int>(buffer_.size()));
    } else {
        // Past the last frame the buffer is still zero: clearing 1 MiB for
        // every frame of a few dozen bytes made building frames cost more
        // than sending them.
        std::fill_n(buffer_.begin(), std::max(written_, length), 0);
    }
    // After a 156-byte frame, a 20-byte one clears 156 bytes and records 20. Everything behind
    // those 20 is zero by then, so the next call need not clear further.
    written_ = length;
}

template <class Record>
uint32_t CHbCmdGen::Emit(const Record& record, const void* extra, uint32_t extraLength, unsigned char** frame,
                         const Guard& guard, bool logged) {
    // Except for the heads-only frames this must equal the total passed to Head. Several builders
    // take that from a fixed number such as 20 or 156, so a changed record needs its number
    // changed as well.
    const uint32_t length = static_cast<uint32_t>(sizeof record) + extraLength;
    unsigned char* target = Target(frame, length, guard);
    if (target == nullptr) {
        return 0;
    }
    std::memcpy(target, &record, sizeof record);
    // GenCommonRspMsg passes a null pointer with length 0, which must not reach memcpy.
    if (extraLength > 0) {
        std::memcpy(target + sizeof record, extra, extraLength);
    }
    if (logged) {
        logCmd(target, length);
    }
    return length;
}

void CHbCmdGen::logCmd(const unsigned char* frame, uint32_t length) {
    // Two digits per byte and one character for the terminator: a 20-byte frame needs 41.
    std::string hex(2 * size_t{length} + 1, '\0');
    CCommFunc::uint8ToHexStr(hex.data(), frame, static_cast<int>(length));
    VC_LOGT("generate Hb response: %s", hex.c_str());
}

// ---- Type 3 ----

uint32_t CHbCmdGen::GenCommandRsp(uint32_t command, uint32_t sub, uint32_t code, const void* data, uint32_t length,
                                  unsigned char** frame) {
    // The data length goes out twice, alone in the last field and as part of the head's length.
    // Four bytes of data, as in GenDownloadKeyframeRsp, make a frame of 28 + 4 = 32 bytes.
    const HbCmdRspFrame record{Head(VC_HB_FRAME_CMD_RSP, GetCommonRspMsgLen(length)), command, sub, code, length};
    return Emit(record, data, length, frame,
                {"GenCommandRsp error, pBuffer is null", "GenCommandRsp error: cmd rsp len > limit"});
}

uint32_t CHbCmdGen::GenCommonRspMsg(uint32_t command, uint32_t sub, uint32_t code, unsigned char** frame) {
    return GenCommandRsp(command, sub, code, nullptr, 0, frame);
}

uint32_t CHbCmdGen::GenDownloadKeyframeRsp(uint32_t count, unsigned char** frame) {
    return GenCommandRsp(VISION_CMD_DOWNLOAD_KEYFRAME, 0, VISION_RSP_OK, &count, sizeof count, frame);
}

uint32_t CHbCmdGen::GenHelloRsp(VisionRspCodeT code, const HelloRspContentMsg& content, unsigned char** frame) {
    return GenCommandRsp(VISION_CMD_START, 0, code, &content, sizeof content, frame);
}

uint32_t CHbCmdGen::GenProjExpRsp(VisionRspCodeT code, const ProjectExpRspMsg& content, unsigned char** frame) {
    return GenCommandRsp(VISION_CMD_EXPORT_PROJ, 0, code, &content, sizeof content, frame);
}

uint32_t CHbCmdGen::GenProjCommRsp(uint32_t command, VisionRspCodeT code, const ProjectCommRspMsg& content,
                                   unsigned char** frame) {
    return GenCommandRsp(command, 0, code, &content, sizeof content, frame);
}

uint32_t CHbCmdGen::GenSwitchCameraRsp(VisionRspCodeT code, const SwitchCameraContentMsg& content,
                                       unsigned char** frame) {
    return GenCommandRsp(VISION_CMD_SET_CAMERA_DEVICE, 0, code, &content, sizeof content, frame);
}

uint32_t CHbCmdGen::GenRawPngReqRsp(const std::string& pictureName, VisionRspCodeT code, unsigned char** frame) {
    // The name "p1" gives the six data bytes "p1.raw" and a frame of 28 + 6 = 34 bytes. The string
    // must live until Emit has copied it.
    const std::string data = pictureName + ".raw";
    VC_LOGI("GenNonExistentRawPngToHb: picName=%s, rspCode=%d", pictureName.c_str(), static_cast<int>(code));
    return GenCommandRsp(VISION_CMD_GET_DETAIL_PIC, 0, code, data.data(), static_cast<uint32_t>(data.size()), frame);
}

// ---- Types 10, 11, 12 ----

uint32_t CHbCmdGen::GenTriple(VcHbFrameT type, const double (&values)[3], unsigned char** frame) {
    HbTripleFrame record{Head(type, sizeof(HbTripleFrame)), {values[0], values[1], values[2]}};
    return Emit(record, nullptr, 0, frame, {kNullPointer, kOverLimit});
}

uint32_t CHbCmdGen::GenGnssExtrinsicsMsg(const double (&values)[3], unsigned char** frame) {
    return GenTriple(VC_HB_FRAME_GNSS_EXTRINSICS, values, frame);
}

uint32_t CHbCmdGen::GenImuCalibResultMsg(const double (&values)[3], unsigned char** frame) {
    return GenTriple(VC_HB_FRAME_IMU_CALIB, values, frame);
}

uint32_t CHbCmdGen::GenCameraParamDataMsg(const CameraParamsDataMsg& data, unsigned char** frame) {
    const HbCameraParamDataFrame record{Head(VC_HB_FRAME_CAMERA_PARAM_DATA, sizeof(HbCameraParamDataFrame)), data};
    return Emit(record, nullptr, 0, frame, {kNullPointer, kOverLimit});
}

// ---- Type 5 ----

uint32_t CHbCmdGen::GenProjListMsg(uint32_t total, uint32_t index, const CProjInfo& project, unsigned char** frame) {
    // Zeroed because CopyName needs it and because index 0 skips the block below, in which case
    // `project` is not read at all.
    HbProjListFrame record{};
    record.head = Head(VC_HB_FRAME_PROJ_LIST, sizeof(HbProjListFrame));
    record.total = total;
    record.index = index;
    if (index != 0) {
        CopyName(record.projectId, project.uuid);
        CopyName(record.alias, project.alias);
        record.storageSize = project.storesize;
        record.quality = project.quality;
        record.startTime = project.starttime;
        record.lastOpenTime = project.lastopentime;
        // A project without a positive stop time gets duration 0. Start 100.5 and stop 160.2
        // differ by 59.7, sent as 59; a stop before the start is clamped to 0.
        record.duration = project.stoptime > 0 ? WholeSeconds(project.stoptime - project.starttime) : 0;
        record.imageCount = project.imgnum;
        record.roverLink = project.roverlink;
        record.vrsOn = project.vrson;
        record.baseXyz[0] = project.baseX;
        record.baseXyz[1] = project.baseY;
        record.baseXyz[2] = project.baseZ;
        record.baseAntType = project.baseAntType;
        record.baseAntHeight = project.baseAntHeight;
        record.baseAntPco[0] = project.baseAntPco1;
        record.baseAntPco[1] = project.baseAntPco2;
        record.baseAntPco[2] = project.baseAntPco3;
    }
    return Emit(record, nullptr, 0, frame, {kNullPointer, kOverLimit});
}

// ---- Types 6, 7, 8: heads only ----

uint32_t CHbCmdGen::GenCameraParamsFileHeadMsg(uint32_t command, const std::string& content, unsigned char** frame) {
    VcHbFrameT type = VC_HB_FRAME_PARAM_FILE_FRONT;
    if (command == VISION_CMD_PARAM_FILE_BOTTOM) {
        type = VC_HB_FRAME_PARAM_FILE_BOTTOM;
    } else if (command != VISION_CMD_PARAM_FILE_FRONT) {
        VC_LOGE("query msg id invalid: %d", static_cast<int>(command));
        return 0;
    }
    const auto length = static_cast<uint32_t>(content.size());
    // The head announces the content, but only this record is written and counted in the return
    // value. For 1000 bytes of content the head's length grows by 1000, so the caller must send
    // exactly those bytes next, or the stream no longer matches its lengths and CRC.
    HbParamFileHead record{
        Head(type, sizeof(HbParamFileHead) + length),
        CVcCommon::Crc32(reinterpret_cast<const unsigned char*>(content.data()), static_cast<int>(length)),
        length};
    return Emit(record, nullptr, 0, frame, {kNullPointer, kOverLimit});
}

uint32_t CHbCmdGen::GenImgGroupInfoHeadMsg(const ImageGroupInfoMsgHead& head, unsigned char** frame) {
    // Here too the head's length includes the head.dataLength bytes that the caller sends itself,
    // while the return value covers the record only.
    const HbImgGroupHeadFrame record{
        Head(VC_HB_FRAME_IMG_GROUP_HEAD, sizeof(HbImgGroupHeadFrame) + static_cast<uint32_t>(head.dataLength)), head};
    return Emit(record, nullptr, 0, frame, {kNullPointer, kOverLimit});
}

// ---- Type 4 ----

uint32_t CHbCmdGen::GenStatus(const Guard& guard, VisionStatusMsgT status, VisionRspCodeT code, unsigned char** frame) {
    // The guard changes only the logged error text; the frame is the same for each builder that
    // comes through here.
    const HbStatusFrame record{Head(VC_HB_FRAME_STATUS, GetCommonStatusMsgLen()), status, code};
    return Emit(record, nullptr, 0, frame, guard);
}

uint32_t CHbCmdGen::GenCommonStatusMsg(VisionStatusMsgT status, VisionRspCodeT code, unsigned char** frame) {
    return GenStatus({"GenCommonStatusMsg error, pBuffer is null", "GenCommonStatusMsg error: cmd len > limit"}, status,
                     code, frame);
}

uint32_t CHbCmdGen::GenStopVisionStatusMsg(VisionStatusMsgT status, VisionRspCodeT code, unsigned char** frame) {
    return GenStatus({"GenStopVisionStatusMsg error, pBuffer is null", "GenStopVisionStatusMsg error: cmd len > limit"},
                     status, code, frame);
}

uint32_t CHbCmdGen::GenStopRawFileStatusMsg(VisionRspCodeT code, unsigned char** frame) {
    return GenStopVisionStatusMsg(VISION_STATUS_RAW_STOP, code, frame);
}

uint32_t CHbCmdGen::GenStopKeyframeStatusMsg(VisionRspCodeT code, unsigned char** frame) {
    return GenStopVisionStatusMsg(VISION_STATUS_KEYFRAME_STOP, code, frame);
}

uint32_t CHbCmdGen::GenCameraSwitchStatusMsg(VisionRspCodeT code, uint32_t cameraId, unsigned char** frame) {
    // Four bytes longer than the common status frame, 24 against 20, for the camera id behind the
    // code.
    const HbCameraSwitchStatusFrame record{Head(VC_HB_FRAME_STATUS, GetCameraSwitchStatusMsgLen()),
                                           VISION_STATUS_CAMERA_SWITCH, code, cameraId};
    return Emit(record, nullptr, 0, frame,
                {"GenCameraSwitchStatusMsg error, pBuffer is null", "GenCameraSwitchStatusMsg error: cmd len > limit"});
}

uint32_t CHbCmdGen::GenStartVisionStatusMsg(VisionStatusMsgT status, VisionRspCodeT code, uint64_t freeBytes,
                                            const std::string& name1, const std::string& name2, unsigned char** frame) {
    // Zeroed so that short names end in zero bytes. The 156 bytes are the 20 of a common status
    // frame, 8 for the free space and two names of 64.
    HbStartStatusFrame record{};
    record.head = Head(VC_HB_FRAME_STATUS, GetStartVisionStatusMsgLen());
    record.status = status;
    record.code = code;
    record.freeBytes = freeBytes;
    CopyName(record.name1, name1);
    CopyName(record.name2, name2);
    return Emit(record, nullptr, 0, frame,
                {"GenStartVisionStatusMsg error, pBuffer is null", "GenStartVisionStatusMsg error: cmd len > limit"});
}

uint32_t CHbCmdGen::GenStartRawFileStatusMsg(VisionRspCodeT code, uint64_t freeBytes, const std::string& rawFileName,
                                             unsigned char** frame) {
    return GenStartVisionStatusMsg(VISION_STATUS_RAW_START, code, freeBytes, rawFileName, "", frame);
}

uint32_t CHbCmdGen::GenStartKeyframeStatusMsg(VisionRspCodeT code, uint64_t freeBytes, const std::string& projectId,
                                              const std::string& projectAlias, unsigned char** frame) {
    return GenStartVisionStatusMsg(VISION_STATUS_KEYFRAME_START, code, freeBytes, projectId, projectAlias, frame);
}

uint32_t CHbCmdGen::GenCalibCheckErrorMsg(uint32_t count, const double* values, unsigned char** frame) {
    const uint32_t total = GetCalibCheckErrorMsgLen(count);
    // `count` is in doubles, while the frame reports entries of four: 8 values give 2 entries and
    // a frame of 8 * 8 + 28 = 92 bytes.
    const HbCalibCheckFrame record{Head(VC_HB_FRAME_STATUS, total), VISION_STATUS_CALIB_CHECK, VISION_RSP_OK,
                                   count / 4};
    // The values, then four zero bytes that end the frame.
    std::vector<unsigned char> rest(total - sizeof record, 0);
    // With no values the pointer may be null, and only the four zero bytes follow the record.
    if (count > 0) {
        std::memcpy(rest.data(), values, sizeof(double) * count);
    }
    return Emit(record, rest.data(), static_cast<uint32_t>(rest.size()), frame, {kNullPointer, kOverLimit});
}

// ---- Type 9 ----

uint32_t CHbCmdGen::GenImgPoseMsg(const ImagePoseMsg& pose, unsigned char** frame) {
    const HbImgPoseFrame record{Head(VC_HB_FRAME_IMG_POSE, GetImgPoseMsgLen()), pose};
    // The false keeps pose frames out of the hex log, which would build a string twice the frame's
    // size for each one.
    return Emit(record, nullptr, 0, frame, {kNullPointer, kOverLimit}, false);
}

// ---- Type 100 ----

uint32_t CHbCmdGen::GetAlgoHbTransMsgLen(const tagPostboxMsgHeader* header) {
    return header != nullptr ? header->usPayloadLen + static_cast<uint32_t>(sizeof(HbAlgoTransFrame)) : 0xFFFFFFFF;
}

uint32_t CHbCmdGen::GenAlgoHbTransMsg(const tagPostboxMsgHeader* header, unsigned char** frame) {
    if (header == nullptr) {
        // Differs from the 0 that other failures return, so a caller testing only for 0 would take
        // it for a length. The caller's frame pointer is not touched.
        return 0xFFFFFFFF;
    }
    const uint32_t payloadLength = header->usPayloadLen;
    VC_LOGT("DispatchAndForwardPhgMsgToHbQueue. len: %d, msgType: %d", static_cast<int>(payloadLength),
            header->usMsgType);
    const HbAlgoTransFrame record{Head(VC_HB_FRAME_ALGO_TRANS, GetAlgoHbTransMsgLen(header)), header->usMsgType};
    // Only the message type and the payload are passed on: the copy starts sizeof *header bytes
    // in, which skips the postbox header itself.
    return Emit(record, reinterpret_cast<const unsigned char*>(header) + sizeof *header, payloadLength, frame,
                {kNullPointer, "GenAlgoHbTransMsg error: cmd len > limit"}, false);
}

}  // namespace vc
