#pragma once

/* Entry points of the CMCC correction-service client, as the receiver calls
 * them. The receiver links a module of do-nothing entries (cmccapi) in place
 * of the service's own client. */

#ifdef __cplusplus
extern "C" {
#endif

/* The service hands each chunk of RTCM 3 correction data to the data
 * callback and each status change to the status callback. */
typedef int (*cmcc_data_cb)(void* data, int len);
typedef void (*cmcc_status_cb)(int status);

const char* getSdkVersion(void);
int sendGGA(const char* gga, int len);
/* Takes the addresses of the caller's callback fields. */
void startSdk(cmcc_data_cb* dataCallback, cmcc_status_cb* statusCallback);
void stopSdk(void);
void setServerIP(const char* address);
/* 0 for port 8001, 1 for 8002, 2 for 8003, 3 for 8104. */
void setServerPort(int portCode);
void setRtcmUserInfo(const char* user, const char* password);
void setTimeUserInfo(const char* user, const char* password, const char* deviceId);
void setDeviceIDInfo(const char* deviceId);
void setMountPoint(const char* mountPoint);
void setSourceNode(int node);
void getExpireDate(char* buffer, int size);
void setLogThreshold(int level);

#ifdef __cplusplus
}
#endif
