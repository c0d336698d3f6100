#pragma once

#include <cstdint>
#include <map>
#include <string>

// A raw recording of a simulated sky, as the GNSS board would stream it:
// GPS, GLONASS, Galileo and BeiDou satellites tracked on two or three
// frequencies each, one range log per second, and the ephemerides,
// ionosphere and event logs around them. Values move smoothly from epoch to
// epoch; every signal is fully locked.
namespace testkit {

struct SkyOptions {
    uint16_t week = 2200;
    double start = 345600.0;                             // seconds of week of the first epoch
    int epochs = 10;                                     // one per second
    int gps = 10, glonass = 8, galileo = 8, beidou = 8;  // satellites per system
    bool compressed = false;                             // range log 140 instead of 43
    // Also QZSS and SBAS ephemerides and two event marks.
    bool extras = false;
};

// The logs, GLONASS ephemerides first (convbin takes the frequency
// channels from them), ephemerides of every satellite and the
// ionosphere/UTC parameters at the start and every two hours.
std::string SkyLog(const SkyOptions& options);

// Observation labels of each simulated signal: ours (board type 9, RINEX
// 3.04, e.g. "E1B") to RTKLIB convbin's ("1C").
const std::map<std::string, std::string>& SkyConvbinLabels();

}  // namespace testkit
