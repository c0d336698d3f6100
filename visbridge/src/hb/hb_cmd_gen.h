#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/frame_msg.h"
#include "hb/hb_frames.h"
#include "postbox/postbox.h"
#include "visbridge/vc_vocabulary.h"

namespace vc {

class CProjInfo;

// Builds the frames the device sends to the field book on the vision link;
// sending is someone else's. Every builder takes a pointer to the caller's
// frame pointer and returns the frame length, 0 on failure:
// - a null pointer is refused;
// - a non-null frame pointer is the caller's memory (as a rule a zeroed
//   camera message sized by the matching length operation), written when the
//   frame fits the builder's buffer size, refused otherwise;
// - a null frame pointer gets the builder's own buffer, grown to fit and
//   zeroed, which the next such call overwrites: only one thread may use
//   that mode.
// Not locked: threads sharing a builder pass their own memory.
class CHbCmdGen {
public:
    static constexpr uint32_t kDefaultBufferSize = 1048576;

    // 0 selects kDefaultBufferSize.
    explicit CHbCmdGen(uint32_t bufferSize = 0);
    virtual ~CHbCmdGen() = default;
    CHbCmdGen(const CHbCmdGen&) = delete;
    CHbCmdGen& operator=(const CHbCmdGen&) = delete;

    // ---- Type 3: command response without data ----

    uint32_t GenCommonRspMsg(uint32_t command, uint32_t sub, uint32_t code, unsigned char** frame);
    static uint32_t GetCommonRspMsgLen(uint32_t dataLength) { return 28 + dataLength; }
    // Responses with data.
    uint32_t GenDownloadKeyframeRsp(uint32_t count, unsigned char** frame);
    uint32_t GenHelloRsp(VisionRspCodeT code, const HelloRspContentMsg& content, unsigned char** frame);
    uint32_t GenProjExpRsp(VisionRspCodeT code, const ProjectExpRspMsg& content, unsigned char** frame);
    uint32_t GenProjCommRsp(uint32_t command, VisionRspCodeT code, const ProjectCommRspMsg& content,
                            unsigned char** frame);
    uint32_t GenSwitchCameraRsp(VisionRspCodeT code, const SwitchCameraContentMsg& content, unsigned char** frame);
    // Data: the name with ".raw" appended, without NUL.
    uint32_t GenRawPngReqRsp(const std::string& pictureName, VisionRspCodeT code, unsigned char** frame);

    // ---- Types 10, 11, 12: stakeout set-up ----

    uint32_t GenGnssExtrinsicsMsg(const double (&values)[3], unsigned char** frame);
    uint32_t GenImuCalibResultMsg(const double (&values)[3], unsigned char** frame);
    uint32_t GenCameraParamDataMsg(const CameraParamsDataMsg& data, unsigned char** frame);

    // ---- Heads the caller sends data behind (types 6, 7, 8) and type 5 ----

    // Type 6 for command 22, 8 for 32; 0 for any other command.
    uint32_t GenCameraParamsFileHeadMsg(uint32_t command, const std::string& content, unsigned char** frame);
    uint32_t GenImgGroupInfoHeadMsg(const ImageGroupInfoMsgHead& head, unsigned char** frame);
    // One entry of the project list; index 0 (empty list) sets only the counts.
    uint32_t GenProjListMsg(uint32_t total, uint32_t index, const CProjInfo& project, unsigned char** frame);

    // ---- Type 4: status ----

    uint32_t GenCommonStatusMsg(VisionStatusMsgT status, VisionRspCodeT code, unsigned char** frame);
    uint32_t GenStopVisionStatusMsg(VisionStatusMsgT status, VisionRspCodeT code, unsigned char** frame);
    uint32_t GenStopRawFileStatusMsg(VisionRspCodeT code, unsigned char** frame);
    uint32_t GenStopKeyframeStatusMsg(VisionRspCodeT code, unsigned char** frame);
    uint32_t GenCameraSwitchStatusMsg(VisionRspCodeT code, uint32_t cameraId, unsigned char** frame);
    // Names are cut at 64 bytes; an empty one leaves its field zero.
    uint32_t GenStartVisionStatusMsg(VisionStatusMsgT status, VisionRspCodeT code, uint64_t freeBytes,
                                     const std::string& name1, const std::string& name2, unsigned char** frame);
    uint32_t GenStartRawFileStatusMsg(VisionRspCodeT code, uint64_t freeBytes, const std::string& rawFileName,
                                      unsigned char** frame);
    uint32_t GenStartKeyframeStatusMsg(VisionRspCodeT code, uint64_t freeBytes, const std::string& projectId,
                                       const std::string& projectAlias, unsigned char** frame);
    // `count` values, four per checked entry.
    uint32_t GenCalibCheckErrorMsg(uint32_t count, const double* values, unsigned char** frame);

    static uint32_t GetCommonStatusMsgLen() { return 20; }
    static uint32_t GetStopVisionStatusMsgLen() { return 20; }
    static uint32_t GetCameraSwitchStatusMsgLen() { return 24; }
    static uint32_t GetStartVisionStatusMsgLen() { return 156; }
    static uint32_t GetCalibCheckErrorMsgLen(uint32_t count) { return 8 * count + 28; }

    // ---- Type 9: stakeout image pose ----

    uint32_t GenImgPoseMsg(const ImagePoseMsg& pose, unsigned char** frame);
    static uint32_t GetImgPoseMsgLen() { return 72; }

    // ---- Type 100: a postbox message of the algorithm library, passed on ----

    // The header is followed in memory by its usPayloadLen payload bytes.
    // 0xFFFFFFFF without a header.
    uint32_t GenAlgoHbTransMsg(const tagPostboxMsgHeader* header, unsigned char** frame);
    static uint32_t GetAlgoHbTransMsgLen(const tagPostboxMsgHeader* header);

    uint32_t BufferSize() const { return static_cast<uint32_t>(buffer_.size()); }

private:
    // The error texts of one builder.
    struct Guard {
        const char* nullPointer;
        const char* overLimit;
    };

    // Where a frame of `length` bytes goes; null (logged) when refused.
    unsigned char* Target(unsigned char** frame, uint32_t length, const Guard& guard);
    // Grows the own buffer to at least `length` bytes and zeroes it (only
    // what the last frame wrote needs it).
    void reallocBuffer(uint32_t length);
    // Writes the record and `extraLength` bytes after it; the frame length.
    template <class Record>
    uint32_t Emit(const Record& record, const void* extra, uint32_t extraLength, unsigned char** frame,
                  const Guard& guard, bool logged = true);
    uint32_t GenCommandRsp(uint32_t command, uint32_t sub, uint32_t code, const void* data, uint32_t length,
                           unsigned char** frame);
    uint32_t GenTriple(VcHbFrameT type, const double (&values)[3], unsigned char** frame);
    uint32_t GenStatus(const Guard& guard, VisionStatusMsgT status, VisionRspCodeT code, unsigned char** frame);
    static void logCmd(const unsigned char* frame, uint32_t length);

    std::vector<unsigned char> buffer_;
    uint32_t written_ = 0;  // bytes of the own buffer the last frame took
};

}  // namespace vc
