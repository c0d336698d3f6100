#pragma once

#include <memory>
#include <string>

#include "controller/imu_devices.h"
#include "controller/panel_devices.h"
#include "controller/vision_bridge.h"

class CBaseIo;
class CCmccSdk;
class CGnssImp;
class CHbManager;
class CHttpClient;
class CKorvanRTK;
class CModemAdapter;
class CNetServer;
class CNtripClient;
class CNtripServer;
class CRadio;
class CRtkSerial;
class CStaticRecd;
class CWebIntf;

// Where the controller gets every device and link object it owns: the GNSS
// board, the recorder, the network, radio, field-book and web links, and the
// IMU, tilt, panel and camera devices behind their interfaces. The program
// uses MakeDeviceFactory(); tests hand in fakes. A null result means the
// object cannot be had; the controller then runs without it, as it does on a
// device that lacks the hardware.
class IDeviceFactory {
public:
    virtual ~IDeviceFactory() = default;

    // ---- GNSS board and raw-data recording ----
    // The board object; its data dumps go into dumpDir.
    virtual std::shared_ptr<CGnssImp> CreateGnss(const std::string& dumpDir) = 0;
    virtual std::shared_ptr<CStaticRecd> CreateStaticRecd() = 0;

    // ---- Network and cellular links ----
    virtual std::shared_ptr<CNtripClient> CreateNtripClient() = 0;
    virtual std::shared_ptr<CNtripServer> CreateNtripServer() = 0;
    // A listening server on an interface: kind CONNID_TCP_CAST or CONNID_NTRIP_CAST.
    virtual std::shared_ptr<CNetServer> CreateNetServer(const char* iface, unsigned short port, int kind) = 0;
    virtual std::shared_ptr<CModemAdapter> CreateModem() = 0;
    virtual std::shared_ptr<CHttpClient> CreateHttpClient(const std::string& baseAddress) = 0;
    // The process-wide CMCC correction-service wrapper.
    virtual CCmccSdk* GetCmccSdk() = 0;
    // The dotted address a link's host name resolves to, empty when it has
    // none: the system's resolver, which may take up to its own time-out.
    // Called on the look-up threads, several at once.
    virtual std::string ResolveHost(const std::string& name);

    // ---- Radio and serial correction output ----
    // The process-wide driver of a radio model (1..5); never deleted by the controller.
    virtual CRadio* GetRadio(int model) = 0;
    virtual std::shared_ptr<CRtkSerial> CreateRtkSerial() = 0;

    // ---- Field-book and web application links ----
    // The field-book link manager; its links dump into dumpDir.
    virtual std::shared_ptr<CHbManager> CreateHbManager(const std::string& dumpDir) = 0;
    // The process-wide web application channel; closed, never deleted, by the controller.
    virtual CWebIntf* GetWebIntf() = 0;

    // ---- IMU micro-controller, tilt calculation, bubble ----
    virtual std::shared_ptr<IImuDevice> CreateImuDevice() = 0;
    virtual std::shared_ptr<IImuCmdSender> CreateImuCmdSender(IImuDevice& device) = 0;
    virtual std::shared_ptr<ITiltCalc> CreateTiltCalc(const std::string& dumpDir, int phgMethod) = 0;
    virtual std::shared_ptr<IBubble> CreateBubble() = 0;
    virtual ITiltStatics* TiltStatics() = 0;

    // ---- Front panel, time and camera glue ----
    virtual std::shared_ptr<CLedInterface> CreateLedAdapter() = 0;
    // The power-key input device on an input-event device path.
    virtual std::shared_ptr<CBaseIo> CreateInput(const std::string& path) = 0;
    virtual std::shared_ptr<IMainUI> CreateMainUI(int language, int model) = 0;
    virtual std::shared_ptr<IAudioDev> CreateAudioDev(bool flag) = 0;
    // The process-wide time manager.
    virtual ITimeManager* GetTimeManager() = 0;
    virtual IPpsCounter* PpsCounter() = 0;
    virtual std::shared_ptr<IVisionBridge> CreateVisionBridge(CKorvanRTK& controller) = 0;
    virtual IVisionStatics* VisionStatics() = 0;
};

// The program's factory: the real object of every library built so far,
// null for the others.
std::unique_ptr<IDeviceFactory> MakeDeviceFactory();
