#pragma once

// The messages the camera library (postbox id 11) and the photogrammetry
// algorithm library (id 10) exchange over their two postbox rings, and the
// vision-link frame of type 100 that carries them to and from the field
// book. Every message is a tagPostboxMsgHeader followed by its payload; all
// records are packed and little-endian.

#include <cstddef>
#include <cstdint>

#include "postbox/postbox.h"

namespace vc {

enum PhgMsgTypeT : uint16_t {
    // To the algorithm library.
    PHG_MSG_VISION_ALGO_SET = 0,  // PhgSwitchSet_t
    PHG_MSG_USER_CLICK = 2,       // FeatureUserClick_t, answered by 3
    PHG_MSG_SET_FEATURE = 7,      // FeatureInfo_t, answered by 8
    PHG_MSG_ERASE_LANDMARK = 10,  // u32 landmark id, answered by 11
    PHG_MSG_INFO_REQ = 12,        // PhgInfoReq_t, answered by 13 when the key is known
    // From the algorithm library.
    PHG_MSG_USER_CLICK_RSP = 3,       // FeatureInfo_t
    PHG_MSG_SET_FEATURE_RSP = 8,      // PhgResult_t
    PHG_MSG_ERASE_LANDMARK_RSP = 11,  // PhgResult_t
    PHG_MSG_INFO_RSP = 13,            // PhgLandmarkAnswer_t, or PhgFeatureAnswer_t + features
    PHG_MSG_LANDMARK_INFO = 14,       // PhgLandmarkAnswer_t (its first word has no defined value)
    PHG_MSG_STD_REPORT = 15,          // f64 report value
    PHG_MSG_STATUS = 80,              // u32 library status value
};

// Modes of PHG_MSG_VISION_ALGO_SET.
enum PhgSwitchModeT : uint32_t {
    PHG_SWITCH_OFF = 0,
    PHG_SWITCH_KEYFRAMES = 1,
    PHG_SWITCH_STD_REPORTS = 2,
};

// Kinds of PHG_MSG_INFO_REQ and of its answer.
enum PhgInfoKindT : uint32_t {
    PHG_INFO_FEATURES = 0,  // the features of one image (key: image GPS time, ms)
    PHG_INFO_LANDMARK = 1,  // one landmark (key: landmark id)
};

#pragma pack(push, 1)

struct FeatureInfo_t {
    uint32_t gpsTowMs;  // the image's GPS time of week
    uint32_t landmarkId;
    uint8_t values[16];
    uint8_t reserved[16];
};
static_assert(sizeof(FeatureInfo_t) == 40);
static_assert(offsetof(FeatureInfo_t, landmarkId) == 4 && offsetof(FeatureInfo_t, values) == 8);
static_assert(offsetof(FeatureInfo_t, reserved) == 24);

struct LandmarkInfo_t {
    uint32_t landmarkId;
    uint8_t values[68];  // the field book's and the library's, carried whole
};
static_assert(sizeof(LandmarkInfo_t) == 72);

// The field book fixes its length; the library reads the image time and the
// 16 click values only.
struct FeatureUserClick_t {
    uint32_t gpsTowMs;
    uint8_t reserved[28];
    uint8_t values[16];
};
static_assert(sizeof(FeatureUserClick_t) == 48);
static_assert(offsetof(FeatureUserClick_t, values) == 32);

struct PhgSwitchSet_t {
    uint32_t mode;  // PhgSwitchModeT
};
static_assert(sizeof(PhgSwitchSet_t) == 4);

struct PhgInfoReq_t {
    uint32_t kind;  // PhgInfoKindT
    uint32_t key;
};
static_assert(sizeof(PhgInfoReq_t) == 8);

struct PhgResult_t {
    uint32_t result;  // 0 success, 1 failure
};
static_assert(sizeof(PhgResult_t) == 4);

struct PhgLandmarkAnswer_t {
    uint32_t kind;  // PHG_INFO_LANDMARK in an information answer
    LandmarkInfo_t landmark;
};
static_assert(sizeof(PhgLandmarkAnswer_t) == 76);

// Head of the kind-0 information answer, followed by `count` features:
// 18 + 40 x count bytes with the postbox header.
struct PhgFeatureAnswer_t {
    uint32_t kind;  // PHG_INFO_FEATURES
    uint32_t count;
};
static_assert(sizeof(PhgFeatureAnswer_t) == 8);

// One whole ring message with a fixed payload.
template <class Payload>
struct PhgMsg {
    tagPostboxMsgHeader header;
    Payload payload;
};
static_assert(sizeof(PhgMsg<PhgSwitchSet_t>) == 14);
static_assert(sizeof(PhgMsg<PhgInfoReq_t>) == 18);
static_assert(sizeof(PhgMsg<FeatureInfo_t>) == 50);
static_assert(sizeof(PhgMsg<PhgLandmarkAnswer_t>) == 86);
static_assert(sizeof(PhgMsg<double>) == 18);
static_assert(offsetof(PhgMsg<PhgSwitchSet_t>, payload) == POSTBOX_HEADER_LEN);

// Head of a vision-link frame of type 100 (VC_HB_FRAME_ALGO_TRANS), followed
// by the algorithm message's payload. length = payload + 4.
struct AlgoTransFrameHead {
    uint32_t magic;  // VC_HB_MAGIC_WORD
    uint32_t frameType;
    uint32_t length;
    uint32_t algoType;  // PhgMsgTypeT
};
static_assert(sizeof(AlgoTransFrameHead) == 16);
static_assert(offsetof(AlgoTransFrameHead, length) == 8 && offsetof(AlgoTransFrameHead, algoType) == 12);

#pragma pack(pop)

// Payload bytes of a kind-0 information answer of `count` features.
constexpr size_t PhgFeatureAnswerLen(uint32_t count) { return sizeof(PhgFeatureAnswer_t) + 40u * count; }
static_assert(POSTBOX_HEADER_LEN + PhgFeatureAnswerLen(2) == 18 + 40 * 2);

}  // namespace vc
