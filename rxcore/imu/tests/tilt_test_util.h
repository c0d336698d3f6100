#pragma once

// What the tilt tests share: BESTXYZ logs, samples from the generator in
// the receiver's type, the fusion packet read back by the tests' own
// decoder, and the main logger in a file of the test's own.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "devutil/phg_adapter.h"
#include "imu/tilt_calc.h"
#include "iobase/logb_msg.h"
#include "iobase/rtk_types.h"
#include "logging/logger_helper.h"
#include "testkit/binlog_builder.h"
#include "testkit/imu_sample_gen.h"
#include "testkit/phg_fake.h"
#include "testkit/recording_router.h"
#include "testkit/temp_dir.h"

namespace tilt_test {

inline constexpr uint64_t kFirstPpsHostMs = 5000000;
inline constexpr uint32_t kFirstTowMs = 12000;
inline constexpr uint16_t kWeek = 2300;

inline testkit::XyzSolution GoodSolution() {
    testkit::XyzSolution solution;
    solution.pos = {-2148744.125, 4426641.25, 4044655.5};
    solution.vel = {0.012, -0.034, 0.056};
    solution.posStd = {0.011f, 0.012f, 0.021f};
    solution.velStd = {0.004f, 0.005f, 0.009f};
    return solution;
}

inline std::shared_ptr<CLogbMsg> LogOf(const std::string& frame) {
    return std::make_shared<CLogbMsg>(frame.data(), static_cast<int>(frame.size()), DEVT_GNSS);
}

inline std::shared_ptr<CLogbMsg> BestXyz(uint32_t towMs, const testkit::XyzSolution& solution = GoodSolution(),
                                         uint16_t week = kWeek) {
    testkit::BinlogBuilder builder;
    builder.week = week;
    builder.milliseconds = towMs;
    return LogOf(builder.PositionXyz(solution));
}

inline std::vector<ImuRaw_t3> AsImu(const std::vector<testkit::ImuSampleRecord>& records) {
    static_assert(sizeof(ImuRaw_t3) == sizeof(testkit::ImuSampleRecord));
    std::vector<ImuRaw_t3> samples(records.size());
    if (!records.empty()) {
        std::memcpy(samples.data(), records.data(), records.size() * sizeof(ImuRaw_t3));
    }
    return samples;
}

template <class T>
T Le(const std::string& bytes, size_t offset) {
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// A fusion packet read by hand from the offsets of the link description.
struct PacketSample {
    uint16_t word0;
    int16_t word1;
    uint32_t timeUs;
    int32_t axes[6];
};
struct Packet {
    std::string bytes;
    uint8_t count;
    uint8_t posType;
    uint8_t velType;
    uint16_t sequence;
    uint16_t fwVersion;
    uint32_t towMs;
    double pos[3];
    double vel[3];
    float stdDev[6];
    std::vector<PacketSample> samples;

    // Sample generator index of sample i (the generator marks it in word0).
    uint64_t Index(size_t i) const { return samples[i].word0 & 0x0FFF; }
    // Milliseconds since PPS of sample i.
    uint32_t Ms(size_t i) const { return samples[i].timeUs / 1000; }
};

inline std::optional<Packet> Decode(const std::string& bytes) {
    if (bytes.size() < 88 || static_cast<uint8_t>(bytes[0]) != 0xA1 || static_cast<uint8_t>(bytes[1]) != 0xBF ||
        static_cast<uint8_t>(bytes[2]) != 0xC8 || bytes[4] != 6) {
        return std::nullopt;
    }
    Packet packet;
    packet.bytes = bytes;
    packet.count = static_cast<uint8_t>(bytes[5]);
    if (bytes.size() != 88 + 32u * packet.count) {
        return std::nullopt;
    }
    unsigned sum = 0;
    for (size_t i = 4; i < bytes.size(); ++i) {
        sum += static_cast<uint8_t>(bytes[i]);
    }
    if (static_cast<uint8_t>(sum) != static_cast<uint8_t>(bytes[3])) {
        return std::nullopt;
    }
    packet.posType = static_cast<uint8_t>(bytes[6]);
    packet.velType = static_cast<uint8_t>(bytes[7]);
    packet.sequence = Le<uint16_t>(bytes, 8);
    packet.fwVersion = Le<uint16_t>(bytes, 10);
    packet.towMs = Le<uint32_t>(bytes, 12);
    for (int i = 0; i < 3; ++i) {
        packet.pos[i] = Le<double>(bytes, 16 + 8 * i);
        packet.vel[i] = Le<double>(bytes, 40 + 8 * i);
    }
    for (int i = 0; i < 6; ++i) {
        packet.stdDev[i] = Le<float>(bytes, 64 + 4 * i);
    }
    for (size_t n = 0; n < packet.count; ++n) {
        const size_t at = 88 + 32 * n;
        PacketSample sample{Le<uint16_t>(bytes, at), Le<int16_t>(bytes, at + 2), Le<uint32_t>(bytes, at + 4), {}};
        for (int axis = 0; axis < 6; ++axis) {
            sample.axes[axis] = Le<int32_t>(bytes, at + 8 + 4 * axis);
        }
        packet.samples.push_back(sample);
    }
    return packet;
}

inline std::string Payload(const CDataMsg& msg) { return std::string(msg.GetBuff(), static_cast<size_t>(msg.Size())); }

// Every fusion packet the router received through SendData, decoded; a
// packet that does not decode is an empty optional.
inline std::vector<std::optional<Packet>> Packets(const testkit::RecordingRouter& router) {
    std::vector<std::optional<Packet>> packets;
    for (const auto& arrival : router.Arrivals(testkit::RecordingRouter::Via::kSendData)) {
        const auto& msg = static_cast<const CDataMsg&>(*arrival.msg);
        if (msg._dataType == DATA_TYPE_FUSION && msg.MsgDst() == DEVT_IMU && msg.MsgSrc() == 0) {
            packets.push_back(Decode(Payload(msg)));
        }
    }
    return packets;
}

// The main logger writes synchronously, every level, into a file of the
// test's own.
class LogFile {
public:
    LogFile() : logger_(RTK_LOG_NAME) {
        logger_.Init(path().c_str(), 64 << 20, 1, logger_helper::OUT_SYNC, logger_helper::OUT_FILE,
                     logger_helper::OUT_TRACE);
        logger_.FlushOn(logger_helper::OUT_TRACE);
    }
    ~LogFile() { logger_.UnInit(); }
    std::filesystem::path path() const { return dir_ / "rtk.log"; }
    std::string Text() const {
        std::ifstream in(path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    testkit::TempDir dir_;
    logger_helper logger_;
};

// Readable names of parameterised cases with a name.
template <class Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A fusion packet the library accepts: n samples, deviations and types set.
inline FusionData_tag GoodPacket(uint32_t towMs, uint8_t n = 2) {
    FusionData_tag packet{};
    packet.head[0] = 0xA1;
    packet.head[1] = 0xBF;
    packet.head[2] = 0xC8;
    packet.ver = 6;
    packet.count = n;
    packet.pos_type = 50;
    packet.vel_type = 50;
    packet.tow_ms = towMs;
    packet.pos[0] = -2148744.125;
    packet.pos[1] = 4426641.25;
    packet.pos[2] = 4044655.5;
    for (float& deviation : packet.std_dev) {
        deviation = 0.01f;
    }
    for (uint8_t i = 0; i < n; ++i) {
        packet.samples[i].time_us = 5000u * (i + 1);
    }
    return packet;
}

// The scripted algorithm plug-in loaded by the adapter, the main logger in
// a file and a recording router as the class-wide router.
class TiltLibraryTest : public ::testing::Test {
protected:
    TiltLibraryTest() {
        setenv("VISION_PHG_LIB_NAME", PHG_FAKE_PATH, 1);
        CPhgAdapter::instance()->Start(RTK_LOG_NAME);
        CTiltCalc::SetMsgRouter(&router);
    }
    ~TiltLibraryTest() override {
        CTiltCalc::SetMsgRouter(nullptr);
        CPhgAdapter::instance()->Stop();
    }

    LogFile log;
    testkit::RecordingRouter router;
    testkit::PhgFake fake{PHG_FAKE_PATH};
};

}  // namespace tilt_test
