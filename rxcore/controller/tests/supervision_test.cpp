// The supervision step: the periods of its checks, the battery ring, the
// link restarts, the radio overrun, the lost satellites, the field-book
// status reports and the wireless restart after a lost field book.

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller/panel_devices.h"
#include "controller_test/controller_probe.h"
#include "controller_test/fake_devices.h"
#include "controller_test/fieldbook_links.h"
#include "controller_test/mode_fakes.h"
#include "controller_test/open_recording.h"
#include "fieldbook/hb_types.h"
#include "gnss/static_recd.h"
#include "iobase/cmd_msg.h"
#include "net/ntrip_client.h"
#include "net/tcp_client.h"
#include "taskkit/gcc12_string_warnings.h"
#include "testkit/fieldbook_client.h"
#include "testkit/output_capture.h"
#include "testkit/run_program.h"
#include "testkit/sandbox_root.h"
#include "testkit/tcp_peers.h"
#include "testkit/temp_dir.h"
#include "testkit/wait_until.h"

using controller_test::FieldBookLinks;
using controller_test::Journal;

namespace {

// Journals its refreshes and battery readings.
class TickingDisplay : public controller_test::FakeMainUI {
public:
    using FakeMainUI::FakeMainUI;
    // Both overrides write into the one journal the test reads, so an exact comparison of its
    // entries also shows that no other journalled call came in between.
    void Refresh() override { journal->Add("display refresh"); }
    void UpdateBat(int percent) override { journal->Add("display battery " + std::to_string(percent)); }
    std::shared_ptr<Journal> journal;
};

// A transmitting radio whose transmit state the test sets.
class TransmitRadio : public controller_test::SwitchRadio {
public:
    using SwitchRadio::SwitchRadio;
    // With this value the controller takes the radio as transmitting, so its supervision looks at
    // the transmit state, which SetTxStat puts straight into the base class field.
    int GetRxTx() override { return 2; }
    void SetTxStat(int state) { _txstat = state; }
};

// Each test drives the controller by hand: it sets state through the probe, calls Process a known
// number of times and then looks at queues, journal and field-book reports. Process is called from
// the test's own thread, so a tick here is one call and not a span of real time.
class SupervisionTest : public ::testing::Test {
protected:
    SupervisionTest() {
        testkit::BuildSandboxRoot(root.path());
        probe.rtkCfg() = CRtkCfg::GetInstance();
        probe.InitThreadNameMap();
        // These device types have no worker here. Without keepMessagesFor what is posted to them
        // would be dropped and Posted would find nothing. The loop has to follow
        // InitThreadNameMap, which sets up the map it changes.
        for (int devt : {DEVT_NET, DEVT_DISK, DEVT_WIFI, DEVT_COMM}) {
            probe.keepMessagesFor(devt);
        }
        Battery(80);
    }
    // The radio is a raw pointer to an object that the test body owns and has already destroyed by
    // now. Clearing it here, before the controller member is destroyed, keeps the controller from
    // reaching a dead radio.
    ~SupervisionTest() override { probe.radio() = nullptr; }

    RX_GCC12_STRING_WARNINGS_OFF
    void Battery(int percent) {
        // The capacity file holds a colon before the number, so 80 is written as ":80" and a
        // newline. It lies under the sandbox root, not in the real /sys.
        testkit::WriteFile(root.at("/sys/bus/i2c/devices/0-000b/batt_capacity"), ":" + std::to_string(percent) + "\n");
    }
    RX_GCC12_STRING_WARNINGS_ON
    // The "<command>/<sub id>" posted to the device type so far.
    std::vector<std::string> Posted(int devt) { return probe.queuedMessageCommands(devt); }
    // Runs the step `ticks` times.
    void Tick(int ticks = 1) {
        // One Process call is one supervision tick, and the periods in these tests are counted in
        // such calls.
        for (int i = 0; i < ticks; ++i) {
            controller.Process();
        }
    }
    // An ASSERT in a helper leaves the helper and not the calling test, which is why this returns
    // void. The adapter is attached before the connection is made, and the login comes last
    // because it needs the connection's id.
    void ConnectFieldBook() {
        links = std::make_unique<FieldBookLinks>(controller);
        links->AttachTo(probe);
        client = links->Connect(2);
        ASSERT_TRUE(links->Login(client.connId));
    }
    // The reports the field book got, without their checksums, up to a
    // closing status message.
    std::vector<std::string> Reports() { return controller_test::LinesUpToStatus(probe, *client.peer); }

