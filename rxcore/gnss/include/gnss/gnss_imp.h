#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "gnss/gnss_base.h"
#include "gnss/gnss_cmd_sender.h"

// The GNSS board device of this receiver: the board's power and reset
// lines, the command sender (the family's answer parser, commands framed as
// message 998) shared with the command set it creates, and the factories of
// command set and updater by configured board number.
//
// The sender is swapped and read under a small lock of its own, never the
// device mutex: the board's answers (SendCmdRspMsg, on the thread reading
// the command port) and the stop flag (StopSend) must reach a command that
// waits under the device mutex, also while CreateCmder replaces the sender.
class CGnssImp : public CGnssBase {
public:
    static constexpr int kPowerLine = 497;  // 1: powered
    static constexpr int kResetLine = 385;  // 0: held in reset

    // `send`: how long the senders CreateCmder makes wait for answers.
    explicit CGnssImp(const std::string& dumpDirectory, GnssSendTunables send = {});
    ~CGnssImp() override;

    // The GPIO sequences, under the device mutex: power on and 20 ms;
    // reset low, 100 ms, reset high; reset low, 20 ms, power off, 20 ms.
    int HwInit() override;
    int HwReset() override;
    int HwDown() override;
    // Reads power then reset (20 ms after each), logging a low line; 1 when
    // the power line read low, else 0.
    int HwCheck() override;
    // The data port's descriptor or -1.
    int GetHandle() override;

    // A new sender for the board number becomes the device's; the command
    // set of the board's family on it (null for an unknown family). The
    // second argument is not used.
    CGnssCmder* CreateCmder(int board, int onboardEngine);
    // The firmware updater adapter of the board number; null for NovAtel
    // and Trimble boards. Virtual: a board device of another make brings
    // its own.
    virtual CGnssUpdateAdapter* CreateUpdater(int board);

    using CGnssBase::SetBaseMode;
    // The base record with the null antenna ("ADVNULLANTENNA", 64.25 mm).
    int SetBaseMode(int format, int fixed, double lat, double lon, double height, double antennaHeight, int level,
                    int posRef);
    // The IMU's board port: 3 for IMU module type 5, else 2.
    int SetImuMode(bool on, int imuModule);

    // A board answer for the waiting command (any thread, no device mutex).
    void SendCmdRspMsg(const char* text, unsigned len);
    // Sets or clears the sender's stop flag (no device mutex).
    void StopSend(bool stop);
    // The sender the board's answers are for. It owns no port, so the last
    // reference to it may go on any thread, also on the one reading the
    // board's own data port.
    std::shared_ptr<CGnssCmdSenderImp> Sender() const;

private:
    const GnssSendTunables sendTunables_;
    mutable std::mutex senderMutex_;
    std::shared_ptr<CGnssCmdSenderImp> sender_;
};
