/*
 * Decodes RTCM 3 messages about station position, antenna and coordinate transformation into one
 * Rtcm_tag record, and reads the time out of MSM frames. Rtcm3Decode picks the decoder by message
 * number; each runs through DecodeInto, which works on a copy and commits it only if the frame was
 * long enough, so a result of 0 leaves the record unchanged. Messages 1021, 1023 and 1025 build up
 * the transformation together: 1021 clears the state flags and the other two add theirs, so 1021
 * has to come first.
 */
#include "iobase/cutil_rtcm3.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "devutil/gnss_time.h"
#include "iobase/antenna_table.h"
#include "iobase/rtk_types.h"
#include "logging/logger_helper.h"
#include "rtcm3_bits.h"
#include "taskkit/comm_func.h"

using rtcm3::BitCursor;

namespace {

constexpr int kPayloadBit = rtcm3::kHeaderBits + rtcm3::kMsgNoBits;  // behind the message number
constexpr int kMaxText = 31;

constexpr int kResult1006 = 4;
constexpr int kResultTransformation = 13;
constexpr int kResult1033 = 14;

// State flags of RtcmTransParam_tag.
constexpr uint32_t kHelmertPresent = 1;
constexpr uint32_t kGridSettled = 2;
constexpr uint32_t kProjectionPresent = 4;
constexpr uint32_t kAllPresent = kHelmertPresent | kGridSettled | kProjectionPresent;

constexpr double kHalfArcSecond = 0.5 / 3600.0;
constexpr double kMilliArcSecond = 0.001 / 3600.0;
constexpr double kNoShift = 0.001;  // m; a smaller Helmert translation counts as none
constexpr int kTransverseMercator = 1;
constexpr int kGridPoints = 16;

constexpr int kGlonassMsm = 8;
constexpr int kBeidouMsm = 12;
constexpr double kSecondsPerDay = 86400.0;
constexpr double kGlonassOffset = 10800.0;  // GLONASS time is UTC + 3 h
constexpr double kLastSecondOfWeek = 604799.0;

const unsigned char* Bytes(const char* frame) { return reinterpret_cast<const unsigned char*>(frame); }

// A count (bits wide) and up to 31 of the 8-bit characters that follow it,
// NUL-terminated in out; the cursor ends behind the characters read.
int ReadText(BitCursor& bits, int countBits, char (&out)[32]) {
    // The count is returned uncut and may exceed the 31 characters read. A 5-bit count cannot; the
    // 8-bit one can, which leaves the cursor inside the text, so Decode1033 reads no field behind
    // it.
    const int count = static_cast<int>(bits.U(countBits));
    std::memset(out, 0, sizeof out);
    for (int i = 0; i < std::min(count, kMaxText); ++i) {
        out[i] = static_cast<char>(bits.U(8));
    }
    return count;
}

const AntPco_t* FindAntenna(const char* descriptor) {
    const auto* end = g_AnntePCOList + kAntPcoRows;
    const auto* row = std::find_if(g_AnntePCOList, end, [descriptor](const AntPco_t& candidate) {
        return CUtilRtcm3::stricmp_IgnoreCases(candidate.name, descriptor, kMaxText) == 0;
    });
    return row == end ? nullptr : row;
}

// Decodes into a copy of the record and stores it only when every field lay
// inside the frame; result, or 0 for a short frame.
template <class Decode>
int DecodeInto(const char* frame, Rtcm_tag* rtcm, int result, Decode&& decode) {
    BitCursor bits(Bytes(frame), kPayloadBit);
    Rtcm_tag updated = *rtcm;
    decode(bits, updated);
    // One test after all reads is enough: the decoders need not check each field, and a short
    // frame costs only the copy.
    if (!bits.Ok()) {
        return 0;
    }
    *rtcm = updated;
    return result;
}

void Decode1006(BitCursor& bits, Rtcm_tag& rtcm) {
    rtcm.staId = bits.U(12);
    bits.Skip(6 + 4);  // ITRF year, GPS, GLONASS, Galileo and reference-station indicators
    // Steps of 0.1 mm: raw 12345678 gives 1234.5678 m. The small skips between the axes keep the
    // cursor aligned, so the order of these lines must stay.
    rtcm.refPos[0] = bits.SignedWide(6) * 0.0001;
    bits.Skip(2);  // single receiver oscillator, reserved
    rtcm.refPos[1] = bits.SignedWide(6) * 0.0001;
    bits.Skip(2);  // quarter cycle indicator
    rtcm.refPos[2] = bits.SignedWide(6) * 0.0001;
    rtcm.antHeight = static_cast<float>(bits.U(16) * 0.0001);
}

void Decode1021(BitCursor& bits, Rtcm_tag& rtcm) {
    RtcmTransParam_tag& t = rtcm.trans;
    // A new transformation starts here; flags left from an earlier one would make it look complete
    // too soon.
    t.validFlags = 0;
    char sourceName[32];
    ReadText(bits, 5, sourceName);
    ReadText(bits, 5, t.targetName);
    bits.Skip(8);  // system identification number
    const unsigned utilized = bits.U(10);
    bits.Skip(5);  // plate number
    const unsigned computation = bits.U(4);
    t.heightIndicator = static_cast<uint8_t>(bits.U(2));
    bits.Skip(19 + 20 + 14 + 14);  // validity area: origin and extents
    t.dX = bits.S(23) * 0.001;
    t.dY = bits.S(23) * 0.001;
    t.dZ = bits.S(23) * 0.001;
    t.R1 = bits.S(32) * 0.00002;
    t.R2 = bits.S(32) * 0.00002;
    t.R3 = bits.S(32) * 0.00002;
    t.dS = bits.S(25) * 0.00001;
    bits.Skip(24 + 25);  // source ellipsoid
    // The axes are sent as millimetres above a fixed base: 8137000 gives 6378137 m. With b at
    // 6356752.314 m the inverse flattening comes to about 298.257.
    const double a = 6370000.0 + bits.U(24) * 0.001;
    const double b = 6350000.0 + bits.U(25) * 0.001;
    bits.Skip(3 + 3);  // horizontal and vertical quality
    t.semiMajorAxis = a;
    t.invFlattening = a / (a - b);
    if ((utilized & 1U) == 0) {
        t.validFlags |= kGridSettled;  // no residual grid is to follow
    }
    // Other computation types leave the Helmert flag clear, although their parameters are already
    // stored.
    if (computation <= 1) {
        t.validFlags |= kHelmertPresent;
    }
}

void Decode1023(BitCursor& bits, Rtcm_tag& rtcm) {
    RtcmTransParam_tag& t = rtcm.trans;
    bits.Skip(8);  // system identification number
    const bool horizontal = bits.U(1) != 0;
    const bool vertical = bits.U(1) != 0;
    // Half arc seconds become degrees: raw 252000 gives 35.
    t.gridOriginLat = bits.S(21) * kHalfArcSecond;
    t.gridOriginLon = bits.S(22) * kHalfArcSecond;
    t.gridSpacingLat = bits.U(12) * kHalfArcSecond;
    t.gridSpacingLon = bits.U(12) * kHalfArcSecond;
    const int meanLat = bits.S(8);
    const int meanLon = bits.S(8);
    const int meanHgt = bits.S(15);
    for (int i = 0; i < kGridPoints; ++i) {
        // The three values are read even when unused, because leaving one out would shift each
        // later field; parts not flagged are stored as 0.
        const int lat = bits.S(9);
        const int lon = bits.S(9);
        const int hgt = bits.S(9);
        t.latResidual[i] = horizontal ? lat : 0;
        t.lonResidual[i] = horizontal ? lon : 0;
        t.hgtResidual[i] = vertical ? hgt : 0;
    }
    bits.Skip(2 + 2 + 3 + 3 + 16);  // interpolation methods, grid qualities, MJD
    t.gridReserve = 0.0;
    t.meanHgtOffset = vertical ? meanHgt * 0.01 : 0.0;
    t.meanLatOffset = horizontal ? meanLat * kMilliArcSecond : 0.0;
    t.meanLonOffset = horizontal ? meanLon * kMilliArcSecond : 0.0;
    t.gridValid = horizontal || vertical ? 1 : 0;
    t.validFlags |= kGridSettled;
    const bool noShift = std::fabs(t.dX) < kNoShift && std::fabs(t.dY) < kNoShift && std::fabs(t.dZ) < kNoShift;
    // The exact comparison means that Helmert and grid are in and no projection is yet. With a
    // translation below 1 mm on each axis, the set is marked complete without waiting for 1025.
    if (t.validFlags == (kHelmertPresent | kGridSettled) && t.gridValid == 1 && noShift) {
        t.validFlags = kAllPresent;
    }
}

void Decode1025(BitCursor& bits, Rtcm_tag& rtcm) {
    bits.Skip(8);  // system identification number
    const unsigned projection = bits.U(6);
    // The fields are read before the projection type is tested, so a short frame gives 0 for any
    // type, while an unsupported projection leaves the record as it was and still returns 13.
    const double originLat = bits.SignedWide(2);
    const double originLon = bits.SignedWide(3);
    const double scale = bits.U(30);
    const double falseEasting = bits.UnsignedWide(4);
    const double falseNorthing = bits.SignedWide(3);
    if (projection != kTransverseMercator) {
        return;
    }
    RtcmTransParam_tag& t = rtcm.trans;
    t.projOriginLat = originLat * 1.1e-8;
    t.projOriginLon = originLon * 1.1e-8;
    t.falseEasting = falseEasting * 0.001;
    t.falseNorthing = falseNorthing * 0.001;
    // Raw steps of 0.00001 ppm above 993000 ppm: 660000000 gives 999600 ppm, a factor of 0.9996.
    t.scaleFactor = (993000.0 + scale * 0.00001) / 1000000.0;
    t.validFlags |= kProjectionPresent;
}

void Decode1033(BitCursor& bits, Rtcm_tag& rtcm) {
    bits.Skip(12);  // reference station id
    char descriptor[32];
    const int count = ReadText(bits, 8, descriptor);
    // DecodeInto would discard the copy anyway; leaving here keeps a truncated descriptor out of
    // the log and the table lookup.
    if (!bits.Ok()) {
        return;
    }
    std::memcpy(rtcm.antDescriptor, descriptor, sizeof descriptor);
    const std::string shown =
        CCommFunc::Printable(std::string_view(descriptor, strnlen(descriptor, sizeof descriptor)));
    RTK_LOGD("Get Rtcm 1033 ant description:%s len:%d", shown.c_str(), count);
    const AntPco_t* row = FindAntenna(descriptor);
    // An antenna not in the table keeps its new descriptor and leaves antPco unchanged.
    if (row == nullptr) {
        return;
    }
    for (int i = 0; i < 3; ++i) {
        rtcm.antPco[i] = row->l1Neu[i] / 1000.0f;
    }
    RTK_LOGD("g_AnntePCOList ant description:%s del:%f ,  Get Rtcm 1033 ant del:%f", row->name, row->l1Neu[2],
             rtcm.antPco[2]);
}

bool IsLetterPair(char a, char b) {
    // Folds ASCII letters only, whatever the locale. Equal digits or signs give false here; the
    // direct comparison in stricmp_IgnoreCases matches those.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(a) == lower(b) && lower(a) >= 'a' && lower(a) <= 'z';
}

}  // namespace

