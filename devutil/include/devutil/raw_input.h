#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "devutil/gnss_sat.h"

// Raw binary GNSS logs of the board (sync AA 44 12) and the decoder state
// they are assembled and decoded into. All fields are little-endian; offsets
// count from the first sync byte:
//
//    0  3  sync AA 44 12             13  1  time status (20: board has no time)
//    3  1  header length, always 28  14  2  GPS week (65535: none)
//    4  2  message id                16  4  milliseconds of the week
//    6  1  message type (bits 4-5:   20  4  receiver status word
//          format, 0 = binary)       24  4  -
//    7  1  -                         28     body (body length bytes)
//    8  2  body length                      CRC-32 (gnss::crc32) of header
//   10  2  sequence number                  and body, u32
//   12  1  idle time
//
// The decoder is a set of free functions over one caller-owned raw_t: one
// raw_t is one independent decoder, used by one thread at a time. It never
// allocates; a log is assembled in place in raw_t::buff and decoded there.
//
// In namespace gnss: RTKLIB, which shares the process, has a raw_t of its own.
namespace gnss {

inline constexpr unsigned char kLogSync[3] = {0xAA, 0x44, 0x12};
inline constexpr int kLogHeaderLength = 28;
inline constexpr int kLogCrcLength = 4;
// The longest log accepted, header and body without the CRC: with the CRC it
// fills the frame buffer.
inline constexpr int kMaxLogLength = 8188;
inline constexpr int kLogBufferLength = kMaxLogLength + kLogCrcLength;

// Header fields, offsets from the first sync byte.
inline constexpr int kLogMsgIdOffset = 4;
inline constexpr int kLogMsgTypeOffset = 6;
inline constexpr int kLogBodyLengthOffset = 8;
inline constexpr int kLogSequenceOffset = 10;
inline constexpr int kLogIdleTimeOffset = 12;
inline constexpr int kLogTimeStatusOffset = 13;
inline constexpr int kLogWeekOffset = 14;
inline constexpr int kLogMillisecondsOffset = 16;
inline constexpr int kLogReceiverStatusOffset = 20;

// Results of the input functions, which are the results of decoding the
// log they completed.
inline constexpr int kRawEndOfFile = -2;   // input_korvanf only
inline constexpr int kRawError = -1;       // bad CRC, body too short, bad satellite
inline constexpr int kRawNone = 0;         // nothing to act on (or no log complete yet)
inline constexpr int kRawObservation = 1;  // observation epoch in raw_t::obs
inline constexpr int kRawEphemeris = 2;    // ephemeris stored, satellite in raw_t::ephsat
inline constexpr int kRawEvent = 4;        // event mark, its time in raw_t::tow
inline constexpr int kRawPosition = 5;     // position, receiver or antenna data stored
inline constexpr int kRawIonUtc = 9;       // ionosphere and leap seconds stored
inline constexpr int kRawStopAndGo = 10;   // stop-and-go state and site stored

inline constexpr int kMaxEpochObs = 80;  // satellites per observation epoch
inline constexpr int kFreqSlots = 5;     // frequency slots per satellite

// One satellite of an observation epoch. Frequency slots 0-4 (which signal
// goes to which slot: the tracking status of the range logs).
struct satobs_t {
    uint8_t sat;  // internal satellite number
    double P[8];  // pseudorange, m, 0 = none
    double L[8];  // carrier phase, cycles, 0 = none
    double reserved[5];
    float D[kFreqSlots];       // Doppler, Hz
    double SNR[kFreqSlots];    // C/N0 in 0.25 dB-Hz
    uint8_t LLI[kFreqSlots];   // loss of lock: bit 0 negative lock time, bit 1 parity unknown
    uint8_t code[kFreqSlots];  // signal code (RTKLIB's CODE_L1C = 1 ... numbering)
};

struct obsepoch_t {
    uint8_t n;    // records in use, 0-80
    double time;  // seconds of the GPS week
    satobs_t data[kMaxEpochObs];
};

// Broadcast ephemeris of GPS, QZSS and BeiDou.
struct ephrec_t {
    uint16_t sat;                                      // internal satellite number
    uint16_t iode;                                     // IODE (BeiDou: AODE)
    uint16_t iodc;                                     // IODC (BeiDou: AODC)
    uint16_t sva;                                      // URA index 0-15
    uint16_t svh;                                      // health
    uint16_t week;                                     // GPS week of the ephemeris
    uint16_t code;                                     // codes on L2
    uint16_t flag;                                     // L2 P data flag
    double toe, toc;                                   // seconds of week
    double A, e, i0, OMG0, omg, M0, deln, OMGd, idot;  // m, -, rad, rad/s
    double crc, crs, cuc, cus, cic, cis;               // m, rad
    double fit;                                        // fit interval, hours
    double f0, f1, f2;                                 // clock: s, s/s, s/s^2
    double tgd[2];                                     // s (BeiDou: TGD1, TGD2)
};
static_assert(sizeof(ephrec_t) == 200);

struct gloephrec_t {
    uint8_t sat;    // internal satellite number
    uint16_t iode;  // issue of data & 127
    int8_t frq;     // frequency channel -7..+6
    uint8_t svh;    // health
    uint8_t age;
    uint16_t week;  // GPS week
    double toe;     // seconds of the GPS week
    double tof;     // frame time, seconds of week
    double pos[3];  // m
    double vel[3];  // m/s
    double acc[3];  // m/s^2
    double taun;    // s
    double gamn;
    double reserved;
    double tk;  // frame time of the log, s
};

struct galephrec_t {
    uint8_t sat;        // internal satellite number
    uint32_t fnav;      // F/NAV received
    uint32_t inav;      // I/NAV received
    uint8_t status[6];  // E1B, E5a, E5b health, then E1B, E5a, E5b DVS (log 1122 only)
    uint8_t sisa;
    uint8_t health;    // RINEX health bits
    uint16_t week;     // GPS week
    uint16_t datasrc;  // RINEX data-source bits
    uint32_t iodnav;
    uint32_t toe;  // s
    uint32_t toc_fnav, toc_inav;
    double sqrtA, deln, M0, e, omg, crc, crs, cuc, cus, cic, cis, i0, idot, OMG0, OMGd;
    double af_fnav[3];  // af0, af1, af2
    double af_inav[3];
    double bgd_e5a_e1, bgd_e5b_e1;
};

struct sbsephrec_t {
    uint8_t prn;  // PRN index of the log (SBAS PRN - 119)
    uint8_t iodn;
    uint8_t ura;     // accuracy
    uint16_t t0;     // time tag, 16 s units within the day
    double pos[3];   // m
    float vel[3];    // m/s
    float acc[3];    // m/s^2
    float af0, af1;  // s, s/s
};

inline constexpr int kBdsGpsEphCount = 78;  // internal numbers 1-78: GPS and BeiDou
inline constexpr int kQzsEphCount = 7;
inline constexpr int kGalEphCount = 36;
inline constexpr int kGloEphCount = 24;
inline constexpr int kSbsEphCount = 25;
inline constexpr int kSiteRecordLength = 60;
inline constexpr int kSiteMarkerNameLength = 32;

// Decoder state, created and owned by the caller.
struct raw_t {
    uint8_t stopgo;   // 1: last stop-and-go log announced a static occupation, 0: moving
    uint8_t slotopt;  // nonzero: slots as the tracking status gives them; 0: bit 19 sends a signal to slot 2
    uint8_t numopt;   // 0: board PRNs numbered the OEM7 way; nonzero: the direct rule
    uint16_t week;    // time of the last decoded log
    double tow;
    obsepoch_t obs;                    // observation epoch
    uint16_t leaps;                    // GPS leap seconds of the last ionosphere/UTC log
    double ion[8];                     // GPS ionosphere alpha 0-3, beta 0-3
    ephrec_t eph[kBdsGpsEphCount];     // by internal number - 1
    ephrec_t qzseph[kQzsEphCount];     // internal numbers 139-145
    galephrec_t galeph[kGalEphCount];  // by PRN - 1
    gloephrec_t gloeph[kGloEphCount];  // by slot - 1
    sbsephrec_t sbseph[kSbsEphCount];  // by PRN index - 1
    // Site record of the last stop-and-go log as received: marker name in the
    // first 32 bytes, then the GLONASS code-phase bias mask (bit i: code i).
    uint8_t site[kSiteRecordLength];
    char anttype[32];  // antenna type, NUL-terminated
    char rcvtype[9];   // receiver texts of the version log, NUL-terminated
    char rcvver[5];
    char rcvsn[20];
    uint32_t antopt;                     // antenna option word
    double pos[3];                       // approximate position, ECEF m
    float antdel[3];                     // antenna offsets of the last stop-and-go log: east, north, height (m)
    float anth;                          // antenna height, m
    double glo_cpbias[4];                // GLONASS code-phase biases, m (under the mask in site)
    uint16_t ephsat;                     // internal number of the last stored ephemeris, 0 = none
    float lockt[kMaxSat][kFreqSlots];    // lock time, s, by internal number - 1
    uint8_t halfc[kMaxSat][kFreqSlots];  // half-cycle flag, by internal number - 1
    uint16_t nbyte;                      // bytes held, 0 = searching for the sync
    uint32_t len;                        // expected log length without the CRC
    unsigned char buff[kLogBufferLength];
    uint8_t ts_flag;   // decode window: logs before the start or after
    uint32_t ts_week;  // the end are ignored while their flag is set
    double ts_sec;
    uint8_t te_flag;
    uint32_t te_week;
    double te_sec;
};

// The antenna type a new session starts with.
inline constexpr char kDefaultAntennaType[] = "KVNZENTAEU";

// Mode 0 clears the whole record and sets the default antenna type; mode 1
// clears the time of the last decoded log. Every mode then empties the
// observation epoch, ephsat and the frame assembly. Nothing for a null raw.
void Initial_raw(raw_t* raw, int mode);

// Feeds one byte: the decoding result when it completes a log, kRawError
// when the header being assembled announces a log longer than
// kMaxLogLength (the bytes are dropped), else kRawNone.
int input_korvan(raw_t* raw, unsigned char byte);
// Feeds up to *len bytes and stops at the first completed log, returning
// its decoding result; *len is left holding the bytes not consumed. A
// header announcing a too-long log also stops the feed (kRawNone, assembly
// restarts). kRawNone when the bytes ran out first or *len < 1.
int input_korvanb(raw_t* raw, const unsigned char* data, int* len);
// Flag value of input_korvanf that reads one log without decoding it.
inline constexpr int kReadOnlyFlag = 7;
// Reads one log from a file: its decoding result (kRawNone for flag
// kReadOnlyFlag); kRawNone for a null file or no sync within 4097 bytes;
// kRawEndOfFile at end of file or on a short read; kRawError for a
// too-long log.
int input_korvanf(raw_t* raw, FILE* fp, int flag);

}  // namespace gnss
