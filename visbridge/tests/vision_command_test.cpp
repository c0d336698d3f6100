/*
 * Feeds requests and internal messages to the command task and compares what comes out: frames in
 * the recording sink, messages on other tasks' queues, and function switches noted as pairs of
 * function and code. Tests on CommandTest hand their input over directly, so results can be
 * compared as soon as the call returns. The last fixture joins a real listener to a started
 * command task, and a client talks to them over a socket. Capabilities are set through a static
 * call, apart from any model object, so tests that depend on them set them before the request.
 */
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "command_fixture.h"

namespace {

using testkit::PhotoLinkClient;

TEST_F(CommandTest, ASurveyStartAnswersHelloWithSerialVersionAndProject) {
    vc::CCameraModel::SetFuncCap(0, 1);
    // The first word is the field book's version and the second the function, 1 for survey and 2
    // for stakeout.
    Command(0, WireBytes().u32(2).u32(1));
    ASSERT_FALSE(sink->frames.empty());
    EXPECT_EQ(Hello(0, model->getProjManager().GetCurProject(), 0), sink->frames[0]);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 0}}), tasks.switches);
    EXPECT_TRUE(model->IsHandHasPcl());
}

TEST_F(CommandTest, ASurveyStartAfterARestartReportsTheInterruptedCalibration) {
    vc::CCameraModel::SetFuncCap(0, 1);
    {
        // A second model raises the flag and is destroyed, which leaves the mark in the status
        // file while the fixture's own model has its flag down. That mismatch stands for a restart
        // in the middle of a run.
        vc::CCameraModel before;
        before.SetCalibrating(true);  // the status file says a calibration ran
    }
    Command(0, WireBytes().u32(1).u32(1));
    ASSERT_EQ(2u, sink->frames.size());
    EXPECT_EQ(Status(5, 1004), sink->frames[1]);
    // The start also rewrites the file, so a later start finds no interruption left to report.
    vc::VcStatusInfo status;
    ASSERT_TRUE(model->LoadStatus(status));
    EXPECT_FALSE(status.calib);  // rewritten from the current flags
}

TEST_F(CommandTest, AShortStartRecordsVersionZeroAndStartsSurvey) {
    vc::CCameraModel::SetFuncCap(0, 1);
    // Four bytes end before the function word. The start then falls back to survey and makes the
    // same switch, {1, 0}, as a complete survey request.
    Command(0, WireBytes().u32(2));
    EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 0}}), tasks.switches);
    EXPECT_TRUE(model->IsHandHasPcl());
}

TEST_F(CommandTest, AStakeoutStartSendsHelloExtrinsicsImuResultAndCameraParameters) {
    vc::CCameraModel::SetFuncCap(2, 1);
    const double extrinsics[3] = {0.5, -1.25, 2};
    fake.SetOut("GetGnssExtrinsics", 0, extrinsics);
    model->SetHostCallback(&vc::VcHostCallbacks::getImuCalibResult, [](vc::ImuCalibResult& result) {
        result = {1, 2, 3};
    });
    // The callback hands out a pointer to this local, so it has to stay alive until the command
    // has been handled.
    CameraParameters bottom{};
    bottom.width = 1280;
    bottom.height = 960;
    bottom.extrinsics[15] = 1;
    model->SetHostCallback(&vc::VcHostCallbacks::getCameraParam, [&](vc::VcCameraId camera, CameraParameters** out) {
        *out = camera == vc::VC_CAMERA_BOTTOM ? &bottom : nullptr;
    });
    // A stakeout start takes 8 + 16 + 8 = 32 bytes: the two words, the address field and the two
    // ports, front before back.
    Command(0, WireBytes().u32(2).u32(2).text("192.168.1.7", 16).u32(5000).u32(5001));
    std::string ip;
    int front = 0;
    int back = 0;
    model->GetUdpInfo(ip, front, back);
    EXPECT_EQ("192.168.1.7", ip);
    EXPECT_EQ(5000, front);
    EXPECT_EQ(5001, back);
    // The order is part of the check. The hello of a stakeout carries an empty project name,
    // unlike the survey hello, and the missing front camera yields a status with 76 instead of a
    // parameter frame.
    ASSERT_EQ(5u, sink->frames.size());
    EXPECT_EQ(Hello(0, "", 2), sink->frames[0]);
    EXPECT_EQ(Bytes(WireBytes().head(10, 24).f64(0.5).f64(-1.25).f64(2)), sink->frames[1]);
    EXPECT_EQ(Bytes(WireBytes().head(11, 24).f64(1).f64(2).f64(3)), sink->frames[2]);
    WireBytes params;
    // The length is four words and 25 doubles, 16 + 200 = 216. The extrinsics fill the last 16
    // doubles, so extrinsics[15], set to 1 above, lands at index 9 + 15 = 24.
    params.head(12, 216).u32(2).u32(1280).u32(960).u32(0);
    for (int i = 0; i < 25; ++i) {  // intrinsics, distortion, extrinsics
        params.f64(i == 24 ? 1.0 : 0.0);
    }
    EXPECT_EQ(params.get(), sink->frames[3]);
    EXPECT_EQ(Status(0, 76), sink->frames[4]);  // the front camera is not calibrated
}

