#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Writes the GNSS board's binary logs (sync AA 44 12, 28-byte header, body,
// CRC-32) from plain values, for tests and the board simulator. Every body
// is laid out as the decoder reads it; fields the decoder skips are written
// as zero.
namespace testkit {

// Little-endian body fields, appended in order.
class BodyWriter {
public:
    BodyWriter& U8(uint8_t v) { return Put(v); }
    BodyWriter& U16(uint16_t v) { return Put(v); }
    BodyWriter& U32(uint32_t v) { return Put(v); }
    BodyWriter& I32(int32_t v) { return Put(v); }
    BodyWriter& F32(float v) { return Put(v); }
    BodyWriter& F64(double v) { return Put(v); }
    // The text cut or padded with NULs to `width` bytes.
    BodyWriter& Text(std::string_view text, size_t width);
    BodyWriter& Zeros(size_t count) {
        bytes_.append(count, '\0');
        return *this;
    }
    const std::string& bytes() const { return bytes_; }

private:
    template <typename T>
    BodyWriter& Put(T v) {
        bytes_.append(reinterpret_cast<const char*>(&v), sizeof v);
        return *this;
    }
    std::string bytes_;
};

// Channel tracking status word of a range record.
struct TrackStatus {
    enum Constellation : unsigned { kGps = 0, kGlonass = 1, kSbas = 2, kGalileo = 3, kBeiDou = 4, kQzss = 5 };
    unsigned constellation = kGps;
    unsigned signalType = 0;  // e.g. GPS 0 L1 C/A, 9 L2 P(Y), 14 L5Q, 16 L1C(P), 17 L2C
    bool phaseLock = true;
    bool parityKnown = true;
    bool codeLock = true;
    bool halfCycle = false;
    bool bit19 = false;
    unsigned trackingState = 4;  // phase lock loop

    uint32_t Word() const;
};

// One range record (logs 43 and 140).
struct RangeObs {
    uint16_t prn = 1;       // board PRN: GLONASS slot + 37, QZSS 193.., SBAS 120..
    int gloChannel = 0;     // GLONASS frequency channel -7..+6
    double psr = 0.0;       // pseudorange, m
    double adr = 0.0;       // accumulated Doppler, cycles (the carrier phase is -adr)
    float doppler = 0.0f;   // Hz
    float cn0 = 0.0f;       // dB-Hz
    float lockTime = 0.0f;  // s
    TrackStatus status;
    float psrStd = 0.05f;  // m
    float adrStd = 0.01f;  // cycles
};

// Ephemeris in the GPS layout (logs 7, 1336 and, with TGD2, 1047).
struct GpsEphemeris {
    uint32_t prn = 1;  // log 7: GPS 1-32, QZSS 33-39; log 1336: 193-199; log 1047: BeiDou (+160 allowed)
    uint32_t health = 0;
    uint32_t iode = 0, iodc = 0;
    uint32_t week = 0;
    double toe = 0, toc = 0;
    double A = 0, deltaN = 0, M0 = 0, e = 0, omega = 0;
    double cuc = 0, cus = 0, crc = 0, crs = 0, cic = 0, cis = 0;
    double i0 = 0, idot = 0, omega0 = 0, omegaDot = 0;
    double tgd = 0, tgd2 = 0;
    double af0 = 0, af1 = 0, af2 = 0;
    double ura = 2.0;  // m
    // Raw subframes (log 41) only.
    uint32_t uraIndex = 0, l2Codes = 0, l2pFlag = 0, fitFlag = 0;
};

// BeiDou ephemeris of log 1696.
struct BdsEphemeris {
    uint32_t prn = 1, bdtWeek = 0, health = 0, aodc = 0, aode = 0, toc = 0, toe = 0;
    double ura = 2.0, tgd1 = 0, tgd2 = 0, a0 = 0, a1 = 0, a2 = 0;
    double sqrtA = 0, e = 0, omega = 0, deltaN = 0, M0 = 0, omega0 = 0, omegaDot = 0, i0 = 0, idot = 0;
    double cuc = 0, cus = 0, crc = 0, crs = 0, cic = 0, cis = 0;
};

// GLONASS ephemeris of log 723.
struct GloEphemeris {
    uint8_t slot = 1;  // written as slot + 37
    int channel = 0;   // written as channel + 7
    uint16_t week = 0;
    uint32_t milliseconds = 0;  // time of week of the ephemeris
    uint32_t offsetSeconds = 0;
    uint32_t issue = 1, health = 0, tk = 0, age = 0;
    std::array<double, 3> pos{}, vel{}, acc{};  // m, m/s, m/s^2
    double taun = 0, gamma = 0;
};

// Galileo ephemeris of logs 1122 (F/NAV and I/NAV) and 1309 (I/NAV).
struct GalEphemeris {
    uint32_t prn = 1, fnav = 0, inav = 1;
    std::array<uint8_t, 6> status{};  // E1B, E5a, E5b health, E1B, E5a, E5b DVS
    uint8_t sisa = 0;
    uint32_t iodnav = 0, toe = 0, tocFnav = 0, tocInav = 0;
    double sqrtA = 0, deltaN = 0, M0 = 0, e = 0, omega = 0, cuc = 0, cus = 0, crc = 0, crs = 0, cic = 0, cis = 0;
    double i0 = 0, idot = 0, omega0 = 0, omegaDot = 0;
    std::array<double, 3> afFnav{}, afInav{};
    double bgdE5a = 0, bgdE5b = 0;
};

// SBAS ephemeris of log 601.
struct SbasEphemeris {
    uint8_t prnIndex = 1;  // SBAS PRN - 119
    uint8_t iodn = 0, ura = 0;
    uint16_t timeTag = 0;  // 16 s units within the day
    std::array<double, 3> pos{};
    std::array<float, 3> vel{}, acc{};
    float af0 = 0, af1 = 0;
};

struct IonUtc {
    std::array<double, 4> alpha{}, beta{};
    int32_t leapSeconds = 18;
};

// Site record of a static stop-and-go log.
struct StopAndGoSite {
    std::string markerName;
    uint8_t gloBiasMask = 0;
    double height = 0, east = 0, north = 0;
};

// Best ECEF position and velocity of log 241, with their solution status,
// type and standard deviations.
struct XyzSolution {
    uint32_t posStatus = 0;  // 0 solution computed
    uint32_t posType = 50;   // 50 narrow-lane fixed
    std::array<double, 3> pos{};
    std::array<float, 3> posStd{0.01f, 0.01f, 0.02f};
    uint32_t velStatus = 0;
    uint32_t velType = 50;
    std::array<double, 3> vel{};
    std::array<float, 3> velStd{0.005f, 0.005f, 0.01f};
};

class BinlogBuilder {
public:
    // Header values of every log built.
    uint16_t week = 2200;
    uint32_t milliseconds = 345600000;
    uint8_t timeStatus = 180;  // fine steering
    uint8_t msgType = 0;       // bits 4-5: format, 0 binary

