#pragma once

// The main program's in-memory image of the device information block: it
// loads one copy when constructed, hands out the identity of the unit, its
// hardware configuration and its calibration records, takes updates in
// memory and writes both copies back on FlushInfo.

#include <cstdint>
#include <mutex>
#include <string>

#include "config/devinfo_format.h"
#include "config/hw_config.h"

class CDeviceInfoStore {
public:
    // Loads the primary copy, or the backup copy when the primary's system
    // information is invalid; never fails (defaults stay when nothing valid
    // is found).
    CDeviceInfoStore();
    virtual ~CDeviceInfoStore();
    CDeviceInfoStore(const CDeviceInfoStore&) = delete;
    CDeviceInfoStore& operator=(const CDeviceInfoStore&) = delete;

    // Identity of the unit, read without the lock: the system information
    // does not change after start-up.
    const SysInfo_tag* GetSysInfo() const { return &image_.sysInfo; }
    std::string GetSerial() const;    // empty unless it starts with a letter or digit
    std::string GetProdNum() const;   // "null" unless it starts with a letter or digit
    unsigned MfgSerial() const;       // serial characters 6 to 10
    unsigned InventWeek() const;      // serial characters 4 and 5
    unsigned InventYear() const;      // serial character 3
    std::string GetDeviceID() const;  // serial characters 0-2 and 6-10; "00000000" without serial
    std::string GetHwInfo() const;    // "Unknown" when not set

    // Replaces the system information with a valid record; -1 for a null,
    // invalid or the store's own record.
    int SetSysInfo(const SysInfo_tag* info);

    // The configuration records. Updates repair an invalid record first (zero
    // it, write the magic); -1 for a null or the store's own record.
    const SysCfg_tag* GetSysCfg() const { return &image_.sysCfg; }
    bool CheckSysCfg() const;
    bool CheckSysCfg2() const;
    int UpdateSysCfg(const SysCfg_tag* cfg);
    int UpdateRadioFreqList(const RadioFreqList_tag* list);
    int UpdateTiltCalibData(const TiltCalibData_tag* calib);
    int GetTiltCalibData(TiltCalibData_tag* out) const;

    // Camera calibration sets: type 1 intrinsics (4 values), 2 distortion (5),
    // 3 extrinsics (16). An update copies at most the set's size; Get returns
    // the number of values copied, 0 for an unknown camera or type.
    int UpdateVisionPara(DevCamera_t camera, int type, const double* values, int count);
    int GetVisionPara(DevCamera_t camera, int type, double* out) const;

    // Writes the non-current copy, verifies every record read back, then the
    // other copy. 0 when both copies hold the records, -1 otherwise; a copy
    // that was valid before stays valid until a newer one is verified.
    int FlushInfo();

    // Hardware configuration decoded from the part number.
    int DeviceType() const { return 0; }  // no variant sets it
    int DeviceVendor() const { return hw_.deviceVendor; }
    int DeviceModel() const { return hw_.deviceModel; }
    int ModemModule() const { return hw_.modemModule; }
    int RadioModule() const { return hw_.radioModule; }
    int RadioSBaud() const { return hw_.radioSBaud; }
    int GnssBoard() const { return hw_.gnssBoard; }
    int ImuModule() const { return hw_.imuModule; }
    std::uint32_t GetVcSoCap() const { return hw_.vcCap.stakeout; }
    bool GetVcSurvCap() const { return hw_.vcCap.survey; }
    int LangCode() const { return 0; }  // no language preset

    // Decodes the hardware configuration from a system information record;
    // a null record changes nothing. Always 0.
    int extractSysInfo(const SysInfo_tag* info);
    // Sets the camera capabilities from a product code.
    void SetVcCapInfo(int productCode);

private:
    bool loadAllInfo(int copy);
    // Under recordsMutex_: copies source over the part of the system
    // configuration that select picks, after repairing an invalid record.
    template <typename Record, typename Select>
    int updateSysCfg(const Record* source, Select select);

    int currentCopy_ = devinfo::kPrimaryCopy;  // the copy loaded or last verified
    HwConfig hw_;
    devinfo::Image image_{};
    mutable std::mutex recordsMutex_;  // the in-memory records
    std::mutex flushMutex_;            // one flush at a time, and currentCopy_
};
