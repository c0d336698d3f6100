/*
 * Drives the library through its entry points the way a host program does, against temporary
 * directories and a scripted algorithm library. Typically a test starts the library, registers the
 * host's callbacks, then switches functions, ticks the timer, feeds frames or talks to it as a
 * field book over a local connection. Callbacks set before the start are lost, so that order
 * matters. The callbacks may run on the library's threads: what the fixture records is kept under
 * a mutex, and effects that arrive through a task's queue are awaited with WaitUntil.
 */
#include "visbridge/vc_lib.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "camera_main.h"
#include "camhal/camera_hal.h"
#include "capture/frame_msg.h"
#include "core/camera_pool.h"
#include "devutil/phg_adapter.h"
#include "file_manager_fixture.h"
#include "frame_fixture.h"
#include "raw_log_records.h"
#include "testkit/output_capture.h"
#include "testkit/phg_fake.h"
#include "testkit/photo_link_client.h"
#include "testkit/wait_until.h"
#include "wire_bytes.h"

namespace {

namespace fs = std::filesystem;
using testkit::OutputCapture;

// Names of this process's threads.
std::multiset<std::string> ThreadNames() {
    // Linux lists a directory per thread here, and its comm file holds the name cut to 15
    // characters; VisionMsgHandle just fits. A thread that ends during the walk may add an empty
    // name.
    std::multiset<std::string> names;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    return names;
}

// Removes the directory as the process exits, after what the exit handlers
// and static objects registered later write there: a process that ends in
// exit() destroys no test fixture, and so no temporary directory of one.
void RemoveAtExit(const fs::path& directory) {
    static fs::path removed;  // constructed before the handler is registered, so destroyed after it ran
    removed = directory;
    // atexit takes a plain function, so the lambda captures nothing and reaches the path through
    // the static. The error code keeps a failed removal from throwing during exit.
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(removed, ignored);
    });
}

void WriteBytes(const fs::path& path, size_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << std::string(size, 'x');
}

// The library in temporary roots with the scripted algorithm library,
// started or not; the host's StartVc and SwitchImgRawLog calls are recorded.
class VcLibTest : public FileManagerTest {
protected:
    VcLibTest() {
        // Both variables are in place before anything starts. Port 0 lets the system pick a free
        // port, which the tests read back from BoundPort().
        setenv("VISION_PHG_LIB_NAME", PHG_FAKE_PATH, 1);
        setenv("VC_LINK_LISTEN", "127.0.0.1:0", 1);
        OutputCapture quiet(STDOUT_FILENO);
        CPhgAdapter::instance()->Start("VC_LOG");
        CPhgAdapter::instance()->PtrPhgLibPostboxInit();
        testkit::WriteFile(counter, "4");
        // What VcLibInit stores, without the library's asynchronous log
        // file: its teardown at exit is outside what these tests cover.
        vc::CCameraModel::SetFuncCap(2, 1);
        vc::CCameraModel::SetSerialNum("SN1");
    }
    ~VcLibTest() override {
        OutputCapture quiet(STDOUT_FILENO);
        // The tasks' half of VcLibStop; the library log stays open.
        if (vc::CCameraMain* camera = vc::CCameraMain::Get()) {
            camera->Stop();
            camera->StopTasks();
        }
        CPhgAdapter::instance()->Stop();
    }

    vc::CCameraMain& Start() {
        EXPECT_EQ(0, VcLibStart());
        RegisterHost();
        return *vc::CCameraMain::Get();
    }

    void RegisterHost() {
        VcLibSetStartVcFunc([this](vc::VcFunctionT function, const vc::FuncSwitchParam& param) {
            std::lock_guard lock(mutex);
            startVc.push_back({function, param.udpIp, param.frontPort, param.bottomPort});
            return true;
        });
        VcLibSetSwitchImgRawLogFunc([this](const vc::VcRawLogParam& param) {
            std::lock_guard lock(mutex);
            rawLogSwitches.push_back(param.isSwitchOn);
        });
        // The 64-bit type matters: 8 << 30 is 8 GiB and would overflow an int.
        VcLibSetGetRecordDirFreeSizeFunc([] { return uint64_t{8} << 30; });
        VcLibSetGetCurGpsTowFunc([] { return int64_t{1000}; });
    }