struct RefusedStart {
    const char* name;
    int soCap;
    Bytes payload;
    uint32_t code;
};

class RefusedStarts : public CommandTest, public ::testing::WithParamInterface<RefusedStart> {};

TEST_P(RefusedStarts, AreAnsweredAndTheLinkIsDropped) {
    vc::CCameraModel::SetFuncCap(GetParam().soCap, 1);
    Command(0, GetParam().payload);
    ASSERT_EQ(1u, sink->frames.size());
    // The code is at offset 20, behind the 12-byte head, the command word and one more word.
    EXPECT_EQ(GetParam().code, PhotoLinkClient::U32(sink->frames[0], 20));
    EXPECT_EQ(1, sink->disconnects);
    EXPECT_TRUE(tasks.switches.empty());
}

// The first two cases send the same eight bytes. Without the capability they give 1005 and with it
// 1001, so the capability is looked at before the length. The case with the bad address has the
// full 32 bytes, which leaves the address text as the reason for its refusal.
INSTANTIATE_TEST_SUITE_P(
    Starts, RefusedStarts,
    ::testing::Values(RefusedStart{"StakeoutWithoutCapability", 0, WireBytes().u32(2).u32(2), 1005},
                      RefusedStart{"StakeoutOfEightBytes", 2, WireBytes().u32(2).u32(2), 1001},
                      RefusedStart{"StakeoutToANonIpv4Address", 2,
                                   WireBytes().u32(2).u32(2).text("../../etc", 16).u32(1).u32(2), 1001},
                      RefusedStart{"UnknownFunction", 2, WireBytes().u32(2).u32(7), 1001}),
    [](const auto& info) { return std::string(info.param.name); });

struct CameraRule {
    const char* name;
    int function;
    int survCap;
    int soCap;
    const char* survCamera;  // VC_SURV_CAMERA, null for unset
    uint32_t onOff;
    uint32_t camera;
    uint32_t code;
    // The camera the answer names, which can differ from the requested one: a refusal tells the
    // field book which camera applies instead.
    uint32_t answeredCamera;
};

class CameraRules : public CommandTest, public ::testing::WithParamInterface<CameraRule> {};

TEST_P(CameraRules, CorrectTheRequestedCamera) {
    const CameraRule& rule = GetParam();
    // Stakeout comes first in this call, while CameraRule lists the survey capability first;
    // swapping the two would turn the cases around.
    vc::CCameraModel::SetFuncCap(rule.soCap, rule.survCap);
    model->SetVcFunc(rule.function);
    if (rule.survCamera != nullptr) {
        setenv("VC_SURV_CAMERA", rule.survCamera, 1);
    }
    Command(3, WireBytes().u32(rule.onOff).u32(10).u32(rule.camera));
    ASSERT_FALSE(sink->frames.empty());
    EXPECT_EQ(Response(3, 0, rule.code, WireBytes().u32(rule.answeredCamera)), sink->frames[0]);
}

