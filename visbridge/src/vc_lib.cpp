#include "visbridge/vc_lib.h"

#include "camera_main.h"
#include "logging/logger_helper.h"
#include "taskkit/comm_func.h"

int64_t VcLibGetRecordStopThreshold() {
    const vc::CCameraMain* camera = vc::CCameraMain::Get();
    if (camera == nullptr) {
        return 0;
    }
    const int64_t threshold = camera->GetRecordStopThreshold();
    RX_LOG("VC_LOG", logger_helper::OUT_DEBUG, "call GetRecordStopThreshold: %s",
           CCommFunc::formatSize(threshold).c_str());
    return threshold;
}

int VcLibFactoryReset() {
    const vc::CCameraMain* camera = vc::CCameraMain::Get();
    return camera == nullptr ? 0 : camera->FactoryReset();
}
