#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/blocking_queue.h"
#include "core/camera_task_base.h"
#include "core/vc_task_interface.h"
#include "keyframe/keyframe_msg.h"
#include "model/camera_model.h"
#include "model/vision_records.h"
#include "visbridge/phg_msg_set.h"

namespace vc {

// Sizes the key-frame task works with; the defaults are the device's.
struct KeyFrameLimits {
    uint64_t requiredFreeBytes = 0x40000000;  // free record space key frames need to start (1 GiB)
    uint64_t cleanBelowBytes = 0x80000000;    // below this, old data goes first when the field book keeps no projects
    unsigned maxFileFailures = 5;             // consecutive file failures that switch key frames off
    int waitMs = 2000;                        // the thread's longest wait for an element
};

// The vision (key-frame) function of a survey, on its thread "KeyFrameW":
// starts key frames (capability, calibration, busy state, free space, a new
// project) and stops them in step with the algorithm library, writes the key
// frames the library picks into the current project (".bin" data, ".jpg"
// picture at most once per interval of frame sequences), sends pictures and
// image group records toward the field book and renames projects.
class CTaskKeyFrame : public CCameraTaskBase {
public:
    CTaskKeyFrame(CVcTaskInterface* tasks, const std::shared_ptr<CCameraModel>& model,
                  const KeyFrameLimits& limits = {});
    ~CTaskKeyFrame() override;

    int Start() override;
    // Also wakes the thread, so that StopTask need not wait out its wait.
    void Stop() override;
    void HandleTask() override;

    // Queued while the task runs, dropped otherwise.
    void PutMsg(CCameraKeyFrameMsg&& msg);

    // Project id and new alias of an alias request (each up to its first
    // NUL, at most 64 bytes); false for fewer than 128 bytes.
    static bool ParseAliasRequest(const unsigned char* payload, uint32_t length, std::string& id, std::string& alias);

protected:
    // Key frames still on stop at once with code 13.
    void AfterJoin() override;

private:
    void Dispatch(CCameraKeyFrameMsg& element);
    void DispatchHbCommandInKeyFrameTask(const std::shared_ptr<CCameraMsg>& msg);
    void DispatchKeyFrameSetInnerMsg(const CCameraMsg& msg);
    void DispatchCameraInfoRec(const CCameraMsg& msg);
    void DispatchWriteKeyFrame(const CCameraKeyFrameMsg& element);

    void HandleVisionAlgoSetCmd(const PhgSwitchSet_t& request, const std::shared_ptr<CCameraMsg>& msg);
    // Stops key frames when they run and the record says off.
    void HandleVisionAlgoSetCmd(const RecordSwitch& sw);
    bool HandleStartVision();
    bool CreateProject(std::string& id, std::string& alias);
    void HanldeSetProjectAlaisReq(const unsigned char* data, uint32_t length);

    // The picture of a written key frame toward the field book.
    void SendKeyFramePicture(const std::shared_ptr<CCameraMsg>& frame, const std::string& name);
    // Full path of the written file; empty (logged) on failure.
    std::string WriteKeyFrameToDiskFile(int index, long gpsTow, const std::string& suffix, const void* data,
                                        size_t length, std::string& name) const;
    void StopVisionByFsFail();
    void SendStartStatus(VisionRspCodeT code, uint64_t freeBytes = 0, const std::string& id = {},
                         const std::string& alias = {});
    void Send(const std::shared_ptr<CVcMsg>& msg);
    bool VisionOn() const { return model_->IsVisionAlgoSwitchOn(); }
    CProjectManager& Projects() const { return model_->getProjManager(); }

    BlockingQueue<CCameraKeyFrameMsg> queue_;
    std::vector<unsigned char> jpeg_;
    std::shared_ptr<CCameraModel> model_;
    CVcTaskInterface* tasks_;
    const KeyFrameLimits limits_;
    uint32_t lastJpegSequence_ = 0;
    VisionRspCodeT pendingStopCode_ = VISION_RSP_OK;
    unsigned failCount_ = 0;
};

}  // namespace vc
