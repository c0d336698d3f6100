/*
 * Tests the plug-in through the adapter's entries, through messages on the ring and as a shared
 * object on disk. The usual path is Init, opening the ring, switching the mode and feeding images
 * or sending requests; the plug-in's worker then acts on its own thread. Tests therefore call
 * Turns or wait for answers before they check what came of it. Key frames are collected in
 * KeyFrameLog by a callback, answers are read as raw bytes, and the standard output and the host's
 * log are searched for the plug-in's lines.
 */
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "logging/logger_helper.h"
#include "plugin_fixture.h"
#include "testkit/run_program.h"
#include "testkit/temp_dir.h"
#include "testkit/wait_until.h"

namespace {

using Bytes = RingPeer::Bytes;
using testkit::OutputCapture;

// A file that cannot be opened reads as an empty string, which lets callers poll for a log not yet
// written or pass over a thread that has just ended.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- Key-frame selection ----

// Images fed at once after the given mode requests, with a memory-transfer
// callback registered.
struct SelectionCase {
    const char* name;
    // Requested in this order before the first image is fed.
    std::vector<unsigned> modes;
    std::vector<uint32_t> times;
    // The ids expected in the callback, which are the times of the chosen images.
    std::vector<unsigned long> keyFrames;
};

// GoogleTest finds this by argument-dependent lookup and prints the case by its name instead of by
// its bytes.
void PrintTo(const SelectionCase& selection, std::ostream* out) { *out << selection.name; }

class SelectionTest : public PluginTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(SelectionTest, KeyFramesAreSpacedBeyond300Ms) {
    Init();
    RingPeer::Open();
    ASSERT_EQ(0, adapter->PtrPhgLibSetMemoryTransferCB(&KeyFrameLog::Collect));
    for (unsigned mode : GetParam().modes) {
        SwitchVision(mode);
    }
    std::vector<FedImage> images;
    for (uint32_t time : GetParam().times) {
        images.emplace_back(time);
        ASSERT_EQ(0, Feed(images.back()));
    }
    // The log may be read only after this, since the worker selects on its own thread. What it
    // returns are the messages received meanwhile.
    const std::vector<RingPeer::Answer> reports = Turns();
    EXPECT_EQ(GetParam().keyFrames, KeyFrameLog::Ids());
    for (const KeyFrameLog::KeyFrame& frame : KeyFrameLog::Taken()) {
        // The expected image is built anew from the id, which works because a FedImage's pixels
        // follow from its time.
        EXPECT_EQ(FedImage(static_cast<uint32_t>(frame.id)).pixels, frame.pixels) << frame.id;
    }
    EXPECT_TRUE(reports.empty()) << "standard reports while selecting";
}

// In the first case 1200 is 200 ms after the key frame 1000 and is dropped, 1301 is 301 ms after
// it and is taken, and 1302 comes 1 ms after that. A key frame at time 0 counts as no key frame,
// so 50 is taken too. A request for mode 2 while in mode 1 changes nothing, so selection goes on
// and 1400 follows 1000.
const SelectionCase kSelectionCases[] = {
    {"spaced", {1}, {1000, 1200, 1301, 1302}, {1000, 1301}},
    {"time_zero_leaves_none", {1}, {0, 50}, {0, 50}},
    {"reports_refused_in_mode_1", {1, 2}, {1000, 1200, 1400}, {1000, 1400}},
    {"mode_0_drops", {0}, {1000, 2000}, {}},
    {"mode_3_drops", {3}, {1000, 2000}, {}},
    {"off_after_on_drops", {1, 0}, {1000}, {}},
};
// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, SelectionTest, ::testing::ValuesIn(kSelectionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PluginTest, WithoutCallbackTheKeyFrameTimeStillAdvances) {
    Init();
    RingPeer::Open();
    SwitchVision(1);
    const FedImage first(1000);
    ASSERT_EQ(0, Feed(first));
    // The image has to be selected before the callback is registered, or it would be handed over
    // after all.
    Turns();
    // With nobody to take it, the key frame is not held.
    EXPECT_EQ(0, adapter->PtrPhgLibMemoryTransferGetType(1000));

