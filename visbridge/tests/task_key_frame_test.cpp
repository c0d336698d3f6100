/*
 * Drives a running vc::CTaskKeyFrame the way its neighbours would, by queueing messages and
 * watching what comes out. Requests go in through the fixture's helpers, and the task answers on
 * its own time, so the tests wait for the n-th message to the field book, for files in the project
 * folder or for calls recorded by the fake before they check anything. The message indexes count
 * from the start of a test, which makes the order of requests part of what is checked. The model,
 * the calibration and the free space are shared with the task through callbacks, so a test can
 * change them while the task runs.
 */
#include "keyframe/task_key_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>

#include "capture/frame_msg.h"
#include "frame_fixture.h"
#include "hb/camera_upload.h"
#include "model_fixture.h"
#include "recording_tasks.h"
#include "taskkit/comm_file.h"
#include "testkit/folder_sync.h"
#include "testkit/output_capture.h"
#include "testkit/wait_until.h"
#include "wire_bytes.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using testkit::WaitUntil;

// Copies the bytes instead of casting the pointer, so the offset need not be aligned. Nothing
// checks the length: the message must hold at least offset + 4 bytes.
uint32_t U32At(const vc::CCameraMsg& msg, size_t offset) {
    uint32_t value = 0;
    std::memcpy(&value, msg.GetDataAddr() + offset, sizeof value);
    return value;
}

// Reads up to the first zero byte, so the field at this offset must be zero-terminated within the
// message.
std::string TextAt(const vc::CCameraMsg& msg, size_t offset) {
    return reinterpret_cast<const char*>(msg.GetDataAddr() + offset);
}

// The key-frame task running in survey with a calibrated front camera,
// 8 GiB free and a field book that keeps projects.
class KeyFrameTest : public ModelTest {
protected:
    KeyFrameTest() {
        // Swallows standard output only while the constructor runs; a test that wants the output
        // has to capture it itself.
        testkit::OutputCapture quiet(STDOUT_FILENO);
        model->InitCameraParams();
        vc::CCameraModel::SetFuncCap(0, 1);
        model->SetVcFunc(vc::VC_FUNC_SURVEY);
        model->SetCameraParas(1, 10, vc::VC_CAMERA_FRONT, false);
        model->SetHandVer(1);
        // A nonzero last element is what makes the camera count as calibrated here; the refusal
        // test sets it to 0 and gets code 76.
        calibrated.extrinsics[15] = 1.0;
        // Hands out the address of the fixture's own member, so a later change to calibrated
        // reaches the task without setting the callback again.
        model->SetHostCallback(&vc::VcHostCallbacks::getCameraParam,
                               [this](vc::VcCameraId, CameraParameters** out) { *out = &calibrated; });
        model->SetHostCallback(&vc::VcHostCallbacks::getRecordDirFreeSize, [this] { return freeBytes.load(); });
        // Comes last, so the task finds its capability, camera and callbacks in place from its
        // first message on.
        task.Start();
    }

    // A field-book frame of `type` with the payload, as the command task
    // hands it on.
    void Command(uint32_t type, const Bytes& payload) {
        // The head carries the real payload size, so a request that a test makes too short is
        // short in itself and does not contradict its head.
        const Bytes frame = WireBytes().head(type, static_cast<uint32_t>(payload.size())).bytes(payload);
        task.PutMsg({vc::KEYFRAME_CMD_HB_CMD,
                     model->GenCameraMsg(frame.data(), static_cast<int>(frame.size()), vc::CAMERA_MSG_HB_CMD),
                     nullptr});
    }
    // The mode is the second word of the payload: 1 asks for key frames, 0 ends them.
    void VisionSwitch(uint32_t mode) { Command(100, WireBytes().u32(0).u32(mode)); }

