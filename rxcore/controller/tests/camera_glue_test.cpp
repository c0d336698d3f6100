// The controller's camera glue: the algorithm library's start and stop
// around the vision bridge, and the bridge's callbacks into the controller.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "camera/korvan_vc.h"
#include "camhal/camhal_standin.h"
#include "config/device_info_store.h"
#include "config/disk_manager.h"
#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller/vision_adapters.h"
#include "controller_test/controller_probe.h"
#include "controller_test/fake_devices.h"
#include "postbox/postbox.h"
#include "testkit/output_capture.h"
#include "testkit/peer_runner.h"
#include "testkit/photo_link_client.h"
#include "testkit/sandbox_root.h"
#include "testkit/temp_dir.h"
#include "testkit/wait_until.h"
#include "visbridge/vc_host.h"

using namespace controller_test;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

// Records what StartPhg hands the bridge and when.
class JournalingVisionBridge : public FakeVisionBridge {
public:
    // The base class is initialized before the member, so it gets its own copy of the pointer
    // before the move empties the parameter. Both then write to the same journal.
    explicit JournalingVisionBridge(std::shared_ptr<Journal> journal)
        : FakeVisionBridge(journal), journal_(std::move(journal)) {}
    // The options receive a pointer to this object's own array, not a copy of the text. The path
    // can be read only while the bridge lives, which the factory's shared pointer ensures in these
    // tests.
    void InitVcPhgParam(PhgLibInitOptions& options) override {
        journal_->Add("vision InitVcPhgParam");
        options.keyframe_folder_path = keyframePath_;
    }
    void UpdateVcPhgParam(PhgLibInitOptions& options) override {
        journal_->Add("vision UpdateVcPhgParam");
        // The plain copy keeps only the drcfg pointer, so the pointed-to struct is copied
        // separately. The test can then read it after StartPhg has returned, however long the
        // caller keeps its own. A null pointer leaves a zeroed struct.
        updated = options;
        updatedDrCfg = options.drcfg != nullptr ? *options.drcfg : DrCfg_tag{};
    }

    PhgLibInitOptions updated{};
    DrCfg_tag updatedDrCfg{};

private:
    std::shared_ptr<Journal> journal_;
    char keyframePath_[32] = "/oem/record/vision";
};

// Supplies a recognizable tilt configuration, so a test can follow it from here through the
// options into the bridge and the log line.
class DrConfigStatics : public FakeTiltStatics {
public:
    explicit DrConfigStatics(std::shared_ptr<Journal> journal)
        : FakeTiltStatics(journal), journal_(std::move(journal)) {}
    void GetDrConfig(DrCfg_tag* cfg) override {
        journal_->Add("tilt GetDrConfig");
        *cfg = DrCfg_tag{};
        // Fields not set here stay zero, which is why the expected log line has gnsstype=0 and
        // rtktype=0. The 0.125 is exact in binary and is logged as 0.1250.
        cfg->ver = 6;
        cfg->imutype = 5;
        cfg->gyrlsb = 0.125;
    }

private:
    std::shared_ptr<Journal> journal_;
};

// Makes a new journaling bridge on each call and also keeps it in last, so a test can compare the
// controller's bridge with the one handed out.
class BridgeFactory : public FakeFactory {
public:
    // The parameter is copied rather than moved into the first member, because the statics member
    // is built from it afterwards.
    explicit BridgeFactory(std::shared_ptr<Journal> journal) : journal_(journal), statics_(journal) {}
    std::shared_ptr<IVisionBridge> CreateVisionBridge(CKorvanRTK&) override {
        journal_->Add("factory CreateVisionBridge");
        last = std::make_shared<JournalingVisionBridge>(journal_);
        return last;
    }
    // The pointer refers to a member, so the factory keeps ownership and it is valid only as long
    // as the factory is.
    ITiltStatics* TiltStatics() override { return &statics_; }

    std::shared_ptr<JournalingVisionBridge> last;

private:
    std::shared_ptr<Journal> journal_;
    DrConfigStatics statics_;
};

class StartPhgTest : public ::testing::Test {
protected:
    // Environment variables outlast a single test in this process, and other tests here do set a
    // library name. Removing it makes these tests run without a library in any order.
    StartPhgTest() {
        unsetenv("VISION_PHG_LIB_NAME");
        setenv("PHG_OPTION_FILE_PATH", "/oem/phg_option.json", 1);
    }

