// The controller's camera glue: the algorithm library's start and stop
// around the vision bridge, and the bridge's callbacks into the controller.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "camera/korvan_vc.h"
#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller/vision_adapters.h"
#include "controller_test/controller_probe.h"
#include "controller_test/fake_devices.h"
#include "postbox/postbox.h"
#include "testkit/output_capture.h"
#include "testkit/sandbox_root.h"
#include "testkit/temp_dir.h"
#include "visbridge/vc_host.h"

using namespace controller_test;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

// Records what StartPhg hands the bridge and when.
class JournalingVisionBridge : public FakeVisionBridge {
public:
    explicit JournalingVisionBridge(std::shared_ptr<Journal> journal)
        : FakeVisionBridge(journal), journal_(std::move(journal)) {}
    void InitVcPhgParam(PhgLibInitOptions& options) override {
        journal_->Add("vision InitVcPhgParam");
        options.keyframe_folder_path = keyframePath_;
    }
    void UpdateVcPhgParam(PhgLibInitOptions& options) override {
        journal_->Add("vision UpdateVcPhgParam");
        updated = options;
        updatedDrCfg = options.drcfg != nullptr ? *options.drcfg : DrCfg_tag{};
    }

    PhgLibInitOptions updated{};
    DrCfg_tag updatedDrCfg{};

private:
    std::shared_ptr<Journal> journal_;
    char keyframePath_[32] = "/oem/record/vision";
};

class DrConfigStatics : public FakeTiltStatics {
public:
    explicit DrConfigStatics(std::shared_ptr<Journal> journal)
        : FakeTiltStatics(journal), journal_(std::move(journal)) {}
    void GetDrConfig(DrCfg_tag* cfg) override {
        journal_->Add("tilt GetDrConfig");
        *cfg = DrCfg_tag{};
        cfg->ver = 6;
        cfg->imutype = 5;
        cfg->gyrlsb = 0.125;
    }

private:
    std::shared_ptr<Journal> journal_;
};

class BridgeFactory : public FakeFactory {
public:
    explicit BridgeFactory(std::shared_ptr<Journal> journal) : journal_(journal), statics_(journal) {}
    std::shared_ptr<IVisionBridge> CreateVisionBridge(CKorvanRTK&) override {
        journal_->Add("factory CreateVisionBridge");
        last = std::make_shared<JournalingVisionBridge>(journal_);
        return last;
    }
    ITiltStatics* TiltStatics() override { return &statics_; }

    std::shared_ptr<JournalingVisionBridge> last;

private:
    std::shared_ptr<Journal> journal_;
    DrConfigStatics statics_;
};

class StartPhgTest : public ::testing::Test {
protected:
    StartPhgTest() {
        unsetenv("VISION_PHG_LIB_NAME");
        setenv("PHG_OPTION_FILE_PATH", "/oem/phg_option.json", 1);
    }

    testkit::SysRoot root;
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    BridgeFactory* factory = new BridgeFactory(journal);
    CKorvanRTK controller{std::unique_ptr<IDeviceFactory>(factory)};
    ControllerProbe probe{controller};
};

TEST_F(StartPhgTest, WithoutTheLibraryEveryStepRunsAndTheBridgeIsKept) {
    testkit::OutputCapture log(STDOUT_FILENO);
    EXPECT_EQ(controller.StartPhg(), 0);
    const std::string text = log.Take();
    EXPECT_THAT(journal->Entries(), ElementsAre("factory CreateVisionBridge", "vision InitVcPhgParam",
                                                "tilt GetDrConfig", "vision UpdateVcPhgParam"));
    EXPECT_EQ(probe.vc().load(), factory->last);
    const PhgLibInitOptions& options = factory->last->updated;
    EXPECT_STREQ(options.config_file_path, "/oem/phg_option.json");
    EXPECT_STREQ(options.keyframe_folder_path, "/oem/record/vision");
    EXPECT_EQ(factory->last->updatedDrCfg.ver, 6);
    EXPECT_EQ(factory->last->updatedDrCfg.imutype, 5);
    EXPECT_THAT(text, HasSubstr("DrCfg init data: ver=6, imutype=5, gnsstype=0, rtktype=0, gyrlsb=0.1250"));
    EXPECT_THAT(text, HasSubstr("PtrPhglibInit. ret: -14, config_file_path: /oem/phg_option.json, "
                                "keyframe_folder_path: /oem/record/vision"));
    EXPECT_THAT(text, HasSubstr("StartPhg PtrPhglibPostboxInit SUCC"));
    EXPECT_THAT(text, HasSubstr("===StartPhg SUCC ===!"));
}

