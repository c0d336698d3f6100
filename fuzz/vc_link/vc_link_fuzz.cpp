// Feeds any bytes, cut into chunks whose sizes the first input byte seeds,
// through one connection's frame reassembly: every frame it returns must be
// an exact slice of the input, in order and without overlap, starting with
// the magic and as long as its length field says, and the held bytes stay
// bounded. Then every frame goes, as a field-book command, through the
// command task's dispatcher (its request decoders) with the sender and the
// other tasks recorded.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_sandbox.h"
#include "hb/hb_frame_view.h"
#include "hb/hb_recv_sm.h"
#include "hb/task_vision_hb.h"
#include "logging/logger_helper.h"

namespace {

using fuzz::Require;

bool QuietLogs() {
    static logger_helper log("VC_LOG");
    return log.Init(nullptr, 0, 0, 0, logger_helper::OUT_CONSOLE, logger_helper::OUT_OFF) == 1;
}

class NullTasks : public vc::CVcTaskInterface {
public:
    void SendMsgToRawLogTask(const std::shared_ptr<vc::CCameraMsg>&) override {}
    void SendMsgToKeyframeTask(vc::CCameraKeyFrameMsg&&) override {}
    void SendMsgToHb(const std::shared_ptr<vc::CVcMsg>&) override {}
    void SendMsgToHb(const unsigned char*, int) override {}
    void SendMsgToPhg(const std::shared_ptr<vc::CCameraMsg>&) override {}
    void SendHbCmdMsg(const std::shared_ptr<vc::CVcMsg>&) override {}
    void StopRawImgLog(vc::VisionRspCodeT) override {}
    void SwitchOffKeyframe(vc::VisionRspCodeT) override {}
    void SwitchVcFunc(vc::VcFunctionT, vc::VisionRspCodeT) override {}
};

// Every answer must be a whole frame.
class CheckingSink : public vc::CHbTransferInterface {
public:
    bool SendMsgToHb(const unsigned char* frame, int length) override {
        Require(frame != nullptr && length >= vc::VC_HB_FRAME_HEAD_LEN);
        Require(vc::ReadLe32(frame) == vc::VC_HB_MAGIC_WORD);
        return true;
    }
    bool SendPhotoToHb(const std::shared_ptr<vc::CCameraMsg>&, bool, bool) override { return true; }
    bool GetUploadLinkStatus() override { return true; }
    void DisconnectCurLink() override {}
    uint64_t GetLinkDownTime() override { return 0; }
};

// The command task over a run model whose files, the application, record
// and debug roots included, go to a temporary root, removed at exit.
struct Task {
    fuzz::SandboxRoot root{"vc_link"};
    NullTasks tasks;
    std::shared_ptr<vc::CCameraModel> model = std::make_shared<vc::CCameraModel>();
    vc::CTaskVisionHb hb{&tasks, model, std::make_shared<CheckingSink>()};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = QuietLogs();
    static Task task;
    (void)quiet;
    if (size == 0) {
        return 0;
    }
    const size_t seed = data[0];
    const uint8_t* bytes = data + 1;
    const size_t length = size - 1;

    vc::CHbRecvSm sm;
    std::vector<std::string> frames;
    size_t offset = 0;
    size_t step = 0;
    bool dropped = false;
    while (offset < length && !dropped) {
        const size_t chunk = std::min(length - offset, 1 + (seed * 31 + step * 17) % 97);
        const std::unique_ptr<unsigned char[]> copy(new unsigned char[chunk]);
        std::memcpy(copy.get(), bytes + offset, chunk);
        dropped = sm.Parse(copy.get(), chunk, frames) == vc::CHbRecvSm::ParseResult::FrameTooLong;
        offset += chunk;
        ++step;
        Require(sm.Held() <= vc::VC_HB_FRAME_HEAD_LEN + vc::CHbRecvSm::kMaxFrameRest);
    }
    // Frames are slices of the input, in order and apart.
    size_t searchFrom = 0;
    for (const std::string& frame : frames) {
        Require(frame.size() >= vc::VC_HB_FRAME_HEAD_LEN);
        const auto* head = reinterpret_cast<const unsigned char*>(frame.data());
        Require(vc::ReadLe32(head) == vc::VC_HB_MAGIC_WORD);
        Require(vc::ReadLe32(head + 8) == frame.size() - vc::VC_HB_FRAME_HEAD_LEN);
        const std::string_view input(reinterpret_cast<const char*>(bytes), length);
        const size_t at = input.find(frame, searchFrom);
        Require(at != std::string_view::npos);
        searchFrom = at + frame.size();
    }
    for (const std::string& frame : frames) {
        task.hb.DispatchVisionHbMsg(
            task.model->GenCameraMsg(frame.data(), static_cast<int>(frame.size()), vc::CAMERA_MSG_HB_CMD));
    }
    return 0;
}
