/* The CMCC correction-service entry points of this receiver: the service's
 * own client is not part of it, so every entry does nothing; the version and
 * GGA entries return 0. */
#include "net/cmcc_api.h"

const char* getSdkVersion(void) { return 0; }
int sendGGA(const char* gga, int len) {
    (void)gga;
    (void)len;
    return 0;
}
void startSdk(cmcc_data_cb* dataCallback, cmcc_status_cb* statusCallback) {
    (void)dataCallback;
    (void)statusCallback;
}
void stopSdk(void) {}
void setServerIP(const char* address) { (void)address; }
void setServerPort(int portCode) { (void)portCode; }
void setRtcmUserInfo(const char* user, const char* password) {
    (void)user;
    (void)password;
}
void setTimeUserInfo(const char* user, const char* password, const char* deviceId) {
    (void)user;
    (void)password;
    (void)deviceId;
}
void setDeviceIDInfo(const char* deviceId) { (void)deviceId; }
void setMountPoint(const char* mountPoint) { (void)mountPoint; }
void setSourceNode(int node) { (void)node; }
void getExpireDate(char* buffer, int size) {
    (void)buffer;
    (void)size;
}
void setLogThreshold(int level) { (void)level; }
