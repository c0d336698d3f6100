// The work-mode switches with recording fakes: what each mode asks of the
// GNSS board, the radio and the links, in order; the base position, antenna
// height and broadcast level the board gets; what is posted to the network
// worker, the voice prompts and "CmdProc".

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller/work_mode_rules.h"
#include "controller_test/configure.h"
#include "controller_test/controller_probe.h"
#include "controller_test/fake_devices.h"
#include "controller_test/mode_fakes.h"
#include "gnss/gnss_board.h"
#include "gnss/gnss_imp.h"
#include "iobase/cmd_msg.h"
#include "iobase/kvns_parser.h"
#include "iobase/uart.h"
#include "net/ntrip_server.h"
#include "taskkit/gcc12_string_warnings.h"
#include "testkit/board_answer_router.h"
#include "testkit/gnss_board_sim.h"
#include "testkit/pty_pair.h"
#include "testkit/temp_dir.h"

using controller_test::Configure;
using controller_test::Journal;
using Lines = std::vector<std::string>;

namespace {

// A command as "<command id>/<sub id>[:<int payload>]".
RX_GCC12_STRING_WARNINGS_OFF
std::string Describe(const std::shared_ptr<CMsg>& msg) {
    // The cast yields null for a message of another class, which then shows up in the compared
    // list as text instead of crashing the test.
    const auto command = std::dynamic_pointer_cast<CCmdMsg>(msg);
    if (!command) {
        return "not a command";
    }
    std::string text = std::to_string(command->CmdId()) + "/" + std::to_string(command->SubId());
    // The payload is added only when it is exactly one int. A command without payload, or with one
    // of another size, reads as its two ids alone, so Sys(x) and Sys(x, 3) never compare equal.
    if (Cmd_t* cmd = command->GetCmd(); cmd != nullptr && cmd->size == static_cast<int>(sizeof(int))) {
        int value = 0;
        std::memcpy(&value, cmd->payload, sizeof(value));
        text += ":" + std::to_string(value);
    }
    return text;
}
RX_GCC12_STRING_WARNINGS_ON

template <class Msg>
Lines Describe(const std::vector<std::shared_ptr<Msg>>& messages) {
    // Takes a queue's list whichever message class its pointers name, and keeps the order, so a
    // comparison also checks the order of posting.
    Lines lines;
    for (const auto& msg : messages) {
        lines.push_back(Describe(std::static_pointer_cast<CMsg>(msg)));
    }
    return lines;
}

// This helper and the three after it build the expected side in the same layout as Describe(). A
// change to that layout has to be made in both places.
std::string Sys(int subId) { return std::to_string(CMD_SYS) + "/" + std::to_string(subId); }
std::string Sys(int subId, int payload) { return Sys(subId) + ":" + std::to_string(payload); }
std::string Prompt(int prompt) { return std::to_string(CMD_AUDIO) + "/" + std::to_string(prompt); }
std::string RadioCmd(int subId) { return std::to_string(CMD_RADIO) + "/" + std::to_string(subId); }

// Builds a controller that is never started and plugs recording fakes into it. A test configures
// keys, calls a switch through the probe on its own thread, then compares the fakes' journal with
// the messages left in the queues. Board and radio share one journal, so their calls are told
// apart by the prefix of each line.
class WorkModesTest : public ::testing::Test {
protected:
    WorkModesTest() {
        // RADIO_UART's default device: a radio set-up needs a port that opens.
        std::filesystem::create_directories(root.path() / "dev");
        // The port's device name leads to a pty, which opens like a real line.
        std::filesystem::create_symlink(radioLine.slavePath(), root.path() / "dev/ttyHS5");
        probe.rtkCfg() = CRtkCfg::GetInstance();
        probe.InitThreadNameMap();
        probe.keepMessagesFor(DEVT_AUDIO);
        probe.gnss().store(board.board());
        // Type 0 is among the families that take the quality and VRS calls, which the rover tests
        // rely on.
        probe.gnssBoard() = 0;
        probe.radioModule() = 4;
        // A bare pointer to a member: the fixture keeps ownership, and the radio is declared
        // before the controller, so it is destroyed after it.
        probe.radio() = &radio;
        // Drops whatever the wiring above may have recorded, so each test starts from an empty
        // journal.
        journal->Clear();
    }

