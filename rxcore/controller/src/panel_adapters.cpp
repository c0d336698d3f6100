/*
 * Forwards calls made on the adapters to the menu, the audio player, the time manager and the
 * hardware counters. Arguments pass through unchanged except in UpdateRadioInfo, which first
 * copies the radio's frequency range and lists into a MenuRadioInfo, so the menu is handed plain
 * data and not the radio. The menu and player adapters own their object and use it without a null
 * test, so each has to be built with a real one.
 */
#include "controller/panel_adapters.h"

#include <vector>

#include "panel/korvan_hal.h"
#include "panel/time_manager.h"
#include "panelui/audio_dev.h"
#include "panelui/main_ui.h"
#include "panelui/menu_radio.h"
#include "radio/radio.h"

namespace {

// One of the radio's lists through its count and copy operations.
template <class T>
std::vector<T> RadioList(int count, int (CRadio::*copy)(T*, int), CRadio& radio) {
    // A negative count counts as 0; converted straight to size_t it would ask for a huge buffer.
    std::vector<T> list(static_cast<size_t>(count > 0 ? count : 0));
    const int copied = list.empty() ? 0 : (radio.*copy)(list.data(), count);
    // Trims the list to what was copied: with a count of 16 and 12 entries copied, the 4 blank
    // ones at the end go. A failed copy with a negative result leaves an empty list.
    list.resize(static_cast<size_t>(copied > 0 ? copied : 0));
    return list;
}

}  // namespace

// Takes a snapshot: later changes in the radio reach the menu only through another call.
MenuRadioInfo MenuRadioInfoOf(CRadio& radio) {
    MenuRadioInfo info;
    info.minFreq = radio.MinFreq();
    info.maxFreq = radio.MaxFreq();
    info.freqs = RadioList(radio.GetNumChans(), &CRadio::GetFreqList, radio);
    info.prots = RadioList(radio.GetNumProts(), &CRadio::GetProtList, radio);
    info.airBauds = RadioList(radio.GetNumAirbauds(), &CRadio::GetAirbaudList, radio);
    return info;
}

// ---- MainUIAdapter

MainUIAdapter::MainUIAdapter(std::unique_ptr<CMainUI> menu) : menu_(std::move(menu)) {}
// Defaulted here, where CMainUI is a complete type, because destroying the unique_ptr needs its
// destructor.
MainUIAdapter::~MainUIAdapter() = default;

int MainUIAdapter::Open() { return menu_->Open(); }
void MainUIAdapter::Close() { menu_->Close(); }
void MainUIAdapter::SetMsgRouter(CRouter* router) { menu_->SetMsgRouter(router); }

void MainUIAdapter::UpdateRadioInfo(CRadio* radio) {
    // Without a radio the menu keeps the information it has.
    if (radio != nullptr) {
        menu_->UpdateRadioInfo(MenuRadioInfoOf(*radio));
    }
}

void MainUIAdapter::UpdateDeviceId(const std::string& id) { menu_->UpdateDeviceId(id); }
void MainUIAdapter::SetGnssBoard(int type) { menu_->SetGnssBoard(type); }

void MainUIAdapter::UpdateCapability(bool base, bool rover, bool staticRecd, bool tilt, bool radio, bool voice) {
    menu_->UpdateCapability(base, rover, staticRecd, tilt, radio, voice);
}

void MainUIAdapter::UpdateWifiControlledByApp(int byApp) { menu_->UpdateWifiControlledByApp(byApp); }
void MainUIAdapter::UpdateLang(int code) { menu_->UpdateLang(code); }
void MainUIAdapter::UpdateDiskUsage(int percent) { menu_->UpdateDiskUsage(percent); }
void MainUIAdapter::UpdateDiskFull() { menu_->UpdateDiskFull(); }
void MainUIAdapter::ShowMessage(const char* key, int arg1, int arg2) { menu_->ShowMessage(key, arg1, arg2); }
void MainUIAdapter::DismissMsgBox() { menu_->DismissMsgBox(); }
void MainUIAdapter::MessageBox(const std::string& text) { menu_->MessageBox(text); }
void MainUIAdapter::UpdateNewSwVer(const std::string& version) { menu_->UpdateNewSwVer(version); }
void MainUIAdapter::Clear() { menu_->Clear(); }
void MainUIAdapter::Flush() { menu_->Flush(); }
void MainUIAdapter::Refresh() { menu_->Refresh(); }
void MainUIAdapter::UpdateBat(int percent) { menu_->UpdateBat(percent); }
void MainUIAdapter::UpdateRecdTime(long seconds) { menu_->UpdateRecdTime(seconds); }
void MainUIAdapter::SendEvent(int event) { menu_->SendEvent(event); }
void MainUIAdapter::UpdateSats(int count) { menu_->UpdateSats(count); }
void MainUIAdapter::UpdateSolStat(int status) { menu_->UpdateSolStat(status); }

void MainUIAdapter::UpdateSatVis(int gps, int glonass, int beidou, int galileo, int sbas, int qzss) {
    menu_->UpdateSatVis(gps, glonass, beidou, galileo, sbas, qzss);
}

void MainUIAdapter::UpdateStatic(bool on) { menu_->UpdateStatic(on); }
void MainUIAdapter::UpdateWorkMode(int mode) { menu_->UpdateWorkMode(mode); }

// ---- AudioDevAdapter

AudioDevAdapter::AudioDevAdapter(std::unique_ptr<CAudioDev> player) : player_(std::move(player)) {}
// Defaulted here for the same reason as the menu adapter's: deleting the player needs the complete
// CAudioDev.
AudioDevAdapter::~AudioDevAdapter() = default;

void AudioDevAdapter::Play(int prompt) { player_->Play(prompt); }
void AudioDevAdapter::Lang(int code) { player_->Lang(code); }

// ---- TimeManagerAdapter, HalPpsCounter

bool TimeManagerAdapter::IsTimeValid() const { return manager_.IsTimeValid(); }
bool TimeManagerAdapter::Synced() const { return manager_.Synced(); }
int TimeManagerAdapter::SetTime(tm* utc) { return manager_.SetTime(utc); }

// The counters come from class-level HAL functions, so no HAL object has to exist or be passed in.
int64_t HalPpsCounter::GetCurrSysCounter() const { return CKorvanHal::GetCurrSysCounter(); }
int64_t HalPpsCounter::GetSysCounterWhenLastPpsArrived() const { return CKorvanHal::GetSysCounterWhenLastPpsArrived(); }
