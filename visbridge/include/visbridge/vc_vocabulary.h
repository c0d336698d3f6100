#pragma once

// The words the camera library and its peers share: the vision functions and
// cameras the host names, the camera message types that select a handler in
// every task, the vision link's frame types, commands, response codes and
// status kinds, and the magic words of its frames and files. Every value
// travels as a 32-bit little-endian number unless said otherwise.

#include <cstdint>

namespace vc {

// The TCP port the vision link listens on unless told otherwise.
inline constexpr uint16_t kVisionLinkPort = 8776;

// ---- Host vocabulary ----

enum VcFunctionT : int32_t {
    VC_FUNC_NONE = 0,
    VC_FUNC_SURVEY = 1,
    VC_FUNC_STAKEOUT = 2,
};

// 0 switches the camera off.
enum VcCameraId : int32_t {
    VC_CAMERA_NONE = 0,
    VC_CAMERA_FRONT = 1,   // file prefix "f_"
    VC_CAMERA_BOTTOM = 2,  // file prefix "b_"
};

// ---- Messages between the library's tasks ----

// What a CCameraMsg carries; each task dispatches on it.
enum CameraMsgTypeT : int32_t {
    CAMERA_MSG_FRAME = 1,             // camera frame message: header, pixels, foot
    CAMERA_MSG_HB_CMD = 2,            // a field-book command frame as received
    CAMERA_MSG_PHG = 3,               // finished type-100 frame with an algorithm message
    CAMERA_MSG_HB_FRAME = 4,          // finished field-book frame, sent unchanged
    CAMERA_MSG_UPLOAD = 5,            // key-frame picture in the frame layout, for upload
    CAMERA_MSG_FUSION = 6,            // 16-byte record head, then a fusion or tilt record
    CAMERA_MSG_RAWLOG_INNER = 8,      // inner raw image log switch
    CAMERA_MSG_KEYFRAME_INNER = 9,    // inner key-frame or vision switch
    CAMERA_MSG_IMG_GROUP = 11,        // image group record of the algorithm library
    CAMERA_MSG_PHOTO_DATA = 12,       // photo or key-frame file for the segmented sender
    CAMERA_MSG_INNER_CMD = 13,        // u32 inner command id
    CAMERA_MSG_FILE_SEGMENT = 14,     // one file segment frame
    CAMERA_MSG_CAMERA_SWITCHED = 16,  // u32 VcCameraId the host switched to
};

// Inner commands (payload of CAMERA_MSG_INNER_CMD).
inline constexpr uint32_t VC_INNER_CMD_WIFI_LOST = 201;

// ---- Vision link: frames ----

// Every frame: u32 magic, u32 frame type, u32 length of the rest.
inline constexpr uint32_t VC_HB_MAGIC_WORD = 0xABCDEFCC;
inline constexpr int VC_HB_FRAME_HEAD_LEN = 12;
// Mark of every file segment.
inline constexpr uint16_t VC_HB_SEGMENT_MARK = 0xCDCD;
// First word of a camera frame message.
inline constexpr uint32_t VC_FRAME_HEAD_MAGIC = 0xFF00CAFE;
// Foot of camera frame messages, raw image log frame records and image group files.
inline constexpr uint32_t VC_FILE_FOOT_END = 0xFE00FFCC;

// Frame types from the device; from the field book the frame type is the
// command id (VisionCmdT). Type 100 goes both ways.
enum VcHbFrameT : uint32_t {
    VC_HB_FRAME_FILE_HEAD = 0,  // first segment of a file; later ones carry the upload type
    VC_HB_FRAME_CMD_RSP = 3,
    VC_HB_FRAME_STATUS = 4,
    VC_HB_FRAME_PROJ_LIST = 5,
    VC_HB_FRAME_PARAM_FILE_FRONT = 6,
    VC_HB_FRAME_IMG_GROUP_HEAD = 7,
    VC_HB_FRAME_PARAM_FILE_BOTTOM = 8,
    VC_HB_FRAME_IMG_POSE = 9,
    VC_HB_FRAME_GNSS_EXTRINSICS = 10,
    VC_HB_FRAME_IMU_CALIB = 11,
    VC_HB_FRAME_CAMERA_PARAM_DATA = 12,
    VC_HB_FRAME_ALGO_TRANS = 100,
};

// Upload types of a transferred picture or file; also the frame type of its
// later segments.
enum VcUploadT : uint32_t {
    VC_UPLOAD_MEMORY_PICTURE = 1,  // JPEG encoded from memory: thumbnail or key-frame picture
    VC_UPLOAD_DISK_FILE = 2,       // file read from disk
};

// ---- Vision link: commands, answers, status ----

// Commands of the field book (the frame type of its frames).
enum VisionCmdT : uint32_t {
    VISION_CMD_START = 0,
    VISION_CMD_GET_DETAIL_PIC = 1,
    VISION_CMD_RAW_LOG_SWITCH = 2,
    VISION_CMD_SET_CAMERA_DEVICE = 3,
    VISION_CMD_SET_RUN_PARAMS = 5,
    VISION_CMD_GET_PROJ_LIST = 6,
    VISION_CMD_SELECT_PROJ = 7,
    VISION_CMD_PROJ_REQ = 8,
    VISION_CMD_DELETE_PROJ = 9,
    VISION_CMD_DOWNLOAD_KEYFRAME = 10,
    VISION_CMD_EXPORT_PROJ = 11,
    VISION_CMD_DOWNLOAD_IMG_GROUP = 12,
    VISION_CMD_GET_GNSS_EXTRINSICS = 13,
    VISION_CMD_GET_IMU_CALIB = 14,
    VISION_CMD_CALIB_FRONT = 20,
    VISION_CMD_CALIB_CHECK_FRONT = 21,
    VISION_CMD_PARAM_FILE_FRONT = 22,
    VISION_CMD_PARAM_DATA = 23,
    VISION_CMD_CALIB_BOTTOM = 30,
    VISION_CMD_CALIB_CHECK_BOTTOM = 31,
    VISION_CMD_PARAM_FILE_BOTTOM = 32,
    VISION_CMD_ALGO_TRANS = 100,
};

// Response codes of command responses, status frames and inner stop
// requests. A common status may also carry 100 + a status value of the
// algorithm library.
enum VisionRspCodeT : uint32_t {
    VISION_RSP_OK = 0,
    VISION_RSP_PIC_NOT_FOUND = 1,
    VISION_RSP_PIC_SIZE_INVALID = 2,
    VISION_RSP_DISK_FULL = 10,
    VISION_RSP_DISK_CLEAR = 12,
    VISION_RSP_FUNC_SWITCH = 13,
    VISION_RSP_ALREADY_ON = 14,
    VISION_RSP_FILE_FAIL = 15,
    VISION_RSP_PROJ_CREATE_FAIL = 17,
    VISION_RSP_FUSION_INVALID = 18,
    VISION_RSP_FILE_FULL = 19,
    VISION_RSP_CALIBRATING = 20,
    VISION_RSP_LINK_LOST = 21,
    VISION_RSP_ALGO_BUSY = 30,
    VISION_RSP_KICKED = 31,
    VISION_RSP_CALIB_MARK_MISSING = 70,
    VISION_RSP_CALIB_RAW_MISSING = 71,
    VISION_RSP_CALIB_PARAM_UPDATE_FAIL = 73,
    VISION_RSP_CALIB_RAW_NAME = 74,
    VISION_RSP_CALIB_INIT_PARAM_MISSING = 75,
    VISION_RSP_NOT_CALIBRATED = 76,
    VISION_RSP_NOT_CALIBRATED_BOTTOM = 77,
    VISION_RSP_ALGO_STATUS_BASE = 100,  // + the algorithm library's status value
    VISION_RSP_PROJ_NOT_FOUND = 201,
    VISION_RSP_FAIL = 1000,
    VISION_RSP_INVALID = 1001,
    VISION_RSP_BUSY = 1002,
    VISION_RSP_CALIB_RUNNING = 1003,
    VISION_RSP_INTERRUPTED = 1004,
    VISION_RSP_NO_CAPABILITY = 1005,
};

// Status kinds of status frames.
enum VisionStatusMsgT : uint32_t {
    VISION_STATUS_COMMON = 0,
    VISION_STATUS_RAW_START = 1,
    VISION_STATUS_RAW_STOP = 2,
    VISION_STATUS_KEYFRAME_START = 3,
    VISION_STATUS_KEYFRAME_STOP = 4,
    VISION_STATUS_CALIB = 5,
    VISION_STATUS_CALIB_CHECK = 6,
    VISION_STATUS_CAMERA_SWITCH = 7,
};

}  // namespace vc
