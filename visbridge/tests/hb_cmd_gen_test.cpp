/*
 * Checks the builder of outgoing link frames byte for byte. A table pairs calls of the builder
 * with frames put together independently by the wire helper, and one parameterised test runs them
 * all in caller memory. The remaining tests cover the length functions, the refusals and the
 * builder's own buffer. Which memory is used depends on the frame pointer passed by address: if it
 * points at memory, that is filled within the builder's size limit; if it is null, the builder
 * supplies its own buffer and grows it as needed.
 */
#include "hb/hb_cmd_gen.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "testkit/output_capture.h"
#include "wire_bytes.h"

namespace {

using testkit::OutputCapture;
using vc::CHbCmdGen;
using Bytes = std::vector<uint8_t>;
using Build = std::function<uint32_t(CHbCmdGen&, unsigned char**)>;

// The frame a builder writes into a zeroed caller buffer of `room` bytes;
// empty when it refuses.
Bytes Built(CHbCmdGen& gen, uint32_t room, const Build& build) {
    // The builder is not told how large this buffer is, so the room must cover the whole frame
    // before the call.
    Bytes buffer(room, 0);
    unsigned char* frame = buffer.data();
    const uint32_t length = build(gen, &frame);
    EXPECT_EQ(buffer.data(), frame) << "the caller's memory is used";
    // Cutting at the returned length makes a wrong length fail the comparison even when the bytes
    // written are right.
    return length == 0 ? Bytes{} : Bytes(buffer.begin(), buffer.begin() + length);
}

// The room in each row is the exact frame length: 12 header bytes plus the payload, such as 12 +
// 16 = 28 for a response without data.
struct FrameCase {
    const char* name;
    uint32_t room;
    Build build;
    Bytes expected;
};

// GoogleTest finds this by name lookup and prints the case name on a failure, not a dump of the
// struct's bytes.
void PrintTo(const FrameCase& frameCase, std::ostream* out) { *out << frameCase.name; }

std::string CaseName(const testing::TestParamInfo<FrameCase>& info) { return info.param.name; }

class FrameBytes : public testing::TestWithParam<FrameCase> {};

TEST_P(FrameBytes, AreWrittenAsTheLinkLaysThemOut) {
    CHbCmdGen gen;
    EXPECT_EQ(GetParam().expected, Built(gen, GetParam().room, GetParam().build));
}

// Six characters longer than the 64-byte name field, so the copy has to be cut.
const std::string kSeventy(70, 'n');

vc::ImagePoseMsg Pose() {
    vc::ImagePoseMsg pose{};
    pose.cameraId = 2;
    pose.gpsTowMs = 345678901;
    const double position[3] = {1.5, -2.25, 3.0};
    const double attitude[3] = {0.1, 0.2, -0.3};
    std::memcpy(pose.position, position, sizeof position);
    std::memcpy(pose.attitude, attitude, sizeof attitude);
    return pose;
}

// A postbox message of type 13 with a four-byte payload.
struct PostboxMessage {
    // The last header value is the payload size. The builder gets only the header's address and
    // reads the payload from the memory right behind it, so the two members must stay adjacent and
    // in this order.
    tagPostboxMsgHeader header{POSTBOX_MSG_MAGIC, POSTBOX_ID_PHG, POSTBOX_ID_VC, 13, 4};
    uint8_t payload[4] = {0xDE, 0xAD, 0xBE, 0xEF};
};

// Two entries of four values. All are exact in binary, so their bytes can be compared without a
// tolerance.
const double kChecked[8] = {1, 0.5, 0.25, 0.125, 2, 1.5, 1.25, 1.125};

// The second number given to head is the payload length without the header. For the accuracy check
// it is 80: three words (12), eight doubles (64) and a closing word (4).
INSTANTIATE_TEST_SUITE_P(
    CHbCmdGen, FrameBytes,
    testing::Values(
        FrameCase{"CommonResponseWithoutData", 28,
                  [](CHbCmdGen& gen, unsigned char** f) { return gen.GenCommonRspMsg(5, 0, 20, f); },
                  WireBytes().head(3, 16).u32(5).u32(0).u32(20).u32(0)},
        FrameCase{"CommonStatus", 20,
                  [](CHbCmdGen& gen, unsigned char** f) {
                      return gen.GenCommonStatusMsg(vc::VISION_STATUS_COMMON, vc::VISION_RSP_OK, f);
                  },
                  WireBytes().head(4, 8).u32(0).u32(0)},
        FrameCase{
            "RawLogStopped", 20,
            [](CHbCmdGen& gen, unsigned char** f) { return gen.GenStopRawFileStatusMsg(vc::VISION_RSP_DISK_FULL, f); },
            WireBytes().head(4, 8).u32(2).u32(10)},
        FrameCase{"KeyFramesStopped", 20,
                  [](CHbCmdGen& gen, unsigned char** f) {
                      return gen.GenStopKeyframeStatusMsg(vc::VISION_RSP_FUNC_SWITCH, f);
                  },
                  WireBytes().head(4, 8).u32(4).u32(13)},
        FrameCase{
            "CameraSwitched", 24,
            [](CHbCmdGen& gen, unsigned char** f) { return gen.GenCameraSwitchStatusMsg(vc::VISION_RSP_OK, 2, f); },
            WireBytes().head(4, 12).u32(7).u32(0).u32(2)},
        FrameCase{"RawLogStartedWithALongNameCutAt64", 156,
                  [](CHbCmdGen& gen, unsigned char** f) {
                      // 144 is 4 + 4 + 8 + 64 + 64. A raw log start leaves the second text field
                      // empty; a key frame start fills both.
                      return gen.GenStartRawFileStatusMsg(vc::VISION_RSP_OK, 0x123456789AULL, kSeventy, f);
                  },
                  WireBytes().head(4, 144).u32(1).u32(0).u64(0x123456789AULL).text(kSeventy, 64).text("", 64)},
        FrameCase{"KeyFramesStarted", 156,
                  [](CHbCmdGen& gen, unsigned char** f) {
                      return gen.GenStartKeyframeStatusMsg(vc::VISION_RSP_ALREADY_ON, 4096, "0b1c2d3e", "site 4", f);
                  },
                  WireBytes().head(4, 144).u32(3).u32(14).u64(4096).text("0b1c2d3e", 64).text("site 4", 64)},
        FrameCase{"AccuracyCheckOfTwoEntries", 92,
                  [](CHbCmdGen& gen, unsigned char** f) { return gen.GenCalibCheckErrorMsg(8, kChecked, f); },
                  WireBytes()
                      .head(4, 80)
                      .u32(6)
                      .u32(0)
                      .u32(2)
                      .f64(1)
                      .f64(0.5)
                      .f64(0.25)
                      .f64(0.125)
                      .f64(2)
                      .f64(1.5)
                      .f64(1.25)
                      .f64(1.125)
                      .u32(0)},
        FrameCase{
            "StakeoutPose", 72, [](CHbCmdGen& gen, unsigned char** f) { return gen.GenImgPoseMsg(Pose(), f); },
            WireBytes().head(9, 60).u32(2).u64(345678901).f64(1.5).f64(-2.25).f64(3.0).f64(0.1).f64(0.2).f64(-0.3)},
        FrameCase{"AlgorithmMessagePassedOn", 20,
                  [](CHbCmdGen& gen, unsigned char** f) {
                      // The frame gets the link's type 100, while the message's own type 13
                      // becomes the first payload word, followed by its four bytes: 12 + 4 + 4 =
                      // 20.
                      static const PostboxMessage message;
                      return gen.GenAlgoHbTransMsg(&message.header, f);
                  },
                  WireBytes().head(100, 8).u32(13).bytes({0xDE, 0xAD, 0xBE, 0xEF})}),
    CaseName);

TEST(CHbCmdGen, LengthOperationsMatchTheFrames) {
    EXPECT_EQ(28u, CHbCmdGen::GetCommonRspMsgLen(0));
    EXPECT_EQ(24u, CHbCmdGen::GetCameraSwitchStatusMsgLen());
    EXPECT_EQ(156u, CHbCmdGen::GetStartVisionStatusMsgLen());
    EXPECT_EQ(20u, CHbCmdGen::GetStopVisionStatusMsgLen());
    EXPECT_EQ(20u, CHbCmdGen::GetCommonStatusMsgLen());
    // The argument counts doubles, not entries: 8 values make two entries.
    EXPECT_EQ(92u, CHbCmdGen::GetCalibCheckErrorMsgLen(8));
    EXPECT_EQ(72u, CHbCmdGen::GetImgPoseMsgLen());
    const PostboxMessage message;
    EXPECT_EQ(20u, CHbCmdGen::GetAlgoHbTransMsgLen(&message.header));
    // A null header gives the largest 32-bit value and not 0, so a caller that tests for 0 alone
    // would take it for a length.
    EXPECT_EQ(0xFFFFFFFFu, CHbCmdGen::GetAlgoHbTransMsgLen(nullptr));
}

TEST(CHbCmdGen, ANullPointerAndAFrameOverTheBufferSizeAreRefused) {
    // 16 is below the shortest frame built here, 20 bytes, so each frame in this test exceeds the
    // limit.
    CHbCmdGen small(16);
    EXPECT_EQ(16u, small.BufferSize());
    OutputCapture out(STDOUT_FILENO);
    // Here the address of the frame pointer is itself null. That differs from a frame pointer
    // holding null, which asks for the builder's own buffer.
    EXPECT_EQ(0u, small.GenCommonStatusMsg(vc::VISION_STATUS_COMMON, vc::VISION_RSP_OK, nullptr));
    EXPECT_TRUE(Built(small, 20,
                      [](CHbCmdGen& gen, unsigned char** f) {
                          return gen.GenCommonStatusMsg(vc::VISION_STATUS_COMMON, vc::VISION_RSP_OK, f);
                      })
                    .empty())
        << "the caller's 20 bytes would fit, the builder's 16 do not";
    EXPECT_TRUE(
        Built(small, 28, [](CHbCmdGen& gen, unsigned char** f) { return gen.GenCommonRspMsg(1, 0, 0, f); }).empty());
    const PostboxMessage message;
    EXPECT_TRUE(Built(small, 20, [&](CHbCmdGen& gen, unsigned char** f) {
                    return gen.GenAlgoHbTransMsg(&message.header, f);
                }).empty());
    EXPECT_EQ(0xFFFFFFFFu, small.GenAlgoHbTransMsg(nullptr, nullptr));
    const std::string log = out.Take();
    EXPECT_NE(std::string::npos, log.find("GenCommonStatusMsg error, pBuffer is null"));
    EXPECT_NE(std::string::npos, log.find("GenCommonStatusMsg error: cmd len > limit"));
    // The log text for GenCommonRspMsg says GenCommandRsp, so a search of the log for the method's
    // name does not find it.
    EXPECT_NE(std::string::npos, log.find("GenCommandRsp error: cmd rsp len > limit"));
    EXPECT_NE(std::string::npos, log.find("GenAlgoHbTransMsg error: cmd len > limit"));
}

TEST(CHbCmdGen, WithoutCallerMemoryTheOwnBufferGrowsAndIsZeroedForEachFrame) {
    // The same size of 16 that refuses frames in caller memory is only a starting size here.
    CHbCmdGen gen(16);
    OutputCapture quiet(STDOUT_FILENO);
    unsigned char* frame = nullptr;
    ASSERT_EQ(156u, gen.GenStartRawFileStatusMsg(vc::VISION_RSP_OK, 1, "first.raw", &frame));
    EXPECT_EQ(156u, gen.BufferSize()) << "grown to exactly the frame";
    unsigned char* again = nullptr;
    ASSERT_EQ(20u, gen.GenStopRawFileStatusMsg(vc::VISION_RSP_OK, &again));
    // A returned frame is therefore valid only until the next build; a caller that needs it longer
    // has to copy it.
    EXPECT_EQ(frame, again) << "the next frame overwrites the last";
    EXPECT_EQ(156u, gen.BufferSize());
    // The buffer keeps its 156 bytes for a 20-byte frame, and the remaining 136 must have been
    // cleared of the old name.
    EXPECT_EQ(Bytes(136, 0), Bytes(again + 20, again + 156)) << "nothing of the earlier frame is left";
}

}  // namespace
