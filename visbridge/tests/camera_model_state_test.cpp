/*
 * Tests the state held by a CCameraModel: the status file, the photo feed map, the dead-reckoning
 * record written into raw logs, and camera calibration. The tests change the model and then look
 * at what that leaves behind, such as file contents, a removed photo or the calls the fixture
 * recorded. The calibration tests follow a run from the scripted CalibCamera result through
 * CalibCalc to the parameters handed to the host, with the camera paused meanwhile. The last test
 * registers a callback in one thread while another calls it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "devutil/phg_log.h"
#include "model_fixture.h"
#include "testkit/output_capture.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testkit::CountOf;
using testkit::OutputCapture;
using testkit::ReadFile;
using testkit::WriteFile;
using vc::CCameraModel;
using vc::VcStatusInfo;

// The comparison is on exact text: a tab before each name and after each colon, as cJSON's
// formatted printing lays it out. A change of member order or spacing fails here even though the
// JSON would mean the same.
std::string StatusText(int keyframe, int raw, int calib, int check) {
    return "{\n\t\"keyframe\":\t" + std::to_string(keyframe) + ",\n\t\"raw\":\t" + std::to_string(raw) +
           ",\n\t\"calib\":\t" + std::to_string(calib) + ",\n\t\"calib_check\":\t" + std::to_string(check) + "\n}";
}

class StatusFileTest : public ModelTest {
protected:
    const fs::path status = app / "vc_status.txt";
};

TEST_F(StatusFileTest, EachStateChangeRewritesTheFileAndNoChangeWritesNothing) {
    OutputCapture quiet(STDOUT_FILENO);
    model->SetVisionAlgoSwitch(1);
    EXPECT_EQ(StatusText(1, 0, 0, 0), ReadFile(status));
    // Deleting the file turns it into a detector: if a later call wrote anything, it would be
    // there again.
    fs::remove(status);
    model->SetVisionAlgoSwitch(1);
    EXPECT_FALSE(fs::exists(status)) << "unchanged";

    model->SetRawRecording(true);
    EXPECT_EQ(StatusText(1, 1, 0, 0), ReadFile(status));
    model->SetCalibrating(true);
    model->SetCalibChecking(true);
    EXPECT_EQ(StatusText(1, 1, 1, 1), ReadFile(status));
    fs::remove(status);
    model->SetRawRecording(true);
    model->SetCalibrating(true);
    model->SetCalibChecking(true);
    EXPECT_FALSE(fs::exists(status));
    model->SetVisionAlgoSwitch(0);
    EXPECT_EQ(StatusText(0, 1, 1, 1), ReadFile(status));
    EXPECT_FALSE(model->IsVisionAlgoSwitchOn());
}

TEST_F(StatusFileTest, LoadingTakesWhatTheFileHoldsAndKeepsTheRest) {
    OutputCapture log(STDOUT_FILENO);
    VcStatusInfo info{true, false, true, false};
    WriteFile(status, "{}");
    EXPECT_TRUE(model->LoadStatus(info));
    EXPECT_TRUE(info.keyframe && !info.raw && info.calib && !info.calibCheck) << "the caller's values stay";
    // The closing " item" keeps the search for calib from matching the calib_check message, so one
    // hit for each name is exact.
    for (const char* member : {"keyframe", "raw", "calib", "calib_check"}) {
        EXPECT_EQ(1u, CountOf(log.Peek(), std::string("cjson parse error: no ") + member + " item\n")) << member;
    }

    // Each value is the opposite of what info holds, so a member that was not taken over would
    // show. The members also stand in another order than the one the model writes.
    WriteFile(status, "{\"raw\": 2, \"calib_check\": 1, \"keyframe\": 0, \"calib\": 0}");
    EXPECT_TRUE(model->LoadStatus(info));
    EXPECT_TRUE(!info.keyframe && info.raw && !info.calib && info.calibCheck) << "2 reads as true";

    // Text that is no JSON and a file that is missing both give false, unlike the empty object
    // above, which loads successfully and changes nothing.
    WriteFile(status, "keyframe=1");
    EXPECT_FALSE(model->LoadStatus(info));
    EXPECT_NE(std::string::npos, log.Peek().find("cjson parse error: keyframe=1"));
    fs::remove(status);
    EXPECT_FALSE(model->LoadStatus(info));
}

TEST_F(StatusFileTest, WhatIsStoredLoadsBack) {
    OutputCapture quiet(STDOUT_FILENO);
    model->SetRawRecording(true);
    model->SetCalibChecking(true);
    // The starting values are the reverse of what was stored in all four members, so none can be
    // right by being left alone.
    VcStatusInfo info{true, false, true, false};
    ASSERT_TRUE(model->LoadStatus(info));
    EXPECT_TRUE(!info.keyframe && info.raw && !info.calib && info.calibCheck);
}

// ---- Photo feed ----

class FeedMapTest : public ModelTest {
protected:
    // The photo carries its time as payload, so a test sees which photo came back and not just
    // that one did. The four bytes asked for hold the int.
    std::shared_ptr<vc::CCameraMsg> Photo(int tow) {
        auto photo = model->AllocCameraMsg(4, vc::CAMERA_MSG_FRAME);
        std::memcpy(photo->GetDataAddr(), &tow, sizeof tow);
        return photo;
    }
    void AddPhotos(int from, int to) {
        for (int tow = from; tow <= to; ++tow) {
            model->AddCameraMsgToFeedMsgMap(tow, Photo(tow));
        }
    }
    // The time the removed photo carries, or -1 when there was none.
    int Remove(unsigned tow) {
        const auto photo = model->RemoveCameraMsgFromFeedMapByGpstow(tow);
        int carried = -1;
        if (photo) {
            std::memcpy(&carried, photo->GetDataAddr(), sizeof carried);
        }
        return carried;
    }

    OutputCapture quiet{STDOUT_FILENO};
};

TEST_F(FeedMapTest, TwentyPhotosAreKeptWhileKeyFramesAreOff) {
    AddPhotos(1001, 1021);
    // 1001 to 1021 are 21 photos and 20 fit, so 1001 is gone. The order of the checks matters:
    // removing a photo takes the older ones with it, so asking for 1021 first would leave no 1002
    // to find.
    EXPECT_EQ(-1, Remove(1001)) << "the oldest made room";
    EXPECT_EQ(1002, Remove(1002));
    EXPECT_EQ(1021, Remove(1021)) << "the newest is there";
}

TEST_F(FeedMapTest, FiftyPhotosAreKeptWhileKeyFramesRun) {
    model->SetVisionAlgoSwitch(1);
    AddPhotos(1, 51);
    EXPECT_EQ(-1, Remove(1));
    EXPECT_EQ(2, Remove(2));
    EXPECT_EQ(51, Remove(51));
}

TEST_F(FeedMapTest, RemovingAPhotoTakesTheOlderOnesAlongAndAnUnknownTimeTakesNothing) {
    AddPhotos(100, 110);
    // A time above and one below the stored range must leave the map alone, or the photos expected
    // afterwards would be missing.
    EXPECT_EQ(-1, Remove(999));
    EXPECT_EQ(-1, Remove(99));
    EXPECT_EQ(102, Remove(102)) << "the third-oldest";
    EXPECT_EQ(-1, Remove(100));
    EXPECT_EQ(-1, Remove(101));
    EXPECT_EQ(103, Remove(103)) << "the younger ones stay";
}

TEST_F(FeedMapTest, APhotoOfTheSameTimeReplacesTheEarlierOneAndClearingEmptiesTheMap) {
    model->AddCameraMsgToFeedMsgMap(5, Photo(5));
    auto later = Photo(55);
    model->AddCameraMsgToFeedMsgMap(5, later);
    EXPECT_EQ(55, Remove(5));
    AddPhotos(1, 3);
    model->ClearCameraMsgInFeedMap();
    EXPECT_EQ(-1, Remove(3));
}

// ---- Dead-reckoning configuration ----

struct WrittenRecord {
    LogKvn_tag head{};
    std::vector<char> data;
};

// Walks the file record by record: a header, then as many bytes as its length says. After a record
// of 88 bytes the next header lies sizeof(LogKvn_tag) + 88 further on. A rest shorter than a
// header ends the walk.
std::vector<WrittenRecord> RecordsIn(const std::string& bytes) {
    std::vector<WrittenRecord> records;
    for (size_t at = 0; at + sizeof(LogKvn_tag) <= bytes.size();) {
        WrittenRecord record;
        // Copied instead of cast, since a header that follows data of any length need not be
        // aligned.
        std::memcpy(&record.head, bytes.data() + at, sizeof record.head);
        at += sizeof record.head;
        record.data.assign(bytes.begin() + static_cast<long>(at),
                           bytes.begin() + static_cast<long>(at) + record.head.length);
        at += record.head.length;
        records.push_back(std::move(record));
    }
    return records;
}

TEST_F(ModelTest, TheLastDeadReckoningRecordHeadsEveryRawLogFile) {
    OutputCapture quiet(STDOUT_FILENO);
    const fs::path file = dir / "raw.log";
    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(file.c_str(), "wb"), std::fclose);
    // No record has been set yet, so this call must write nothing; the count of three below would
    // show it otherwise. A null file is accepted too.
    model->WriteDrcfgData(out.get());
    model->WriteDrcfgData(nullptr);

    // One byte more than the longest record, as the copies start at the second byte: 1 + 120 =
    // 121. Each byte holds its own index, so a copy from the wrong place shows; the top value 120
    // still fits a signed char.
    std::vector<char> record(121);
    for (size_t i = 0; i < record.size(); ++i) {
        record[i] = static_cast<char>(i);
    }
    // 88 bytes, then a shorter one in the same block, then a longer one.
    for (const unsigned size : {88u, 80u, 120u}) {
        model->SetDrCfg(record.data() + 1, size);
        model->WriteDrcfgData(out.get());
    }
    // Closing the file flushes the buffered data; reading it back earlier could miss records.
    out.reset();

    const std::vector<WrittenRecord> records = RecordsIn(ReadFile(file));
    ASSERT_EQ(3u, records.size()) << "nothing before the first record";
    const unsigned sizes[] = {88, 80, 120};
    for (size_t i = 0; i < records.size(); ++i) {
        const LogKvn_tag& head = records[i].head;
        EXPECT_EQ(kLogKvnMagic, head.magic);
        EXPECT_EQ(kLogKvnSync, head.sync);
        EXPECT_EQ(PHG_DUMP_DRCFG, head.type);
        ASSERT_EQ(sizes[i], head.length);
        EXPECT_EQ(std::vector<char>(record.begin() + 1, record.begin() + 1 + sizes[i]), records[i].data);
        EXPECT_EQ(CPhgLog::Crc32(reinterpret_cast<const unsigned char*>(records[i].data.data()),
                                 static_cast<int>(head.length)),
                  head.crc);
    }
}

// ---- Calibration ----

class CalibrationTest : public ModelTest {
protected:
    // Sets up a running camera: survey function, front camera in use and run flag set, so that a
    // pause and a resume are visible. The callback notes what the host receives. The fake library
    // fills CalibCamera's fourth argument (index 3) with the scripted parameters; the first three
    // are paths.
    CalibrationTest() {
        model->SetHostCallback(&vc::VcHostCallbacks::updateCameraCalibParam,
                               [this](vc::VcCameraId camera, const CameraParameters& parameters) {
                                   updates.emplace_back(camera, parameters);
                                   return true;
                               });
        model->SetVcFunc(vc::VC_FUNC_SURVEY);
        model->SetCameraParas(1, 10, vc::VC_CAMERA_FRONT, false);
        model->SetRunInCamera(true);
        scripted.width = 1920;
        scripted.height = 1200;
        scripted.intrinsics[0] = 1400.5;
        scripted.extrinsics[15] = 1.0;
        fake.SetOut("CalibCamera", 3, scripted);
    }

    void PlaceInitFile() {
        fs::create_directories(app / "calib");
        WriteFile(app / "calib/phg_init_f.yaml", "init\n");
    }

    std::vector<std::pair<vc::VcCameraId, CameraParameters>> updates;
    CameraParameters scripted{};
    OutputCapture log{STDOUT_FILENO};
};

TEST_F(CalibrationTest, WithoutTheInitialParameterFileTheCameraIsNotTouched) {
    // Both failures give -3 before the camera is paused or the library called: first the file is
    // missing, then camera 3 has no file path at all.
    EXPECT_EQ(-3, model->CalibCalc(vc::VC_CAMERA_FRONT, "mark.yaml", "calib_f_1.raw"));
    EXPECT_NE(std::string::npos, log.Peek().find("phgInitParamPath cant access"));
    EXPECT_EQ(-3, model->CalibCalc(static_cast<vc::VcCameraId>(3), "mark.yaml", "calib_f_1.raw"));
    EXPECT_NE(std::string::npos, log.Peek().find("phgInitParamPath is empty"));
    EXPECT_TRUE(Switches().empty());
    EXPECT_TRUE(Odometer().empty());
    EXPECT_EQ(0, fake.Calls("CalibCamera"));
    EXPECT_TRUE(model->IsCameraFuncOn());
}

TEST_F(CalibrationTest, ASuccessfulRunHandsTheLibrarysRecordToTheHostWithTheCameraPaused) {
    PlaceInitFile();
    EXPECT_EQ(0, model->CalibCalc(vc::VC_CAMERA_FRONT, "/m/mark.yaml", "/r/calib_f_1.raw"));
    ASSERT_EQ(1, fake.Calls("CalibCamera"));
    EXPECT_EQ("/m/mark.yaml", fake.ArgText("CalibCamera", 0, 0));
    EXPECT_EQ((app / "calib/phg_init_f.yaml").string(), fake.ArgText("CalibCamera", 0, 1));
    EXPECT_EQ("/r/calib_f_1.raw", fake.ArgText("CalibCamera", 0, 2));
    ASSERT_EQ(1u, updates.size());
    EXPECT_EQ(vc::VC_CAMERA_FRONT, updates[0].first);
    EXPECT_EQ(0, std::memcmp(&scripted, &updates[0].second, sizeof scripted));
    // The second number is the camera: 0 while paused, then the front camera again. The odometer
    // gets 0 and 1 to match.
    EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 0}, {1, 1}}), Switches()) << "paused, then resumed";
    EXPECT_EQ((std::vector<int>{0, 1}), Odometer());
    EXPECT_NE(std::string::npos, log.Peek().find("UpdateCameraCalibParam finish"));
}

TEST_F(CalibrationTest, AFailedRunHandsNothingToTheHost) {
    PlaceInitFile();
    fake.SetResult("CalibCamera", -1);
    EXPECT_EQ(-1, model->CalibCalc(vc::VC_CAMERA_FRONT, "mark.yaml", "calib_f_1.raw"));
    EXPECT_TRUE(updates.empty());
    EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 0}, {1, 1}}), Switches()) << "resumed all the same";
}

TEST_F(CalibrationTest, WithoutTheHostsCallbackTheRunEndsWithMinus2) {
    PlaceInitFile();
    model->SetHostCallback(&vc::VcHostCallbacks::updateCameraCalibParam, nullptr);
    // The library has already run by then; the handover is what fails, and the camera is on again
    // afterwards.
    EXPECT_EQ(-2, model->CalibCalc(vc::VC_CAMERA_FRONT, "mark.yaml", "calib_f_1.raw"));
    EXPECT_EQ(1, fake.Calls("CalibCamera"));
    EXPECT_NE(std::string::npos, log.Peek().find("UpdateCameraCalibParam callback is null"));
    EXPECT_TRUE(model->IsCameraFuncOn());
}

TEST_F(ModelTest, ACameraIsCalibratedWhenItsLastTransformationValueIsNotZero) {
    OutputCapture log(STDOUT_FILENO);
    EXPECT_FALSE(model->IsCameraCalibrated(vc::VC_CAMERA_FRONT));
    EXPECT_NE(std::string::npos, log.Peek().find("m_GetCameraParamFunc is null"));

    CameraParameters front{};
    front.extrinsics[15] = 1.0;
    CameraParameters bottom{};
    // The host hands out pointers to its own records, so the later changes to front are seen
    // without registering again. The values below narrow the limit: -2e-8 counts as not zero, so
    // the sign is ignored, while 5e-9 counts as zero.
    model->SetHostCallback(&vc::VcHostCallbacks::getCameraParam, [&](vc::VcCameraId camera, CameraParameters** out) {
        *out = camera == vc::VC_CAMERA_FRONT ? &front : camera == vc::VC_CAMERA_BOTTOM ? &bottom : nullptr;
    });
    EXPECT_TRUE(model->IsCameraCalibrated(vc::VC_CAMERA_FRONT));
    EXPECT_FALSE(model->IsCameraCalibrated(vc::VC_CAMERA_BOTTOM)) << "zero-filled";
    EXPECT_FALSE(model->IsCameraCalibrated(static_cast<vc::VcCameraId>(5)));
    EXPECT_NE(std::string::npos, log.Peek().find("invalid camera id: 5"));
    front.extrinsics[15] = -2e-8;
    EXPECT_TRUE(model->IsCameraCalibrated(vc::VC_CAMERA_FRONT));
    front.extrinsics[15] = 5e-9;
    EXPECT_FALSE(model->IsCameraCalibrated(vc::VC_CAMERA_FRONT));
}

// The host registers its callbacks through the library while the tasks
// run and call them (a suite of its own: the ThreadSanitizer run leaves
// ModelTest out).
class HostCallbacks : public ModelTest {};

TEST_F(HostCallbacks, AreRegisteredWhileATaskCallsThem) {
    OutputCapture quiet(STDOUT_FILENO);
    CameraParameters calibrated{};
    calibrated.extrinsics[15] = 1.0;
    std::atomic<bool> registered{false};
    std::thread host([&] {
        for (int i = 0; i < 500; ++i) {
            model->SetHostCallback(&vc::VcHostCallbacks::getCameraParam,
                                   [&](vc::VcCameraId, CameraParameters** out) { *out = &calibrated; });
        }
        registered = true;
    });
    // Calls run against the registrations until the last one is done. The result is not checked
    // here, as a call may come before the first registration and then gives false.
    while (!registered) {
        model->IsCameraCalibrated(vc::VC_CAMERA_FRONT);
    }
    host.join();
    EXPECT_TRUE(model->IsCameraCalibrated(vc::VC_CAMERA_FRONT));
}

}  // namespace
