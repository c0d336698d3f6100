#pragma once

#include <memory>

#include "visbridge/vc_vocabulary.h"

namespace vc {

class CVcMsg;
class CCameraMsg;
struct CCameraKeyFrameMsg;

// How the camera library's tasks reach each other: every hand-over goes
// through the orchestrator into the receiving task's queue, so no task holds
// another. A forwarding to a task that does not exist does nothing.
class CVcTaskInterface {
public:
    // To the raw image log task (dropped there while it does not run).
    virtual void SendMsgToRawLogTask(const std::shared_ptr<CCameraMsg>& msg) = 0;
    virtual void SendMsgToKeyframeTask(CCameraKeyFrameMsg&& msg) = 0;
    // For the field book through the command task; dropped while the upload
    // link is down.
    virtual void SendMsgToHb(const std::shared_ptr<CVcMsg>& msg) = 0;
    // A finished field-book frame, copied by the link's send thread.
    virtual void SendMsgToHb(const unsigned char* frame, int length) = 0;
    // For the algorithm library through the photogrammetry bridge.
    virtual void SendMsgToPhg(const std::shared_ptr<CCameraMsg>& msg) = 0;
    // To the command task, always queued.
    virtual void SendHbCmdMsg(const std::shared_ptr<CVcMsg>& msg) = 0;
    // Stop a running raw image log, or running key frames, with this code.
    virtual void StopRawImgLog(VisionRspCodeT code) = 0;
    virtual void SwitchOffKeyframe(VisionRspCodeT code) = 0;
    virtual void SwitchVcFunc(VcFunctionT function, VisionRspCodeT code) = 0;
    virtual ~CVcTaskInterface() = default;

protected:
    CVcTaskInterface() = default;
    CVcTaskInterface(const CVcTaskInterface&) = default;
    CVcTaskInterface& operator=(const CVcTaskInterface&) = default;
};

}  // namespace vc
