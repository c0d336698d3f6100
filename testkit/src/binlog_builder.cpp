#include "testkit/binlog_builder.h"

#include <cmath>
#include <cstring>

#include "devutil/bits_crc.h"

namespace testkit {

namespace {

constexpr double kAdrRollover = 8388608.0;  // 2^23 cycles
constexpr int kGloBoardOffset = 37;
constexpr int kGloFrequencyOffset = 7;

uint32_t Scaled(double value, double scale) {
    return static_cast<uint32_t>(static_cast<int64_t>(std::llround(value / scale)));
}

void PutGpsLayout(BodyWriter& w, const GpsEphemeris& eph) {
    w.U32(eph.prn).Zeros(8).U32(eph.health).Zeros(4).U32(eph.iode).U32(eph.week).Zeros(4);
    w.F64(eph.toe).F64(eph.A).F64(eph.deltaN).F64(eph.M0).F64(eph.e).F64(eph.omega);
    w.F64(eph.cuc).F64(eph.cus).F64(eph.crc).F64(eph.crs).F64(eph.cic).F64(eph.cis);
    w.F64(eph.i0).F64(eph.idot).F64(eph.omega0).F64(eph.omegaDot).U32(eph.iodc).F64(eph.toc).F64(eph.tgd);
}

}  // namespace

BodyWriter& BodyWriter::Text(std::string_view text, size_t width) {
    const size_t used = std::min(text.size(), width);
    bytes_.append(text.substr(0, used));
    return Zeros(width - used);
}

uint32_t TrackStatus::Word() const {
    return (trackingState & 31u) | uint32_t{phaseLock} << 10 | uint32_t{parityKnown} << 11 | uint32_t{codeLock} << 12 |
           (constellation & 7u) << 16 | uint32_t{bit19} << 19 | (signalType & 31u) << 21 | uint32_t{halfCycle} << 28;
}

BinlogBuilder& BinlogBuilder::At(uint16_t gpsWeek, double secondsOfWeek) {
    week = gpsWeek;
    milliseconds = static_cast<uint32_t>(std::llround(secondsOfWeek * 1000.0));
    return *this;
}

std::string BinlogBuilder::Log(uint16_t id, std::string_view body) const {
    BodyWriter header;
    header.U8(0xAA).U8(0x44).U8(0x12).U8(28).U16(id).U8(msgType).U8(0).U16(static_cast<uint16_t>(body.size()));
    header.U16(0).U8(0).U8(timeStatus).U16(week).U32(milliseconds).U32(0).U32(0);
    std::string log = header.bytes();
    log.append(body);
    const uint32_t crc = gnss::crc32(reinterpret_cast<const unsigned char*>(log.data()), static_cast<int>(log.size()));
    log.append(reinterpret_cast<const char*>(&crc), sizeof crc);
    return log;
}

std::string BinlogBuilder::UnicoreLog(uint16_t id, std::string_view body) const {
    BodyWriter header;
    header.U8(0xAA).U8(0x44).U8(0xB5).U8(0).U16(id).U16(static_cast<uint16_t>(body.size()));
    header.U8(0).U8(timeStatus).U16(week).U32(milliseconds).U32(0).U32(0);
    std::string log = header.bytes();
    log.append(body);
    const uint32_t crc = gnss::crc32(reinterpret_cast<const unsigned char*>(log.data()), static_cast<int>(log.size()));
    log.append(reinterpret_cast<const char*>(&crc), sizeof crc);
    return log;
}

std::string BinlogBuilder::Range(const std::vector<RangeObs>& obs) const {
    BodyWriter w;
    w.U32(static_cast<uint32_t>(obs.size()));
    for (const RangeObs& o : obs) {
        w.U16(o.prn).U16(static_cast<uint16_t>(o.gloChannel + kGloFrequencyOffset)).F64(o.psr).F32(o.psrStd);
        w.F64(o.adr).F32(o.adrStd).F32(o.doppler).F32(o.cn0).F32(o.lockTime).U32(o.status.Word());
    }
    return Log(43, w.bytes());
}

std::string BinlogBuilder::RangeCmp(const std::vector<RangeObs>& obs) const {
    BodyWriter w;
    w.U32(static_cast<uint32_t>(obs.size()));
    for (const RangeObs& o : obs) {
        const auto psr = static_cast<uint64_t>(std::llround(o.psr * 128.0));  // 36 bits
        const uint32_t doppler = Scaled(o.doppler, 1.0 / 256.0) & 0x0FFFFFFFu;
        // The field holds the accumulated Doppler modulo 2^23 cycles.
        const double adr = o.adr - kAdrRollover * std::round(o.adr / kAdrRollover);
        const uint32_t lock = static_cast<uint32_t>(o.lockTime * 32.0f) & 0x1FFFFFu;
        const uint32_t cn0 = static_cast<uint32_t>(std::lround(o.cn0 - 20.0f)) & 31u;
        const uint32_t channel = static_cast<uint32_t>(o.gloChannel + kGloFrequencyOffset) & 63u;
        w.U32(o.status.Word());
        w.U32(doppler | static_cast<uint32_t>(psr & 15u) << 28);
        w.U32(static_cast<uint32_t>(psr >> 4));
        w.U32(Scaled(adr, 1.0 / 256.0));
        w.U8(0).U8(static_cast<uint8_t>(o.prn));
        w.U32(lock | cn0 << 21 | channel << 26);
        w.U16(0);
    }
    return Log(140, w.bytes());
}

std::string BinlogBuilder::GpsEph(const GpsEphemeris& eph) const {
    BodyWriter w;
    PutGpsLayout(w, eph);
    w.F64(eph.af0).F64(eph.af1).F64(eph.af2).Zeros(12).F64(eph.ura * eph.ura);
    return Log(7, w.bytes());
}

std::string BinlogBuilder::QzssEph(const GpsEphemeris& eph) const {
    BodyWriter w;
    PutGpsLayout(w, eph);
    w.F64(eph.af0).F64(eph.af1).F64(eph.af2).Zeros(12).F64(eph.ura * eph.ura);
    return Log(1336, w.bytes());
}

std::string BinlogBuilder::Bds2Eph(const GpsEphemeris& eph) const {
    BodyWriter w;
    PutGpsLayout(w, eph);
    w.F64(eph.tgd2).F64(eph.af0).F64(eph.af1).F64(eph.af2).Zeros(12).F64(eph.ura);
    return Log(1047, w.bytes());
}

std::string BinlogBuilder::RawEph(const GpsEphemeris& eph) const {
    BodyWriter w;
    w.U32(eph.prn).Zeros(8);
    for (const std::string& subframe : LnavSubframes(eph)) {
        w.Text(subframe, subframe.size());
    }
    return Log(41, w.bytes());
}

std::string BinlogBuilder::BdsEph(const BdsEphemeris& eph) const {
    BodyWriter w;
    w.U32(eph.prn).U32(eph.bdtWeek).F64(eph.ura).U32(eph.health).F64(eph.tgd1).F64(eph.tgd2).U32(eph.aodc);
    w.U32(eph.toc).F64(eph.a0).F64(eph.a1).F64(eph.a2).U32(eph.aode).U32(eph.toe).F64(eph.sqrtA).F64(eph.e);
    w.F64(eph.omega).F64(eph.deltaN).F64(eph.M0).F64(eph.omega0).F64(eph.omegaDot).F64(eph.i0).F64(eph.idot);
    w.F64(eph.cuc).F64(eph.cus).F64(eph.crc).F64(eph.crs).F64(eph.cic).F64(eph.cis);
    return Log(1696, w.bytes());
}

std::string BinlogBuilder::GloEph(const GloEphemeris& eph) const {
    BodyWriter w;
    w.U16(static_cast<uint16_t>(eph.slot + kGloBoardOffset))
        .U16(static_cast<uint16_t>(eph.channel + kGloFrequencyOffset));
    w.Zeros(2).U16(eph.week).U32(eph.milliseconds).U32(eph.offsetSeconds).Zeros(4).U32(eph.issue).U32(eph.health);
    for (const auto* v : {&eph.pos, &eph.vel, &eph.acc}) {
        for (double x : *v) {
            w.F64(x);
        }
    }
    w.F64(eph.taun).Zeros(8).F64(eph.gamma).U32(eph.tk).Zeros(8).U32(eph.age).Zeros(4);
    return Log(723, w.bytes());
}

std::string BinlogBuilder::GalEph(const GalEphemeris& eph) const {
    BodyWriter w;
    w.U32(eph.prn).U32(eph.fnav).U32(eph.inav);
    for (uint8_t s : eph.status) {
        w.U8(s);
    }
    w.U8(eph.sisa).Zeros(1).U32(eph.iodnav).U32(eph.toe);
    w.F64(eph.sqrtA).F64(eph.deltaN).F64(eph.M0).F64(eph.e).F64(eph.omega).F64(eph.cuc).F64(eph.cus);
    w.F64(eph.crc).F64(eph.crs).F64(eph.cic).F64(eph.cis).F64(eph.i0).F64(eph.idot).F64(eph.omega0);
    w.F64(eph.omegaDot).U32(eph.tocFnav).F64(eph.afFnav[0]).F64(eph.afFnav[1]).F64(eph.afFnav[2]);
    w.U32(eph.tocInav).F64(eph.afInav[0]).F64(eph.afInav[1]).F64(eph.afInav[2]).F64(eph.bgdE5a).F64(eph.bgdE5b);
    return Log(1122, w.bytes());
}

std::string BinlogBuilder::GalInavEph(const GalEphemeris& eph) const {
    BodyWriter w;
    w.U32(eph.prn).U8(eph.status[2]).U8(eph.status[5]).Zeros(2).U8(eph.status[0]).U8(eph.status[3]).Zeros(2);
    w.U16(static_cast<uint16_t>(eph.iodnav)).U8(eph.sisa).Zeros(1).U32(eph.toe).U32(eph.tocInav);
    w.F64(eph.M0).F64(eph.deltaN).F64(eph.e).F64(eph.sqrtA).F64(eph.i0).F64(eph.idot).F64(eph.omega0);
    w.F64(eph.omega).F64(eph.omegaDot).F64(eph.cuc).F64(eph.cus).F64(eph.crc).F64(eph.crs).F64(eph.cic);
    w.F64(eph.cis).F64(eph.afInav[0]).F64(eph.afInav[1]).F64(eph.afInav[2]).F64(eph.bgdE5a).F64(eph.bgdE5b);
    return Log(1309, w.bytes());
}

std::string BinlogBuilder::SbasEph(const SbasEphemeris& eph) const {
    BodyWriter w;
    w.U8(eph.prnIndex).U8(eph.iodn).U8(eph.ura).U16(eph.timeTag).Zeros(2);
    for (double x : eph.pos) {
        w.F64(x);
    }
    for (const auto* v : {&eph.vel, &eph.acc}) {
        for (float x : *v) {
            w.F32(x);
        }
    }
    w.F32(eph.af0).F32(eph.af1);
    return Log(601, w.bytes());
}

std::string BinlogBuilder::IonUtcLog(const IonUtc& ion) const {
    BodyWriter w;
    for (const auto* v : {&ion.alpha, &ion.beta}) {
        for (double x : *v) {
            w.F64(x);
        }
    }
    w.Zeros(32).I32(ion.leapSeconds).I32(ion.leapSeconds).Zeros(4);
    return Log(8, w.bytes());
}

std::string BinlogBuilder::Position(double latDeg, double lonDeg, double msl, float undulation, uint32_t solStatus,
                                    uint32_t posType) const {
    BodyWriter w;
    w.U32(solStatus).U32(posType).F64(latDeg).F64(lonDeg).F64(msl).F32(undulation).Zeros(36);
    return Log(42, w.bytes());
}

std::string BinlogBuilder::PositionXyz(double x, double y, double z, uint32_t solStatus, uint32_t posType) const {
    XyzSolution solution;
    solution.posStatus = solStatus;
    solution.posType = posType;
    solution.pos = {x, y, z};
    return PositionXyz(solution);
}

std::string BinlogBuilder::PositionXyz(const XyzSolution& s) const {
    BodyWriter w;
    w.U32(s.posStatus).U32(s.posType);
    for (double v : s.pos) {
        w.F64(v);
    }
    for (float v : s.posStd) {
        w.F32(v);
    }
    w.U32(s.velStatus).U32(s.velType);
    for (double v : s.vel) {
        w.F64(v);
    }
    for (float v : s.velStd) {
        w.F32(v);
    }
    // Station id, latency, ages, satellite counts and signal masks.
    w.Zeros(24);
    return Log(241, w.bytes());
}

std::string BinlogBuilder::Event(double seconds, uint32_t status) const {
    BodyWriter w;
    w.U32(week).F64(seconds).Zeros(24).U32(status);
    return Log(231, w.bytes());
}

std::string BinlogBuilder::Version(std::string_view type, std::string_view serial, std::string_view version) const {
    BodyWriter w;
    w.U32(1).Text(type, 8).Zeros(12).Text(serial, 19).Zeros(5).Text(version, 4).Zeros(52);
    return Log(37, w.bytes());
}

std::string BinlogBuilder::Antenna(uint32_t code, uint32_t option, float height) const {
    BodyWriter w;
    w.U32(code).U32(option).F32(height);
    return Log(1421, w.bytes());
}

std::string BinlogBuilder::StopAndGoStatic(const StopAndGoSite& site) const {
    BodyWriter w;
    w.U32(1).Text(site.markerName, 32).U8(site.gloBiasMask).Zeros(27).F64(site.height).F64(site.east).F64(site.north);
    return Log(11111, w.bytes());
}

std::string BinlogBuilder::StopAndGoMoving() const { return Log(11111, BodyWriter().U32(0).bytes()); }

std::vector<std::string_view> SplitLogs(std::string_view logs) {
    constexpr size_t kHeaderAndCrc = 28 + 4, kBodyLengthAt = 8;
    std::vector<std::string_view> split;
    for (size_t at = 0; at + kHeaderAndCrc <= logs.size();) {
        uint16_t bodyLength = 0;
        std::memcpy(&bodyLength, logs.data() + at + kBodyLengthAt, sizeof bodyLength);
        const size_t length = kHeaderAndCrc + bodyLength;
        if (at + length > logs.size()) {
            break;
        }
        split.push_back(logs.substr(at, length));
        at += length;
    }
    return split;
}

GpsEphemeris SampleGpsEphemeris(uint32_t prn) {
    GpsEphemeris eph;
    eph.prn = prn;
    eph.health = 0;
    eph.iode = 77;
    eph.iodc = 0x14D;  // low byte 77
    eph.week = 2200;
    eph.toe = 352800;
    eph.toc = 352800;
    eph.A = 5153.6 * 5153.6;
    eph.deltaN = 4.5e-9;
    eph.M0 = 1.2;
    eph.e = 0.0123;
    eph.omega = -2.1;
    eph.cuc = 1.1e-6;
    eph.cus = 6.2e-6;
    eph.crc = 250.5;
    eph.crs = -30.25;
    eph.cic = 7.4e-8;
    eph.cis = -3.7e-8;
    eph.i0 = 0.96;
    eph.idot = 2.0e-10;
    eph.omega0 = 2.9;
    eph.omegaDot = -8.0e-9;
    eph.tgd = -1.1e-8;
    eph.tgd2 = 2.2e-9;
    eph.af0 = 1.5e-4;
    eph.af1 = -3.4e-12;
    eph.af2 = 0;
    eph.ura = 2.0;
    eph.uraIndex = 1;
    return eph;
}

std::array<std::string, 3> LnavSubframes(const GpsEphemeris& eph) {
    constexpr double kPi = 3.1415926535898;
    constexpr int kLength = 30;
    std::array<std::string, 3> frames;
    for (std::string& frame : frames) {
        frame.assign(kLength, '\0');
    }
    auto set = [](std::string& frame, int pos, int len, uint32_t value) {
        gnss::setbitu(reinterpret_cast<unsigned char*>(frame.data()), pos, len, value);
    };
    std::string& sf1 = frames[0];
    set(sf1, 48, 10, eph.week % 1024);
    set(sf1, 58, 2, eph.l2Codes);
    set(sf1, 60, 4, eph.uraIndex);
    set(sf1, 64, 6, eph.health);
    set(sf1, 70, 2, eph.iodc >> 8);
    set(sf1, 72, 1, eph.l2pFlag);
    set(sf1, 160, 8, Scaled(eph.tgd, 0x1p-31));
    set(sf1, 168, 8, eph.iodc & 0xFF);
    set(sf1, 176, 16, Scaled(eph.toc, 16.0));
    set(sf1, 192, 8, Scaled(eph.af2, 0x1p-55));
    set(sf1, 200, 16, Scaled(eph.af1, 0x1p-43));
    set(sf1, 216, 22, Scaled(eph.af0, 0x1p-31));
    std::string& sf2 = frames[1];
    set(sf2, 48, 8, eph.iode);
    set(sf2, 56, 16, Scaled(eph.crs, 0x1p-5));
    set(sf2, 72, 16, Scaled(eph.deltaN, 0x1p-43 * kPi));
    set(sf2, 88, 32, Scaled(eph.M0, 0x1p-31 * kPi));
    set(sf2, 120, 16, Scaled(eph.cuc, 0x1p-29));
    set(sf2, 136, 32, Scaled(eph.e, 0x1p-33));
    set(sf2, 168, 16, Scaled(eph.cus, 0x1p-29));
    set(sf2, 184, 32, Scaled(std::sqrt(eph.A), 0x1p-19));
    set(sf2, 216, 16, Scaled(eph.toe, 16.0));
    set(sf2, 232, 1, eph.fitFlag);
    std::string& sf3 = frames[2];
    set(sf3, 48, 16, Scaled(eph.cic, 0x1p-29));
    set(sf3, 64, 32, Scaled(eph.omega0, 0x1p-31 * kPi));
    set(sf3, 96, 16, Scaled(eph.cis, 0x1p-29));
    set(sf3, 112, 32, Scaled(eph.i0, 0x1p-31 * kPi));
    set(sf3, 144, 16, Scaled(eph.crc, 0x1p-5));
    set(sf3, 160, 32, Scaled(eph.omega, 0x1p-31 * kPi));
    set(sf3, 192, 24, Scaled(eph.omegaDot, 0x1p-43 * kPi));
    set(sf3, 216, 8, eph.iode);
    set(sf3, 224, 14, Scaled(eph.idot, 0x1p-43 * kPi));
    return frames;
}

}  // namespace testkit
