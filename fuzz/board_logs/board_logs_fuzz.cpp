// Bytes from the GNSS board's data port into the controller's handlers of
// binary logs, Unicore logs, the maker's frames and NMEA: once through the
// stream parser (which keeps what carries a valid CRC) and once cut at every
// sync as messages of their own, so that logs of any length and content
// reach the handlers. The first byte picks the work mode, the board family
// and the field-book format. The handlers must not crash nor read past a
// log; the sanitizers see every byte read.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include "controller/korvan_rtk.h"
#include "controller/panel_devices.h"
#include "controller_test/controller_probe.h"
#include "fuzz_check.h"
#include "iobase/frame_msg.h"
#include "iobase/kvns_parser.h"
#include "iobase/logb_msg.h"
#include "iobase/nmea_msg.h"
#include "logging/logger_helper.h"

namespace {

// A PPS counter that ticks a second per reading pair.
class TickingPps : public IPpsCounter {
public:
    int64_t GetCurrSysCounter() const override { return now_ += 1000000; }
    int64_t GetSysCounterWhenLastPpsArrived() const override { return now_ - 100000; }

private:
    mutable int64_t now_ = 5000000000;
};

// Only the time synchronisation's counter; every device is absent.
class Factory : public IDeviceFactory {
public:
    std::shared_ptr<CGnssImp> CreateGnss(const std::string&) override { return nullptr; }
    std::shared_ptr<CStaticRecd> CreateStaticRecd() override { return nullptr; }
    std::shared_ptr<CNtripClient> CreateNtripClient() override { return nullptr; }
    std::shared_ptr<CNtripServer> CreateNtripServer() override { return nullptr; }
    std::shared_ptr<CNetServer> CreateNetServer(const char*, unsigned short, int) override { return nullptr; }
    std::shared_ptr<CModemAdapter> CreateModem() override { return nullptr; }
    std::shared_ptr<CHttpClient> CreateHttpClient(const std::string&) override { return nullptr; }
    CCmccSdk* GetCmccSdk() override { return nullptr; }
    CRadio* GetRadio(int) override { return nullptr; }
    std::shared_ptr<CRtkSerial> CreateRtkSerial() override { return nullptr; }
    std::shared_ptr<CHbManager> CreateHbManager(const std::string&) override { return nullptr; }
    CWebIntf* GetWebIntf() override { return nullptr; }
    std::shared_ptr<IImuDevice> CreateImuDevice() override { return nullptr; }
    std::shared_ptr<IImuCmdSender> CreateImuCmdSender(IImuDevice&) override { return nullptr; }
    std::shared_ptr<ITiltCalc> CreateTiltCalc(const std::string&, int) override { return nullptr; }
    std::shared_ptr<IBubble> CreateBubble() override { return nullptr; }
    ITiltStatics* TiltStatics() override { return nullptr; }
    std::shared_ptr<CLedInterface> CreateLedAdapter() override { return nullptr; }
    std::shared_ptr<CBaseIo> CreateInput(const std::string&) override { return nullptr; }
    std::shared_ptr<IMainUI> CreateMainUI(int, int) override { return nullptr; }
    std::shared_ptr<IAudioDev> CreateAudioDev(bool) override { return nullptr; }
    ITimeManager* GetTimeManager() override { return nullptr; }
    IPpsCounter* PpsCounter() override { return &pps_; }
    std::shared_ptr<IVisionBridge> CreateVisionBridge(CKorvanRTK&) override { return nullptr; }
    IVisionStatics* VisionStatics() override { return nullptr; }

private:
    TickingPps pps_;
};

struct Receiver {
    logger_helper logger{"RTK_LOG"};
    CKorvanRTK controller{std::make_unique<Factory>()};
    ControllerProbe probe{controller};

    Receiver() {
        char root[] = "/tmp/fuzz_board_logs.XXXXXX";
        fuzz::Require(mkdtemp(root) != nullptr);
        setenv("RX_SYSROOT", root, 1);
        std::atexit([] { std::filesystem::remove_all(std::getenv("RX_SYSROOT")); });
        logger.Init(nullptr, 0, 0, logger_helper::OUT_SYNC, logger_helper::OUT_CONSOLE, logger_helper::OUT_OFF);
    }
};

// Each piece of the input from one sync to the next as a message of the
// sync's kind, NMEA from each "$".
void HandlePieces(ControllerProbe& probe, std::string_view bytes) {
    auto starts = [](std::string_view rest) { return rest.starts_with("\xAA\x44") || rest.starts_with('$'); };
    for (size_t at = 0; at < bytes.size();) {
        size_t next = at + 1;
        while (next < bytes.size() && !starts(bytes.substr(next))) {
            ++next;
        }
        const std::string_view piece = bytes.substr(at, next - at);
        const int length = static_cast<int>(piece.size());
        if (piece.starts_with("\xAA\x44\x12")) {
            auto log = std::make_shared<CLogbMsg>(piece.data(), length, DEVT_GNSS);
            log->SetSrc(DEVT_GNSS);
            probe.msgHandler(log);
            probe.procLogbRange(log);
            probe.procLogbSatvisAll(log);
        } else if (piece.starts_with("\xAA\x44\xB5")) {
            probe.msgHandler(std::make_shared<CUncbMsg>(piece.data(), length, DEVT_GNSS));
        } else if (piece.starts_with("\xAA\x44\xCC")) {
            probe.msgHandler(std::make_shared<CKorvanMsg>(piece.data(), length, DEVT_GNSS));
        } else if (piece.starts_with('$')) {
            probe.msgHandler(std::make_shared<CNmeaMsg>(piece.data(), length, DEVT_GNSS));
        }
        at = next;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Receiver receiver;
    if (size < 1) {
        return 0;
    }
    ControllerProbe& probe = receiver.probe;
    const uint8_t options = data[0];
    constexpr int kBoards[] = {0, 1, 8, 9};
    probe.workMode() = options & 0x03;
    probe.gnssBoard() = kBoards[(options >> 2) & 0x03];
    probe.hbProtocol2() = (options >> 4) & 1;
    probe.adjustPos() = (options >> 5) & 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    CKvnsParser parser(DEVT_GNSS);
    parser.PutData(bytes.data(), static_cast<int>(bytes.size()));
    while (auto msg = parser.GetMsg()) {
        probe.msgHandler(std::move(msg));
    }
    HandlePieces(probe, bytes);
    probe.refreshSatsInfo();
    return 0;
}
