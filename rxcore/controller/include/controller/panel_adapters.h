#pragma once

// The front-panel library's classes behind the controller's interfaces. The
// device factory hands these out; tests build them over their own panel
// objects (a menu on a memory frame buffer, a time manager with hooks).

#include <memory>
#include <string>

#include "controller/panel_devices.h"

class CAudioDev;
class CMainUI;
class CTimeManager;
struct MenuRadioInfo;

// What the menu shows and steps of a radio: its frequency range and its
// channel, protocol and air-baud lists.
MenuRadioInfo MenuRadioInfoOf(CRadio& radio);

// The menu UI on its display.
class MainUIAdapter final : public IMainUI {
public:
    explicit MainUIAdapter(std::unique_ptr<CMainUI> menu);
    ~MainUIAdapter() override;
    MainUIAdapter(const MainUIAdapter&) = delete;
    MainUIAdapter& operator=(const MainUIAdapter&) = delete;

    CMainUI& Menu() { return *menu_; }

    int Open() override;
    void Close() override;
    void SetMsgRouter(CRouter* router) override;
    // A null radio changes nothing.
    void UpdateRadioInfo(CRadio* radio) override;
    void UpdateDeviceId(const std::string& id) override;
    void SetGnssBoard(int type) override;
    void UpdateCapability(bool base, bool rover, bool staticRecd, bool tilt, bool radio, bool voice) override;
    void UpdateWifiControlledByApp(int byApp) override;
    void UpdateLang(int code) override;
    void UpdateDiskUsage(int percent) override;
    void UpdateDiskFull() override;
    void ShowMessage(const char* key, int arg1, int arg2) override;
    void DismissMsgBox() override;
    void MessageBox(const std::string& text) override;
    void UpdateNewSwVer(const std::string& version) override;
    void Clear() override;
    void Flush() override;
    void Refresh() override;
    void UpdateBat(int percent) override;
    void UpdateRecdTime(long seconds) override;
    void SendEvent(int event) override;
    void UpdateSats(int count) override;
    void UpdateSolStat(int status) override;
    void UpdateSatVis(int gps, int glonass, int beidou, int galileo, int sbas, int qzss) override;
    void UpdateStatic(bool on) override;
    void UpdateWorkMode(int mode) override;

private:
    const std::unique_ptr<CMainUI> menu_;
};

// The voice prompt player.
class AudioDevAdapter final : public IAudioDev {
public:
    explicit AudioDevAdapter(std::unique_ptr<CAudioDev> player);
    ~AudioDevAdapter() override;
    AudioDevAdapter(const AudioDevAdapter&) = delete;
    AudioDevAdapter& operator=(const AudioDevAdapter&) = delete;

    void Play(int prompt) override;
    void Lang(int code) override;

private:
    const std::unique_ptr<CAudioDev> player_;
};

// A time manager the adapter does not own (the process-wide one, or a
// test's with its own hooks).
class TimeManagerAdapter final : public ITimeManager {
public:
    explicit TimeManagerAdapter(CTimeManager& manager) : manager_(manager) {}

    bool IsTimeValid() const override;
    bool Synced() const override;
    int SetTime(tm* utc) override;

private:
    CTimeManager& manager_;
};

// The system counter and the PPS driver's latched counter (CKorvanHal).
class HalPpsCounter final : public IPpsCounter {
public:
    int64_t GetCurrSysCounter() const override;
    int64_t GetSysCounterWhenLastPpsArrived() const override;
};
