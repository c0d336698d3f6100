#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "panelui/menu_radio.h"

// The receiver status the controller feeds the menu from its threads while
// the menu draws: scalars as atomics, texts and the radio under a lock of
// their own (never the menu's drawing lock).
class CMenuStatus {
public:
    std::atomic<int> battery{0};
    std::atomic<int> sats{0};
    std::atomic<int> diskUsage{0};
    std::atomic<int> solStat{0};
    std::atomic<int> workMode{0};
    std::atomic<bool> staticOn{false};
    std::atomic<long> recdTime{0};
    std::array<std::atomic<int>, 6> satVis{};  // GPS, GLONASS, BeiDou, Galileo, SBAS, QZSS
    std::atomic<int> tilt{0};
    std::atomic<int> uhfRadio{1};
    std::atomic<int> voice{0};
    std::atomic<int> wifiByApp{0};
    std::atomic<int> gnssBoard{-1};

    void SetDeviceId(const std::string& id);
    std::string DeviceId() const;
    void SetNewSwVer(const std::string& version);
    std::string NewSwVer() const;
    // The system software version, read once and kept.
    std::string SysSwVer();

    MenuRadioInfo Radio() const;
    template <class Change>
    void ChangeRadio(Change&& change) {
        std::lock_guard lock(mutex_);
        change(radio_);
    }

private:
    mutable std::mutex mutex_;
    std::string deviceId_;
    std::string newSwVer_;
    std::string sysSwVer_;
    bool sysSwVerRead_ = false;
    MenuRadioInfo radio_;
};
