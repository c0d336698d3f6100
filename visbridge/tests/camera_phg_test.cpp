/*
 * Checks the bridge between the scripted phg library and the rest of the program in both
 * directions. Library callbacks and postbox messages enter through the fake, and what the bridge
 * hands on is read back from the recording task interface as keyframe elements or field-book
 * frames. The other way round, transparent field-book frames go into static bridge calls and are
 * read back from the fake's postbox. The model's current function and camera setting decide what
 * passes, so some tests change them midway and compare the results.
 */
#include "phg/camera_phg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "model_fixture.h"
#include "postbox/postbox.h"
#include "recording_tasks.h"
#include "testkit/output_capture.h"
#include "visbridge/phg_msg_set.h"
#include "wire_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testkit::OutputCapture;

// The bridge started in survey with the scripted library, which holds ring
// [11][10]; the task interface records what the bridge hands on.
class PhgBridgeTest : public ModelTest {
protected:
    PhgBridgeTest() {
        OutputCapture quiet(STDOUT_FILENO);
        CPhgAdapter::instance()->PtrPhgLibPostboxInit();
        bridge.Start();
        model->SetVcFunc(vc::VC_FUNC_SURVEY);
    }

    // A message from the library, drained on this thread as the command
    // task would.
    void FromLibrary(int type, const Bytes& payload) {
        // The payload starts right behind the header, whose bytes stay zero here, and the size
        // given to sendMessage counts both. Since the drain below is synchronous, a test can read
        // the outcome as soon as this returns.
        Bytes message(POSTBOX_HEADER_LEN + payload.size());
        std::memcpy(message.data() + POSTBOX_HEADER_LEN, payload.data(), payload.size());
        ASSERT_GT(sendMessage(POSTBOX_ID_PHG, POSTBOX_ID_VC, type, static_cast<int>(message.size()), message.data()),
                  0);
        dispatchMsg(POSTBOX_ID_VC);
    }

    // A field-book frame of type 100 whose length field says `length`.
    static Bytes AlgoFrame(uint32_t length, uint32_t algoType, const Bytes& payload) {
        // A consistent length is 4 for algoType plus the payload size, so 76 payload bytes go with
        // 80. It is passed separately so that a test can make it disagree with the bytes.
        return WireBytes().head(100, length).u32(algoType).bytes(payload);
    }

    // Declared before the bridge, which is given its address: members are destroyed in reverse
    // order, so the bridge goes first.
    RecordingTasks tasks;
    vc::CCameraPhg bridge{&tasks, model};
};

TEST_F(PhgBridgeTest, ImageGroupIsCopiedWholeInSurveyOnly) {
    EXPECT_EQ(544u, vc::CCameraPhg::ImageGroupSize(0));
    EXPECT_EQ(1280u, vc::CCameraPhg::ImageGroupSize(3));

    // The size matches num_img = 3 below. The 0x5A filler lets the memcmp notice a copy that stops
    // short or covers only the named fields.
    std::vector<uint8_t> record(1280, 0x5A);
    auto* group = reinterpret_cast<ImageGroupInfo_t*>(record.data());
    group->type = 2;
    group->num_img = 3;
    EXPECT_EQ(0, fake.FireImageGroup(group));
    std::vector<vc::CCameraKeyFrameMsg> elements = tasks.TakeKeyframe();
    ASSERT_EQ(1u, elements.size());
    EXPECT_EQ(vc::KEYFRAME_CMD_IMG_GROUP, elements[0].kind);
    EXPECT_EQ(vc::CAMERA_MSG_IMG_GROUP, elements[0].msg->CameraMsgType());
    ASSERT_GE(elements[0].msg->Size(), 1280);
    EXPECT_EQ(0, std::memcmp(record.data(), elements[0].msg->GetDataAddr(), record.size()));

    // Outside survey the callback still returns 0, so the library sees no error, yet nothing
    // reaches the keyframe queue. A null group is what gives -1.
    model->SetVcFunc(vc::VC_FUNC_STAKEOUT);
    EXPECT_EQ(0, fake.FireImageGroup(group));
    EXPECT_TRUE(tasks.TakeKeyframe().empty());
    EXPECT_EQ(-1, vc::CCameraPhg::ImageGroupInfoCallback(nullptr));
}

