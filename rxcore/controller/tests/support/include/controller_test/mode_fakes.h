#pragma once

// Fakes for the work-mode switches and the mode and link commands: a GNSS
// board whose command set records every call with its arguments ("board
// ..."), a radio
// driver with a chosen air speed and protocol answer, and a modem adapter
// with a chosen status. All record into a shared journal.

#include <atomic>
#include <memory>
#include <string>

#include "controller_test/fake_devices.h"
#include "controller_test/journal.h"
#include "controller_test/recording_cmder.h"
#include "gnss/gnss_imp.h"
#include "net/modem_adapter.h"
#include "radio/radio.h"

namespace controller_test {

// A GNSS board device with a recording command set on a fake command port.
class RecordingBoard {
public:
    explicit RecordingBoard(std::shared_ptr<Journal> journal);
    const std::shared_ptr<CGnssImp>& board() const { return board_; }

private:
    FakeChannel commandPort_;
    std::shared_ptr<CGnssImp> board_;
};

// A radio driver that records the calls of the switches and the link
// commands; its air speed, power state and protocol answer are the test's.
class SwitchRadio : public CRadio {
public:
    explicit SwitchRadio(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

    int SetRxTx(int role) override { return Add("SetRxTx " + std::to_string(role)); }
    int HwDown() override {
        _powered = 0;
        return Add("HwDown");
    }
    void Close() override { Add("Close"); }
    int StopTransmit() override { return Add("StopTransmit"); }
    int SetActBandWidth(int level) override { return Add("SetActBandWidth " + std::to_string(level)); }
    void SetDataInfo(int format, int level) override {
        Add("SetDataInfo " + std::to_string(format) + " " + std::to_string(level));
    }
    int MaxSpeed() override { return maxSpeed; }
    bool CheckProtBaud(int protocol, int baud) override {
        Add("CheckProtBaud " + std::to_string(protocol) + " " + std::to_string(baud));
        return protBaudAccepted;
    }
    void SetPowered(bool on) { _powered = on ? 1 : 0; }

    std::atomic<int> maxSpeed{800};
    std::atomic<bool> protBaudAccepted{true};

private:
    int Add(const std::string& call) {
        journal_->Add("radio " + call);
        return 0;
    }

    std::shared_ptr<Journal> journal_;
};

// A modem adapter whose status is the test's (below 0: not usable).
class StatusModem : public CModemAdapter {
public:
    explicit StatusModem(int status) : status_(status) {}
    int GetStat() override { return status_; }

private:
    const int status_;
};

}  // namespace controller_test