    testkit::SysRoot root;
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    // A plain pointer for looking inside; the controller declared next takes ownership through its
    // unique_ptr. The journal must be declared before this, and this before the controller, since
    // members are initialized in that order.
    BridgeFactory* factory = new BridgeFactory(journal);
    CKorvanRTK controller{std::unique_ptr<IDeviceFactory>(factory)};
    ControllerProbe probe{controller};
};

// The library's init reports -14 here, yet StartPhg goes on to the postbox step and still returns
// 0.
TEST_F(StartPhgTest, WithoutTheLibraryEveryStepRunsAndTheBridgeIsKept) {
    testkit::OutputCapture log(STDOUT_FILENO);
    EXPECT_EQ(controller.StartPhg(), 0);
    const std::string text = log.Take();
    // The order matters: the tilt configuration has to be fetched before the update call, which
    // receives it through drcfg. ElementsAre also fails on an extra or repeated step.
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
    // Holding the first bridge keeps it alive, so the second cannot be allocated at the same
    // address and the inequality below means something.
    const auto first = factory->last;
    controller.StartPhg();
    EXPECT_EQ(probe.vc().load(), factory->last);
    EXPECT_NE(first, factory->last);
}

// StopPhg runs here with no StartPhg before it, and still returns 0 and logs its line.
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

// The ring is observed from outside: the same send returns 0 before the start and the full header
// length after it.
TEST(StartPhgWithLibraryTest, StartsTheSimulatedLibraryAndItsRing) {
    testkit::SysRoot root;
    setenv("VISION_PHG_LIB_NAME", FEATURESIM_PATH, 1);
    CKorvanRTK controller{std::make_unique<ProgramBridgeFactory>()};
    // A message of the header alone, with no payload, so the accepted length is exactly
    // POSTBOX_HEADER_LEN.
    tagPostboxMsgHeader probeMsg{};
    EXPECT_EQ(sendMessage(POSTBOX_ID_VC, POSTBOX_ID_PHG, 0x7FFF, POSTBOX_HEADER_LEN, &probeMsg), 0);
    testkit::OutputCapture log(STDOUT_FILENO);
    EXPECT_EQ(controller.StartPhg(), 0);
    const std::string text = log.Take();
    EXPECT_THAT(text, HasSubstr("PhgLibInit Init Begin"));
    EXPECT_THAT(text, HasSubstr("PtrPhglibInit. ret: 0"));
    // This test stores no camera calibration, and the library start still reports 0 with the front
    // parameters null.
    EXPECT_THAT(text, HasSubstr("PtrPhglibInit: front camera_param is null"));
    EXPECT_EQ(sendMessage(POSTBOX_ID_VC, POSTBOX_ID_PHG, 0x7FFF, POSTBOX_HEADER_LEN, &probeMsg), POSTBOX_HEADER_LEN);
    controller.StopPhg();
}

// ---- Callbacks ----

class CameraCallbackTest : public ::testing::Test {
protected:
    // The sandbox files are laid out before the configuration singleton is fetched. That singleton
    // is shared by the tests of this process, so each test sets the values it depends on.
    CameraCallbackTest() {
        testkit::BuildSandboxRoot(root.path());
        probe.rtkCfg() = CRtkCfg::GetInstance();
    }
    CRtkCfg& cfg() { return *CRtkCfg::GetInstance(); }

    testkit::SysRoot root;
    CKorvanRTK controller{std::make_unique<FakeFactory>()};
    ControllerProbe probe{controller};
};

// One row of the table: the link and the two VRS settings go in, and vrson is the flag expected
// back.
struct RoverCase {
    const char* name;
    unsigned link;
    int corsVrs;
    int pdaCorsVrs;
    int vrson;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const RoverCase& c, std::ostream* os) { *os << c.name; }

class RoverInfoTest : public CameraCallbackTest, public testing::WithParamInterface<RoverCase> {};

TEST_P(RoverInfoTest, LinkAndVrsFlag) {
    cfg().ROVER_LINK = GetParam().link;
    cfg().CORS_RVRS = GetParam().corsVrs;
    cfg().PDACORS_RVRS = GetParam().pdaCorsVrs;
    vc::RoverInfoParam info{};
    // Neither 0 nor 1, so the check passes only if the callback really wrote the flag, also in the
    // rows that expect 0.
    info.vrson = 9;
    controller.GetRoverInfoForVc(info);
    EXPECT_EQ(info.roverlink, static_cast<int32_t>(GetParam().link));
    EXPECT_EQ(info.vrson, GetParam().vrson);
}

