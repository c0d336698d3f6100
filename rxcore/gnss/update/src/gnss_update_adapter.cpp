/*
 * Sits between the board device and its updater, asking the device for its version text and serial
 * descriptor and passing them on. The bound device is static, so a mutex guards it, and callers
 * copy the pointer out before using it. Without an updater the calls return 0, false or -1.
 */
#include "gnss/gnss_update_adapter.h"

#include <utility>

#include "logging/logger_helper.h"

CGnssUpdateAdapter::CGnssUpdateAdapter(std::unique_ptr<CGnssUpdater> updater) : updater_(std::move(updater)) {}

CGnssUpdateAdapter::~CGnssUpdateAdapter() {
    std::lock_guard lock(deviceMutex_);
    router_ = nullptr;
    device_ = nullptr;
}

CGnssUpdateDevice* CGnssUpdateAdapter::Device() {
    std::lock_guard lock(deviceMutex_);
    return device_;
}

void CGnssUpdateAdapter::SetGnssDevice(CGnssUpdateDevice* device) {
    std::lock_guard lock(deviceMutex_);
    device_ = device;
    if (updater_) {
        // The lambda captures no adapter, so it can outlive this one; it looks the device up at
        // each reset and does nothing while none is bound.
        CGnssUpdater::SetGnssHwResetCallbackFunc([] {
            if (CGnssUpdateDevice* bound = Device()) {
                bound->HwReset();
            }
        });
    }
}

int CGnssUpdateAdapter::SetMsgRouter(CRouter* router) {
    std::lock_guard lock(deviceMutex_);
    router_ = router;
    return 0;
}

int CGnssUpdateAdapter::GetCurBuild() {
    if (!updater_) {
        return 0;
    }
    const int current = updater_->GetCurBuild();
    CGnssUpdateDevice* device = Device();
    // The package build here is the cached one, 0 until ReadPkgBuild has run. With board 50 and
    // package 60 the board is asked again; with 70 and 60 it is not.
    if (device != nullptr && (current < 1 || current < updater_->GetPkgBuild())) {
        std::string version;
        device->GetFwVer(version);
        if (!version.empty()) {
            RTK_LOGI("firmware: %s", version.c_str());
            updater_->SetCurBuild(version);
        }
    }
    return updater_->GetCurBuild();
}

int CGnssUpdateAdapter::GetPkgBuild() { return updater_ ? updater_->ReadPkgBuild() : 0; }

bool CGnssUpdateAdapter::CheckUpgrade() {
    if (!updater_) {
        return false;
    }
    // Called for its side effect: a board build still at 0 would make the updater's check answer
    // false.
    GetCurBuild();
    return updater_->CheckUpgrade();
}

int CGnssUpdateAdapter::Upgrade() {
    if (!updater_) {
        return -1;
    }
    CGnssUpdateDevice* device = Device();
    if (device == nullptr) {
        RTK_LOGE("GNSS firmware upgrade refused: no board device bound");
        return -1;
    }
    const bool wasReading = device->StopReading();
    const int result = updater_->Upgrade(device->GetHandle());
    device->RestoreReading(wasReading);
    return result;
}