    // The n-th message to the field book once it is there.
    std::shared_ptr<vc::CCameraMsg> HbAt(size_t n) {
        // n counts from 0, so the message exists once the size exceeds n. A timeout gives null,
        // which callers have to expect.
        if (!WaitUntil([&] { return tasks.Hb().size() > n; })) {
            return nullptr;
        }
        return tasks.Hb()[n];
    }
    // Status kind and code of the n-th message.
    std::pair<uint32_t, uint32_t> StatusAt(size_t n) {
        const std::shared_ptr<vc::CCameraMsg> msg = HbAt(n);
        // On a timeout the pair matches no expected status, so the comparison fails instead of
        // reading through a null pointer.
        return msg ? std::pair{U32At(*msg, 12), U32At(*msg, 16)} : std::pair{0xFFFFFFFFu, 0xFFFFFFFFu};
    }

    // Expects its answer at index 0, so it must run before anything else makes the task write to
    // the field book; later answers then begin at index 1. The switch in the model is awaited
    // separately, because the status alone does not show that it is already on.
    void StartKeyFrames() {
        VisionSwitch(1);
        ASSERT_EQ(std::pair(3u, 0u), StatusAt(0));
        ASSERT_TRUE(WaitUntil([&] { return model->IsVisionAlgoSwitchOn(); }));
    }

    // A key frame of the library for that frame; its transfer id is the GPS time.
    void KeyFrame(uint32_t sequence, uint32_t gpsTow) {
        task.PutMsg({vc::KEYFRAME_CMD_WRITE, FrameMessage(*model, sequence, gpsTow),
                     std::make_shared<vc::CKeyFramePhgData>(gpsTow, gpsTow, 16, 24, 16, sizeof keyData, keyData)});
    }
    void ImageGroup(uint8_t type) {
        // Cleared first, so the fields not set here go out as zero. The tests use type 2 for the
        // final group, which ends key frames, and type 1 for one that does not.
        ImageGroupInfo_t group{};
        group.type = type;
        std::snprintf(group.path, sizeof group.path, "%s", projects.GetCurProjectPath().c_str());
        task.PutMsg(
            {vc::KEYFRAME_CMD_IMG_GROUP, model->GenCameraMsg(&group, sizeof group, vc::CAMERA_MSG_IMG_GROUP), nullptr});
    }

    // Static, so the pointer handed over with a key frame stays valid however long the task keeps
    // the message. The same eight bytes are expected back in the .bin file.
    static constexpr uint8_t keyData[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CameraParameters calibrated{};
    std::atomic<uint64_t> freeBytes{uint64_t{8} << 30};
    RecordingTasks tasks;
    vc::CProjectManager& projects = model->getProjManager();
    // Declared last and therefore destroyed first, while the task list, the calibration and the
    // free-space value it works with still exist.
    vc::CTaskKeyFrame task{&tasks, model, vc::KeyFrameLimits{0x40000000, 0x80000000, 5, 50}};
};

TEST_F(KeyFrameTest, StartsAreRefusedWithTheirCodesAndForwardNothing) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        uint32_t code;
    };
    const Case cases[] = {
        {"no survey capability", [] { vc::CCameraModel::SetFuncCap(0, 0); }, 1005},
        {"not calibrated", [this] { calibrated.extrinsics[15] = 0; }, 76},
        {"calibrating", [this] { model->SetCalibrating(true); }, 1002},
        {"900 MiB free", [this] { freeBytes = 900u << 20; }, 10},
    };
    // Each case uses up one index, so a start that was answered twice or not at all would shift
    // the later comparisons and show up there.
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the four conditions back to good before one is broken, so the code can only come
        // from the case at hand.
        vc::CCameraModel::SetFuncCap(0, 1);
        calibrated.extrinsics[15] = 1.0;
        model->SetCalibrating(false);
        freeBytes = uint64_t{8} << 30;
        c.arrange();
        VisionSwitch(1);
        // Waiting for the answer also keeps the next round from changing the conditions while this
        // request is still being handled.
        EXPECT_EQ(std::pair(3u, c.code), StatusAt(n++));
    }
    EXPECT_FALSE(model->IsVisionAlgoSwitchOn());
    EXPECT_TRUE(tasks.Phg().empty());
}

