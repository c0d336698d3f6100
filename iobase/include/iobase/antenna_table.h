#pragma once

// Phase-centre offsets of GNSS antennas by their IGS name, for the base
// antenna named in RTCM 3 message 1033.

// One antenna and radome: 56 bytes.
struct AntPco_t {
    // The 20-character IGS name: antenna type left-justified and blank-padded
    // to 16 characters, then the radome code ("NONE" without radome); NUL
    // after it.
    char name[32];
    float l1Neu[3];  // L1 north, east, up offset, mm
    float l2Neu[3];  // L2 north, east, up offset, mm
};
static_assert(sizeof(AntPco_t) == 56);

inline constexpr int kAntPcoRows = 943;

// Row 0 is the null antenna; the others are sorted by antenna type, the row
// without radome first within a type.
extern const AntPco_t g_AnntePCOList[kAntPcoRows];
