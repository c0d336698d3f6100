// Feeds any bytes, from a heap block of exactly their length so that a read
// past them is caught, as a field-book frame to the three readers of
// field-book requests: the raw log request, the project alias request and
// the transparent forward into the ring toward the algorithm library. Every
// message that reaches the ring must be whole and at most 65545 bytes, and
// carry the frame's payload unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "hb/hb_frame_view.h"
#include "keyframe/task_key_frame.h"
#include "logging/logger_helper.h"
#include "phg/camera_phg.h"
#include "postbox/postbox.h"
#include "rawlog/task_raw_log.h"

namespace {

using fuzz::Require;

bool QuietLogs() {
    static logger_helper log("VC_LOG");
    return log.Init(nullptr, 0, 0, 0, logger_helper::OUT_CONSOLE, logger_helper::OUT_OFF) == 1;
}

// What the ring toward the library delivered for the current input.
struct Delivered {
    int count = 0;
    size_t length = 0;
    std::string payload;
};
Delivered delivered;

bool LibraryRing() {
    return createSpscQueue(POSTBOX_ID_VC, POSTBOX_ID_PHG, [](void* message) {
               tagPostboxMsgHeader header{};
               std::memcpy(&header, message, sizeof header);
               ++delivered.count;
               delivered.length = POSTBOX_HEADER_LEN + header.usPayloadLen;
               delivered.payload.assign(static_cast<const char*>(message) + POSTBOX_HEADER_LEN, header.usPayloadLen);
           }) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = QuietLogs();
    static const bool ring = LibraryRing();
    (void)quiet;
    Require(ring);
    const std::unique_ptr<unsigned char[]> frame(new unsigned char[size]);
    std::memcpy(frame.get(), data, size);

    if (const std::optional<vc::HbFrameView> view = vc::ViewHbFrame(frame.get(), size)) {
        Require(view->length <= size - vc::VC_HB_FRAME_HEAD_LEN);
        if (const std::optional<vc::RawLogRequest> request = vc::ParseRawLogRequest(view->payload, view->length)) {
            Require(view->length >= 4);
            Require(request->set.cameraId <= 2 || view->length >= 16);
        }
        std::string id;
        std::string alias;
        if (vc::CTaskKeyFrame::ParseAliasRequest(view->payload, view->length, id, alias)) {
            Require(id.size() <= 64 && alias.size() <= 64);
        }
    }

    delivered = {};
    const bool sent = vc::CCameraPhg::CheckAndFwdHbTransparentMsg(frame.get(), size);
    dispatchMsg(POSTBOX_ID_PHG);
    Require(delivered.count == (sent ? 1 : 0));
    if (sent) {
        Require(delivered.length <= static_cast<size_t>(POSTBOX_MAX_MSG_LEN));
        Require(delivered.payload.size() + 16 <= size);
        Require(std::memcmp(delivered.payload.data(), frame.get() + 16, delivered.payload.size()) == 0);
    }
    return 0;
}
