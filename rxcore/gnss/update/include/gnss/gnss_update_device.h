#pragma once

#include <string>

// What the firmware updater needs of the board device; the board device
// implements it. Called without the device's own mutex held.
class CGnssUpdateDevice {
public:
    virtual ~CGnssUpdateDevice() = default;

    // Resets the board through its reset line.
    virtual int HwReset() = 0;
    // The board's firmware version text (the last one known when the board
    // is busy).
    virtual void GetFwVer(std::string& version) = 0;
    // The descriptor of the board's serial channel, -1 when there is none.
    virtual int GetHandle() = 0;
    // Turns the event monitor's reading of that channel off, so that the
    // boot code's answers reach the upgrade and not the stream parser; true
    // when it was reading. Returns once the monitor no longer reads it.
    virtual bool StopReading() = 0;
    // Turns reading back on when `wasReading`.
    virtual void RestoreReading(bool wasReading) = 0;
};
