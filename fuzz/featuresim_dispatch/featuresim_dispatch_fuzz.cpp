// Any bytes as one message to the simulated algorithm library: the first
// two bytes are the message type, the rest the payload, in a buffer that
// ends where the declared length does. The library must read nothing past
// it and answer only clicks (3), set features (8), erased landmarks (11)
// and information requests (13), each at its own length.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "featuresim/phg_answers.h"
#include "fuzz_check.h"
#include "postbox/postbox.h"

namespace {

struct Answer {
    uint16_t type;
    std::vector<uint8_t> payload;
};
std::vector<Answer> gAnswers;

// Ring [10][11] to collect the answers, and indexes that know landmark 42
// and two features of image 5000.
void SetUpOnce() {
    std::freopen("/dev/null", "w", stdout);
    createSpscQueue(POSTBOX_ID_PHG, POSTBOX_ID_VC, [](void* message) {
        tagPostboxMsgHeader header{};
        std::memcpy(&header, message, sizeof header);
        const auto* payload = static_cast<const uint8_t*>(message) + POSTBOX_HEADER_LEN;
        gAnswers.push_back({header.usMsgType, std::vector<uint8_t>(payload, payload + header.usPayloadLen)});
    });
    for (uint32_t landmark : {1u, 2u}) {
        vc::FeatureInfo_t feature{};
        feature.gpsTowMs = 5000;
        feature.landmarkId = landmark;
        featuresim::FeatureInformationCallback(&feature);
    }
    const vc::LandmarkInfo_t landmark{42, {}};
    featuresim::LandmarkInformationCallback(&landmark);
    dispatchMsg(POSTBOX_ID_VC);
    gAnswers.clear();
}

bool AnswerFits(const Answer& answer) {
    switch (answer.type) {
        case vc::PHG_MSG_USER_CLICK_RSP:
            return answer.payload.size() == sizeof(vc::FeatureInfo_t);
        case vc::PHG_MSG_SET_FEATURE_RSP:
        case vc::PHG_MSG_ERASE_LANDMARK_RSP:
            return answer.payload.size() == sizeof(vc::PhgResult_t);
        case vc::PHG_MSG_INFO_RSP: {
            if (answer.payload.size() == sizeof(vc::PhgLandmarkAnswer_t)) {
                return true;
            }
            vc::PhgFeatureAnswer_t head{};
            if (answer.payload.size() < sizeof head) {
                return false;
            }
            std::memcpy(&head, answer.payload.data(), sizeof head);
            return head.kind == vc::PHG_INFO_FEATURES && answer.payload.size() == vc::PhgFeatureAnswerLen(head.count);
        }
        default:
            return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (SetUpOnce(), true);
    (void)ready;
    if (size < 2 || size - 2 > UINT16_MAX) {
        return 0;
    }
    const size_t payload = size - 2;
    const auto message = std::make_unique<uint8_t[]>(POSTBOX_HEADER_LEN + payload);
    const tagPostboxMsgHeader header{POSTBOX_MSG_MAGIC, POSTBOX_ID_VC, POSTBOX_ID_PHG,
                                     static_cast<uint16_t>(data[0] | data[1] << 8), static_cast<uint16_t>(payload)};
    std::memcpy(message.get(), &header, sizeof header);
    std::memcpy(message.get() + POSTBOX_HEADER_LEN, data + 2, payload);

    featuresim::dispatchPhgMsg(message.get());
    dispatchMsg(POSTBOX_ID_VC);
    fuzz::Require(gAnswers.size() <= 1);
    for (const Answer& answer : gAnswers) {
        fuzz::Require(AnswerFits(answer));
    }
    gAnswers.clear();
    return 0;
}
