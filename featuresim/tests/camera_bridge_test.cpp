// The camera library's photogrammetry bridge with libfeaturesim.so behind
// it: field-book frames of type 100 there and back, and key frames fed,
// paired with their camera frames and freed.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "file_manager_fixture.h"
#include "model/camera_model.h"
#include "phg/camera_phg.h"
#include "plugin_fixture.h"
#include "recording_tasks.h"
#include "testkit/wait_until.h"
#include "wire_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

class BridgeTest : public PluginTestOn<FileManagerTest> {
protected:
    BridgeTest() {
        Init();
        bridge.Start();
        model->SetVcFunc(vc::VC_FUNC_SURVEY);
    }

    // The field book's frame of type 100 with one algorithm message.
    static void FromFieldBook(uint32_t algoType, const Bytes& payload) {
        const Bytes frame =
            WireBytes().head(100, static_cast<uint32_t>(payload.size() + 4)).u32(algoType).bytes(payload);
        ASSERT_TRUE(vc::CCameraPhg::CheckAndFwdHbTransparentMsg(frame.data(), frame.size()));
    }

    // Drains receiver 11 as the command task does until `count` frames went
    // to the field book.
    std::vector<Bytes> AwaitFrames(size_t count) {
        testkit::WaitUntil([&] {
            dispatchMsg(POSTBOX_ID_VC);
            return tasks.Frames().size() >= count;
        });
        return tasks.Frames();
    }

    // Two whole worker turns, by erase round trips to the field book.
    void Turns() {
        size_t frames = tasks.Frames().size();
        for (int turn = 0; turn < 2; ++turn) {
            FromFieldBook(vc::PHG_MSG_ERASE_LANDMARK, RingPeer::BytesOf(uint32_t{0xFFFFFFFF}));
            ++frames;
            ASSERT_EQ(frames, AwaitFrames(frames).size());
        }
    }

    // Key-frame selection on; the library's worker takes images before the
    // messages of its turn, so only after two turns is the switch in effect.
    void SwitchSelectionOn() {
        FromFieldBook(vc::PHG_MSG_VISION_ALGO_SET, RingPeer::BytesOf(vc::PhgSwitchSet_t{1}));
        Turns();
    }

    // A camera frame buffered for the algorithm library and its image fed.
    std::shared_ptr<vc::CCameraMsg> FeedPhoto(const FedImage& image) {
        std::shared_ptr<vc::CCameraMsg> photo = model->AllocCameraMsg(64, vc::CAMERA_MSG_FRAME);
        model->AddCameraMsgToFeedMsgMap(static_cast<int>(image.record.time_ms), photo);
        EXPECT_EQ(0, adapter->PtrPhgLibSetImageData(&image.record));
        return photo;
    }

    std::shared_ptr<vc::CCameraModel> model = std::make_shared<vc::CCameraModel>();
    RecordingTasks tasks;
    vc::CCameraPhg bridge{&tasks, model};
};

TEST_F(BridgeTest, AClickComesBackAsAFrameOfType100) {
    vc::FeatureUserClick_t click{};
    click.gpsTowMs = 345678;
    for (uint8_t i = 0; i < 16; ++i) {
        click.values[i] = static_cast<uint8_t>(0xA0 + i);
    }
    FromFieldBook(vc::PHG_MSG_USER_CLICK, RingPeer::BytesOf(click));
    const std::vector<Bytes> frames = AwaitFrames(1);
    ASSERT_EQ(1u, frames.size());
    const Bytes values(click.values, click.values + 16);
    EXPECT_EQ(Bytes(WireBytes().head(100, 44).u32(3).u32(345678).u32(0).bytes(values).bytes(Bytes(16, 0))), frames[0]);
}