    struct StartVcCall {
        int function;
        std::string ip;
        int front;
        int bottom;
        bool operator==(const StartVcCall&) const = default;
    };
    std::vector<StartVcCall> StartVcCalls() {
        std::lock_guard lock(mutex);
        return startVc;
    }
    std::vector<bool> RawLogSwitches() {
        std::lock_guard lock(mutex);
        return rawLogSwitches;
    }

    testkit::PhgFake fake{PHG_FAKE_PATH};
    // The callbacks hold this, so these members must outlive the tasks; the destructor's body
    // stops the tasks before members are destroyed.
    std::mutex mutex;
    std::vector<StartVcCall> startVc;
    std::vector<bool> rawLogSwitches;
};

TEST_F(VcLibTest, BeforeStartEntriesDoNothingAndSettersAreLost) {
    const fs::path rawLog = record / "raw" / "20250101_000000.bag";
    WriteBytes(rawLog, 4096);
    RegisterHost();  // lost

    // Before the start there is no camera object, and these calls give 0 or false and touch no
    // file: the counter and the raw log must still be there afterwards.
    EXPECT_EQ(0, VcLibGetRecordStopThreshold());
    EXPECT_EQ(0, VcLibFactoryReset());
    EXPECT_FALSE(VcLibIsSurvRecording());
    EXPECT_EQ(0u, VcLibDelRecordFiles(1 << 20));
    EXPECT_EQ(0, VcLibDelCurDebugFiles());
    EXPECT_EQ(0, VcLibDisableFeature());
    EXPECT_EQ(0, VcLibStop());
    EXPECT_EQ(0, GetVisionTestMode());
    VcLib1sTimerOut();
    VcLibInformRecordDiskFull();
    VcLibCameraSwitchTo(vc::VC_CAMERA_BOTTOM);
    EXPECT_TRUE(fs::exists(counter));
    EXPECT_TRUE(fs::exists(rawLog));
    EXPECT_EQ(record / "keyframe_n", fs::path(VcLibGetKeyframePath()));
    EXPECT_EQ(nullptr, vc::CCameraMain::Get());

    EXPECT_EQ(0, VcLibStart());
    vc::CCameraMain& camera = *vc::CCameraMain::Get();
    // The host registered before the start must hear nothing of this switch. After the second
    // registration the switch to VC_FUNC_NONE reaches it once, with function 0 and no address.
    camera.SwitchVcFunc(vc::VC_FUNC_STAKEOUT, vc::VISION_RSP_OK);
    EXPECT_TRUE(StartVcCalls().empty());
    RegisterHost();
    camera.SwitchVcFunc(vc::VC_FUNC_NONE, vc::VISION_RSP_OK);
    EXPECT_EQ((std::vector<StartVcCall>{{0, "", 0, 0}}), StartVcCalls());

    EXPECT_EQ(0, VcLibStart());  // a second start changes nothing
    EXPECT_EQ(&camera, vc::CCameraMain::Get());
}

TEST_F(VcLibTest, StoredParameterFilesAreRewrittenOnlyWhenForced) {
    CameraParameters parameters{};
    parameters.width = 640;
    VcLibStorePhgParamToFile(vc::VC_CAMERA_FRONT, parameters, false);
    const fs::path file = vc::CCameraFileManager::GetPhgParamLogPath(vc::VC_CAMERA_FRONT);
    const std::string first = testkit::ReadFile(file);
    // A new width would change the stored bytes, so equal contents prove that the unforced call
    // left the file alone. This entry works without a started library.
    parameters.width = 1280;
    VcLibStorePhgParamToFile(vc::VC_CAMERA_FRONT, parameters, false);
    EXPECT_EQ(first, testkit::ReadFile(file));
    VcLibStorePhgParamToFile(vc::VC_CAMERA_FRONT, parameters, true);
    EXPECT_NE(first, testkit::ReadFile(file));
}

TEST_F(VcLibTest, RecordStopThresholdFollowsRawLogAndKeyFrames) {
    struct Case {
        bool rawLog;
        bool keyFrames;
        int64_t threshold;
    };
    // The two shares add up: 0x16800000 (360 MiB) for the raw log and 524288000 (500 MiB) for key
    // frames make 0x35C00000 (860 MiB); with neither the threshold is 0.
    const Case cases[] = {
        {true, true, 0x35C00000}, {true, false, 0x16800000}, {false, true, 524288000}, {false, false, 0}};
    vc::CCameraMain& camera = Start();
    for (const Case& c : cases) {
        camera.Model()->SetRawRecording(c.rawLog);
        camera.Model()->SetVisionAlgoSwitch(c.keyFrames ? 1 : 0);
        EXPECT_EQ(c.threshold, VcLibGetRecordStopThreshold()) << c.rawLog << c.keyFrames;
        EXPECT_EQ(c.rawLog || c.keyFrames, VcLibIsSurvRecording());
    }
}

