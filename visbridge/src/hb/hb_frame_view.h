#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "visbridge/vc_vocabulary.h"

namespace vc {

// A field-book frame as received: its type and the payload its length field
// names, cut to the bytes the frame holds.
struct HbFrameView {
    uint32_t type;
    const unsigned char* payload;
    uint32_t length;
};

inline uint32_t ReadLe32(const unsigned char* bytes) {
    uint32_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// None for fewer bytes than a frame head.
inline std::optional<HbFrameView> ViewHbFrame(const unsigned char* frame, size_t size) {
    if (frame == nullptr || size < VC_HB_FRAME_HEAD_LEN) {
        return std::nullopt;
    }
    const size_t held = size - VC_HB_FRAME_HEAD_LEN;
    const uint32_t declared = ReadLe32(frame + 8);
    return HbFrameView{ReadLe32(frame + 4), frame + VC_HB_FRAME_HEAD_LEN,
                       declared < held ? declared : static_cast<uint32_t>(held)};
}

}  // namespace vc
