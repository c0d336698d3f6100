#pragma once

struct Rtcm_tag;

// The base station's description read out of RTCM 3 station messages, and
// the epoch time of MSM frames. Every function takes the whole frame from its
// 0xD3 preamble and reads no bit beyond the payload length that the frame's
// own header gives. Stateless; a decoder writes only into the caller's
// record, so the caller serialises decoding into one record.
class CUtilRtcm3 {
public:
    // Decodes 1006, 1021, 1023, 1025 or 1033 into the record and returns the
    // decoder's result; any other number returns 0 and touches nothing.
    static int Rtcm3Decode(int msgNo, const char* frame, Rtcm_tag* rtcm);

    // Each decoder returns 0, leaving the record untouched, for a null
    // pointer or a payload too short for the fields it reads.
    // Reference station id, ECEF reference point and antenna height: 4.
    static int DecodeRtcm1006(const char* frame, Rtcm_tag* rtcm);
    // Helmert parameters, target ellipsoid and name: 13.
    static int DecodeRtcm1021(const char* frame, Rtcm_tag* rtcm);
    // Residual grid: 13.
    static int DecodeRtcm1023(const char* frame, Rtcm_tag* rtcm);
    // Transverse Mercator projection (other projection types store nothing): 13.
    static int DecodeRtcm1025(const char* frame, Rtcm_tag* rtcm);
    // Antenna descriptor, and the L1 phase-centre offset of the first row of
    // g_AnntePCOList it names (kept as it was when no row matches): 14.
    static int DecodeRtcm1033(const char* frame, Rtcm_tag* rtcm);

    // 0 when a and b match within their first n positions, blanks skipped on
    // both sides independently and letters compared without regard to case;
    // else 1. n <= 0 matches at once.
    static int stricmp_IgnoreCases(const char* a, const char* b, int n);

    // The message number, with the MSM epoch time as GPS seconds of week in
    // *tow (GLONASS and BeiDou epochs converted). A frame too short for the
    // number returns 0; one too short for the time stores 0.
    static int GetMsmTime(const unsigned char* frame, double* tow);
};