// In survey, camera 2 is corrected to 1 with code 1001 unless the environment names 2, and an odd
// value such as 9 counts as 1. In stakeout, an unknown id 7 is corrected to 2, and a capability of
// 1 refuses camera 1 with 1005. With no function active there is no rule to apply, so id 5 comes
// back as it was sent.
INSTANTIATE_TEST_SUITE_P(Requests, CameraRules,
                         ::testing::Values(CameraRule{"SurveyWithoutCapability", 1, 0, 0, nullptr, 1, 1, 1005, 0},
                                           CameraRule{"SurveyBottomBecomesFront", 1, 1, 0, nullptr, 1, 2, 1001, 1},
                                           CameraRule{"SurveyBottomByEnvironment", 1, 1, 0, "2", 1, 2, 0, 2},
                                           CameraRule{"SurveyOddEnvironmentMeansFront", 1, 1, 0, "9", 1, 1, 0, 1},
                                           CameraRule{"StakeoutUnknownBecomesBottom", 2, 1, 2, nullptr, 1, 7, 1001, 2},
                                           CameraRule{"StakeoutSingleRefusesFront", 2, 1, 1, nullptr, 1, 1, 1005, 2},
                                           CameraRule{"StakeoutFrontKept", 2, 1, 2, nullptr, 1, 1, 0, 1},
                                           CameraRule{"NoFunctionKeepsTheId", 0, 1, 2, nullptr, 1, 5, 0, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandTest, ASwitchOnDuringCalibrationAnswers20AndASwitchOffStillSwitchesOff) {
    vc::CCameraModel::SetFuncCap(2, 1);
    model->SetCalibrating(true);
    Command(3, WireBytes().u32(1).u32(10).u32(1));
    EXPECT_EQ(Response(3, 0, 20, WireBytes().u32(1)), sink->frames.at(0));
    EXPECT_TRUE(Switches().empty());
    // Switching off has to work during a calibration too: the request is answered with 0 and leads
    // to function 0 with code 13.
    Command(3, WireBytes().u32(0).u32(0).u32(1));
    EXPECT_EQ(Response(3, 0, 0, WireBytes().u32(1)), sink->frames.at(1));
    EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 13}}), tasks.switches);
}

TEST_F(CommandTest, RunParametersAnswer0Or20WhileCalibratingOr1000ForAShortRequest) {
    // A complete request is 4 + 4 + 32 = 40 bytes. The four-byte one gets 1000 here, not the 1001
    // that short requests get from other commands.
    const Bytes thumbnails = WireBytes().u32(1).u32(1).bytes(Bytes(32, 0));
    Command(5, thumbnails);
    Command(5, WireBytes().u32(1));
    model->SetCalibrating(true);
    Command(5, thumbnails);
    ASSERT_EQ(3u, sink->frames.size());
    EXPECT_EQ(Response(5, 0, 0), sink->frames[0]);
    EXPECT_EQ(Response(5, 0, 1000), sink->frames[1]);
    EXPECT_EQ(Response(5, 0, 20), sink->frames[2]);
}

TEST_F(CommandTest, ARawLogRequestGoesToTheRawLogTaskAndIsAnsweredAtOnce) {
    Command(2, WireBytes().u32(1).u32(3).u32(0).u32(1));
    // The answer does not wait for the raw log task: the message is still in its queue when the 0
    // goes out.
    ASSERT_EQ(1u, tasks.RawLog().size());
    EXPECT_EQ(vc::CAMERA_MSG_HB_CMD, tasks.RawLog()[0]->CameraMsgType());
    EXPECT_EQ((std::vector<Bytes>{Response(2, 0, 0)}), sink->frames);
}

TEST_F(CommandTest, TransparentFeatureRequestsAreRefusedWhileKeyFramesRun) {
    // The first word steers the request. With 7 it goes to the Phg queue and is not answered here;
    // once key frames run it is refused with 30, and the answer repeats the 7. With 0 it goes to
    // the key-frame queue even then, and the Phg count stays at 1.
    Command(100, WireBytes().u32(7).u32(1));
    EXPECT_EQ(1u, tasks.Phg().size());
    EXPECT_TRUE(sink->frames.empty());
    model->SetVisionAlgoSwitch(1);
    Command(100, WireBytes().u32(7).u32(1));
    EXPECT_EQ((std::vector<Bytes>{Response(100, 7, 30)}), sink->frames);
    Command(100, WireBytes().u32(0).u32(1));
    EXPECT_EQ(1u, tasks.TakeKeyframe().size());
    EXPECT_EQ(1u, tasks.Phg().size());
}

TEST_F(CommandTest, UnknownCommandsGetNoAnswer) {
    // Several of these lie right beside handled ids, such as 33 after 32, and 99 and 101 around
    // 100. An id that gains a handler has to leave this list.
    for (uint32_t id : {4u, 15u, 33u, 99u, 101u}) {
        Command(id, {});
    }
    EXPECT_TRUE(sink->frames.empty());
}

TEST_F(CommandTest, AStandardReportOfTheLibraryNeverReachesTheFieldBookWhileTheCameraIsOff) {
    // The two reports differ in their first word alone: 15 is held back while the camera is off,
    // 13 passes.
    const Bytes report = WireBytes().head(100, 8).u32(15).u32(3);
    hb.DispatchVisionHbMsg(model->GenCameraMsg(report.data(), static_cast<int>(report.size()), vc::CAMERA_MSG_PHG));
    const Bytes other = WireBytes().head(100, 8).u32(13).u32(3);
    hb.DispatchVisionHbMsg(model->GenCameraMsg(other.data(), static_cast<int>(other.size()), vc::CAMERA_MSG_PHG));
    EXPECT_EQ((std::vector<Bytes>{other}), sink->frames);  // exactly the frame, not the pool's extra byte
}

