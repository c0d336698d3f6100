#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "iobase/data_lines.h"
#include "iobase/log_dump.h"
#include "net/qxwz_api.h"

class CRouter;

// The QXWZ network RTK correction service, through its client's entry points
// (net/qxwz_api.h): keeps the account key and device identity, starts and
// stops the service, forwards the rover's GGA sentences, and hands each chunk
// of RTCM 3 correction data the service delivers to the router (SendMsg, data
// type RTCM 3, from DEVT_COMM to DEVT_NET) and to the dump file when dumping
// is on ("QXWZ_<YYYYMMDD-hhmmss>.bin" in the run's NTRIP dump directory).
//
// Process-wide, created by GetSdkInst or the first service callback and
// never deleted. The callbacks may come on any thread.
class CQxwzSdk {
public:
    static CQxwzSdk* GetSdkInst();
    virtual ~CQxwzSdk();
    CQxwzSdk(const CQxwzSdk&) = delete;
    CQxwzSdk& operator=(const CQxwzSdk&) = delete;

    // Configures, authenticates and starts the service: 0 (also when it
    // runs already), -1 when the service refused its configuration or the
    // authentication.
    int Start();
    // Stops a running service; status back to 0. 0.
    int Stop();
    // Stops a running service and starts it again. 0.
    int Reset();
    // 0 while stopped or for an empty sentence; otherwise the service's
    // answer.
    int UpdateGGA(const std::string& gga);
    int IsStart() const { return _started; }
    int Status() const { return _status; }
    // Closes the open dump file and, when on, opens a new one at once. The
    // name is not used. 0.
    int LogDump(bool on, std::string name);
    // Appends to the open dump file. 0.
    int DumpData(const char* data, int len);
    int MsgRouter(CRouter* router);
    // Key type 1 or 2 (-1 and nothing changed for another); key and secret
    // are copied (at most 128 characters each), or both cleared when either
    // is null. 0.
    int SetKeyInfo(int type, const char* key, const char* secret);
    // The device id and type (at most 128 characters each), or both cleared
    // when either is null. 0.
    int SetDeviceId(const char* deviceType, const char* deviceId);

    // The handlers behind the service's callbacks.
    void StatusUpdate(int status);
    void StartUpdate(int status, unsigned int capId);
    // Code 201 with capabilities: logs them.
    void AuthUpdate(int code, const qxwz_sdk_cap_info_t* caps);
    void DataUpdate(unsigned int type, const char* data, unsigned int len);

private:
    CQxwzSdk();
    // Logs the count and each capability (at most 8).
    static void qxwzShowCaps(const qxwz_sdk_cap_info_t& caps);

    static std::atomic<CQxwzSdk*> _sdkinst;
    static std::mutex _mutex;  // the parameters, the dump and the router

    CLogDump _dump{"QXWZ"};
    // The lines the service's data causes, within a budget of their own,
    // as a channel's.
    const std::shared_ptr<CDataLines> _dataLines = std::make_shared<CDataLines>("the QXWZ service");
    std::atomic<CRouter*> _router{nullptr};
    std::atomic<int> _started{0};
    std::atomic<int> _status{0};
    qxwz_sdk_config_t _config{};
};

// The service's callbacks; each runs the handler of the wrapper, creating
// it when missing.
void qxwzStatusUpdate(int status);
void qxwzStartUpdate(int status, unsigned int capId);
void qxwzAuthUpdate(int code, qxwz_sdk_cap_info_t* caps);
void qxwzDataUpdate(qxwz_sdk_data_type_e type, const void* data, unsigned int len);
