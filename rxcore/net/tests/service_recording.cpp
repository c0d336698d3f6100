/*
 * Stands in for the CMCC and QXWZ entry points: each one appends a line to a single process-wide
 * recording, and some then return an answer set beforehand. Tests set answers and read the lines,
 * callbacks and configuration back through the service_recording functions, under the same mutex
 * as the entry points. Nothing here clears the recording, so calls and answers carry over from one
 * test to the next in a process.
 */
#include "service_recording.h"

#include <cstdio>
#include <mutex>

namespace {

struct Recording {
    std::mutex mutex;
    std::vector<std::string> calls;
    int ggaAnswer = 0;
    std::string expireDate;
    // The address of the caller's callback variable, not the callback itself; null until startSdk
    // runs.
    cmcc_data_cb* dataCallback = nullptr;
    cmcc_status_cb* statusCallback = nullptr;
    int qxwzInit = 0;
    int qxwzAuth = 0;
    int qxwzUpload = 0;
    qxwz_sdk_config_t config{};
};

Recording& recording() {
    // Built on first use, which the language makes thread-safe, so no order of static
    // initialisation matters.
    static Recording instance;
    return instance;
}

// Building a std::string from a null pointer is undefined, so a null argument is recorded as
// "(null)".
std::string Text(const char* text) { return text != nullptr ? text : "(null)"; }

// Records the call and gives the recording locked.
std::unique_lock<std::mutex> Record(const std::string& call) {
    std::unique_lock lock(recording().mutex);
    recording().calls.push_back(call);
    // The mutex stays locked for as long as the caller keeps the result; a caller that discards it
    // unlocks at the end of that statement. The mutex is not recursive, so a second Record while
    // the result is held would deadlock.
    return lock;
}

}  // namespace

namespace service_recording {

std::vector<std::string> Calls() {
    const std::lock_guard lock(recording().mutex);
    return recording().calls;
}

void SetGgaAnswer(int answer) {
    const std::lock_guard lock(recording().mutex);
    recording().ggaAnswer = answer;
}

void SetExpireDate(const std::string& date) {
    const std::lock_guard lock(recording().mutex);
    recording().expireDate = date;
}

cmcc_data_cb CmccDataCallback() {
    const std::lock_guard lock(recording().mutex);
    // Reads the caller's variable now, not when startSdk ran, so that variable must still exist.
    return recording().dataCallback != nullptr ? *recording().dataCallback : nullptr;
}

cmcc_status_cb CmccStatusCallback() {
    const std::lock_guard lock(recording().mutex);
    return recording().statusCallback != nullptr ? *recording().statusCallback : nullptr;
}

void SetQxwzAnswers(int init, int auth, int upload) {
    const std::lock_guard lock(recording().mutex);
    recording().qxwzInit = init;
    recording().qxwzAuth = auth;
    recording().qxwzUpload = upload;
}

qxwz_sdk_config_t QxwzConfig() {
    const std::lock_guard lock(recording().mutex);
    return recording().config;
}

}  // namespace service_recording

extern "C" {

int sendGGA(const char* gga, int len) {
    // The length bounds the text, so it needs no terminating zero.
    const auto lock = Record("sendGGA " + std::string(gga, static_cast<size_t>(len)));
    return recording().ggaAnswer;
}

void startSdk(cmcc_data_cb* dataCallback, cmcc_status_cb* statusCallback) {
    const auto lock = Record("startSdk");
    recording().dataCallback = dataCallback;
    recording().statusCallback = statusCallback;
}

void stopSdk(void) { Record("stopSdk"); }
void setServerIP(const char* address) { Record("setServerIP " + Text(address)); }
void setServerPort(int portCode) { Record("setServerPort " + std::to_string(portCode)); }
void setRtcmUserInfo(const char* user, const char* password) {
    Record("setRtcmUserInfo " + Text(user) + " " + Text(password));
}
void setTimeUserInfo(const char* user, const char* password, const char* deviceId) {
    Record("setTimeUserInfo " + Text(user) + " " + Text(password) + " " + Text(deviceId));
}
void setDeviceIDInfo(const char* deviceId) { Record("setDeviceIDInfo " + Text(deviceId)); }
void setMountPoint(const char* mountPoint) { Record("setMountPoint " + Text(mountPoint)); }

void getExpireDate(char* buffer, int size) {
    const auto lock = Record("getExpireDate " + std::to_string(size));
    // Cuts the date to fit with its terminating zero: "20300101" with size 5 leaves "2030".
    std::snprintf(buffer, static_cast<size_t>(size), "%s", recording().expireDate.c_str());
}

void setLogThreshold(int level) { Record("setLogThreshold " + std::to_string(level)); }

int qxwz_sdk_config(int option, void* value) {
    // Reads the value as an int whatever the option: option 1 with a pointer to 7 records
    // "qxwz_sdk_config 1 7".
    Record("qxwz_sdk_config " + std::to_string(option) + " " + std::to_string(*static_cast<int*>(value)));
    return 0;
}

int qxwz_sdk_init(qxwz_sdk_config_t* config) {
    const auto lock = Record("qxwz_sdk_init");
    // Copied under the lock, so QxwzConfig never sees a half-written struct.
    recording().config = *config;
    return recording().qxwzInit;
}

int qxwz_sdk_auth(void) {
    const auto lock = Record("qxwz_sdk_auth");
    return recording().qxwzAuth;
}

int qxwz_sdk_start(unsigned int capId) {
    Record("qxwz_sdk_start " + std::to_string(capId));
    return 0;
}

int qxwz_sdk_stop(unsigned int capId) {
    Record("qxwz_sdk_stop " + std::to_string(capId));
    return 0;
}

int qxwz_sdk_cleanup(void) {
    Record("qxwz_sdk_cleanup");
    return 0;
}

int qxwz_sdk_upload_gga(const char* gga, unsigned int len) {
    const auto lock = Record("qxwz_sdk_upload_gga " + std::string(gga, len));
    return recording().qxwzUpload;
}

}  // extern "C"
