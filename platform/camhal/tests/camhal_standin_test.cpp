/*
 * Drives the camera layer through its public static calls and checks the outcome through the
 * camhal_standin controls. In the fixture tests an image callback copies each frame into Seen on
 * the capture thread, while the test thread polls with WaitUntil until enough frames have come or
 * a state is reached. Expected pixels come from FrameBytes and, at single positions, from
 * hand-computed pattern values. The layer is process-wide and destroy leaves its journal, formats
 * and push counts in place, so checks such as a push count of 0 at the start need a fresh process.
 */
#include "camhal/camhal_standin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/temp_dir.h"
#include "testkit/wait_until.h"

namespace {

using testkit::WaitUntil;
namespace standin = camhal_standin;

// Only maxFps sets the delivery rate; minFps, streams and flags show up in the journal text alone.
_camera_config Config(int index, int fps, int width, int height) {
    _camera_config config{};
    config.index = index;
    config.flags = CAMERA_CONFIG_FLAG_CAPTURE;
    config.minFps = 1;
    config.maxFps = fps;
    config.streams = 1;
    config.width = width;
    config.height = height;
    return config;
}

// What the image callback saw: every frame's record and bytes.
struct Seen {
    // The callback fills the vectors on the capture thread while the test thread polls Count.
    std::mutex mutex;
    // The data pointers in these copies are dead once the callback has returned; the pixels are in
    // `bytes` at the same index.
    std::vector<_image_info> frames;
    std::vector<std::vector<uint8_t>> bytes;

    size_t Count() {
        std::lock_guard lock(mutex);
        return frames.size();
    }
};

// A constant counter makes the capture time of each frame predictable.
long long FixedCounter() { return 123456789; }

class CamhalTest : public ::testing::Test {
protected:
    CamhalTest() {
        CCameraAdapter::setCameraImageCallbackFunc([this](_image_info& frame) {
            std::lock_guard lock(seen.mutex);
            seen.frames.push_back(frame);
            seen.bytes.emplace_back(frame.data, frame.data + frame.size);
        });
    }
    // Runs before the member `seen` is destroyed, so the capture threads are stopped while the
    // callback's target still exists.
    ~CamhalTest() override { CCameraAdapter::destroy(); }

