/*
 * Feeds made-up camera frames and video times to the survey and stakeout capture tasks and checks
 * where the results go. A survey frame is converted to a message and then handed on to the field
 * book, the raw log or the plug-in, depending on switches held in the model. A stakeout video time
 * becomes a pose message instead. The recorder, the plug-in fake, the model's counters and the
 * captured log together show which way was taken; the model's settings have to be made before the
 * frame is handed in.
 */
#include "capture/task_capture.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "camhal/camhal_standin.h"
#include "capture/frame_msg.h"
#include "frame_fixture.h"
#include "model_fixture.h"
#include "recording_tasks.h"
#include "testkit/output_capture.h"
#include "testkit/wait_until.h"
#include "wire_bytes.h"

namespace {

using camhal_standin::FrameFormat;
using testkit::CountOf;
using testkit::OutputCapture;
using testkit::WaitUntil;
using Bytes = std::vector<uint8_t>;

// Copies the head out of the byte buffer, which avoids reading it through a cast pointer.
vc::FrameMsgHead HeadOf(const vc::CCameraMsg& msg) {
    vc::FrameMsgHead head{};
    std::memcpy(&head, msg.GetDataAddr(), sizeof head);
    return head;
}

// The matrix borrows the message's memory, so the message has to outlive it.
cv::Mat PixelsOf(const vc::CCameraMsg& msg) {
    const vc::FrameMsgHead head = HeadOf(msg);
    return cv::Mat(static_cast<int>(head.height), static_cast<int>(head.width), CV_8UC3,
                   vc::FramePixels(msg.GetDataAddr()));
}

// Size and type come first because comparing unlike matrices throws. countNonZero takes one
// channel only, so the three channels are laid side by side by reshape(1).
bool SamePixels(const cv::Mat& expected, const cv::Mat& actual) {
    return expected.size() == actual.size() && expected.type() == actual.type() &&
           cv::countNonZero(expected.reshape(1) != actual.reshape(1)) == 0;
}

// A survey run: the front camera in use and on, thumbnails of every frame.
class CaptureTest : public ModelTest {
protected:
    CaptureTest() {
        // Set ahead of InitCameraParams, which takes the ratio over into the model; a later change
        // needs another InitCameraParams.
        setenv("VISION_CAMERA_REPORT_PHOTO_SAMPLE_RATIO", "1", 1);
        OutputCapture quiet(STDOUT_FILENO);
        model->InitCameraParams();
        vc::CCameraModel::SetFuncCap(0, 1);
        model->SetVcFunc(vc::VC_FUNC_SURVEY);
        model->SetCameraParas(1, 10, vc::VC_CAMERA_FRONT, false);
        model->SetPicUploadSwitch(1);
    }

    void StartRawLog(vc::VcCameraId camera) {
        const vc::CameraRawLogSet set{1, 1, 0.001f, static_cast<uint32_t>(camera)};
        model->SetRawLogSwitchParas(&set, sizeof set);
        model->SetRawRecording(true);
    }

