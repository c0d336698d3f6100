#pragma once

#include <array>
#include <cstdint>

// Internal satellite numbering shared by the raw log decoder, the RINEX
// writers and every record they fill:
//
//   system    code  numbers   PRN
//   GPS          1    1-32    1-32
//   BeiDou      32   33-78    1-46
//   GLONASS      4   79-102   slot 1-24
//   Galileo      8  103-138   1-36
//   QZSS        16  139-145   1-7
//   SBAS        64  146-170   1-25 (SBAS PRN 120-144 less 119)
//
// Kept in namespace gnss: RTKLIB, which shares the process, exports the same
// function names with other numbering.
namespace gnss {

inline constexpr uint8_t kSysGps = 1;
inline constexpr uint8_t kSysGlo = 4;
inline constexpr uint8_t kSysGal = 8;
inline constexpr uint8_t kSysQzs = 16;
inline constexpr uint8_t kSysBds = 32;
inline constexpr uint8_t kSysSbs = 64;

// The highest internal satellite number.
inline constexpr int kMaxSat = 170;

inline constexpr double kSpeedOfLight = 299792458.0;  // m/s

// GLONASS frequency channel numbers by slot 1-24 (index slot - 1).
inline constexpr std::array<int8_t, 24> RF_glo = {1,  -4, 5, 6, 1,  -4, 5, 6, -2, -7, 0, -1,
                                                  -2, -7, 0, -1, 4, -3, 3, 2, 4,  -3, 3, 2};

// System code of an internal number, 0 outside 1-170; the PRN (0 when none)
// goes through prn when it is not null.
int satsys(int sat, int* prn);
// Internal number of a GPS, GLONASS, Galileo, QZSS or BeiDou PRN; 0 for any
// other system (SBAS numbers are not formed here) or a PRN out of range.
int satno(unsigned char sys, int prn);
// Carrier wavelength in metres of frequency index frq (0, 1, 2) of a
// satellite; 0 for an index the system does not have. GLONASS takes its
// frequency channel from fcn, or from RF_glo when fcn is 0.
double satwavelen(int sat, int frq, signed char fcn);

}  // namespace gnss
