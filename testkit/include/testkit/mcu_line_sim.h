#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testkit/gpio_watch.h"
#include "testkit/mcu_sim.h"
#include "testkit/pty_pair.h"
#include "testkit/stm32_boot_sim.h"

namespace testkit {

struct McuLineOptions {
    McuSimOptions application;
    Stm32BootKnobs bootloader;
    // The application's version once a flashing run ended with GO; unset:
    // the version stays.
    std::optional<uint32_t> versionAfterFlash;
    bool startInBootloader = false;  // else the application runs at start
};

// The IMU micro-controller on one serial line as the board wires it: the
// application (McuSim) and the ROM bootloader (Stm32BootSim) take turns on
// the line, switched by the sysfs GPIO lines of a sandbox root. Line 386
// rising starts the part: into its bootloader when line 483 reads 1, else
// into its application; 386 at 0 holds it down (nothing answers). A GO from
// the bootloader starts the application too.
class McuLineSim {
public:
    static constexpr int kPowerLine = 386;
    static constexpr int kBootSelectLine = 483;
    static constexpr int kUpgradeLine = 485;

    enum class Mode { kDown, kApplication, kBootloader };

    using Options = McuLineOptions;

    // Creates the three GPIO lines' sysfs files under the root.
    McuLineSim(PtyPair& line, const std::filesystem::path& sysRoot, Options options = {});
    ~McuLineSim();
    McuLineSim(const McuLineSim&) = delete;
    McuLineSim& operator=(const McuLineSim&) = delete;

    McuSim& application() { return *application_; }
    Stm32BootSim& bootloader() { return *bootloader_; }

    Mode mode() const;
    bool WaitForMode(Mode mode, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // How many times the part was started (into either).
    int Starts() const;
    // The writes seen on the three lines, in order.
    std::vector<GpioWatch::Write> GpioWrites() const { return watch_->Writes(); }
    // Called on a simulator thread with the programmed flash after each GO.
    void OnFlashed(std::function<void(const std::string& image)> onFlashed);
    // Called with each change of mode.
    void OnMode(std::function<void(Mode)> onMode);

private:
    void OnGpio(const GpioWatch::Write& write);
    void OnGo();
    void Switch(Mode mode);

    const std::filesystem::path bootSelectFile_;
    const std::optional<uint32_t> versionAfterFlash_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Mode mode_ = Mode::kDown;
    int starts_ = 0;
    std::function<void(const std::string&)> onFlashed_;
    std::function<void(Mode)> onMode_;

    // The threads that call back into the members above go first.
    std::shared_ptr<SharedLine> line_;
    std::unique_ptr<McuSim> application_;
    std::unique_ptr<Stm32BootSim> bootloader_;
    std::unique_ptr<GpioWatch> watch_;
};

}  // namespace testkit
