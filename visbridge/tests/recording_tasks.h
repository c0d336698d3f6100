/*
 * Stands in for the task interface and stores what a tested part sends, one list per destination,
 * in order of arrival. Senders may run on other threads, so one mutex guards the lists, and
 * readers get copies or, for key frames, the moved-out elements. Tests can therefore poll a reader
 * while frames are still coming in.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/camera_msg.h"
#include "core/vc_task_interface.h"
#include "keyframe/keyframe_msg.h"

// The orchestrator's task interface as a recorder: what each task would
// have been handed, from whichever thread.
class RecordingTasks : public vc::CVcTaskInterface {
public:
    void SendMsgToRawLogTask(const std::shared_ptr<vc::CCameraMsg>& msg) override { Keep(rawLog_, msg); }
    void SendMsgToKeyframeTask(vc::CCameraKeyFrameMsg&& msg) override {
        std::lock_guard lock(mutex_);
        keyframe_.push_back(std::move(msg));
    }
    void SendMsgToHb(const std::shared_ptr<vc::CVcMsg>& msg) override {
        // Camera messages go to their own list, so Hb() can return them typed; the rest are kept
        // for OtherHb().
        if (auto camera = std::dynamic_pointer_cast<vc::CCameraMsg>(msg)) {
            Keep(hb_, camera);
        } else {
            std::lock_guard lock(mutex_);
            otherHb_.push_back(msg);
        }
    }
    void SendMsgToHb(const unsigned char* frame, int length) override {
        std::lock_guard lock(mutex_);
        // The bytes are copied, as the caller's buffer need not outlive the call.
        frames_.emplace_back(frame, frame + length);
    }
    void SendMsgToPhg(const std::shared_ptr<vc::CCameraMsg>& msg) override { Keep(phg_, msg); }
    // This call and the other empty overrides are accepted and leave no trace.
    void SendHbCmdMsg(const std::shared_ptr<vc::CVcMsg>&) override {}
    void StopRawImgLog(vc::VisionRspCodeT) override {}
    void SwitchOffKeyframe(vc::VisionRspCodeT code) override {
        std::lock_guard lock(mutex_);
        switchOffCodes_.push_back(code);
    }
    void SwitchVcFunc(vc::VcFunctionT, vc::VisionRspCodeT) override {}

    using Messages = std::vector<std::shared_ptr<vc::CCameraMsg>>;
    Messages RawLog() const { return Copy(rawLog_); }
    Messages Hb() const { return Copy(hb_); }
    Messages Phg() const { return Copy(phg_); }
    // Messages for the field book that are no camera messages.
    std::vector<std::shared_ptr<vc::CVcMsg>> OtherHb() const {
        std::lock_guard lock(mutex_);
        return otherHb_;
    }
    std::vector<vc::VisionRspCodeT> SwitchOffCodes() const {
        std::lock_guard lock(mutex_);
        return switchOffCodes_;
    }
    // Finished field-book frames handed to the sender.
    std::vector<std::vector<uint8_t>> Frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    // Key-frame queue elements, taken out of the recorder.
    std::vector<vc::CCameraKeyFrameMsg> TakeKeyframe() {
        std::lock_guard lock(mutex_);
        // Leaves an empty list behind, so a second call returns just what arrived since.
        return std::exchange(keyframe_, {});
    }

private:
    // Takes the lock itself and must not be called with it held, since the mutex is not recursive.
    void Keep(Messages& messages, const std::shared_ptr<vc::CCameraMsg>& msg) {
        std::lock_guard lock(mutex_);
        messages.push_back(msg);
    }
    Messages Copy(const Messages& messages) const {
        std::lock_guard lock(mutex_);
        return messages;
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    Messages rawLog_;
    Messages hb_;
    Messages phg_;
    std::vector<std::vector<uint8_t>> frames_;
    std::vector<vc::CCameraKeyFrameMsg> keyframe_;
    std::vector<std::shared_ptr<vc::CVcMsg>> otherHb_;
    std::vector<vc::VisionRspCodeT> switchOffCodes_;
};