TEST_F(StartPhgTest, ASecondStartReplacesTheBridge) {
    controller.StartPhg();
    const auto first = factory->last;
    controller.StartPhg();
    EXPECT_EQ(probe.vc().load(), factory->last);
    EXPECT_NE(first, factory->last);
}

TEST_F(StartPhgTest, StopUnloadsTheLibrary) {
    testkit::OutputCapture log(STDOUT_FILENO);
    EXPECT_EQ(controller.StopPhg(), 0);
    EXPECT_THAT(log.Take(), HasSubstr("stop phg"));
}

// The program's bridge over the camera library, with the simulated
// algorithm library loaded.
class ProgramBridgeFactory : public FakeFactory {
public:
    std::shared_ptr<IVisionBridge> CreateVisionBridge(CKorvanRTK& controller) override {
        return MakeVisionBridge(controller);
    }
};

TEST(StartPhgWithLibraryTest, StartsTheSimulatedLibraryAndItsRing) {
    testkit::SysRoot root;
    setenv("VISION_PHG_LIB_NAME", FEATURESIM_PATH, 1);
    CKorvanRTK controller{std::make_unique<ProgramBridgeFactory>()};
    tagPostboxMsgHeader probeMsg{};
    EXPECT_EQ(sendMessage(POSTBOX_ID_VC, POSTBOX_ID_PHG, 0x7FFF, POSTBOX_HEADER_LEN, &probeMsg), 0);
    testkit::OutputCapture log(STDOUT_FILENO);
    EXPECT_EQ(controller.StartPhg(), 0);
    const std::string text = log.Take();
    EXPECT_THAT(text, HasSubstr("PhgLibInit Init Begin"));
    EXPECT_THAT(text, HasSubstr("PtrPhglibInit. ret: 0"));
    EXPECT_THAT(text, HasSubstr("PtrPhglibInit: front camera_param is null"));
    EXPECT_EQ(sendMessage(POSTBOX_ID_VC, POSTBOX_ID_PHG, 0x7FFF, POSTBOX_HEADER_LEN, &probeMsg), POSTBOX_HEADER_LEN);
    controller.StopPhg();
}

// ---- Callbacks ----

class CameraCallbackTest : public ::testing::Test {
protected:
    CameraCallbackTest() {
        testkit::BuildSandboxRoot(root.path());
        probe.rtkCfg() = CRtkCfg::GetInstance();
    }
    CRtkCfg& cfg() { return *CRtkCfg::GetInstance(); }

    testkit::SysRoot root;
    CKorvanRTK controller{std::make_unique<FakeFactory>()};
    ControllerProbe probe{controller};
};

struct RoverCase {
    const char* name;
    unsigned link;
    int corsVrs;
    int pdaCorsVrs;
    int vrson;
};
void PrintTo(const RoverCase& c, std::ostream* os) { *os << c.name; }

class RoverInfoTest : public CameraCallbackTest, public testing::WithParamInterface<RoverCase> {};

TEST_P(RoverInfoTest, LinkAndVrsFlag) {
    cfg().ROVER_LINK = GetParam().link;
    cfg().CORS_RVRS = GetParam().corsVrs;
    cfg().PDACORS_RVRS = GetParam().pdaCorsVrs;
    vc::RoverInfoParam info{};
    info.vrson = 9;
    controller.GetRoverInfoForVc(info);
    EXPECT_EQ(info.roverlink, static_cast<int32_t>(GetParam().link));
    EXPECT_EQ(info.vrson, GetParam().vrson);
}

