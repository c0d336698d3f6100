/*
 * Runs the serial link to the IMU's micro-controller: it parses incoming bytes, routes the
 * messages and upgrades the firmware when a newer package is found. Dispatch learns the running
 * version from data packets, and repeated ImuChkUpd calls use it to decide on an upgrade. The two
 * meet in _upgradeState: the first successful open moves -1 to 1, polls count up to 30, a learned
 * version jumps straight to 30, and 0 means the check is over.
 */
#include "imu/imu_murata.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <optional>
#include <thread>

#include "imu/mcu_link.h"
#include "imu/tilt_parser.h"
#include "iobase/cutil.h"
#include "iobase/data_msg.h"
#include "iobase/router.h"
#include "iobase/rtk_types.h"
#include "logging/logger_helper.h"
#include "logging/sys_path.h"

namespace {

constexpr unsigned kParserBufferSize = 8192;
constexpr int kVersionKnownState = 30;
constexpr int kDumpDirMode = 0776;
constexpr char kPackageSuffix[] = ".bin";
constexpr char kDumpSwitch[] = "LOG_IMU_IO_SWITCH";

// Where the data packets carry the MCU's firmware version (u16).
struct VersionField {
    int dataType;
    size_t offset;
};

constexpr VersionField kVersionFields[] = {
    {DATA_TYPE_FUSION, offsetof(FusionData_tag, fw_ver)},
    {DATA_TYPE_MCU_ACC, offsetof(MurataAccData_t, fwVersion)},
    {DATA_TYPE_IMU_RAW, offsetof(McuRawHead_t, fwVersion)},
    {DATA_TYPE_GNSS_RAW, offsetof(McuRawHead_t, fwVersion)},
};

// These two kinds go through SendData, without a source id and without the version lookup.
bool HandedOverAtOnce(int dataType) { return dataType == DATA_TYPE_MCU_GNSS_RSP || dataType == DATA_TYPE_MCU_VERSION; }

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The switch's value when it is a whole decimal number.
std::optional<long> DumpSwitch() {
    const char* text = std::getenv(kDumpSwitch);
    if (text == nullptr) {
        return std::nullopt;
    }
    long value = 0;
    const char* end = text + std::strlen(text);
    const auto [parsed, error] = std::from_chars(text, end, value);
    // The whole text must be the number: "1x", " 1" and an overflowing value all fail. They yield
    // 0, which logDump refuses just as it does an unset switch.
    if (error != std::errc{} || parsed != end || parsed == text) {
        RTK_LOGW("%s is not a decimal number: \"%s\", no IMU traffic dump", kDumpSwitch, text);
        return 0;
    }
    return value;
}

std::string DumpFileName(const std::string& dir) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char name[64];
    std::snprintf(name, sizeof name, "/IMUDATA_IO_%04d%02d%02d_%02d%02d%02d.bin", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return dir + name;
}

}  // namespace

CImuMurata::CImuMurata(const MurataInitData& init, const ImuTunables& tunables)
    : CUart(rx::SysPath(init.devPath)),
      _tunables(tunables),
      _imuType(init.imuType),
      _devicePath(rx::SysPath(init.devPath)),
      _updateDir(rx::SysPath(init.updateDir)) {
    SetSpeed(init.baud);
    SetName("Murata");
    MsgParser(new CTiltParser(init.framed, DEVT_IMU, kParserBufferSize));
}

CImuMurata::~CImuMurata() { RemoveFromIoList(); }

int CImuMurata::Open() {
    const int result = CUart::Open();
    int expected = -1;
    if (result == 0) {
        // Only a state of -1 changes, so reopening the port after an upgrade does not restart the
        // check.
        _upgradeState.compare_exchange_strong(expected, 1);
    }
    RTK_LOGD("murata device opened, fd=%d, murata_update=%d", GetHandle(), _upgradeState.load());
    return result;
}

void CImuMurata::MsgRouter(CRouter* router) {
    CUart::MsgRouter(router);
    if (CParser* parser = MsgParser()) {
        // Dispatch pulls the messages out of the parser and routes them itself, so the parser is
        // left without a router.
        parser->MsgRouter(nullptr);
    }
}

int CImuMurata::Dispatch(const char* data, int length) {
    if (data == nullptr || length < 1) {
        return -1;
    }
    CParser* parser = MsgParser();
    if (parser == nullptr) {
        return CUart::Dispatch(data, length);
    }
    parser->PutData(data, length);
    CRouter* router = MsgRouter();
    // One chunk can complete several messages, or none. Without a router they are still taken out
    // and discarded, so they do not pile up in the parser.
    while (std::shared_ptr<CMsg> msg = parser->GetMsg()) {
        if (router == nullptr) {
            continue;
        }
        if (msg->MsgType() == MSG_TYPE_DATA) {
            auto dataMsg = std::static_pointer_cast<CDataMsg>(msg);
            if (HandedOverAtOnce(dataMsg->_dataType)) {
                router->SendData(std::move(dataMsg));
                continue;
            }
            LearnVersion(*dataMsg);
        }
        msg->SetSrc(GetConnId());
        router->SendMsg(std::move(msg));
    }
    return 0;
}