TEST_F(CommandTest, ACameraSwitchIsReportedBeforeTheFinishCallback) {
    std::vector<std::string> order;
    model->SetHostCallback(&vc::VcHostCallbacks::cameraSwitchFinish, [&](vc::VcCameraId camera) {
        // Noting the number of frames at the moment of the call proves the order: "after 1" means
        // the report had already gone out.
        order.push_back("finish " + std::to_string(camera) + " after " + std::to_string(sink->frames.size()));
    });
    const uint32_t camera = 2;
    hb.DispatchVisionHbMsg(model->GenCameraMsg(&camera, 4, vc::CAMERA_MSG_CAMERA_SWITCHED));
    EXPECT_EQ((std::vector<Bytes>{WireBytes().head(4, 12).u32(7).u32(0).u32(2)}), sink->frames);
    EXPECT_EQ((std::vector<std::string>{"finish 2 after 1"}), order);
}

TEST_F(CommandTest, ALostLinkSwitchesAnActiveFunctionOffOnly) {
    // With no function active there is nothing to switch off, so the first notice has no effect.
    // The same notice during a survey switches to function 0 with code 21.
    const uint32_t lost = vc::VC_INNER_CMD_WIFI_LOST;
    hb.DispatchVisionHbMsg(model->GenCameraMsg(&lost, 4, vc::CAMERA_MSG_INNER_CMD));
    EXPECT_TRUE(tasks.switches.empty());
    model->SetVcFunc(vc::VC_FUNC_SURVEY);
    hb.DispatchVisionHbMsg(model->GenCameraMsg(&lost, 4, vc::CAMERA_MSG_INNER_CMD));
    EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 21}}), tasks.switches);
}

// ---- End to end over the link ----

// The listener and the command task wired as the orchestrator wires them.
class LinkCommandTest : public LinkTest {
protected:
    // The listener takes its task interface when it starts, so that is set first. The forward
    // target is filled in later, which works because no client connects before the test body runs.
    void SetUp() override {
        vc::CCameraModel::SetSerialNum("SN-0042");
        vc::CCameraModel::SetFuncCap(0, 1);
        taskInterface = &forward;
        StartListener();
        hb = std::make_unique<vc::CTaskVisionHb>(&forward, model, transfer);
        forward.target = hb.get();
        hb->Start();
    }
    void TearDown() override {
        listener->Stop();
        listener->StopTask();  // nothing forwards to the command task any more
        if (hb) {
            hb->Stop();
            hb->StopTask();
        }
    }

    class Forward : public LinkTasks {
    public:
        // Runs when the listener passes on a command and needs the target set; the command task
        // must therefore outlive the listener's thread, which the order in TearDown ensures.
        void SendHbCmdMsg(const std::shared_ptr<vc::CVcMsg>& msg) override { target->PutMsg(msg); }
        void SwitchVcFunc(vc::VcFunctionT, vc::VisionRspCodeT) override {}
        vc::CTaskVisionHb* target = nullptr;
    };
    // Declared before the command task, which holds a pointer to it: members are destroyed in
    // reverse order, so the task goes first.
    Forward forward;
    std::unique_ptr<vc::CTaskVisionHb> hb;
};

TEST_F(LinkCommandTest, AFieldBookStartsAndGetsItsHelloAndAnswers) {
    PhotoLinkClient client;
    ASSERT_TRUE(client.Connect(listener->BoundPort()));
    ASSERT_TRUE(client.SendInit(2, 1));
    const auto hello = client.NextOfType(3);
    ASSERT_TRUE(hello);
    const auto response = PhotoLinkClient::AsResponse(*hello);
    ASSERT_TRUE(response);
    EXPECT_EQ(0u, response->command);
    // The hello is a response to command 0 whose data starts with the serial number in 24 bytes,
    // followed by the version in 8.
    EXPECT_EQ("SN-0042", PhotoLinkClient::Text(response->data, 0, 24));
    EXPECT_EQ("3.3", PhotoLinkClient::Text(response->data, 24, 8));
    ASSERT_TRUE(client.Send(5, WireBytes().u32(0).u32(0).bytes(Bytes(32, 0))));
    const auto runParams = client.NextOfType(3);
    ASSERT_TRUE(runParams);
    EXPECT_EQ(5u, PhotoLinkClient::AsResponse(*runParams)->command);
}

}  // namespace
