/*
 * Makes RTCM 3 frames whose payload carries just a message number and an epoch time, the rest
 * being zero bits. The time of week is first turned into the constellation's own clock, for
 * GLONASS through the global gnss::g_curleap, so that must be set beforehand. The fields then go
 * to fixed bit positions in a zeroed buffer, and the checksum is taken last, over the finished
 * bytes.
 */
#include "testkit/rtcm3_msm_frame.h"

#include <cmath>
#include <stdexcept>

#include "devutil/gnss_time.h"
#include "iobase/cutil.h"

namespace testkit {

namespace {

constexpr size_t kHeaderBytes = 3;
constexpr size_t kCrcBytes = 3;
constexpr size_t kMinPayload = 7;  // number, station and time: 54 bits
constexpr size_t kMaxPayload = 1023;
constexpr int kGlonass = 8;  // message number / 10 % 100
constexpr int kBeidou = 12;
constexpr double kSecondsPerDay = 86400.0;
constexpr double kGlonassOffset = 10800.0;  // GLONASS time is UTC + 3 h
constexpr double kBeidouOffset = 14.0;      // BeiDou time is GPS time - 14 s

// fmod keeps the sign of t, so a time before the week start gets one week added: -4 s becomes
// 604796 s.
double IntoWeek(double t) {
    t = std::fmod(t, gnss::kSecondsPerWeek);
    return t < 0.0 ? t + gnss::kSecondsPerWeek : t;
}

uint64_t Milliseconds(double seconds) { return static_cast<uint64_t>(std::llround(seconds * 1000.0)); }

// The 30-bit epoch time field as the constellation writes it.
uint32_t EpochTimeField(int msgNo, double tow) {
    switch (msgNo / 10 % 100) {
        case kGlonass: {
            const double glot = IntoWeek(tow - gnss::g_curleap + kGlonassOffset);
            const double day = std::floor(glot / kSecondsPerDay);
            // Day 0 to 6 fills the top three bits; a day's 86400000 ms fit the 27 below. With 18
            // leap seconds, 90000 s gives 100782 s: day 1 and 14382000 ms.
            return static_cast<uint32_t>(day) << 27 | static_cast<uint32_t>(Milliseconds(glot - day * kSecondsPerDay));
        }
        case kBeidou:
            return static_cast<uint32_t>(Milliseconds(IntoWeek(tow - kBeidouOffset)));
        default:
            return static_cast<uint32_t>(Milliseconds(tow));
    }
}

// Sets bits but clears none, so the target bits must still be zero.
void PutBits(std::string& bytes, size_t pos, int len, uint32_t value) {
    for (int i = 0; i < len; ++i, ++pos) {
        if ((value >> (len - 1 - i) & 1U) != 0) {
            bytes[pos / 8] = static_cast<char>(bytes[pos / 8] | 0x80 >> (pos % 8));
        }
    }
}

}  // namespace

std::string Rtcm3MsmFrame(int msgNo, double towSeconds, size_t size) {
    // The lower limit also keeps the last field, which ends at bit 78, inside the buffer.
    if (size < kHeaderBytes + kMinPayload + kCrcBytes || size > kHeaderBytes + kMaxPayload + kCrcBytes) {
        throw std::invalid_argument("an MSM frame has 13 to 1029 bytes");
    }
    const size_t payload = size - kHeaderBytes - kCrcBytes;
    std::string frame(size - kCrcBytes, '\0');
    frame[0] = '\xD3';
    PutBits(frame, 14, 10, static_cast<uint32_t>(payload));
    PutBits(frame, 24, 12, static_cast<uint32_t>(msgNo));
    PutBits(frame, 48, 30, EpochTimeField(msgNo, towSeconds));
    const uint32_t crc =
        CUtil::Crc24Q(reinterpret_cast<const unsigned char*>(frame.data()), static_cast<int>(frame.size()));
    frame += {static_cast<char>(crc >> 16), static_cast<char>(crc >> 8), static_cast<char>(crc)};
    return frame;
}

std::string Rtcm3MsmEpochs(int first, int epochs) {
    std::string stream;
    for (int epoch = first; epoch < first + epochs; ++epoch) {
        for (const int number : {1074, 1084, 1124}) {
            stream += Rtcm3MsmFrame(number, 100.0 + epoch, 60 + static_cast<size_t>(number % 97));
        }
    }
    return stream;
}

}  // namespace testkit
