/*
 * Runs the simulated algorithm on one worker thread that the constructor starts and the destructor
 * joins. Callers on other threads leave image copies in a queue and set the mode and the
 * callbacks; each turn the worker drains requests, may send a standard report, and sorts the
 * queued images into key frames or drops them. A key frame stays in a map until it is freed by id,
 * so its pixels outlive the callback that announced it. Images, key frames, features and mode
 * changes each have their own mutex, and callbacks are called with none of them held.
 */
#include "featuresim/feature_estimator.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <ranges>

#include "featuresim/phg_answers.h"
#include "fs_log.h"

namespace featuresim {

namespace {

// Images closer than this to the last key frame (milliseconds) are none.
constexpr int64_t kKeyFrameSpacingMs = 300;

// Landmark ids of click answers: one per click, for the life of the process.
std::atomic<uint32_t> gClickLandmarks{0};

// Sleeps until the deadline of the steady clock; a signal does not cut it
// short.
void SleepUntil(std::chrono::steady_clock::time_point deadline) {
    // The deadline is used as a CLOCK_MONOTONIC time, which fits where the standard library builds
    // steady_clock on that clock, as on Linux. It is split into whole seconds and the rest: 12.345
    // s becomes {12, 345000000}.
    const auto since = deadline.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const timespec until{static_cast<time_t>(seconds.count()),
                         static_cast<long>(std::chrono::nanoseconds(since - seconds).count())};
    // The deadline is absolute, so an interrupted sleep is repeated with the same value and does
    // not grow longer.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

}  // namespace

static_assert(std::chrono::steady_clock::is_steady);

FeatureEstimator::FeatureEstimator(EstimatorTunables tunables) : tunables_(tunables), worker_([this] { run(); }) {
    PrintLine("FeatureEstimator::FeatureEstimator. CREATE TASK succ!");
}

// Waits for the work in hand plus the rest of the sleep, which the flag does not cut short. It
// must not run on the worker itself, for instance from a callback, because a thread cannot join
// itself.
FeatureEstimator::~FeatureEstimator() {
    if (worker_.joinable()) {
        quit_ = true;
        PrintLine("FeatureEstimator::~FeatureEstimator. set quit flag!");
        worker_.join();
        PrintLine("FeatureEstimator::~FeatureEstimator. PhgMock exit succ!");
    }
}

void FeatureEstimator::run() {
    // Linux allows 15 characters for a thread name; a longer one would be rejected and not set.
    pthread_setname_np(pthread_self(), "PhgAlgoMock");
    PrintLine("IN FeatureEstimator::run.");
    while (!quit_) {
        // Requests come first, so a mode change made while draining already counts for the report
        // and the key frames of this turn.
        DrainRequests();
        if (mode_ == vc::PHG_SWITCH_STD_REPORTS) {
            MockStdRptMsg();
        }
        SelectKeyFrames();
        // Counted from the end of the work, so 30 ms of work with a 100 ms turn gives a period of
        // 130 ms.
        SleepUntil(std::chrono::steady_clock::now() + tunables_.turn);
    }
    PrintLine("FeatureEstimator Quited!");
}

// ---- Images and key frames ----

bool FeatureEstimator::setImageData(const ImageData_t* image) {
    // The null tests must stay first, as the size test reads through the record.
    if (image == nullptr || image->data == nullptr || ImageMat::LengthOf(image->width, image->height) < 0) {
        FS_LOGW("Featuresim: image refused: record %p, pixels %p, %u x %u", static_cast<const void*>(image),
                image != nullptr ? static_cast<const void*>(image->data) : nullptr,
                image != nullptr ? image->width : 0u, image != nullptr ? image->height : 0u);
        return false;
    }
    // The pixels are copied before the lock is taken, so the worker is not held up by a large
    // copy. Images are queued in every mode; the worker drops those it does not need.
    auto copy = std::make_shared<ImageMat>(*image);
    FS_LOGT("Featuresim: malloc: %d, %p", static_cast<int>(copy->Id()), static_cast<const void*>(copy->Pixels()));
    const std::lock_guard lock(imageMutex_);
    images_.push_back(std::move(copy));
    return true;
}

void FeatureEstimator::SwitchVision(unsigned mode) {
    FS_LOGI("Featuresim_SwitchVision:%d", static_cast<int>(mode));
    // Makes the test and the change below one step. Mode 2 can only follow mode 1 by way of 0.
    const std::lock_guard lock(modeMutex_);
    if (mode_ == vc::PHG_SWITCH_KEYFRAMES && mode == vc::PHG_SWITCH_STD_REPORTS) {
        return;
    }
    mode_ = mode;
    if (mode == vc::PHG_SWITCH_OFF) {
        // 0 stands for no last key frame, so the first image after switching on again is taken
        // whatever its time.
        lastKeyFrameTime_ = 0;
    }
}

bool FeatureEstimator::IsKeyFrame(const ImageMat& image) {
    // With the last key frame at 1000, an image at 1300 is refused and one at 1301 is taken. The
    // 64-bit difference goes negative for an older image, which is refused too, where an unsigned
    // one would wrap to a large value.
    const int64_t last = lastKeyFrameTime_;
    return last < 1 || int64_t{image.Time()} - last > kKeyFrameSpacingMs;
}

// The queue is taken out under its mutex and worked through outside it, so
// the feeding thread never waits on the memory-transfer callback.
void FeatureEstimator::SelectKeyFrames() {
    std::deque<std::shared_ptr<ImageMat>> queued;
    {
        const std::lock_guard lock(imageMutex_);
        queued.swap(images_);
    }
    for (const std::shared_ptr<ImageMat>& image : queued) {
        // The mode is read again for each image, so switching off in the middle of a batch drops
        // the rest of it.
        if (mode_ != vc::PHG_SWITCH_KEYFRAMES || !IsKeyFrame(*image)) {
            continue;
        }
        // Recorded even when no callback is set, so the spacing runs on from an image that was not
        // handed over.
        lastKeyFrameTime_ = static_cast<int32_t>(image->Time());
        // Loaded once, so the pointer tested is the pointer called even if another thread replaces
        // it meanwhile.
        const PhgMemoryTransferCB callback = memoryTransferCB_;
        if (callback == nullptr) {
            continue;
        }
        {
            // The frame is stored before the callback, which may therefore ask for its properties
            // or free it at once. The lock ends before the call, or such a request would deadlock.
            // The batch still holds the image, so the pixels last until the callback returns.
            const std::lock_guard lock(keyFrameMutex_);
            keyFrames_[static_cast<int32_t>(image->Id())] = image;
        }
        FS_LOGT("Featuresim send Keyframe: id:%d, length=%d, memory=%p", static_cast<int>(image->Id()), image->Length(),
                static_cast<const void*>(image->Pixels()));
        callback(image->Id(), image->Length(), image->Pixels());
    }
}

// Hands out shared ownership, so a caller can read the image after the lock even if it is freed
// meanwhile. Only the low 32 bits of the id count: 0x100000005 finds key frame 5.
std::shared_ptr<ImageMat> FeatureEstimator::HeldKeyFrame(unsigned long id) const {
    const std::lock_guard lock(keyFrameMutex_);
    const auto found = keyFrames_.find(static_cast<int32_t>(id));
    return found != keyFrames_.end() ? found->second : nullptr;
}

int FeatureEstimator::getMemoryTransferType(unsigned long id) const { return HeldKeyFrame(id) != nullptr ? 1 : 0; }

int FeatureEstimator::KeyFrameProperty(unsigned long id, uint32_t (ImageMat::*property)() const) const {
    const std::shared_ptr<ImageMat> image = HeldKeyFrame(id);
    return image != nullptr ? static_cast<int>(((*image).*property)()) : 0;
}

int FeatureEstimator::getMemoryTransferDataID(unsigned long id) const { return KeyFrameProperty(id, &ImageMat::Time); }

int FeatureEstimator::getMemoryTransferImageHeight(unsigned long id) const {
    return KeyFrameProperty(id, &ImageMat::Height);
}

int FeatureEstimator::getMemoryTransferImageWidth(unsigned long id) const {
    return KeyFrameProperty(id, &ImageMat::Width);
}

int FeatureEstimator::getMemoryTransferOpenCVType(unsigned long id) const {
    return KeyFrameProperty(id, &ImageMat::PixelType);
}

// An id that is not held is ignored and also answers 0.
int FeatureEstimator::freeMemoryTransfer(unsigned long id) {
    std::shared_ptr<ImageMat> released;  // freed after the lock
    const std::lock_guard lock(keyFrameMutex_);
    const auto found = keyFrames_.find(static_cast<int32_t>(id));
    if (found != keyFrames_.end()) {
        released = std::move(found->second);
        keyFrames_.erase(found);
    }
    return 0;
}

// ---- Features ----

bool FeatureEstimator::setClick(const vc::FeatureUserClick_t* click, vc::FeatureInfo_t* feature) {
    if (click == nullptr || feature == nullptr) {
        return false;
    }
    feature->gpsTowMs = click->gpsTowMs;
    // The atomic increment gives simultaneous clicks different ids, starting at 0. The click is
    // only answered here, not added to the feature store.
    feature->landmarkId = gClickLandmarks++;
    std::memcpy(feature->values, click->values, sizeof feature->values);
    return true;
}

bool FeatureEstimator::setFeatures(int count, const vc::FeatureInfo_t* features, const unsigned* landmarkIds) {
    // Missing arrays count as nothing to store, not as a failure; a count of zero or less also
    // stores nothing.
    if (features == nullptr || landmarkIds == nullptr) {
        return true;
    }
    const std::lock_guard lock(featureMutex_);
    for (int i = 0; i < count; ++i) {
        const vc::FeatureInfo_t& record = features[i];
        // Milliseconds become seconds: 123456 is stored as 123.456.
        Feature::Information seen{record.gpsTowMs * 0.001, {}, landmarkIds[i]};
        std::memcpy(seen.values, record.values, sizeof seen.values);
        features_.push_back(Feature{record.gpsTowMs, landmarkIds[i], {{record.gpsTowMs, seen}}});
    }
    return true;
}

bool FeatureEstimator::eraseLandmarks(int count, const unsigned* landmarkIds) {
    if (landmarkIds == nullptr) {
        return true;
    }
    const std::lock_guard lock(featureMutex_);
    for (int i = 0; i < count; ++i) {
        // New features are appended at the back, so the first match is the oldest. An id listed
        // twice removes two features, and an unknown one is skipped.
        const auto oldest = std::ranges::find(features_, landmarkIds[i], &Feature::landmarkId);
        if (oldest != features_.end()) {
            features_.erase(oldest);
        }
    }
    return true;
}

std::vector<FeatureEstimator::Feature> FeatureEstimator::featureStore() const {
    const std::lock_guard lock(featureMutex_);
    return {features_.begin(), features_.end()};
}

}  // namespace featuresim