    Lines Board() const { return journal->EntriesStartingWith("board "); }
    Lines Radio() const { return journal->EntriesStartingWith("radio "); }
    // Reading leaves the messages in place. A test that switches twice sees both switches'
    // messages in one list; the same holds for Prompts() and Cmds().
    Lines Net() { return Describe(probe.msgQueueItems(DEVT_NET)); }
    Lines Prompts() { return Describe(probe.msgQueueItems(DEVT_AUDIO)); }
    Lines Cmds() { return Describe(probe.cmdQueueItems()); }
    // The requests to open the modem: CELL_CMD_OPEN posted to the "WiFi" worker.
    long ModemOpensPosted() {
        // Counts instead of comparing the whole list, so other messages in this queue do not
        // matter.
        return std::ranges::count(Describe(probe.msgQueueItems(DEVT_WIFI)),
                                  std::to_string(CMD_CELL) + "/" + std::to_string(CELL_CMD_OPEN));
    }
    // The SetBaseMode line of the last base switch.
    std::string BaseModeCall() const {
        const Lines calls = journal->EntriesStartingWith("board SetBaseMode");
        // The check matters because back() on an empty list is undefined; a switch that never
        // reached SetBaseMode shows up as an empty text in the comparison.
        return calls.empty() ? std::string() : calls.back();
    }