// The caller supplies the message number; it is not compared with the one in the frame. Unknown
// numbers, null pointers and short frames all give 0.
int CUtilRtcm3::Rtcm3Decode(int msgNo, const char* frame, Rtcm_tag* rtcm) {
    switch (msgNo) {
        case 1006:
            return DecodeRtcm1006(frame, rtcm);
        case 1021:
            return DecodeRtcm1021(frame, rtcm);
        case 1023:
            return DecodeRtcm1023(frame, rtcm);
        case 1025:
            return DecodeRtcm1025(frame, rtcm);
        case 1033:
            return DecodeRtcm1033(frame, rtcm);
        default:
            return 0;
    }
}

int CUtilRtcm3::DecodeRtcm1006(const char* frame, Rtcm_tag* rtcm) {
    return frame && rtcm ? DecodeInto(frame, rtcm, kResult1006, Decode1006) : 0;
}

int CUtilRtcm3::DecodeRtcm1021(const char* frame, Rtcm_tag* rtcm) {
    return frame && rtcm ? DecodeInto(frame, rtcm, kResultTransformation, Decode1021) : 0;
}

int CUtilRtcm3::DecodeRtcm1023(const char* frame, Rtcm_tag* rtcm) {
    return frame && rtcm ? DecodeInto(frame, rtcm, kResultTransformation, Decode1023) : 0;
}

