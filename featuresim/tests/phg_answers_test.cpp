/*
 * Tests how the simulated algorithm library answers postbox requests, with the test thread doing
 * the work of both ends. A request goes into the ring toward the library, a drain runs the
 * dispatch on it, and the peer then collects what came back. Records fed through the feature and
 * landmark callbacks are what later information requests are answered from, so feeding has to come
 * before asking. Collected answers sit in one process-wide list until taken.
 */
#include "featuresim/phg_answers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "ring_peer.h"
#include "testkit/output_capture.h"

namespace {

using Bytes = RingPeer::Bytes;

// The library's dispatch without its worker: the test sends, drains
// receiver 10 and collects the answers on its own thread.
class AnswersTest : public ::testing::Test {
protected:
    AnswersTest() {
        RingPeer::Open();
        createSpscQueue(POSTBOX_ID_VC, POSTBOX_ID_PHG, &featuresim::dispatchPhgMsg);
    }

    static std::vector<RingPeer::Answer> Ask(uint16_t type, const Bytes& payload) {
        RingPeer::Send(type, payload);
        featuresim::DrainRequests();
        return RingPeer::Take();
    }

    // Members are built before the constructor body runs, so stdout is already captured when the
    // rings are created.
    testkit::OutputCapture quiet{STDOUT_FILENO};
};

// The value fills the reserved bytes too, so comparing whole records as bytes also shows that
// those are carried through.
vc::FeatureInfo_t Feature(uint32_t time, uint32_t landmark, uint8_t value) {
    vc::FeatureInfo_t feature{};
    feature.gpsTowMs = time;
    feature.landmarkId = landmark;
    std::memset(feature.values, value, sizeof feature.values);
    std::memset(feature.reserved, value, sizeof feature.reserved);
    return feature;
}

TEST_F(AnswersTest, ShortMessagesAreNotAnswered) {
    const struct {
        uint16_t type;
        size_t needed;
        int answer;  // type answered at the needed length, -1 none
    } types[] = {{0, 4, -1}, {2, 48, 3}, {7, 40, 8}, {10, 4, 11}, {12, 8, -1}};
    for (const auto& type : types) {
        EXPECT_EQ(type.needed, featuresim::RequiredPayload(type.type));
        // One byte short must get silence: type 2 is ignored at 47 bytes and answered with type 3
        // at 48.
        EXPECT_TRUE(Ask(type.type, Bytes(type.needed - 1, 0)).empty()) << type.type;
        const std::vector<RingPeer::Answer> answers = Ask(type.type, Bytes(type.needed, 0));
        if (type.answer < 0) {
            EXPECT_TRUE(answers.empty()) << type.type;
        } else {
            ASSERT_EQ(1u, answers.size()) << type.type;
            EXPECT_EQ(type.answer, answers[0].type);
        }
    }
    // An unknown type needs 0 bytes, so no length check can reject it; the dispatch itself must
    // ignore it.
    EXPECT_EQ(0u, featuresim::RequiredPayload(99));
    EXPECT_TRUE(Ask(99, Bytes(100, 1)).empty());
}

TEST_F(AnswersTest, InformationIsAnsweredFromWhatTheCallbacksFilled) {
    EXPECT_TRUE(Ask(vc::PHG_MSG_INFO_REQ, RingPeer::BytesOf(vc::PhgInfoReq_t{1, 42})).empty());
    EXPECT_TRUE(Ask(vc::PHG_MSG_INFO_REQ, RingPeer::BytesOf(vc::PhgInfoReq_t{0, 5000})).empty());

    // Time 5000 gets landmark 2, then landmark 1 twice. The later record 0x12 replaces 0x11, and
    // the one for time 6000 must stay out of the answer.
    for (const vc::FeatureInfo_t& feature :
         {Feature(5000, 2, 0x22), Feature(5000, 1, 0x11), Feature(6000, 1, 0x61), Feature(5000, 1, 0x12)}) {
        EXPECT_EQ(0, featuresim::FeatureInformationCallback(&feature));
    }
    vc::LandmarkInfo_t landmark{42, {}};
    std::memset(landmark.values, 0x42, sizeof landmark.values);
    EXPECT_EQ(0, featuresim::LandmarkInformationCallback(&landmark));
    // The landmark callback sends a report unasked, its first field 0 where a requested answer has
    // 1. Taking it here keeps it out of the next answers.
    std::vector<RingPeer::Answer> reports = RingPeer::Take();
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(vc::PHG_MSG_LANDMARK_INFO, reports[0].type);
    EXPECT_EQ(86u, reports[0].total);
    EXPECT_EQ(RingPeer::BytesOf(vc::PhgLandmarkAnswer_t{0, landmark}), reports[0].payload);

    std::vector<RingPeer::Answer> answers = Ask(vc::PHG_MSG_INFO_REQ, RingPeer::BytesOf(vc::PhgInfoReq_t{1, 42}));
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ(vc::PHG_MSG_INFO_RSP, answers[0].type);
    EXPECT_EQ(86u, answers[0].total);
    EXPECT_EQ(RingPeer::BytesOf(vc::PhgLandmarkAnswer_t{1, landmark}), answers[0].payload);

    answers = Ask(vc::PHG_MSG_INFO_REQ, RingPeer::BytesOf(vc::PhgInfoReq_t{0, 5000}));
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ(18u + 40 * 2, answers[0].total);
    // Records come back by ascending landmark, not in the order fed: 1, then 2, so 18 + 80 = 98
    // bytes in all.
    Bytes expected = RingPeer::BytesOf(vc::PhgFeatureAnswer_t{0, 2});
    for (const vc::FeatureInfo_t& feature : {Feature(5000, 1, 0x12), Feature(5000, 2, 0x22)}) {
        const Bytes record = RingPeer::BytesOf(feature);
        expected.insert(expected.end(), record.begin(), record.end());
    }
    EXPECT_EQ(expected, answers[0].payload);

    // Kind 2 is unknown, and time 5001 shows that a near time does not match.
    EXPECT_TRUE(Ask(vc::PHG_MSG_INFO_REQ, RingPeer::BytesOf(vc::PhgInfoReq_t{2, 5000})).empty());
    EXPECT_TRUE(Ask(vc::PHG_MSG_INFO_REQ, RingPeer::BytesOf(vc::PhgInfoReq_t{0, 5001})).empty());
}

TEST_F(AnswersTest, AFeatureAnswerHoldsWhatOneMessageCarries) {
    // The inclusive bound feeds one landmark too many for a single message; distinct ids keep the
    // records from replacing each other.
    for (uint32_t landmark = 0; landmark <= featuresim::kMaxFeaturesPerAnswer; ++landmark) {
        const vc::FeatureInfo_t feature = Feature(7000, landmark, 1);
        featuresim::FeatureInformationCallback(&feature);
    }
    const std::vector<RingPeer::Answer> answers =
        Ask(vc::PHG_MSG_INFO_REQ, RingPeer::BytesOf(vc::PhgInfoReq_t{0, 7000}));
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ(18u + 40 * 1638, answers[0].total);
    uint32_t count = 0;
    std::memcpy(&count, answers[0].payload.data() + 4, sizeof count);
    EXPECT_EQ(1638u, count);
}

TEST_F(AnswersTest, RequestCallbackDrainsTheRing) {
    // Sent without Ask, whose own drain would hide whether RequestCallback handles the ring.
    RingPeer::Send(vc::PHG_MSG_ERASE_LANDMARK, RingPeer::BytesOf(uint32_t{5}));
    EXPECT_EQ(0, featuresim::RequestCallback());
    const std::vector<RingPeer::Answer> answers = RingPeer::Take();
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ(vc::PHG_MSG_ERASE_LANDMARK_RSP, answers[0].type);
}

}  // namespace
