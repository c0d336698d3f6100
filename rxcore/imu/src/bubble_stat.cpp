/*
 * Turns accelerometer samples of two source types into offset-corrected, smoothed messages for a
 * router. Each sample is scaled by its source's record, then either feeds a running calibration or
 * loses the offsets and waits in the smoother, which is emptied once the batch is in. A
 * calibration averages the samples of a time window into new offsets and sends them. The private
 * helpers expect mutex_ to be held.
 */
#include "imu/bubble_stat.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bubble_smoother.h"
#include "iobase/rtk_types.h"
#include "logging/logger_helper.h"

namespace {

constexpr int kMcuSourceType = 5;
constexpr int kRawSourceType = 1;
constexpr int32_t kOneGMilli = 1000;
constexpr int kRawAuxShift = 6;

// How the samples of a source are read and calibrated.
struct SampleSource {
    int32_t timePerMs;      // sample time units per millisecond
    int valueShift;         // the reading's place in the 16-bit value
    bool auxFromZ;          // the auxiliary value is z >> 6
    int32_t calibWindowMs;  // a calibration ends with the first sample past this
    bool windowBothWays;    // |t - start| rather than t - start
};
constexpr SampleSource kMcuSamples{1000, 0, false, 50, true};
constexpr SampleSource kRawSamples{1000000, 4, true, 999, false};

// One setting for all objects, outside their mutex_, hence atomic.
std::atomic<int> gSourceType{kRawSourceType};

const SampleSource& Source() { return gSourceType == kMcuSourceType ? kMcuSamples : kRawSamples; }

// g to milli-g, truncated and kept within 16 bits (0 for NaN).
int16_t MilliG(float g) {
    const double milli = std::trunc(static_cast<double>(g) * 1000);
    // The clamp keeps the cast defined: 40 g gives 40000, stored as 32767.
    return std::isnan(milli) ? 0 : static_cast<int16_t>(std::clamp(milli, -32768.0, 32767.0));
}

}  // namespace

CBubbleStat::CBubbleStat() : smoother_(std::make_unique<bubble::Smoother>()) {}

CBubbleStat::~CBubbleStat() = default;

void CBubbleStat::SetImuMode(int mode) { gSourceType = mode == kMcuSourceType ? kMcuSourceType : kRawSourceType; }

void CBubbleStat::SetMsgRouter(CRouter* router) {
    // Messages go out under mutex_, so once this returns no send to the old router is still
    // running.
    std::lock_guard lock(mutex_);
    router_ = router;
}

void CBubbleStat::UpdateCalib(short x, short y, short z, long long time) {
    std::lock_guard lock(mutex_);
    calib_ = BubbleCalib_t{x, y, z, 0, static_cast<int32_t>(time)};
}

void CBubbleStat::StartCalib() {
    std::lock_guard lock(mutex_);
    calibrating_ = true;
    calib_ = BubbleCalib_t{};
    sums_ = {};
    count_ = 0;
}

int CBubbleStat::UpdateMurataAcc(MurataAccData_t* sample, int) {
    if (sample != nullptr) {
        // Milli-g and microseconds suit only kMcuSamples (no shift, 1000 units per ms), so
        // SetImuMode(5) must come first.
        AccData_t converted{MilliG(sample->x), MilliG(sample->y), MilliG(sample->z), sample->aux,
                            static_cast<int32_t>(sample->timeUs)};
        UpdateAcc(&converted, 1);
    }
    return 0;
}

int CBubbleStat::SendData(const char* data, int count) {
    if (data == nullptr || count <= 0) {
        return -1;
    }
    if (gSourceType == kRawSourceType) {
        // count is in samples, not bytes; the copy makes the alignment of data irrelevant.
        std::vector<AccData_t> samples(static_cast<size_t>(count));
        std::memcpy(samples.data(), data, sizeof(AccData_t) * samples.size());
        UpdateAcc(samples.data(), count);
    }
    return 0;
}

