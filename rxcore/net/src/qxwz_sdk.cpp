/*
 * Wraps the Qxwz SDK, a C library that delivers correction data, in one shared instance. Key and
 * device settings go into a configuration that Start hands to the SDK before it authenticates and
 * starts the capability. The SDK answers through the free functions at the end, which pass each
 * call on to the instance. Received data goes to the router as RTCM3 messages and into the dump.
 * The static mutex guards the configuration, the started flag and the dump.
 */
#include "net/qxwz_sdk.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "iobase/data_msg.h"
#include "iobase/router.h"
#include "iobase/rtk_types.h"
#include "logging/logger_helper.h"
#include "service_dump.h"

namespace {

constexpr int kConfigOption = 2;
constexpr unsigned int kCapability = 1;
constexpr int kAuthorised = 201;

// Fills a fixed text field of the service's configuration: zeroed, then at
// most its size of the text.
void CopyField(char (&field)[QXWZ_SDK_TEXT_SIZE], const char* text) {
    std::memset(field, 0, sizeof field);
    if (text != nullptr) {
        std::memcpy(field, text, strnlen(text, sizeof field));
    }
}

}  // namespace

std::atomic<CQxwzSdk*> CQxwzSdk::_sdkinst{nullptr};
std::mutex CQxwzSdk::_mutex;

// Created at the first call, under the mutex, so threads that call at the same time get the same
// object. The constructor runs with the mutex held and must not lock it.
CQxwzSdk* CQxwzSdk::GetSdkInst() {
    const std::lock_guard lock(_mutex);
    if (_sdkinst == nullptr) {
        _sdkinst = new CQxwzSdk();
    }
    return _sdkinst;
}

// The callbacks have to be in place before Start passes the configuration to qxwz_sdk_init.
CQxwzSdk::CQxwzSdk() {
    _config.data_cb = qxwzDataUpdate;
    _config.status_cb = qxwzStatusUpdate;
    _config.auth_cb = qxwzAuthUpdate;
    _config.start_cb = qxwzStartUpdate;
}

// A running capability is stopped before the SDK is cleaned up.
CQxwzSdk::~CQxwzSdk() {
    const std::lock_guard lock(_mutex);
    if (_started) {
        qxwz_sdk_stop(kCapability);
    }
    qxwz_sdk_cleanup();
}

// The order is fixed: option, init with the configuration, authentication, then the capability.
// Keys and device id must therefore be set beforehand. A failed step returns -1 with _started
// still 0, so the next call goes through the whole sequence again; a call while started does
// nothing and returns 0.
int CQxwzSdk::Start() {
    std::unique_lock lock(_mutex);
    if (_started) {
        return 0;
    }
    int option = 0;
    qxwz_sdk_config(kConfigOption, &option);
    if (qxwz_sdk_init(&_config) < 0) {
        // Released early so that the log line is written without the mutex.
        lock.unlock();
        RTK_LOGD("Qxwz start failed");
        return -1;
    }
    if (qxwz_sdk_auth() < 0) {
        lock.unlock();
        RTK_LOGD("Qxwz auth failed");
        return -1;
    }
    qxwz_sdk_start(kCapability);
    _started = 1;
    return 0;
}

// Stops the capability only. The SDK stays initialised until the destructor cleans it up. The
// status is set back to 0 so that it does not outlive the session it came from.
int CQxwzSdk::Stop() {
    const std::lock_guard lock(_mutex);
    if (_started) {
        qxwz_sdk_stop(kCapability);
        _started = 0;
        _status = 0;
    }
    return 0;
}

// Restarts the capability without a new init or authentication, so it relies on an earlier
// successful Start and does not pick up changed keys.
int CQxwzSdk::Reset() {
    const std::lock_guard lock(_mutex);
    if (_started) {
        qxwz_sdk_stop(kCapability);
        _started = 0;
        _status = 0;
    }
    qxwz_sdk_start(kCapability);
    _started = 1;
    return 0;
}

// Returns 0 without an upload when the service is not started or the sentence is empty, otherwise
// the SDK's own result.
int CQxwzSdk::UpdateGGA(const std::string& gga) {
    const std::lock_guard lock(_mutex);
    if (!_started || gga.empty()) {
        return 0;
    }
    return qxwz_sdk_upload_gga(gga.c_str(), static_cast<unsigned int>(gga.size()));
}

int CQxwzSdk::LogDump(bool on, std::string /*name*/) {
    const std::lock_guard lock(_mutex);
    service_dump::Switch(_dump, on, "QXWZ_");
    return 0;
}

// Takes the mutex itself, so it must not be called by a method that already holds it.
int CQxwzSdk::DumpData(const char* data, int len) {
    const std::lock_guard lock(_mutex);
    _dump.dumpData(data, len);
    return 0;
}

// The router is not owned and must stay valid while data can arrive. With null, data is no longer
// routed but still goes to the dump.
int CQxwzSdk::MsgRouter(CRouter* router) {
    const std::lock_guard lock(_mutex);
    _router = router;
    return 0;
}