    testkit::SysRoot root;
    testkit::PtyPair radioLine;
    // Declared before the board and the radio, whose initialisers copy the pointer. Moved below
    // them, it would not be constructed yet when they take it.
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    controller_test::RecordingBoard board{journal};
    controller_test::SwitchRadio radio{journal};
    CKorvanRTK controller{std::make_unique<controller_test::FakeFactory>()};
    ControllerProbe probe{controller};
};

TEST_F(WorkModesTest, TheRequestOnlyQueuesTheSwitchOfItsMode) {
    // Modes 1, 2 and 3 have a switch of their own. 0 and the unknown values 4 and -1 all queue the
    // idle switch, so an unexpected number ends in idle.
    for (const int mode : {1, 2, 3, 0, 4, -1}) {
        probe.setWorkMode(mode);
    }
    EXPECT_EQ((Lines{Sys(SYS_CMD_BASE_MODE), Sys(SYS_CMD_ROVER_MODE), Sys(SYS_CMD_SINGLE_MODE), Sys(SYS_CMD_IDLE_MODE),
                     Sys(SYS_CMD_IDLE_MODE), Sys(SYS_CMD_IDLE_MODE)}),
              Cmds());
    for (const auto& command : probe.cmdQueueItems()) {
        EXPECT_EQ(DEVT_GNSS, command->MsgDst());
    }
    EXPECT_TRUE(Board().empty()) << "nothing switches on the caller's thread";
}

TEST_F(WorkModesTest, ARadioBaseStopsEveryLinkThenBroadcastsAtTheRadiosLevel) {
    Configure({{"BASE_LINK", "1"},
               {"BASE_FMT", "5"},
               {"BASE_FIX", "1"},
               {"REF_LAT", "30.5"},
               {"REF_LON", "114.25"},
               {"REF_ALT", "20"},
               {"ANTH_TYPE", "2"},
               {"ANT_HEIGHT", "1.5"},
               {"ANT_POSREF", "1"},
               {"MASK_ELEV", "12"},
               {"RTCM_CUTOFF", "7"}});
    // Bit 6 alone, which the board call shows in decimal as 64.
    probe.gnssMask() = 0x40;
    // Together with the format and tilt values below, this is state left from earlier work. The
    // switch has to clear it, as the last checks show; otherwise a new base would carry the old
    // one's position flag and antenna height.
    ReceivedBase_t received{};
    received.posValid = 1;
    received.antHeight = 2.0F;
    probe.receivedBase(received);
    probe.diffFormat() = 4;
    probe.tiltElim() = 1;

    EXPECT_EQ(0, probe.setBaseMode());

    // Idle comes first, then the mode, then the masks and the NMEA output. The SetBaseMode line
    // reads: format 5, fixed 1, latitude, longitude, altitude, antenna height 1.5, level 0,
    // position reference 1. The height passes unchanged because ANTH_TYPE is 2.
    EXPECT_EQ((Lines{"board SetIdleMode", "board PPPSolutionOut 0", "board SetBaseMode 5 1 30.5 114.25 20 1.5 0 1",
                     "board SetMaskElev 12", "board SetRTCMMaskElev 7", "board SetMaskGnss 64",
                     "board SetBcastLevel 7 0", "board SetNmeaOut 1 cfg"}),
              Board());
    // The first three calls stop the radio and the next three set it up for sending. The level 0
    // given to SetDataInfo is the same one the board got in SetBaseMode.
    EXPECT_EQ((Lines{"radio SetRxTx 0", "radio Close", "radio StopTransmit", "radio SetRxTx 2",
                     "radio SetActBandWidth 0", "radio SetDataInfo 5 0"}),
              Radio());
    EXPECT_EQ((Lines{Prompt(AUDIO_PROMPT_BASE), Prompt(AUDIO_PROMPT_RADIO)}), Prompts());
    // A radio link asks nothing of the network worker.
    EXPECT_TRUE(Net().empty());
    EXPECT_EQ(WORK_MODE_BASE, probe.workMode());
    EXPECT_EQ(1, probe.baseLink());
    EXPECT_EQ(0, probe.receivedBase().posValid);
    EXPECT_EQ(0.0F, probe.receivedBase().antHeight);
    EXPECT_EQ(0, probe.diffFormat());
    EXPECT_EQ(0, probe.tiltElim());
}

TEST_F(WorkModesTest, TheRadioBroadcastLevelFollowsFormatAirSpeedAndScatter) {
    struct LevelCase {
        const char* format;
        int maxSpeed;
        const char* scatter;
        Lines radio;  // after the stop
        int boardLevel;
    };
    // Formats 5 and 3 take their level from the air speed: 800 gives 0, 799 gives 1 and 499 gives
    // 2. Format 0 stays at level 1 at both 800 and 100. With scatter on, the bandwidth is set a
    // second time, to 0, while the level sent to the radio and the board remains 2.
    const LevelCase cases[] = {
        {"5", 800, "0", {"radio SetActBandWidth 0", "radio SetDataInfo 5 0"}, 0},
        {"5", 799, "0", {"radio SetActBandWidth 1", "radio SetDataInfo 5 1"}, 1},
        {"5", 499, "0", {"radio SetActBandWidth 2", "radio SetDataInfo 5 2"}, 2},
        {"3", 499, "0", {"radio SetActBandWidth 2", "radio SetDataInfo 3 2"}, 2},
        {"0", 800, "0", {"radio SetActBandWidth 1", "radio SetDataInfo 0 1"}, 1},
        {"0", 100, "0", {"radio SetActBandWidth 1", "radio SetDataInfo 0 1"}, 1},
        {"5", 499, "1", {"radio SetActBandWidth 2", "radio SetActBandWidth 0", "radio SetDataInfo 5 2"}, 2},
    };
    for (const LevelCase& c : cases) {
        Configure({{"BASE_LINK", "1"}, {"BASE_FMT", c.format}, {"RTCM_SCATTER", c.scatter}});
        radio.maxSpeed = c.maxSpeed;
        // Cleared for each case, since the radio's whole list is compared.
        journal->Clear();
        probe.setBaseMode();
        // The stop and the change to sending are the same in every case; only the calls after them
        // depend on the level.
        Lines expected = {"radio SetRxTx 0", "radio Close", "radio StopTransmit", "radio SetRxTx 2"};
        expected.insert(expected.end(), c.radio.begin(), c.radio.end());
        const std::string label = std::string("BASE_FMT ") + c.format + ", MaxSpeed " + std::to_string(c.maxSpeed) +
                                  ", RTCM_SCATTER " + c.scatter;
        EXPECT_EQ(expected, Radio()) << label;
        // The zeros after the format are the fixed flag, the position and the antenna height, none
        // of which is configured here. The last one is the position reference.
        EXPECT_EQ("board SetBaseMode " + std::string(c.format) + " 0 0 0 0 0 " + std::to_string(c.boardLevel) + " 0",
                  BaseModeCall())
            << label;
    }
}

TEST_F(WorkModesTest, AKeptPositionFixesAnAveragingBaseAndTheAntennaHeightIsReduced) {
    struct PositionCase {
        const char* label;
        std::vector<std::pair<const char*, std::string>> keys;
        // Set before the switch to mark a battery change. It makes the switch look at the NEWBAT
        // position even when BASE_KEEP is 0.
        int changeBat;
        std::string call;  // fixed, lat, lon, alt, antenna height
        // The switch clears the mark only when it uses the kept position. A position refused as
        // too near zero, or a base that is fixed anyway, leaves it at 1.
        int changeBatAfter;
    };
    // A slant of 1.3 gives 1.29348, which is the square root of 1.3 squared minus 0.13 squared;
    // 0.12 is shorter than that radius and gives 0. Type 1 takes 0.06425 off, and type 2 nothing.
    // An averaging base gets height 0 whatever is configured, until a kept position turns it into
    // a fixed one. Coordinates within 0.01 of zero do not count as a position, but 0.02 in
    // latitude alone is enough.
    const PositionCase cases[] = {
        {"fixed, type 0 below the radius",
         {{"BASE_FIX", "1"}, {"BASE_KEEP", "0"}, {"ANTH_TYPE", "0"}, {"ANT_HEIGHT", "0.12"}},
         0,
         "1 1 2 3 0",
         0},
        {"fixed, slant height",
         {{"BASE_FIX", "1"}, {"ANTH_TYPE", "0"}, {"ANT_HEIGHT", "1.3"}},
         0,
         "1 1 2 3 1.29348",
         0},
        {"fixed, type 1", {{"BASE_FIX", "1"}, {"ANTH_TYPE", "1"}, {"ANT_HEIGHT", "2.0"}}, 0, "1 1 2 3 1.93575", 0},
        {"fixed, type 2", {{"BASE_FIX", "1"}, {"ANTH_TYPE", "2"}, {"ANT_HEIGHT", "2.0"}}, 0, "1 1 2 3 2", 0},
        {"averaging, no height",
         {{"BASE_FIX", "0"}, {"BASE_KEEP", "0"}, {"ANTH_TYPE", "2"}, {"ANT_HEIGHT", "2.0"}},
         0,
         "0 1 2 3 0",
         0},
        {"kept position near zero",
         {{"BASE_FIX", "0"},
          {"BASE_KEEP", "1"},
          {"NEWBAT_LAT", "0.01"},
          {"NEWBAT_LON", "-0.01"},
          {"NEWBAT_ALT", "0.005"}},
         1,
         "0 0.01 -0.01 0.005 0",
         1},
        {"kept position",
         {{"BASE_FIX", "0"}, {"BASE_KEEP", "1"}, {"NEWBAT_LAT", "0.02"}, {"NEWBAT_LON", "0"}, {"NEWBAT_ALT", "0"}},
         1,
         "1 0.02 0 0 2",
         0},
        {"battery change without BASE_KEEP",
         {{"BASE_FIX", "0"}, {"BASE_KEEP", "0"}, {"NEWBAT_LAT", "40"}, {"NEWBAT_LON", "116"}, {"NEWBAT_ALT", "50"}},
         1,
         "1 40 116 50 2",
         0},
        {"fixed base ignores the kept position",
         {{"BASE_FIX", "1"}, {"BASE_KEEP", "1"}, {"NEWBAT_LAT", "40"}},
         1,
         "1 1 2 3 2",
         1},
    };
    for (const PositionCase& c : cases) {
        // Configure() adds to the keys in force, so the reference position and the height are set
        // again for each case before its own keys override them. For the same reason every case
        // names BASE_FIX itself.
        Configure({{"BASE_LINK", "5"}, {"BASE_FMT", "4"}, {"REF_LAT", "1"}, {"REF_LON", "2"}, {"REF_ALT", "3"}});
        Configure({{"ANTH_TYPE", "2"}, {"ANT_HEIGHT", "2"}});
        for (const auto& [key, value] : c.keys) {
            Configure({{key, value}});
        }
        probe.changeBat() = c.changeBat;
        probe.setBaseMode();
        // The two zeros after the case's own values are the level and the position reference.
        EXPECT_EQ("board SetBaseMode 4 " + c.call + " 0 0", BaseModeCall()) << c.label;
        EXPECT_EQ(c.changeBatAfter, probe.changeBat()) << c.label;
    }
}

TEST_F(WorkModesTest, ASerialBaseIsPacedByItsLevel) {
    // Only levels 0 to 3 have a speed. Numbers on either side of that range, here 7 and -1, give
    // 0.
    EXPECT_EQ(2500u, work_mode::SerialPacingSpeed(0));
    EXPECT_EQ(800u, work_mode::SerialPacingSpeed(1));
    EXPECT_EQ(500u, work_mode::SerialPacingSpeed(2));
    EXPECT_EQ(320u, work_mode::SerialPacingSpeed(3));
    EXPECT_EQ(0u, work_mode::SerialPacingSpeed(7));
    EXPECT_EQ(0u, work_mode::SerialPacingSpeed(-1));

    // The board gets the configured level as it stands: 7 is passed on although it has no pacing
    // speed.
    for (const auto& [speed, level] : {std::pair<const char*, int>{"3", 3}, {"7", 7}}) {
        Configure({{"BASE_LINK", "4"}, {"BASE_FMT", "4"}, {"RTKOUT_SPEED", speed}});
        probe.setBaseMode();
        EXPECT_EQ("board SetBaseMode 4 0 0 0 0 0 " + std::to_string(level) + " 0", BaseModeCall());
    }
    // The key is removed, not set to an empty text, so that the default for a missing key applies.
    probe.rtkCfg()->RemoveCfg("RTKOUT_SPEED");
    probe.setBaseMode();
    EXPECT_EQ("board SetBaseMode 4 0 0 0 0 0 2 0", BaseModeCall()) << "level 2 without RTKOUT_SPEED";
    EXPECT_EQ((Lines{Prompt(AUDIO_PROMPT_BASE), Prompt(AUDIO_PROMPT_BASE), Prompt(AUDIO_PROMPT_BASE)}), Prompts())
        << "the serial link has no prompt of its own";
}

TEST_F(WorkModesTest, ANetworkBaseReleasesTheRadioAndPostsItsOutput) {
    Configure({{"BASE_LINK", "3"}});
    // The power state decides whether the release follows the stop.
    radio.SetPowered(true);
    probe.setBaseMode();
    EXPECT_EQ((Lines{Sys(SYS_CMD_INIT_NTRIP_SRV, 3)}), Net());
    // The first three calls are the stop that a base switch begins with. The other four release
    // the radio, and HwDown among them is what sets a release apart from a plain stop.
    EXPECT_EQ((Lines{"radio SetRxTx 0", "radio Close", "radio StopTransmit", "radio SetRxTx 0", "radio HwDown",
                     "radio Close", "radio StopTransmit"}),
              Radio())
        << "stopped, then released because it was powered";
    EXPECT_EQ((Lines{Prompt(AUDIO_PROMPT_BASE), Prompt(AUDIO_PROMPT_DEVNET)}), Prompts());
}

// A switch to the mode in force stops its links and starts them again.
TEST_F(WorkModesTest, ASwitchToTheModeInForceRestartsItsLinks) {
    Configure({{"BASE_LINK", "5"}});
    // The controller is left holding the only reference, so the server is deleted, and says so in
    // the journal, as soon as the switch lets go of it.
    probe.ntripServer().store(std::make_shared<controller_test::JournalingNtripServer>(journal));
    probe.setBaseMode();
    EXPECT_EQ((Lines{"ntrip server deleted"}), journal->EntriesStartingWith("ntrip server"));
    // The first switch dropped its server, so a new one is put in for the second to stop. If an
    // unchanged mode were skipped, this one would never be deleted.
    probe.ntripServer().store(std::make_shared<controller_test::JournalingNtripServer>(journal));
    probe.setBaseMode();
    EXPECT_EQ((Lines{"ntrip server deleted", "ntrip server deleted"}), journal->EntriesStartingWith("ntrip server"));
    EXPECT_EQ((Lines{Sys(SYS_CMD_INIT_NTRIP_SRV, 5), Sys(SYS_CMD_INIT_NTRIP_SRV, 5)}), Net());
}

TEST_F(WorkModesTest, ARoverStartsItsLinkAndTellsTheBoardItsQualityAndVrs) {
    // A quality of 255 reaches the board as 1, while the next test's 2 arrives unchanged.
    Configure({{"ROVER_LINK", "3"}, {"CORS_RVRS", "1"}, {"RTK_QUAL", "255"}, {"MASK_ELEV", "15"}});
    probe.setRoverMode();
    EXPECT_EQ(
        (Lines{"board SetIdleMode", "board PPPSolutionOut 0", "board SetRoverMode", "board SetRtkQual 1",
               "board UpdateStreamFromVRS 1", "board SetMaskElev 15", "board SetMaskGnss 0", "board SetNmeaOut 1 cfg"}),
        Board());
    // The payload is the link number, which tells the network worker which client to start.
    EXPECT_EQ((Lines{Sys(SYS_CMD_INIT_NTRIP_CLI, 3)}), Net());
    EXPECT_EQ((Lines{Sys(SYS_CMD_SET_IMU)}), Cmds());
    EXPECT_EQ((Lines{Prompt(AUDIO_PROMPT_ROVER), Prompt(AUDIO_PROMPT_DEVNET)}), Prompts());
    EXPECT_EQ(WORK_MODE_ROVER, probe.workMode());
    EXPECT_EQ(3, probe.roverLink());
}

TEST_F(WorkModesTest, OnlySomeBoardFamiliesTakeTheQualityAndVrsCalls) {
    Configure({{"ROVER_LINK", "7"}, {"PDACORS_RVRS", "0"}, {"RTK_QUAL", "2"}});
    // This list and the one below split the types 0 to 12 between them without overlap. A family
    // added to the switch belongs in one of the two.
    for (const int type : {0, 2, 5, 6, 10, 11, 12}) {
        probe.gnssBoard() = type;
        journal->Clear();
        probe.setRoverMode();
        EXPECT_EQ((Lines{"board SetRtkQual 2"}), journal->EntriesStartingWith("board SetRtkQual")) << type;
        EXPECT_EQ((Lines{"board UpdateStreamFromVRS 0"}), journal->EntriesStartingWith("board UpdateStream")) << type;
    }
    for (const int type : {1, 3, 4, 7, 8, 9}) {
        probe.gnssBoard() = type;
        journal->Clear();
        probe.setRoverMode();
        EXPECT_TRUE(journal->EntriesStartingWith("board SetRtkQual").empty()) << type;
        EXPECT_TRUE(journal->EntriesStartingWith("board UpdateStream").empty()) << type;
    }
}

// No modem is stored here, so the switch can only ask for one to be opened. Without a client to
// start there is no network prompt either, and the rover prompt stands alone.
TEST_F(WorkModesTest, ARoverOnNetworkPppWithTheModemDownOpensItButStartsNoClient) {
    Configure({{"ROVER_LINK", "14"}});
    probe.setRoverMode();
    EXPECT_EQ(1, ModemOpensPosted());
    EXPECT_TRUE(Net().empty());
    // The prefix ends in 1 to pass over the "PPPSolutionOut 0" of the stop that comes first.
    EXPECT_EQ((Lines{"board PPPSolutionOut 14"}), journal->EntriesStartingWith("board PPPSolutionOut 1"));
    EXPECT_EQ((Lines{Prompt(AUDIO_PROMPT_ROVER)}), Prompts());
}

TEST_F(WorkModesTest, ACmccRoverAlwaysPostsTheServiceStart) {
    // A modem with status 0 counts as up, so no request to open one is expected. That is the
    // difference from the test above.
    probe.modem().store(std::make_shared<controller_test::StatusModem>(0));
    Configure({{"ROVER_LINK", "11"}});
    probe.setRoverMode();
    EXPECT_EQ((Lines{Sys(SYS_CMD_CMCC_START)}), Net());
    EXPECT_EQ(0, ModemOpensPosted()) << "the modem is up";
    EXPECT_EQ((Lines{Prompt(AUDIO_PROMPT_ROVER), Prompt(AUDIO_PROMPT_DEVNET)}), Prompts());
}

TEST_F(WorkModesTest, ACorsVpxSettingTurnsThePppOutputOnForAnyLink) {
    // Link 5 is an ordinary network link, and CORS_VPX alone turns the output on. The board is
    // given the link number, not a plain 1.
    Configure({{"ROVER_LINK", "5"}, {"CORS_VPX", "1"}});
    probe.setRoverMode();
    EXPECT_EQ((Lines{"board PPPSolutionOut 5"}), journal->EntriesStartingWith("board PPPSolutionOut 5"));
}

TEST_F(WorkModesTest, SingleAndIdleStopTheLinksAndLeaveTheRadioToCmdProc) {
    Configure({{"STATIC_MODE", "0"}});
    // A pending battery change is dropped by the single switch, so it cannot fix a later base at
    // an old position.
    probe.changeBat() = 1;
    probe.setSingleMode();
    // No MASK_ELEV is configured here, so the 10 is the default elevation mask.
    EXPECT_EQ((Lines{"board SetIdleMode", "board PPPSolutionOut 0", "board SetSingleMode", "board SetMaskElev 10",
                     "board SetMaskGnss 0", "board SetNmeaOut 1 cfg"}),
              Board());
    EXPECT_EQ((Lines{RadioCmd(RADIO_CMD_STOP), Sys(SYS_CMD_SET_IMU)}), Cmds());
    EXPECT_EQ(WORK_MODE_SINGLE, probe.workMode());
    EXPECT_EQ(0, probe.changeBat());

    // Only the journal is emptied. The command queue keeps what the single switch posted, which is
    // why the list after the idle switch begins with the same two commands.
    journal->Clear();
    probe.outHb() = 0;
    probe.setIdleMode();
    // Idle ends after the stop: the board gets no masks and no NMEA output.
    EXPECT_EQ((Lines{"board SetIdleMode", "board PPPSolutionOut 0"}), Board());
    EXPECT_EQ((Lines{RadioCmd(RADIO_CMD_STOP), Sys(SYS_CMD_SET_IMU), RadioCmd(RADIO_CMD_CLEANUP)}), Cmds());
    EXPECT_EQ(WORK_MODE_IDLE, probe.workMode());
    EXPECT_TRUE(Radio().empty()) << "the radio is left to its commands";
    EXPECT_TRUE(Prompts().empty()) << "single and idle have no prompt";
}

TEST_F(WorkModesTest, WithoutBoardOrRadioTheSwitchesSkipTheirSteps) {
    // Both devices are taken away, though the links configured below would use them. Each switch
    // must still return 0 and record its mode.
    probe.gnss().store(nullptr);
    probe.radio() = nullptr;
    Configure({{"BASE_LINK", "1"}, {"ROVER_LINK", "1"}});
    EXPECT_EQ(0, probe.setBaseMode());
    EXPECT_EQ(0, probe.setRoverMode());
    EXPECT_EQ(0, probe.setSingleMode());
    EXPECT_EQ(0, probe.setIdleMode());
    EXPECT_TRUE(journal->Entries().empty());
    EXPECT_EQ(WORK_MODE_IDLE, probe.workMode());
}

}  // namespace

