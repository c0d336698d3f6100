#include "camera_main.h"

#include <atomic>

namespace vc {
namespace {

// Indexed by [raw image log written][key frames running].
constexpr int64_t kRecordStopThreshold[2][2] = {
    {0, 524288000},          // no raw image log: nothing, or 500 MiB for key frames
    {377487360, 901775360},  // raw image log: 360 MiB, or 860 MiB with key frames
};

std::atomic<CCameraMain*> orchestrator{nullptr};

}  // namespace

CCameraMain* CCameraMain::Get() { return orchestrator.load(); }

CCameraMain& CCameraMain::Create() {
    static CCameraMain instance;
    orchestrator.store(&instance);
    return instance;
}

int64_t CCameraMain::GetRecordStopThreshold() const {
    return kRecordStopThreshold[rawLogRecording_ ? 1 : 0][visionAlgoSwitch_ ? 1 : 0];
}

}  // namespace vc