// Links 11 and 12 report VRS with both settings off, and link 5 reports none with both on. Link 3
// follows only CORS_RVRS and link 7 only PDACORS_RVRS; the rows set the other one the opposite way
// to catch a mix-up. A setting of 2 comes out as 1, not 2.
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
    // Stale values put in beforehand: with no base received, the callback must overwrite them with
    // zeros rather than leave the struct alone.
    info.baseX = 1;
    info.baseValid = 1;
    controller.GetRoverInfoForVc(info);
    EXPECT_EQ(info.baseX, 0);
    EXPECT_EQ(info.baseY, 0);
    EXPECT_EQ(info.baseZ, 0);
    EXPECT_EQ(info.baseValid, 0);

    // The coordinates end in .25, .5 and .75, which doubles hold exactly, so they can be compared
    // with EXPECT_EQ. The float antenna values need the tolerant comparison.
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
    // Taken before the call, so that comparing the whole file afterwards shows that nothing was
    // written, while both the field and GetCfg already give the new value.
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

// The same call returns 0 with no sender stored and 110 once there is one, so the result follows
// the sender.
TEST_F(CameraCallbackTest, TriggerGoesToTheImuSenderWhenThereIsOne) {
    EXPECT_EQ(controller.SetCameraTrigger(1, 10), 0);
    auto journal = std::make_shared<Journal>();
    probe.imuCmdSender().store(std::make_shared<FakeImuCmdSender>(journal));
    EXPECT_EQ(controller.SetCameraTrigger(1, 10), 110);
}

TEST_F(CameraCallbackTest, ProgramFactoryHandsOutTheBridgeAndTheLibrarysStatics) {
    const auto factory = MakeDeviceFactory();
    EXPECT_NE(factory->CreateVisionBridge(controller), nullptr);
    // An assertion rather than an expectation, because the next line dereferences the pointer.
    ASSERT_EQ(factory->VisionStatics(), CameraLibraryStatics());
    EXPECT_FALSE(factory->VisionStatics()->IsVcRecording());  // the library has not started
}

}  // namespace

// ---- A photo survey through the whole camera road ----
//
// The controller starts the simulated algorithm library and the program's
// vision bridge over the camera library and the camera hardware layer
// stand-in; a field book on the vision link (loopback) starts a survey,
// switches the camera on and key frames on and off, and ends the function.

namespace survey {

using Bytes = std::vector<uint8_t>;

// Packs each value as four bytes, lowest byte first, the form the link messages below are sent in.
// For example 10 becomes 0A 00 00 00, and three values make a 12-byte payload.
Bytes U32s(std::initializer_list<uint32_t> values) {
    Bytes bytes;
    for (const uint32_t value : values) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<uint8_t>(value >> shift));
        }
    }
    return bytes;
}

// The key-frame files below a folder: name -> bytes.
std::map<std::string, Bytes> KeyFrameFiles(const std::filesystem::path& folder, const std::string& suffix) {
    // With the error_code overloads a folder that does not exist yet gives the end iterator
    // instead of an exception. The result is then an empty map, which lets a test poll before the
    // first key frame is there.
    std::map<std::string, Bytes> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file() && it->path().extension() == suffix) {
            const std::string text = testkit::ReadFile(it->path());
            // The key is the bare file name, so files of the same name in different subfolders
            // would share one entry, the later one winning.
            files[it->path().filename().string()] = Bytes(text.begin(), text.end());
        }
    }
    return files;
}

// atol stops at the first character that is not a digit, so "345600300_12.jpg" gives 345600300.
long TowOf(const std::string& name) { return std::atol(name.c_str()); }
// The sequence in "<tow>_<seq>.jpg".
uint32_t SequenceOf(const std::string& name) {
    // Starts just after the underscore, so "345600300_12.jpg" gives 12. Without an underscore,
    // npos + 1 wraps to 0 and the leading number would be returned, so callers check for the
    // underscore first.
    return static_cast<uint32_t>(std::atol(name.c_str() + name.find('_') + 1));
}