    BinlogBuilder& At(uint16_t gpsWeek, double secondsOfWeek);

    // Any log: header, the body as given, CRC.
    std::string Log(uint16_t id, std::string_view body) const;
    // Any log of the Unicore family (sync AA 44 B5, 24-byte header with the
    // body length at 6-7), the body as given, CRC.
    std::string UnicoreLog(uint16_t id, std::string_view body) const;

    std::string Range(const std::vector<RangeObs>& obs) const;     // 43
    std::string RangeCmp(const std::vector<RangeObs>& obs) const;  // 140
    std::string GpsEph(const GpsEphemeris& eph) const;             // 7
    std::string RawEph(const GpsEphemeris& eph) const;             // 41: L1 C/A subframes 1-3
    std::string Bds2Eph(const GpsEphemeris& eph) const;            // 1047
    std::string QzssEph(const GpsEphemeris& eph) const;            // 1336
    std::string BdsEph(const BdsEphemeris& eph) const;             // 1696
    std::string GloEph(const GloEphemeris& eph) const;             // 723
    std::string GalEph(const GalEphemeris& eph) const;             // 1122
    std::string GalInavEph(const GalEphemeris& eph) const;         // 1309
    std::string SbasEph(const SbasEphemeris& eph) const;           // 601
    std::string IonUtcLog(const IonUtc& ion) const;                // 8
    // Geodetic position in degrees and m (height = msl + undulation).
    std::string Position(double latDeg, double lonDeg, double msl, float undulation, uint32_t solStatus = 0,
                         uint32_t posType = 50) const;  // 42
    std::string PositionXyz(double x, double y, double z, uint32_t solStatus = 0,
                            uint32_t posType = 50) const;                                                 // 241
    std::string PositionXyz(const XyzSolution& solution) const;                                           // 241
    std::string Event(double seconds, uint32_t status = 0) const;                                         // 231
    std::string Version(std::string_view type, std::string_view serial, std::string_view version) const;  // 37
    std::string Antenna(uint32_t code, uint32_t option, float height) const;                              // 1421
    std::string StopAndGoStatic(const StopAndGoSite& site) const;                                         // 11111
    std::string StopAndGoMoving() const;                                                                  // 11111
};

// The complete logs of a stream of logs as the builder writes them (header
// length 28, body length at byte 8, CRC behind the body), in order; a
// truncated last log is left out.
std::vector<std::string_view> SplitLogs(std::string_view logs);
// The views would outlive the logs.
std::vector<std::string_view> SplitLogs(std::string&& logs) = delete;

// A plausible GPS ephemeris: week 2200, toe 352800, IODE 77.
GpsEphemeris SampleGpsEphemeris(uint32_t prn);

// GPS L1 C/A subframes 1-3 (30 bytes each, no parity) of an ephemeris.
std::array<std::string, 3> LnavSubframes(const GpsEphemeris& eph);

}  // namespace testkit
