#pragma once

// The camera library and the hardware layer's start calls as a recording
// stand-in: every call journalled in order, the registered callbacks kept to
// be called by the test, the library's answers set by the test.
// Process-wide, like the library it stands in for.

#include <mutex>
#include <string>
#include <vector>

#include "camera/vc_lib_table.h"

namespace fake_vc {

struct StoredParam {
    vc::VcCameraId camera;
    CameraParameters parameters;
    bool force;
};

struct State {
    std::mutex mutex;
    std::vector<std::string> calls;
    // Answers.
    int startResult = 0;
    std::string keyframePath = "/oem/record/vision";
    bool surveyRecording = false;
    long debugBytes = 0;
    // What the library was given.
    vc::VcInitParams initParams{};
    std::vector<StoredParam> stored;
    std::vector<_image_info> frames;
    std::vector<vc::VcVideoInfoParam> videoInfos;
    std::vector<vc::VcCameraId> switchedTo;
    // The registered callbacks.
    vc::VcHostCallbacks host;
    CCameraAdapter::SyscounterCallback syscounter = nullptr;
    CCameraAdapter::ImageCallback image;
    CVideoAdapter::CameraChangeCallback cameraChange;
};

State& Lib();
const camera::VcLibTable& Table();
std::vector<std::string> Calls();
void ClearCalls();

}  // namespace fake_vc