namespace {

using Sim = testkit::GnssBoardSim;

// The maker's board on the simulator's command line, as the controller
// uses it once the board is initialised: its command set, and a serial
// channel whose 999 frames go back to the waiting command.
class SimulatedBoard {
public:
    // Members are built in the order of their declaration: the simulator provides the path that
    // the port opens, and the board exists before the router takes its address. The router holds a
    // bare pointer, so it must not outlive board_.
    SimulatedBoard()
        : board_(std::make_shared<CGnssImp>(
              ".", GnssSendTunables{std::chrono::milliseconds(2000), std::chrono::milliseconds(50)})),
          router_([board = board_.get()](const char* text, unsigned length) { board->SendCmdRspMsg(text, length); }),
          port_(sim_.commandPath()) {
        board_->SetGnssCmder(board_->CreateCmder(kMakerBoard, 0));
        port_.SetDevt(DEVT_IMU);
        port_.Open();
        port_.MsgParser(new CKvnsParser(DEVT_IMU));
        port_.MsgRouter(&router_);
        // Reading starts after the parser and the router are set, so the first answer already has
        // its way back to the waiting command. The board gets the port last, once it can both send
        // and receive.
        port_.SetAsync(IO_WAIT_READ, true);
        board_->SetCmdIo(&port_);
    }
    ~SimulatedBoard() {
        // The board is shared with the controller and may live longer than this object, so it must
        // give up the port before the port closes.
        board_->SetCmdIo(nullptr);
        port_.Close();
    }