INSTANTIATE_TEST_SUITE_P(Links, RoverInfoTest,
                         testing::Values(RoverCase{"Link12AlwaysVrs", 12, 0, 0, 1},
                                         RoverCase{"Link11AlwaysVrs", 11, 0, 0, 1},
                                         RoverCase{"Link5NeverVrs", 5, 1, 1, 0}, RoverCase{"Link3CorsVrs2", 3, 2, 0, 1},
                                         RoverCase{"Link3CorsVrsOff", 3, 0, 1, 0},
                                         RoverCase{"Link7PdaCorsVrs", 7, 0, 1, 1},
                                         RoverCase{"Link7PdaCorsVrsOff", 7, 1, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CameraCallbackTest, BaseIsZeroUntilOneArrivesThenReported) {
    vc::RoverInfoParam info{};
    info.baseX = 1;
    info.baseValid = 1;
    controller.GetRoverInfoForVc(info);
    EXPECT_EQ(info.baseX, 0);
    EXPECT_EQ(info.baseY, 0);
    EXPECT_EQ(info.baseZ, 0);
    EXPECT_EQ(info.baseValid, 0);

    probe.receivedBase({{-2148744.25, 4426641.5, 4044655.75}, 1, 3, 1.8f, {0.1f, 0.2f, 0.3f}});
    controller.GetRoverInfoForVc(info);
    EXPECT_EQ(info.baseX, -2148744.25);
    EXPECT_EQ(info.baseY, 4426641.5);
    EXPECT_EQ(info.baseZ, 4044655.75);
    EXPECT_EQ(info.baseValid, 1);
    EXPECT_EQ(info.baseAntType, 3);
    EXPECT_FLOAT_EQ(info.baseAntHeight, 1.8f);
    EXPECT_FLOAT_EQ(info.baseAntPco1, 0.1f);
    EXPECT_FLOAT_EQ(info.baseAntPco3, 0.3f);
}

TEST_F(CameraCallbackTest, TiltIsSwitchedOnForCameraWorkInMemoryOnly) {
    probe.hasTilt() = 1;
    cfg().TILT_ON = 0;
    const std::string fileBefore = testkit::ReadFile(root.at("/data/misc/korvan/rtk.conf"));
    testkit::OutputCapture log(STDOUT_FILENO);
    EXPECT_EQ(controller.ChangeConfigForVc(), 0);
    EXPECT_THAT(log.Take(), HasSubstr("open tilt in camera config"));
    EXPECT_EQ(cfg().TILT_ON, 1);
    EXPECT_EQ(cfg().GetCfg("TILT_ON"), "1");
    EXPECT_EQ(testkit::ReadFile(root.at("/data/misc/korvan/rtk.conf")), fileBefore);
}

TEST_F(CameraCallbackTest, WithoutTiltNothingChanges) {
    probe.hasTilt() = 0;
    cfg().TILT_ON = 0;
    testkit::OutputCapture log(STDOUT_FILENO);
    EXPECT_EQ(controller.ChangeConfigForVc(), 0);
    EXPECT_THAT(log.Take(), Not(HasSubstr("open tilt")));
    EXPECT_EQ(cfg().TILT_ON, 0);
}

TEST_F(CameraCallbackTest, TriggerGoesToTheImuSenderWhenThereIsOne) {
    EXPECT_EQ(controller.SetCameraTrigger(1, 10), 0);
    auto journal = std::make_shared<Journal>();
    probe.imuCmdSender().store(std::make_shared<FakeImuCmdSender>(journal));
    EXPECT_EQ(controller.SetCameraTrigger(1, 10), 110);
}

TEST_F(CameraCallbackTest, ProgramFactoryHandsOutTheBridgeAndTheLibrarysStatics) {
    const auto factory = MakeDeviceFactory();
    EXPECT_NE(factory->CreateVisionBridge(controller), nullptr);
    ASSERT_EQ(factory->VisionStatics(), CameraLibraryStatics());
    EXPECT_FALSE(factory->VisionStatics()->IsVcRecording());  // the library has not started
}

}  // namespace
