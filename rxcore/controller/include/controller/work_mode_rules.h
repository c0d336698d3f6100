#pragma once

// The rules of the work-mode switches that are plain values: which links
// need the network, the broadcast level of a radio base, the serial pacing
// speed, the antenna height the board gets and the voice prompt of a link.

#include <array>
#include <cmath>

namespace work_mode {

// Correction link types (BASE_LINK, ROVER_LINK).
enum Link : int {
    kLinkRadio = 1,
    kLinkKcs = 2,
    kLinkCors = 3,
    kLinkUart = 4,
    kLinkTcp = 5,
    kLinkUdp = 6,
    kLinkPdaCors = 7,
    kLinkPdaKcs = 8,
    kLinkPdaTcp = 9,
    kLinkCmcc = 11,
    kLinkPdaCmcc = 12,
    kLinkVpx = 13,
    kLinkNetVpx = 14,
    kLinkPdaVpx = 15,
};

// The receiver's own network links: a network output or client.
constexpr bool IsNetworkLink(int link) {
    return link == kLinkKcs || link == kLinkCors || link == kLinkTcp || link == kLinkUdp;
}

// The rover links that need the cellular data connection.
constexpr bool RoverNeedsCellular(int link) { return IsNetworkLink(link) || link == kLinkCmcc || link == kLinkNetVpx; }

// The links whose rover asks the board for its PPP solution.
constexpr bool IsPppLink(int link) { return link >= kLinkVpx && link <= kLinkPdaVpx; }

// The RTCM formats (BASE_FMT 3 RTCM 2.3, 4 RTCM 3, 5 RTCM 3.2) are paced by
// what the radio carries: level 0 from 800 bytes/s up, 2 below 500, else 1.
// Every other format broadcasts at level 1.
constexpr int RadioBcastLevel(int baseFormat, int maxSpeed) {
    if (baseFormat < 3 || baseFormat > 5) {
        return 1;
    }
    if (maxSpeed > 799) {
        return 0;
    }
    return maxSpeed < 500 ? 2 : 1;
}

// Bytes per second of the serial correction output by level (RTKOUT_SPEED);
// 0, unpaced, for a level outside the table.
inline constexpr std::array<unsigned, 4> kSerialPacing = {2500, 800, 500, 320};
constexpr unsigned SerialPacingSpeed(int level) {
    return level >= 0 && level < static_cast<int>(kSerialPacing.size()) ? kSerialPacing[static_cast<size_t>(level)] : 0;
}

// Antenna constants: radius 0.13 m (its square in the slant reduction) and
// the phase-centre offset.
inline constexpr double kAntennaRadius = 0.13;
inline constexpr double kAntennaRadiusSquared = 0.0169;
inline constexpr double kPhaseCentreOffset = 0.06425;

// The antenna height the board gets for a base: type 0 a slant height
// (reduced by the radius; 0 below it), type 1 to the phase centre, any other
// type as measured; 0 for a base that averages its own position.
inline double BaseAntennaHeight(int type, double measured, bool fixed) {
    if (!fixed) {
        return 0.0;
    }
    switch (type) {
        case 0:
            return measured >= kAntennaRadius ? std::sqrt(measured * measured - kAntennaRadiusSquared) : 0.0;
        case 1:
            return measured - kPhaseCentreOffset;
        default:
            return measured;
    }
}

// The voice prompt (AudioPrompt id) of a link after the mode's own; 0 for
// none: 6 radio, 4 the receiver's network, 5 network through the field
// controller. Only a rover has the CMCC links.
constexpr int LinkPrompt(int link, bool rover) {
    if (link == kLinkRadio) {
        return 6;
    }
    if (IsNetworkLink(link) || (rover && link == kLinkCmcc)) {
        return 4;
    }
    if (link == kLinkPdaCors || link == kLinkPdaKcs || link == kLinkPdaTcp || (rover && link == kLinkPdaCmcc)) {
        return 5;
    }
    return 0;
}

}  // namespace work_mode
