#pragma once

#include <string>

struct TiltStat_tag;

// Build numbers out of version texts, so callers compare versions
// numerically, and the two reports packed into the maker's frame AA 44 CC
// with message id 1100. Reentrant.
class CUtilBuild {
public:
    // The digits after the first "build" (or, without one, the first "gsp"),
    // case-insensitive; 0 when there are none.
    static int GetUncBuildVersion(const std::string& ver);
    // The last dotted part of the version after the first "v" of the maker's
    // board version ("fw v1.2.345" gives 345), or of field 5 after the ";"
    // of a "#VERSIONA" log line; 0 when there is none.
    static int GetKvnBuildVersion(const std::string& ver);
    // The digits right after the first "v" (or at the start without one) of
    // an MCU version text; 0 when there are none.
    static int GetMcuBuildVersion(const std::string& ver);

    // The 80-byte tilt status report (second id 3); a value that is not a
    // normal finite number goes out as 0. Returns 0, or -1 for a null record.
    static int BuildTiltStat(const TiltStat_tag* stat, unsigned int tag, std::string& out);
    // The condensed range report (second id 140) of a compressed range log
    // body of bodyLength bytes: u32 n, then n records of 24 bytes. n is
    // clamped to the records the body holds and to 8191. Returns 0, or -1
    // (out untouched) for a null body or one shorter than its count field.
    static int TransRangeCMP(const char* body, int bodyLength, std::string& out);
};
