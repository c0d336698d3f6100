/*
 * Runs one session of the CMCC service for the whole process and passes the RTCM3 bytes it
 * delivers on to a router. The setters store their values, and Start hands them to the service
 * when no session is running. From then on UpdateGGA sends positions up, while data and status
 * come back through two static callbacks that find the object through the shared instance pointer.
 * One static mutex guards both the creation of the instance and its settings.
 */
#include "net/cmcc_sdk.h"

#include <memory>

#include "iobase/data_msg.h"
#include "iobase/router.h"
#include "iobase/rtk_types.h"
#include "iobase/str_parser.h"
#include "logging/logger_helper.h"
#include "service_dump.h"

namespace {

struct PortCode {
    int port;
    int code;
};

// The service's code of each of its ports; any other port counts as 8002.
constexpr PortCode kPortCodes[] = {{8001, 0}, {8002, 1}, {8003, 2}, {8104, 3}};
constexpr int kOtherPortCode = 1;
constexpr int kServiceLogLevel = 1;

int PortCodeOf(int port) {
    for (const PortCode& entry : kPortCodes) {
        if (entry.port == port) {
            return entry.code;
        }
    }
    return kOtherPortCode;
}

bool Empty(const char* text) { return text == nullptr || text[0] == '\0'; }

}  // namespace

// Atomic because the static callbacks read it without taking the mutex.
std::atomic<CCmccSdk*> CCmccSdk::_sdkinst{nullptr};
// Not recursive: a method that holds it must not call GetCmccSdk, DumpData or a setter that locks
// it again.
std::mutex CCmccSdk::_mutex;

CCmccSdk* CCmccSdk::GetCmccSdk() {
    const std::lock_guard lock(_mutex);
    if (_sdkinst == nullptr) {
        _sdkinst = new CCmccSdk();
    }
    return _sdkinst;
}

CCmccSdk::CCmccSdk() = default;

CCmccSdk::~CCmccSdk() {
    const std::lock_guard lock(_mutex);
    if (_started) {
        stopSdk();
    }
}

// A port below 1 or an empty server keeps the value set before. With a session running, new values
// are stored and 0 is returned, but the service gets them at the next Start after a Stop.
int CCmccSdk::Start(const char* server, int port) {
    const std::lock_guard lock(_mutex);
    if (port > 0) {
        _port = port;
    }
    if (!Empty(server)) {
        _server = server;
    }
    if (!_started) {
        StartLocked();
    }
    return 0;
}

// The caller holds the mutex and has checked that no session is running.
void CCmccSdk::StartLocked() {
    if (_dumpWanted) {
        OpenDumpLocked();
    }
    startSdk(&_dataCallback, &_statusCallback);
    RTK_LOGD("startSdk");
    if (!_server.empty()) {
        setServerIP(_server.c_str());
        RTK_LOGD("setServerIP:%s", _server.c_str());
    }
    // The service takes a code, not the port itself: 8104 is sent as 3, and an unlisted 9000 as 1.
    const int portCode = PortCodeOf(_port);
    setServerPort(portCode);
    RTK_LOGD("setServerPort:%d", portCode);
    if (!_mount.empty()) {
        setMountPoint(_mount.c_str());
        RTK_LOGD("setMountPoint:%s", _mount.c_str());
    }
    // The login takes one of three forms: account with device ID, account alone, or device ID
    // alone. With none of them set, no login call is made.
    const bool account = !_user.empty() && !_password.empty();
    if (account && !_deviceId.empty()) {
        setTimeUserInfo(_user.c_str(), _password.c_str(), _deviceId.c_str());
        RTK_LOGD("setTimeUserInfo:%s  ***", _user.c_str());
    } else if (account) {
        setRtcmUserInfo(_user.c_str(), _password.c_str());
        RTK_LOGD("setRtcmUserInfo:%s  ***", _user.c_str());
    } else if (!_deviceId.empty()) {
        setDeviceIDInfo(_deviceId.c_str());
        RTK_LOGD("setDeviceIDInfo:%s", _deviceId.c_str());
    }
    setLogThreshold(kServiceLogLevel);
    _started = 1;
}

int CCmccSdk::Stop() {
    const std::lock_guard lock(_mutex);
    if (_started) {
        stopSdk();
        _started = 0;
        _status = 0;
    }
    return 0;
}

int CCmccSdk::Reset() {
    const std::lock_guard lock(_mutex);
    if (_started) {
        stopSdk();
        _started = 0;
        _status = 0;
    }
    startSdk(&_dataCallback, &_statusCallback);
    _started = 1;
    return 0;
}