    ASSERT_EQ(0, adapter->PtrPhgLibSetMemoryTransferCB(&KeyFrameLog::Collect));
    const FedImage second(1200), third(1301);
    ASSERT_EQ(0, Feed(second));
    ASSERT_EQ(0, Feed(third));
    Turns();
    // 1200 is missing because it lies only 200 ms after 1000: the time of the last key frame moved
    // on although no callback was there. 1301 is 301 ms after it.
    EXPECT_EQ(std::vector<unsigned long>{1301}, KeyFrameLog::Ids());
}

TEST_F(PluginTest, OffThenOnMakesTheNextImageAKeyFrame) {
    Init();
    RingPeer::Open();
    ASSERT_EQ(0, adapter->PtrPhgLibSetMemoryTransferCB(&KeyFrameLog::Collect));
    SwitchVision(1);
    // Only 100 ms apart, so the second becomes a key frame only if switching off has cleared the
    // time of the first.
    const FedImage first(1000), second(1100);
    ASSERT_EQ(0, Feed(first));
    Turns();
    RingPeer::Send(vc::PHG_MSG_VISION_ALGO_SET, RingPeer::BytesOf(vc::PhgSwitchSet_t{0}));
    RingPeer::Send(vc::PHG_MSG_VISION_ALGO_SET, RingPeer::BytesOf(vc::PhgSwitchSet_t{1}));
    // The second image must not be fed before both switches are handled, or it would be measured
    // against the first and dropped.
    Turns();
    ASSERT_EQ(0, Feed(second));
    Turns();
    EXPECT_EQ((std::vector<unsigned long>{1000, 1100}), KeyFrameLog::Ids());
}

// ---- Entries through the adapter ----

TEST_F(PluginTest, HeldKeyFramesAnswerTheGettersUntilFreed) {
    Init();
    RingPeer::Open();
    ASSERT_EQ(0, adapter->PtrPhgLibSetMemoryTransferCB(&KeyFrameLog::Collect));
    SwitchVision(1);
    const FedImage image(604000, 6, 5);
    ASSERT_EQ(0, Feed(image));
    Turns();
    // Only the low 32 bits of an id count, so 604000 + 2^32 names the same key frame.
    for (unsigned long id : {604000ul, 604000ul + (1ul << 32)}) {
        EXPECT_EQ(1, adapter->PtrPhgLibMemoryTransferGetType(id));
        EXPECT_EQ(604000, adapter->PtrPhgLibMemoryTransferGetDataID(id));
        EXPECT_EQ(5, adapter->PtrPhgLibMemoryTransferGetImageHeight(id));
        EXPECT_EQ(6, adapter->PtrPhgLibMemoryTransferGetImageWidth(id));
        EXPECT_EQ(16, adapter->PtrPhgLibMemoryTransferGetOpenCVType(id));
    }
    EXPECT_EQ(0, adapter->PtrPhgLibMemoryTransferGetType(604001));
    // Freed by the longer id, and gone under the short one as well: all five getters answer 0
    // again.
    EXPECT_EQ(0, adapter->PtrPhgLibFreeMemoryTransfer(604000ul + (1ul << 32)));
    EXPECT_EQ(0, adapter->PtrPhgLibMemoryTransferGetType(604000));
    EXPECT_EQ(0, adapter->PtrPhgLibMemoryTransferGetDataID(604000));
    EXPECT_EQ(0, adapter->PtrPhgLibMemoryTransferGetImageHeight(604000));
    EXPECT_EQ(0, adapter->PtrPhgLibMemoryTransferGetImageWidth(604000));
    EXPECT_EQ(0, adapter->PtrPhgLibMemoryTransferGetOpenCVType(604000));
}