TEST_F(KeyFrameTest, LowSpaceDeletesOldDataFirstOnlyWithoutFieldBookProjects) {
    const fs::path oldProject = record / "keyframe_n" / "0a1b2c3d-0000-1000-8000-000000000001";
    const fs::path rawLog = record / "raw" / "20250101_000000.bag";
    fs::create_directories(oldProject);
    fs::create_directories(rawLog.parent_path());
    testkit::WriteFile(oldProject / "1.bin", "x");
    testkit::WriteFile(rawLog, "x");
    // 900 MiB is 943718400 bytes, below the 0x40000000 (1073741824) in the fixture's limits.
    freeBytes = 900u << 20;

    VisionSwitch(1);
    EXPECT_EQ(std::pair(3u, 10u), StatusAt(0));
    EXPECT_TRUE(fs::exists(oldProject));
    EXPECT_TRUE(fs::exists(rawLog));

    // With hand version 0 the same request deletes both. The code is still 10, because the
    // callback keeps reporting 900 MiB whatever is removed.
    model->SetHandVer(0);
    VisionSwitch(1);
    EXPECT_EQ(std::pair(3u, 10u), StatusAt(1));
    EXPECT_FALSE(fs::exists(oldProject));
    EXPECT_FALSE(fs::exists(rawLog));
}

TEST_F(KeyFrameTest, ASecondStartAnswersAlreadyOnWithTheProject) {
    StartKeyFrames();
    const std::string id = projects.GetCurProject();
    EXPECT_TRUE(vc::CProjectManager::IsProjectId(id));
    // The status carries the project id at offset 28 and the alias 64 bytes further on, at 92.
    EXPECT_EQ(id, TextAt(*HbAt(0), 28));
    ASSERT_TRUE(WaitUntil([&] { return tasks.Phg().size() == 1; }));  // mode 1 forwarded
    VisionSwitch(1);
    EXPECT_EQ(std::pair(3u, 14u), StatusAt(1));
    EXPECT_EQ(id, TextAt(*HbAt(1), 28));
    EXPECT_EQ(projects.GetCurProjAlias(), TextAt(*HbAt(1), 92));
    EXPECT_EQ(1u, tasks.Phg().size());
}

TEST_F(KeyFrameTest, KeyFramesBecomeFilesWithAPictureOncePerInterval) {
    StartKeyFrames();
    // The interval runs from the last frame that got a picture, not from the last frame: 5 - 1 = 4
    // gives none, 12 - 1 = 11 gives one, although 12 - 5 is only 7.
    KeyFrame(1, 400100);
    KeyFrame(5, 400500);   // within the interval: no picture
    KeyFrame(12, 401200);  // 11 > 10
    const fs::path dir = projects.GetCurProjectPath();
    // The picture of the last frame queued is awaited, so the files of the two earlier frames can
    // be checked without further waiting.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir / "401200_12.jpg"); }));
    EXPECT_EQ(std::string("\x01\x02\x03\x04\x05\x06\x07\x08"), testkit::ReadFile(dir / "400500.bin"));
    EXPECT_TRUE(fs::exists(dir / "400100_1.jpg"));
    EXPECT_FALSE(fs::exists(dir / "400500_5.jpg"));
    const cv::Mat picture = cv::imread((dir / "400100_1.jpg").string());
    // cv::Size takes the width first: 24 columns by 16 rows.
    EXPECT_EQ(cv::Size(24, 16), picture.size());
    // A field book without point clouds gets upload requests of their own.
    ASSERT_TRUE(WaitUntil([&] { return tasks.Hb().size() == 3; }));
    // Three messages are the start status and two upload requests. The second request is for
    // 401200, so the frame without a picture, 400500, asked for none.
    EXPECT_EQ(vc::CAMERA_MSG_UPLOAD, tasks.Hb()[1]->CameraMsgType());
    EXPECT_EQ(401200u, U32At(*tasks.Hb()[2], 40));
    // The transfer of the frame without a picture is freed too, hence three calls and not two.
    EXPECT_TRUE(WaitUntil([&] { return fake.Calls("FreeMemoryTransfer") == 3; }));
}

