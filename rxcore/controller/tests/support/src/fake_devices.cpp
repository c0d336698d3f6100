/*
 * Fake devices that drive no hardware: most calls add an entry to a journal and return 0. Fakes
 * given the same journal write into one list, so a test can compare the order of calls across
 * devices. A few keep state as well: an open flag, or the data and threads that used the IMU
 * command sender.
 */
#include "controller_test/fake_devices.h"

#include <thread>

namespace controller_test {

FakeChannel::FakeChannel(std::shared_ptr<Journal> journal, std::string name)
    : CBaseIo(0, 0, false), record_(std::move(journal), std::move(name)) {}

// Leaves the I/O list while the object is still a whole FakeChannel; by the time the base
// destructor runs, the overrides are gone.
FakeChannel::~FakeChannel() { RemoveFromIoList(); }

int FakeChannel::Close() {
    record_.Add("closed");
    return 0;
}

int FakeLed::AppStart() {
    record_.Add("AppStart");
    return 0;
}

int FakeLed::AppStop() {
    record_.Add("AppStop");
    return 0;
}

int FakeLed::UpdateTilt(int state) {
    record_.Add("UpdateTilt " + std::to_string(state));
    return 0;
}

int FakeMainUI::Open() {
    record_.Add("opened");
    return 0;
}

void FakeMainUI::SetMsgRouter(CRouter* msgRouter) {
    router = msgRouter;
    record_.Add("router");
}

void FakeMainUI::UpdateRadioInfo(CRadio* radio) {
    // A null radio is journaled as -1 channels, which sets it apart from a radio with none.
    record_.Add("radio info " + std::to_string(radio ? radio->GetNumChans() : -1) + " channels");
}

void FakeMainUI::UpdateCapability(bool base, bool rover, bool staticRecd, bool tilt, bool radio, bool voice) {
    std::string switches;
    // One digit per switch in parameter order: base and radio alone give "100010".
    for (const bool on : {base, rover, staticRecd, tilt, radio, voice}) {
        switches += on ? '1' : '0';
    }
    record_.Add("capability " + switches);
}

int FakeTiltCalc::Open(const TiltCalibData_tag*) {
    // Opening leaves no journal entry, and the calibration data is ignored, so null will do.
    open_ = true;
    return 0;
}

int FakeTiltCalc::Close() {
    open_ = false;
    record_.Add("closed");
    return 0;
}

FakeImuDevice::FakeImuDevice(std::shared_ptr<Journal> journal)
    : record_(journal, "imu"), channel_(journal, "imu channel") {}

int FakeImuDevice::Close() {
    record_.Add("closed");
    return 0;
}

FakeImuCmdSender::FakeImuCmdSender(std::shared_ptr<Journal> journal, std::chrono::microseconds callTime)
    : record_(std::move(journal), "imu sender"), callTime_(callTime) {}

FakeImuCmdSender::~FakeImuCmdSender() {
    // A count above zero here means another thread is still inside Use().
    if (inUse_ != 0) {
        record_.Add("deleted while in use");
    }
}

void FakeImuCmdSender::Use() {
    ++inUse_;
    // The sleep stretches each call, so that a deletion during a call is likely to be caught by
    // the destructor's check.
    if (callTime_.count() > 0) {
        std::this_thread::sleep_for(callTime_);
    }
    --inUse_;
}

int FakeImuCmdSender::SetCameraTrigger(int mode, int freq) {
    Use();
    // Both arguments can be read from the result: mode 1 and frequency 10 give 110.
    return mode * 100 + freq;
}

int FakeImuCmdSender::SetVersionData(const char* data, int length) {
    Use();
    // Taken after Use(), so calls from several threads can overlap in the sleep. Both vectors grow
    // under the one lock, which keeps a version and its thread at the same index.
    std::lock_guard lock(mutex_);
    versions_.emplace_back(data, static_cast<size_t>(length));
    threads_.push_back(std::this_thread::get_id());
    return 0;
}

std::vector<std::string> FakeImuCmdSender::Versions() const {
    std::lock_guard lock(mutex_);
    return versions_;
}

std::vector<std::thread::id> FakeImuCmdSender::Threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

int FakeVisionBridge::InitCamera() {
    record_.Add("InitCamera");
    return 0;
}

int FakeVisionBridge::StopCamera() {
    record_.Add("StopCamera");
    return 0;
}

int FakeRadio::SetRxTx(int role) {
    record_.Add("SetRxTx " + std::to_string(role));
    return 0;
}

int FakeRadio::HwDown() {
    record_.Add("HwDown");
    return 0;
}

void FakeRadio::Close() {
    open_ = false;
    record_.Add("Close");
}

int FakeRadio::StopTransmit() {
    record_.Add("StopTransmit");
    return 0;
}

void FakeRadio::Reset() {
    open_ = true;
    record_.Add("Reset");
}

JournalingStaticRecd::~JournalingStaticRecd() {
    // The recorder's base part is still alive here, so it can be asked whether a recording is
    // open.
    if (IsOpen()) {
        journal_->Add("recorder deleted while recording");
    }
}

JournalingNetServer::JournalingNetServer(std::shared_ptr<Journal> journal, std::string name, int kind)
    : CNetServer("lo", 0, kind), record_(std::move(journal), std::move(name)) {}

JournalingNetServer::~JournalingNetServer() { RemoveFromIoList(); }

int JournalingNetServer::Close() {
    record_.Add("closed");
    // The real server is closed too, and its result handed on.
    return CNetServer::Close();
}

}  // namespace controller_test
