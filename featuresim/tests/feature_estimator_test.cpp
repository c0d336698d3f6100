/*
 * Drives a FeatureEstimator directly, without the plug-in's entries or the postbox. Features are
 * stored and erased and read back through featureStore, images are fed until a key frame reaches a
 * callback, and mode requests are checked through Mode. Key frames are picked asynchronously, so
 * that test waits for the callback before it looks at the result.
 */
#include "featuresim/feature_estimator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <limits>

#include "testkit/output_capture.h"
#include "testkit/wait_until.h"

namespace {

using featuresim::FeatureEstimator;

vc::FeatureInfo_t Record(uint32_t time, uint8_t value) {
    vc::FeatureInfo_t record{};
    record.gpsTowMs = time;
    record.landmarkId = 0xDEAD;  // the landmark comes from the id list
    std::memset(record.values, value, sizeof record.values);
    return record;
}

class EstimatorTest : public ::testing::Test {
protected:
    // Declared before the estimator, so it is still capturing when the estimator's destructor
    // runs.
    testkit::OutputCapture quiet{STDOUT_FILENO};
    FeatureEstimator estimator{featuresim::EstimatorTunables{std::chrono::milliseconds(5)}};
};

// The store starts as landmark 9 at 100, 8 at 200 and 9 at 300. Erasing 9 once takes the record at
// 100, and the unknown landmark 7 does not make the call fail.
TEST_F(EstimatorTest, ErasingALandmarkStoredTwiceRemovesTheOlder) {
    const vc::FeatureInfo_t records[] = {Record(100, 1), Record(200, 2), Record(300, 3)};
    const unsigned landmarks[] = {9, 8, 9};
    ASSERT_TRUE(estimator.setFeatures(3, records, landmarks));
    const unsigned erase[] = {9, 7};
    ASSERT_TRUE(estimator.eraseLandmarks(2, erase));

    const std::vector<FeatureEstimator::Feature> store = estimator.featureStore();
    ASSERT_EQ(2u, store.size());
    EXPECT_EQ(200u, store[0].imageTime);
    EXPECT_EQ(8u, store[0].landmarkId);
    EXPECT_EQ(300u, store[1].imageTime);
    EXPECT_EQ(9u, store[1].landmarkId);
    ASSERT_EQ(1u, store[1].observations.count(300));
    const FeatureEstimator::Feature::Information& seen = store[1].observations.at(300);
    // Image times are in milliseconds: 300 becomes 0.3 s.
    EXPECT_DOUBLE_EQ(0.3, seen.timeSeconds);
    EXPECT_EQ(9u, seen.landmarkId);
    EXPECT_EQ(std::vector<uint8_t>(16, 3), std::vector<uint8_t>(seen.values, seen.values + 16));
}

std::atomic<int> gKeyFrames{0};
int CountKeyFrame(unsigned long, int, const void*) { return ++gKeyFrames; }

TEST_F(EstimatorTest, ImagesWithoutPixelsOrWithImpossibleSizesAreRefused) {
    std::vector<uint8_t> pixels(4 * 2 * 3, 7);
    const auto image = [&](uint32_t time, const uint8_t* data, uint32_t width, uint32_t height) {
        return ImageData_t{time, data, width, height, 16, {}};
    };
    // 40000 x 20000 pixels need 2400000000 bytes, more than an int32_t holds; 65536 x 65536 would
    // be 0 in 32-bit arithmetic.
    const struct {
        const char* name;
        ImageData_t image;
    } refused[] = {
        {"null pixels", image(1000, nullptr, 4, 2)},
        {"zero width", image(2000, pixels.data(), 0, 2)},
        {"zero height", image(3000, pixels.data(), 4, 0)},
        {"beyond i32", image(4000, pixels.data(), 40000, 20000)},
        {"wraps u32", image(5000, pixels.data(), 65536, 65536)},
    };
    estimator.setMemoryTransferCB(&CountKeyFrame);
    estimator.SwitchVision(1);
    EXPECT_FALSE(estimator.setImageData(nullptr));
    for (const auto& bad : refused) {
        EXPECT_FALSE(estimator.setImageData(&bad.image)) << bad.name;
    }
    const ImageData_t good = image(9000, pixels.data(), 4, 2);
    ASSERT_TRUE(estimator.setImageData(&good));
    ASSERT_TRUE(testkit::WaitUntil([] { return gKeyFrames > 0; }));
    EXPECT_EQ(1, estimator.getMemoryTransferType(9000));
    // One key frame in all shows that no refused image was queued.
    EXPECT_EQ(1, gKeyFrames.load());
    EXPECT_EQ(2 * 3 * 4, static_cast<int>(pixels.size()));
    EXPECT_EQ(std::numeric_limits<int32_t>::max() / 3 * 3, featuresim::ImageMat::LengthOf(715827882, 1));
    EXPECT_EQ(-1, featuresim::ImageMat::LengthOf(715827883, 1));
}

TEST_F(EstimatorTest, ModeRequests) {
    const struct {
        unsigned request;
        unsigned mode;
    } steps[] = {{2, 2}, {1, 1}, {2, 1}, {0, 0}, {7, 7}, {2, 2}};
    for (const auto& step : steps) {
        estimator.SwitchVision(step.request);
        EXPECT_EQ(step.mode, estimator.Mode()) << "after " << step.request;
    }
}

}  // namespace
