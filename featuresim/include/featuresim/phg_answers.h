#pragma once

// The simulated library's side of the algorithm message set: what postbox
// receiver 10 does with the camera library's messages, the answers and
// reports it sends to receiver 11, and the process-wide feature and
// landmark indexes behind the information answers.

#include <cstddef>
#include <cstdint>

#include "featuresim/feature_estimator.h"
#include "visbridge/phg_msg_set.h"

namespace featuresim {

// The plug-in's one estimator: null before PhgLibInit and after
// PhgLibDestroy. Every operation on it does nothing while it is null.
FeatureEstimator* CurrentEstimator();
void SetCurrentEstimator(FeatureEstimator* estimator);

// A kind-0 information answer carries at most what one postbox message
// holds: 8 + 40 x 1638 payload bytes.
inline constexpr uint32_t kMaxFeaturesPerAnswer =
    (UINT16_MAX - sizeof(vc::PhgFeatureAnswer_t)) / sizeof(vc::FeatureInfo_t);
static_assert(kMaxFeaturesPerAnswer == 1638);

// The payload bytes each handled message type is read for; 0 for a type
// the library ignores.
size_t RequiredPayload(uint16_t type);

// Hands every message waiting for receiver 10 to dispatchPhgMsg. The worker
// calls it every turn, RequestCallback on the caller's thread: one drain at
// a time.
void DrainRequests();

// The postbox callback of receiver 10: one message, header first. A payload
// shorter than its type needs is logged and left unanswered.
void dispatchPhgMsg(void* message);

// One handler per message type, each given a payload of the length it
// needs.
void HandleVisionAlgoSet(const unsigned char* payload);
void HandleUserClick(const unsigned char* payload);
void HandleSetFeature(const unsigned char* payload);
void HandleEraseLandmark(const unsigned char* payload);
void HandleInformationRequest(const unsigned char* payload);

// The next standard report (type 15): 0.0016, 0.0017, 0.0018, 0.0015, ...
void MockStdRptMsg();

// The plug-in's own information callbacks (PhgLibPostboxInit registers
// them): they fill the indexes; the landmark one also reports the landmark
// (type 14). RequestCallback drains receiver 10. All return 0.
int FeatureInformationCallback(const vc::FeatureInfo_t* feature);
int LandmarkInformationCallback(const vc::LandmarkInfo_t* landmark);
int RequestCallback();

}  // namespace featuresim
