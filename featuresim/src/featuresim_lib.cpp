// The exports of libfeaturesim.so: the algorithm library entries it
// simulates, each defined against its declaration in devutil/phg_lib.h so
// the compiler checks the signature, and its own entries. Every entry that
// works on the estimator does nothing and answers 0 while there is none.

#include "featuresim/feature_estimator.h"
#include "featuresim/featuresim_entries.h"
#include "featuresim/phg_answers.h"
#include "fs_log.h"
#include "postbox/postbox.h"

using featuresim::CurrentEstimator;
using featuresim::FeatureEstimator;
using featuresim::PrintLine;

namespace {

// The estimator's answer, or 0 while there is none.
template <class Operation>
int WithEstimator(Operation operation) {
    // The pointer is read once and used without a lock, so the estimator must stay alive until the
    // operation returns.
    FeatureEstimator* estimator = CurrentEstimator();
    return estimator != nullptr ? operation(*estimator) : 0;
}

// 0 for the estimator's true, 1 for its false.
int Result(bool succeeded) { return succeeded ? 0 : 1; }

// An estimator operation's own answer, its true/false as 0/1, or a
// callback stored; each 0 while there is no estimator.
template <auto Operation, class... Args>
int Ask(Args... args) {
    // For the property getters a 0 can mean no estimator, no such key frame or a real zero. The
    // method is a template argument, so each entry is bound to it at compile time.
    return WithEstimator([=](FeatureEstimator& estimator) { return (estimator.*Operation)(args...); });
}
// A null image, for example, answers 1 while an estimator exists but 0 when there is none, since
// the method is then not reached.
template <auto Operation, class... Args>
int Try(Args... args) {
    return WithEstimator([=](FeatureEstimator& estimator) { return Result((estimator.*Operation)(args...)); });
}
// For methods that return nothing, whose call is then answered with 0.
template <auto Setter, class Callback>
int Store(Callback callback) {
    return WithEstimator([=](FeatureEstimator& estimator) {
        (estimator.*Setter)(callback);
        return 0;
    });
}

}  // namespace

