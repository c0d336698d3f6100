// The differential data path: corrections into the board's data port as a
// rover (the station messages decoded on the way), out over the base links
// and outputs as a base, and the raw recording's gate.

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller_test/configure.h"
#include "controller_test/controller_probe.h"
#include "controller_test/fake_devices.h"
#include "controller_test/fieldbook_links.h"
#include "controller_test/mode_fakes.h"
#include "gnss/gnss_imp.h"
#include "gnss/static_recd.h"
#include "iobase/data_msg.h"
#include "iobase/kvns_parser.h"
#include "iobase/uart.h"
#include "radio/rtk_serial.h"
#include "rtcm3_station_builders.h"
#include "taskkit/gcc12_string_warnings.h"
#include "testkit/fieldbook_client.h"
#include "testkit/pty_pair.h"
#include "testkit/rtcm3_msm_frame.h"
#include "testkit/sandbox_root.h"
#include "testkit/temp_dir.h"
#include "testkit/wait_until.h"

using controller_test::FieldBookLinks;
using controller_test::Journal;
using testkit::FieldBookItem;
using namespace std::chrono_literals;

namespace {

// The frame is marked as coming from the network, which is what sets it apart from the board's own
// output. The explicit length keeps zero bytes inside the frame.
std::shared_ptr<CDataMsg> Frame(const std::string& bytes, int type = DATA_TYPE_RTCM3) {
    return std::make_shared<CDataMsg>(bytes.data(), static_cast<int>(bytes.size()), type, 0, DEVT_NET);
}

// Journals the frames the base link hands it.
class PacingRadio : public CRadio {
public:
    explicit PacingRadio(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
    int SendDataMsg(std::shared_ptr<CDataMsg>& msg) override {
        journal_->Add("radio frame " + std::to_string(msg->Size()));
        return 0;
    }

private:
    std::shared_ptr<Journal> journal_;
};

class DiffDataPathTest : public ::testing::Test {
protected:
    // The port is opened first and then released to the board, which takes it over as a raw
    // pointer. The client logs in here because a base passes its corrections to logged-in field
    // books, and Reports reads what this client received.
    DiffDataPathTest() {
        testkit::BuildSandboxRoot(root.path());
        probe.rtkCfg() = CRtkCfg::GetInstance();
        auto port = std::make_unique<CUart>(boardLine.slavePath());
        port->Open();
        board.board()->SetDataIo(port.release());
        probe.gnss().store(board.board());
        links.AttachTo(probe);
        client = links.Connect(2);
        EXPECT_TRUE(links.Login(client.connId));
    }
    // The radio slot is a plain pointer, and the base test points it at a local object that is
    // gone by now. It is cleared before the controller member is destroyed.
    ~DiffDataPathTest() override { probe.radio() = nullptr; }

    void Rover(int gnssBoard) {
        probe.workMode() = WORK_MODE_ROVER;
        probe.gnssBoard() = gnssBoard;
    }
    // What reached the board's data port, waiting for `count` bytes.
    std::string AtBoard(size_t count) { return boardLine.Read(count, count == 0 ? 200ms : 5s); }

    // The "#" reports the field book got and the sizes of the raw frames, up
    // to a closing status message.
    RX_GCC12_STRING_WARNINGS_OFF
    std::vector<std::string> Reports() {
        std::vector<std::string> reports;
        // Collecting consumes what the peer has received, so each call returns only what arrived
        // since the previous one. Tests use this to tie reports to the frame just sent.
        for (const FieldBookItem& item :
             controller_test::ReceivedUpToStatus(probe, *client.peer, controller_test::RawBytes::kAllowed)) {
            reports.push_back(item.kind == FieldBookItem::Kind::kReport ? "#" + item.Body()
                                                                        : "frame " + std::to_string(item.bytes.size()));
        }
        return reports;
    }
    RX_GCC12_STRING_WARNINGS_ON