int CBubbleStat::UpdateAcc(AccData_t* samples, int count) {
    if (samples == nullptr || count <= 0) {
        return 0;
    }
    std::lock_guard lock(mutex_);
    // The whole batch goes in before any output: of 25 samples, only the last 20 stay in the ring
    // and reach the filter.
    std::for_each(samples, samples + count, [this](const AccData_t& sample) { TakeIn(sample); });
    OutputStep();
    return 0;
}

void CBubbleStat::UpdateAcc() {
    std::lock_guard lock(mutex_);
    OutputStep();
}

void CBubbleStat::UpdatePitchRoll() {
    std::lock_guard lock(mutex_);
    for (const BubbleAngle_t& angle : smoother_->Angles()) {
        Send(DATA_TYPE_BUBBLE_ANGLE, &angle, sizeof angle);
    }
}

void CBubbleStat::Reset() {
    std::lock_guard lock(mutex_);
    // Offsets and a calibration under way are kept.
    smoother_->Reset();
}

void CBubbleStat::TakeIn(const AccData_t& sample) {
    const SampleSource& source = Source();
    const int32_t time = sample.time / source.timePerMs;
    // A raw z of 16400 reads 1025 (>> 4), its auxiliary value 256 (>> 6); a z offset of 12 leaves
    // 1013.
    const std::array<int32_t, 3> value = {sample.x >> source.valueShift, sample.y >> source.valueShift,
                                          sample.z >> source.valueShift};
    if (calibrating_) {
        Calibrate(value, time, source.calibWindowMs, source.windowBothWays);
        return;
    }
    const auto aux = static_cast<int16_t>(source.auxFromZ ? sample.z >> kRawAuxShift : sample.aux);
    smoother_->Push(AccData_t{static_cast<int16_t>(value[0] - calib_.x), static_cast<int16_t>(value[1] - calib_.y),
                              static_cast<int16_t>(value[2] - calib_.z), aux, time});
}

void CBubbleStat::Calibrate(const std::array<int32_t, 3>& value, int32_t time, int32_t windowMs, bool windowBothWays) {
    if (count_++ == 0) {
        calib_.time = time;
    }
    for (size_t axis = 0; axis < value.size(); ++axis) {
        sums_[axis] += value[axis];
    }
    RTK_LOGD("ACC Cali: x->%d, y->%d, z->%d", value[0], value[1], value[2]);
    const int64_t elapsed = static_cast<int64_t>(time) - calib_.time;
    // With a window of 50 started at 100, a sample at 150 continues and one at 151 ends it; so
    // does one at 49 when both ways count.
    if ((windowBothWays ? std::llabs(elapsed) : elapsed) <= windowMs) {
        return;
    }
    calibrating_ = false;
    // The sample that ended the window counts too. Gravity's 1000 comes off z, so the device must
    // rest level: z readings of 1010, 1012 and 1015 average 1012, an offset of 12.
    calib_ = BubbleCalib_t{static_cast<int16_t>(sums_[0] / count_), static_cast<int16_t>(sums_[1] / count_),
                           static_cast<int16_t>(sums_[2] / count_ - kOneGMilli), 0, time};
    RTK_LOGD("ACC Delta: x->%d, y->%d, z->%d", calib_.x, calib_.y, calib_.z);
    Send(DATA_TYPE_BUBBLE_CALIB, &calib_, sizeof calib_);
}

void CBubbleStat::OutputStep() {
    for (const AccData_t& sample : smoother_->Smooth()) {
        Send(DATA_TYPE_BUBBLE_ACC, &sample, sizeof sample);
    }
}

void CBubbleStat::Send(int dataType, const void* payload, int length) {
    // Without a router the message is dropped, though the smoother is already emptied and new
    // offsets stay in force.
    if (router_ != nullptr) {
        router_->SendMsg(std::make_shared<CDataMsg>(static_cast<const char*>(payload), length, dataType, DEVT_EBUB, 0));
    }
}