void CImuMurata::LearnVersion(const CDataMsg& data) {
    // The first non-zero version stays until ImuUpgrade clears it or CheckUpd(int) replaces it.
    if (_fwVersion != 0) {
        return;
    }
    const auto field = std::find_if(std::begin(kVersionFields), std::end(kVersionFields),
                                    [&](const VersionField& f) { return f.dataType == data._dataType; });
    // The packet must be long enough to hold the whole field before it is copied out.
    if (field == std::end(kVersionFields) || data.Size() < static_cast<int>(field->offset + sizeof(uint16_t))) {
        return;
    }
    uint16_t version = 0;
    std::memcpy(&version, data.GetBuff() + field->offset, sizeof version);
    if (version == 0) {
        return;
    }
    _fwVersion = version;
    RTK_LOGI("MCU firmware ver:%d", static_cast<int>(version));
    // The next ImuChkUpd can then decide without counting on. A finished check, state 0, is not
    // reopened.
    if (_upgradeState != 0) {
        RTK_LOGD("set murata_update flag");
        _upgradeState = kVersionKnownState;
    }
}

std::string CImuMurata::GetUpdPack() {
    const std::lock_guard lock(_packageMutex);
    // A path once found is kept; while none is found, each call searches the directory again.
    if (_packagePath.empty() && IsDirectory(_updateDir)) {
        _packagePath = CUtil::GetFileWithSuffix(_updateDir.c_str(), kPackageSuffix);
    }
    return _packagePath;
}

int CImuMurata::GetPackVer() {
    // Fetched before locking, because GetUpdPack takes the same mutex.
    const std::string package = GetUpdPack();
    const std::lock_guard lock(_packageMutex);
    if (_packageVersion == 0 && !package.empty()) {
        const std::string name = CUtil::GetFileName(package);
        _packageVersion = CUtil::GetMcuBuildVersion(name);
        RTK_LOGD("MCU FW package: %s, ver: %d", name.c_str(), _packageVersion);
    }
    return _packageVersion;
}

bool CImuMurata::CheckUpd(int current) {
    _fwVersion = current;
    return CheckUpd();
}

// A version not learned yet is 0 and so counts as older than a package with a positive version.
bool CImuMurata::CheckUpd() { return _fwVersion < GetPackVer(); }

// Returns 0 for a missing package too, which ImuUpgrade treats like a 0 from the flashing. The
// port must already be closed, as the loader is given the device path to use itself.
int CImuMurata::LoadFlash() {
    const std::string package = GetUpdPack();
    if (package.empty()) {
        RTK_LOGE("No MCU fw update package.");
        return 0;
    }
    HwBeforeUpgrade();
    McuBootVariant variant;
    variant.waits = _tunables.boot;
    const int result = mcuboot_loadflash(_devicePath.c_str(), package.c_str(), variant);
    HwAfterUpgrade();
    RTK_LOGE("MCU fw updated ret:%d.", result);
    return result;
}

// Takes the port out of service, flashes, power-cycles the micro-controller and reopens the port,
// whatever the flashing returned. Listeners get the finish notice on both ways out.
int CImuMurata::ImuUpgrade() {
    Notify(IMU_UPGRADE_START);
    // The event monitor lets go of the port before it closes and takes it up
    // again once it is open: no read of a descriptor while another thread
    // closes it, or of the bootloader's descriptor by the same number.
    RemoveFromIoList();
    Close();
    RTK_LOGE("MCU firmware upgrade...");
    for (int count = 3; count > 0; --count) {
        std::this_thread::sleep_for(_tunables.upgradeCountdownStep);
        RTK_LOGE("load MCU flash ==>%d...", count);
    }
    const int result = LoadFlash();
    HwDown();
    std::this_thread::sleep_for(_tunables.powerCycleStep);
    HwInit();
    std::this_thread::sleep_for(_tunables.powerCycleStep);
    const int opened = Open();
    // Put back in the list even if the open failed, which undoes the removal above in either case.
    AddToIoList();
    if (opened < 0) {
        RTK_LOGE("IMU device open failed.");
        Notify(IMU_UPGRADE_FINISH);
        return -2;
    }
    Notify(IMU_UPGRADE_FINISH);
    // After -1 the polling starts over from 1, and after 0 the check is finished. Other results,
    // and a failed reopen, leave the state alone, so coming from 30 the next ImuChkUpd tries
    // again.
    if (result == -1) {
        _upgradeState = 1;
    } else if (result == 0) {
        _fwVersion = 0;  // learned again from the new firmware's packets
        _upgradeState = 0;
    }
    return result;
}

// Meant to be called repeatedly: -1 means no check is pending and 1 means still waiting. Starting
// at 1 with no version learned, 29 calls return 1 and the 30th compares versions.
int CImuMurata::ImuChkUpd() {
    const int state = _upgradeState;
    if (state < 1) {
        return -1;
    }
    if (state < kVersionKnownState) {
        _upgradeState = state + 1;
        RTK_LOGD("murata_update = %d", state + 1);
        return 1;
    }
    if (CheckUpd()) {
        return ImuUpgrade();
    }
    _upgradeState = 0;
    RTK_LOGE("MCU firmware no need upgrade");
    return 0;
}

void CImuMurata::SetImuUpgradeCallbackFunc(std::function<void(ImuUpgradeStatT)> callback) {
    const std::lock_guard lock(_callbackMutex);
    _callback = std::move(callback);
}

void CImuMurata::Notify(ImuUpgradeStatT stat) {
    std::function<void(ImuUpgradeStatT)> callback;
    {
        const std::lock_guard lock(_callbackMutex);
        // Copied so that it runs without the lock held; a callback may then replace itself without
        // blocking on this mutex.
        callback = _callback;
    }
    if (callback) {
        callback(stat);
    }
}

int CImuMurata::logDump(const std::string& dir) {
    const std::optional<long> value = DumpSwitch();
    if (!value || *value <= 0) {
        return -1;
    }
    RTK_LOGD("Imu logDump start");
    CUtil::CreateDir(dir.c_str(), true, kDumpDirMode);
    LogDump(true, DumpFileName(dir));
    return 0;
}
