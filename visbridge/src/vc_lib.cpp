#include "visbridge/vc_lib.h"

#include "camera_main.h"
#include "common/vc_log.h"
#include "files/camera_file_manager.h"
#include "taskkit/comm_func.h"

int64_t VcLibGetRecordStopThreshold() {
    const vc::CCameraMain* camera = vc::CCameraMain::Get();
    if (camera == nullptr) {
        return 0;
    }
    const int64_t threshold = camera->GetRecordStopThreshold();
    VC_LOGD("call GetRecordStopThreshold: %s", CCommFunc::formatSize(threshold).c_str());
    return threshold;
}

int VcLibFactoryReset() { return vc::CCameraMain::Get() == nullptr ? 0 : vc::CCameraFileManager::FactoryReset(); }