TEST_F(PluginTest, BeforeInitEveryEntryIsNeutral) {
    const FedImage image(1000);
    EXPECT_EQ(0, Feed(image));
    EXPECT_EQ(0, adapter->PtrPhgLibMemoryTransferGetType(1000));
    EXPECT_EQ(0, adapter->PtrPhgLibSetMemoryTransferCB(&KeyFrameLog::Collect));
    EXPECT_EQ(0, adapter->PtrPhgLibFreeMemoryTransfer(1000));
    vc::FeatureInfo_t feature{};
    // The same null click is refused with 1 once the plug-in is initialised; before that the
    // estimator is not there to judge it.
    EXPECT_EQ(0, Entry<int(const vc::FeatureUserClick_t*, vc::FeatureInfo_t*)>("PhgLibSetClick")(nullptr, &feature));
}

TEST_F(PluginTest, BadImagesAreRefusedWithOne) {
    Init();
    FedImage image(1000);
    // The size stays valid, so the missing pixels are the only ground for refusing.
    image.record.data = nullptr;
    EXPECT_EQ(1, Feed(image));
    EXPECT_EQ(1, adapter->PtrPhgLibSetImageData(nullptr));
    vc::FeatureInfo_t feature{};
    EXPECT_EQ(1, Entry<int(const vc::FeatureUserClick_t*, vc::FeatureInfo_t*)>("PhgLibSetClick")(nullptr, &feature));
}

TEST_F(PluginTest, TheThirteenEntriesItLacksAnswerMissing) {
    Init();
    double values[400] = {};
    int count = 100;
    CameraParameters camera{};
    ImageGroupInfo_t group{};
    PosRaw_tag position{};
    ImuRawData_tag imu{};
    char version[64] = {};
    // Each call sits in a table with its name, so a failure tells which entry answered something
    // else than the adapter's code for a missing one.
    const std::pair<const char*, std::function<int()>> absent[] = {
        {"LogShutdown", [&] { return adapter->PtrPhgLibLogShutdown(); }},
        {"VerInfo", [&] { return adapter->PtrPhgLibVerInfo(version, sizeof version); }},
        {"SetFrameDataCB", [&] { return adapter->PtrPhgLibSetFrameDataCB(nullptr); }},
        {"EnableVisualOdometer", [&] { return adapter->PtrPhgLibEnableVisualOdometer(1); }},
        {"OpenOldImageGroup", [&] { return adapter->PtrPhgLibOpenOldImageGroup(&group); }},
        {"SetImageGroupInfoCB", [&] { return adapter->PtrPhgLibSetImageGroupInfoCB(nullptr); }},
        {"SetKeyframeFolderPath", [&] { return adapter->PtrPhgLibSetKeyframeFolderPath("/tmp"); }},
        {"CalibCamera", [&] { return adapter->PtrPhgLibCalibCamera("a", "b", "c", &camera); }},
        {"CheckAccuracyApriltags", [&] { return adapter->PtrPhgLibCheckAccuracyApriltags("a", &count, values); }},
        {"GetTargetPose", [&] { return adapter->PtrPhgLibGetTargetPose(1, values, values, values); }},
        {"GetGnssExtrinsics", [&] { return adapter->PtrPhgLibGetGnssExtrinsics(values); }},
        {"SetGnss", [&] { return adapter->PtrPhgLibSetGnss(&position); }},
        {"SetImu", [&] { return adapter->PtrPhgLibSetImu(&imu); }},
    };
    for (const auto& [name, call] : absent) {
        EXPECT_EQ(PHG_RET_NOT_LOADED, call()) << name;
    }
    // The tilt entries it has are accepted and ignored.
    DrCfg_tag cfg{};
    DrHwCfg_tag hw{};
    FusionData_tag fusion{};
    const TiltCalibReq_t request{};
    EXPECT_EQ(0, adapter->PtrPhgLibLogInit("/tmp", 2, 0));
    EXPECT_EQ(0, adapter->PtrPhgLibRegisterCB(nullptr));
    EXPECT_EQ(0, adapter->PtrPhgLibReset());
    EXPECT_EQ(0, adapter->PtrPhgLibUpdateCfg(&cfg));
    EXPECT_EQ(0, adapter->PtrPhgLibSetHwCfg(&hw));
    EXPECT_EQ(0, adapter->PtrPhgLibSetFusionData(&fusion));
    EXPECT_EQ(0, adapter->PtrPhgLibCalibStart(&request, 1, nullptr));
    EXPECT_EQ(0, adapter->PtrPhgLibSetImageInfoCB(nullptr));
}

