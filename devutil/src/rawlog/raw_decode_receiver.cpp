// The receiver's own logs: ionosphere/UTC (8), version (37), positions (42,
// 241), event mark (231), antenna (1421) and stop-and-go (11111).
#include <algorithm>
#include <cstdio>
#include <iterator>

#include "devutil/gnss_geodesy.h"
#include "devutil/gnss_time.h"
#include "raw_decode.h"

namespace gnss::rawlog {

namespace {

constexpr double kDegToRad = 0.017453292519943295;

// A position log is used when its solution is computed and has a type.
bool SolutionGood(const LogBody& body) { return body.U4(0) == 0 && body.U4(4) != 0; }

// Copies count bytes from the body into a text field and ends it.
template <size_t N>
void CopyText(const LogBody& body, uint32_t offset, char (&text)[N]) {
    // The size of the text array sets how many bytes are used, with its last element kept for the
    // terminator.
    body.Copy(offset, text, N - 1);
    text[N - 1] = '\0';
}

struct AntennaName {
    uint32_t code;
    const char* name;
};
// Code 5 shares kDefaultAntennaType with Initial_raw, so it gives the same text as a freshly
// cleared raw_t.
constexpr AntennaName kAntennas[] = {
    {2, "KVNRB5102"}, {3, "KVNRB5103"}, {4, "KVNRB5105"}, {5, kDefaultAntennaType}, {6, "KVNRB6E02"}, {7, "KVNMIRO"},
};
constexpr char kUnknownAntenna[] = "ADVNULLANTENNA";

const char* AntennaType(uint32_t code) {
    const auto* found = std::find_if(std::begin(kAntennas), std::end(kAntennas),
                                     [code](const AntennaName& a) { return a.code == code; });
    return found != std::end(kAntennas) ? found->name : kUnknownAntenna;
}

}  // namespace

int DecodeIonUtc(raw_t* raw, const LogBody& body) {
    for (uint32_t i = 0; i < std::size(raw->ion); ++i) {
        raw->ion[i] = body.R8(8 * i);
    }
    raw->leaps = static_cast<uint16_t>(body.I4(96));
    // The shared count only goes up here: 18 replaces 17, while a later log with 0 or 17 leaves it
    // at 18. The GLONASS leap-second line is printed from it.
    if (raw->leaps > g_curleap) {
        g_curleap = raw->leaps;
    }
    return kRawIonUtc;
}

int DecodeVersion(raw_t* raw, const LogBody& body) {
    CopyText(body, 4, raw->rcvtype);
    CopyText(body, 24, raw->rcvsn);
    CopyText(body, 48, raw->rcvver);
    return kRawPosition;
}

int DecodePosition(raw_t* raw, const LogBody& body) {
    if (!SolutionGood(body)) {
        return kRawNone;
    }
    // pos2ecef gets angles in radians, so 45 degrees goes in as about 0.7854, and one height,
    // summed from the fields at 24 and 32.
    const double position[3] = {body.R8(8) * kDegToRad, body.R8(16) * kDegToRad, body.R8(24) + body.R4(32)};
    pos2ecef(position, raw->pos);
    return kRawPosition;
}

int DecodeXyz(raw_t* raw, const LogBody& body) {
    if (!SolutionGood(body)) {
        return kRawNone;
    }
    for (uint32_t i = 0; i < 3; ++i) {
        raw->pos[i] = body.R8(8 + 8 * i);
    }
    return kRawPosition;
}

int DecodeEvent(raw_t* raw, const LogBody& body) {
    // Masking bit 0 leaves zero just for the values 0 and 1; 2 and 3 both leave 2 and are refused
    // before raw->tow changes.
    if ((body.U4(36) & ~1u) != 0) {
        return kRawError;
    }
    raw->tow = body.R8(4);
    return kRawEvent;
}

int DecodeAntenna(raw_t* raw, const LogBody& body) {
    const char* name = AntennaType(body.U4(0));
    std::snprintf(raw->anttype, sizeof raw->anttype, "%s", name);
    raw->antopt = body.U4(4);
    raw->anth = body.R4(8);
    return kRawPosition;
}

int DecodeStopAndGo(raw_t* raw, const LogBody& body) {
    constexpr uint32_t kStaticBodyLength = 88;
    // A zero flag is answered before the length check, so a short body is enough to clear stopgo;
    // site and antdel keep their values.
    if (body.U4(0) == 0) {
        raw->stopgo = 0;
        return kRawStopAndGo;
    }
    // The field that ends last is the double at 80, which needs 80 + 8 = 88 bytes.
    if (body.size() < kStaticBodyLength) {
        return kRawError;
    }
    raw->stopgo = 1;
    body.Copy(4, raw->site, sizeof raw->site);
    // The body holds height first, then east and north, while antdel takes east, north, height.
    raw->antdel[0] = static_cast<float>(body.R8(72));  // east
    raw->antdel[1] = static_cast<float>(body.R8(80));  // north
    raw->antdel[2] = static_cast<float>(body.R8(64));  // height
    return kRawStopAndGo;
}

}  // namespace gnss::rawlog