// The stand-in's frame of that sequence in the capture's blue-green-red
// conversion, done here with OpenCV directly.
Bytes ConvertedFrame(uint32_t sequence) {
    // NV12 is 400 rows of brightness followed by 200 rows of interleaved colour, hence the 600
    // rows of 640 bytes below. The Mat only wraps this buffer, so it must live until the
    // conversion is done. The result is 640 x 400 x 3 = 768000 bytes.
    std::vector<uint8_t> nv12 = camhal_standin::FrameBytes({}, 640, 400, sequence);
    cv::Mat bgr;
    cv::cvtColor(cv::Mat(600, 640, CV_8UC1, nv12.data()), bgr, cv::COLOR_YUV2BGR_NV12);
    return Bytes(bgr.data, bgr.data + bgr.total() * bgr.elemSize());
}

}  // namespace survey

// Sets up the whole environment in the constructor, before any test calls StartPhg: sandbox,
// working directory, link port, library name, survey size and calibration.
class PhotoSurveyTest : public ::testing::Test {
protected:
    PhotoSurveyTest() {
        testkit::SandboxIdentity unit;
        unit.partNumber = "624-00A1175";  // survey camera, bottom and front stakeout cameras
        testkit::BuildSandboxRoot(root.path(), unit);
        // As the program does before the camera library starts: its relative
        // file names resolve there.
        std::filesystem::current_path(root.at("/data/misc/korvan"));
        // A port found free at run time avoids clashing with whatever else is listening on the
        // machine.
        port = testkit::FreeTcpPort();
        setenv("VC_LINK_LISTEN", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
        setenv("VISION_PHG_LIB_NAME", FEATURESIM_PATH, 1);
        // The 640 by 400 size set here is repeated in the addCamera check, in ConvertedFrame and
        // in the image size checks; change them together.
        setenv("CAMERA_SURV_WIDTH", "640", 1);
        setenv("CAMERA_SURV_HEIGHT", "400", 1);
        setenv("VISION_KEY_FRAME_TO_HB_INTERVAL", "0", 1);
        probe.rtkCfg() = CRtkCfg::GetInstance();
        CDiskManager::Init();  // the record quota the library asks about
        // Both cameras calibrated: an identity transformation.
        auto deviceInfo = std::make_shared<CDeviceInfoStore>();
        constexpr double kIntrinsics[4] = {500, 500, 320, 200};
        constexpr double kDistortion[5] = {};
        constexpr double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        // The last argument is the number of values and must match the array: 4, 5 and 16.
        for (const DevCamera_t camera : {DEV_CAMERA_FRONT, DEV_CAMERA_BOTTOM}) {
            deviceInfo->UpdateVisionPara(camera, VISION_PARA_INTRINSICS, kIntrinsics, 4);
            deviceInfo->UpdateVisionPara(camera, VISION_PARA_DISTORTION, kDistortion, 5);
            deviceInfo->UpdateVisionPara(camera, VISION_PARA_EXTRINSICS, kIdentity, 16);
        }
        // Stored only once it is filled, so the controller never sees a half-calibrated store.
        probe.deviceInfo().store(deviceInfo);
    }
    // Undoes the setup in dependency order: the camera stops while the library is still loaded,
    // then the library, then the disk manager. The working directory leaves the sandbox before
    // root is destroyed. The bridge is null if a test ended before StartPhg set it.
    ~PhotoSurveyTest() override {
        if (const auto vc = probe.vc().load()) {
            vc->StopCamera();
        }
        controller.StopPhg();
        CDiskManager::UnInit();
        std::filesystem::current_path(startDir);
    }

    // Member initializers run before the constructor body, so this records the directory from
    // before the body changes it.
    const std::filesystem::path startDir = std::filesystem::current_path();

    testkit::SysRoot root;
    int port = 0;
    CKorvanRTK controller{std::make_unique<ProgramBridgeFactory>()};
    ControllerProbe probe{controller};
    testkit::PhotoLinkClient client;
};

TEST_F(PhotoSurveyTest, KeyFramesReachTheProjectAndTheFieldBook) {
    ASSERT_EQ(controller.StartPhg(), 0);
    const auto vc = probe.vc().load();
    ASSERT_NE(vc, nullptr);
    ASSERT_EQ(vc->InitCamera(), 0);
    // Connecting is retried, as the listener may not accept at the first try.
    ASSERT_TRUE(testkit::WaitUntil([&] { return client.Connect(static_cast<uint16_t>(port)); }));

    // Hello and survey start: the front camera at the survey size and rate.
    camhal_standin::ClearCalls();
    ASSERT_TRUE(client.SendInit(2, 1));
    ASSERT_TRUE(client.NextOfType(3));
    // The camera is opened asynchronously to the client's message, so the recorded call is polled
    // for. The calls were cleared beforehand, so the check below can demand exactly one addCamera.
    ASSERT_TRUE(testkit::WaitUntil([] { return !camhal_standin::CallsOf("addCamera").empty(); }));
    EXPECT_THAT(camhal_standin::CallsOf("addCamera"),
                ElementsAre("addCamera(index=1, flags=0x1, fps=10..10, streams=1, 640x400, mode=0)"));

    // Camera on: capture starts and frames flow.
    ASSERT_TRUE(client.Send(3, survey::U32s({1, 10, 1})));
    ASSERT_TRUE(testkit::WaitUntil([] { return camhal_standin::Delivered(1) > 3; }));
    EXPECT_THAT(camhal_standin::CallsOf("requestCapture"), testing::Contains("requestCapture(1, 0, -1)"));

    // Key frames on: a new project fills with key frames, each photo also
    // sent to the field book.
    ASSERT_TRUE(client.Send(100, survey::U32s({0, 1})));
    const std::filesystem::path keyFrames = CKorvanVc::GetVcKeyframePath();
    // Waits for as many key frames as the loop below collects photos.
    ASSERT_TRUE(testkit::WaitUntil([&] { return survey::KeyFrameFiles(keyFrames, ".jpg").size() >= 3; },
                                   std::chrono::seconds(30)));
    std::vector<testkit::PhotoLinkClient::File> photos;
    for (int i = 0; i < 3; ++i) {
        auto photo = client.NextFile();
        ASSERT_TRUE(photo) << "photo " << i;
        photos.push_back(std::move(*photo));
    }

    // Key frames off: no new key frames.
    ASSERT_TRUE(client.Send(100, survey::U32s({0, 0})));
    // Lets key frames already under way reach the disk before the snapshot. With at least 300 ms
    // between frames, the 1000 ms wait that follows leaves room for about three more if they were
    // still being made.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto jpgs = survey::KeyFrameFiles(keyFrames, ".jpg");
    const auto bins = survey::KeyFrameFiles(keyFrames, ".bin");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(survey::KeyFrameFiles(keyFrames, ".jpg").size(), jpgs.size());

    // <tow>.bin and <tow>_<seq>.jpg pairs, at least 300 ms apart.
    long previous = -1;
    // The map runs in text order of the names, which is time order as long as the tow values have
    // the same number of digits. The -1 marks the first file, which has no predecessor to compare
    // with.
    for (const auto& [name, bytes] : jpgs) {
        const long tow = survey::TowOf(name);
        ASSERT_NE(name.find('_'), std::string::npos) << name;
        const auto bin = bins.find(std::to_string(tow) + ".bin");
        ASSERT_NE(bin, bins.end()) << name;
        // The sequence in the name is enough to rebuild the exact frame, so the .bin is compared
        // byte for byte. EXPECT_TRUE around the comparison keeps a failure from printing both
        // large buffers.
        EXPECT_TRUE(bin->second == survey::ConvertedFrame(survey::SequenceOf(name))) << name;
        if (previous >= 0) {
            EXPECT_GE(tow - previous, 300) << name;
        }
        previous = tow;
        // imdecode returns an empty image when the data cannot be decoded, so the size checks also
        // catch a broken file.
        const cv::Mat image = cv::imdecode(bytes, cv::IMREAD_COLOR);
        EXPECT_EQ(image.cols, 640) << name;
        EXPECT_EQ(image.rows, 400) << name;
    }
    // Each photo the field book put together is one of the key frames' .jpg.
    for (const auto& photo : photos) {
        // Matched by content, not by name. The snapshot was taken after these photos arrived, so
        // it should hold every one of them.
        const auto match = std::ranges::find_if(jpgs, [&](const auto& file) { return file.second == photo.data; });
        EXPECT_NE(match, jpgs.end()) << photo.name;
        const cv::Mat image = cv::imdecode(photo.data, cv::IMREAD_COLOR);
        EXPECT_EQ(image.cols, 640) << photo.name;
        EXPECT_EQ(image.rows, 400) << photo.name;
    }

    // Camera off ends the function: the cameras go.
    camhal_standin::ClearCalls();
    ASSERT_TRUE(client.Send(3, survey::U32s({0, 0, 1})));
    EXPECT_TRUE(testkit::WaitUntil([] { return !camhal_standin::CallsOf("delAllCamera").empty(); }));
    // The library stops (the fixture) while the switch-off may still run.
}