TEST_F(KeyFrameTest, AFieldBookWithPointCloudsGetsTheFileAndTheFrameKeepsItsType) {
    model->SetHandVer(2);
    StartKeyFrames();
    const std::shared_ptr<vc::CCameraMsg> frame = FrameMessage(*model, 3, 500300);
    // Without key-frame data only the picture is at stake, named after GPS time and sequence:
    // 500300_3.jpg.
    task.PutMsg({vc::KEYFRAME_CMD_WRITE, frame, nullptr});
    const std::shared_ptr<vc::CCameraMsg> photo = HbAt(1);
    ASSERT_NE(nullptr, photo);
    EXPECT_EQ(vc::CAMERA_MSG_PHOTO_DATA, photo->CameraMsgType());
    const auto jpeg = testkit::ReadFile(fs::path(projects.GetCurProjectPath()) / "500300_3.jpg");
    EXPECT_EQ(jpeg.size(), U32At(*photo, 0));
    EXPECT_EQ(2u, U32At(*photo, 8));
    EXPECT_EQ(1u, U32At(*photo, 12));
    EXPECT_EQ("500300_3.jpg", TextAt(*photo, 32));
    EXPECT_EQ(0, std::memcmp(jpeg.data(), photo->GetDataAddr() + 112, jpeg.size()));
    // The test still holds the frame it queued. Its type must not change, so the photo has to
    // travel in a message of its own.
    EXPECT_EQ(vc::CAMERA_MSG_FRAME, frame->CameraMsgType());
}

TEST_F(KeyFrameTest, TheFifthFileFailureSwitchesKeyFramesOff) {
    StartKeyFrames();
    // With the project folder gone, the files of the following frames cannot be written.
    fs::remove_all(projects.GetCurProjectPath());
    for (uint32_t n = 1; n <= 4; ++n) {
        KeyFrame(n, 600000 + n);
    }
    // Four frees show that failed frames give their transfer back as well, and that four failures
    // have been dealt with before the absence of a switch-off is checked.
    ASSERT_TRUE(WaitUntil([&] { return fake.Calls("FreeMemoryTransfer") == 4; }));
    EXPECT_TRUE(tasks.SwitchOffCodes().empty());
    KeyFrame(5, 600005);
    EXPECT_TRUE(WaitUntil([&] { return tasks.SwitchOffCodes().size() == 1; }));
    EXPECT_EQ(vc::VISION_RSP_FILE_FAIL, tasks.SwitchOffCodes()[0]);
}

// A key frame's files in place count as written even when their folder
// could not be synced after the rename: they add to the project's pictures
// and size, and never towards switching key frames off.
TEST_F(KeyFrameTest, FilesInPlaceCountAsWrittenWhenTheirFolderCannotBeSynced) {
    StartKeyFrames();
    testkit::FailFolderSyncs(true);
    for (uint32_t n = 1; n <= 5; ++n) {
        // Sequences 20, 40 and so on lie 20 apart, more than the interval of 10. Five frames are
        // as many as switch key frames off when their files do fail.
        KeyFrame(20 * n, 610000 + n);  // each past the picture interval
    }
    ASSERT_TRUE(WaitUntil([&] { return fake.Calls("FreeMemoryTransfer") == 5; }));
    testkit::FailFolderSyncs(false);
    // Without this check the test would pass even if no sync had failed, and prove nothing.
    ASSERT_GT(testkit::FailedFolderSyncs(), 0) << "fsync is not interposed";

    EXPECT_TRUE(tasks.SwitchOffCodes().empty());
    // What the key-frame files take on the disk, as the project counts it.
    uint64_t written = 0;
    for (const auto& entry : fs::directory_iterator(projects.GetCurProjectPath())) {
        const std::string extension = entry.path().extension().string();
        // Other files in the project folder are left out of the sum, since only .bin and .jpg
        // files are compared with the project's size.
        written += extension == ".bin" || extension == ".jpg" ? CCommFile::GetTotalSize(entry.path().c_str()) : 0;
    }
    std::vector<std::unique_ptr<vc::CProjInfo>> list;
    projects.GetProjectList(list);
    const auto current = std::find_if(list.begin(), list.end(),
                                      [&](const auto& project) { return project->uuid == projects.GetCurProject(); });
    ASSERT_NE(list.end(), current);
    // Counts pictures, not files: five frames leave five .jpg files beside their .bin files.
    EXPECT_EQ(5u, (*current)->imgnum);
    EXPECT_EQ(written, (*current)->storesize);
    EXPECT_GT(written, 0u);
}

