/*
 * Takes the requests waiting in the plug-in's postbox, acts on the current estimator and sends the
 * answers to the camera library. A message passes through dispatchPhgMsg, which finds its type in
 * one handler table and checks the payload length before the handler reads it. The information
 * callbacks fill a set of indexes, from which the information requests are answered later.
 * Outgoing messages go through Send under one mutex, and the index mutex is released before any
 * send, so the two locks are not held together.
 */
#include "featuresim/phg_answers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "fs_log.h"
#include "postbox/postbox.h"

namespace featuresim {

namespace {

using vc::FeatureInfo_t;
using vc::LandmarkInfo_t;

std::atomic<FeatureEstimator*> gEstimator{nullptr};

// Ring [10][11] has one producer slot: the worker's answers and reports and
// a landmark callback on the caller's thread take turns.
std::mutex gSendMutex;
// Lets one thread at a time drain the postbox. It is not recursive, so code that runs inside a
// drain must not call DrainRequests again.
std::mutex gDrainMutex;

std::atomic<uint32_t> gStdReports{0};

// Features of one image or one landmark, in (image time, landmark) order.
struct ByKey {
    // Compares the records behind the pointers, so two different copies with the same time and
    // landmark count as equal. The key fields of a stored record must therefore not change.
    bool operator()(const std::shared_ptr<FeatureInfo_t>& a, const std::shared_ptr<FeatureInfo_t>& b) const {
        return std::pair(a->gpsTowMs, a->landmarkId) < std::pair(b->gpsTowMs, b->landmarkId);
    }
};
using FeatureSet = std::set<std::shared_ptr<FeatureInfo_t>, ByKey>;

// What the information callbacks were told, for the information answers.
struct Indexes {
    // Guards the four maps below; a record is shared between the first three.
    std::mutex mutex;
    std::map<std::pair<uint32_t, uint32_t>, std::shared_ptr<FeatureInfo_t>> features_;
    std::map<uint32_t, FeatureSet> image_tow_to_features_;
    std::map<uint32_t, FeatureSet> landmark_id_to_features_;
    std::map<uint32_t, std::shared_ptr<LandmarkInfo_t>> landmarks_;
};

Indexes& TheIndexes() {
    static Indexes indexes;
    return indexes;
}

// Sends one whole message (header room first) to the camera library.
void Send(uint16_t type, unsigned char* message, size_t total) {
    const std::lock_guard lock(gSendMutex);
    sendMessage(POSTBOX_ID_PHG, POSTBOX_ID_VC, type, static_cast<int>(total), message);
}

// The message starts with a zeroed header and is sent as one block, so PhgMsg must have no
// padding: a double makes 10 + 8 = 18 bytes.
template <class Payload>
void SendAnswer(uint16_t type, const Payload& payload) {
    vc::PhgMsg<Payload> message{{}, payload};
    Send(type, reinterpret_cast<unsigned char*>(&message), sizeof message);
}

// Copies the bytes out because a payload in a message buffer need not be aligned for Record. The
// caller must make sure that sizeof(Record) bytes are there.
template <class Record>
Record ReadRecord(const unsigned char* payload) {
    Record record{};
    std::memcpy(&record, payload, sizeof record);
    return record;
}

struct Handler {
    uint16_t type;
    size_t payload;  // bytes the handler reads
    void (*handle)(const unsigned char* payload);
};

// The size in an entry has to match the record its handler reads, since dispatchPhgMsg relies on
// it for the length check.
constexpr Handler kHandlers[] = {
    {vc::PHG_MSG_VISION_ALGO_SET, sizeof(vc::PhgSwitchSet_t), &HandleVisionAlgoSet},
    {vc::PHG_MSG_USER_CLICK, sizeof(vc::FeatureUserClick_t), &HandleUserClick},
    {vc::PHG_MSG_SET_FEATURE, sizeof(FeatureInfo_t), &HandleSetFeature},
    {vc::PHG_MSG_ERASE_LANDMARK, sizeof(uint32_t), &HandleEraseLandmark},
    {vc::PHG_MSG_INFO_REQ, sizeof(vc::PhgInfoReq_t), &HandleInformationRequest},
};

const Handler* HandlerOf(uint16_t type) {
    const auto found = std::ranges::find(kHandlers, type, &Handler::type);
    return found != std::end(kHandlers) ? found : nullptr;
}

void SendLandmarkAnswer(const vc::PhgInfoReq_t& request) {
    Indexes& indexes = TheIndexes();
    vc::PhgLandmarkAnswer_t answer{vc::PHG_INFO_LANDMARK, {}};
    {
        // The landmark is copied under the lock and sent after it, so a callback does not wait for
        // the ring. An unknown landmark gets no answer at all.
        const std::lock_guard lock(indexes.mutex);
        const auto found = indexes.landmarks_.find(request.key);
        if (found == indexes.landmarks_.end()) {
            return;
        }
        answer.landmark = *found->second;
    }
    SendAnswer(vc::PHG_MSG_INFO_RSP, answer);
}

void SendFeaturesAnswer(const vc::PhgInfoReq_t& request) {
    Indexes& indexes = TheIndexes();
    std::vector<unsigned char> message;
    {
        const std::lock_guard lock(indexes.mutex);
        const auto found = indexes.image_tow_to_features_.find(request.key);
        if (found == indexes.image_tow_to_features_.end()) {
            return;
        }
        const FeatureSet& features = found->second;
        // The features of one image are ordered by landmark, so when there are too many the ones
        // with the lowest landmark ids are answered.
        const auto count = static_cast<uint32_t>(std::min<size_t>(features.size(), kMaxFeaturesPerAnswer));
        if (count < features.size()) {
            FS_LOGW("HandleInformationRequest: image %u holds %zu features, %u answered", request.key, features.size(),
                    count);
        }
        // Sized for the header room, the head and exactly count records, which the copies below
        // fill one after the other.
        message.resize(POSTBOX_HEADER_LEN + vc::PhgFeatureAnswerLen(count));
        const vc::PhgFeatureAnswer_t head{vc::PHG_INFO_FEATURES, count};
        unsigned char* at = message.data() + POSTBOX_HEADER_LEN;
        at = std::copy_n(reinterpret_cast<const unsigned char*>(&head), sizeof head, at);
        auto feature = features.begin();
        for (uint32_t n = 0; n < count; ++n, ++feature) {
            at = std::copy_n(reinterpret_cast<const unsigned char*>(feature->get()), sizeof(FeatureInfo_t), at);
        }
    }
    Send(vc::PHG_MSG_INFO_RSP, message.data(), message.size());
}

}  // namespace

// The pointer is atomic but not owned: an estimator must be unset here before it is destroyed.
FeatureEstimator* CurrentEstimator() { return gEstimator; }

void SetCurrentEstimator(FeatureEstimator* estimator) { gEstimator = estimator; }

size_t RequiredPayload(uint16_t type) {
    const Handler* handler = HandlerOf(type);
    return handler != nullptr ? handler->payload : 0;
}

void DrainRequests() {
    const std::lock_guard lock(gDrainMutex);
    dispatchMsg(POSTBOX_ID_PHG);
}

void dispatchPhgMsg(void* message) {
    const auto header = ReadRecord<tagPostboxMsgHeader>(static_cast<const unsigned char*>(message));
    std::printf("In dispatchPhgMsg. usMsgType: %d\n", header.usMsgType);
    std::fflush(stdout);
    const Handler* handler = HandlerOf(header.usMsgType);
    if (handler == nullptr) {
        return;
    }
    // A longer payload is accepted and its tail ignored; only a shorter one is turned away, as the
    // handler would read past its end.
    if (header.usPayloadLen < handler->payload) {
        FS_LOGW("dispatchPhgMsg: type %d with %d payload bytes, %zu needed: not answered", header.usMsgType,
                header.usPayloadLen, handler->payload);
        return;
    }
    handler->handle(static_cast<const unsigned char*>(message) + POSTBOX_HEADER_LEN);
}

void HandleVisionAlgoSet(const unsigned char* payload) {
    const auto set = ReadRecord<vc::PhgSwitchSet_t>(payload);
    if (FeatureEstimator* estimator = CurrentEstimator()) {
        estimator->SwitchVision(set.mode);
    }
}

// Bytes 24 to 39 of the answer stay zero.
void HandleUserClick(const unsigned char* payload) {
    const auto click = ReadRecord<vc::FeatureUserClick_t>(payload);
    FeatureInfo_t feature{};
    // Without an estimator the sender still gets its answer, with the feature all zero.
    if (FeatureEstimator* estimator = CurrentEstimator()) {
        estimator->setClick(&click, &feature);
    }
    SendAnswer(vc::PHG_MSG_USER_CLICK_RSP, feature);
}

void HandleSetFeature(const unsigned char* payload) {
    const auto feature = ReadRecord<FeatureInfo_t>(payload);
    // setFeatures takes the landmark ids as a list beside the records, so the record's own id is
    // handed over as a list of one.
    const unsigned landmark = feature.landmarkId;
    if (FeatureEstimator* estimator = CurrentEstimator()) {
        estimator->setFeatures(1, &feature, &landmark);
    }
    SendAnswer(vc::PHG_MSG_SET_FEATURE_RSP, vc::PhgResult_t{0});
}

void HandleEraseLandmark(const unsigned char* payload) {
    const auto landmark = ReadRecord<uint32_t>(payload);
    if (FeatureEstimator* estimator = CurrentEstimator()) {
        estimator->eraseLandmarks(1, &landmark);
    }
    SendAnswer(vc::PHG_MSG_ERASE_LANDMARK_RSP, vc::PhgResult_t{0});
}

void HandleInformationRequest(const unsigned char* payload) {
    const auto request = ReadRecord<vc::PhgInfoReq_t>(payload);
    if (request.kind == vc::PHG_INFO_LANDMARK) {
        SendLandmarkAnswer(request);
    } else if (request.kind == vc::PHG_INFO_FEATURES) {
        SendFeaturesAnswer(request);
    }
}

void MockStdRptMsg() {
    const uint32_t report = gStdReports++;
    // Cycles through four values: the first report carries 0.0016, then 0.0017, 0.0018 and 0.0015,
    // then 0.0016 again.
    const double value = 0.0015 + 0.0001 * ((report + 1) % 4);
    SendAnswer(vc::PHG_MSG_STD_REPORT, value);
}

int FeatureInformationCallback(const FeatureInfo_t* feature) {
    if (feature == nullptr) {
        return 0;
    }
    // The indexes keep a copy, so they do not depend on how long the caller's record lives.
    auto copy = std::make_shared<FeatureInfo_t>(*feature);
    Indexes& indexes = TheIndexes();
    const std::lock_guard lock(indexes.mutex);
    std::shared_ptr<FeatureInfo_t>& stored = indexes.features_[{feature->gpsTowMs, feature->landmarkId}];
    if (stored != nullptr) {
        // A set keeps its old element when an equal one is inserted, so the earlier record for
        // this image and landmark has to go first or the sets would go on holding it.
        indexes.image_tow_to_features_[stored->gpsTowMs].erase(stored);
        indexes.landmark_id_to_features_[stored->landmarkId].erase(stored);
    }
    stored = copy;
    indexes.image_tow_to_features_[copy->gpsTowMs].insert(copy);
    indexes.landmark_id_to_features_[copy->landmarkId].insert(copy);
    return 0;
}

// The first word of the report stays zero.
int LandmarkInformationCallback(const LandmarkInfo_t* landmark) {
    if (landmark == nullptr) {
        return 0;
    }
    Indexes& indexes = TheIndexes();
    {
        const std::lock_guard lock(indexes.mutex);
        indexes.landmarks_[landmark->landmarkId] = std::make_shared<LandmarkInfo_t>(*landmark);
    }
    SendAnswer(vc::PHG_MSG_LANDMARK_INFO, vc::PhgLandmarkAnswer_t{0, *landmark});
    return 0;
}

int RequestCallback() {
    DrainRequests();
    return 0;
}

}  // namespace featuresim
