#pragma once

// What the radio tests share: a sandbox root with the radio's GPIO lines and
// configuration directory, a driver with the base's behaviour and a settable
// throughput, and correction messages.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "iobase/cutil.h"
#include "iobase/data_msg.h"
#include "iobase/rtk_types.h"
#include "iobase/uart.h"
#include "radio/radio.h"
#include "taskkit/unique_fd.h"
#include "testkit/pty_pair.h"
#include "testkit/rtcm3_msm_frame.h"
#include "testkit/temp_dir.h"

namespace radio_test {

using namespace std::chrono_literals;

inline constexpr const char* kConfigDir = "/data/misc/korvan";
inline constexpr double kBuiltIn[] = {457.55, 458.05, 458.55, 459.05, 459.55, 460.55, 461.55, 462.55, 463.55, 464.55};

// A sandbox root whose sysfs has the radio's two GPIO lines and whose
// configuration directory exists.
class RadioRoot : public testkit::SysRoot {
public:
    RadioRoot() {
        for (int line : {CRadio::kPowerLine, CRadio::kModeLine}) {
            const std::string dir = "/sys/class/gpio/gpio" + std::to_string(line);
            testkit::WriteFile(at(dir + "/direction"), "");
            testkit::WriteFile(at(dir + "/value"), "");
        }
        std::filesystem::create_directories(at(kConfigDir));
    }
    // The line's level as the radio left it: 0, 1, or -1 never set.
    int Line(int line) const {
        const std::string value = testkit::ReadFile(at("/sys/class/gpio/gpio" + std::to_string(line) + "/value"));
        return value.empty() ? -1 : value[0] - '0';
    }
    std::filesystem::path ConfigFile(const std::string& name) const { return at(std::string(kConfigDir) + "/" + name); }
};

// The base radio with a built-in channel table in 410-470 MHz, the two mode
// switches as flag changes and a chosen throughput.
class TestRadio : public CRadio {
public:
    explicit TestRadio(int maxSpeed = 500) : _speed(maxSpeed) {
        _minfreq = 410.0;
        _maxfreq = 470.0;
        initFreqList();
    }
    ~TestRadio() override { StopTimerSteps(); }

    void initFreqList() override { AssembleFreqList(kBuiltIn); }
    void SetCfgMode() override { _cfgmode = 1; }
    void SetDataMode() override { _cfgmode = 0; }
    int MaxSpeed() override { return _speed; }

    void SetMaxSpeed(int speed) { _speed = speed; }
    int CfgMode() const { return _cfgmode; }

private:
    std::atomic<int> _speed;
};

// A serial channel on the pseudo-terminal line, opened.
inline CUart* OpenUart(const testkit::PtyPair& line) {
    auto* uart = new CUart(line.slavePath());
    uart->SetName("RADIO");
    uart->Open();
    return uart;
}

inline std::shared_ptr<CDataMsg> Message(const std::string& bytes) {
    return std::make_shared<CDataMsg>(bytes.data(), static_cast<int>(bytes.size()), DATA_TYPE_RTCM3, 0, 0);
}

// `count` bytes of one letter.
inline std::shared_ptr<CDataMsg> Filler(size_t count, char letter = 'x') { return Message(std::string(count, letter)); }

inline std::shared_ptr<CDataMsg> Msm(int msgNo, double tow, size_t size) {
    return Message(testkit::Rtcm3MsmFrame(msgNo, tow, size));
}

// Polls the condition until it holds or the time-out passes.
template <class Condition>
bool WaitUntil(Condition&& condition, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

}  // namespace radio_test
