/*
 * Covers how calibration and accuracy-check requests are parsed, refused, run and reported. The
 * layout cases call the parser alone; the other tests send a command through the command fixture,
 * where the immediate answer is in sink->frames once Command returns. An accepted run goes on
 * after that answer and leaves its status as a message in tasks.Hb(), so those tests wait for a
 * queued status and a lowered running flag before they compare. CalibTest lays out a mark file,
 * initial parameters and one recording, which single cases then take away or contradict.
 */
#include <filesystem>
#include <fstream>

#include "command_fixture.h"
#include "hb/hb_frame_view.h"
#include "hb/vision_requests.h"

namespace {

namespace fs = std::filesystem;
using testkit::PhotoLinkClient;
using testkit::WaitUntil;

// ---- Request layouts ----

struct LayoutCase {
    const char* name;
    Bytes payload;
    std::vector<std::string> recordings;
};

class CalibLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(CalibLayouts, NameTheRecordingsThatFitThePayload) {
    const auto request =
        vc::ParseCalibRequest(GetParam().payload.data(), static_cast<uint32_t>(GetParam().payload.size()));
    ASSERT_TRUE(request);
    EXPECT_EQ("mark", request->mark);
    EXPECT_EQ(GetParam().recordings, request->recordings);
}

// The length tells the two forms apart: 32 + 64 = 96 bytes is a mark and one name with no count
// between them. In the count form the count is an upper bound, so 5 in 32 + 4 + 64 = 100 bytes
// yields the one name that fits. Spaces and slashes around a name are stripped before empty names
// are dropped, which is why " / " vanishes. At 34 bytes the count itself is cut off, and the
// request still parses, with no names.
INSTANTIATE_TEST_SUITE_P(
    Payloads, CalibLayouts,
    ::testing::Values(
        LayoutCase{
            "NinetySixBytesIsOneName", WireBytes().text("mark", 32).text("calib_f_1.bag", 64), {"calib_f_1.bag"}},
        LayoutCase{"CountFiveWithRoomForOne",
                   WireBytes().text(" /mark/ ", 32).u32(5).text("calib_f_2.bag", 64),
                   {"calib_f_2.bag"}},
        LayoutCase{"CountTwo", WireBytes().text("mark", 32).u32(2).text("a", 64).text("/b/", 64), {"a", "b"}},
        LayoutCase{"EmptyNamesAreDropped", WireBytes().text("mark", 32).u32(2).text(" / ", 64).text("c", 64), {"c"}},
        LayoutCase{"ThirtyFourBytesNameNone", WireBytes().text("mark", 32).bytes({1, 0}), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Calibration requests and runs ----

// A calibration request in the count form.
Bytes Calib(const std::string& mark, const std::vector<std::string>& names) {
    WireBytes request;
    request.text(mark, 32).u32(static_cast<uint32_t>(names.size()));
    for (const std::string& name : names) {
        request.text(name, 64);
    }
    return request;
}

class CalibTest : public CommandTest {
protected:
    // Puts in place what command 20 needs to succeed, so a failure case has to change just one
    // piece. The single recording has the calib_f_ prefix; the 71 case of command 30 relies on
    // there being none for the bottom camera.
    CalibTest() {
        fs::create_directories(app / "calib");
        fs::create_directories(record / "raw");
        Write(app / "calib/mark.yaml", "mark\n");
        Write(app / "calib/phg_init_f.yaml", "init\n");
        Write(record / "raw/calib_f_1.bag", "bag");
        model->SetHostCallback(&vc::VcHostCallbacks::updateCameraCalibParam,
                               [](vc::VcCameraId, const CameraParameters&) { return true; });
        CameraParameters scripted{};
        scripted.extrinsics[15] = 1;
        fake.SetOut("CalibCamera", 3, scripted);
    }
    static void Write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
    // The status frames the runs queued for the field book.
    std::vector<Bytes> Queued() {
        std::vector<Bytes> frames;
        for (const auto& msg : tasks.Hb()) {
            if (msg->CameraMsgType() == vc::CAMERA_MSG_HB_FRAME) {
                const auto view = vc::ViewHbFrame(msg->GetDataAddr(), static_cast<size_t>(msg->Size()));
                // A message can be longer than the frame it carries, so the copy ends after the
                // 12-byte head plus the length that head announces. Comparing whole messages would
                // bring trailing bytes into the result.
                frames.emplace_back(msg->GetDataAddr(), msg->GetDataAddr() + 12 + view->length);
            }
        }
        return frames;
    }
};

struct RefusalCase {
    const char* name;
    uint32_t command;
    Bytes payload;
    uint32_t code;
};

class CalibRefusals : public CalibTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CalibRefusals, AreAnsweredAndStartNothing) {
    Command(GetParam().command, GetParam().payload);
    EXPECT_EQ((std::vector<Bytes>{Response(GetParam().command, 0, GetParam().code)}), sink->frames);
    EXPECT_FALSE(model->IsCalibrating());
    EXPECT_FALSE(model->IsCalibChecking());
}

// Commands 20 and 30 calibrate, 21 and 31 check the accuracy. A payload of 31 bytes is one short
// of the mark field and gives 1001. Command 30 with an empty list looks for a recording of its own
// camera, and calib_f_1.bag does not count as one, hence 71. One name with the wrong prefix
// refuses the whole list with 74, even behind a good name.
INSTANTIATE_TEST_SUITE_P(
    Requests, CalibRefusals,
    ::testing::Values(RefusalCase{"Short", 20, Bytes(31, 'm'), 1001},
                      RefusalCase{"MissingMark", 20, Calib("other", {"calib_f_1.bag"}), 70},
                      RefusalCase{"NoRecordingOfTheBottomCamera", 30, Calib("mark", {}), 71},
                      RefusalCase{"OnlyMissingRecordings", 20, Calib("mark", {"calib_f_9.bag"}), 71},
                      RefusalCase{"ANameWithoutThePrefix", 20, Calib("mark", {"calib_f_1.bag", "calib_b_1.bag"}), 74},
                      RefusalCase{"CheckShort", 21, Bytes(31, 'm'), 1001},
                      RefusalCase{"CheckMissingMark", 31, WireBytes().text("nope", 32), 70}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CalibTest, AnEmptyMarkNameNeedsExactlyOneMarkFile) {
    // With mark.yaml from the constructor this makes two candidates, so an empty mark name no
    // longer points to one file.
    Write(app / "calib/second.yaml", "x");
    Command(20, Calib("", {"calib_f_1.bag"}));
    EXPECT_EQ((std::vector<Bytes>{Response(20, 0, 1001)}), sink->frames);
}

TEST_F(CalibTest, RunningOperationsRefuseWith1003Or1002) {
    // The flags are set by hand, with no run behind them. 1003 means the same kind of operation is
    // under way and 1002 the other kind: during a calibration command 20 gets 1003 and 21 gets
    // 1002, during a check 21 gets 1003 and 30 gets 1002.
    model->SetCalibrating(true);
    Command(20, Calib("mark", {}));
    Command(21, WireBytes().text("mark", 32));
    model->SetCalibrating(false);
    model->SetCalibChecking(true);
    Command(21, WireBytes().text("mark", 32));
    Command(30, Calib("mark", {}));
    EXPECT_EQ((std::vector<Bytes>{Response(20, 0, 1003), Response(21, 0, 1002), Response(21, 0, 1003),
                                  Response(30, 0, 1002)}),
              sink->frames);
}

struct RunCase {
    const char* name;
    int library;
    bool callback;
    bool initFile;
    uint32_t code;
};

class CalibRuns : public CalibTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(CalibRuns, ReportTheirResultAsACalibrationStatus) {
    fake.SetResult("CalibCamera", GetParam().library);
    if (!GetParam().callback) {
        model->SetHostCallback(&vc::VcHostCallbacks::updateCameraCalibParam, nullptr);
    }
    if (!GetParam().initFile) {
        fs::remove(app / "calib/phg_init_f.yaml");
    }
    // Version 2 is what lets a success queue a second message, the one about the parameter file.
    model->SetHandVer(2);
    Command(20, Calib("mark", {"calib_f_1.bag"}));
    EXPECT_EQ((std::vector<Bytes>{Response(20, 0, 0)}), sink->frames);
    // Waits for both signs, so the result does not depend on whether the status or the lowered
    // flag comes first.
    ASSERT_TRUE(WaitUntil([&] { return !Queued().empty() && !model->IsCalibrating(); }));
    EXPECT_EQ((std::vector<Bytes>{Status(5, GetParam().code)}), Queued());
    EXPECT_EQ(GetParam().code == 0 ? 2u : 1u, tasks.Hb().size()) << "the new parameter file only after a success";
}

// A missing callback or initial file does not refuse the request: it is answered with 0 first, and
// 73 or 75 follows as the status. Library results -1 and -14 both become 1000.
INSTANTIATE_TEST_SUITE_P(Results, CalibRuns,
                         ::testing::Values(RunCase{"Success", 0, true, true, 0},
                                           RunCase{"LibraryFailure", -1, true, true, 1000},
                                           RunCase{"EntryMissing", -14, true, true, 1000},
                                           RunCase{"NoHostCallback", 0, false, true, 73},
                                           RunCase{"NoInitialParameters", 0, true, false, 75}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CalibTest, ASuccessfulRunAsksAVersion2FieldBookToTakeTheParameterFile) {
    model->SetHandVer(2);
    Command(20, Calib("mark", {}));  // the newest recording of the camera
    ASSERT_TRUE(WaitUntil([&] { return tasks.Hb().size() == 2 && !model->IsCalibrating(); }));
    const auto inner = tasks.Hb()[1];
    ASSERT_EQ(vc::CAMERA_MSG_INNER_CMD, inner->CameraMsgType());
    // The command task then sends the parameter file with its CRC.
    const std::string text = "width: 1280\n";
    // Opening the file for writing empties it, so it holds these 12 bytes whatever the run left,
    // and the announced length below has to be 8 + 12 = 20.
    Write(vc::CCameraFileManager::GetPhgParamLogPath(1), text);
    sink->frames.clear();
    hb.DispatchVisionHbMsg(inner);
    ASSERT_EQ(2u, sink->frames.size());
    // The head and the file's bytes arrive as two writes under one announced length. They are
    // joined again here because the CRC check takes the payload as a whole.
    PhotoLinkClient::Frame frame{6, Bytes(sink->frames[0].begin() + 12, sink->frames[0].end())};
    EXPECT_EQ(6u, PhotoLinkClient::U32(sink->frames[0], 4));
    EXPECT_EQ(8 + text.size(), PhotoLinkClient::U32(sink->frames[0], 8));
    frame.payload.insert(frame.payload.end(), sink->frames[1].begin(), sink->frames[1].end());
    EXPECT_TRUE(PhotoLinkClient::HeadCrcMatches(frame));
    EXPECT_EQ(text, std::string(sink->frames[1].begin(), sink->frames[1].end()));
}

TEST_F(CalibTest, AFailedAccuracyCheckReports1000AndClearsTheFlag) {
    // The library's -5 is not passed on: the status carries 1000, under 6 where a calibration uses
    // 5.
    fake.SetResult("CheckAccuracyApriltags", -5);
    Command(21, WireBytes().text("mark", 32));
    EXPECT_EQ((std::vector<Bytes>{Response(21, 0, 0)}), sink->frames);
    ASSERT_TRUE(WaitUntil([&] { return !Queued().empty() && !model->IsCalibChecking(); }));
    EXPECT_EQ((std::vector<Bytes>{Status(6, 1000)}), Queued());
}

TEST_F(CalibTest, AnAccuracyCheckReportsItsEntries) {
    fake.SetOut("CheckAccuracyApriltags", 1, 0);
    Command(31, WireBytes().text("mark", 32));
    ASSERT_TRUE(WaitUntil([&] { return !Queued().empty() && !model->IsCalibChecking(); }));
    EXPECT_EQ((std::vector<Bytes>{WireBytes().head(4, 16).u32(6).u32(0).u32(0).u32(0)}), Queued());
}

}  // namespace