    // The members are destroyed in reverse order: links goes before the controller it refers to,
    // and the sandbox root goes last, after everything that may still use files in it.
    testkit::SysRoot root;
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    CKorvanRTK controller{std::make_unique<controller_test::FakeFactory>()};
    ControllerProbe probe{controller};
    std::unique_ptr<FieldBookLinks> links;
    FieldBookLinks::Client client;
};

const std::string kStorageCheck = std::to_string(CMD_DISK) + "/" + std::to_string(DISK_CMD_CHECK);

TEST_F(SupervisionTest, TheChecksStartOnTheirFirstTicksAndRepeatOnTheirPeriods) {
    auto display = std::make_shared<TickingDisplay>(journal);
    // The constructor argument reaches just the base class. The pointer declared in TickingDisplay
    // starts out null and Refresh goes through it, so it has to be set before the first tick.
    display->journal = journal;
    probe.mainUI().store(display);
    auto radio = std::make_unique<TransmitRadio>(journal);
    // The probe gets the bare pointer and the unique_ptr stays the owner; the fixture's destructor
    // takes the pointer out again.
    probe.radio() = radio.get();
    probe.workMode() = WORK_MODE_BASE;

    Tick();
    // The exact comparison also shows that the display is not refreshed on tick 1, just as the one
    // on tick 2 shows that the battery is not read again.
    EXPECT_EQ(std::vector<std::string>{"display battery 80"}, journal->Entries()) << "battery at the first tick";
    EXPECT_EQ(std::vector<std::string>{kStorageCheck}, Posted(DEVT_DISK));
    journal->Clear();
    Tick();
    EXPECT_EQ(std::vector<std::string>{"display refresh"}, journal->Entries()) << "the display from the second";
    // The state is set after tick 2. Ticks 3 to 10 leave it at 1, and the check on tick 11 puts it
    // back to 0, which is how the test sees that the check ran.
    radio->SetTxStat(1);
    Tick(8);
    EXPECT_EQ(1, radio->GetTxStat()) << "no radio check before the eleventh tick";
    Tick();
    EXPECT_EQ(0, radio->GetTxStat());
    // 11 ticks are done, so 49 more make 60 and the storage check of tick 1 is still the only one
    // posted. Tick 61 posts the second, 60 ticks after the first.
    Tick(49);
    EXPECT_EQ(1U, Posted(DEVT_DISK).size());
    Tick();
    EXPECT_EQ(2U, Posted(DEVT_DISK).size()) << "every 60 ticks";
    EXPECT_EQ(61, probe.supervisionTicks());
}

TEST_F(SupervisionTest, ThreeLowBatteryReadingsSummingToFivePowerTheDeviceOff) {
    ConnectFieldBook();
    const auto reading = [&](int percent) {
        Battery(percent);
        // Setting the battery check's due tick to the present count makes it run in the very next
        // Process call, so the test need not wait out the period for each reading.
        probe.supervisionState().batCnt = probe.supervisionTicks();
        return controller.Process();
    };
    // Process returns 0 while no power-off is asked for. The ring sums to 6 after three readings
    // of 2, and the 0 leaves it so, since a ring of 2, 2, 0 would sum to 4 and power off here.
    for (int percent : {2, 2, 2, 0}) {
        EXPECT_EQ(0, reading(percent)) << "2, 2, 2 sum 6; a reading of 0 never enters the ring";
    }
    // The 1 takes the place of the oldest 2, and 1 + 2 + 2 = 5 reaches the limit, so Process
    // returns 1.
    EXPECT_EQ(1, reading(1)) << "1, 2, 2: a power-off request";
    const auto reports = Reports();
    // Five readings give these lines: the reading of 0 sends none of its own, and the closing
    // #BAT,0 comes after the #BAT,1 of the reading that powers off.
    EXPECT_EQ((std::vector<std::string>{"#BAT,2", "#BAT,2", "#BAT,2", "#BAT,1", "#BAT,0"}),
              std::vector<std::string>(reports.begin(), reports.end()));
}

TEST_F(SupervisionTest, ARoverClientThatNeverStreamsIsRestartedEveryTwentyChecks) {
    testkit::ScriptedCaster silent;  // accepts and never answers
    auto rover = std::make_shared<CNtripClient>();
    rover->SetDataIo(new CTcpClient(CONNID_NTRIP_CLIENT));
    rover->SetNtripCaster("127.0.0.1", static_cast<unsigned short>(silent.port()), "M", "", "", false, true);
    rover->Prepare();
    rover->Connect();
    // The connection has to stand before the ticks begin. A closed client is restarted at its next
    // check, as the end of this test shows, and the count to twenty would not be seen.
    ASSERT_TRUE(silent.WaitForAccepted(1));
    probe.ntripClient().store(rover);
    probe.roverLink() = 3;
    // The client is checked every sixth tick. These 120 ticks bring 19 counted attempts, and the
    // six ticks that follow bring the twentieth, which posts the restart.
    Tick(6 * 20);
    EXPECT_EQ(std::vector<std::string>{}, Posted(DEVT_NET)) << "19 attempts, state " << rover->GetStat();
    std::string log;
    {
        // The capture covers just the six ticks of the restart and ends with the block, so the
        // message is counted for that check alone and later test output goes to the console again.
        testkit::OutputCapture console(STDOUT_FILENO);
        Tick(6);
        log = console.Take();
    }
    EXPECT_EQ(std::vector<std::string>{std::to_string(CMD_SYS) + "/" + std::to_string(SYS_CMD_INIT_NTRIP_CLI)},
              Posted(DEVT_NET));
    const auto command = std::dynamic_pointer_cast<CCmdMsg>(probe.msgQueueItems(DEVT_NET).front());
    // The payload is the link type as a four-byte integer; it must repeat the 3 stored in
    // roverLink so that the restart brings up the same link.
    ASSERT_EQ(4, command->Size());
    int32_t link = 0;
    std::memcpy(&link, command->GetCmd()->payload, sizeof link);
    EXPECT_EQ(3, link);
    EXPECT_EQ(1U, testkit::CountOf(log, "Ntrip client connect timedout, reset..."));

    // Closed now: restarted at the next check, the byte count cleared.
    probe.diffBytes() = 1234;
    Tick(6);
    // No worker takes from this queue, so the count grows: 2 means one new command since the first
    // restart.
    EXPECT_EQ(2U, Posted(DEVT_NET).size());
    EXPECT_EQ(0U, probe.diffBytes().load());
}

TEST_F(SupervisionTest, AnOverrunLowersTheBroadcastLevelAndANegativeStateOnlyCounts) {
    Tick();  // the first tick sets the checks' schedule
    controller_test::RecordingBoard board(journal);
    probe.gnss().store(board.board());
    probe.workMode() = WORK_MODE_BASE;
    GnssBaseModeParam base;
    base.level = 2;
    board.board()->SetBaseMode(base);
    // Setting the base mode may itself be journalled by the board; clearing here leaves just what
    // the supervision does.
    journal->Clear();
    auto radio = std::make_unique<TransmitRadio>(journal);
    probe.radio() = radio.get();
    radio->SetTxStat(1);
    // Makes the radio check due in the next tick, as the loop below does again for each round.
    probe.supervisionState().radioCnt = probe.supervisionTicks();
    Tick();
    EXPECT_EQ(1U, journal->EntriesStartingWith("board SetBcastLevel").size()) << "one step down";
    EXPECT_EQ(0, radio->GetTxStat());

    testkit::OutputCapture console(STDOUT_FILENO);
    // The check puts the state back to 0, so each round has to set -1 anew. Twenty-two rounds give
    // two console lines, which shows the message comes on a repeat count and not at each check,
    // while the level stays where the overrun left it.
    for (int i = 0; i < 22; ++i) {
        radio->SetTxStat(-1);
        probe.supervisionState().radioCnt = probe.supervisionTicks();
        Tick();
        EXPECT_EQ(0, radio->GetTxStat());
    }
    EXPECT_EQ(2U, testkit::CountOf(console.Take(), "Radio transmit state stays negative"));
    EXPECT_EQ(1U, journal->EntriesStartingWith("board SetBcastLevel").size());
}

TEST_F(SupervisionTest, ABoardWithoutSatellitesIsReinitialisedInItsModeOnce) {
    probe.workMode() = WORK_MODE_ROVER;
    posinfo_tag stale{};
    stale.fresh = 120;
    probe.posInfo(stale);
    // The age of 120 together with this counter value makes the next tick treat the satellites as
    // lost.
    probe.posAgeCnt() = -1;
    Tick();
    // The mode switches' commands are the mode plus one.
    const std::vector<std::pair<int, int>> expected = {{CMD_SYS, WORK_MODE_SINGLE + 1},
                                                       {CMD_SYS, SYS_CMD_REINIT_GNSS},
                                                       {CMD_SYS, WORK_MODE_ROVER + 1},
                                                       {CMD_SYS, SYS_CMD_STATIC_RECD}};
    const auto queued = probe.queuedCommands();
    ASSERT_EQ(4U, queued.size());
    EXPECT_EQ(expected, queued);
    EXPECT_EQ(1, probe.posInfo().fresh) << "the record starts again";
    EXPECT_TRUE(probe.noSatsHandled());
    // The handled flag holds further ticks back. No command thread runs here, so the four commands
    // stay queued and a second round would show as eight.
    Tick(5);
    EXPECT_EQ(4U, probe.queuedCommands().size()) << "once until the board is initialised again";
}

TEST_F(SupervisionTest, TheFieldBookGetsTheCorrectionStatusEveryTickEvenWhenStopping) {
    ConnectFieldBook();
    probe.workMode() = WORK_MODE_ROVER;
    probe.diffFormat() = 2;
    probe.diffBytes() = 4096;
    Tick();
    // Link 13 changes the last field to "ppp" although the format is still 2, which the first tick
    // reported as "rtcm3". The byte count stays 4096 in both lines.
    probe.roverLink() = 13;
    probe.runStatus() = 1;
    Tick();
    const auto reports = Reports();
    std::vector<std::string> rtkdata;
    for (const auto& line : reports) {
        if (line.rfind("#rtkdata", 0) == 0) {
            rtkdata.push_back(line);
        }
    }
    EXPECT_EQ((std::vector<std::string>{"#rtkdata,0,4096,rtcm3", "#rtkdata,0,4096,ppp"}), rtkdata);
}

TEST_F(SupervisionTest, ALostFieldBookRestartsTheWirelessOnceAfterTenSeconds) {
    // The loss time is in seconds of the system clock, so the test sets it back instead of
    // sleeping: 5 seconds are too few for a restart, 11 are enough.
    probe.linkLostTime() = time(nullptr) - 5;
    Tick();
    EXPECT_TRUE(Posted(DEVT_WIFI).empty());
    probe.linkLostTime() = time(nullptr) - 11;
    // Three ticks but one command: the restart sets the loss time back to 0, which means that no
    // loss is pending.
    Tick(3);
    EXPECT_EQ(std::vector<std::string>{std::to_string(CMD_WIFI) + "/" + std::to_string(WIFI_CMD_RESET)},
              Posted(DEVT_WIFI));
    EXPECT_EQ(0, probe.linkLostTime().load());
}

TEST_F(SupervisionTest, AWifiFieldBookBackWithinTenSecondsKeepsTheWireless) {
    links = std::make_unique<FieldBookLinks>(controller);
    links->AttachTo(probe);
    const auto first = links->Connect(2);
    // It is lost by a failed write, as the link manager reports that; nine
    // seconds pass.
    const HbConnEvent_t loss{khb::HB_SERVER_WIFI, first.connId, khb::HB_CLOSE_WRITE_FAIL};
    probe.msgHandler(std::make_shared<CCmdMsg>(CMD_BT, BT_CMD_DISCONNECTED, reinterpret_cast<const char*>(&loss),
                                               static_cast<int>(sizeof loss), DEVT_BLUE, first.connId));
    ASSERT_NE(0, probe.linkLostTime().load()) << "the loss is pending";
    // Moves the loss back to just inside the ten seconds, so the ticks at the end find nothing due
    // once the login has cleared it.
    probe.linkLostTime() = time(nullptr) - 9;
    // A field book connects again: what the manager posts for it runs as
    // the field-book worker would run it. Its connection's arrival is not
    // even queued: no handler follows it.
    const size_t before = probe.msgQueueItems(DEVT_BLUE).size();
    const auto second = links->Connect(3);
    const auto posted = probe.msgQueueItems(DEVT_BLUE);
    EXPECT_EQ(posted.size(), before) << "the connection of " << second.connId << " queued";
    for (size_t i = before; i < posted.size(); ++i) {
        probe.msgHandler(posted[i]);
    }
    EXPECT_NE(0, probe.linkLostTime().load()) << "anyone may connect: a connection is no field book back";
    // The line is run directly, as if the second connection had sent it; the code in it is what
    // makes it a login.
    probe.procTextCmd("version " + FieldBookLinks::Code() + "\r\n", second.connId);
    EXPECT_EQ(0, probe.linkLostTime().load()) << "its login cleared the pending loss";
    Tick(3);
    EXPECT_TRUE(Posted(DEVT_WIFI).empty()) << "no wireless restart under the field book that came back";
}

// A field book whose login with a right code waits while the command thread
// is busy is back: the restart waits for its login, which clears the loss,
// and comes once nothing of a field book waits.
TEST_F(SupervisionTest, AFieldBooksLoginWaitingToRunHoldsTheRestartOff) {
    links = std::make_unique<FieldBookLinks>(controller);
    links->AttachTo(probe);
    const auto page = links->Connect(2);
    // This is the manager's own record of the connection, and it hides the fixture member of the
    // same name. The flag set on it stands for a login still waiting behind the command thread.
    const auto client = links->manager()->FindClient(page.connId);
    ASSERT_TRUE(client);
    client->SetLoginWaits(true);
    probe.linkLostTime() = time(nullptr) - 11;
    Tick(3);
    EXPECT_TRUE(Posted(DEVT_WIFI).empty()) << "no restart under the page";
    client->SetLoginWaits(false);
    // The loss time was left as it was while the login waited, so it is already over ten seconds
    // old and the restart follows as soon as the flag is gone.
    Tick(3);
    EXPECT_EQ(std::vector<std::string>{std::to_string(CMD_WIFI) + "/" + std::to_string(WIFI_CMD_RESET)},
              Posted(DEVT_WIFI));
}

// The display writes this prefix and the test strips it again to get the seconds, so both use the
// one constant.
constexpr std::string_view kRecordingShown = "display recording ";

// Journals the recording times it is shown.
class RecordingDisplay : public controller_test::FakeMainUI {
public:
    using FakeMainUI::FakeMainUI;
    void UpdateRecdTime(long seconds) override { journal->Add(std::string(kRecordingShown) + std::to_string(seconds)); }
    std::shared_ptr<Journal> journal;
};

TEST_F(SupervisionTest, ABegunRecordingIsReportedEveryThirdTickWithItsNameSizeAndMinutes) {
    auto display = std::make_shared<RecordingDisplay>(journal);
    display->journal = journal;
    probe.mainUI().store(display);
    ConnectFieldBook();
    const auto recorder = controller_test::OpenRecording(root.at("/oem/record/static/run"));
    probe.staticRecd().store(recorder);
    ASSERT_FALSE(recorder->GetLogName().empty()) << "the segment has begun";

    // The recording reports among the field book's reports.
    const auto recordingReports = [&] {
        std::vector<std::string> found;
        for (const std::string& line : Reports()) {
            if (line.rfind("#STATICFILEA", 0) == 0) {
                found.push_back(line);
            }
        }
        return found;
    };
    Tick(3);
    EXPECT_TRUE(recordingReports().empty()) << "not before the fourth tick";
    EXPECT_TRUE(journal->Entries().empty());
    // The recorded seconds run on the real clock, so a loaded machine may
    // pass a second between the two reports or after them.
    const long secondsBefore = recorder->GetLogTime();
    // These are ticks 4 to 9. Reports fall on 4 and 7, and the next would be due on tick 10.
    Tick(6);
    const long secondsAfter = recorder->GetLogTime();
    // The name in Base64, as the shell's base64 gives it.
    const auto encoded = root.path() / "name.b64";
    // The name is handed over as an argument and not pasted into the script, so the shell does not
    // interpret characters in it. printf adds no newline and -w0 keeps the result on one line, as
    // the report needs it.
    ASSERT_EQ(0, testkit::RunProgram({"sh", "-c", "printf %s \"$0\" | base64 -w0", recorder->GetLogName()}, encoded));
    const std::string report =
        "#STATICFILEA," + testkit::ReadFile(encoded) + "," + std::to_string(recorder->GetLogSize()) + ",0";
    EXPECT_EQ(std::vector<std::string>(2, report), recordingReports()) << "the fourth and the seventh tick";
    const std::vector<std::string> shown = journal->Entries();
    ASSERT_EQ(2u, shown.size()) << "the display too, at the fourth and the seventh tick";
    // The seconds can't be compared with a fixed number, so they are held between two bounds:
    // before <= first <= second <= after.
    long previous = secondsBefore;
    for (const std::string& entry : shown) {
        ASSERT_TRUE(entry.starts_with(kRecordingShown)) << entry;
        const long seconds = std::stol(entry.substr(kRecordingShown.size()));
        EXPECT_LE(previous, seconds) << entry;
        EXPECT_LE(seconds, secondsAfter) << entry;
        previous = seconds;
    }

    recorder->Stop();
    // Ticks 10 to 12 cover a whole period, including tick 10 on which an open recording would have
    // been reported.
    Tick(3);
    EXPECT_TRUE(recordingReports().empty()) << "a closed recording is not reported";
}

}  // namespace