    Seen seen;
};

TEST_F(CamhalTest, EveryCallIsJournalledInOrder) {
    // Drops the setCameraImageCallbackFunc entry that the fixture's constructor has already
    // journalled.
    standin::ClearCalls();
    CCameraAdapter::initialize("VC_LOG");
    CVideoAdapter::Init();
    CCameraAdapter::setSyscounterCallbackFunc(FixedCounter);
    CVideoAdapter::SetCameraChangeCallbackFunc(nullptr);
    EXPECT_EQ(0, CCameraAdapter::addCamera(Config(1, 10, 1920, 1200)));
    // Stopping a camera that was never started finds no thread to join and still succeeds.
    EXPECT_EQ(0, CCameraAdapter::requestCapture(1, TRIGGER_TYPE_DEFAULT, 0));
    // Calls that fail are journalled as well, so this one appears in the expected list.
    EXPECT_EQ(-1, CCameraAdapter::requestCapture(0, TRIGGER_TYPE_DEFAULT, -1)) << "not open";
    CVideoAdapter::AddVideo(0);
    CVideoAdapter::AddConfigData(0, 0, GstConfigData{{1920, 1080, 1, 30}, "NV12", "10.77.0.2", 5600});
    CVideoAdapter::SelectCamera(0, 0);
    CVideoAdapter::DelVideo(0);
    CVideoAdapter::DelAllVideo();
    CCameraAdapter::delCamera(1);
    CCameraAdapter::delAllCamera();
    const std::vector<std::string> expected = {
        "initialize(VC_LOG)",
        "Init()",
        "setSyscounterCallbackFunc(set)",
        "SetCameraChangeCallbackFunc(none)",
        "addCamera(index=1, flags=0x1, fps=1..10, streams=1, 1920x1200, mode=0)",
        "requestCapture(1, 0, 0)",
        "requestCapture(0, 0, -1)",
        "AddVideo(0)",
        "AddConfigData(0, 0, 1920x1080, fps=1..30, NV12, 10.77.0.2:5600)",
        "SelectCamera(0, 0)",
        "DelVideo(0)",
        "DelAllVideo()",
        "delCamera(1)",
        "delAllCamera()",
    };
    EXPECT_EQ(expected, standin::Calls());
    EXPECT_EQ((std::vector<std::string>{"requestCapture(1, 0, 0)", "requestCapture(0, 0, -1)"}),
              standin::CallsOf("requestCapture"));
}

TEST_F(CamhalTest, FramesCarryTheSetFormatThePatternAndTheSystemCounter) {
    CCameraAdapter::setSyscounterCallbackFunc(FixedCounter);
    // In field order: V before U, red-green-blue output, a quarter turn counter-clockwise, no size
    // change, 8000 us exposure.
    const standin::FrameFormat nv21{IMAGE_FORMAT_YUV420SP, 0, 1, 3, 0, 8000};
    standin::SetFrameFormat(0, nv21);
    // 8x6 pixels make 48 luma and 24 chroma bytes, the 72 expected below.
    ASSERT_EQ(0, CCameraAdapter::addCamera(Config(0, 100, 8, 6)));
    ASSERT_EQ(0, CCameraAdapter::requestCapture(0, TRIGGER_TYPE_DEFAULT, 3));
    // Waiting for the capture to end as well matters: the callback records frame 3 before
    // Delivered is raised, and once the thread is done the vectors can be read without the lock.
    ASSERT_TRUE(WaitUntil([&] { return seen.Count() == 3 && !standin::IsCapturing(0); }));
    EXPECT_TRUE(standin::IsOpen(0)) << "capture stopped by its count, camera still open";
    EXPECT_EQ(3, standin::Delivered(0));

    for (uint32_t sequence = 0; sequence < 3; ++sequence) {
        const _image_info& frame = seen.frames[sequence];
        EXPECT_EQ(0u, frame.cameraId);
        EXPECT_EQ(sequence, frame.sequence);
        EXPECT_EQ(IMAGE_FORMAT_YUV420SP, frame.format);
        EXPECT_EQ(0u, frame.colorOrder);
        EXPECT_EQ(1u, frame.uvOrder);
        EXPECT_EQ(3u, frame.rotation);
        EXPECT_EQ(8u, frame.width);
        EXPECT_EQ(6u, frame.height);
        EXPECT_EQ(72u, frame.size);
        EXPECT_EQ(123456789, frame.captureTime.tv_sec) << "the system counter in the seconds member";
        EXPECT_EQ(0, frame.captureTime.tv_usec);
        EXPECT_EQ(8000u, frame.exposureUs);
        EXPECT_EQ(0, frame.gpsTowUs);
        EXPECT_EQ(standin::FrameBytes(nv21, 8, 6, sequence), seen.bytes[sequence]);
    }
    EXPECT_NE(seen.bytes[0], seen.bytes[1]) << "the pattern moves with the sequence";
    // Byte 17 is row 2, column 1 at a width of 8, and its value is 1 + 4 + 6 = 11.
    EXPECT_EQ(1 + 2 * 2 + 3 * 2, seen.bytes[2][2 * 8 + 1]) << "luma at (1, 2) of frame 2: x + 2y + 3s";
}

TEST(CamhalPattern, SizesFollowTheFormatAndTheDelta) {
    // The delta of 1 asks for one byte beyond the 16 of a 4x2 RAW10 frame.
    const standin::FrameFormat raw10{IMAGE_FORMAT_RAW10, 1, 0, 0, 1, 0};
    const std::vector<uint8_t> bytes = standin::FrameBytes(raw10, 4, 2, 1);
    ASSERT_EQ(4u * 2 * 2 + 1, bytes.size());
    // Sample (1, 1) is number 5, so its low byte is byte 10; the value 15 fits in that byte alone.
    EXPECT_EQ(7 + 3 + 5, bytes[2 * (4 + 1)]) << "sample (1, 1) of frame 1: 3x + 5y + 7s";
    // The extra byte lies behind the pattern and is zero.
    EXPECT_EQ(0, bytes.back());
    // A YUV frame of 4x2 has 12 bytes, and the delta cuts it to 10.
    const standin::FrameFormat shortYv12{IMAGE_FORMAT_YUV420P, 1, 0, 0, -2, 0};
    EXPECT_EQ(4u * 2 * 3 / 2 - 2, standin::FrameBytes(shortYv12, 4, 2, 0).size());
    EXPECT_EQ(uint64_t{1920} * 1200 * 3 / 2, standin::NaturalSize(IMAGE_FORMAT_YUV420SP, 1920, 1200));
}

TEST_F(CamhalTest, CapturingStopsAndRestartsAndClosingEndsTheThread) {
    ASSERT_EQ(0, CCameraAdapter::addCamera(Config(1, 200, 4, 2)));
    ASSERT_EQ(0, CCameraAdapter::requestCapture(1, TRIGGER_TYPE_DEFAULT, -1));
    ASSERT_TRUE(WaitUntil([&] { return seen.Count() >= 3; }));
    CCameraAdapter::requestCapture(1, TRIGGER_TYPE_DEFAULT, 0);
    EXPECT_FALSE(standin::IsCapturing(1));
    // The stop request has joined the capture thread, so this count cannot grow before the
    // restart.
    const size_t stoppedAt = seen.Count();
    CCameraAdapter::requestCapture(1, TRIGGER_TYPE_DEFAULT, -1);
    ASSERT_TRUE(WaitUntil([&] { return seen.Count() >= stoppedAt + 2; }));
    EXPECT_EQ(stoppedAt, seen.frames[stoppedAt].sequence) << "the sequence goes on";
    CCameraAdapter::delCamera(1);
    const size_t closedAt = seen.Count();
    EXPECT_FALSE(standin::IsOpen(1));
    EXPECT_EQ(closedAt, seen.Count()) << "no frame after closing";
}

TEST_F(CamhalTest, AFailedAddOpensNothingUntilCleared) {
    standin::FailAddCamera(0, -5);
    // The scripted result comes back before a camera is stored, which is why the index stays
    // closed.
    EXPECT_EQ(-5, CCameraAdapter::addCamera(Config(0, 30, 4, 2)));
    EXPECT_FALSE(standin::IsOpen(0));
    standin::FailAddCamera(0, 0);
    EXPECT_EQ(0, CCameraAdapter::addCamera(Config(0, 30, 4, 2)));
    EXPECT_TRUE(standin::IsOpen(0));
}

TEST_F(CamhalTest, ACameraClosedFromItsOwnCallbackStopsWithoutWaitingForItself) {
    std::atomic<int> frames{0};
    // Replaces the fixture's callback, so `seen` stays empty in this test.
    CCameraAdapter::setCameraImageCallbackFunc([&](_image_info& frame) {
        ++frames;
        // Runs on the capture thread, so StopCapture takes the path that detaches instead of
        // joining.
        CCameraAdapter::delCamera(static_cast<int>(frame.cameraId));
    });
    ASSERT_EQ(0, CCameraAdapter::addCamera(Config(1, 100, 4, 2)));
    CCameraAdapter::requestCapture(1, TRIGGER_TYPE_DEFAULT, -1);
    // IsOpen can turn false while the callback is still inside delCamera; the frame was counted
    // before that, and the loop finds stop set before it could deliver a second.
    ASSERT_TRUE(WaitUntil([&] { return !standin::IsOpen(1); }));
    EXPECT_EQ(1, frames.load());
}

TEST(CamhalVideo, PushesAreCountedAndCameraChangesReachTheHook) {
    EXPECT_EQ(0, standin::Pushes(1));
    const char data[4] = {};
    CVideoAdapter::PushSourceData(1, GstSrcData{1, 7, 5001000}, data, sizeof data);
    CVideoAdapter::PushSourceData(1, GstSrcData{1, 8, 5101000}, data, sizeof data);
    EXPECT_EQ(2, standin::Pushes(1));
    ASSERT_TRUE(standin::LastPush(1));
    EXPECT_EQ(8u, standin::LastPush(1)->source.sequence);
    EXPECT_EQ(5101000, standin::LastPush(1)->source.gpsTowUs);
    EXPECT_EQ(4u, standin::LastPush(1)->size);
    EXPECT_TRUE(standin::CallsOf("PushSourceData").empty()) << "counted, not journalled";

    int changedTo = -1;
    // With no callback registered yet, this must simply return.
    standin::FireCameraChange(0);
    CVideoAdapter::SetCameraChangeCallbackFunc([&](int index) { changedTo = index; });
    standin::FireCameraChange(0);
    EXPECT_EQ(0, changedTo);
}

// Every test runs in its own process, so the setting holds from the first call.
TEST(CamhalJournalFile, EveryJournalledCallIsAppendedAsALineAtOnce) {
    testkit::TempDir dir;
    const std::filesystem::path file = dir / "camhal.journal";
    // Existing content shows that the journal is appended to and not truncated.
    testkit::WriteFile(file, "earlier line\n");
    // Has to come before the first layer call, because the journal file is looked up once and then
    // kept.
    setenv("CAMHAL_JOURNAL", file.c_str(), 1);
    CCameraAdapter::initialize("VC_LOG");
    CCameraAdapter::setSyscounterCallbackFunc(FixedCounter);
    EXPECT_EQ(0, CCameraAdapter::addCamera(Config(1, 10, 640, 400)));
    EXPECT_EQ(
        "earlier line\ninitialize(VC_LOG)\nsetSyscounterCallbackFunc(set)\n"
        "addCamera(index=1, flags=0x1, fps=1..10, streams=1, 640x400, mode=0)\n",
        testkit::ReadFile(file))
        << "appended and written before the call returns";
    standin::ClearCalls();
    CCameraAdapter::delAllCamera();
    std::istringstream lines(testkit::ReadFile(file));
    std::string last;
    // Leaves the file's last line in `last`, whatever was written before it.
    for (std::string line; std::getline(lines, line);) {
        last = line;
    }
    EXPECT_EQ("delAllCamera()", last) << "clearing the calls keeps the file";
    EXPECT_EQ(std::vector<std::string>{"delAllCamera()"}, standin::Calls());
    CCameraAdapter::destroy();
}

}  // namespace
