/*
 * Hands the menu's texts and the radio record in and out by value under one mutex, so a reader
 * keeps its own copy while another thread stores a new one.
 */
#include "menu_status.h"

#include "config/korvan_util.h"

void CMenuStatus::SetDeviceId(const std::string& id) {
    std::lock_guard lock(mutex_);
    deviceId_ = id;
}

std::string CMenuStatus::DeviceId() const {
    std::lock_guard lock(mutex_);
    return deviceId_;
}

void CMenuStatus::SetNewSwVer(const std::string& version) {
    std::lock_guard lock(mutex_);
    newSwVer_ = version;
}

std::string CMenuStatus::NewSwVer() const {
    std::lock_guard lock(mutex_);
    return newSwVer_;
}

std::string CMenuStatus::SysSwVer() {
    std::lock_guard lock(mutex_);
    if (!sysSwVerRead_) {
        sysSwVer_ = CKorvanUtil::GetSysSwVersion(nullptr, 0);
        while (!sysSwVer_.empty() && sysSwVer_.back() == '\n') {
            sysSwVer_.pop_back();
        }
        // Set even when the answer came back empty, so the query is not repeated.
        sysSwVerRead_ = true;
    }
    return sysSwVer_;
}

MenuRadioInfo CMenuStatus::Radio() const {
    std::lock_guard lock(mutex_);
    return radio_;
}