// The thread names of this process.
std::set<std::string> ThreadNames() {
    // The kernel ends a thread's comm with a newline, which is cut off. Names are kept in a set,
    // so threads that share one appear once.
    std::set<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name = ReadFile(task.path() / "comm");
        names.insert(name.substr(0, name.find('\n')));
    }
    return names;
}

TEST_F(PluginTest, InitAndDestroyStartAndJoinTheWorker) {
    OutputCapture out(STDOUT_FILENO);
    ASSERT_EQ(0, adapter->PtrPhgLibInit(nullptr));
    // Printed by the worker itself, so from here on its thread is known to be running and can be
    // looked up by name.
    ASSERT_TRUE(out.WaitFor("IN FeatureEstimator::run."));
    EXPECT_EQ(1u, ThreadNames().count("PhgAlgoMock"));
    ASSERT_EQ(0, adapter->PtrPhgLibDestroy(nullptr));
    // Destroy joins the worker, so the name is gone as soon as it returns and no waiting is
    // needed.
    EXPECT_EQ(0u, ThreadNames().count("PhgAlgoMock"));
    const std::string text = out.Take();
    size_t at = 0;
    for (const char* line : {"PhgLibInit Init Begin", "PhgLibInit Init End", "PhgLibDestroy Init Begin",
                             "FeatureEstimator::~FeatureEstimator. set quit flag!", "FeatureEstimator Quited!",
                             "FeatureEstimator::~FeatureEstimator. PhgMock exit succ!", "PhgLibDestroy Init End"}) {
        // Each search starts where the last line was found, which checks the order as well as the
        // presence. After a miss, the lines that follow are reported missing too.
        at = text.find(line, at);
        EXPECT_NE(std::string::npos, at) << line << " in order, in:\n" << text;
    }
    EXPECT_EQ(1u, testkit::CountOf(text, "FeatureEstimator::FeatureEstimator. CREATE TASK succ!"));
    // After Destroy the entries are neutral again.
    const FedImage image(1000);
    EXPECT_EQ(0, Feed(image));
}

// ---- The shared object itself ----

