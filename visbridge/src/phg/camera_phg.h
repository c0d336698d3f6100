#pragma once

#include <cstddef>
#include <memory>

#include "core/camera_msg.h"
#include "core/vc_task_interface.h"
#include "devutil/phg_lib.h"
#include "keyframe/keyframe_msg.h"
#include "model/camera_model.h"

namespace vc {

// The camera library's link to the photogrammetry algorithm library: the
// library's key-frame, image-group and frame-data callbacks, the postbox ring
// from the library (10 -> 11) whose messages become field-book frames, and
// the ring toward the library (11 -> 10), into which the field book's
// transparent algorithm commands and the vision switch-off go. The library
// calls plain functions, so the state is class-wide; the orchestrator holds
// the one instance.
//
// Ring [11][10] has one producer slot but several writer threads (the
// command task, the key-frame task, host threads asking for a switch-off):
// one mutex serialises every write into it.
class CCameraPhg {
public:
    CCameraPhg(CVcTaskInterface* tasks, const std::shared_ptr<CCameraModel>& model);
    ~CCameraPhg();
    CCameraPhg(const CCameraPhg&) = delete;
    CCameraPhg& operator=(const CCameraPhg&) = delete;

    // Creates ring [10][11] and registers the three callbacks; 0.
    int Start();
    int CreateMsgQueue();

    // ---- Callbacks of the algorithm library ----

    // 0, or -1 after handing back a transfer that is no image.
    static int ImageInformationCallback(unsigned long id, int length, const void* data);
    static int ImageGroupInfoCallback(const ImageGroupInfo_t* group);
    static int FrameDataCallback(const FrameData_t* frame);

    // One message of ring [10][11] (header, then payload) toward the field
    // book; runs on the thread that drains receiver 11.
    static void DispatchAndForwardPhgMsgToHbQueue(const void* message);

    // A field-book frame of type 100 from the command or key-frame task.
    void PutMsg(const std::shared_ptr<CCameraMsg>& msg);
    // Forwards the algorithm message a type-100 frame of `size` bytes holds.
    // Refused with a log: another frame type, a length field below 4, beyond
    // the frame's bytes or making a message over the postbox limit.
    static bool CheckAndFwdHbTransparentMsg(const unsigned char* frame, size_t size);
    // Sends the vision switch-off (mode 0) to the library.
    static void SwitchOffKeyframe();

    // Pairs a key frame with its buffered camera frame.
    static void ProcKeyFrameIndFromPHG(const std::shared_ptr<CKeyFramePhgData>& data);
    static int DestroyKeyframePhg(unsigned long id);

    // Image group record bytes for `count` images.
    static size_t ImageGroupSize(uint16_t count);

private:
    // Writes one message of `total` bytes (header room first) into ring
    // [11][10] under the writers' mutex.
    static void SendToPhg(int type, unsigned char* message, int total);

    static inline std::shared_ptr<CCameraModel> m_pModel;
    static inline CVcTaskInterface* m_pTaskInterface = nullptr;
};

}  // namespace vc