TEST_F(PhgBridgeTest, LibraryMessagesBecomeFieldBookFrames) {
    model->SetCameraParas(0, 10, vc::VC_CAMERA_FRONT, false);
    // A status goes out with 100 added: 3 becomes 103 and 257 becomes 357. The frame length of 8
    // covers the two 32-bit values.
    FromLibrary(vc::PHG_MSG_STATUS, {3, 0, 0, 0});
    FromLibrary(vc::PHG_MSG_STATUS, {0x01, 0x01});     // two bytes: 257
    FromLibrary(vc::PHG_MSG_STD_REPORT, Bytes(8, 1));  // dropped, camera off
    FromLibrary(vc::PHG_MSG_LANDMARK_INFO, Bytes(76, 7));
    // 4 + 4 + 68 bytes make 76, so the frame length is 80 once algoType is counted.
    Bytes answer = WireBytes().u32(1).u32(42).bytes(Bytes(68, 9));
    FromLibrary(vc::PHG_MSG_INFO_RSP, answer);

    const std::vector<Bytes> frames = tasks.Frames();
    ASSERT_EQ(4u, frames.size());
    EXPECT_EQ(Bytes(WireBytes().head(4, 8).u32(0).u32(103)), frames[0]);
    EXPECT_EQ(Bytes(WireBytes().head(4, 8).u32(0).u32(357)), frames[1]);
    EXPECT_EQ(Bytes(AlgoFrame(80, 14, Bytes(76, 7))), frames[2]);
    EXPECT_EQ(Bytes(AlgoFrame(80, 13, answer)), frames[3]);

    // The report dropped earlier now passes as the fifth frame. Without an active function even a
    // status is dropped, so the count stays at 5.
    model->SetCameraParas(1, 10, vc::VC_CAMERA_FRONT, false);
    FromLibrary(vc::PHG_MSG_STD_REPORT, Bytes(8, 1));
    EXPECT_EQ(5u, tasks.Frames().size());
    model->SetVcFunc(vc::VC_FUNC_NONE);
    FromLibrary(vc::PHG_MSG_STATUS, {0, 0, 0, 0});
    EXPECT_EQ(5u, tasks.Frames().size());
}

TEST_F(PhgBridgeTest, TransparentFramesAreForwardedOrRefused) {
    struct Case {
        const char* name;
        Bytes frame;
        bool sent;
    };
    // The length must cover algoType and must not exceed the bytes present: with a 4-byte payload
    // 8 fits and 9 is refused. In the 65540 case the length agrees with the payload, so the size
    // limit alone is what refuses it.
    const Case cases[] = {
        {"L=8", AlgoFrame(8, 12, {1, 0, 0, 0}), true},
        {"L=4, empty payload", AlgoFrame(4, 10, {}), true},
        {"other frame type", WireBytes().head(99, 8).u32(12).u32(1), false},
        {"L below 4", AlgoFrame(3, 12, {}), false},
        {"L beyond the bytes", AlgoFrame(9, 12, {1, 0, 0, 0}), false},
        {"over the postbox limit", AlgoFrame(65540, 12, Bytes(65536, 0)), false},
        {"shorter than a head", Bytes{0xCC, 0xEF}, false},
    };
    OutputCapture quiet(STDOUT_FILENO);
    for (const Case& c : cases) {
        EXPECT_EQ(c.sent, vc::CCameraPhg::CheckAndFwdHbTransparentMsg(c.frame.data(), c.frame.size())) << c.name;
    }
    // The refused frames leave nothing behind, and algoType has become the postbox message type.
    const std::vector<testkit::PhgFake::Arrival> arrivals = fake.Postbox();
    ASSERT_EQ(2u, arrivals.size());
    EXPECT_EQ(12, arrivals[0].type);
    EXPECT_EQ(Bytes({1, 0, 0, 0}), arrivals[0].payload);  // 14 bytes with the header
    EXPECT_EQ(10, arrivals[1].type);
    EXPECT_TRUE(arrivals[1].payload.empty());
}