TEST(FeaturesimObject, ExportsExactlyItsEntriesAndNeedsNoLoggingLibrary) {
    testkit::TempDir dir;
    ASSERT_EQ(0, testkit::RunProgram({"nm", "-D", "--defined-only", FEATURESIM_PATH}, dir / "nm.txt"));
    std::set<std::string> exported;
    std::istringstream nm(ReadFile(dir / "nm.txt"));
    for (std::string line; std::getline(nm, line);) {
        // The symbol name is the last word of a line of nm.
        exported.insert(line.substr(line.rfind(' ') + 1));
    }
    // The last two have C++ linkage and so appear mangled: PhgLibFree() and
    // PhgLibMockSwitchVision(unsigned int). Comparing whole sets catches an extra export as well
    // as a missing one.
    const std::set<std::string> expected = {"PhgLibInit",
                                            "PhgLibDestroy",
                                            "PhgLibPostboxInit",
                                            "PhgLibLogInit",
                                            "PhgLibRegisterCB",
                                            "PhgLibReset",
                                            "PhgLibUpdateCfg",
                                            "PhgLibSetHwCfg",
                                            "PhgLibSetFusionData",
                                            "PhgLibCalibStart",
                                            "PhgLibSetImageData",
                                            "PhgLibSetImageInfoCB",
                                            "PhgLibSetMemoryTransferCB",
                                            "PhgLibMemoryTransferGetType",
                                            "PhgLibMemoryTransferGetDataID",
                                            "PhgLibMemoryTransferGetImageHeight",
                                            "PhgLibMemoryTransferGetImageWidth",
                                            "PhgLibMemoryTransferGetOpenCVType",
                                            "PhgLibFreeMemoryTransfer",
                                            "PhgLibSetClick",
                                            "PhgLibSetFeatures",
                                            "PhgLibEraseLandmarks",
                                            "PhgLibSetFeatureInfoCB",
                                            "PhgLibSetLandmarkInfoCB",
                                            "PhgLibSetRequestCB",
                                            "PhgLibSetDebugCB",
                                            "_Z10PhgLibFreev",
                                            "_Z22PhgLibMockSwitchVisionj"};
    EXPECT_EQ(expected, exported);

    ASSERT_EQ(0, testkit::RunProgram({"readelf", "-d", FEATURESIM_PATH}, dir / "dynamic.txt"));
    const std::string dynamic = ReadFile(dir / "dynamic.txt");
    // Which other libraries are needed is the linker's business (with
    // --as-needed, gcc's default outside sanitizer builds, it keeps only
    // those whose symbols the object uses); the logging library must not be
    // among them: the plug-in logs through the one its host loaded.
    EXPECT_EQ(std::string::npos, dynamic.find("libtracelog.so")) << dynamic;
}

TEST_F(PluginTest, LinesReachTheHostsVcLog) {
    testkit::TempDir dir;
    // The name has to be the one the plug-in logs under, since that is how its lines find this
    // logger.
    logger_helper vcLog("VC_LOG");
    ASSERT_EQ(1, vcLog.Init((dir / "vc.log").c_str(), 1 << 20, 2, logger_helper::OUT_SYNC, logger_helper::OUT_FILE,
                            logger_helper::OUT_INFO));
    // Lines are flushed as they are written, so they can be found in the file while the logger is
    // still open.
    vcLog.FlushOn(logger_helper::OUT_INFO);
    Init();
    RingPeer::Send(vc::PHG_MSG_VISION_ALGO_SET, RingPeer::BytesOf(vc::PhgSwitchSet_t{1}));
    // The switch is made on the worker's thread some time after the message was sent, hence the
    // polling.
    EXPECT_TRUE(testkit::WaitUntil(
        [&] { return ReadFile(dir / "vc.log").find("Featuresim_SwitchVision:1") != std::string::npos; }));
    vcLog.UnInit();
}

// ---- Answers (the test owns ring [10][11]) ----

vc::FeatureUserClick_t Click(uint32_t time, uint8_t first) {
    vc::FeatureUserClick_t click{};
    click.gpsTowMs = time;
    // Filled with a pattern so that reserved bytes copied into an answer would show up where zeros
    // are expected.
    std::fill(std::begin(click.reserved), std::end(click.reserved), 0xEE);
    for (uint8_t i = 0; i < 16; ++i) {
        click.values[i] = static_cast<uint8_t>(first + i);
    }
    return click;
}

TEST_F(PluginTest, ClicksAnswerNewLandmarksInOrder) {
    Init();
    RingPeer::Open();
    RingPeer::Send(vc::PHG_MSG_USER_CLICK, RingPeer::BytesOf(Click(5000, 1)));
    RingPeer::Send(vc::PHG_MSG_USER_CLICK, RingPeer::BytesOf(Click(6000, 101)));
    const std::vector<RingPeer::Answer> answers = RingPeer::Await(2);
    ASSERT_EQ(2u, answers.size());
    // The first click must come back as landmark 0 at 5000 with the values 1 to 16, the second as
    // landmark 1 at 6000 with 101 to 116.
    for (uint32_t n = 0; n < 2; ++n) {
        vc::FeatureInfo_t expected{};
        expected.gpsTowMs = 5000 + 1000 * n;
        expected.landmarkId = n;
        std::memcpy(expected.values, Click(0, static_cast<uint8_t>(1 + 100 * n)).values, 16);
        EXPECT_EQ(vc::PHG_MSG_USER_CLICK_RSP, answers[n].type);
        // 10 header bytes and the 40 bytes of the feature, the last 16 of them zero.
        EXPECT_EQ(50u, answers[n].total);
        EXPECT_EQ(RingPeer::BytesOf(expected), answers[n].payload) << "click " << n;
    }
}

