#pragma once

#include <cstdint>
#include <cstdio>

#include "devutil/raw_input.h"

// RINEX observation files (2.11, 3.02, 3.03, 3.04) written on line from the
// epochs the raw log decoder produces. Every function writes to a FILE*
// opened for reading and writing ("w+"): the header is rewritten in place
// when the interval becomes known and at the end of the session.
//
// The interval detector and the event counter are process-wide, so one
// observation file is written at a time, by one thread; Initial_Rnx starts
// the next one.
namespace gnss {

inline constexpr int kRnxTextLength = 32;

// Constellation switches of rnx_t::navsys.
enum RnxSwitch { kRnxGps = 0, kRnxGlo, kRnxBds, kRnxGal, kRnxSbs, kRnxSwitchCount };

// Writer settings, owned by the caller.
struct rnx_t {
    int32_t week;       // GPS week of the last epoch written, -1 = none
    int32_t version;    // RINEX version x 100: 211, 302, 303 or 304
    int32_t firstweek;  // GPS week of the first epoch
    int32_t lastweek;   // the last epoch's week again
    double firstsec;    // seconds of week of the first epoch, -1 = none yet
    double lastsec;     // seconds of week of the last epoch, -1 = none
    double interval;    // s, 0 = not yet known
    char prog[kRnxTextLength];
    char runby[kRnxTextLength];
    char marker[2 * kRnxTextLength];
    char markerno[kRnxTextLength];
    char markertype[kRnxTextLength];  // not written
    char observer[kRnxTextLength];
    char agency[kRnxTextLength];
    char rectype[kRnxTextLength];  // also picks the observation types ("QL74C", "QL75C" ...)
    char recnum[kRnxTextLength];
    char recver[kRnxTextLength];
    char antnum[kRnxTextLength];
    char anttype[kRnxTextLength];
    char antthird[kRnxTextLength];
    double apppos[3];                 // approximate position, ECEF m
    double antdel[3];                 // antenna delta H, E, N, m
    int32_t boardtype;                // GNSS board type code: picks the observation types
    int32_t navsys[kRnxSwitchCount];  // 1 = constellation written (QZSS follows GPS)
};

// The interval argument of WriteRinexObsRec that writes an event mark.
inline constexpr double kRnxEventMark = -3.0;

// Default texts, version 302, no epoch yet, all constellations on; the
// first and second week fields and the board type keep their values. Also
// restarts the interval detector and the event counter. 1 (0 for null).
int Initial_Rnx(rnx_t* rnx);

// The whole header from the file start; the first observation time is the
// time of the last decoded log. 1, or 0 for null arguments.
int WriteRinexObsHeader(FILE* fp, const raw_t* raw, const rnx_t* rnx);

// Writes the epoch in raw->obs at the time of the last decoded log.
// interval 0 writes it as it comes; kRnxEventMark writes an event mark at
// that time instead; a positive interval is a requested one that takes part
// in the interval detection (epochs off the detected grid are skipped).
// 1 written; 0 skipped or null arguments; -1 refused: an epoch earlier than
// the last one written (an event mark only when both its week and seconds
// are earlier).
int WriteRinexObsRec(FILE* fp, const raw_t* raw, rnx_t* rnx, double interval);

// End of session: rewrites the receiver line, the interval and TIME OF LAST
// OBS in place and leaves the position at the end of the file. 1 (0 for
// null arguments).
int WriteRinexObsLastEpoch(FILE* fp, const rnx_t* rnx);

// End of session: takes the approximate position of raw and rewrites the
// receiver, antenna, position and antenna-delta lines (antenna type and
// height from raw), and for board type 2 the GLONASS code-phase biases, in
// place; the file position is kept. 1 (0 for null arguments).
int WriteRinexObsApppos(FILE* fp, const raw_t* raw, rnx_t* rnx);

// A stop-and-go event by raw->stopgo: a new site occupation (the site
// record and position of raw) or the start of moving. 1 (0 for null
// arguments).
int WriteStopAndGoInfo(FILE* fp, const raw_t* raw, rnx_t* rnx);

// Appends one text line with the time of the last decoded log and the
// approximate position. 1 (0 for null arguments).
int WriteBestxyzFile(FILE* fp, const raw_t* raw);

// qsort order of an epoch's records: by satellite number.
int cmpobs(const void* a, const void* b);

}  // namespace gnss