extern "C" {

// ---- Entries the algorithm-library adapter resolves ----

int PhgLibInit(const PhgLibInitOptions*) {
    PrintLine("PhgLibInit Init Begin");
    // A repeated call keeps the running estimator with its callbacks and key frames. The
    // constructor starts the worker, which may begin its first turn before the pointer is set and
    // then finds no current estimator.
    if (CurrentEstimator() == nullptr) {
        featuresim::SetCurrentEstimator(new FeatureEstimator());
    }
    PrintLine("PhgLibInit Init End");
    return 0;
}

int PhgLibDestroy(DrCfg_tag*) {
    PrintLine("PhgLibDestroy Init Begin");
    FeatureEstimator* estimator = CurrentEstimator();
    // Cleared before the delete, so entries called from here on, and the worker in its last turn,
    // find no estimator. The delete then waits for the worker to end. Entries that already hold
    // the pointer must have returned before this call.
    featuresim::SetCurrentEstimator(nullptr);
    delete estimator;
    PrintLine("PhgLibDestroy Init End");
    return 0;
}

void PhgLibPostboxInit() {
    // Call it after PhgLibInit: without an estimator the callbacks are not registered, though the
    // queue is still created. An estimator made after PhgLibDestroy starts with no callbacks and
    // needs this call again.
    if (FeatureEstimator* estimator = CurrentEstimator()) {
        estimator->setFeatureInfoCB(&featuresim::FeatureInformationCallback);
        estimator->setLandmarkInfoCB(&featuresim::LandmarkInformationCallback);
        estimator->setRequestCB(&featuresim::RequestCallback);
    }
    createSpscQueue(POSTBOX_ID_VC, POSTBOX_ID_PHG, &featuresim::dispatchPhgMsg);
}

// These entries ignore their arguments and report success, so callers written for the full
// interface can go on. The calibration entry does not call its progress callback.
int PhgLibLogInit(const char*, int, int) { return 0; }
int PhgLibRegisterCB(PhgTiltStatCB) { return 0; }
int PhgLibReset() { return 0; }
int PhgLibUpdateCfg(const DrCfg_tag*) { return 0; }
int PhgLibSetHwCfg(const DrHwCfg_tag*) { return 0; }
int PhgLibSetFusionData(const FusionData_tag*) { return 0; }
void PhgLibCalibStart(const double*, unsigned, PhgCalibProgressCB) {}

int PhgLibSetImageData(const ImageData_t* image) { return Try<&FeatureEstimator::setImageData>(image); }

int PhgLibSetImageInfoCB(PhgImageInfoCB callback) { return Store<&FeatureEstimator::setImageInfoCB>(callback); }

// The callback runs on the worker thread, so a slow one delays the next turn. Null stops the
// handover, though a call the worker has already begun still finishes.
int PhgLibSetMemoryTransferCB(PhgMemoryTransferCB callback) {
    return Store<&FeatureEstimator::setMemoryTransferCB>(callback);
}

int PhgLibMemoryTransferGetType(unsigned long id) { return Ask<&FeatureEstimator::getMemoryTransferType>(id); }

int PhgLibMemoryTransferGetDataID(unsigned long id) { return Ask<&FeatureEstimator::getMemoryTransferDataID>(id); }

int PhgLibMemoryTransferGetImageHeight(unsigned long id) {
    return Ask<&FeatureEstimator::getMemoryTransferImageHeight>(id);
}

int PhgLibMemoryTransferGetImageWidth(unsigned long id) {
    return Ask<&FeatureEstimator::getMemoryTransferImageWidth>(id);
}

int PhgLibMemoryTransferGetOpenCVType(unsigned long id) {
    return Ask<&FeatureEstimator::getMemoryTransferOpenCVType>(id);
}

// Answers 0 whether or not a key frame was held under the id.
int PhgLibFreeMemoryTransfer(unsigned long id) { return Ask<&FeatureEstimator::freeMemoryTransfer>(id); }

// ---- Own entries ----

int PhgLibSetClick(const vc::FeatureUserClick_t* click, vc::FeatureInfo_t* feature) {
    return Try<&FeatureEstimator::setClick>(click, feature);
}

// Null arrays answer 0 too, because the estimator takes them as nothing to do.
int PhgLibSetFeatures(int count, const vc::FeatureInfo_t* features, const unsigned* landmarkIds) {
    return Try<&FeatureEstimator::setFeatures>(count, features, landmarkIds);
}

int PhgLibEraseLandmarks(int count, const unsigned* landmarkIds) {
    return Try<&FeatureEstimator::eraseLandmarks>(count, landmarkIds);
}

// This and the two setters below replace what PhgLibPostboxInit registered, and a later
// PhgLibPostboxInit replaces theirs in turn.
int PhgLibSetFeatureInfoCB(PhgFeatureInfoCB callback) { return Store<&FeatureEstimator::setFeatureInfoCB>(callback); }

int PhgLibSetLandmarkInfoCB(PhgLandmarkInfoCB callback) {
    return Store<&FeatureEstimator::setLandmarkInfoCB>(callback);
}

int PhgLibSetRequestCB(PhgRequestCB callback) { return Store<&FeatureEstimator::setRequestCB>(callback); }

int PhgLibSetDebugCB(PhgDebugCB) { return 0; }

}  // extern "C"

// Releases nothing; the estimator is deleted by PhgLibDestroy.
int PhgLibFree() { return 0; }

// Store fits here because SwitchVision also takes one value and returns nothing; its 0 is dropped,
// so a caller cannot tell whether the mode was taken.
void PhgLibMockSwitchVision(unsigned mode) { Store<&FeatureEstimator::SwitchVision>(mode); }
