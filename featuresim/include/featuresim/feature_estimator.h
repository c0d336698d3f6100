#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "devutil/phg_lib.h"
#include "featuresim/image_mat.h"
#include "visbridge/phg_msg_set.h"

namespace featuresim {

typedef int (*FeatureInfoCB)(const vc::FeatureInfo_t* feature);
typedef int (*LandmarkInfoCB)(const vc::LandmarkInfo_t* landmark);
typedef int (*RequestCB)();

// How long one turn of the worker lasts.
struct EstimatorTunables {
    std::chrono::milliseconds turn{100};
};

// The simulated algorithm: its worker "PhgAlgoMock" drains postbox
// receiver 10 every turn, sends a standard report per turn in mode 2 and in
// mode 1 turns the queued images into key frames, which it hands to the
// memory-transfer callback and keeps until the camera library frees them.
// Features are only stored; no photogrammetry is computed.
class FeatureEstimator {
public:
    // One stored feature: the image it was seen on, its landmark and its
    // observations by image time.
    struct Feature {
        struct Information {
            double timeSeconds;
            uint8_t values[16];
            uint32_t landmarkId;
        };
        uint32_t imageTime;
        uint32_t landmarkId;
        std::map<uint32_t, Information> observations;
    };

    explicit FeatureEstimator(EstimatorTunables tunables = {});
    // Stops the worker (within a turn) and joins it.
    ~FeatureEstimator();
    FeatureEstimator(const FeatureEstimator&) = delete;
    FeatureEstimator& operator=(const FeatureEstimator&) = delete;

    // Queues a copy of the image; false (nothing queued, a warn line) for a
    // null record or pixels, a zero size or one whose byte count passes i32.
    bool setImageData(const ImageData_t* image);
    bool setFusionData(const FusionData_tag*) { return true; }
    // 0 off, 1 key frames, 2 standard reports; 2 is ignored while in 1, and
    // 0 also forgets the last key frame.
    void SwitchVision(unsigned mode);
    unsigned Mode() const { return mode_.load(); }

    // A new feature for a click: its image time, the next landmark id of the
    // process and the click's 16 values; false when either pointer is null.
    bool setClick(const vc::FeatureUserClick_t* click, vc::FeatureInfo_t* feature);
    bool setFeatures(int count, const vc::FeatureInfo_t* features, const unsigned* landmarkIds);
    // Removes, per id, the oldest stored feature of that landmark.
    bool eraseLandmarks(int count, const unsigned* landmarkIds);
    // The feature store as it stands (nothing in the library reads it).
    std::vector<Feature> featureStore() const;

    // Key frames held for the camera library, by the id's low 32 bits.
    int getMemoryTransferType(unsigned long id) const;
    int getMemoryTransferDataID(unsigned long id) const;
    int getMemoryTransferImageHeight(unsigned long id) const;
    int getMemoryTransferImageWidth(unsigned long id) const;
    int getMemoryTransferOpenCVType(unsigned long id) const;
    int freeMemoryTransfer(unsigned long id);

    void setImageInfoCB(PhgImageInfoCB callback) { imageInfoCB_ = callback; }
    void setFeatureInfoCB(FeatureInfoCB callback) { featureInfoCB_ = callback; }
    void setLandmarkInfoCB(LandmarkInfoCB callback) { landmarkInfoCB_ = callback; }
    void setMemoryTransferCB(PhgMemoryTransferCB callback) { memoryTransferCB_ = callback; }
    void setRequestCB(RequestCB callback) { requestCB_ = callback; }

private:
    void run();
    void SelectKeyFrames();
    bool IsKeyFrame(const ImageMat& image);
    std::shared_ptr<ImageMat> HeldKeyFrame(unsigned long id) const;
    // A property of the held key frame, 0 when none is held.
    int KeyFrameProperty(unsigned long id, uint32_t (ImageMat::*property)() const) const;

    EstimatorTunables tunables_;
    std::atomic<bool> quit_{false};
    std::atomic<PhgImageInfoCB> imageInfoCB_{nullptr};
    std::atomic<FeatureInfoCB> featureInfoCB_{nullptr};
    std::atomic<LandmarkInfoCB> landmarkInfoCB_{nullptr};
    std::atomic<PhgMemoryTransferCB> memoryTransferCB_{nullptr};
    std::atomic<RequestCB> requestCB_{nullptr};

    std::mutex imageMutex_;
    std::deque<std::shared_ptr<ImageMat>> images_;
    mutable std::mutex keyFrameMutex_;
    std::map<int32_t, std::shared_ptr<ImageMat>> keyFrames_;
    std::atomic<int32_t> lastKeyFrameTime_{0};
    mutable std::mutex featureMutex_;
    std::deque<Feature> features_;
    std::mutex modeMutex_;
    std::atomic<unsigned> mode_{vc::PHG_SWITCH_OFF};

    std::thread worker_;  // last: starts once everything above exists
};

}  // namespace featuresim
