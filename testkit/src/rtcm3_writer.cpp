/*
 * Encodes RTCM 3 messages bit by bit and wraps them in frames. A message builder chains its fields
 * on a BitWriter in transmission order, takes the bytes, zero-padded to a whole byte, and passes
 * them to Frame, which adds the header and a CRC over header and payload. Field order and widths
 * are therefore the format itself: one wrong width shifts everything after it.
 */
#include "rtcm3_writer.h"

#include <cmath>

#include "devutil/bits_crc.h"

namespace testkit::rtcm3 {

namespace {

constexpr double kLightMillisecond = 299792458.0 / 1000.0;  // m
constexpr int kRoughModuloBits = 10;
constexpr int kFinePseudorangeBits = 24;
constexpr int kFinePhaseBits = 29;

// The range in units of 2^-10 ms, rounded: integer milliseconds in the high
// bits, the rough range modulo 1 ms in the low ten.
uint64_t RoughUnits(const MsmSatellite& s) {
    return static_cast<uint64_t>(std::llround(std::ldexp(s.range / kLightMillisecond, kRoughModuloBits)));
}

}  // namespace

BitWriter& BitWriter::U(int bits, uint64_t value) {
    for (int i = bits - 1; i >= 0; --i) {
        // A byte is added just when its first bit is due, so back() below is the byte being
        // filled.
        if (bits_ % 8 == 0) {
            bytes_ += '\0';
        }
        if ((value >> i & 1u) != 0) {
            bytes_.back() = static_cast<char>(bytes_.back() | (0x80 >> (bits_ % 8)));
        }
        ++bits_;
    }
    return *this;
}

BitWriter& BitWriter::S(int bits, int64_t value) {
    // Shifting by 64 would be undefined, hence the separate full mask. In 15 bits, -3 becomes
    // 0x7FFD.
    const uint64_t mask = bits >= 64 ? ~0ULL : (1ULL << bits) - 1;
    return U(bits, static_cast<uint64_t>(value) & mask);
}

std::string Frame(const std::string& payload) {
    std::string frame = BitWriter().U(8, 0xD3).U(6, 0).U(10, payload.size()).Bytes() + payload;
    const uint32_t crc =
        gnss::crc24q(reinterpret_cast<const unsigned char*>(frame.data()), static_cast<int>(frame.size()));
    return frame + BitWriter().U(24, crc).Bytes();
}

std::string Station1005(unsigned stationId, double x, double y, double z) {
    BitWriter w;
    w.U(12, 1005).U(12, stationId).U(6, 0).U(1, 1).U(1, 1).U(1, 0).U(1, 0);
    w.S(38, std::llround(x / 0.0001)).U(1, 0).U(1, 0);
    w.S(38, std::llround(y / 0.0001)).U(2, 0);
    w.S(38, std::llround(z / 0.0001));
    return Frame(w.Bytes());
}

std::string Msm4(const MsmHeader& header, std::span<const MsmSatellite> satellites) {
    BitWriter w;
    w.U(12, header.msgNo).U(12, header.stationId).U(30, header.epoch).U(1, header.more ? 1 : 0);
    w.U(3, 0).U(7, 0).U(2, 0).U(2, 0).U(1, 0).U(3, 0);
    uint64_t satelliteMask = 0;
    for (const MsmSatellite& s : satellites) {
        // Id 1 sets the top bit and id 64 the lowest; an id outside that range would make the
        // shift undefined.
        satelliteMask |= 1ULL << (64 - s.id);
    }
    w.U(64, satelliteMask).U(32, 1ULL << (32 - header.signalId));
    // Satellites in mask order (ascending id), one signal each: every cell set.
    w.U(static_cast<int>(satellites.size()), (1ULL << satellites.size()) - 1);
    // Each field goes out for all satellites before the next field begins, so the loops must walk
    // the span in the same order.
    for (const MsmSatellite& s : satellites) {
        w.U(8, RoughUnits(s) >> kRoughModuloBits);
    }
    for (const MsmSatellite& s : satellites) {
        w.U(kRoughModuloBits, RoughUnits(s) & ((1u << kRoughModuloBits) - 1));
    }
    const auto fine = [](const MsmSatellite& s, int bits) {
        // Rounding to 2^-10 ms leaves at most 2^-11 ms, which is 8192 in the 15-bit field and
        // 262144 in the 22-bit one, both within signed range. A range of 21000000 m is about
        // 70.0485 ms: the rough parts are 70 and 50/1024, and the fine part is negative.
        const double rough = std::ldexp(static_cast<double>(RoughUnits(s)), -kRoughModuloBits);
        return std::llround((s.range / kLightMillisecond - rough) * std::ldexp(1.0, bits));
    };
    for (const MsmSatellite& s : satellites) {
        w.S(15, fine(s, kFinePseudorangeBits));
    }
    for (const MsmSatellite& s : satellites) {
        w.S(22, fine(s, kFinePhaseBits));
    }
    for (size_t i = 0; i < satellites.size(); ++i) {
        w.U(4, 15);  // lock time indicator: locked for long
    }
    for (size_t i = 0; i < satellites.size(); ++i) {
        w.U(1, 0);  // no half-cycle ambiguity
    }
    for (const MsmSatellite& s : satellites) {
        w.U(6, s.cn0);
    }
    return Frame(w.Bytes());
}

}  // namespace testkit::rtcm3
