// The image path: the frame's camera id and GPS time, the trigger's wall-clock
// time, and the stakeout video's pose time.

#include "camhal/camhal_standin.h"
#include "vc_fixture.h"

namespace {

using testing::HasSubstr;
using vc_test::VcFixture;

class ImageTimeTest : public VcFixture {
protected:
    // adjustImageTime on a trigger at system counter t; the image's GPS time.
    int64_t ImageGpsTime(long long trigger) {
        // The seconds field carries the system counter in microseconds, not seconds, and the
        // microseconds field stays 0. A trigger of 1000000 is therefore one second on the counter.
        timeval capture{static_cast<time_t>(trigger), 0};
        int64_t gps = 0;
        // The last two arguments are the sequence number and the exposure time, which turn up in
        // the log line; the GPS time comes back through the second.
        bridge().adjustImageTime(capture, gps, 7, 5000);
        return gps;
    }
};

// The expected value comes from G = trigger + adjust + 16 400. G is split at the last multiple of
// 100 000, and the part above that edge is halved with the fraction dropped. For
// JustBeforeTheEdge, 1 000 000 + 1 083 599 + 16 400 = 2 099 999, and 99 999 / 2 gives 49 999.
// GpsWeekTime needs 64 bits: G is 345 600 016 400 and half of 16 400 is 8 200.
struct WindowCase {
    const char* name;
    int64_t adjust;
    long long trigger;
    int64_t imageGpsTime;
};
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class ImageWindowTest : public ImageTimeTest, public testing::WithParamInterface<WindowCase> {};

TEST_P(ImageWindowTest, PartBelowTheWindowIsHalved) {
    controller.adjustVal = GetParam().adjust;
    EXPECT_EQ(ImageGpsTime(GetParam().trigger), GetParam().imageGpsTime);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageWindowTest,
                         testing::Values(
                             // G = 1 016 400: 1 000 000 + 16 400 / 2.
                             WindowCase{"Example", 0, 1000000, 1008200},
                             // G = 2 000 000 lies on a window edge.
                             WindowCase{"OnTheEdge", 983600, 1000000, 2000000},
                             // G = 2 099 999: 2 000 000 + 99 999 / 2.
                             WindowCase{"JustBeforeTheEdge", 1083599, 1000000, 2049999},
                             WindowCase{"GpsWeekTime", 345600000000 - 1000000, 1000000, 345600008200}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageTimeTest, CaptureTimeBecomesTheTriggersWallClockTime) {
    // The counter stands at 1500000 and the trigger at 1000000, so the photo is 500 000 us old.
    // Taken off the wall clock, .123456 borrows a second and becomes .623456 of second 1699999999.
    vc_test::g_wallUs = 1700000000123456;
    vc_test::g_counterUs = 1500000;
    timeval capture{1000000, 0};  // triggered 0.5 s ago
    int64_t gps = 0;
    testkit::OutputCapture log(STDOUT_FILENO);
    bridge().adjustImageTime(capture, gps, 9, 4000);
    EXPECT_EQ(capture.tv_sec, 1699999999);
    EXPECT_EQ(capture.tv_usec, 623456);
    // gpstow is in milliseconds: the image time of 1008200 us appears as 1008.
    EXPECT_THAT(log.Take(), HasSubstr("Ready to take photo. sequence=9, gpstow=1008, adjVal=0, photoTrigSysT=1000000, "
                                      "photoTrigGpsT=1000000, curGpsT=1500000, exposeTime=4000"));
}

TEST(ImageTimeWithoutControllerTest, FrameTimesStayAsTheLayerGaveThem) {
    // Without a controller there is no adjustment to ask for, so the counter value is not turned
    // into wall-clock time and gps keeps the 0 it came in with.
    CKorvanVc bridge(nullptr, fake_vc::Table(), vc_test::TestClock());
    timeval capture{1000000, 0};
    int64_t gps = 0;
    bridge.adjustImageTime(capture, gps, 1, 1);
    EXPECT_EQ(capture.tv_sec, 1000000);
    EXPECT_EQ(gps, 0);
}

// The image time is in microseconds and the other times are in milliseconds. Method 0 first takes
// a lag of 100 off the last fusion time, so 5100 is reported as 5000; method 1 reports it as it
// is. The pose is then the earlier of fusion and image time: image 5200 gives 5000, image 4000
// gives 4000. With method 0 and an image just after the fusion time, 5001 against 5000, it goes
// back another 100 to 4900.
struct PoseCase {
    const char* name;
    int method;
    uint32_t lastFusionMs;
    int64_t imageUs;
    int64_t fusion;  // reported
    int64_t pose;
};
void PrintTo(const PoseCase& c, std::ostream* os) { *os << c.name; }

class PoseTimeTest : public ImageTimeTest, public testing::WithParamInterface<PoseCase> {};

TEST_P(PoseTimeTest, VideoInfoCarriesTheTimes) {
    const PoseCase& c = GetParam();
    controller.phgMethod = c.method;
    bridge().SetLastFusionGpstow(c.lastFusionMs);
    // The leading 0 is the hardware index, which has to reach the library as VC_CAMERA_BOTTOM.
    bridge().UpdateVideoInfo({0, 3, c.imageUs});
    // Stops the test here if nothing arrived, since the next line takes the first element.
    ASSERT_EQ(lib().videoInfos.size(), 1U);
    const vc::VcVideoInfoParam& info = lib().videoInfos[0];
    EXPECT_EQ(info.cameraId, vc::VC_CAMERA_BOTTOM);
    EXPECT_EQ(info.imgGpsTowUs, c.imageUs);
    EXPECT_EQ(info.fusionGpsTow, c.fusion);
    EXPECT_EQ(info.posGpsTow, c.pose);
}

INSTANTIATE_TEST_SUITE_P(Cases, PoseTimeTest,
                         testing::Values(
                             // L = 5000 after the lag, P = 5001, P - L = 1: the pose a lag earlier.
                             PoseCase{"CombinedCloseBehind", 0, 5100, 5001000, 5000, 4900},
                             PoseCase{"CombinedFarBehind", 0, 5100, 5200000, 5000, 5000},
                             PoseCase{"CombinedImageBeforeFusion", 0, 5100, 4000000, 5000, 4000},
                             PoseCase{"RawImageAfterFusion", 1, 5100, 5200000, 5100, 5100},
                             PoseCase{"RawImageBeforeFusion", 1, 5100, 5001000, 5100, 5001},
                             PoseCase{"RawNoFusionYet", 1, 0, 5001000, 0, 5001},
                             // No fusion time yet: nothing to lag behind, the image's own time stays.
                             PoseCase{"CombinedNoFusionYet", 0, 0, 5001000, 0, 5001}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageTimeTest, FramesGetTheLibrarysCameraIdAndReachTheVideoOnlyWhileStreaming) {
    CKorvanVc& b = Started();
    uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
    _image_info frame{};
    frame.cameraId = 0;
    frame.data = pixels;
    frame.size = sizeof pixels;
    frame.sequence = 11;
    // Again the counter in the seconds field. With no adjustment, 1000000 gives 1008200, as in the
    // Example case above.
    frame.captureTime.tv_sec = 1000000;
    lib().image(frame);
    ASSERT_EQ(lib().frames.size(), 1U);
    EXPECT_EQ(lib().frames[0].cameraId, static_cast<uint32_t>(vc::VC_CAMERA_BOTTOM));
    EXPECT_EQ(lib().frames[0].gpsTowUs, 1008200);
    // Before a stakeout the frame goes to the library alone: there is no push to the video and no
    // video information.
    EXPECT_EQ(camhal_standin::Pushes(0), 0);
    EXPECT_TRUE(lib().videoInfos.empty());

    controller.devInfo->SetVcCapInfo(624);
    // The bridge has already started and read this variable, so InitCamera has to run again for
    // the "0" to count.
    setenv("CAMERA_ADD_AHEAD", "0", 1);
    b.InitCamera();
    b.SwitchFunc(vc::VC_FUNC_STAKEOUT, {"10.77.0.2", 5601, 5602});
    frame.cameraId = 0;
    // Set afresh because adjustImageTime replaces the capture time with wall-clock time. The new
    // trigger also gives a new GPS time, 2008200, so the push cannot be mistaken for the first
    // frame.
    frame.captureTime.tv_sec = 2000000;
    lib().image(frame);
    ASSERT_EQ(camhal_standin::Pushes(0), 1);
    const auto push = camhal_standin::LastPush(0);
    // The video side keeps the hardware index 0, while the library is told VC_CAMERA_BOTTOM for
    // the same frame.
    EXPECT_EQ(push->source.index, 0);
    EXPECT_EQ(push->source.sequence, 11U);
    EXPECT_EQ(push->source.gpsTowUs, 2008200);
    EXPECT_EQ(push->size, sizeof pixels);
    ASSERT_EQ(lib().videoInfos.size(), 1U);
    EXPECT_EQ(lib().videoInfos[0].cameraId, vc::VC_CAMERA_BOTTOM);

    // Ends the streaming, so the frame that follows must leave the count at 1.
    b.SwitchFunc(vc::VC_FUNC_NONE, {});
    lib().image(frame);
    EXPECT_EQ(camhal_standin::Pushes(0), 1);
}

}  // namespace
