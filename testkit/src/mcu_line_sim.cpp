/*
 * Simulates a microcontroller whose application and bootloader take turns on one serial line.
 * Writes to the power line reach OnGpio, and the bootloader's go command reaches OnGo; both end in
 * Switch, which sets the mode and gives the line to the matching simulator. The mutex guards the
 * mode, the start count and the callbacks, which are copied out and called without it.
 */
#include "testkit/mcu_line_sim.h"

#include <fstream>

namespace testkit {

namespace {

constexpr int kApplicationHolder = 1;
constexpr int kBootloaderHolder = 2;

int HolderOf(McuLineSim::Mode mode) {
    switch (mode) {
        case McuLineSim::Mode::kApplication:
            return kApplicationHolder;
        case McuLineSim::Mode::kBootloader:
            return kBootloaderHolder;
        case McuLineSim::Mode::kDown:
            break;
    }
    return SharedLine::kNobody;
}

std::filesystem::path ValueFile(const std::filesystem::path& root, int line) {
    return root / "sys/class/gpio" / ("gpio" + std::to_string(line)) / "value";
}

}  // namespace

McuLineSim::McuLineSim(PtyPair& line, const std::filesystem::path& sysRoot, Options options)
    : bootSelectFile_(ValueFile(sysRoot, kBootSelectLine)),
      versionAfterFlash_(options.versionAfterFlash),
      line_(std::make_shared<SharedLine>(line.master())),
      application_(std::make_unique<McuSim>(line_, kApplicationHolder, options.application)),
      bootloader_(std::make_unique<Stm32BootSim>(line_, kBootloaderHolder, options.bootloader)) {
    bootloader_->OnGo([this](uint32_t) { OnGo(); });
    // Created after both simulators, because its callback may switch between them.
    watch_ = std::make_unique<GpioWatch>(sysRoot, std::vector<int>{kPowerLine, kBootSelectLine, kUpgradeLine},
                                         [this](const GpioWatch::Write& write) { OnGpio(write); });
    Switch(options.startInBootloader ? Mode::kBootloader : Mode::kApplication);
}

McuLineSim::~McuLineSim() {
    // Ends the watching thread first, so that no GPIO write can switch the mode during the rest of
    // the teardown.
    watch_.reset();
    line_->Stop();
}

McuLineSim::Mode McuLineSim::mode() const {
    const std::lock_guard lock(mutex_);
    return mode_;
}

bool McuLineSim::WaitForMode(Mode mode, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return mode_ == mode; });
}

int McuLineSim::Starts() const {
    const std::lock_guard lock(mutex_);
    return starts_;
}

void McuLineSim::OnFlashed(std::function<void(const std::string&)> onFlashed) {
    const std::lock_guard lock(mutex_);
    onFlashed_ = std::move(onFlashed);
}

void McuLineSim::OnMode(std::function<void(Mode)> onMode) {
    const std::lock_guard lock(mutex_);
    onMode_ = std::move(onMode);
}

void McuLineSim::OnGpio(const GpioWatch::Write& write) {
    // Writes to the other lines change nothing by themselves; boot select matters only when power
    // comes on.
    if (write.line != kPowerLine) {
        return;
    }
    if (write.value == 0) {
        Switch(Mode::kDown);
        return;
    }
    if (write.value == 1) {
        std::ifstream bootSelect(bootSelectFile_);
        // Stays '0' if nothing can be read, which starts the application.
        char level = '0';
        bootSelect >> level;
        Switch(level == '1' ? Mode::kBootloader : Mode::kApplication);
    }
}

void McuLineSim::OnGo() {
    if (versionAfterFlash_) {
        // Set before the switch, so that the application has its new version when it gets the
        // line.
        application_->SetVersion(*versionAfterFlash_);
    }
    std::function<void(const std::string&)> onFlashed;
    {
        const std::lock_guard lock(mutex_);
        onFlashed = onFlashed_;
    }
    if (onFlashed) {
        onFlashed(bootloader_->Programmed());
    }
    Switch(Mode::kApplication);
}

void McuLineSim::Switch(Mode mode) {
    std::function<void(Mode)> onMode;
    {
        const std::lock_guard lock(mutex_);
        mode_ = mode;
        // Counts starts of either program: going down adds 0, and a repeated power-on write adds
        // another 1.
        starts_ += mode == Mode::kDown ? 0 : 1;
        onMode = onMode_;
        // Done under the same lock as the mode, so that the line's holder and mode_ change in the
        // same order when two threads switch.
        line_->Give(HolderOf(mode));
    }
    changed_.notify_all();
    if (onMode) {
        onMode(mode);
    }
}

}  // namespace testkit
