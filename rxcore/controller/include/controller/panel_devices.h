#pragma once

// The controller's view of the front-panel devices, the time manager and the
// PPS counter: the calls it makes, as interfaces, so that tests hand in
// fakes. The device factory hands out the real objects behind them (see
// panel_adapters.h); the LEDs already have the panel library's own
// interface.

#include <cstdint>
#include <ctime>
#include <string>

#include "panel/led_interface.h"

class CRadio;
class CRouter;

// The front-panel display and its menu UI.
class IMainUI {
public:
    virtual ~IMainUI() = default;

    // (Re)creates the display device and starts the UI.
    virtual int Open() = 0;
    // Clears and switches the display off.
    virtual void Close() = 0;
    virtual void SetMsgRouter(CRouter* router) = 0;
    virtual void UpdateRadioInfo(CRadio* radio) = 0;
    virtual void UpdateDeviceId(const std::string& id) = 0;
    virtual void SetGnssBoard(int type) = 0;
    virtual void UpdateCapability(bool base, bool rover, bool staticRecd, bool tilt, bool radio, bool voice) = 0;
    virtual void UpdateWifiControlledByApp(int byApp) = 0;
    virtual void UpdateLang(int code) = 0;
    virtual void UpdateDiskUsage(int percent) = 0;
    virtual void UpdateDiskFull() = 0;
    // The language string of a key ("noradio", "gnssupd").
    virtual void ShowMessage(const char* key, int arg1, int arg2) = 0;
    virtual void DismissMsgBox() = 0;
    virtual void MessageBox(const std::string& text) = 0;
    virtual void UpdateNewSwVer(const std::string& version) = 0;
    // Back buffer: clear it; copy it to the screen.
    virtual void Clear() = 0;
    virtual void Flush() = 0;
    // The one-second display tick.
    virtual void Refresh() = 0;
    virtual void UpdateBat(int percent) = 0;
    virtual void UpdateRecdTime(long seconds) = 0;
    // A front-panel event (UI_EVENT_POWEROFF, UI_EVENT_FACTORYRST ...).
    virtual void SendEvent(int event) = 0;
    virtual void UpdateSats(int count) = 0;
    virtual void UpdateSolStat(int status) = 0;
    virtual void UpdateSatVis(int gps, int glonass, int beidou, int galileo, int sbas, int qzss) = 0;
    virtual void UpdateStatic(bool on) = 0;
    // 0 idle, 1 base, 2 rover, 3 single.
    virtual void UpdateWorkMode(int mode) = 0;
};

// The voice prompt player.
class IAudioDev {
public:
    virtual ~IAudioDev() = default;
    virtual void Play(int prompt) = 0;
    // A code other than 0 or 1 keeps the current language.
    virtual void Lang(int code) = 0;
};

// The process-wide time manager: sets the system clock once from GNSS time.
class ITimeManager {
public:
    virtual ~ITimeManager() = default;
    // The system time was set from GNSS time since the start.
    virtual bool IsTimeValid() const = 0;
    // SetTime has been called.
    virtual bool Synced() const = 0;
    // Sets the system clock from a broken-down UTC time.
    virtual int SetTime(tm* utc) = 0;
};

// The system counter and the counter latched at the last PPS edge, both in
// microseconds of the monotonic clock.
class IPpsCounter {
public:
    virtual ~IPpsCounter() = default;
    virtual int64_t GetCurrSysCounter() const = 0;
    virtual int64_t GetSysCounterWhenLastPpsArrived() const = 0;
};