TEST_F(VcLibTest, FactoryResetRemovesTheLogCounterOnce) {
    Start();
    testkit::WriteFile(dir / "other.txt", "kept");
    EXPECT_EQ(0, VcLibFactoryReset());
    EXPECT_FALSE(fs::exists(counter));
    EXPECT_TRUE(fs::exists(dir / "other.txt"));
    EXPECT_EQ(-1, VcLibFactoryReset());
}

// The large buffer classes go back at ticks 1, 181, 361 ... and only after
// the camera was on and is off again.
TEST_F(VcLibTest, TickReleasesPoolMemoryOnceTheCameraWentOff) {
    constexpr int kLargeClass = 4;
    const auto useLargeBuffer = [] {
        // 6 MiB falls into class 4. MaxInUse is a high-water mark: it stays 1 after the buffer is
        // given back and drops to 0 when the class's memory is released, which is how the ticks
        // below are seen to act.
        void* buffer = vc::CCameraPool::allocBuf(6 << 20);
        vc::CCameraPool::freeBuf(&buffer);
    };
    const auto ticks = [](int count) {
        for (int n = 0; n < count; ++n) {
            VcLib1sTimerOut();
        }
    };
    vc::CCameraMain& camera = Start();
    useLargeBuffer();
    camera.Model()->SetCameraParas(1, 10, vc::VC_CAMERA_FRONT, false);
    ticks(1);  // tick 1: camera on
    EXPECT_EQ(1, vc::CCameraPool::MaxInUse(kLargeClass));
    camera.Model()->SetCameraParas(0, 10, vc::VC_CAMERA_FRONT, false);
    // Ticks 2 to 180: the camera is off by now, but 1 + 180 = 181 is the next tick that releases.
    ticks(179);
    EXPECT_EQ(1, vc::CCameraPool::MaxInUse(kLargeClass));
    ticks(1);  // tick 181
    EXPECT_EQ(0, vc::CCameraPool::MaxInUse(kLargeClass));
    useLargeBuffer();
    // The buffer used again stays counted at tick 361, since the camera was not on between the two
    // release ticks.
    ticks(180);  // tick 361: the camera stayed off since
    EXPECT_EQ(1, vc::CCameraPool::MaxInUse(kLargeClass));
}

TEST_F(VcLibTest, SurveyToStakeoutStopsSurveyAndTellsTheHostTwice) {
    vc::CCameraMain& camera = Start();
    camera.Model()->SetUdpInfo("10.77.0.2", 5000, 5001);
    camera.SwitchVcFunc(vc::VC_FUNC_SURVEY, vc::VISION_RSP_OK);
    EXPECT_NE(nullptr, dynamic_cast<vc::CTaskCaptureSurv*>(camera.CaptureTask().get()));
    // The writer threads come up in their own time, so they are awaited. After the switch to
    // stakeout they must be gone at once, as that switch ends them before it returns.
    EXPECT_TRUE(testkit::WaitUntil([] { return ThreadNames().count("CameraFileW") == 1; }));
    EXPECT_TRUE(testkit::WaitUntil([] { return ThreadNames().count("KeyFrameW") == 1; }));

    camera.SwitchVcFunc(vc::VC_FUNC_SURVEY, vc::VISION_RSP_OK);  // unchanged: no host call
    camera.SwitchVcFunc(vc::VC_FUNC_STAKEOUT, vc::VISION_RSP_OK);
    // Each real change reports function 0 first and then the new one, so two changes make four
    // calls. The address set above goes along with stakeout, not with survey.
    const std::vector<StartVcCall> expected{{0, "", 0, 0}, {1, "", 0, 0}, {0, "", 0, 0}, {2, "10.77.0.2", 5000, 5001}};
    EXPECT_EQ(expected, StartVcCalls());
    EXPECT_NE(nullptr, dynamic_cast<vc::CTaskCaptureSo*>(camera.CaptureTask().get()));
    EXPECT_EQ(0u, ThreadNames().count("CameraFileW"));
    EXPECT_EQ(0u, ThreadNames().count("KeyFrameW"));
}