TEST_F(BridgeTest, AnUnknownLandmarkGetsNoFrame) {
    FromFieldBook(vc::PHG_MSG_INFO_REQ, RingPeer::BytesOf(vc::PhgInfoReq_t{vc::PHG_INFO_LANDMARK, 77}));
    FromFieldBook(vc::PHG_MSG_ERASE_LANDMARK, RingPeer::BytesOf(uint32_t{77}));
    const std::vector<Bytes> frames = AwaitFrames(1);
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(Bytes(WireBytes().head(100, 8).u32(11).u32(0)), frames[0]);
}

TEST_F(BridgeTest, KeyFramesArePairedWithTheirPhotosAndFreed) {
    SwitchSelectionOn();
    const FedImage first(10000, 8, 6), second(10100, 8, 6), third(10400, 8, 6);
    const std::shared_ptr<vc::CCameraMsg> photo = FeedPhoto(first);
    FeedPhoto(second);
    ASSERT_EQ(0, adapter->PtrPhgLibSetImageData(&third.record));  // no photo buffered: freed at once
    Turns();

    std::vector<vc::CCameraKeyFrameMsg> elements = tasks.TakeKeyframe();
    ASSERT_EQ(1u, elements.size());
    EXPECT_EQ(vc::KEYFRAME_CMD_WRITE, elements[0].kind);
    EXPECT_EQ(photo, elements[0].msg);
    const vc::CKeyFramePhgData& data = *elements[0].phgData;
    EXPECT_EQ(10000u, data.GpsTowMs());
    EXPECT_EQ(6u, data.Height());
    EXPECT_EQ(8u, data.Width());
    EXPECT_EQ(16u, data.OpenCvType());
    ASSERT_EQ(static_cast<int32_t>(first.pixels.size()), data.Length());
    EXPECT_EQ(0, std::memcmp(first.pixels.data(), data.Data(), first.pixels.size()));
    EXPECT_EQ(0, adapter->PtrPhgLibMemoryTransferGetType(10400));
    EXPECT_EQ(1, adapter->PtrPhgLibMemoryTransferGetType(10000));
    elements.clear();  // the key-frame task is done with it
    EXPECT_EQ(0, adapter->PtrPhgLibMemoryTransferGetType(10000));
    EXPECT_TRUE(tasks.TakeKeyframe().empty());
}

TEST_F(BridgeTest, SwitchOffKeyframeTurnsSelectionOff) {
    SwitchSelectionOn();
    vc::CCameraPhg::SwitchOffKeyframe();
    Turns();
    FeedPhoto(FedImage(20000));
    Turns();
    EXPECT_TRUE(tasks.TakeKeyframe().empty());
    EXPECT_EQ(0, adapter->PtrPhgLibMemoryTransferGetType(20000));
}

// The capture thread feeds at 30 Hz while the worker selects and pairs and
// this thread, as the key-frame task, releases what it was handed. The
// image times are the capture's, so every tenth image (330 ms on) is a key
// frame however the threads interleave.
TEST_F(BridgeTest, FeedingAt30HzWhilePairingAndFreeing) {
    SwitchSelectionOn();
    constexpr uint32_t kImages = 60;
    std::atomic<bool> fed{false};
    std::thread capture([&] {
        for (uint32_t n = 0; n < kImages; ++n) {
            FeedPhoto(FedImage(30000 + 33 * n, 16, 12));
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
        fed = true;
    });
    std::vector<uint32_t> keyFrames;
    const auto release = [&] {
        for (const vc::CCameraKeyFrameMsg& element : tasks.TakeKeyframe()) {
            keyFrames.push_back(element.phgData->GpsTowMs());
            EXPECT_EQ(1, adapter->PtrPhgLibMemoryTransferGetType(element.phgData->Id()));
        }
    };
    while (!fed) {
        release();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    capture.join();
    Turns();
    release();
    EXPECT_EQ((std::vector<uint32_t>{30000, 30330, 30660, 30990, 31320, 31650}), keyFrames);
    for (uint32_t time : keyFrames) {
        EXPECT_EQ(0, adapter->PtrPhgLibMemoryTransferGetType(time));
    }
}

}  // namespace
