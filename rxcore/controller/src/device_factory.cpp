// The program's device factory: the real objects of the libraries built so
// far. The vision bridge comes back null until its library exists; the
// controller treats that like hardware the device does not have.

#include "controller/device_factory.h"

#include "controller/panel_adapters.h"
#include "controller/vision_adapters.h"
#include "fieldbook/hb_manager.h"
#include "gnss/gnss_imp.h"
#include "gnss/static_recd.h"
#include "imu_adapters.h"
#include "iobase/tcp_address.h"
#include "net/cmcc_sdk.h"
#include "net/http_client.h"
#include "net/modem_adapter.h"
#include "net/net_server.h"
#include "net/ntrip_client.h"
#include "net/ntrip_server.h"
#include "panel/input.h"
#include "panel/led_adapter.h"
#include "panel/time_manager.h"
#include "panelui/audio_dev.h"
#include "panelui/main_ui.h"
#include "radio/radio_factory.h"
#include "radio/rtk_serial.h"
#include "web/web_intf.h"

namespace {

// Builds the controller's device and service objects behind one interface, so code holding an
// IDeviceFactory need not name the adapters chosen here. The Create methods return shared_ptr, so
// those objects last as long as someone holds them; the Get methods and the tilt, PPS and vision
// accessors return raw pointers instead. The PPS counter is the one object stored in the factory
// itself. The class is local to this file, so other code obtains it through MakeDeviceFactory.
class DeviceFactory final : public IDeviceFactory {
public:
    std::shared_ptr<CGnssImp> CreateGnss(const std::string& dumpDir) override {
        return std::make_shared<CGnssImp>(dumpDir);
    }
    std::shared_ptr<CStaticRecd> CreateStaticRecd() override { return std::make_shared<CStaticRecd>(); }

    std::shared_ptr<CNtripClient> CreateNtripClient() override { return std::make_shared<CNtripClient>(); }
    std::shared_ptr<CNtripServer> CreateNtripServer() override { return std::make_shared<CNtripServer>(); }
    std::shared_ptr<CNetServer> CreateNetServer(const char* iface, unsigned short port, int kind) override {
        return std::make_shared<CNetServer>(iface, port, kind);
    }
    std::shared_ptr<CModemAdapter> CreateModem() override { return std::make_shared<CModemAdapter>(); }
    // Every request names its own absolute URL: the client keeps no base.
    std::shared_ptr<CHttpClient> CreateHttpClient(const std::string& /*baseAddress*/) override {
        return std::make_shared<CHttpClient>();
    }
    CCmccSdk* GetCmccSdk() override { return CCmccSdk::GetCmccSdk(); }

    CRadio* GetRadio(int model) override { return CRadioFactory::GetRadio(model); }
    std::shared_ptr<CRtkSerial> CreateRtkSerial() override { return std::make_shared<CRtkSerial>(); }

    std::shared_ptr<CHbManager> CreateHbManager(const std::string& dumpDir) override {
        return std::make_shared<CHbManager>(dumpDir);
    }
    CWebIntf* GetWebIntf() override { return CWebIntf::GetWebIntf(); }

    std::shared_ptr<IImuDevice> CreateImuDevice() override { return imuglue::MakeImuDevice(); }
    // The device comes in as a plain reference, which carries no share of its ownership: the
    // caller must have created it first and must keep its own shared_ptr.
    std::shared_ptr<IImuCmdSender> CreateImuCmdSender(IImuDevice& device) override {
        return imuglue::MakeImuCmdSender(device);
    }
    std::shared_ptr<ITiltCalc> CreateTiltCalc(const std::string& dumpDir, int phgMethod) override {
        return imuglue::MakeTiltCalc(dumpDir, phgMethod);
    }
    std::shared_ptr<IBubble> CreateBubble() override { return imuglue::MakeBubble(); }
    ITiltStatics* TiltStatics() override { return &imuglue::TiltStatics(); }

    std::shared_ptr<CLedInterface> CreateLedAdapter() override { return std::make_shared<CLedAdapter>(); }
    std::shared_ptr<CBaseIo> CreateInput(const std::string& path) override { return std::make_shared<CInput>(path); }
    // The adapter receives the CMainUI through a unique_ptr, so ownership passes to it and the
    // caller manages a single object. CreateAudioDev follows the same pattern.
    std::shared_ptr<IMainUI> CreateMainUI(int language, int model) override {
        return std::make_shared<MainUIAdapter>(std::make_unique<CMainUI>(language, model));
    }
    std::shared_ptr<IAudioDev> CreateAudioDev(bool flag) override {
        return std::make_shared<AudioDevAdapter>(std::make_unique<CAudioDev>(flag));
    }
    ITimeManager* GetTimeManager() override {
        // Built on the first call and then kept until the program ends, so GetInstance is called
        // once and every factory returns the same adapter. The language makes this first
        // construction safe when several threads call at once.
        static TimeManagerAdapter timeManager(*CTimeManager::GetInstance());
        return &timeManager;
    }
    // Points into this factory, so it is never null here but becomes invalid when the factory is
    // destroyed. TimeSyncProcGpstow fetches it anew on each call.
    IPpsCounter* PpsCounter() override { return &ppsCounter_; }
    std::shared_ptr<IVisionBridge> CreateVisionBridge(CKorvanRTK& controller) override {
        return MakeVisionBridge(controller);
    }
    IVisionStatics* VisionStatics() override { return CameraLibraryStatics(); }

private:
    HalPpsCounter ppsCounter_;
};

}  // namespace

// DeviceFactory does not override this, so a lookup through it ends here.
std::string IDeviceFactory::ResolveHost(const std::string& name) { return TcpServerAddress(name); }

std::unique_ptr<IDeviceFactory> MakeDeviceFactory() { return std::make_unique<DeviceFactory>(); }
