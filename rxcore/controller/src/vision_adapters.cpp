// The vision bridge behind the controller's interfaces, and the controller
// behind the bridge's.

#include "controller/vision_adapters.h"

#include "camera/korvan_vc.h"
#include "controller/korvan_rtk.h"

namespace {

// Passes calls from the vision library on to the controller. It holds a plain reference and owns
// nothing, so the controller must outlive it. Calls run on the caller's thread, with no locking
// added here.
class ControllerForVc final : public IVcController {
public:
    explicit ControllerForVc(CKorvanRTK& controller) : c_(controller) {}
    std::shared_ptr<CDeviceInfoStore> GetDeviceInfo() override { return c_.GetDeviceInfo(); }
    CRtkCfg* GetRtkCfg() override { return c_.GetRtkCfg(); }
    int64_t GetCurGpsTow() override { return c_.GetCurGpsTow(); }
    int64_t GetGpsTowAdjustVal() override { return c_.GetGpsTowAdjustVal(); }
    int GetPhgMethod() override { return c_.GetPhgMethod(); }
    int SetCameraTrigger(int mode, int freq) override { return c_.SetCameraTrigger(mode, freq); }
    int ChangeConfigForVc() override { return c_.ChangeConfigForVc(); }
    void GetRoverInfoForVc(vc::RoverInfoParam& info) override { c_.GetRoverInfoForVc(info); }

private:
    CKorvanRTK& c_;
};

class VisionBridgeAdapter final : public IVisionBridge {
public:
    // vc_ is given the address of controller_, so controller_ has to be built first. Members are
    // built in the order they are declared, whatever the order in this list.
    explicit VisionBridgeAdapter(CKorvanRTK& controller) : controller_(controller), vc_(&controller_) {}
    int InitCamera() override { return vc_.InitCamera(); }
    // The interface wants a result, but what vc_.StopCamera does is not reported: the answer is 0
    // in every case.
    int StopCamera() override {
        vc_.StopCamera();
        return 0;
    }
    void RunInMainProcess() override { vc_.RunInMainProcess(); }
    void InitVcPhgParam(PhgLibInitOptions& options) override { vc_.InitVcPhgParam(options); }
    void UpdateVcPhgParam(PhgLibInitOptions& options) override { vc_.UpdateVcPhgParam(options); }
    void LogFusionData(int kind, const void* data, int length) override {
        vc_.LogFusionData(kind, static_cast<const char*>(data), length);
    }
    void SetLastFusionGpstow(uint32_t gpsTowMs) override { vc_.SetLastFusionGpstow(gpsTowMs); }
    void SetWifiLostMsg() override { vc_.SetWifiLostMsg(); }

private:
    // Keep this above vc_. It is then built before vc_ and destroyed after it, so the pointer vc_
    // was given stays valid through the destructor of vc_.
    ControllerForVc controller_;
    CKorvanVc vc_;
};

// Forwards to static functions of CKorvanVc, so these calls work without a bridge object and
// without a controller.
class CameraLibraryStaticsAdapter final : public IVisionStatics {
public:
    long DelVcCurDebugFiles() override { return CKorvanVc::DelVcCurDebugFiles(); }
    std::string GetVcKeyframePath() override { return CKorvanVc::GetVcKeyframePath(); }
    void InformClearDisk() override { CKorvanVc::InformClearDisk(); }
    void InformRecordDiskFull() override { CKorvanVc::InformRecordDiskFull(); }
    bool IsVcRecording() override { return CKorvanVc::IsVcRecording(); }
};

}  // namespace

std::shared_ptr<IVisionBridge> MakeVisionBridge(CKorvanRTK& controller) {
    // The bridge keeps a reference to the controller, so the last shared pointer to it must be
    // gone before the controller is destroyed.
    return std::make_shared<VisionBridgeAdapter>(controller);
}

IVisionStatics* CameraLibraryStatics() {
    // Built on the first call, which the language makes thread-safe, and shared by later calls.
    // The caller gets a borrowed pointer and must not delete it.
    static CameraLibraryStaticsAdapter statics;
    return &statics;
}
