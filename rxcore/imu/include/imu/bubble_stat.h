#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "imu/mcu_link.h"
#include "iobase/router.h"

// One accelerometer sample in milli-g; also the payload of
// DATA_TYPE_BUBBLE_ACC.
struct AccData_t {
    int16_t x;
    int16_t y;
    int16_t z;
    int16_t aux;   // carried along
    int32_t time;  // ms (raw 12-bit samples: ns)
};
static_assert(sizeof(AccData_t) == 12);
static_assert(offsetof(AccData_t, aux) == 6 && offsetof(AccData_t, time) == 8);

// The bubble's level calibration; also the payload of DATA_TYPE_BUBBLE_CALIB.
struct BubbleCalib_t {
    int16_t x;  // offsets, milli-g
    int16_t y;
    int16_t z;
    int16_t spare;
    int32_t time;  // ms of the calibration's last sample
};
static_assert(sizeof(BubbleCalib_t) == 12);
static_assert(offsetof(BubbleCalib_t, time) == 8);

// The payload of DATA_TYPE_BUBBLE_ANGLE.
struct BubbleAngle_t {
    double aboutX;  // atan2(-y, z), degrees
    double aboutY;  // atan2(x, sqrt(y^2 + z^2)), degrees
    double unused;  // 0
    int64_t timeMs;
};
static_assert(sizeof(BubbleAngle_t) == 32);
static_assert(offsetof(BubbleAngle_t, timeMs) == 24);

namespace bubble {
class Smoother;
}

// The electronic bubble: accelerometer samples less the level calibration,
// smoothed by a first-order low-pass filter (factor 0.2, restarted after a
// gap of more than 3 s), each sent to the router as DATA_TYPE_BUBBLE_ACC
// (or as pitch and roll, DATA_TYPE_BUBBLE_ANGLE). A calibration averages the
// samples of 50 ms (MCU samples) or 999 ms (raw samples) after its first,
// takes 1 g off z and sends the offsets as DATA_TYPE_BUBBLE_CALIB; no sample
// enters the ring meanwhile. Samples wait in a ring of 20; without an output
// step in between, the 21st drops the oldest. Without a router the steps
// run and nothing is sent.
class CBubbleStat : public CRouter {
public:
    CBubbleStat();
    ~CBubbleStat() override;
    CBubbleStat(const CBubbleStat&) = delete;
    CBubbleStat& operator=(const CBubbleStat&) = delete;

    // 5: samples of the IMU micro-controller (milli-g, time in us); any other
    // value: raw 12-bit samples. Process-wide.
    static void SetImuMode(int mode);
    void SetMsgRouter(CRouter* router);

    // Sets the offsets and the calibration time (kept in 32 bits).
    void UpdateCalib(short x, short y, short z, long long time);
    // Zeroes the offsets and starts averaging; a calibration in progress
    // starts over.
    void StartCalib();

    // One MCU sample: floats in g to milli-g, then UpdateAcc; 0.
    int UpdateMurataAcc(MurataAccData_t* sample, int count);
    using CRouter::SendData;
    // With raw samples selected, `count` AccData_t to UpdateAcc; -1 for null
    // data or count < 1, else 0.
    int SendData(const char* data, int count) override;
    // Takes the samples in, then runs the output step; 0.
    int UpdateAcc(AccData_t* samples, int count);
    // Output step: every waiting sample filtered, written back and sent.
    void UpdateAcc();
    // Angle step: every waiting sample filtered and sent as pitch and roll.
    void UpdatePitchRoll();
    // Empties the ring and restarts the filter.
    void Reset();

private:
    // mutex_ held.
    void TakeIn(const AccData_t& sample);
    // Adds a sample to the sums; the first one past the window ends the
    // calibration.
    void Calibrate(const std::array<int32_t, 3>& value, int32_t time, int32_t windowMs, bool windowBothWays);
    void OutputStep();
    void Send(int dataType, const void* payload, int length);

    std::mutex mutex_;
    std::unique_ptr<bubble::Smoother> smoother_;
    BubbleCalib_t calib_{};  // while calibrating: time = the first sample's
    bool calibrating_ = false;
    // Calibration sums in 32 bits: a second of samples near 1 g overflows 16.
    std::array<int32_t, 3> sums_{};
    int32_t count_ = 0;
    CRouter* router_ = nullptr;
};
