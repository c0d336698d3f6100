#pragma once

#include <cstdint>
#include <string>

// What the simulated board writes on its data line for one epoch.
namespace testkit::sim {

struct Fix {
    double latitude;     // degrees
    double longitude;    // degrees
    double height;       // ellipsoidal, m
    float undulation;    // geoid above the ellipsoid, m
    int quality = 1;     // GGA fix quality
    int satellites = 8;  // GGA satellites in use
};

struct EpochTime {
    uint16_t week;
    double secondsOfWeek;  // GPS time
};

// The outputs (GnssBoardSim::Output bits) of the epoch, in the order GGA,
// GSA, RMC, ZDA, best position, compressed range, MSM 1074 and 1084,
// station 1005.
// `elapsed` (seconds since the first epoch) moves the satellites.
std::string EpochBytes(const Fix& fix, const EpochTime& time, unsigned outputs, double elapsed);

// "$" + body + "*hh" CR LF.
std::string NmeaSentence(const std::string& body);

}  // namespace testkit::sim
