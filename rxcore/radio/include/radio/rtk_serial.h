#pragma once

#include <atomic>
#include <climits>
#include <memory>
#include <mutex>

#include "iobase/base_io.h"
#include "iobase/data_msg.h"
#include "radio/paced_output.h"

// The base's correction output on an external serial port (for an external
// radio the receiver does not drive): the radio's paced transmit with a
// configured speed in bytes per second in place of a modem's throughput,
// first tick 200 ms after the start. The controller creates one per
// serial-output start and deletes it when the output is rebuilt or stopped;
// it may also write bytes straight through it.
//
// The channel lock guards the channel: the direct write and read, the paced
// write, Reset and SetDataIo. Destruction waits for a paced step in progress.
class CRtkSerial {
public:
    CRtkSerial();
    virtual ~CRtkSerial();
    CRtkSerial(const CRtkSerial&) = delete;
    CRtkSerial& operator=(const CRtkSerial&) = delete;

    // Takes ownership; the channel held so far is closed and deleted.
    void SetDataIo(CBaseIo* io);
    // Straight through the channel, bypassing the queue; -1 for bad
    // arguments or no open channel.
    int Write(const char* data, int length);
    int Read(char* buffer, int length);
    // 0 while the channel is open, else -1.
    int GetStat();
    void HwInit() {}
    void HwDown() {}
    // Closes and reopens the channel: the reopen result, 0 without a channel.
    int Reset();

    unsigned GetSpeed() const { return _speed; }
    unsigned SetSpeed(unsigned bytesPerSecond);
    void SetDataInfo(int fmt, int level);

    int StartTransmit();
    // Also discards what still waits in the serial driver.
    int StopTransmit();
    int dataTimerStart();
    int dataTimerStop();
    bool dataTimerDisarmed();
    // -1 before StartTransmit (as with a speed of 0, which never starts).
    int SendDataMsg(std::shared_ptr<CDataMsg>& msg);
    int NewDataTimerExpireProc();
    int dataTimerExpireProc();

    PacingState GetPacingState() const { return _pacer.State(); }

private:
    // The speed a tick's budget uses: at most what the send buffer allows.
    int TickSpeed() const;
    bool WritePaced(const char* data, int length);
    void OnTimerExpiry();

    static MsmDropRecords _dropRecords;

    std::atomic<unsigned> _speed{UINT_MAX};
    std::mutex _iolock;
    std::unique_ptr<CBaseIo> _io;
    CPacedOutput _pacer;
};

// Bound to the serial output's pacing timer.
void rtkSerialTimerProc(sigval value);
