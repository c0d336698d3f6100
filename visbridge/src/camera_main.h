#pragma once

#include <atomic>
#include <cstdint>

namespace vc {

// The camera orchestrator, as far as the host's storage calls see it: it
// exists from its creation to process exit and knows whether a raw image log
// is being written and whether key frames (the vision algorithm) run.
class CCameraMain {
public:
    // The orchestrator, or null while it has not been created.
    static CCameraMain* Get();
    // Creates the orchestrator on the first call; later calls return it.
    static CCameraMain& Create();

    void SetRawLogRecording(bool on) { rawLogRecording_ = on; }
    void SetVisionAlgoSwitch(bool on) { visionAlgoSwitch_ = on; }

    // Free record bytes under which recording must stop.
    int64_t GetRecordStopThreshold() const;

private:
    CCameraMain() = default;

    std::atomic<bool> rawLogRecording_{false};
    std::atomic<bool> visionAlgoSwitch_{false};
};

}  // namespace vc
