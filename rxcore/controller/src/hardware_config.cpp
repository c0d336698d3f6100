// The hardware configuration taken from the device information: module
// types and the capabilities every later step consults.

#include "config/device_info_store.h"
#include "controller/korvan_rtk.h"
#include "hardware_rules.h"
#include "logging/logger_helper.h"

namespace hwrules {

// Every other value passes through unchanged, so 0 stays 0 and 8 stays 8, while 5 becomes 2.
int ControllerBoard(int board) { return board == 5 || board == 6 ? 2 : board; }

bool RadioFitted(int radioModule) { return radioModule >= 1 && radioModule <= 5; }

// One true condition is enough. Serial 1345 with year 9 fails both and gives false; serial 1346
// with year 9, or serial 1345 with year 0, gives true.
bool VoiceFitted(unsigned mfgSerial, unsigned inventYear) {
    constexpr unsigned kLastWithoutVoice = 1345;
    constexpr unsigned kYearWithoutVoice = 9;
    return mfgSerial > kLastWithoutVoice || inventYear < kYearWithoutVoice;
}

}  // namespace hwrules

int CKorvanRTK::initDeviceInfo() {
    std::shared_ptr<CDeviceInfoStore> deviceInfo;
    {
        // The check and the store run under one lock, so that two callers cannot each create a
        // store and replace the other's.
        ControllerLock lock(*this, "initDeviceInfo");
        deviceInfo = m_deviceInfo.load();
        if (!deviceInfo) {
            deviceInfo = std::make_shared<CDeviceInfoStore>();
            m_deviceInfo.store(deviceInfo);
        }
    }
    m_devModel = deviceInfo->DeviceModel();
    m_gnssBoard = hwrules::ControllerBoard(deviceInfo->GnssBoard());
    m_tiltStdMin = 0.012;
    m_tiltStdMax = 0.024;
    m_imuModule = deviceInfo->ImuModule();
    m_radioModule = deviceInfo->RadioModule();
    m_modemModule = deviceInfo->ModemModule();
    // Without an IMU module the tilt capability is cleared; with one it keeps the value it had
    // before this call, and only then is the calibration read.
    if (m_imuModule == 0) {
        m_hasTilt = 0;
    } else if (m_hasTilt) {
        TiltCalibData_tag calib{};
        deviceInfo->GetTiltCalibData(&calib);
        m_tiltCalib.Store(calib);
    }
    m_hasRadio = hwrules::RadioFitted(m_radioModule) ? 1 : 0;
    // The flag is only raised here: a false answer leaves m_hasVoice as it was.
    if (hwrules::VoiceFitted(deviceInfo->MfgSerial(), deviceInfo->InventYear())) {
        m_hasVoice = 1;
    }
    RTK_LOGD("_devmodel=%d, _gnssmode=%d _imumod=%d, _radiomod=%d, _modemmod=%d", m_devModel.load(), m_gnssBoard.load(),
             m_imuModule.load(), m_radioModule.load(), m_modemModule.load());
    RTK_LOGD("_vcsurveycap=%d, _vcsocap=%d", deviceInfo->GetVcSurvCap() ? 1 : 0,
             static_cast<int>(deviceInfo->GetVcSoCap()));
    return 0;
}
