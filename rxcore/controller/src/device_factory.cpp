// The program's device factory: the real objects of the libraries built so
// far. Objects of libraries that are not built yet come back null, which
// the controller treats like hardware the device does not have.

#include "controller/device_factory.h"

#include "fieldbook/hb_manager.h"
#include "net/net_server.h"
#include "net/ntrip_client.h"
#include "net/ntrip_server.h"
#include "web/web_intf.h"

namespace {

class DeviceFactory final : public IDeviceFactory {
public:
    std::shared_ptr<CGnssImp> CreateGnss(const std::string& /*dumpDir*/) override { return nullptr; }
    std::shared_ptr<CStaticRecd> CreateStaticRecd() override { return nullptr; }

    std::shared_ptr<CNtripClient> CreateNtripClient() override { return std::make_shared<CNtripClient>(); }
    std::shared_ptr<CNtripServer> CreateNtripServer() override { return std::make_shared<CNtripServer>(); }
    std::shared_ptr<CNetServer> CreateNetServer(const char* iface, unsigned short port, int kind) override {
        return std::make_shared<CNetServer>(iface, port, kind);
    }
    std::shared_ptr<CModemAdapter> CreateModem() override { return nullptr; }
    std::shared_ptr<CHttpClient> CreateHttpClient(const std::string& /*baseAddress*/) override { return nullptr; }
    CCmccSdk* GetCmccSdk() override { return nullptr; }

    CRadio* GetRadio(int /*model*/) override { return nullptr; }
    std::shared_ptr<CRtkSerial> CreateRtkSerial() override { return nullptr; }

    std::shared_ptr<CHbManager> CreateHbManager(const std::string& dumpDir) override {
        return std::make_shared<CHbManager>(dumpDir);
    }
    CWebIntf* GetWebIntf() override { return CWebIntf::GetWebIntf(); }

    std::shared_ptr<IImuDevice> CreateImuDevice() override { return nullptr; }
    std::shared_ptr<IImuCmdSender> CreateImuCmdSender(IImuDevice& /*device*/) override { return nullptr; }
    std::shared_ptr<ITiltCalc> CreateTiltCalc(const std::string& /*dumpDir*/, int /*phgMethod*/) override {
        return nullptr;
    }
    std::shared_ptr<IBubble> CreateBubble() override { return nullptr; }
    ITiltStatics* TiltStatics() override { return nullptr; }

    std::shared_ptr<CLedInterface> CreateLedAdapter() override { return nullptr; }
    std::shared_ptr<CBaseIo> CreateInput(const std::string& /*path*/) override { return nullptr; }
    std::shared_ptr<IMainUI> CreateMainUI(int /*language*/, int /*model*/) override { return nullptr; }
    std::shared_ptr<IAudioDev> CreateAudioDev(bool /*flag*/) override { return nullptr; }
    ITimeManager* GetTimeManager() override { return nullptr; }
    IPpsCounter* PpsCounter() override { return nullptr; }
    std::shared_ptr<IVisionBridge> CreateVisionBridge(CKorvanRTK& /*controller*/) override { return nullptr; }
    IVisionStatics* VisionStatics() override { return nullptr; }
};

}  // namespace

std::unique_ptr<IDeviceFactory> MakeDeviceFactory() { return std::make_unique<DeviceFactory>(); }
