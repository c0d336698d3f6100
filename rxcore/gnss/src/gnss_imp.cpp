/*
 * Ties one GNSS board to the generic base class: it drives the power and reset lines and creates
 * the commander, sender and updater for a board number. CreateCmder keeps a reference to the
 * sender it gives to the commander, so answer text and stop requests that arrive here reach the
 * queue and the flag that a running command waits on. The hardware methods hold Lock() through
 * their pauses, while the sender pointer has a mutex of its own.
 */
#include "gnss/gnss_imp.h"

#include <span>
#include <thread>
#include <utility>

#include "gnss/gnss_board.h"
#include "gnss/gnss_creater.h"
#include "iobase/cutil.h"
#include "logging/logger_helper.h"

namespace {

using namespace std::chrono_literals;

// One line level and the pause after it.
struct GpioStep {
    int line;
    int value;
    std::chrono::milliseconds pause;
};

constexpr GpioStep kInitSteps[] = {{CGnssImp::kPowerLine, 1, 20ms}};
// Holds the line low for 100 ms, then releases it; the steps must stay in this order.
constexpr GpioStep kResetSteps[] = {{CGnssImp::kResetLine, 0, 100ms}, {CGnssImp::kResetLine, 1, 0ms}};
// Reset goes low before the power is cut, and 20 ms pass after each step.
constexpr GpioStep kDownSteps[] = {{CGnssImp::kResetLine, 0, 20ms}, {CGnssImp::kPowerLine, 0, 20ms}};

// A line to check, the log line when it reads low, and the pause after.
struct GpioCheck {
    int line;
    const char* lowText;
    std::chrono::milliseconds pause;
};

constexpr GpioCheck kPowerCheck = {CGnssImp::kPowerLine, "GPIO_GNSS_PWR LOW", 20ms};
constexpr GpioCheck kResetCheck = {CGnssImp::kResetLine, "GPIO_GNSS_RST LOW", 20ms};

// Runs the steps in table order and returns after the last pause, so kDownSteps takes at least 40
// ms.
int Drive(const char* what, std::span<const GpioStep> steps) {
    RTK_LOGD("%s", what);
    for (const GpioStep& step : steps) {
        CUtil::GpioSetVal(step.line, step.value);
        std::this_thread::sleep_for(step.pause);
    }
    return 0;
}

// True when the line read low.
bool ReadsLow(const GpioCheck& check) {
    const bool low = CUtil::GpioGetVal(check.line) == 0;
    if (low) {
        RTK_LOGE("%s", check.lowText);
    }
    std::this_thread::sleep_for(check.pause);
    return low;
}

GnssBaseModeParam BaseRecord(int format, int fixed, double lat, double lon, double height, double antennaHeight,
                             int level, int posRef) {
    GnssBaseModeParam param;
    param.format = format;
    param.fixed = fixed;
    param.latitude = lat;
    param.longitude = lon;
    param.height = height;
    param.antennaHeight = antennaHeight;
    param.level = level;
    param.antPosRef = posRef;
    param.antennaName = "ADVNULLANTENNA";
    // CKvsCmder uses an offset of 0 for this antenna name, so 64.25 does not lower the base height
    // there.
    param.antennaOffset = 64.25;
    return param;
}

}  // namespace

CGnssImp::CGnssImp(const std::string& dumpDirectory, GnssSendTunables send)
    : CGnssBase(dumpDirectory), sendTunables_(send) {}

CGnssImp::~CGnssImp() = default;

int CGnssImp::HwInit() {
    const auto lock = Lock();
    return Drive("GNSS Board Hardware Init.", kInitSteps);
}

int CGnssImp::HwReset() {
    const auto lock = Lock();
    return Drive("GNSS Board Hardware Reset.", kResetSteps);
}

int CGnssImp::HwDown() {
    const auto lock = Lock();
    return Drive("GNSS Board Hardware Shutdown.", kDownSteps);
}

// Only a low power line gives 1; a low reset line is logged but leaves the result at 0.
int CGnssImp::HwCheck() {
    const auto lock = Lock();
    RTK_LOGD("GNSS Board Hardware Check.");
    const bool powerLow = ReadsLow(kPowerCheck);
    ReadsLow(kResetCheck);
    return powerLow ? 1 : 0;
}

int CGnssImp::GetHandle() { return DataHandle(); }

// Hands out a copy of the pointer, so the sender stays alive for the caller even if CreateCmder
// replaces it meanwhile.
std::shared_ptr<CGnssCmdSenderImp> CGnssImp::Sender() const {
    const std::lock_guard lock(senderMutex_);
    return sender_;
}

CGnssCmder* CGnssImp::CreateCmder(int board, int /*onboardEngine*/) {
    auto sender = std::make_shared<CGnssCmdSenderImp>(board, sendTunables_);
    {
        const std::lock_guard lock(senderMutex_);
        sender_ = sender;
    }
    return CGnssCreater::CreateGnssCmder(TransBoadType(board), sender);
}

CGnssUpdateAdapter* CGnssImp::CreateUpdater(int board) { return CreateBoardUpdater(board); }

int CGnssImp::SetBaseMode(int format, int fixed, double lat, double lon, double height, double antennaHeight, int level,
                          int posRef) {
    return SetBaseMode(BaseRecord(format, fixed, lat, lon, height, antennaHeight, level, posRef));
}

// Module 5 selects port 3; any other number selects port 2.
int CGnssImp::SetImuMode(bool on, int imuModule) {
    constexpr int kImuModuleOnCom3 = 5;
    return SetImuPort(on, imuModule == kImuModuleOnCom3 ? 3 : 2);
}

void CGnssImp::SendCmdRspMsg(const char* text, unsigned len) {
    if (const auto sender = Sender()) {
        sender->SendRspMsg(text, len);
    }
}

void CGnssImp::StopSend(bool stop) {
    if (const auto sender = Sender()) {
        sender->SetSendStop(stop);
    }
}