    testkit::SysRoot root;
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    CKorvanRTK controller{std::make_unique<controller_test::FakeFactory>()};
    ControllerProbe probe{controller};
    testkit::PtyPair boardLine;
    controller_test::RecordingBoard board{journal};
    FieldBookLinks links{controller};
    FieldBookLinks::Client client;
};

// ---- Rover ----

TEST_F(DiffDataPathTest, ARoverWritesEveryFrameToTheBoardByteForByteAndCountsIt) {
    Rover(0);
    const std::string msm = testkit::Rtcm3MsmFrame(1074, 100.0, 120);
    const std::string rtcm2 = "\x66\x40\x01\x02\x03";
    probe.procDiffData(Frame(msm));
    probe.procDiffData(Frame(rtcm2, DATA_TYPE_RTCM2));
    // The frames arrive back to back in the order they were processed: 120 bytes, then 5. The byte
    // counter therefore ends at 125 and the frame counter at 2.
    EXPECT_EQ(msm + rtcm2, AtBoard(msm.size() + rtcm2.size()));
    EXPECT_EQ(2, probe.diffCount().load());
    EXPECT_EQ(msm.size() + rtcm2.size(), probe.diffBytes().load());
    // The format is that of the latest frame, not of the first.
    EXPECT_EQ(DATA_TYPE_RTCM2, probe.diffFormat().load());

    // With this link the stored format is 14 although the frame itself is RTCM3, so the link
    // setting overrides the frame's type.
    probe.roverLink() = 13;
    probe.procDiffData(Frame(msm));
    EXPECT_EQ(14, probe.diffFormat().load()) << "a PPP service link";
}

// The board's data port parser posts the board's own RTCM output to the
// differential path as well; written back, the board would take its own
// observations as a second station's corrections.
TEST_F(DiffDataPathTest, ARoverNeverFeedsTheBoardItsOwnFramesBack) {
    Rover(0);
    const std::string own = testkit::Rtcm3MsmFrame(1074, 100.0, 120);
    // The parser is created for DEVT_GNSS, so the frame it returns carries the board as its
    // source. The same 1074 frame from DEVT_NET is written in the test above, so the source alone
    // decides here.
    CKvnsParser boardPort(DEVT_GNSS);
    boardPort.PutData(own.data(), static_cast<int>(own.size()));
    const auto parsed = std::dynamic_pointer_cast<CDataMsg>(boardPort.GetMsg());
    ASSERT_TRUE(parsed);
    probe.procDiffData(parsed);
    // A count of 0 selects the 200 ms window instead of 5 s, which keeps checks for silence short.
    EXPECT_EQ("", AtBoard(0));
    EXPECT_EQ(0, probe.diffCount().load()) << "not counted as link data";

    const std::string link = testkit::Rtcm3MsmFrame(1084, 100.0, 80);
    probe.procDiffData(Frame(link));
    EXPECT_EQ(link, AtBoard(link.size())) << "the link's frames still go in";
}

TEST_F(DiffDataPathTest, OnTheEngineBoardsTheOnboardEngineTakesTheFramesInsteadOfTheBoard) {
    // Both conditions are needed to keep a frame from the board. Board 8 with the engine off still
    // gets it, and so does board 0 with the engine on.
    const struct {
        int board;
        int onboard;
        bool written;
    } cases[] = {{8, 1, false}, {1, 1, false}, {9, 1, false}, {8, 0, true}, {0, 1, true}};
    const std::string msm = testkit::Rtcm3MsmFrame(1124, 200.0, 60);
    for (const auto& c : cases) {
        Rover(c.board);
        probe.onboardRtk() = c.onboard;
        // The cases share one controller, so the counter starts again for each. The frame read
        // back below also leaves the line empty for the next case.
        probe.diffCount() = 0;
        probe.procDiffData(Frame(msm));
        EXPECT_EQ(c.written ? msm : "", AtBoard(c.written ? msm.size() : 0)) << "board " << c.board;
        EXPECT_EQ(1, probe.diffCount().load()) << "counted either way";
    }
}

TEST_F(DiffDataPathTest, The1006StationMessageIsDecodedOnlyOnTheEngineBoards) {
    const std::string station = iobase_test::Rtcm1006(17, -2612345.6789, 4312345.4321, -3698765.0001, 1.8765);
    Rover(0);
    probe.procDiffData(Frame(station));
    EXPECT_EQ(station, AtBoard(station.size())) << "undecoded, still written";
    EXPECT_TRUE(Reports().empty());

    // Board 9 now decodes the station message. It also still receives the bytes, since nothing in
    // this test turns the onboard engine on, unlike the cases above.
    Rover(9);
    probe.procDiffData(Frame(station));
    EXPECT_EQ(station, AtBoard(station.size()));
    EXPECT_EQ(std::vector<std::string>{"#BASEANTENNAA,0,1.8765,0.0000,0.0000,0.0000"}, Reports());
    // The height is kept as a float, so it is compared with float tolerance and not with the
    // double 1.8765.
    EXPECT_FLOAT_EQ(1.8765f, probe.receivedBase().antHeight);
}

TEST_F(DiffDataPathTest, TheTransformationIsReportedAgainOnlyAfterFiveRecordsOfLowerValidity) {
    Rover(0);
    const std::string helmert = iobase_test::Rtcm1021(iobase_test::Helmert{});  // validity 3
    const std::string projection = iobase_test::Rtcm1025(1, 1, 2, 3, 4, 5);     // adds 4: validity 7
    // Raw frames can appear among the entries, so only those starting with "#" are counted. Each
    // call drains the queue and so starts from zero.
    const auto count = [&] {
        size_t reports = 0;
        for (const std::string& report : Reports()) {
            reports += report.rfind("#", 0) == 0 ? 1 : 0;
        }
        return reports;
    };
    probe.procDiffData(Frame(helmert));
    probe.procDiffData(Frame(projection));
    // The first record and the higher one after it are both reported, so half of the total is one
    // record's share. The code does not fix how many lines that is.
    const size_t perRecord = count() / 2;
    ASSERT_GT(perRecord, 0U) << "each record reported";
    // Validity 7 is now held and the record offers 3. Records one to four are ignored, the fifth
    // replaces the held validity silently, and the sixth no longer counts as lower and is
    // reported.
    for (int i = 1; i <= 4; ++i) {
        probe.procDiffData(Frame(helmert));
        EXPECT_EQ(0U, count()) << "record " << i << " of lower validity";
    }
    probe.procDiffData(Frame(helmert));
    EXPECT_EQ(0U, count()) << "the fifth takes the lower validity without a report";
    probe.procDiffData(Frame(helmert));
    EXPECT_EQ(perRecord, count()) << "the sixth is reported";
    // The first record went out 1 + 4 + 1 + 1 = 7 times and the projection once. Suppressing a
    // report does not stop the bytes from being counted.
    EXPECT_EQ(7 * (helmert.size()) + projection.size(), probe.diffBytes().load());
}

TEST_F(DiffDataPathTest, WithoutABoardOrOutsideRoverAndBaseNothingIsWrittenOrCounted) {
    const std::string msm = testkit::Rtcm3MsmFrame(1074, 100.0, 40);
    probe.workMode() = WORK_MODE_SINGLE;
    probe.procDiffData(Frame(msm));
    Rover(0);
    // Only the controller's slot is emptied. The fixture still holds the board and its line, so
    // the read below can cover both attempts, the one in single mode and the one without a board.
    probe.gnss().store(nullptr);
    probe.procDiffData(Frame(msm));
    EXPECT_EQ("", AtBoard(0));
    EXPECT_EQ(0, probe.diffCount().load());
}

// ---- Base ----

TEST_F(DiffDataPathTest, ABaseSendsTheBoardsCorrectionsOverRadioAndToLoggedInFieldBooks) {
    // The controller gets only a plain pointer to this local object, and the fixture's destructor
    // clears it.
    PacingRadio radio(journal);
    probe.radio() = &radio;
    probe.workMode() = WORK_MODE_BASE;
    const std::string msm = testkit::Rtcm3MsmFrame(1074, 100.0, 80);
    probe.procDiffData(Frame(msm));
    EXPECT_EQ(std::vector<std::string>{"radio frame 80"}, journal->EntriesStartingWith("radio"));
    EXPECT_EQ(std::vector<std::string>{"frame 80"}, Reports());
    // A base counts deliveries, not frames: this one frame reached two receivers and counts twice.
    // A rover counts the same frame once.
    EXPECT_EQ(2, probe.diffCount().load()) << "radio and field book";
    EXPECT_EQ("", AtBoard(0)) << "nothing goes back into the board";
}

TEST_F(DiffDataPathTest, ThePacedSerialBaseLinkIsNotAlsoWrittenPlainly) {
    testkit::PtyPair serialLine;
    auto serial = std::make_shared<CRtkSerial>();
    // The serial object receives the port as a raw pointer, so nothing here deletes it.
    serial->SetDataIo(new CUart(serialLine.slavePath()));
    serial->Reset();
    probe.rtkSerial().store(serial);
    probe.workMode() = WORK_MODE_BASE;
    // The plain serial output is switched on for differential data, so the silence with link 4
    // comes from the link choice and not from a disabled output.
    probe.outSerial() = 1;
    probe.outMask() = LOGOUT_DIFF;
    // Without a field book manager no delivery to a client adds to the counter, so the 1 below
    // belongs to the paced link alone.
    probe.hbManager().store(nullptr);
    const std::string msm = testkit::Rtcm3MsmFrame(1074, 100.0, 50);

    probe.baseLink() = 4;
    probe.procDiffData(Frame(msm));
    EXPECT_EQ("", serialLine.Read(1, 300ms)) << "queued for the paced output only";
    EXPECT_EQ(1, probe.diffCount().load());

    // With link 6 the same settings let the frame through the plain output. The counter stays at
    // 1, which shows that this path does not add to it.
    probe.baseLink() = 6;
    probe.procDiffData(Frame(msm));
    EXPECT_EQ(msm, serialLine.Read(msm.size()));
    EXPECT_EQ(1, probe.diffCount().load()) << "the plain serial output is not counted";
    // The controller outlives this test body, but the pseudo-terminal does not. Emptying the slot
    // stops the controller from holding the port after its line is gone.
    probe.rtkSerial().store(nullptr);
}

// ---- The raw recording's gate ----

class RecordingGateTest : public DiffDataPathTest {
protected:
    // The recorder is really started, so the gate sees a running recording and the tests can vary
    // only the start time, the mode and the disk flag.
    RecordingGateTest() {
        probe.staticRecd().store(recorder);
        recorder->Start(CStaticRecd::kFormatRaw, 3600, nullptr, 1.0, 0, "T", "T", 0, recordings.path(), "");
    }
    // A log too short for the recorder: its write fails.
    int Unwritable() { return probe.inputStaticData("\xaa\x44\x12", 3); }

