/*
 * Exercises CCameraModel's per-frame decisions, its parameter handling, the messages it builds,
 * and the logging of messages dropped from full queues. Many tests run a table of inputs through
 * one model, so a row has to set whatever it depends on. Settings reach the model from the
 * environment through InitCameraParams, from raw log requests and from run parameters, and are
 * then read back through getters, frame decisions or an encoded thumbnail. What the host and the
 * visual odometer are told is read from the fixture's Switches and Odometer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <opencv2/imgcodecs.hpp>

#include "core/blocking_queue.h"
#include "frame_fixture.h"
#include "model_fixture.h"
#include "taskkit/gcc12_string_warnings.h"
#include "testkit/output_capture.h"
#include "testkit/temp_dir.h"
#include "wire_bytes.h"

namespace {

using testkit::CountOf;
using testkit::OutputCapture;
using vc::CCameraModel;

// ---- Frame selection ----

struct SelectionRow {
    const char* what;
    int survCap;
    int cameraInUse;
    int thumbnails;
    const char* ratio;  // the environment's ratio for both selections
    int camera;
    int frame;
    bool toPhg;
    bool toHb;
};

// With ratio 2, frames 0, 2 and 4 are taken and 1 and 3 are not. A negative number passes whatever
// its remainder: -5 is odd and still taken. Ratio 0 must not end in a division by zero; frame 0
// passes and frame 2 does not. The two selections differ in what else they need: a frame of
// another camera still goes to the field book, and with thumbnails off the library still gets its
// frame.
constexpr SelectionRow kSelection[] = {
    {"no survey capability", 0, 1, 1, "2", 1, 0, false, false},
    {"frame 0", 1, 1, 1, "2", 1, 0, true, true},
    {"frame 1 of ratio 2", 1, 1, 1, "2", 1, 1, false, false},
    {"frame 2 of ratio 2", 1, 1, 1, "2", 1, 2, true, true},
    {"frame 3 of ratio 2", 1, 1, 1, "2", 1, 3, false, false},
    {"frame 4 of ratio 2", 1, 1, 1, "2", 1, 4, true, true},
    {"a negative frame number", 1, 1, 1, "2", 1, -5, true, true},
    {"the other camera: no photo, thumbnails regardless", 1, 1, 1, "2", 2, 0, false, true},
    {"no camera in use", 1, 0, 1, "2", 0, 0, true, false},
    {"thumbnails off", 1, 1, 0, "2", 1, 2, true, false},
    {"ratio 0, frame 0", 1, 1, 1, "0", 1, 0, true, true},
    {"ratio 0, frame 2", 1, 1, 1, "0", 1, 2, false, false},
    {"ratio -3, frame 3", 1, 1, 1, "-3", 1, 3, true, true},
    {"ratio -3, frame 4", 1, 1, 1, "-3", 1, 4, false, false},
};

TEST_F(ModelTest, FramesAreSelectedForTheLibraryAndTheFieldBookByRatio) {
    OutputCapture quiet(STDOUT_FILENO);
    for (const SelectionRow& row : kSelection) {
        // InitCameraParams reads the ratios from the environment, so they must be set before it
        // runs.
        setenv("VISION_IMG_TO_PHG_RATIO", row.ratio, 1);
        setenv("VISION_CAMERA_REPORT_PHOTO_SAMPLE_RATIO", row.ratio, 1);
        model->InitCameraParams();
        // Called on the class, not on the model, so the value is not tied to this model and each
        // row sets its own.
        CCameraModel::SetFuncCap(0, row.survCap);
        model->SetCameraId(row.cameraInUse);
        model->SetPicUploadSwitch(row.thumbnails);
        EXPECT_EQ(row.toPhg, model->IsImg2Phg(row.camera, row.frame)) << row.what;
        EXPECT_EQ(row.toHb, model->IsImg2Hb(row.camera, row.frame)) << row.what;
    }
}

// ---- Raw image log settings ----

TEST_F(ModelTest, ARawLogRequestSetsTypePeriodAndCameraAndOffClearsThem) {
    OutputCapture log(STDOUT_FILENO);
    // The fields are the switch, the type, the period in seconds and the camera. The switch value
    // is also what the call returns, as the 7 below shows. 0.5 s becomes 500 ms.
    const vc::CameraRawLogSet on{1, 0, 0.5f, vc::VC_CAMERA_BOTTOM};
    EXPECT_EQ(1, model->SetRawLogSwitchParas(&on, sizeof on));
    EXPECT_EQ(0u, model->RawLogRecordType());
    EXPECT_EQ(500u, model->RawLogWritePeriodMs());
    EXPECT_EQ(vc::VC_CAMERA_BOTTOM, model->GetRecCameraId());
    EXPECT_NE(std::string::npos, log.Peek().find("CameraRawRecord: 0, cameraId=2, WriteFileFreq = 500"));

    // A switch of 7 turns logging off although type, period and camera are filled in: the type
    // becomes 3, the period 0 and the camera none.
    const vc::CameraRawLogSet off{7, 2, 0.5f, vc::VC_CAMERA_BOTTOM};
    EXPECT_EQ(7, model->SetRawLogSwitchParas(&off, sizeof off));
    EXPECT_EQ(3u, model->RawLogRecordType());
    EXPECT_EQ(0u, model->RawLogWritePeriodMs());
    EXPECT_EQ(vc::VC_CAMERA_NONE, model->GetRecCameraId());

    // Periods the field book may send that no millisecond count holds.
    const std::pair<float, uint32_t> periods[] = {{-1.0f, 0u},
                                                  {std::numeric_limits<float>::quiet_NaN(), 0u},
                                                  {1e12f, std::numeric_limits<uint32_t>::max()},
                                                  {0.0015f, 1u}};
    // -1 and NaN become 0. 1e12 s would be 1e15 ms, far above the largest uint32_t, 4294967295,
    // and stops there. 0.0015 s is 1.5 ms and is cut to 1.
    for (const auto& [seconds, ms] : periods) {
        const vc::CameraRawLogSet set{1, 1, seconds, vc::VC_CAMERA_FRONT};
        model->SetRawLogSwitchParas(&set, sizeof set);
        EXPECT_EQ(ms, model->RawLogWritePeriodMs()) << seconds;
    }
}

TEST_F(ModelTest, TheInnerSwitchLogsForCalibrationOnceASecondOnTheSameCamera) {
    OutputCapture quiet(STDOUT_FILENO);
    // Gives the inner switch something to override: type 0 every 2 s on the bottom camera. The
    // switch changes type and period to 1 and 1000 ms and leaves the camera.
    const vc::CameraRawLogSet bottom{1, 0, 2.0f, vc::VC_CAMERA_BOTTOM};
    model->SetRawLogSwitchParas(&bottom, sizeof bottom);
    const vc::RecordSwitch on{1, 0};
    EXPECT_EQ(0, model->SetRawLogSwitchParas(&on, sizeof on));
    EXPECT_EQ(1u, model->RawLogRecordType());
    EXPECT_EQ(1000u, model->RawLogWritePeriodMs());
    EXPECT_EQ(vc::VC_CAMERA_BOTTOM, model->GetRecCameraId());
    const vc::RecordSwitch off{0, 13};
    EXPECT_EQ(0, model->SetRawLogSwitchParas(&off, sizeof off));
    EXPECT_EQ(3u, model->RawLogRecordType());
    EXPECT_EQ(vc::VC_CAMERA_NONE, model->GetRecCameraId());
    // The cast picks the overload, since a bare nullptr would fit both pointer types.
    EXPECT_EQ(-1, model->SetRawLogSwitchParas(static_cast<const vc::RecordSwitch*>(nullptr), 0));
}

TEST_F(ModelTest, FramesGoToTheRawLogOncePerWritePeriodFromItsCameraOnly) {
    OutputCapture quiet(STDOUT_FILENO);
    const vc::CameraRawLogSet set{1, 1, 1.0f, vc::VC_CAMERA_FRONT};
    model->SetRawLogSwitchParas(&set, sizeof set);
    // With a period of 1000 ms, 10500 comes 500 ms after the frame taken at 10000, 11000 is
    // exactly due, and 11999 is 999 ms after 11000 and so 1 ms early.
    const std::pair<unsigned long, bool> frames[] = {{10000, true}, {10500, false}, {11000, true}, {11999, false}};
    for (const auto& [ms, due] : frames) {
        EXPECT_EQ(due, model->IsImg2RawFile(vc::VC_CAMERA_FRONT, ms)) << ms;
    }
    EXPECT_FALSE(model->IsImg2RawFile(vc::VC_CAMERA_BOTTOM, 20000)) << "not the logged camera";

    // Switching off leaves no logged camera, so a frame from VC_CAMERA_NONE would pass a mere
    // comparison of cameras; it must be refused all the same.
    const vc::CameraRawLogSet off{0, 0, 0.0f, 0};
    model->SetRawLogSwitchParas(&off, sizeof off);
    EXPECT_FALSE(model->IsImg2RawFile(vc::VC_CAMERA_NONE, 30000)) << "off";
}

// ---- Run parameters and thumbnails ----

// The thumbnail size of a 90 x 60 frame under the model's resize values.
cv::Size ThumbnailOf90x60(const CCameraModel& model) {
    // cv::Mat takes rows before columns, so 60 by 90 here is the same frame as width 90 and height
    // 60 in the call below.
    cv::Mat frame(60, 90, CV_8UC3, cv::Scalar(10, 120, 240));
    std::vector<uint8_t> jpeg;
    model.EncodedRawDataAndResize(reinterpret_cast<char*>(frame.data), 90, 60, CV_8UC3, jpeg);
    return cv::imdecode(jpeg, cv::IMREAD_UNCHANGED).size();
}

// The mask says which fields count: 0x01 the thumbnail switch, 0x30 width and height, 0xC0 gain
// and exposure time. The other fields are filled in here but must be ignored by the model.
vc::CameraParamsConfigMsg RunParams(uint32_t mask, uint32_t thumbs, int width, int height) {
    vc::CameraParamsConfigMsg params{};
    params.mask = mask;
    params.thumbSwitch = thumbs;
    params.resizeWidth = width;
    params.resizeHeight = height;
    params.exposureGain = 4;
    params.exposureTime = 8000;
    return params;
}

TEST_F(ModelTest, RunParametersSetThumbnailsAndTheirSizeByMask) {
    OutputCapture log(STDOUT_FILENO);
    EXPECT_EQ(cv::Size(30, 20), ThumbnailOf90x60(*model)) << "a third by default";

    // 0x30 lacks bit 0, so the thumbnail switch of 1 is not taken. The sizes are, but the pair is
    // of no use with a height of 0, and the default third of 90 x 60, 30 x 20, stays.
    const auto widthOnly = RunParams(0x30, 1, 40, 0);
    EXPECT_TRUE(model->UpdateVcRunParams(&widthOnly));
    EXPECT_NE(std::string::npos, log.Peek().find("UpdateVcRunParams ResizeWidth: 40\nResizeHeight: 0\n."));
    EXPECT_EQ(cv::Size(30, 20), ThumbnailOf90x60(*model)) << "a width without a height keeps the thirds";
    EXPECT_FALSE(model->isSendPhotoToHb()) << "bit 0 not set";

    const auto all = RunParams(0xF1, 1, 40, 30);
    EXPECT_TRUE(model->UpdateVcRunParams(&all));
    EXPECT_TRUE(model->isSendPhotoToHb());
    EXPECT_EQ(std::vector<int>{1}, Odometer()) << "the odometer follows the thumbnails";
    // 40 x 30 is 4:3 while the frame is 3:2, so the requested size is used as it is and the
    // proportions are not kept.
    EXPECT_EQ(cv::Size(40, 30), ThumbnailOf90x60(*model));
    EXPECT_NE(std::string::npos,
              log.Peek().find("ThumbTransfer: 1\nResizeWidth: 40\nResizeHeight: 30\nMEGain: 4\nMEExpTime: 8000\n."));

    // 5000 x 100000 is cut to the frame's own 90 x 60, so a thumbnail is not enlarged.
    const auto huge = RunParams(0x30, 0, 5000, 100000);
    EXPECT_TRUE(model->UpdateVcRunParams(&huge));
    EXPECT_EQ(cv::Size(90, 60), ThumbnailOf90x60(*model)) << "limited to the frame";
}

TEST_F(ModelTest, RunParametersAskingForThumbnailsDuringACalibrationChangeNothing) {
    OutputCapture log(STDOUT_FILENO);
    model->SetCalibrating(true);
    // The same parameters that were accepted in the test above. The refusal covers the whole
    // message, not just the thumbnail bit: size, switch and odometer keep their state.
    const auto params = RunParams(0xF1, 1, 40, 30);
    EXPECT_FALSE(model->UpdateVcRunParams(&params));
    EXPECT_NE(std::string::npos, log.Peek().find("fail: calibrating"));
    EXPECT_FALSE(model->isSendPhotoToHb());
    EXPECT_TRUE(Odometer().empty());
    EXPECT_EQ(cv::Size(30, 20), ThumbnailOf90x60(*model)) << "the resize values were not taken either";

    const auto thumbsOff = RunParams(0x31, 0, 40, 30);
    EXPECT_TRUE(model->UpdateVcRunParams(&thumbsOff)) << "switching thumbnails off is allowed";
    EXPECT_EQ(std::vector<int>{0}, Odometer());
}

// ---- Names and messages ----

TEST(CCameraModelNames, FileNamesCarryTheIndexFromOneOn) {
    // An index below 1 adds nothing to the name, 2 adds _2, and an empty suffix leaves the name
    // without an extension.
    const std::tuple<int, long, const char*, const char*> rows[] = {
        {0, 123456, ".jpg", "123456.jpg"},
        {2, 123456, ".jpg", "123456_2.jpg"},
        {-1, 5, ".bin", "5.bin"},
        {1, 345600000, "", "345600000_1"},
    };
    for (const auto& [index, tow, suffix, name] : rows) {
        EXPECT_EQ(name, CCameraModel::BuildFileName(index, tow, suffix));
    }
}

TEST_F(ModelTest, CameraMessagesGetOneZeroByteBehindTheirPayload) {
    // Requested size, type and resulting buffer size. One byte is added to a positive size, 10
    // giving 11; 0 and -3 give no buffer at all, so the data address is null.
    const std::tuple<int, int, int> rows[] = {{0, 4, 0}, {-3, 1, 0}, {10, 4, 11}, {1, 2, 2}};
    for (const auto& [size, type, bufferSize] : rows) {
        const auto msg = model->AllocCameraMsg(size, type);
        ASSERT_TRUE(msg);
        EXPECT_EQ(bufferSize, msg->Size()) << size;
        EXPECT_EQ(type, msg->CameraMsgType());
        EXPECT_EQ(bufferSize == 0, msg->GetDataAddr() == nullptr);
        EXPECT_EQ(0, msg->MsgSrc());
        EXPECT_EQ(0, msg->MsgDst());
        if (bufferSize > 0) {
            EXPECT_EQ(0, msg->GetDataAddr()[bufferSize - 1]);
        }
    }
    const char bytes[4] = {1, 2, 3, 4};
    const auto copied = model->GenCameraMsg(bytes, 4, 13);
    EXPECT_EQ(0, std::memcmp(bytes, copied->GetDataAddr(), 4));
    EXPECT_EQ(0, copied->GetDataAddr()[4]);
    // Without source bytes the buffer is still made, 4 + 1 bytes long.
    EXPECT_EQ(5, model->GenCameraMsg(nullptr, 4, 13)->Size());
}

TEST_F(ModelTest, FieldBookFramesComeReadyInCameraMessagesOfType4) {
    OutputCapture quiet(STDOUT_FILENO);
    const std::tuple<std::shared_ptr<vc::CCameraMsg>, uint32_t, uint32_t> rows[] = {
        {model->GenCommonStatusMsg(vc::VISION_STATUS_COMMON, vc::VISION_RSP_OK), 4, 20},
        {model->GenStopRawFileStatusMsg(vc::VISION_RSP_DISK_FULL), 4, 20},
        {model->GenStopKeyframeStatusMsg(vc::VISION_RSP_FUNC_SWITCH), 4, 20},
        {model->GenStartRawFileStatusMsg(vc::VISION_RSP_OK, 77, "f_raw.bin"), 4, 156},
        {model->GenStartKeyframeStatusMsg(vc::VISION_RSP_OK, 77, "id", "alias"), 4, 156},
        {model->GenCommonRspMsg(8, 0, 1001), 3, 28},
    };
    for (const auto& [msg, frameType, length] : rows) {
        ASSERT_TRUE(msg);
        EXPECT_EQ(vc::CAMERA_MSG_HB_FRAME, msg->CameraMsgType());
        EXPECT_EQ(static_cast<int>(length) + 1, msg->Size());
        // A frame starts with three 32-bit words: magic, frame type and the length of what follows
        // these 12 bytes. A status frame of 20 bytes therefore says 8, one of 156 says 144. The
        // message is one byte longer than the frame because of the added zero.
        uint32_t head[3];
        std::memcpy(head, msg->GetDataAddr(), sizeof head);
        EXPECT_EQ(vc::VC_HB_MAGIC_WORD, head[0]);
        EXPECT_EQ(frameType, head[1]);
        EXPECT_EQ(length - 12, head[2]);
    }
}

TEST_F(ModelTest, SwitchOffElementsCarryTheirKindAndAnOffRecordWithTheCode) {
    const std::pair<vc::VisionRspCodeT, vc::KeyFrameCmdT> rows[] = {
        {vc::VISION_RSP_DISK_FULL, vc::KEYFRAME_CMD_INNER_SWITCH},
        {vc::VISION_RSP_FUNC_SWITCH, vc::KEYFRAME_CMD_INNER_SWITCH},
        {vc::VISION_RSP_OK, vc::KEYFRAME_CMD_VISION_SWITCH},
        {vc::VISION_RSP_FILE_FAIL, vc::KEYFRAME_CMD_VISION_SWITCH},
    };
    for (const auto& [code, kind] : rows) {
        SCOPED_TRACE(code);
        const vc::CCameraKeyFrameMsg element = model->GenSwitchOffKeyframeMsg(code, kind);
        EXPECT_EQ(kind, element.kind);
        EXPECT_EQ(nullptr, element.phgData);
        ASSERT_NE(nullptr, element.msg);
        EXPECT_EQ(vc::CAMERA_MSG_KEYFRAME_INNER, element.msg->CameraMsgType());
        // Two 32-bit words, 0 for off and the response code, plus the added zero byte: 8 + 1 = 9.
        ASSERT_EQ(9, element.msg->Size());
        uint32_t record[2];
        std::memcpy(record, element.msg->GetDataAddr(), sizeof record);
        EXPECT_EQ(0u, record[0]);
        EXPECT_EQ(static_cast<uint32_t>(code), record[1]);
        EXPECT_EQ(0, element.msg->GetDataAddr()[8]);
    }
}

// Paired with the matching ON behind this test, so that the setting covers this test alone; move
// or remove the two together.
RX_GCC12_STRING_WARNINGS_OFF
TEST_F(ModelTest, ADroppedCameraMessageIsLoggedUnderTheAdaptersName) {
    OutputCapture log(STDOUT_FILENO);
    CCameraModel::DiscardOldCameraMsg(model->GenCameraMsg("abcd", 4, vc::CAMERA_MSG_HB_CMD), "HbMsgQueue");
    CCameraModel::DiscardOldCameraMsg(nullptr, "HbMsgQueue");
    // Installed on a full queue of two, the third put drops frame 1.
    vc::BlockingQueue<std::shared_ptr<vc::CCameraMsg>> queue(2);
    queue.SetName("CameraFileWriteQueue");
    queue.SetDiscardCallback(&CCameraModel::DiscardOldCameraMsg);
    for (uint32_t sequence = 1; sequence <= 3; ++sequence) {
        queue.put(FrameMessage(*model, sequence, 0));
    }
    const std::string text = log.Take();
    EXPECT_EQ(1u, CountOf(text, "] CCameraAdapter::DiscardOldMsg. [HbMsgQueue]discard msg, src: 0, dataType: " +
                                    std::to_string(vc::CAMERA_MSG_HB_CMD) + "\n"))
        << text;
    EXPECT_EQ(1u, CountOf(text,
                          "] CCameraAdapter::DiscardOldMsg. [CameraFileWriteQueue]discard msg, src: 0, "
                          "dataType: 1\n"))
        << text;
    EXPECT_EQ(1u, CountOf(text, "] DiscardOldMsg [1]\n")) << text;
    // The search text includes the dot, which leaves out the line "DiscardOldMsg [1]". Two dropped
    // messages give two hits, so the null element added none.
    EXPECT_EQ(2u, CountOf(text, "DiscardOldMsg.")) << "nothing for an empty element: " << text;
}
RX_GCC12_STRING_WARNINGS_ON

TEST_F(ModelTest, ADroppedKeyFrameElementLogsTheSequenceOfItsCameraMessage) {
    // The sequence ends at byte 20 of the message: the 20 bytes taken from this command stop right
    // after 0x01020304, which is logged in decimal as 16909060. The 19-byte row is built directly,
    // because GenCameraMsg would add its zero byte and reach 20. The switch-off record has 9 bytes
    // and is too short as well.
    const std::vector<uint8_t> command = WireBytes().head(8, 12).u32(0).u32(0x01020304).u32(0);
    const struct {
        const char* what;
        vc::CCameraKeyFrameMsg element;
        const char* line;  // null: nothing logged
    } rows[] = {
        {"a key frame's camera frame",
         {vc::KEYFRAME_CMD_WRITE, FrameMessage(*model, 77, 5000), nullptr},
         "] DiscardOldKeyframeMsg [77]\n"},
        {"any message that reaches the sequence's place",
         {vc::KEYFRAME_CMD_HB_CMD, model->GenCameraMsg(command.data(), 20, vc::CAMERA_MSG_HB_CMD), nullptr},
         "] DiscardOldKeyframeMsg [16909060]\n"},
        {"one byte short of it",
         {vc::KEYFRAME_CMD_HB_CMD, std::make_shared<vc::CCameraMsg>(19, vc::CAMERA_MSG_HB_CMD, 0, 0), nullptr},
         nullptr},
        {"a switch-off record", model->GenSwitchOffKeyframeMsg(vc::VISION_RSP_OK, vc::KEYFRAME_CMD_VISION_SWITCH),
         nullptr},
        {"a message without buffer",
         {vc::KEYFRAME_CMD_WRITE, model->AllocCameraMsg(0, vc::CAMERA_MSG_FRAME), nullptr},
         nullptr},
        {"no message", {}, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A new capture for each row, so that a line logged for one row is not counted for the
        // next.
        OutputCapture log(STDOUT_FILENO);
        CCameraModel::DiscardOldKeyframeMsg(row.element, "KeyframeQueue");
        const std::string text = log.Take();
        EXPECT_EQ(row.line != nullptr ? 1u : 0u, CountOf(text, "] DiscardOldKeyframeMsg [")) << text;
        if (row.line != nullptr) {
            EXPECT_EQ(1u, CountOf(text, row.line)) << text;
        }
    }

    // It fits a key-frame queue as its discard callback: the oldest goes.
    vc::BlockingQueue<vc::CCameraKeyFrameMsg> queue(2);
    queue.SetDiscardCallback(&CCameraModel::DiscardOldKeyframeMsg);
    OutputCapture log(STDOUT_FILENO);
    for (uint32_t sequence = 1; sequence <= 3; ++sequence) {
        queue.put(vc::CCameraKeyFrameMsg{vc::KEYFRAME_CMD_WRITE, FrameMessage(*model, sequence, 0), nullptr});
    }
    const std::string text = log.Take();
    EXPECT_EQ(1u, CountOf(text, "] DiscardOldKeyframeMsg [")) << text;
    EXPECT_EQ(1u, CountOf(text, "] DiscardOldKeyframeMsg [1]\n")) << text;
}

TEST(CCameraModelCodes, ProjectResultsBecomeResponseCodes) {
    // Results outside the named ones, here 4 and -1, become a plain failure.
    const std::pair<int, vc::VisionRspCodeT> rows[] = {
        {vc::RET_PROJ_OK, vc::VISION_RSP_OK},
        {vc::RET_PROJ_FAIL, vc::VISION_RSP_FAIL},
        {vc::RET_PROJ_NOT_FOUND, vc::VISION_RSP_PROJ_NOT_FOUND},
        {vc::RET_PROJ_INVALID, vc::VISION_RSP_INVALID},
        {4, vc::VISION_RSP_FAIL},
        {-1, vc::VISION_RSP_FAIL},
    };
    for (const auto& [result, code] : rows) {
        EXPECT_EQ(code, CCameraModel::TransProjOperCode(result)) << result;
    }
}

// ---- Pause, resume, field-book version, tuning ----

TEST_F(ModelTest, PauseAndResumeReachTheHostAndTheVisualOdometer) {
    OutputCapture quiet(STDOUT_FILENO);
    // The flag belongs to the class, so an earlier test may have set it; without clearing it, the
    // check after SetCameraParas would prove nothing.
    CCameraModel::ClearMalloc();
    model->SetVcFunc(vc::VC_FUNC_SURVEY);
    model->SetCameraParas(1, 10, vc::VC_CAMERA_BOTTOM, false);
    EXPECT_TRUE(CCameraModel::IsMalloc());
    EXPECT_TRUE(Switches().empty()) << "the host is not told";
    model->SetRunInCamera(true);

    EXPECT_TRUE(model->PauseCamera());
    EXPECT_FALSE(model->IsCameraFuncOn());
    EXPECT_FALSE(model->isSendPhotoToHb());
    EXPECT_TRUE(model->ResumeCamera());
    EXPECT_TRUE(model->IsCameraFuncOn());
    EXPECT_TRUE(model->isSendPhotoToHb());
    EXPECT_EQ(vc::VC_CAMERA_BOTTOM, model->GetCameraId());
    // Pausing sends camera 0 and resuming sends the bottom camera, 2, so the choice of camera has
    // to survive the pause.
    EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 0}, {1, 2}}), Switches());
    EXPECT_EQ((std::vector<int>{0, 1}), Odometer());
}

TEST_F(ModelTest, ResumeWithoutTheRunFlagLeavesTheCameraOff) {
    OutputCapture quiet(STDOUT_FILENO);
    model->SetVcFunc(vc::VC_FUNC_SURVEY);
    // SetRunInCamera(true) is left out here, so ResumeCamera neither tells the host nor starts the
    // odometer: the entries below come from SetCameraParas, now with true as its last argument,
    // and from PauseCamera.
    model->SetCameraParas(1, 10, vc::VC_CAMERA_FRONT, true);
    model->PauseCamera();
    model->ResumeCamera();
    EXPECT_FALSE(model->IsCameraFuncOn());
    EXPECT_FALSE(model->isSendPhotoToHb());
    EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 1}, {1, 0}}), Switches());
    EXPECT_EQ(std::vector<int>{0}, Odometer());
}

TEST_F(ModelTest, TheFieldBookVersionTellsItsCapabilities) {
    OutputCapture log(STDOUT_FILENO);
    // Projects need at least version 1, point clouds at least version 2. The 0 after the 1 shows
    // that a capability is taken away again.
    const std::tuple<int, bool, bool> rows[] = {{1, true, false}, {0, false, false}, {2, true, true}, {7, true, true}};
    for (const auto& [version, projects, pointClouds] : rows) {
        model->SetHandVer(version);
        EXPECT_EQ(projects, model->IsHandHasProj()) << version;
        EXPECT_EQ(pointClouds, model->IsHandHasPcl()) << version;
    }
    EXPECT_NE(std::string::npos, log.Peek().find("isHandHasProj=1, isHandHasPcl=0"));
}

TEST_F(ModelTest, TuningComesFromTheEnvironmentAndNonNumbersKeepTheDefaults) {
    // Read before InitCameraParams has run. The quality starts at 95, while the default that
    // InitCameraParams falls back to is 90, so the two numbers below do not conflict.
    EXPECT_EQ(10, model->KeyframeToHbInterval());
    EXPECT_EQ(95, model->JpegQuality()) << "before the first start";
    // A leading space and trailing text are accepted, giving 7. "high" holds no number and
    // 99999999999 does not fit an int, and both give 90.
    setenv("VISION_KEY_FRAME_TO_HB_INTERVAL", " 7x", 1);
    setenv("VISION_JPEG_QUALITY_COMPRESS_PARAM", "high", 1);
    OutputCapture log(STDOUT_FILENO);
    model->InitCameraParams();
    EXPECT_EQ(7, model->KeyframeToHbInterval());
    EXPECT_EQ(90, model->JpegQuality());
    EXPECT_NE(std::string::npos, log.Peek().find("VISION_JPEG_QUALITY_COMPRESS_PARAM=\"high\""));
    EXPECT_NE(std::string::npos, log.Peek().find("InitCameraParams. m_iJpegCompressPara: 90"));
    setenv("VISION_JPEG_QUALITY_COMPRESS_PARAM", "99999999999", 1);
    model->InitCameraParams();
    EXPECT_EQ(90, model->JpegQuality()) << "outside the int range";
}

}  // namespace
