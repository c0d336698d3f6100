// The electronic bubble: offsets, smoothing, calibration and angles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "bubble_smoother.h"
#include "imu/bubble_stat.h"
#include "iobase/rtk_types.h"
#include "testkit/recording_router.h"

namespace {

// Feeds made-up accelerometer samples to the bubble and checks the messages that reach a recording
// router. A sample is cut to whole milli-g, has the offsets taken off, and is smoothed as 0.2 of
// the new value plus 0.8 of the last before it goes out. While a calibration runs, samples are
// averaged instead, and the averages come out as the new offsets. The source of samples is a
// static mode, so the fixture sets it before a test body runs.
template <class T>
std::vector<T> Sent(const testkit::RecordingRouter& router, int dataType) {
    std::vector<T> payloads;
    for (const auto& arrival : router.Messages()) {
        const auto& msg = static_cast<const CDataMsg&>(*arrival.msg);
        EXPECT_EQ(DEVT_EBUB, msg.MsgDst());
        EXPECT_EQ(0, msg.MsgSrc());
        if (msg._dataType == dataType) {
            EXPECT_EQ(static_cast<int>(sizeof(T)), msg.Size());
            T payload;
            std::memcpy(&payload, msg.GetBuff(), sizeof payload);
            payloads.push_back(payload);
        }
    }
    return payloads;
}

MurataAccData_t Mcu(float x, float y, float z, uint32_t timeUs, int16_t aux = 0) {
    MurataAccData_t sample{};
    sample.x = x;
    sample.y = y;
    sample.z = z;
    sample.aux = aux;
    sample.timeUs = timeUs;
    return sample;
}

class Bubble : public ::testing::Test {
protected:
    // 5 selects MCU samples, 1 raw ones. The mode is shared by all CBubbleStat objects, so setting
    // it here replaces what an earlier test in the same process left behind.
    explicit Bubble(int source = 5) {
        CBubbleStat::SetImuMode(source);
        bubble.SetMsgRouter(&router);
    }
    std::vector<AccData_t> Acc() const { return Sent<AccData_t>(router, DATA_TYPE_BUBBLE_ACC); }
    std::vector<BubbleCalib_t> Calib() const { return Sent<BubbleCalib_t>(router, DATA_TYPE_BUBBLE_CALIB); }
    // One MCU sample of these milli-g at t ms (a quarter milli-g further from
    // zero, so that truncation gives them back).
    void Feed(int x, int y, int z, int t) {
        // For 13 this gives 0.01325 g, which cuts to 13; a float that landed just below 0.013
        // would cut to 12. Likewise -5 becomes -0.00525 and cuts to -5.
        const auto g = [](int milli) { return static_cast<float>((milli + (milli < 0 ? -0.25 : 0.25)) / 1000); };
        MurataAccData_t sample = Mcu(g(x), g(y), g(z), static_cast<uint32_t>(t) * 1000);
        EXPECT_EQ(0, bubble.UpdateMurataAcc(&sample, 1));
    }

