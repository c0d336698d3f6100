#pragma once

#include <condition_variable>
#include <mutex>

#include "imu/imu_tunables.h"

class CBaseIo;

// Requests to the IMU micro-controller over its channel: the camera trigger
// setting and the firmware version. The version answer comes back through
// the controller (SetVersionData, on the event-monitor thread) and wakes
// the waiting request.
class CImuCmdSender {
public:
    // The channel is not owned. framed: the trigger goes in a 1020 frame.
    CImuCmdSender(CBaseIo* io, bool framed, const ImuTunables& tunables = {});
    // Waits until the event monitor is not serving the channel.
    ~CImuCmdSender();

    // Writes the 9-byte trigger packet (switch and frequency one byte each):
    // 1 once written (whatever the write's count), 0 when the channel is
    // missing or closed.
    int SetCameraTrigger(int trigger, int frequency);
    // Sends 'v' in a 1009 frame and waits for the answer: the version, 0
    // when the write failed or no answer came in time, -1 when the channel
    // is missing or closed. A version once stored is answered at once.
    int GetVersion();
    // Stores a 4-byte little-endian version answer and wakes the waiter;
    // other lengths change nothing.
    void SetVersionData(const char* data, int length);

private:
    CBaseIo* const _io;
    const bool _framed;
    const ImuTunables _tunables;
    std::mutex _mutex;
    std::condition_variable _answered;
    int _version = 0;
};