TEST_F(PluginTest, SetAndEraseAnswerTheirResult) {
    Init();
    RingPeer::Open();
    vc::FeatureInfo_t feature{};
    feature.gpsTowMs = 7000;
    feature.landmarkId = 3;
    RingPeer::Send(vc::PHG_MSG_SET_FEATURE, RingPeer::BytesOf(feature));
    RingPeer::Send(vc::PHG_MSG_ERASE_LANDMARK, RingPeer::BytesOf(uint32_t{3}));
    const std::vector<RingPeer::Answer> answers = RingPeer::Await(2);
    ASSERT_EQ(2u, answers.size());
    EXPECT_EQ(vc::PHG_MSG_SET_FEATURE_RSP, answers[0].type);
    EXPECT_EQ(vc::PHG_MSG_ERASE_LANDMARK_RSP, answers[1].type);
    for (const RingPeer::Answer& answer : answers) {
        // 10 header bytes and a result of four bytes, which is 0.
        EXPECT_EQ(14u, answer.total);
        EXPECT_EQ(Bytes(4, 0), answer.payload);
    }
}

TEST_F(PluginTest, ModeTwoSendsCyclingStandardReports) {
    Init();
    RingPeer::Open();
    RingPeer::Send(vc::PHG_MSG_VISION_ALGO_SET, RingPeer::BytesOf(vc::PhgSwitchSet_t{2}));
    const std::vector<RingPeer::Answer> reports = RingPeer::Await(5);
    // Reports keep coming while mode 2 is on, so there may be more than were awaited.
    ASSERT_GE(reports.size(), 5u);
    // The plug-in's report counter must still be at 0 for this sequence; the fifth value is the
    // first one again.
    const double expected[] = {0.0016, 0.0017, 0.0018, 0.0015, 0.0016};
    for (size_t n = 0; n < 5; ++n) {
        ASSERT_EQ(vc::PHG_MSG_STD_REPORT, reports[n].type);
        ASSERT_EQ(18u, reports[n].total);
        double value = 0;
        std::memcpy(&value, reports[n].payload.data(), sizeof value);
        EXPECT_DOUBLE_EQ(expected[n], value) << "report " << n;
    }
    RingPeer::Send(vc::PHG_MSG_VISION_ALGO_SET, RingPeer::BytesOf(vc::PhgSwitchSet_t{0}));
    // The first call takes in reports sent before mode 0 came into effect, so only the second one
    // has to be empty.
    Turns();
    EXPECT_TRUE(Turns().empty()) << "reports after mode 0";
}

TEST_F(PluginTest, InformationRequestsGoUnansweredInThisSystem) {
    Init();
    RingPeer::Open();
    // The answers come from what the information callbacks were told, and this test tells them
    // nothing, so neither key is found.
    RingPeer::Send(vc::PHG_MSG_INFO_REQ, RingPeer::BytesOf(vc::PhgInfoReq_t{1, 0}));
    RingPeer::Send(vc::PHG_MSG_INFO_REQ, RingPeer::BytesOf(vc::PhgInfoReq_t{0, 5000}));
    // A type without a handler is dropped without an answer.
    RingPeer::Send(99, Bytes(8, 1));
    EXPECT_TRUE(Turns().empty());
}

}  // namespace
