#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "cellril/ql_ril.h"
#include "net/modem_interface.h"

// Pauses of the modem adapter; the defaults are the module's.
struct ModemPauses {
    std::chrono::milliseconds initRetry{1000};     // after each failed library open (5 tries)
    std::chrono::milliseconds beforeStatus{1000};  // between Switch's set-up and its status refresh
};

// The cellular module behind its RIL library (cellril/ql_ril.h). Every
// operation that talks to the module takes the adapter lock, opens the
// library handle, does its work and closes the handle again; no handle stays
// open between operations and the adapter starts no thread. Status values are
// cached: the getters read them without waiting for a running refresh (the
// numbers are atomic, the two texts are copied under a lock of their own).
//
// The data-call log shows the password as "***".
class CModemAdapter : public CModemInterface {
public:
    explicit CModemAdapter(const ModemPauses& pauses = {});
    CModemAdapter(const CModemAdapter&) = delete;
    CModemAdapter& operator=(const CModemAdapter&) = delete;

    bool Switch(const ModemInitData& init) override;
    int GetStat() override;
    std::string GetIMEI() override;
    int GetSIMStat() override { return _simStat; }
    int GetRegStat() override { return _regStat; }
    int GetDatalinkStat() override { return _datalinkStat; }
    int GetSignal() override { return _signal; }
    std::string GetSysMode() override;
    int SetSIMPin(std::string& pin) override;
    bool SetupDataCall(const std::string& apn, const std::string& usr, const std::string& pswd, int authType) override;
    bool RequestAllStatus() override;
    bool RequestDatalinkStat() override;

    // Turns on SIM hot-plug in the module's configuration: true when neither
    // command failed. Takes neither the lock nor the handle; nothing in the
    // receiver calls it.
    bool SetHotPlug();

private:
    // Opens the handle (up to five tries) and logs the library version;
    // false when it stays closed.
    bool OpenHandle();
    // Closes an open handle; false when the library refused.
    bool CloseHandle();
    // Runs work between OpenHandle and CloseHandle under the adapter lock;
    // `closed` when the handle could not be opened.
    template <class Work>
    auto WithHandle(Work work, decltype(work()) closed);

    // The steps, each with the lock held and the handle open.
    bool SetupCall(const std::string& apn, const std::string& usr, const std::string& pswd, int authType);
    bool ReadImei();
    bool ReadSlotId();
    bool SetRadioPower(bool on);
    bool ReadRadioPower();
    bool ReadCardStatus();
    bool ReadRegistration();
    bool ReadContextState();
    bool ReadSignal();
    bool RefreshAll();

    const ModemPauses _pauses;
    std::atomic<int> _slotId{-1};
    std::atomic<int> _simStat{-1};
    std::atomic<int> _regStat{-1};
    std::atomic<int> _datalinkStat{-1};
    std::atomic<int> _signal{-1};
    std::atomic<int> _cfun{1};
    std::mutex _textMutex;  // the two texts
    std::string _imei;
    std::string _sysMode;
    std::mutex _mutex;  // the operations that open the handle
    QLRIL_HANDLE _handle = 0;
};