    // Declared before the bubble and so destroyed after it, because the bubble is given a pointer
    // to this router.
    testkit::RecordingRouter router;
    CBubbleStat bubble;
};

TEST_F(Bubble, McuSamplesAreTruncatedToMilliGAndSmoothedFromZero) {
    MurataAccData_t sample = Mcu(0.9876f, -0.0019f, 1.0f, 123456, -7);
    bubble.UpdateMurataAcc(&sample, 1);
    MurataAccData_t broken = Mcu(std::numeric_limits<float>::quiet_NaN(), 100.0f, -100.0f, 124456);
    // Zero offsets leave the values as they are, and the filter state survives the call: the next
    // x still builds on 197.4.
    bubble.UpdateCalib(0, 0, 0, 0);
    bubble.UpdateMurataAcc(&broken, 1);
    const auto out = Acc();
    ASSERT_EQ(2u, out.size());
    // 987, -1, 1000 milli-g, smoothed from zero: 0.2 of each.
    EXPECT_EQ(197, out[0].x);
    EXPECT_EQ(0, out[0].y);
    EXPECT_EQ(200, out[0].z);
    EXPECT_EQ(-7, out[0].aux);
    EXPECT_EQ(123, out[0].time);
    // NaN reads 0, 100 g and -100 g stay within 16 bits.
    EXPECT_EQ(std::lround(0.8 * 197.4), out[1].x);
    EXPECT_EQ(std::lround(0.2 * 32767 + 0.8 * -0.2), out[1].y);
    EXPECT_EQ(std::lround(0.2 * -32768 + 0.8 * 200), out[1].z);
}

// At most 20 samples wait between output steps. Sample i carries i * 10000 and comes out with time
// 10 * i, so a first time of 20 is sample 2 and the last, 210, is sample 21.
TEST_F(Bubble, The21stSampleWithoutAnOutputStepDropsTheOldest) {
    std::vector<AccData_t> samples;
    for (int i = 1; i <= 21; ++i) {
        samples.push_back({static_cast<int16_t>(i), 0, 1000, 0, i * 10000});
    }
    bubble.UpdateAcc(samples.data(), static_cast<int>(samples.size()));
    const auto out = Acc();
    ASSERT_EQ(20u, out.size());
    EXPECT_EQ(20, out.front().time) << "the first sample was dropped";
    EXPECT_EQ(210, out.back().time);

    bubble.UpdateAcc(samples.data(), 11);
    bubble.UpdateAcc(samples.data() + 11, 10);
    EXPECT_EQ(41u, Acc().size()) << "with an output step between, all 21 come out";
}

struct FilterCase {
    const char* name;
    int gapMs;
    int second;  // the second output for two samples of 1000
};

class BubbleFilter : public Bubble, public ::testing::WithParamInterface<FilterCase> {};

// Both x and y come to 1000 after the offsets: 1100 - 100 and 950 + 50. A filter that goes on
// gives 0.2 * 1000 + 0.8 * 200 = 360 for the second sample; one that starts afresh gives 200
// again. A gap of exactly 3000 ms still goes on.
TEST_P(BubbleFilter, AGapOfMoreThanThreeSecondsRestartsTheFilter) {
    bubble.UpdateCalib(100, -50, 0, 5);
    Feed(1100, 950, 1000, 100);
    Feed(1100, 950, 1000, 100 + GetParam().gapMs);
    const auto out = Acc();
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(200, out[0].x) << "the offsets are taken off first";
    EXPECT_EQ(200, out[0].y);
    EXPECT_EQ(GetParam().second, out[1].x);
    EXPECT_EQ(GetParam().second, out[1].y);
    EXPECT_EQ(GetParam().second, out[1].z);
}

INSTANTIATE_TEST_SUITE_P(Gaps, BubbleFilter,
                         ::testing::Values(FilterCase{"Ten", 10, 360}, FilterCase{"ThreeSeconds", 3000, 360},
                                           FilterCase{"JustOverThreeSeconds", 3001, 200}),
                         [](const auto& info) { return std::string(info.param.name); });

// Together with the next test this puts the end at the first sample more than 50 ms after the
// starting one: at 10 ms steps 50 is not enough and 60 is, at 1 ms steps 51 is. The sample that
// ends the calibration counts in the average.
TEST_F(Bubble, ACalibrationOfTenMillisecondSamplesAveragesZeroToSixty) {
    // Old offsets of 40 must not show in the new ones: the mean x is 13, not -27.
    bubble.UpdateCalib(40, 40, 40, 1);
    bubble.StartCalib();
    for (int i = 0; i <= 7; ++i) {
        Feed(10 + i, -5 - i, 1000 + 2 * i, 10 * i);
    }
    const auto calib = Calib();
    ASSERT_EQ(1u, calib.size()) << "ends with the sample at 60 ms";
    // x 10..16, y -5..-11, z 1000..1012: sums 91, -56, 7042 over seven.
    EXPECT_EQ(13, calib[0].x);
    EXPECT_EQ(-8, calib[0].y);
    // The mean z is 1006, but 1000, the reading of a level instrument, is taken off first so that
    // gravity stays in the output.
    EXPECT_EQ(1006 - 1000, calib[0].z);
    EXPECT_EQ(0, calib[0].spare);
    EXPECT_EQ(60, calib[0].time);

    const auto out = Acc();
    ASSERT_EQ(1u, out.size()) << "only the sample after the calibration comes out";
    EXPECT_EQ(70, out[0].time);
    EXPECT_EQ(std::lround(0.2 * (17 - 13)), out[0].x);
    EXPECT_EQ(std::lround(0.2 * (1014 - 6)), out[0].z);
}

// The mean of readings within 2 of level is itself within 2, so the limits below hold for any
// seed. The seed is traced so that a failing run can be repeated.
TEST_F(Bubble, ALevelInstrumentAtRestCalibratesToOffsetsNearZero) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-2, 2);
    bubble.StartCalib();
    // 1 ms apart: the calibration ends with the 52nd sample (t = 51). Summed
    // in 16 bits, z would overflow after 32 samples.
    for (int t = 0; t <= 51; ++t) {
        Feed(noise(random), noise(random), 1000 + noise(random), t);
    }
    const auto calib = Calib();
    ASSERT_EQ(1u, calib.size());
    EXPECT_LE(std::abs(calib[0].x), 2);
    EXPECT_LE(std::abs(calib[0].y), 2);
    EXPECT_LE(std::abs(calib[0].z), 2);
    EXPECT_TRUE(Acc().empty());
}

class RawBubble : public Bubble {
protected:
    RawBubble() : Bubble(1) {}
    // One raw sample: 12-bit readings in the upper bits, time in ns.
    void FeedRaw(int16_t x, int16_t y, int16_t z, int32_t timeNs) {
        const AccData_t sample{x, y, z, 99, timeNs};
        EXPECT_EQ(0, bubble.SendData(reinterpret_cast<const char*>(&sample), 1));
    }
};