TEST_F(VcLibTest, TheModelsProjectStoreIsTheOneTheSurveyLoadsAndTheKeyFrameTaskRenames) {
    std::string lastId;
    std::string alias;
    {
        OutputCapture quiet(STDOUT_FILENO);
        vc::CProjectManager earlierRun;
        vc::ProjCreateParam_t current;
        current.setCurrent = 1;
        ASSERT_EQ(0, earlierRun.CreateProject(current, lastId, alias));
    }
    vc::CCameraMain& camera = Start();
    vc::CProjectManager& store = camera.Model()->getProjManager();
    EXPECT_EQ("", store.GetCurProject());
    camera.SwitchVcFunc(vc::VC_FUNC_SURVEY, vc::VISION_RSP_OK);
    EXPECT_EQ(lastId, store.GetCurProject());

    // The body length 128 is the two text fields of 64 bytes, first the project's id, then its new
    // alias.
    const std::vector<uint8_t> request = WireBytes().head(8, 128).text(lastId, 64).text("Bridge", 64);
    camera.SendMsgToKeyframeTask(
        {vc::KEYFRAME_CMD_HB_CMD,
         camera.Model()->GenCameraMsg(request.data(), static_cast<int>(request.size()), vc::CAMERA_MSG_HB_CMD),
         nullptr});
    EXPECT_TRUE(testkit::WaitUntil([&] { return store.GetCurProjAlias() == "Bridge"; }));
}

TEST_F(VcLibTest, FramesKeepFlowingThroughTwoHundredFunctionSwitches) {
    vc::CCameraMain& camera = Start();
    camera.Model()->SetCameraParas(1, 10, vc::VC_CAMERA_FRONT, false);
    camera.Model()->SetPicUploadSwitch(1);
    std::atomic<bool> feeding{true};
    std::atomic<int> fed{0};
    // This thread feeds frames and video information without a pause while the test's own thread
    // switches functions, so frames arrive while tasks are being replaced.
    std::thread host([&] {
        const Frame frame = MakeFrame({}, 32, 16, 1);
        vc::VcVideoInfoParam video{vc::VC_CAMERA_FRONT, 0, 0, 0};
        while (feeding) {
            VcLibUpdateImageData(frame.info);
            VcLibUpdateVideoInfo(video);
            ++fed;
        }
    });
    for (int n = 0; n < 200; ++n) {
        camera.SwitchVcFunc(n % 2 == 0 ? vc::VC_FUNC_SURVEY : vc::VC_FUNC_STAKEOUT, vc::VISION_RSP_OK);
    }
    // An EXPECT, not an ASSERT: the host thread must be stopped and joined even on failure,
    // because destroying a std::thread that is still joinable ends the process.
    EXPECT_TRUE(testkit::WaitUntil([&] { return fed > 200; }));
    feeding = false;
    host.join();
    // The function changes at each of the 200 switches, and a change makes two host calls.
    EXPECT_EQ(400u, StartVcCalls().size());
}

TEST_F(VcLibTest, DiskFullStopsOnlyWhatIsRecording) {
    vc::CCameraMain& camera = Start();
    camera.SwitchVcFunc(vc::VC_FUNC_SURVEY, vc::VISION_RSP_OK);
    VcLibInformRecordDiskFull();
    VcLibInformClearDisk();
    EXPECT_TRUE(RawLogSwitches().empty());
    EXPECT_TRUE(fake.Postbox().empty());

    // A running raw image log stops; key frames are switched off toward
    // the library.
    const vc::RecordSwitch on{1, 0};
    // The start goes through the raw log task's queue, so the test waits until recording is on; a
    // disk-full call before that would find nothing to stop.
    camera.SendMsgToRawLogTask(camera.Model()->GenCameraMsg(&on, sizeof on, vc::CAMERA_MSG_RAWLOG_INNER));
    ASSERT_TRUE(testkit::WaitUntil([&] { return camera.Model()->IsRawRecording(); }));
    camera.Model()->SetVisionAlgoSwitch(1);
    VcLibInformRecordDiskFull();
    EXPECT_TRUE(testkit::WaitUntil([&] { return !camera.Model()->IsRawRecording(); }));
    // The list holds the one switch-off: the start by the inner message was not reported to the
    // host.
    EXPECT_TRUE(testkit::WaitUntil([&] { return RawLogSwitches() == std::vector<bool>{false}; }));
    const std::vector<testkit::PhgFake::Arrival> arrivals = fake.Postbox();
    ASSERT_EQ(1u, arrivals.size());
    EXPECT_EQ(0, arrivals[0].type);
    EXPECT_EQ(std::vector<uint8_t>(4, 0), arrivals[0].payload);
    // Cleared before the teardown, since a key-frame task stopped with key frames on reports a
    // switch-off.
    camera.Model()->SetVisionAlgoSwitch(0);
}

