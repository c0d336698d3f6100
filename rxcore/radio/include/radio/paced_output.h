#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "iobase/data_msg.h"
#include "radio/pacing_timer.h"

// Records of the MSM bandwidth control kept per kind of output (one set for
// the radio, one for the serial output), across transmit restarts and across
// the objects the controller rebuilds.
struct MsmDropRecords {
    // Drop marks by constellation: 0 GPS and QZSS, 1 GLONASS, 2 Galileo,
    // 3 BeiDou. 0 none, 1 marked, 2 (BeiDou) one dropped, one more to go.
    std::array<int, 4> deletesys{};
    int bothdelete = 0;        // 1 after the first GPS/QZSS drop under mark 0
    int last_epochsize = 0;    // bytes of the last finished output epoch
    int last_left_in_pkg = 0;  // _left_in_pkg when that epoch ended
    int need_delete = 0;       // bytes were still queued when the newest epoch began
};

// How an output names itself in its log lines, and when its first tick comes.
struct PacingProfile {
    const char* tag;        // "[RADIO]", "[SERIAL]"
    const char* bandSep;    // before "_left_in_band" in the after-write line
    const char* device;     // "radio", "serial" in the earlier step's lines
    const char* timerName;  // "radio", "rtkserial" in the timer's start and stop lines
    std::chrono::milliseconds firstTick;
};

// A copy of the pacing state taken under the queue lock.
struct PacingState {
    int txcount;
    int left_in_pkg;
    int left_in_band;
    int epochsize;
    int bandwidth;
    int datafmt;
    int interval;
    int sysring;
    int tickcnt;
    int waittowrite;
    double lastepoch;
    double tick;
    size_t queued;
    MsmDropRecords records;
};

// The paced transmit of a correction link, shared by the radio and the
// serial correction output: a queue of correction messages, a timer step
// every 500 ms that writes at most half a second's worth of the link's speed
// (plus a carry of up to 50 bytes), splitting the message that does not fit,
// and, for RTCM 3.2, the MSM bandwidth control that drops constellations from
// coming epochs in rotation or refuses whole epochs when the link is
// overloaded.
//
// Locks: the queue lock guards the queue and every pacing member; a step
// fills its own send buffer under it and hands the bytes to the writer after
// releasing it, so a slow write never blocks Queue. Steps never overlap: one
// that finds another running returns at once and counts no tick.
class CPacedOutput {
public:
    static constexpr int kSendBufferBytes = 2048;
    // The fastest link a tick's budget allows for: half a second of it plus
    // the largest carry fills the send buffer.
    static constexpr int kMaxSpeed = 3996;
    static constexpr int kRtcm32 = 5;  // the base correction format that enables the MSM logic

    // Writes one tick's bytes to the link; true when they went out.
    using Writer = std::function<bool(const char* data, int length)>;

    struct QueueResult {
        int rc;          // -1 stopped or empty pointer, else 0 (queued or dropped)
        bool congested;  // the queue overflowed and was emptied, or overband began
    };

    // onExpiry runs at every timer expiry (see CPacingTimer).
    CPacedOutput(const PacingProfile& profile, MsmDropRecords& records, std::function<void()> onExpiry,
                 void (*notify)(sigval));
    CPacedOutput(const CPacedOutput&) = delete;
    CPacedOutput& operator=(const CPacedOutput&) = delete;

    // Timer started, queue emptied, transmit count 1 / timer stopped, queue
    // emptied, transmit count 0. Both 0.
    int Start();
    int Stop();
    // Arms the timer (first tick after the profile's delay, then every
    // 500 ms), sets the tick to 0.5 s and zeroes the queued byte count;
    // TimerStop disarms it. Both zero the carry and the constellation-drop
    // level. Each takes the queue lock.
    int TimerStart();
    int TimerStop();
    bool TimerArmed();
    // See CPacingTimer::Detach.
    void Detach() { _timer.Detach(); }

    QueueResult Queue(std::shared_ptr<CDataMsg>& msg);
    // One tick with the link's speed in bytes per second; 0.
    int Step(int speed, const Writer& write);
    // The earlier form of the step: whole messages only, up to `limit` bytes
    // once more than 100 are gathered (plus the carry when withCarry).
    // Returns true when it found the queue empty.
    bool EarlierStep(int limit, bool withCarry, const Writer& write);

    // Empties the queue and ends an overband state.
    void Clear();
    void SetFormat(int datafmt);
    void SetEpochLevel(int level);  // epoch length level + 1 seconds
    void SetBandwidth(int bytesPerEpoch);
    // Messages older than this at a tick are discarded (5 s).
    void SetMaxAge(std::chrono::milliseconds age);

    int TxCount() const { return _txcount; }
    PacingState State() const;

private:
    struct MsmId {
        int msgNo = 0;
        double tow = -1.0;
        int sys = 0;  // msgNo / 10
    };

    MsmId Identify(const CDataMsg& msg) const;
    bool IsNewerEpoch(double t) const;
    void MarkConstellations();
    void CloseEpochIfDue(double t);
    int NewLeftInPkg() const;
    bool DropByMarks(int sys);
    void ClearQueueLocked();
    void TimerStartLocked();
    void TimerStopLocked();
    void LogSent(const CDataMsg& msg, const char* format) const;
    // Copies what fits of the queue into the send buffer; the byte count.
    int FillTick(double budget);

    const PacingProfile _profile;
    MsmDropRecords& _records;
    mutable std::mutex _qlock;
    std::mutex _steplock;  // held by a running step
    std::deque<std::shared_ptr<CDataMsg>> _txq;
    std::atomic<int> _txcount{0};
    int _left_in_pkg = 0;
    int _left_in_band = 0;
    int _epochsize = 0;
    int _bandwidth = 0;
    int _datafmt = 0;
    int _interval = 0;
    int _sysring = 0;
    int _tickcnt = 0;
    int _waittowrite = 0;
    double _lastepoch = -1.0;
    double _tick = 1.0;
    std::chrono::milliseconds _maxAge{5000};
    std::array<char, kSendBufferBytes> _buff{};
    std::array<char, kSendBufferBytes> _earlierBuff{};
    CPacingTimer _timer;  // last: detached first on destruction
};