TEST_F(KeyFrameTest, OffWaitsForTheFinalImageGroupAndReportsThePendingCode) {
    StartKeyFrames();
    VisionSwitch(0);
    ImageGroup(1);
    // The off request is forwarded at once, but the switch in the model stays on until the group
    // of type 2 arrives.
    ASSERT_TRUE(WaitUntil([&] { return tasks.Phg().size() == 2; }));  // on, then off
    EXPECT_TRUE(model->IsVisionAlgoSwitchOn());
    ImageGroup(2);
    EXPECT_EQ(std::pair(4u, 0u), StatusAt(1));
    EXPECT_TRUE(WaitUntil([&] { return !model->IsVisionAlgoSwitchOn(); }));

    // A disk-full stop reports its own code.
    VisionSwitch(1);
    // Indexes run on across the restart: 0 and 1 belong to the first run, 2 and 3 to this one.
    ASSERT_EQ(std::pair(3u, 0u), StatusAt(2));
    ASSERT_TRUE(WaitUntil([&] { return model->IsVisionAlgoSwitchOn(); }));
    // The code given here is kept until the final group and then reported in place of 0.
    task.PutMsg(model->GenSwitchOffKeyframeMsg(vc::VISION_RSP_DISK_FULL, vc::KEYFRAME_CMD_INNER_SWITCH));
    ImageGroup(2);
    EXPECT_EQ(std::pair(4u, 10u), StatusAt(3));
}

TEST_F(KeyFrameTest, AliasNeedsTheWholeRequest) {
    StartKeyFrames();
    const std::string id = projects.GetCurProject();
    // 64 + 63 = 127 bytes, one short of the 128 that the second request has. The answer repeats
    // the command, 8, at offset 12 and has the code at 20.
    Command(8, WireBytes().text(id, 64).text("Bridge", 63));
    const std::shared_ptr<vc::CCameraMsg> refused = HbAt(1);
    ASSERT_NE(nullptr, refused);
    EXPECT_EQ(8u, U32At(*refused, 12));
    EXPECT_EQ(1001u, U32At(*refused, 20));
    Command(8, WireBytes().text(id, 64).text("Bridge", 64));
    EXPECT_EQ(0u, U32At(*HbAt(2), 20));
    EXPECT_EQ("Bridge", projects.GetCurProjAlias());
}

TEST_F(KeyFrameTest, EveryTransferIsFreedOnce) {
    StartKeyFrames();
    KeyFrame(1, 700001);  // written
    ASSERT_TRUE(WaitUntil([&] { return fake.Calls("FreeMemoryTransfer") == 1; }));
    task.Stop();
    task.StopTask();
    KeyFrame(2, 700002);  // dropped: the task does not run
    // Checked without waiting, so a message put to a stopped task must have its transfer freed by
    // the time PutMsg and its temporaries are done.
    EXPECT_EQ(2, fake.Calls("FreeMemoryTransfer"));
    // Call 1, counted from 0, is the second one, and its first argument is the transfer id. The
    // two ids differ, so this rules out a second free of 700001.
    EXPECT_EQ(700002u, fake.ArgAs<unsigned long>("FreeMemoryTransfer", 1, 0));
    EXPECT_FALSE(model->IsVisionAlgoSwitchOn());  // the stop ended key frames
}

}  // namespace
