#pragma once

// The simulated library's own exports beside the algorithm library entries
// of devutil/phg_lib.h (which it defines too, 19 of them). The adapter
// resolves none of these; hosts look them up by name.

#include "devutil/phg_lib.h"
#include "featuresim/feature_estimator.h"
#include "visbridge/phg_msg_set.h"

extern "C" {
typedef featuresim::FeatureInfoCB PhgFeatureInfoCB;
typedef featuresim::LandmarkInfoCB PhgLandmarkInfoCB;
typedef featuresim::RequestCB PhgRequestCB;
typedef int (*PhgDebugCB)(int level, const char* text);

// 0, or 1 when either pointer is null.
int PhgLibSetClick(const vc::FeatureUserClick_t* click, vc::FeatureInfo_t* feature);
int PhgLibSetFeatures(int count, const vc::FeatureInfo_t* features, const unsigned* landmarkIds);
int PhgLibEraseLandmarks(int count, const unsigned* landmarkIds);
int PhgLibSetFeatureInfoCB(PhgFeatureInfoCB callback);
int PhgLibSetLandmarkInfoCB(PhgLandmarkInfoCB callback);
int PhgLibSetRequestCB(PhgRequestCB callback);
int PhgLibSetDebugCB(PhgDebugCB callback);
}

// C++ names (the symbols encode the parameter types).
int PhgLibFree();
void PhgLibMockSwitchVision(unsigned mode);