    // Declared before the task that holds its address, so it is built first and destroyed last.
    RecordingTasks tasks;
    vc::CTaskCaptureSurv capture{&tasks, model};
};

// ---- Conversion, from the stand-in's capture threads ----

struct FormatCase {
    const char* name;
    FrameFormat format;
    int code;        // OpenCV conversion code the frame needs, -1 for 10-bit raw
    int rotateCode;  // -1: none
};

// Lets googletest print the case name in its messages instead of the raw bytes of the struct.
void PrintTo(const FormatCase& formatCase, std::ostream* out) { *out << formatCase.name; }

// The pixels a frame message must carry, converted here from the same bytes.
cv::Mat Expected(const FormatCase& formatCase, const Bytes& bytes, int width, int height) {
    cv::Mat converted;
    if (formatCase.code < 0) {
        // Raw frames have two bytes per pixel, 48 * 32 * 2 = 3072 here. They go through the same
        // converter class as a reference, so these cases check the task's handling around the
        // converter and not its arithmetic.
        vc::CImageConvert().convertAndCorrectImage(cv::Mat(height, width, CV_16UC1, const_cast<uint8_t*>(bytes.data())),
                                                   converted);
    } else {
        // These layouts hold a full plane of brightness and half as many chroma bytes, hence
        // height * 3 / 2 rows: 32 becomes 48 rows of 48 bytes. The const_cast only satisfies the
        // constructor; the source is just read.
        cv::cvtColor(cv::Mat(height * 3 / 2, width, CV_8UC1, const_cast<uint8_t*>(bytes.data())), converted,
                     formatCase.code);
    }
    if (formatCase.rotateCode >= 0) {
        cv::rotate(converted, converted, formatCase.rotateCode);
    }
    return converted;
}

class CaptureFormats : public CaptureTest, public testing::WithParamInterface<FormatCase> {
protected:
    // Runs before the base class's capture and tasks are destroyed, so the camera adapter is shut
    // down while the objects its callback uses still exist.
    ~CaptureFormats() override { CCameraAdapter::destroy(); }
};

TEST_P(CaptureFormats, FramesFromTheCameraThreadBecomeFrameMessages) {
    constexpr int kWidth = 48;
    constexpr int kHeight = 32;
    const FormatCase& formatCase = GetParam();
    // The format must be set before the capture is requested, since the frames are made from it.
    camhal_standin::SetFrameFormat(1, formatCase.format);
    camhal_standin::ClearCalls();
    // The host's part: its camera numbering and the image GPS time.
    CCameraAdapter::setCameraImageCallbackFunc([this](_image_info& frame) {
        frame.cameraId = frame.cameraId == 1 ? vc::VC_CAMERA_FRONT : vc::VC_CAMERA_BOTTOM;
        frame.gpsTowUs = GpsTowUs(frame.sequence);
        capture.HandleRawData(frame);
    });
    OutputCapture quiet(STDOUT_FILENO);
    const int added = CCameraAdapter::addCamera(CaptureConfig(1, kWidth, kHeight));
    CCameraAdapter::requestCapture(1, TRIGGER_TYPE_DEFAULT, 3);
    const bool delivered = WaitUntil([&] { return tasks.Hb().size() == 3; });
    quiet.Take();
    ASSERT_EQ(0, added);
    ASSERT_TRUE(delivered);
    EXPECT_EQ((std::vector<std::string>{"setCameraImageCallbackFunc(set)",
                                        "addCamera(index=1, flags=0x1, fps=100..100, streams=1, 48x32, mode=0)",
                                        "requestCapture(1, 0, 3)"}),
              camhal_standin::Calls());

    // Rotations 1 and 3 are quarter turns and swap the sides, 48x32 to 32x48; 0 and 2 keep them.
    const bool turned = formatCase.format.rotation % 2 == 1;
    for (uint32_t sequence = 0; sequence < 3; ++sequence) {
        const vc::CCameraMsg& msg = *tasks.Hb()[sequence];
        const vc::FrameMsgHead head = HeadOf(msg);
        const uint32_t pixelBytes = kWidth * kHeight * 3;
        EXPECT_EQ(vc::CAMERA_MSG_FRAME, msg.CameraMsgType());
        // The pixels take 48 * 32 * 3 = 4608 bytes, with 152 in front and a foot of 8 behind. That
        // makes 4768, and Size() is one more, 4769.
        EXPECT_EQ(static_cast<int>(pixelBytes) + 161, msg.Size());
        EXPECT_EQ(vc::VC_FRAME_HEAD_MAGIC, head.magic);
        EXPECT_EQ(turned ? kHeight : kWidth, static_cast<int>(head.width));
        EXPECT_EQ(turned ? kWidth : kHeight, static_cast<int>(head.height));
        // 16 is OpenCV's CV_8UC3, the type PixelsOf assumes.
        EXPECT_EQ(16u, head.type);
        EXPECT_EQ(sequence, head.sequence);
        EXPECT_EQ(pixelBytes, head.size);
        EXPECT_EQ(kFirstTowMs + 100 * sequence, head.gpsTowMs);
        EXPECT_GT(head.seconds, 0);
        // The bytes from 48 up to the pixels at 152 must be zero and not leftovers of the buffer.
        EXPECT_EQ(Bytes(104, 0), Bytes(msg.GetDataAddr() + 48, msg.GetDataAddr() + 152));
        uint32_t foot[2];
        std::memcpy(foot, msg.GetDataAddr() + 152 + pixelBytes, sizeof foot);
        EXPECT_EQ(vc::VC_FILE_FOOT_END, foot[0]) << "the foot stands right behind the pixels";
        EXPECT_EQ(0u, foot[1]);
        // The source bytes are generated again for each sequence number, so a frame mixed up with
        // its neighbour would show in the pixels.
        const Bytes bytes = camhal_standin::FrameBytes(formatCase.format, kWidth, kHeight, sequence);
        EXPECT_TRUE(SamePixels(Expected(formatCase, bytes, kWidth, kHeight), PixelsOf(msg))) << sequence;
    }
    EXPECT_EQ(3u, model->Counters().survFrames.load());
    EXPECT_EQ(2u, model->Counters().lastSequence.load());
}

// The fifth value changes the frame's length by that many bytes; 0 keeps it whole, and the cases
// of bad frames use 1 and -1.
constexpr FrameFormat Format(uint32_t format, uint32_t colorOrder, uint32_t uvOrder, uint32_t rotation) {
    return FrameFormat{format, colorOrder, uvOrder, rotation, 0, 5000};
}

// Codes 90 to 93 are OpenCV's NV12 and NV21 conversions, 98 and 99 those for YV12. Colour order 1
// means BGR, 0 and 2 mean RGB. Frame rotations 1, 2 and 3 match the cv::rotate codes 0, 1 and 2,
// one lower, so passing the rotation on unchanged would turn the picture wrongly.
INSTANTIATE_TEST_SUITE_P(CTaskCaptureSurv, CaptureFormats,
                         testing::Values(FormatCase{"Nv12Bgr", Format(0, 1, 0, 0), 91, -1},
                                         FormatCase{"Nv21Bgr", Format(0, 1, 1, 0), 93, -1},
                                         FormatCase{"Nv12Rgb", Format(0, 0, 0, 0), 90, -1},
                                         FormatCase{"Nv21Rgb", Format(0, 2, 1, 0), 92, -1},
                                         FormatCase{"Yv12Bgr", Format(1, 1, 0, 0), 99, -1},
                                         FormatCase{"Yv12Rgb", Format(1, 0, 1, 0), 98, -1},
                                         FormatCase{"Raw10", Format(2, 0, 0, 0), -1, -1},
                                         FormatCase{"Nv12Clockwise", Format(0, 1, 0, 1), 91, 0},
                                         FormatCase{"Nv21HalfTurn", Format(0, 1, 1, 2), 93, 1},
                                         FormatCase{"Raw10CounterClockwise", Format(2, 1, 0, 3), -1, 2}),
                         [](const testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// The head must give the sides after the turn, while the size stays 1920 * 1080 * 3 = 6220800
// bytes.
TEST_F(CaptureTest, AFullHdFrameTurnedClockwiseIsTallInItsHead) {
    Frame frame = MakeFrame(Format(0, 1, 0, 1), 1920, 1080, 0);
    OutputCapture quiet(STDOUT_FILENO);
    capture.HandleRawData(frame.info);
    ASSERT_EQ(1u, tasks.Hb().size());
    const vc::FrameMsgHead head = HeadOf(*tasks.Hb()[0]);
    EXPECT_EQ(1080u, head.width);
    EXPECT_EQ(1920u, head.height);
    EXPECT_EQ(1920u * 1080 * 3, head.size);
}

// ---- Routing ----

TEST_F(CaptureTest, AFrameForTheLibraryIsKeptInTheFeedAndLentAsItsRecordSays) {
    setenv("VISION_CAMERA_REPORT_PHOTO_SAMPLE_RATIO", "0", 1);
    OutputCapture quiet(STDOUT_FILENO);
    // Reads the ratio again, as the fixture has already loaded 1.
    model->InitCameraParams();
    Frame frame = MakeFrame(Format(0, 1, 0, 0), 16, 8, 4);
    capture.HandleRawData(frame.info);
    EXPECT_TRUE(tasks.Hb().empty()) << "frame 4 is no thumbnail at ratio 0";
    EXPECT_TRUE(tasks.RawLog().empty());

    ASSERT_EQ(1, fake.Calls("SetImageData"));
    const auto image = fake.ArgAs<ImageData_t>("SetImageData", 0, 0);
    // Sequence 4 at 100 ms per frame lies 400 ms after the first one.
    EXPECT_EQ(static_cast<uint64_t>(kFirstTowMs + 400), image.time_ms);
    EXPECT_EQ(16u, image.width);
    EXPECT_EQ(8u, image.height);
    EXPECT_EQ(16u, image.type);
    const auto photo = model->RemoveCameraMsgFromFeedMapByGpstow(kFirstTowMs + 400);
    ASSERT_TRUE(photo) << "kept under its GPS time";
    // The plug-in gets a pointer into the message, which is why the feed has to hold on to the
    // message after the call.
    EXPECT_EQ(vc::FramePixels(photo->GetDataAddr()), image.data) << "lent, not copied";
    // The fake records the struct followed by the pixels it points to, 16 * 8 * 3 = 384 bytes
    // here.
    const Bytes received = *fake.Arg("SetImageData", 0, 0);
    EXPECT_EQ(Bytes(photo->GetDataAddr() + 152, photo->GetDataAddr() + 152 + 16 * 8 * 3),
              Bytes(received.begin() + sizeof(ImageData_t), received.end()));
}

struct RouteRow {
    const char* what;
    vc::VcCameraId frameCamera;
    bool thumbnails;
    int rawLogCamera;  // 0: no raw image log
    bool uploaded;
    bool toLibrary;
    bool toRawLog;
};

// Once a raw log is recording, the plug-in gets no frames. A frame of the logged camera goes to
// both the log and the upload, even with thumbnails off or the other camera in use; a frame of
// another camera goes nowhere.
constexpr RouteRow kRoutes[] = {
    {"thumbnails on, no raw log", vc::VC_CAMERA_FRONT, true, 0, true, true, false},
    {"a raw log of this camera", vc::VC_CAMERA_FRONT, true, vc::VC_CAMERA_FRONT, true, false, true},
    {"due only for the raw log while it records", vc::VC_CAMERA_FRONT, false, vc::VC_CAMERA_FRONT, true, false, true},
    {"a thumbnail while the raw log records the other camera", vc::VC_CAMERA_FRONT, true, vc::VC_CAMERA_BOTTOM, false,
     false, false},
    {"the logged camera while the other is in use", vc::VC_CAMERA_BOTTOM, false, vc::VC_CAMERA_BOTTOM, true, false,
     true},
};

TEST_F(CaptureTest, FramesGoToTheirConsumersAsThePartRoutesThem) {
    OutputCapture quiet(STDOUT_FILENO);
    for (const RouteRow& row : kRoutes) {
        // A new recorder and task for each row keep the counts at 0 or 1; the model is shared, so
        // its switches are set again each time.
        RecordingTasks recorder;
        vc::CTaskCaptureSurv task(&recorder, model);
        fake.ClearCalls();
        model->SetPicUploadSwitch(row.thumbnails ? 1 : 0);
        const vc::CameraRawLogSet set{row.rawLogCamera != 0 ? 1u : 0u, 1, 0.001f,
                                      static_cast<uint32_t>(row.rawLogCamera)};
        model->SetRawLogSwitchParas(&set, sizeof set);
        model->SetRawRecording(row.rawLogCamera != 0);
        Frame frame = MakeFrame(Format(0, 1, 0, 0), 16, 8, 2, row.frameCamera);
        task.HandleRawData(frame.info);
        EXPECT_EQ(row.uploaded, recorder.Hb().size() == 1) << row.what;
        EXPECT_EQ(row.toLibrary, fake.Calls("SetImageData") == 1) << row.what;
        EXPECT_EQ(row.toRawLog, recorder.RawLog().size() == 1) << row.what;
        if (row.uploaded && row.toRawLog) {
            EXPECT_EQ(recorder.Hb()[0], recorder.RawLog()[0]) << "one message, shared";
        }
    }
    // The model's counter runs on over the rows, and three of them reach the raw log.
    EXPECT_EQ(3u, model->Counters().rawLogFrames.load());
}

// With uploads off and sequence 1, no consumer is due. The frame still counts as received, so the
// counter cannot be used to tell delivered frames.
TEST_F(CaptureTest, AFrameNobodyWantsIsNotConverted) {
    model->SetPicUploadSwitch(0);
    Frame frame = MakeFrame(Format(0, 1, 0, 0), 16, 8, 1);
    OutputCapture log(STDOUT_FILENO);
    capture.HandleRawData(frame.info);
    EXPECT_NE(std::string::npos, log.Take().find("not send to anyone, return"));
    EXPECT_EQ(1u, model->Counters().survFrames.load()) << "counted all the same";
    EXPECT_EQ(0, fake.Calls("SetImageData"));
}

// A thumbnail is due, so the frame passes the early exit for unwanted frames and is stopped by the
// later check of the camera switch.
TEST_F(CaptureTest, WithTheCameraOffAFrameIsDroppedAfterConverting) {
    model->SetCameraParas(0, 10, vc::VC_CAMERA_FRONT, false);
    Frame frame = MakeFrame(Format(0, 1, 0, 0), 16, 8, 0);
    OutputCapture log(STDOUT_FILENO);
    capture.HandleRawData(frame.info);
    EXPECT_NE(std::string::npos, log.Take().find("HandleRawData return, camera off"));
    EXPECT_TRUE(tasks.Hb().empty());
    EXPECT_EQ(0, fake.Calls("SetImageData"));
}

struct BadFrame {
    const char* what;
    FrameFormat format;
    const char* log;
};

TEST_F(CaptureTest, FramesThatCannotBeConvertedAreDroppedWithALog) {
    // A 16x8 raw frame needs exactly 16 * 8 * 2 = 256 bytes, so 257 is refused just like 255. The
    // YUV frames need 16 * 8 * 3 / 2 = 192, so 191 is one short.
    const BadFrame rows[] = {
        {"10-bit frame one byte long", FrameFormat{2, 1, 0, 0, 1, 0}, "raw 10 with 10 bit not support"},
        {"10-bit frame one byte short", FrameFormat{2, 1, 0, 0, -1, 0}, "raw 10 with 10 bit not support"},
        {"NV12 one byte short", FrameFormat{0, 1, 0, 0, -1, 0}, "yuv frame 16x8 of 191 bytes not supported"},
        {"YV12 one byte short", FrameFormat{1, 1, 0, 0, -1, 0}, "yuv frame 16x8 of 191 bytes not supported"},
        {"unknown chroma order", FrameFormat{0, 1, 2, 0, 0, 0}, "chroma order 2 not supported"},
        {"unknown pixel format", FrameFormat{3, 1, 0, 0, 0, 0}, "pixel format 3 not supported"},
        {"unknown rotation", FrameFormat{0, 1, 0, 4, 0, 0}, "rotation 4 not supported"},
    };
    for (const BadFrame& row : rows) {
        Frame frame = MakeFrame(row.format, 16, 8, 0);
        OutputCapture log(STDOUT_FILENO);
        capture.HandleRawData(frame.info);
        EXPECT_NE(std::string::npos, log.Take().find(row.log)) << row.what;
    }
    Frame odd = MakeFrame(Format(0, 1, 0, 0), 16, 8, 0);
    // The buffer still has the 192 bytes of eight rows, but seven would need 168 and cannot be
    // halved for the chroma rows, so the frame is refused.
    odd.info.height = 7;
    OutputCapture log(STDOUT_FILENO);
    capture.HandleRawData(odd.info);
    EXPECT_NE(std::string::npos, log.Take().find("yuv frame 16x7 of 192 bytes not supported"));
    Frame empty = MakeFrame(Format(0, 1, 0, 0), 16, 8, 0);
    empty.info.size = 0;
    capture.HandleRawData(empty.info);
    EXPECT_TRUE(tasks.Hb().empty());
    EXPECT_EQ(0, fake.Calls("SetImageData"));
    // Seven table rows and the odd height make 8; the count is taken before the format checks but
    // after the one for an empty frame.
    EXPECT_EQ(8u, model->Counters().survFrames.load()) << "the empty frame is not even counted";
}

TEST_F(CaptureTest, SurveyIgnoresVideoTimes) {
    OutputCapture log(STDOUT_FILENO);
    capture.HandleVideoInfo(vc::VcVideoInfoParam{1, 5001000, 5100, 4900});
    EXPECT_NE(std::string::npos, log.Take().find("not support"));
    EXPECT_TRUE(tasks.Hb().empty());
}

// ---- Stakeout poses ----

class StakeoutTest : public ModelTest {
protected:
    // A last element of 0 marks a camera as not calibrated, and front starts zeroed, so this makes
    // it usable.
    StakeoutTest() { front.extrinsics[15] = 1.0; }

    // Hands out a pointer to the member, so a test can still change front afterwards. Without this
    // call the model has no camera parameters to give.
    void GiveCameraParameters() {
        model->SetHostCallback(&vc::VcHostCallbacks::getCameraParam,
                               [this](vc::VcCameraId, CameraParameters** out) { *out = &front; });
    }

    RecordingTasks tasks;
    vc::CTaskCaptureSo capture{&tasks, model};
    CameraParameters front{};
    // The image time is in microseconds and goes out as 5001 ms. The two values after it are the
    // fusion time and the position time, kept different so that a mix-up shows.
    const vc::VcVideoInfoParam video{vc::VC_CAMERA_FRONT, 5001000, 5100, 4900};
};

TEST_F(StakeoutTest, APoseFrameCarriesTheLibrarysPoseForTheVideoTime) {
    for (int i = 0; i < 16; ++i) {
        front.extrinsics[i] = i + 0.5;
    }
    GiveCameraParameters();
    const double position[3] = {10.5, -20.25, 3.125};
    const double attitude[3] = {0.5, 1.5, -2.5};
    fake.SetOut("GetTargetPose", 2, position, sizeof position);
    fake.SetOut("GetTargetPose", 3, attitude, sizeof attitude);
    OutputCapture log(STDOUT_FILENO);
    capture.HandleRawData(MakeFrame(Format(0, 1, 0, 0), 16, 8, 0).info);
    capture.HandleVideoInfo(video);

    ASSERT_EQ(1, fake.Calls("GetTargetPose"));
    // The pose is asked for at the position time 4900, not at the fusion time 5100 or the image
    // time 5001.
    EXPECT_EQ(4900u, fake.ArgAs<unsigned>("GetTargetPose", 0, 0));
    EXPECT_EQ(0, std::memcmp(front.extrinsics, fake.Arg("GetTargetPose", 0, 1)->data(), sizeof front.extrinsics));
    ASSERT_EQ(1u, tasks.Hb().size()) << "the raw frame went nowhere";
    const vc::CCameraMsg& msg = *tasks.Hb()[0];
    EXPECT_EQ(vc::CAMERA_MSG_HB_FRAME, msg.CameraMsgType());
    // Behind a 12-byte head come the camera number, the time and six doubles: 4 + 8 + 48 = 60
    // bytes, the length named in the head, and 72 in all.
    const Bytes expected =
        WireBytes().head(9, 60).u32(1).u64(5001).f64(10.5).f64(-20.25).f64(3.125).f64(0.5).f64(1.5).f64(-2.5);
    EXPECT_EQ(expected, Bytes(msg.GetDataAddr(), msg.GetDataAddr() + 72));
}

TEST_F(StakeoutTest, AnEmptyPoseIsSentTooAndTheTimeLineComesEveryThirtyCalls) {
    GiveCameraParameters();
    OutputCapture log(STDOUT_FILENO);
    // Thirty-one calls are just enough to see the periodic line a second time.
    for (int call = 0; call < 31; ++call) {
        capture.HandleVideoInfo(video);
    }
    const std::string text = log.Take();
    EXPECT_EQ(31u, tasks.Hb().size());
    EXPECT_EQ(31u, CountOf(text,
                           "cameraId:1; img gpstow_ms=5001; fusion gpstow=5100, pos gpstow=4900, position=0, "
                           "attitude=0"));
    // The line break belongs to the search text: the line logged on every call starts the same way
    // and would be counted too without it.
    EXPECT_EQ(2u, CountOf(text, "cameraId:1; img gpstow_ms=5001; fusion gpstow=5100, pos gpstow=4900\n"))
        << "calls 1 and 31";
    const vc::CCameraMsg& msg = *tasks.Hb()[30];
    EXPECT_EQ(Bytes(48, 0), Bytes(msg.GetDataAddr() + 24, msg.GetDataAddr() + 72)) << "a zero pose";
}

TEST_F(StakeoutTest, WithoutACalibratedCameraNothingIsSentAndTheErrorIsLoggedOnce) {
    OutputCapture log(STDOUT_FILENO);
    capture.HandleVideoInfo(video);
    capture.HandleVideoInfo(video);
    // The first two calls find no parameters, the next three find an uncalibrated camera. Each
    // error is logged once however often it recurs, and the plug-in is not asked for a pose.
    front.extrinsics[15] = 0;
    GiveCameraParameters();
    for (int call = 0; call < 3; ++call) {
        capture.HandleVideoInfo(video);
    }
    const std::string text = log.Take();
    EXPECT_EQ(1u, CountOf(text, "cant get camera param: 1"));
    EXPECT_EQ(1u, CountOf(text, "camera [1] not calibrate, return!"));
    EXPECT_TRUE(tasks.Hb().empty());
    EXPECT_EQ(0, fake.Calls("GetTargetPose"));
}

}  // namespace