TEST_F(PhgBridgeTest, FourWritersLeaveEveryMessageWhole) {
    constexpr int kPerWriter = 300;
    std::vector<std::thread> writers;
    for (uint32_t writer = 0; writer < 4; ++writer) {
        writers.emplace_back([writer] {
            for (uint32_t n = 0; n < kPerWriter; ++n) {
                if (writer == 0) {
                    vc::CCameraPhg::SwitchOffKeyframe();
                    continue;
                }
                // Size and type both follow from the writer and all payload bytes are equal, so a
                // mix of two messages would show. The fill byte wraps: n = 299 gives 43.
                const Bytes frame = AlgoFrame(4 + 8 * writer, writer, Bytes(8 * writer, static_cast<uint8_t>(n)));
                vc::CCameraPhg::CheckAndFwdHbTransparentMsg(frame.data(), frame.size());
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    const std::vector<testkit::PhgFake::Arrival> arrivals = fake.Postbox();
    ASSERT_EQ(4u * kPerWriter, arrivals.size());
    for (const testkit::PhgFake::Arrival& arrival : arrivals) {
        // Type 0 is the switch-off message of writer 0, four zero bytes. Writer 3 sends 24 bytes.
        // The size is asserted first so that payload[0] below exists.
        const size_t expected = arrival.type == 0 ? 4u : 8u * static_cast<size_t>(arrival.type);
        ASSERT_EQ(expected, arrival.payload.size()) << arrival.type;
        if (arrival.type != 0) {
            EXPECT_EQ(Bytes(expected, arrival.payload[0]), arrival.payload);
        } else {
            EXPECT_EQ(Bytes(4, 0), arrival.payload);
        }
    }
}

TEST_F(PhgBridgeTest, KeyFramesArePairedWithTheirFrameOrFreedAtOnce) {
    // The data ID is the key under which the model buffers the frame, and it comes back as the GPS
    // time of the pair.
    fake.SetResult("MemoryTransferGetType", 1);
    fake.SetResult("MemoryTransferGetDataID", 5000);
    const std::shared_ptr<vc::CCameraMsg> frame = model->AllocCameraMsg(200, vc::CAMERA_MSG_FRAME);
    model->AddCameraMsgToFeedMsgMap(5000, frame);

    static const uint8_t data[16] = {};
    EXPECT_EQ(0, fake.FireMemoryTransfer(7, sizeof data, data));
    std::vector<vc::CCameraKeyFrameMsg> elements = tasks.TakeKeyframe();
    ASSERT_EQ(1u, elements.size());
    EXPECT_EQ(vc::KEYFRAME_CMD_WRITE, elements[0].kind);
    EXPECT_EQ(frame, elements[0].msg);
    EXPECT_EQ(5000u, elements[0].phgData->GpsTowMs());
    EXPECT_EQ(0, fake.Calls("FreeMemoryTransfer"));
    // The element owns the library's memory: dropping it makes the one call that frees the
    // transfer.
    elements.clear();
    EXPECT_EQ(1, fake.Calls("FreeMemoryTransfer"));

    // No buffered frame: freed at once; no image: freed, -1.
    EXPECT_EQ(0, fake.FireMemoryTransfer(8, sizeof data, data));
    EXPECT_EQ(2, fake.Calls("FreeMemoryTransfer"));
    fake.SetResult("MemoryTransferGetType", 2);
    EXPECT_EQ(-1, fake.FireMemoryTransfer(9, sizeof data, data));
    EXPECT_EQ(3, fake.Calls("FreeMemoryTransfer"));
    // Index 2 is the third free and argument 0 its handle, so the refused transfer itself was
    // freed and not an earlier one.
    EXPECT_EQ(9u, fake.ArgAs<unsigned long>("FreeMemoryTransfer", 2, 0));
    EXPECT_TRUE(tasks.TakeKeyframe().empty());
}

}  // namespace