TEST_F(RawBubble, RawSamplesAreShiftedAndCalibrateOverNineHundredNinetyNineMilliseconds) {
    EXPECT_EQ(-1, bubble.SendData(nullptr, 1));
    FeedRaw(0x1230, 0, 0x3E80, 0);
    EXPECT_EQ(-1, bubble.SendData(reinterpret_cast<const char*>(this), 0));
    auto out = Acc();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(std::lround(0.2 * 0x123), out[0].x);
    EXPECT_EQ(std::lround(0.2 * 1000), out[0].z);
    EXPECT_EQ(0x3E80 >> 6, out[0].aux) << "z >> 6, not the sample's own";

    bubble.StartCalib();
    const int32_t kMs = 1000000;
    // Shifted right by 4, the four samples read x 1, 3, 1, 3, y -2, -2, -4, -4 and z 1000, 1002,
    // 998, 1000, which gives offsets 2, -3 and 0. The last one, 1000 ms after the first, ends the
    // calibration and still counts.
    FeedRaw(16, -32, 16000, 1 * kMs);
    FeedRaw(48, -32, 16032, 501 * kMs);
    FeedRaw(16, -64, 15968, 1000 * kMs);
    EXPECT_TRUE(Calib().empty()) << "999 ms after the first sample it goes on";
    FeedRaw(48, -64, 16000, 1001 * kMs);
    const auto calib = Calib();
    ASSERT_EQ(1u, calib.size());
    EXPECT_EQ((1 + 3 + 1 + 3) / 4, calib[0].x);
    EXPECT_EQ((-2 - 2 - 4 - 4) / 4, calib[0].y);
    EXPECT_EQ((1000 + 1002 + 998 + 1000) / 4 - 1000, calib[0].z);
    EXPECT_EQ(1001, calib[0].time);

    CBubbleStat::SetImuMode(5);
    FeedRaw(0x1230, 0, 0x3E80, 2000 * kMs);
    EXPECT_EQ(1u, Acc().size()) << "raw bytes are ignored while MCU samples are selected";
}

// After the first sample the filter holds 20, -40 and 190, which gives about 11.9 degrees about X
// and 5.9 about Y. The tolerance of 1e-9 requires angles taken from the unrounded filter values,
// and asking for them uses up the waiting samples.
TEST(BubbleSmoother, PitchAndRollOfTheFilteredValues) {
    bubble::Smoother smoother;
    const std::vector<AccData_t> samples = {{100, -200, 950, 0, 10}, {120, -180, 960, 0, 20}, {-300, 400, 900, 0, 30}};
    for (const AccData_t& sample : samples) {
        smoother.Push(sample);
    }
    const std::vector<BubbleAngle_t> angles = smoother.Angles();
    ASSERT_EQ(3u, angles.size());
    double f[3] = {};
    for (size_t i = 0; i < samples.size(); ++i) {
        const double value[3] = {static_cast<double>(samples[i].x), static_cast<double>(samples[i].y),
                                 static_cast<double>(samples[i].z)};
        for (int axis = 0; axis < 3; ++axis) {
            f[axis] = 0.2 * value[axis] + 0.8 * f[axis];
        }
        constexpr double kDegrees = 180 / std::numbers::pi;
        EXPECT_NEAR(std::atan2(-f[1], f[2]) * kDegrees, angles[i].aboutX, 1e-9);
        EXPECT_NEAR(std::atan2(f[0], std::hypot(f[1], f[2])) * kDegrees, angles[i].aboutY, 1e-9);
        EXPECT_EQ(0.0, angles[i].unused);
        EXPECT_EQ(samples[i].time, angles[i].timeMs);
    }
    EXPECT_EQ(0u, smoother.Waiting());
}

TEST(BubbleRouter, WithoutARouterTheStepsRunAndNothingIsSent) {
    CBubbleStat::SetImuMode(5);
    testkit::RecordingRouter router;
    CBubbleStat bubble;
    bubble.StartCalib();
    // The sample at 60 ms ends the calibration with offsets 10, 0, 0. The one at 70 ms then enters
    // the filter and leaves z at 200.
    for (int t = 0; t <= 60; t += 10) {
        MurataAccData_t sample = Mcu(0.01f, 0.0f, 1.0f, static_cast<uint32_t>(t) * 1000);
        bubble.UpdateMurataAcc(&sample, 1);
    }
    MurataAccData_t sample = Mcu(0.01f, 0.0f, 1.0f, 70000);
    bubble.UpdateMurataAcc(&sample, 1);
    bubble.SetMsgRouter(&router);
    // The router is set by now, so a sample still waiting from 70 ms would show up here.
    bubble.UpdateAcc();
    bubble.UpdatePitchRoll();
    EXPECT_TRUE(router.Messages().empty()) << "the calibration ended and the sample was taken without a router";
    MurataAccData_t next = Mcu(0.01f, 0.0f, 1.0f, 80000);
    bubble.UpdateMurataAcc(&next, 1);
    const auto out = Sent<AccData_t>(router, DATA_TYPE_BUBBLE_ACC);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(0, out[0].x) << "the calibration took 10 off x";
    EXPECT_EQ(std::lround(0.2 * 1000 + 0.8 * 200), out[0].z) << "the filter went on without a router";
}

}  // namespace
