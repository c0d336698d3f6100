#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "iobase/data_lines.h"
#include "iobase/log_dump.h"
#include "iobase/router_gate.h"
#include "net/cmcc_api.h"

// The CMCC network RTK correction service, through its client's entry points
// (net/cmcc_api.h): keeps the service parameters, starts and stops the
// service, forwards the rover's GGA sentences, and hands each chunk of RTCM 3
// correction data the service delivers to the router (SendData, data type
// RTCM 3, from DEVT_COMM to DEVT_NET) and to the dump file when dumping is
// on ("CMCC_<YYYYMMDD-hhmmss>.bin" in the run's NTRIP dump directory).
//
// Process-wide, created on first use and never deleted. The service's
// callbacks may come on any thread; they post to the router through a gate,
// so a router that is detached (MsgRouter(nullptr)) may go right after. Logs
// show the account's user name only.
class CCmccSdk {
public:
    static CCmccSdk* GetCmccSdk();
    virtual ~CCmccSdk();
    CCmccSdk(const CCmccSdk&) = delete;
    CCmccSdk& operator=(const CCmccSdk&) = delete;

    // Keeps a port above 0 and a non-empty server, then starts the service
    // with the stored parameters unless it runs. Always 0.
    int Start(const char* server, int port);
    // Stops a running service; status back to 0. 0.
    int Stop();
    // Stops a running service and starts it again with the callbacks only
    // (the parameters the service already has stay). 0.
    int Reset();
    // -1 while stopped or for an empty sentence; otherwise the service's
    // answer. The first accepted sentence fetches the expiry date.
    int UpdateGGA(const std::string& gga);
    int IsStart() const { return _started; }
    // The last status the service reported (2001: corrections flowing).
    int Status() const { return _status; }
    // The service's expiry date text; empty until the service told it.
    const char* GetExpire() const { return _expiry; }
    // Dumping on or off: off at once; on at once while started, else from
    // the next Start. The name is not used. 0.
    int LogDump(bool on, std::string name);
    // -1 without data; appends to the dump file while dumping. 0.
    int DumpData(const char* data, int len);
    // Null detaches the router, once no callback still posts to it. 0.
    int MsgRouter(CRouter* router);
    // Both stored when both are non-empty, else both cleared. 0.
    int SetUserInfo(const char* user, const char* password);
    // "KVN" followed by the id; cleared for an empty id. 0.
    int SetDeviceId(const char* id);
    int SetMountPt(const char* mount);
    // Kept for the service's source node; it is not handed to the service.
    void SetSourceNode(int node) { _sourceNode = node; }
    int SourceNode() const { return _sourceNode; }
    // An account text "user@password": both parts stored when neither is
    // empty (0), else nothing changes (-1).
    int SetUndecodedUserInfo(std::string text);

    // The service's callbacks.
    static int cmccRtcmDataUpdate(void* data, int len);
    static void cmccRtcmStatusUpdate(int status);

private:
    static constexpr int kExpirySize = 256;

    CCmccSdk();
    void OpenDumpLocked();
    void StartLocked();

    static std::atomic<CCmccSdk*> _sdkinst;
    static std::mutex _mutex;  // the parameters and the dump

    CLogDump _dump{"CMCC"};
    // The lines the service's data causes, within a budget of their own,
    // as a channel's.
    const std::shared_ptr<CDataLines> _dataLines = std::make_shared<CDataLines>("the CMCC service");
    CRouterGate _router;
    char _expiry[kExpirySize + 1] = {};
    bool _dumpWanted = false;
    std::atomic<int> _started{0};
    std::atomic<int> _status{0};
    int _port = -1;
    std::atomic<int> _sourceNode{-1};
    std::string _server;
    std::string _mount;
    std::string _user;
    std::string _password;
    std::string _deviceId;
    cmcc_data_cb _dataCallback = &CCmccSdk::cmccRtcmDataUpdate;
    cmcc_status_cb _statusCallback = &CCmccSdk::cmccRtcmStatusUpdate;
};