// Key and secret count as a pair: if either is null, both are cleared, so a new key is never
// stored beside an old secret. A type other than 1 or 2 is refused before anything changes.
int CQxwzSdk::SetKeyInfo(int type, const char* key, const char* secret) {
    if (type != 1 && type != 2) {
        return -1;
    }
    const std::lock_guard lock(_mutex);
    const bool both = key != nullptr && secret != nullptr;
    _config.key_type = type;
    CopyField(_config.key, both ? key : nullptr);
    CopyField(_config.secret, both ? secret : nullptr);
    return 0;
}

int CQxwzSdk::SetDeviceId(const char* deviceType, const char* deviceId) {
    const std::lock_guard lock(_mutex);
    // The same pair rule as for the key: one null argument clears both fields.
    const bool both = deviceType != nullptr && deviceId != nullptr;
    CopyField(_config.dev_id, both ? deviceId : nullptr);
    CopyField(_config.dev_type, both ? deviceType : nullptr);
    return 0;
}

void CQxwzSdk::StatusUpdate(int status) {
    RTK_LOGD("Qxwz status: %d\n", status);
    _status = status;
}

void CQxwzSdk::StartUpdate(int status, unsigned int capId) {
    RTK_LOGD("Qxwz start status: %d, capid: %d", status, static_cast<int>(capId));
}

// Only writes log lines; whether Start goes on depends on what qxwz_sdk_auth returns. A missing
// capability list is logged as a failure even with the right code.
void CQxwzSdk::AuthUpdate(int code, const qxwz_sdk_cap_info_t* caps) {
    if (code != kAuthorised || caps == nullptr) {
        RTK_LOGD("Qxwz auth failed, code=%d\n", code);
        return;
    }
    qxwzShowCaps(*caps);
}

void CQxwzSdk::qxwzShowCaps(const qxwz_sdk_cap_info_t& caps) {
    RTK_LOGD("Qxwz total capabilities: %d\n", caps.caps_num);
    // The count comes from outside and the array has a fixed size: -1 gives no pass through the
    // loop, and a count above QXWZ_SDK_MAX_CAPS stops at that size. The line above logs the count
    // as it was received.
    const int count = std::clamp<int>(caps.caps_num, 0, QXWZ_SDK_MAX_CAPS);
    for (int i = 0; i < count; ++i) {
        const qxwz_sdk_cap_t& cap = caps.caps[i];
        RTK_LOGD("Qxwz idx: %d, cap_id: %u, state: %d, act_method: %d, expire_time: %llu\n", i + 1, cap.cap_id,
                 cap.state, cap.act_method, static_cast<unsigned long long>(cap.expire_time));
    }
}

// Takes a block from the SDK, drops empty ones and those of another type, then routes and dumps
// the rest. Lengths above INT_MAX are refused because the message and the dump take an int.
void CQxwzSdk::DataUpdate(unsigned int type, const char* data, unsigned int len) {
    if (data == nullptr || len == 0 || len > INT_MAX) {
        return;
    }
    const int length = static_cast<int>(len);
    // Asked before each log line of this block, then handed on with the message.
    CFrameLines lines(_dataLines);
    if (lines.Passes()) {
        RTK_LOGD("Qxwz data: %d==>%d", static_cast<int>(type), length);
    }
    if (type != QXWZ_SDK_DATA_TYPE_RAW_NOSR) {
        if (lines.Passes()) {
            RTK_LOGD("Qxwz unknown type: %d\n", static_cast<int>(type));
        }
        return;
    }
    if (lines.Passes()) {
        RTK_LOGD("QXWZ_SDK_DATA_TYPE_RAW_NOSR\n");
    }
    // Read once into a local, so the pointer tested is the one used even if MsgRouter changes it
    // meanwhile.
    if (CRouter* router = _router) {
        auto msg = std::make_shared<CDataMsg>(data, length, DATA_TYPE_RTCM3, DEVT_NET, DEVT_COMM);
        msg->SetFrameLines(lines);
        router->SendMsg(std::move(msg));
    }
    // Done with or without a router, and outside the mutex, which DumpData locks itself.
    DumpData(data, length);
}

// The SDK takes plain function pointers, so these functions find the object through GetSdkInst,
// which creates it if need be.
void qxwzStatusUpdate(int status) { CQxwzSdk::GetSdkInst()->StatusUpdate(status); }

void qxwzStartUpdate(int status, unsigned int capId) { CQxwzSdk::GetSdkInst()->StartUpdate(status, capId); }

void qxwzAuthUpdate(int code, qxwz_sdk_cap_info_t* caps) { CQxwzSdk::GetSdkInst()->AuthUpdate(code, caps); }

void qxwzDataUpdate(qxwz_sdk_data_type_e type, const void* data, unsigned int len) {
    CQxwzSdk::GetSdkInst()->DataUpdate(static_cast<unsigned int>(type), static_cast<const char*>(data), len);
}