int CUtilRtcm3::DecodeRtcm1025(const char* frame, Rtcm_tag* rtcm) {
    return frame && rtcm ? DecodeInto(frame, rtcm, kResultTransformation, Decode1025) : 0;
}

int CUtilRtcm3::DecodeRtcm1033(const char* frame, Rtcm_tag* rtcm) {
    return frame && rtcm ? DecodeInto(frame, rtcm, kResult1033, Decode1033) : 0;
}

// Returns 0 for equal and 1 for different, with no ordering. Spaces are skipped before the NUL
// test, so "TRM 59800" equals "trm59800" and trailing padding does not count. Each index, spaces
// included, stops at n, and reaching it counts as a match.
int CUtilRtcm3::stricmp_IgnoreCases(const char* a, const char* b, int n) {
    for (int i = 0, j = 0; i < n && j < n;) {
        if (a[i] == ' ') {
            ++i;
        } else if (b[j] == ' ') {
            ++j;
        } else if (a[i] == '\0' || b[j] == '\0') {
            return a[i] == b[j] ? 0 : 1;
        } else if (a[i] != b[j] && !IsLetterPair(a[i], b[j])) {
            return 1;
        } else {
            ++i;
            ++j;
        }
    }
    return 0;
}

int CUtilRtcm3::GetMsmTime(const unsigned char* frame, double* tow) {
    if (frame == nullptr) {
        return 0;
    }
    BitCursor bits(frame, rtcm3::kHeaderBits);
    const int msgNo = static_cast<int>(bits.U(rtcm3::kMsgNoBits));
    bits.Skip(12);  // reference station id
    double t = 0.0;
    // Takes the hundreds and tens digits: 1087 gives 8, 1127 gives 12, and 1077 gives 7 and lands
    // in the default.
    switch (msgNo / 10 % 100) {
        case kGlonassMsm: {
            const double day = bits.U(3);
            // Day of week and milliseconds of the day become UTC seconds of the week. Early on day
            // 0 this is negative: 01:00 gives 3600 - 10800 = -7200, which the next line wraps to
            // 597600.
            t = day * kSecondsPerDay + bits.U(27) * 0.001 - kGlonassOffset;
            t = gnss::glot2gpst(t < 0.0 ? t + gnss::kSecondsPerWeek : t, nullptr);
            break;
        }
        case kBeidouMsm:
            t = gnss::bdt2gpst(bits.U(30) * 0.001, nullptr);
            t = t > kLastSecondOfWeek ? 0.0 : t;
            break;
        default:
            t = bits.U(30) * 0.001;
            break;
    }
    // tow may be null when only the message number is wanted. A frame too short for the time sets
    // it to 0, and the number is returned all the same.
    if (tow != nullptr) {
        *tow = bits.Ok() ? t : 0.0;
    }
    return msgNo;
}
