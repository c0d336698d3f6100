#pragma once

#include <cstdio>
#include <span>

#include "devutil/raw_input.h"
#include "devutil/rinex_obs.h"

// RINEX navigation files written from the ephemerides the raw log decoder
// stores: RINEX 2 one file per system, RINEX 3 a mixed file and per-system
// files. Only rnx->version is read from the settings. Headers carry the
// current UTC time.
//
// Every writer returns 1 when it wrote, 0 for a null argument; a record
// writer also 0 when the satellite of raw->ephsat is of another system or
// the version has no such record.
namespace gnss {

// Headers; the GPS and QZSS ones from the file start, the others at the
// current position. Galileo and mixed headers exist for RINEX 3 only.
int WriteRinexGpsEphHeader(FILE* fp, const rnx_t* rnx);
int WriteRinexQzssEphHeader(FILE* fp, const rnx_t* rnx);
int WriteRinexGloEphHeader(FILE* fp, const rnx_t* rnx);
int WriteRinexGalEphHeader(FILE* fp, const rnx_t* rnx);
int WriteRinexBDsEphHeader(FILE* fp, const rnx_t* rnx);
int WriteRinexALLEphHeader(FILE* fp, const rnx_t* rnx);

// The record of the satellite raw->ephsat names.
int WriteRinexGpsEphRec(FILE* fp, const raw_t* raw, const rnx_t* rnx);
int WriteRinexQzssEphRec(FILE* fp, const raw_t* raw, const rnx_t* rnx);
int WriteRinexGloEphRec(FILE* fp, const raw_t* raw, const rnx_t* rnx);
int WriteRinexSBASEphRec(FILE* fp, const raw_t* raw, const rnx_t* rnx);
int WriteRinexGalEphRec(FILE* fp, const raw_t* raw, const rnx_t* rnx);
// mixed 1 adds the two spare fields the mixed file carries on the last line.
int WriteRinexBDsEphRec(FILE* fp, const raw_t* raw, const rnx_t* rnx, char mixed);

// Rewrites the ionosphere lines of a GPS header in place from alpha 0-3 and
// beta 0-3 (raw->ion); the position is left at the end of the file.
int WriteRinexGpsEphIonPara(FILE* fp, const double* ion, const rnx_t* rnx);
// Rewrites the leap-second line of a GLONASS header in place from
// g_curleap; the position is left at the end of the file.
int WriteRinexGloEphCurleap(FILE* fp);

// ---- Which file an ephemeris goes to ----

// A navigation file of a session: the letter that names it ("N" GPS, "G"
// GLONASS, "L" Galileo, "Q" QZSS, "C" BeiDou, "P" mixed) and its header.
struct RinexNavFileKind {
    char letter;
    int (*header)(FILE* fp, const rnx_t* rnx);
};

// One file an ephemeris is written to, and the record writer for it.
struct RinexNavTarget {
    const RinexNavFileKind* file;
    int (*record)(FILE* fp, const raw_t* raw, const rnx_t* rnx);
};

// The files, in writing order, that an ephemeris of a system (satsys code)
// goes to in a RINEX version: RINEX 3 the mixed file, then the system's own
// file (SBAS: the mixed file only; BeiDou with the mixed file's two spare
// fields in the mixed file); RINEX 2 the own file of GPS, GLONASS, QZSS and
// BeiDou, none for Galileo and SBAS. Empty for any other system.
std::span<const RinexNavTarget> RinexNavTargets(int system, int version);

}  // namespace gnss
