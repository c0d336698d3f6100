/*
 * Binds the bridge's function table to the real calls: library exports for the library and its
 * host registrations, the camera and video adapters for the hardware layer. CKorvanVc makes these
 * calls only through the table it is given, so passing another one redirects them without touching
 * the bridge.
 */
#include "camera/vc_lib_table.h"

#include "visbridge/vc_lib.h"

namespace camera {

const VcLibTable& ProductionVcLib() {
    // Being static, the table outlives the call, so the returned reference stays valid. The
    // entries must keep the order of the members in VcLibTable, and one left out would compile as
    // a null pointer, so a new member needs its line here.
    static constexpr VcLibTable table{
        .Init = VcLibInit,
        .Start = VcLibStart,
        .DisableFeature = VcLibDisableFeature,
        .Stop = VcLibStop,
        .TimerOut1s = VcLib1sTimerOut,
        .LogFusionData = VcLibLogFusionData,
        .InformRecordDiskFull = VcLibInformRecordDiskFull,
        .InformClearDisk = VcLibInformClearDisk,
        .IsSurvRecording = VcLibIsSurvRecording,
        .DelCurDebugFiles = VcLibDelCurDebugFiles,
        .GetKeyframePath = VcLibGetKeyframePath,
        .StorePhgParamToFile = VcLibStorePhgParamToFile,
        .UpdateImageData = VcLibUpdateImageData,
        .UpdateVideoInfo = VcLibUpdateVideoInfo,
        .CameraSwitchTo = VcLibCameraSwitchTo,
        .SetWifiLostMsg = VcLibSetWifiLostMsg,
        .SetGetRecordDirFreeSizeFunc = VcLibSetGetRecordDirFreeSizeFunc,
        .SetUpdateCameraCalibParamFunc = VcLibSetUpdateCameraCalibParamFunc,
        .SetGetCurGpsTowFunc = VcLibSetGetCurGpsTowFunc,
        .SetGetCameraParamFunc = VcLibSetGetCameraParamFunc,
        .SetSwitchCameraFunc = VcLibSetSwitchCameraFunc,
        .SetStartVcFunc = VcLibSetStartVcFunc,
        .SetSwitchImgRawLogFunc = VcLibSetSwitchImgRawLogFunc,
        .SetCameraSwitchFinishFunc = VcLibSetCameraSwitchFinishFunc,
        .SetGetRoverInfoFunc = VcLibSetGetRoverInfoFunc,
        .SetGetImuCalibResultFunc = VcLibSetGetImuCalibResultFunc,
        .HalInitialize = CCameraAdapter::initialize,
        .HalDestroy = CCameraAdapter::destroy,
        .VideoInit = CVideoAdapter::Init,
        .SetSyscounterCallbackFunc = CCameraAdapter::setSyscounterCallbackFunc,
        .SetCameraImageCallbackFunc = CCameraAdapter::setCameraImageCallbackFunc,
        .SetCameraChangeCallbackFunc = CVideoAdapter::SetCameraChangeCallbackFunc,
    };
    return table;
}

}  // namespace camera