    const std::shared_ptr<CGnssImp>& board() const { return board_; }
    Lines Commands() const { return sim_.Commands(Sim::Line::kCommand); }
    void Clear() { sim_.ClearJournal(); }

private:
    static constexpr int kMakerBoard = GNSS_BOARD_KVS;

    Sim sim_;
    std::shared_ptr<CGnssImp> board_;
    testkit::BoardAnswerRouter router_;
    CUart port_;
};

// The first command holding `text` at or after `from`; the end when none.
size_t Find(const Lines& commands, const std::string& text, size_t from = 0) {
    for (size_t i = from; i < commands.size(); ++i) {
        if (commands[i].find(text) != std::string::npos) {
            return i;
        }
    }
    // The list's size stands for "not found", so callers compare with size() before they use the
    // result as an index.
    return commands.size();
}

// Runs the same switches against the real command set, checking the text that reaches the
// simulated board instead of calls on a fake. Only the order of the chosen steps is checked; other
// commands may come between them.
TEST(WorkModesOnTheBoard, BaseAndRoverSwitchesSendIdleThenTheirModeAndTheMasks) {
    testkit::SysRoot root;
    SimulatedBoard simulated;
    CKorvanRTK controller{std::make_unique<controller_test::FakeFactory>()};
    ControllerProbe probe{controller};
    probe.rtkCfg() = CRtkCfg::GetInstance();
    probe.InitThreadNameMap();
    probe.gnss().store(simulated.board());
    probe.gnssMask() = 0x40;
    Configure({{"BASE_LINK", "5"}, {"BASE_FMT", "4"}, {"MASK_ELEV", "13"}, {"ROVER_LINK", "5"}});

    // Each step's command after the one before it: the board goes idle,
    // then into its mode, then takes the elevation and system masks
    // (GLONASS, bit 6, off) and the NMEA output.
    const auto expectInOrder = [](const Lines& commands, const Lines& steps, const char* mode) {
        size_t at = 0;
        for (const std::string& step : steps) {
            at = Find(commands, step, at);
            // A failed ASSERT leaves the lambda only, so the rest of the test still runs and
            // reports on the other mode.
            ASSERT_LT(at, commands.size()) << mode << ": \"" << step << "\" in order";
        }
    };
    probe.setBaseMode();
    // BASE_FIX is not set, so the base averages its position, which is the POSAVE ON after the
    // idle commands. The 13 comes from MASK_ELEV.
    expectInOrder(simulated.Commands(),
                  {"POSAVE OFF", "FIX NONE", "POSAVE ON", "LOG COM2 RTCM1004", "ECUTOFF ALL 13", "ASSIGNALL GPS AUTO",
                   "ASSIGNALL GLO IDLE", "LOG COM2 GPGGA"},
                  "base");
    // Without this the base's commands would still be listed, and its POSAVE ON would fail the
    // last check.
    simulated.Clear();
    probe.setRoverMode();
    const Lines rover = simulated.Commands();
    // The rover has to stop the correction output that the base switch turned on, hence the UNLOG
    // of the same message on the same port.
    expectInOrder(rover,
                  {"POSAVE OFF", "FIX NONE", "UNLOG COM2 RTCM1004", "LOG COM2 REFSTATIONB", "ECUTOFF ALL 13",
                   "ASSIGNALL GLO IDLE", "LOG COM2 GPGGA"},
                  "rover");
    EXPECT_EQ(rover.size(), Find(rover, "POSAVE ON")) << "a rover averages no position";
}

}  // namespace