    testkit::TempDir recordings;
    std::shared_ptr<CStaticRecd> recorder = std::make_shared<CStaticRecd>();
};

TEST_F(RecordingGateTest, NothingIsRecordedInTheFirstSecondsAfterTheStart) {
    // Null data and an empty length are refused with -1. Everything the gate merely holds back
    // returns 0, so the caller cannot tell a skipped log from a recorded one.
    EXPECT_EQ(-1, probe.inputStaticData(nullptr, 5));
    EXPECT_EQ(-1, probe.inputStaticData("x", 0));
    controller_test::Configure({{"STATIC_MODE", "2"}});
    const int64_t now = time(nullptr);
    // A start time of 0 is a case of its own. Taken as a plain time it would lie decades back, and
    // the log would pass the gate.
    probe.srecdStartTime() = 0;
    EXPECT_EQ(0, Unwritable());
    // Three seconds leave room for one tick: the gate sees 3 or 4, both still below the 5 that
    // passes further down.
    probe.srecdStartTime() = now - 3;  // a second may pass during the call
    EXPECT_EQ(0, Unwritable());
    // A failed write in this mode sends commands to the board, as the next step shows, so an empty
    // journal proves that no write was tried.
    EXPECT_TRUE(journal->EntriesStartingWith("board").empty()) << "not handed to the recorder";

    probe.srecdStartTime() = now - 5;
    EXPECT_EQ(0, Unwritable());
    EXPECT_EQ((std::vector<std::string>{"board SetMaskGnss 0", "board SetStaticRecd 0 0"}),
              journal->EntriesStartingWith("board"))
        << "a manual recording that cannot write stops the board's recording output";
    // The failed manual recording is also switched off in the configuration, with STATIC_MODE
    // going from 2 to 0.
    EXPECT_EQ(0, CRtkCfg::GetInstance()->STATIC_MODE.load());
}

TEST_F(RecordingGateTest, AnAutomaticRecordingThatCannotWriteIsRestartedAndTheBoardKeepsItsOutput) {
    controller_test::Configure({{"STATIC_MODE", "1"}});
    // Ten seconds is well past the opening delay, so the write is attempted and the mode alone
    // makes the difference from the manual case.
    probe.srecdStartTime() = time(nullptr) - 10;
    EXPECT_EQ(0, Unwritable());
    EXPECT_TRUE(journal->EntriesStartingWith("board").empty());
    EXPECT_EQ(1, CRtkCfg::GetInstance()->STATIC_MODE.load());
}

// Runs `act` on its first "recording" update: what lands between the
// gate's check and the write.
class LedThatActs : public controller_test::FakeLed {
public:
    LedThatActs(std::shared_ptr<Journal> journal, std::function<void()> act)
        : FakeLed(std::move(journal)), act_(std::move(act)) {}
    int UpdateSRecd(int recording) override {
        if (recording == 1 && act_) {
            // The action is taken out of the member before it runs. It stops the recorder, which
            // may update this LED again, and an empty act_ keeps that nested call from starting it
            // a second time.
            std::exchange(act_, nullptr)();
        }
        return 0;
    }

private:
    std::function<void()> act_;
};

// "staticrecd off" stops the recorder on the command thread, maybe just
// after a board log passed the check: that log's write is refused quietly,
// with nothing stopped, stored or reported a second time.
TEST_F(RecordingGateTest, AWriteToARecorderStoppedMeanwhileReturnsQuietly) {
    controller_test::Configure({{"STATIC_MODE", "2"}});
    probe.srecdStartTime() = time(nullptr) - 10;
    // The LED update happens after the gate has found the recorder running and before the write,
    // so stopping it there reproduces the race on one thread, without any timing.
    probe.led().store(std::make_shared<LedThatActs>(journal, [&] { probe.startStaticRecd(false); }));
    EXPECT_EQ(0, Unwritable());
    EXPECT_FALSE(recorder->IsStarted());
    // An ordinary failed write in manual mode would send two commands to the board and set the
    // mode to 0. Neither happens, so the refused write is told apart from a failing one.
    EXPECT_TRUE(journal->EntriesStartingWith("board").empty());
    EXPECT_EQ(2, CRtkCfg::GetInstance()->STATIC_MODE.load());
    int staticReports = 0;
    // The stop sends one configuration report. A second would mean that the refused write had also
    // gone through the handling of a failure.
    for (const std::string& report : Reports()) {
        staticReports += report.starts_with("#staticcfg") ? 1 : 0;
    }
    EXPECT_EQ(1, staticReports) << "the stop's own report only";
}

TEST_F(RecordingGateTest, AFullDiskStopsTheRecordingBeforeAnyWrite) {
    controller_test::Configure({{"STATIC_MODE", "1"}});
    probe.srecdStartTime() = time(nullptr) - 10;
    probe.diskFull() = true;
    EXPECT_EQ(0, Unwritable());
    EXPECT_TRUE(journal->EntriesStartingWith("board").empty()) << "the write never happened";
    // In this mode a failed write leaves STATIC_MODE at 1, as the automatic test shows. The 0 here
    // therefore comes from the full-disk check itself.
    EXPECT_EQ(0, CRtkCfg::GetInstance()->STATIC_MODE.load());
}

}  // namespace
