#pragma once

#include <string>

// What the controller asks of the cellular link when it opens or closes it.
struct ModemInitData {
    int cfun = 0;           // wanted radio state: 1 on, 0 off; above 0 also allows the data call
    bool dataCall = false;  // set up the packet data call once the radio is on
    std::string apn;        // access point; empty: none
    std::string usr;
    std::string pswd;
    int authType = 0;  // handed to the modem library unchanged
};

// The controller's view of the cellular modem. The refresh operations talk to
// the module and block; the getters return the values of the last refresh at
// once and never touch the module.
class CModemInterface {
public:
    virtual ~CModemInterface() = default;

    // Brings the radio to init.cfun, sets up the data call when asked, then
    // refreshes every status value. False only when the module's library
    // could not be opened.
    virtual bool Switch(const ModemInitData& init) = 0;
    // 2 while the radio is on (or its state is unknown), -1 when it is off.
    virtual int GetStat() = 0;
    virtual std::string GetIMEI() = 0;
    // Card state: 1 a card is present; -1 before the first refresh.
    virtual int GetSIMStat() = 0;
    // Data registration state; -1 before the first refresh.
    virtual int GetRegStat() = 0;
    // Packet data context: 1 active, 0 not active or unreadable, -1 unknown.
    virtual int GetDatalinkStat() = 0;
    virtual int GetSignal() = 0;
    // Radio technology name ("LTE", "UMTS" ...); empty before it is known.
    virtual std::string GetSysMode() = 0;
    // 0 when the card took the PIN; -1 when the library could not be
    // opened; otherwise the library's code (-7 for a wrong PIN).
    virtual int SetSIMPin(std::string& pin) = 0;
    // Sets up the packet data call (LTE, profile 0, IPv4 and IPv6) and
    // installs its DNS servers and routes: true once an active call is up.
    virtual bool SetupDataCall(const std::string& apn, const std::string& usr, const std::string& pswd,
                               int authType) = 0;
    // Refreshes every status value: true only when every query succeeded.
    virtual bool RequestAllStatus() = 0;
    // Refreshes the packet data context state only.
    virtual bool RequestDatalinkStat() = 0;
};