// A host that ends without VcLibStop leaves the tasks to the process's
// exit: the key-frame task, stopped there with key frames on, reports the
// switch-off toward a command task that is already gone.
TEST_F(VcLibTest, AHostThatSkipsTheStopStillExitsCleanly) {
    // The threadsafe style runs the test program anew for the child; a plain fork would carry over
    // just the calling thread, not the others already running in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::exit skips the fixture's destructor, so nothing stops the tasks first. RemoveAtExit
    // comes before Start because exit handlers run in reverse order: what is registered later
    // still finds its directory.
    EXPECT_EXIT(
        {
            RemoveAtExit(dir.path());
            Start().Model()->SetVisionAlgoSwitch(1);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(VcLibTest, RecordDeletionSparesARunningLogAndProjectsWithVisionOn) {
    vc::CCameraMain& camera = Start();
    const fs::path rawLog = record / "raw" / "20250101_000000.bag";
    const fs::path project = record / "keyframe_n" / "0a1b2c3d-0000-1000-8000-000000000001";
    WriteBytes(rawLog, 64 << 10);
    WriteBytes(project / "1.bin", 64 << 10);

    EXPECT_EQ(0u, VcLibDelRecordFiles(0));
    camera.Model()->SetRawRecording(true);
    camera.Model()->SetVisionAlgoSwitch(1);
    EXPECT_EQ(0u, VcLibDelRecordFiles(1 << 30));
    EXPECT_TRUE(fs::exists(rawLog));
    EXPECT_TRUE(fs::exists(project));

    camera.Model()->SetVisionAlgoSwitch(0);
    // The result counts freed bytes: with vision off the project's 64 KiB go, while the running
    // log stays although far less than the requested 1 GiB was freed.
    EXPECT_GE(VcLibDelRecordFiles(1 << 30), 64u << 10);
    EXPECT_TRUE(fs::exists(rawLog));
    EXPECT_FALSE(fs::exists(project));

    camera.Model()->SetRawRecording(false);
    // The whole file goes even though 1 byte was asked for.
    EXPECT_GE(VcLibDelRecordFiles(1), 64u << 10);
    EXPECT_FALSE(fs::exists(rawLog));
}

}  // namespace

// ---- The field-book link ----

TEST_F(VcLibTest, HeartbeatsAndCameraSwitchesReachAnAttachedFieldBookOnly) {
    vc::CCameraMain& camera = Start();
    ASSERT_TRUE(testkit::WaitUntil([&] { return camera.Listener().BoundPort() != 0; }));
    testkit::PhotoLinkClient client;
    ASSERT_TRUE(client.Connect(camera.Listener().BoundPort()));
    // Two ticks are enough for a heartbeat once the field book is attached, so four without one
    // show that an open connection alone does not count.
    for (int tick = 0; tick < 4; ++tick) {
        VcLib1sTimerOut();
    }
    EXPECT_FALSE(client.Next(std::chrono::milliseconds(300))) << "no heartbeat before INIT";

    std::atomic<int> finished{0};
    VcLibSetCameraSwitchFinishFunc([&](vc::VcCameraId id) { finished = id; });
    ASSERT_TRUE(client.SendInit(2, 1));
    ASSERT_TRUE(client.NextOfType(3));  // the hello
    // The hello may arrive before the link counts as attached, and ticks sent too early would
    // bring no heartbeat.
    ASSERT_TRUE(testkit::WaitUntil([&] { return camera.Listener().GetHbTransferPtr()->GetUploadLinkStatus(); }));
    client.TakeKept();
    VcLib1sTimerOut();
    VcLib1sTimerOut();
    const auto heartbeat = client.NextOfType(4);
    ASSERT_TRUE(heartbeat);
    EXPECT_EQ(WireBytes().head(4, 8).u32(0).u32(0).get(), heartbeat->Bytes());

    camera.CameraSwitchTo(vc::VC_CAMERA_BOTTOM);
    std::optional<testkit::PhotoLinkClient::Frame> status;
    // Heartbeats have type 4 too, with 0 as their first word, so frames are skipped until that
    // word is 7. The loop also ends when no frame comes, and the assertion below then fails.
    while ((status = client.NextOfType(4)) && testkit::PhotoLinkClient::U32(status->payload, 0) != 7) {
    }
    ASSERT_TRUE(status);
    EXPECT_EQ(WireBytes().head(4, 12).u32(7).u32(0).u32(2).get(), status->Bytes());
    EXPECT_TRUE(testkit::WaitUntil([&] { return finished == vc::VC_CAMERA_BOTTOM; }));
}

// The field book switches the camera off (which ends the survey and joins
// the key-frame thread on the command task) while the host stops the
// library (which joins it too). The key-frame thread is held in a host
// callback until both wait on it; both must then finish.
TEST_F(VcLibTest, StopWhileTheFieldBooksCameraOffStillRunsFinishesBoth) {
    vc::CCameraMain& camera = Start();
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    // Frees the key-frame thread on any return, also after a failed ASSERT; otherwise the teardown
    // would wait forever for a thread still held in the callback.
    const std::unique_ptr<std::atomic<bool>, void (*)(std::atomic<bool>*)> releaseOnExit(
        &release, [](std::atomic<bool>* flag) { *flag = true; });
    VcLibSetGetRoverInfoFunc([&](vc::RoverInfoParam&) {
        // exchange makes the first call the one that waits; later calls pass.
        if (!held.exchange(true)) {
            while (!release) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    ASSERT_TRUE(testkit::WaitUntil([&] { return camera.Listener().BoundPort() != 0; }));
    testkit::PhotoLinkClient client;
    ASSERT_TRUE(client.Connect(camera.Listener().BoundPort()));
    ASSERT_TRUE(client.SendInit(2, 1));
    ASSERT_TRUE(client.NextOfType(3));  // the hello
    ASSERT_TRUE(testkit::WaitUntil([] { return ThreadNames().count("KeyFrameW") == 1; }));

    // Key frames on; the library's switch-off asks the host for the base
    // and is held there.
    camera.Model()->SetVisionAlgoSwitch(1);
    camera.SendMsgToKeyframeTask(
        camera.Model()->GenSwitchOffKeyframeMsg(vc::VISION_RSP_OK, vc::KEYFRAME_CMD_VISION_SWITCH));
    ASSERT_TRUE(testkit::WaitUntil([&] { return held.load(); }));

    // Camera off: the command task tells the host the function ended, then
    // waits on the key-frame thread.
    ASSERT_TRUE(client.Send(3, WireBytes().u32(0).u32(0).u32(vc::VC_CAMERA_FRONT)));
    // The survey's start made two calls, function 0 and then the survey, so the third is the
    // report that it ended.
    ASSERT_TRUE(testkit::WaitUntil([&] { return StartVcCalls().size() == 3; }));
    // Nothing shows that the command task has reached its wait, so it gets 100 ms to go from the
    // host call to the join.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    std::atomic<bool> stopped{false};
    // Detached, as joining a stop that hangs would hang the test too. It writes to a local
    // variable, so the test must not return before stopped is set; a timeout ends the process
    // instead.
    std::thread([&] {
        VcLibDisableFeature();
        VcLibStop();
        stopped = true;
    }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(stopped.load()) << "the key-frame thread is still held";
    release = true;
    if (!testkit::WaitUntil([&] { return stopped.load(); }, std::chrono::seconds(20))) {
        std::fprintf(stderr, "the library's stop still waits after 20 s\n");
        std::_Exit(1);  // the hung stop would hold the fixture's teardown forever
    }
    EXPECT_EQ(0u, ThreadNames().count("KeyFrameW"));
    EXPECT_EQ(0u, ThreadNames().count("VisionMsgHandle")) << "the command task finished its switch-off";
    EXPECT_EQ(0, camera.Model()->GetVcFunc());
    EXPECT_FALSE(camera.Model()->IsVisionAlgoSwitchOn());
}

// The field book starts a gray raw image log of the front camera, one frame
// every 100 ms; the camera hardware stand-in's frames, 100 ms apart, reach
// the log file as the host hands them on (its index 1 is the front camera).
TEST_F(VcLibTest, ARawLogStartedByTheFieldBookRecordsTheStandInCamerasFrames) {
    constexpr uint32_t kWidth = 48;
    constexpr uint32_t kHeight = 32;
    vc::CCameraMain& camera = Start();
    ASSERT_TRUE(testkit::WaitUntil([&] { return camera.Listener().BoundPort() != 0; }));
    testkit::PhotoLinkClient client;
    ASSERT_TRUE(client.Connect(camera.Listener().BoundPort()));
    ASSERT_TRUE(client.SendInit(2, 1));
    ASSERT_TRUE(client.NextOfType(3));  // the hello
    ASSERT_TRUE(client.Send(3, WireBytes().u32(1).u32(10).u32(vc::VC_CAMERA_FRONT)));
    ASSERT_TRUE(client.NextOfType(3));
    // Waits for a status of the given kind, passing over heartbeats and other kinds. When no more
    // frames come it gives 0xFFFFFFFF, so the caller's comparison with 0 fails instead of the loop
    // running on.
    const auto awaitStatus = [&](uint32_t kind) {
        std::optional<testkit::PhotoLinkClient::Status> status;
        while (const auto frame = client.NextOfType(4)) {
            if ((status = testkit::PhotoLinkClient::AsStatus(*frame)) && status->kind == kind) {
                return status->code;
            }
        }
        return 0xFFFFFFFFu;
    };
    ASSERT_TRUE(client.Send(2, WireBytes().u32(1).u32(2).f32(0.1f).u32(vc::VC_CAMERA_FRONT)));
    const auto answer = client.NextOfType(3);
    ASSERT_TRUE(answer);
    const auto response = testkit::PhotoLinkClient::AsResponse(*answer);
    ASSERT_TRUE(response);
    EXPECT_EQ(2u, response->command);
    EXPECT_EQ(0u, response->code);
    // The answer merely accepts the command; frames fed before this status could miss the log.
    ASSERT_EQ(0u, awaitStatus(1)) << "raw log started";

    std::mutex sequencesMutex;
    std::vector<uint32_t> sequences;
    // The time is derived from the sequence number, so the log's times can be checked below. The
    // number is noted after the frame was handed on, so three noted numbers mean that the library
    // was given three frames.
    CCameraAdapter::setCameraImageCallbackFunc([&](_image_info& frame) {
        frame.cameraId = vc::VC_CAMERA_FRONT;
        frame.gpsTowUs = GpsTowUs(frame.sequence);
        VcLibUpdateImageData(frame);
        std::lock_guard lock(sequencesMutex);
        sequences.push_back(frame.sequence);
    });
    {
        OutputCapture quiet(STDOUT_FILENO);
        ASSERT_EQ(0, CCameraAdapter::addCamera(CaptureConfig(1, kWidth, kHeight)));
        CCameraAdapter::requestCapture(1, TRIGGER_TYPE_DEFAULT, 3);
        EXPECT_TRUE(testkit::WaitUntil([&] {
            std::lock_guard lock(sequencesMutex);
            return sequences.size() == 3;
        }));
        CCameraAdapter::destroy();
    }
    // The stop queues behind the three frames.
    ASSERT_TRUE(client.Send(2, WireBytes().u32(0)));
    ASSERT_EQ(0u, awaitStatus(2)) << "raw log stopped";

    const std::vector<fs::path> files = LogFiles(record / "raw");
    ASSERT_EQ(1u, files.size());
    std::vector<uint32_t> recorded;
    for (const RawLogRecord& entry : ReadRecords(files[0])) {
        if (entry.head.type != 48) {
            continue;  // configuration and fusion records
        }
        vc::FrameMsgHead head{};
        ASSERT_GE(entry.data.size(), sizeof head);
        std::memcpy(&head, entry.data.data(), sizeof head);
        EXPECT_EQ(kWidth, head.width);
        EXPECT_EQ(kHeight, head.height);
        EXPECT_EQ(0u, head.type) << "gray";
        // One byte per pixel: 48 * 32 = 1536.
        EXPECT_EQ(kWidth * kHeight, head.size);
        EXPECT_EQ(GpsTowUs(head.sequence) / 1000, head.gpsTowMs);
        recorded.push_back(head.sequence);
    }
    std::lock_guard lock(sequencesMutex);
    // Compares order as well as contents: a lost, doubled or swapped frame fails.
    EXPECT_EQ(sequences, recorded);
}