int CCmccSdk::UpdateGGA(const std::string& gga) {
    const std::lock_guard lock(_mutex);
    if (!_started || gga.empty()) {
        return -1;
    }
    const int result = sendGGA(gga.c_str(), static_cast<int>(gga.size()));
    // The expiry date is fetched after a send that returned more than 0, and asked for again on
    // later sends until the text is no longer empty.
    if (result > 0 && _expiry[0] == '\0') {
        getExpireDate(_expiry, kExpirySize);
        // Writes at index kExpirySize, so the buffer must hold one byte more than that.
        _expiry[kExpirySize] = '\0';
    }
    return result;
}

int CCmccSdk::LogDump(bool on, std::string /*name*/) {
    const std::lock_guard lock(_mutex);
    _dumpWanted = on;
    // Switching off acts at once; switching on while stopped is just remembered, and StartLocked
    // opens the dump.
    if (!on || _started) {
        OpenDumpLocked();
    }
    return 0;
}

void CCmccSdk::OpenDumpLocked() { service_dump::Switch(_dump, _dumpWanted, "CMCC_"); }

int CCmccSdk::DumpData(const char* data, int len) {
    if (data == nullptr || len < 1) {
        return -1;
    }
    const std::lock_guard lock(_mutex);
    _dump.dumpData(data, len);
    return 0;
}

int CCmccSdk::MsgRouter(CRouter* router) {
    _router.Set(router);
    return 0;
}

int CCmccSdk::SetUserInfo(const char* user, const char* password) {
    const std::lock_guard lock(_mutex);
    // User and password are kept as a pair: if either is missing, both are cleared.
    if (Empty(user) || Empty(password)) {
        _user.clear();
        _password.clear();
    } else {
        _user = user;
        _password = password;
    }
    return 0;
}

int CCmccSdk::SetDeviceId(const char* id) {
    const std::lock_guard lock(_mutex);
    // An ID of "12" is stored as "KVN12"; an empty one stays empty without the prefix, so
    // StartLocked still sees that there is no device ID.
    _deviceId = Empty(id) ? "" : std::string("KVN") + id;
    return 0;
}

int CCmccSdk::SetMountPt(const char* mount) {
    const std::lock_guard lock(_mutex);
    _mount = Empty(mount) ? "" : mount;
    return 0;
}

int CCmccSdk::SetUndecodedUserInfo(std::string text) {
    const CStrParser fields(text.c_str(), static_cast<int>(text.size()), "@");
    const std::string& user = fields.GetField(0);
    const std::string& password = fields.GetField(1);
    // Refused text leaves the stored account as it was, and just its length is logged, since it
    // may hold a password.
    if (fields.MaxField() < 2 || user.empty() || password.empty()) {
        RTK_LOGD("CMCC UndecodedUserInfo: no user@password in %zu bytes", text.size());
        return -1;
    }
    RTK_LOGD("CMCC UndecodedUserInfo:%s@***", user.c_str());
    // SetUserInfo takes the mutex itself, so it is not held here.
    return SetUserInfo(user.c_str(), password.c_str());
}

int CCmccSdk::cmccRtcmDataUpdate(void* data, int len) {
    CCmccSdk* sdk = _sdkinst;
    CFrameLines lines(sdk != nullptr ? sdk->_dataLines : nullptr);
    if (lines.Passes()) {
        RTK_LOGD("CMCC RTCM data: %d", len);
    }
    if (data == nullptr || len < 1) {
        return 0;
    }
    if (sdk == nullptr) {
        return 1;
    }
    const auto* bytes = static_cast<const char*>(data);
    auto msg = std::make_shared<CDataMsg>(bytes, len, DATA_TYPE_RTCM3, DEVT_NET, DEVT_COMM);
    msg->SetFrameLines(lines);
    // The message is moved away inside the call, so the dump below works from the service's own
    // bytes. Data that was not posted is not dumped, and the service gets 1 back.
    const bool posted = sdk->_router.Post([&](CRouter& router) { router.SendData(std::move(msg)); });
    if (!posted) {
        return 1;
    }
    sdk->DumpData(bytes, len);
    return 0;
}

void CCmccSdk::cmccRtcmStatusUpdate(int status) {
    RTK_LOGD("CMCC RTCM status: %d", status);
    CCmccSdk* sdk = _sdkinst;
    // A status that arrives while no router is set is logged but not stored.
    if (sdk != nullptr && sdk->_router.Get() != nullptr) {
        sdk->_status = status;
    }
}
