// The mask, elevation cut-off, RTK quality, reset, antenna and datum
// keywords at a field book, with a recording GNSS board (and the simulated
// board where the board's wire matters), and the coordinate system reports.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "command_fixture.h"
#include "controller/gnss_mask.h"
#include "controller_test/recording_gnss.h"
#include "gnss/gnss_imp.h"
#include "iobase/kvns_parser.h"
#include "iobase/str_parser.h"
#include "iobase/uart.h"
#include "taskkit/gcc12_string_warnings.h"
#include "testkit/board_answer_router.h"
#include "testkit/gnss_board_sim.h"
#include "testkit/run_program.h"

namespace commands_test {
namespace {

using controller_test::RecordingGnss;
using Sim = testkit::GnssBoardSim;

// Splits a command line at single spaces the way a handler expects it, so a test can call a
// handler directly with a connection of its choice. Field 0 is the command word and field 1 its
// first argument, which reads as empty when the line has none.
CStrParser Parsed(const std::string& line) {
    CStrParser parsed;
    parsed.ParseExact(line, " ");
    return parsed;
}

class RtkCommandTest : public CommandTest {
protected:
    // A recording board of the given number and firmware build.
    void FitBoard(int board, int build) {
        // The board number and the recorder are changed together, because the handlers judge a
        // line by both the number and the build. The recorder writes to the fixture's journal,
        // which is cleared last so that entries made while fitting do not count as calls of the
        // test.
        probe.gnssBoard() = board;
        probe.gnss().store(std::make_shared<RecordingGnss>(journal, build));
        journal->Clear();
    }
    // Keeps the entries that begin with "gnss ", so whatever else is written to the shared journal
    // does not disturb a comparison of board calls.
    std::vector<std::string> BoardCalls() const { return journal->EntriesStartingWith("gnss "); }

    // The system commands posted since the last call.
    std::vector<int> Posted() {
        // The queue is read and not drained: seenCommands_ remembers how much of it earlier calls
        // returned. If two earlier calls saw one command each, this one starts at index 2. That
        // holds as long as the queue only grows during a test; were something to take commands off
        // it, the index would point too far and hide new ones.
        const auto queued = probe.queuedCommands();
        std::vector<int> subIds;
        for (size_t i = seenCommands_; i < queued.size(); ++i) {
            EXPECT_EQ(CMD_SYS, queued[i].first);
            subIds.push_back(queued[i].second);
        }
        seenCommands_ = queued.size();
        return subIds;
    }

    // The process-wide configuration object. Its fields, such as MASK_ELEV, are the cached values,
    // while GetCfg gives the stored text, so the tests can check both after a command.
    CRtkCfg* cfg = CRtkCfg::GetInstance();

private:
    size_t seenCommands_ = 0;
};

// ---- mask

struct MaskCase {
    const char* line;
    // Written to the controller and to the store before the line is sent, so a row does not depend
    // on the row before it.
    uint32_t before;
    Lines answer;
    // The mask in memory after the line. For an applied row it is also what a reload from the
    // store must give.
    uint32_t after;
    bool applied;  // stored and SYS_CMD_GNSS_MASK posted
};

// Each row shows one rule of the word grammar. System words are taken in all lower or all upper
// case, so "Gps" and "Off" refuse the line. When both on and off occur the later one wins and
// governs the words on either side: "GPS E5a off on QZSS" sets GPS and QZSS. Band words such as l1
// leave the system bits alone, yet the line still counts as applied. A line without a system or
// band word is a query that stores and posts nothing.
TEST_F(RtkCommandTest, MaskWordsSetAndClearSystemBits) {
    // What the word "all" covers. SBAS stays outside it: "mask all" keeps an SBAS bit that was
    // set, and "mask ALL off" clears these five and leaves SBAS.
    constexpr uint32_t kFive = kMaskGps | kMaskGlo | kMaskBds | kMaskGal | kMaskQzss;
    const MaskCase cases[] = {
        {"mask", kMaskGps | kMaskSbas, {"<mask OK", "#mask,gps,sbas"}, kMaskGps | kMaskSbas, false},
        {"mask on", kMaskGps, {"<mask-on OK", "#mask,gps"}, kMaskGps, false},
        {"mask OFF off", 0, {"<mask-OFF OK", "#mask,none"}, 0, false},
        {"mask gps glo off", kMaskGps | kMaskGlo | kMaskBds, {"<mask-gps OK", "#mask,bds"}, kMaskBds, true},
        {"mask all", kMaskSbas, {"<mask-all OK", "#mask,gps,glo,bds,gal,qzss,sbas"}, kFive | kMaskSbas, true},
        {"mask ALL off", kFive | kMaskSbas, {"<mask-ALL OK", "#mask,sbas"}, kMaskSbas, true},
        {"mask sbas", 0, {"<mask-sbas OK", "#mask,sbas"}, kMaskSbas, true},
        {"mask SBAS off", kMaskSbas | kMaskGal, {"<mask-SBAS OK", "#mask,gal"}, kMaskGal, true},
        {"mask l1 off", kMaskGps, {"<mask-l1 OK", "#mask,gps"}, kMaskGps, true},
        {"mask GPS E5a off on QZSS", 0, {"<mask-GPS OK", "#mask,gps,qzss"}, kMaskGps | kMaskQzss, true},
        {"mask Gps", kMaskGlo, {"<mask-Gps NG Invalid Param"}, kMaskGlo, false},
        {"mask gps Off", kMaskGps, {"<mask-gps NG Invalid Param"}, kMaskGps, false},
        {"mask gps e5B", 0, {"<mask-gps NG Invalid Param"}, 0, false},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.line);
        // Stored as the case begins.
        probe.gnssMask() = c.before;
        // Writes 1 or 0 for every system in the table, so a bit stored by an earlier row cannot
        // survive into this one.
        for (const GnssMaskSystem& system : kGnssMaskSystems) {
            cfg->PutCfg(system.key, (c.before & system.bit) != 0 ? 1 : 0);
        }
        EXPECT_EQ(c.answer, Exchange(c.line));
        EXPECT_EQ(c.after, probe.gnssMask());
        // Reloading overwrites the mask in memory with the stored one, so the check of the value
        // in memory has to come first. Afterwards the same accessor shows what was really saved.
        probe.loadGnssMask();
        EXPECT_EQ(c.applied ? c.after : c.before, probe.gnssMask()) << "stored";
        EXPECT_EQ(c.applied ? std::vector<int>{SYS_CMD_GNSS_MASK} : std::vector<int>{}, Posted());
    }
}

TEST_F(RtkCommandTest, AChangeIsReportedToTheRequesterTheUnchangedMaskToEveryLoggedInClient) {
    // The caller here is a client that has not logged in: it gets a report
    // only where the requester gets it.
    probe.gnssMask() = kMaskGps;
    CStrParser change = Parsed("mask bds");
    // The handler is called directly with the stranger's connection id, which lets the test tell a
    // report sent to the requester from one sent to logged-in clients.
    EXPECT_EQ(0, probe.procMaskReq(change, stranger.connId));
    EXPECT_EQ((Lines{"<mask-bds OK", "#mask,gps,bds"}), Waiting(stranger));
    EXPECT_EQ(Lines{}, Waiting(loggedIn));
    CStrParser query = Parsed("mask");
    EXPECT_EQ(0, probe.procMaskReq(query, stranger.connId));
    // For a query the requester gets the acknowledgement alone, and the unchanged mask goes to the
    // logged-in client. The change above did the reverse and left the logged-in client without a
    // line.
    EXPECT_EQ(Lines{"<mask OK"}, Waiting(stranger));
    EXPECT_EQ(Lines{"#mask,gps,bds"}, Waiting(loggedIn));
}

// The mask as a fresh process reads it back from the file at start-up:
// run by MaskSurvivesARestart in a process of its own.
TEST(MaskReadBack, DISABLED_InAFreshProcess) {
    // The expected mask comes through the environment, since the two processes share nothing else
    // but the files. Run by hand without the variable, the test stops at the assertion instead of
    // comparing with a made-up value.
    const char* expected = std::getenv("RX_EXPECTED_MASK");
    ASSERT_NE(nullptr, expected);
    CKorvanRTK controller{std::make_unique<controller_test::FakeFactory>()};
    ControllerProbe probe{controller};
    // The new controller gets its configuration and loads the mask from it without any command
    // being sent, so the value can only come from what the other process saved.
    probe.rtkCfg() = CRtkCfg::GetInstance();
    probe.loadGnssMask();
    EXPECT_EQ(std::strtoul(expected, nullptr, 10), probe.gnssMask());
}

TEST_F(RtkCommandTest, MaskSurvivesARestart) {
    // Starting from an empty mask makes the result exactly the two systems named on the line.
    probe.gnssMask() = 0;
    EXPECT_EQ((Lines{"<mask-glo OK", "#mask,glo,sbas"}), Exchange("mask glo sbas"));
    // Set before the program is started, so that the child finds it in its environment. The
    // decimal text matches the base 10 the reader parses with.
    setenv("RX_EXPECTED_MASK", std::to_string(kMaskGlo | kMaskSbas).c_str(), 1);
    const std::filesystem::path output = root.path() / "readback.txt";
    // The program run is this same test binary. The filter picks the reader alone, and the second
    // flag is needed because a test whose name starts with DISABLED_ is otherwise skipped.
    EXPECT_EQ(0, testkit::RunProgram({"/proc/self/exe", "--gtest_filter=MaskReadBack.DISABLED_InAFreshProcess",
                                      "--gtest_also_run_disabled_tests"},
                                     output))
        << testkit::ReadFile(output);
    // A filter that matches no test can also end with exit status 0, so the status alone would not
    // notice a renamed reader. The summary line proves that one test ran and passed.
    EXPECT_NE(std::string::npos, testkit::ReadFile(output).find("[  PASSED  ] 1 test")) << "the reader ran";
}

// ---- ecutoff

TEST_F(RtkCommandTest, TheCutoffIsFoldedIntoMinus1To90StoredAndGivenToTheBoard) {
    FitBoard(0, 1200);
    // Below -1 the value is raised to -1. Above 90 it is folded like an angle: 100 becomes 180 -
    // 100 = 80, 200 becomes 200 - 180 = 20, and 359 becomes 360 - 359 = 1. The +30 row shows that
    // a sign is accepted, and it must stay last because the refusals below expect 30 to be left
    // standing.
    const struct {
        const char* value;
        int cutoff;
    } cases[] = {{"-5", -1}, {"100", 80}, {"200", 20}, {"270", 90}, {"359", 1}, {"+30", 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        journal->Clear();
        const std::string value(c.value);
        EXPECT_EQ((Lines{"<ecutoff-" + value + " OK", "#ecutoff," + std::to_string(c.cutoff)}),
                  Exchange("ecutoff " + value));
        // The folded value has to arrive in three places: the cached field, the stored text and a
        // single call to the board. The acknowledgement, in contrast, repeats the argument as it
        // was typed.
        EXPECT_EQ(c.cutoff, cfg->MASK_ELEV);
        EXPECT_EQ(std::to_string(c.cutoff), cfg->GetCfg("MASK_ELEV"));
        EXPECT_EQ(std::vector<std::string>{"gnss SetMaskElev " + std::to_string(c.cutoff)}, BoardCalls());
    }
    // A value that is no number, or none an int holds, changes nothing.
    for (const std::string value : {"abc", "4294967301", "nan", "1e2"}) {
        journal->Clear();
        EXPECT_EQ((Lines{"<ecutoff-" + value + " NG Invalid Param"}), Exchange("ecutoff " + value));
        EXPECT_EQ(30, cfg->MASK_ELEV);
        EXPECT_TRUE(BoardCalls().empty()) << value;
    }
    // A value stored by other means is reported folded and left as it is.
    cfg->PutCfg("MASK_ELEV", 135);
    // PutCfg changes the stored value, and UpdateCache brings it into MASK_ELEV. The query then
    // reports 180 - 135 = 45, but writes nothing back and does not call the board.
    cfg->UpdateCache();
    journal->Clear();
    EXPECT_EQ((Lines{"<ecutoff OK", "#ecutoff,45"}), Exchange("ecutoff"));
    EXPECT_EQ(135, cfg->MASK_ELEV);
    EXPECT_TRUE(BoardCalls().empty());

    // The devinfo sequence asks with an emptied parser: no acknowledgement.
    CStrParser empty;
    EXPECT_EQ(0, probe.procEcutoffReq(empty, loggedIn.connId));
    ASSERT_EQ(Lines{"#ecutoff,45"}, Waiting(loggedIn));
}

TEST_F(RtkCommandTest, WithoutAConnectedClientTheCutoffStaysAsItIs) {
    FitBoard(0, 1200);
    cfg->PutCfg("MASK_ELEV", 15);
    cfg->UpdateCache();
    // Closed after the setup, so the handler runs with a connection id that no longer has a
    // client. It still returns 0, and neither the setting nor the board changes.
    links.manager()->Close();
    CStrParser line = Parsed("ecutoff 30");
    EXPECT_EQ(0, probe.procEcutoffReq(line, loggedIn.connId));
    EXPECT_EQ(15, cfg->MASK_ELEV);
    EXPECT_TRUE(BoardCalls().empty());
}

// ---- rtkqual, rtkreset, gnssrst

struct QualityCase {
    const char* line;
    int board;
    int build;
    // Decides whether an accepted level goes to the board at once. In the rover rows it does; in
    // the base and single rows the level is only stored.
    int workMode;
    Lines answer;
    int stored;                      // RTK_QUAL afterwards
    std::vector<std::string> calls;  // of the board
};

// The number on the line is not the number stored: 1 is stored as 2, 2 as 1, and 0 stays 0. Build
// 1124 refuses level 2 and reports level 1 as -2, while builds 1125 and 1200 take both. Board 1
// has no such setting, and build 0 counts as a board that is not working. The rows must keep their
// order, because a refused row expects the value that the row before it stored.
TEST_F(RtkCommandTest, QualityLevelsByBoardAndBuild) {
    const QualityCase cases[] = {
        {"rtkqual 1", 0, 1200, WORK_MODE_ROVER, {"<rtkqual-1 OK", "#rtkqual,1"}, 2, {"gnss SetRtkQual 2"}},
        {"rtkqual 1", 0, 1200, WORK_MODE_BASE, {"<rtkqual-1 OK", "#rtkqual,1"}, 2, {}},
        {"rtkqual 2", 0, 1124, WORK_MODE_ROVER, {"<rtkqual-2 NG Not support."}, 2, {}},
        {"rtkqual level2", 12, 1125, WORK_MODE_ROVER, {"<rtkqual-level2 OK", "#rtkqual,2"}, 1, {"gnss SetRtkQual 1"}},
        {"rtkqual LEVEL1", 5, 1124, WORK_MODE_ROVER, {"<rtkqual-LEVEL1 OK", "#rtkqual,-2"}, 2, {"gnss SetRtkQual 2"}},
        {"rtkqual level0", 0, 1124, WORK_MODE_SINGLE, {"<rtkqual-level0 OK", "#rtkqual,0"}, 0, {}},
        {"rtkqual 2", 0, 1200, WORK_MODE_SINGLE, {"<rtkqual-2 OK", "#rtkqual,2"}, 1, {}},
        {"rtkqual 1", 1, 1200, WORK_MODE_ROVER, {"<rtkqual-1 NG Not support."}, 1, {}},
        {"rtkqual 1", 0, 0, WORK_MODE_ROVER, {"<rtkqual-1 NG On Not Wroking GnssBoard."}, 1, {}},
        {"rtkqual Level1", 0, 1200, WORK_MODE_ROVER, {"<rtkqual-Level1 NG Invalid Param"}, 1, {}},
        {"rtkqual", 0, 1200, WORK_MODE_ROVER, {"<rtkqual NG Invalid Param"}, 1, {}},
    };
    for (const QualityCase& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " on board " + std::to_string(c.board) + " build " +
                     std::to_string(c.build));
        FitBoard(c.board, c.build);
        probe.workMode() = c.workMode;
        EXPECT_EQ(c.answer, Exchange(c.line));
        EXPECT_EQ(c.stored, cfg->RTK_QUAL);
        EXPECT_EQ(std::to_string(c.stored), cfg->GetCfg("RTK_QUAL"));
        EXPECT_EQ(c.calls, BoardCalls());
    }
}

TEST_F(RtkCommandTest, TheQualityReportOfAnUnsetLevelAndOfAnotherFamily) {
    // Asks through devinfo, since a bare rtkqual is refused, and picks the one line wanted from
    // the sequence. The "(none)" text turns an absent report into a readable mismatch instead of a
    // read past the end.
    const auto reported = [&] {
        const Lines lines = Exchange("devinfo");
        const auto report =
            std::ranges::find_if(lines, [](const std::string& l) { return l.rfind("#rtkqual,", 0) == 0; });
        return report == lines.end() ? std::string("(none)") : *report;
    };
    // 255 stands for a level that was not set. It is taken as stored level 1, which the swapped
    // numbering reports as 2. On board 1 the same setting is reported as -1.
    cfg->Put_RTK_QUAL(255);
    FitBoard(0, 1200);
    EXPECT_EQ("#rtkqual,2", reported()) << "255 is read as the stored level 1";
    FitBoard(1, 1200);
    EXPECT_EQ("#rtkqual,-1", reported());
}

TEST_F(RtkCommandTest, RtkresetPostsTheEngineReset) {
    EXPECT_EQ(Lines{"<rtkreset-now OK"}, Exchange("rtkreset now"));
    // The reset is queued as a system command and is not carried out while the line is being
    // answered.
    EXPECT_EQ(std::vector<int>{SYS_CMD_RTK_RESET}, Posted());
}

TEST_F(RtkCommandTest, GnssrstAcknowledgesThenPostsTheReinitialisationInOrder) {
    // The board comes back in single mode, is initialised again, returns to
    // the mode it had and restarts a configured recording: posted in this
    // order once the line is acknowledged, and nothing runs before.
    const struct {
        int mode;
        // The third command posted. It has to bring back the mode the controller was in when the
        // line arrived, so it differs between the two rows while the other three commands stay the
        // same.
        int modeSwitch;
    } cases[] = {{WORK_MODE_ROVER, SYS_CMD_ROVER_MODE}, {WORK_MODE_BASE, SYS_CMD_BASE_MODE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        probe.workMode() = c.mode;
        EXPECT_EQ(Lines{"<gnssrst OK"}, Exchange("gnssrst"));
        // Posted returns what this round added, so the second round is compared with four commands
        // and not with eight.
        EXPECT_EQ((std::vector<int>{SYS_CMD_SINGLE_MODE, SYS_CMD_REINIT_GNSS, c.modeSwitch, SYS_CMD_STATIC_RECD}),
                  Posted());
        EXPECT_EQ(c.mode, probe.workMode()) << "the switches run later, on the command thread";
    }
}

// ---- thisantenna, rtkantenna

TEST_F(RtkCommandTest, TheAntennaHeightIsClampedAndABadTypeRefusesTheLine) {
    cfg->Put_ANTH_TYPE(1);
    // The rows build on one another. The height is held between 0 and 9.9999, so 12.5 gives 9.9999
    // and -1 gives 0. A line without a type keeps the type it finds. With a type of 3 or -1 the
    // whole line is refused: 3.5 is a valid height, yet 2.5 stays. The bare word reports the
    // height with four decimals, followed by the type.
    const struct {
        const char* line;
        Lines answer;
        double height;
        int type;
    } cases[] = {
        {"thisantenna 12.5", {"<thisantenna-12.5 OK"}, 9.9999, 1},
        {"thisantenna -1", {"<thisantenna--1 OK"}, 0.0, 1},
        {"thisantenna 1.2345 2", {"<thisantenna-1.2345 OK"}, 1.2345, 2},
        {"thisantenna 2.5", {"<thisantenna-2.5 OK"}, 2.5, 2},
        {"thisantenna 3.5 3", {"<thisantenna-3.5 NG Invalid Param"}, 2.5, 2},
        {"thisantenna 3.5 -1", {"<thisantenna-3.5 NG Invalid Param"}, 2.5, 2},
        {"thisantenna", {"<thisantenna OK", "#thisantenna,2.5000,2"}, 2.5, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.answer, Exchange(c.line));
        EXPECT_DOUBLE_EQ(c.height, cfg->ANT_HEIGHT);
        EXPECT_EQ(c.type, cfg->ANTH_TYPE);
    }
    // Reloads the cached fields from the store. The height surviving this shows that it was saved
    // and not merely set in memory.
    cfg->UpdateCache();
    EXPECT_DOUBLE_EQ(2.5, cfg->ANT_HEIGHT) << "as stored";
}

TEST_F(RtkCommandTest, ThePositionReferenceWords) {
    // ARP in capitals selects 2, and the other lines here end with 1, the lower-case arp and the
    // bare word included. The second ARP row puts the setting back to 2, so that the 1 after
    // "factory" is a real change.
    const struct {
        const char* line;
        int reference;
    } cases[] = {{"rtkantenna ARP", 2},     {"rtkantenna L1PC", 1}, {"rtkantenna ARP", 2},
                 {"rtkantenna factory", 1}, {"rtkantenna arp", 1},  {"rtkantenna", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Parsed here just to build the expected acknowledgement, which carries the first argument
        // after a dash, or no dash when there is no argument.
        const CStrParser parsed = Parsed(c.line);
        const std::string field1 = parsed.GetField(1);
        const std::string ack = "<rtkantenna" + (field1.empty() ? "" : "-" + field1) + " OK";
        EXPECT_EQ((Lines{ack, "#rtkantenna," + std::to_string(c.reference)}), Exchange(c.line));
        EXPECT_EQ(std::to_string(c.reference), cfg->GetCfg("ANT_POSREF"));
    }
}

// ---- coordinate system reports

RtcmTransParam_tag FullRecord() {
    // Fills the fields with values that differ from one another, so that two fields swapped in a
    // report, or one printed with the wrong number of decimals, change the expected text. The
    // target name is left unset for the first comparison.
    RtcmTransParam_tag record{};
    record.gridValid = 1;
    record.validFlags = 7;
    record.semiMajorAxis = 6378137.0;
    record.invFlattening = 298.257222101;
    record.projOriginLat = 22.5;
    record.projOriginLon = 114.0;
    record.falseEasting = 500000.0;
    record.falseNorthing = 1234567.5;
    record.scaleFactor = 0.9996;
    record.dX = -124.123456789;
    record.dY = 55.5;
    record.dZ = -10.25;
    record.R1 = 0.123456;
    record.R2 = -1.5;
    record.R3 = 2.25;
    record.dS = 3.141592653589;
    record.heightIndicator = 1;
    record.gridOriginLat = 30.1;
    record.gridOriginLon = 114.2;
    record.gridSpacingLat = 0.5;
    record.gridSpacingLon = 0.75;
    record.meanLatOffset = 0.000123456789;
    record.meanLonOffset = -0.000987654321;
    record.meanHgtOffset = 1.2345;
    // Three series that cannot be confused: latitude runs from -20 to 25 in steps of 3, longitude
    // from 0 down to -105 and height from 0 up to 1500.
    for (int i = 0; i < 16; ++i) {
        record.latResidual[i] = i * 3 - 20;
        record.lonResidual[i] = -7 * i;
        record.hgtResidual[i] = 100 * i;
    }
    return record;
}

RX_GCC12_STRING_WARNINGS_OFF
TEST_F(RtkCommandTest, TheCoordinateSystemReports) {
    // Sends both reports from one record and collects what arrived, so the first line is the
    // reference system and the second the offsets. A null record produces neither line, and a
    // zeroed one a bare 0 after each keyword.
    const auto reports = [&](const RtcmTransParam_tag* record) {
        probe.updateRtcmTransParam(record, loggedIn.connId);
        probe.updateRtcmOffsetParam(record, loggedIn.connId);
        return Waiting(loggedIn);
    };
    EXPECT_EQ(Lines{}, reports(nullptr));
    RtcmTransParam_tag record{};
    EXPECT_EQ((Lines{"#REFCOORDSYSA,0", "#OFFCOORDSYSA,0"}), reports(&record));

    record = FullRecord();
    std::string offsets =
        "#OFFCOORDSYSA,1,30.1000000000,114.2000000000,0.5000000000,0.7500000000,0.0001234568,"
        "-0.0009876543,1.2345000000";
    // The residuals follow the grid fields as 48 integers: 16 for latitude, then 16 for longitude,
    // then 16 for height.
    for (const auto* residuals : {record.latResidual, record.lonResidual, record.hgtResidual}) {
        for (int i = 0; i < 16; ++i) {
            offsets += "," + std::to_string(residuals[i]);
        }
    }
    // The part both expected lines share, up to the target name. The decimals differ from field to
    // field: the axis has 3, the inverse flattening 14, which is enough to show the tail of the
    // nearest double, and the scale 11, which rounds 3.141592653589 to 3.14159265359.
    const std::string helmert =
        "6378137.000,298.25722210100002,114.000000000,500000.0000,0.9996,-124.123456789,55.500000,-10.250000,"
        "0.123456,-1.50000000,2.25000000,3.14159265359,0.00000000,0,";
    EXPECT_EQ((Lines{"#REFCOORDSYSA,7," + helmert + "\"N/A\",1234567.50000000,1,22.500000000", offsets}),
              reports(&record));
    // Copies eight characters without a terminator; the zeros the record was initialised with end
    // the name. The name then replaces the quoted N/A, and the rest of the line stays the same.
    std::ranges::copy(std::string_view("CGCS2000"), record.targetName);
    EXPECT_EQ("#REFCOORDSYSA,7," + helmert + "\"CGCS2000\",1234567.50000000,1,22.500000000", reports(&record)[0]);
}
RX_GCC12_STRING_WARNINGS_ON

// ---- userdatum

// The board device on the simulated board's lines, as the controller sets
// it up: the data port, and the command port whose answers go back to the
// device.
class SimulatedBoard {
public:
    // The initialisers run in the order the members are declared: the simulator first, because its
    // paths are needed to open the ports, and the device before the router, because the router's
    // callback holds a plain pointer to the device.
    SimulatedBoard()
        : sim([] {
              Sim::Options options;
              options.outputs = 0;
              return options;
          }()),
          device(std::make_shared<CGnssImp>("/nonexistent")),
          answers([device = device.get()](const char* text, unsigned length) { device->SendCmdRspMsg(text, length); }),
          commandPort(std::make_unique<CUart>(sim.commandPath())) {
        auto data = std::make_unique<CUart>(sim.dataPath());
        data->Open();
        // The data port is released to the device, so this class no longer deletes it. The command
        // port is only lent through get() and remains owned here.
        device->SetDataIo(data.release());
        commandPort->SetDevt(DEVT_IMU);
        commandPort->Open();
        // The parser and the router are in place before asynchronous reading is switched on, so an
        // answer from the board finds its way to the device from the first byte.
        commandPort->MsgParser(new CKvnsParser(DEVT_IMU));
        commandPort->MsgRouter(&answers);
        commandPort->SetAsync(IO_WAIT_READ, true);
        device->SetCmdIo(commandPort.get());
        device->SetGnssCmder(device->CreateCmder(0, 0));
    }
    // The command port goes first, while the router it delivers to, the device behind that router
    // and the simulated line still exist.
    ~SimulatedBoard() { commandPort.reset(); }

    Sim sim;
    std::shared_ptr<CGnssImp> device;
    testkit::BoardAnswerRouter answers;
    std::unique_ptr<CUart> commandPort;
};

class UserDatumTest : public CommandTest {
protected:
    // The lines a command line gets, the unchecked datum report included.
    Lines Answer(const std::string& line) {
        // Sends the line and then zzz, whose "<zzz" reply marks the end of the answer; the marker
        // is read but not returned. If the client runs out of lines first, the lines read so far
        // are returned.
        Send(line + "\r\n", loggedIn);
        Send("zzz\r\n", loggedIn);
        Lines lines;
        for (auto item = loggedIn.peer->Next(); item && item->Line().rfind("<zzz", 0) != 0;
             item = loggedIn.peer->Next()) {
            lines.push_back(item->Line());
        }
        return lines;
    }

    // Built for each test but not yet known to the controller. A test that wants a board stores
    // the device itself, which is how one test below runs without any.
    SimulatedBoard board;
};

TEST_F(UserDatumTest, ArgumentsGoToTheBoardThenItsDatumIsReported) {
    probe.gnss().store(board.device);
    const Lines lines = Answer("userdatum set 6378137.0 298.257");
    // The datum report precedes the acknowledgement. It shows the board's own answer and does not
    // echo the arguments: the line asked for 298.257, and the report says 298.257223563.
    EXPECT_EQ((Lines{"#USERDATUM,6378137.0000,298.257223563,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,",
                     "<userdatum-set OK"}),
              lines);
    // The simulator gets its input over a serial line, so the test waits for the three commands:
    // two on the data port and the query on the command port. The blank after the last argument
    // comes from every word being written with a space behind it.
    ASSERT_TRUE(board.sim.WaitForJournal(3));
    EXPECT_EQ((std::vector<std::string>{"userdatum set 6378137.0 298.257 ", "saveconfig"}),
              board.sim.Commands(Sim::Line::kData));
    EXPECT_EQ(std::vector<std::string>{"USERDATUM"}, board.sim.Commands(Sim::Line::kCommand));
}

TEST_F(UserDatumTest, WithoutArgumentsNothingIsSent) {
    probe.gnss().store(board.device);
    EXPECT_EQ((Lines{"#USERDATUM,6378137.0000,298.257223563,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,",
                     "<userdatum OK"}),
              Answer("userdatum"));
    // The datum is still asked for and reported, but neither a set command nor saveconfig goes out
    // on the data port.
    EXPECT_TRUE(board.sim.Commands(Sim::Line::kData).empty());
}

TEST_F(UserDatumTest, AFieldWithAControlByteIsRefusedAndNothingReachesTheBoard) {
    probe.gnss().store(board.device);
    // A CR passes the dispatcher's printable test, which refuses the others.
    const std::pair<std::string, std::string> cases[] = {{"userdatum set\rFRESET x", " NG Invalid Param"},
                                                         {"userdatum set \tx", " NG Unprintable text."},
                                                         {"userdatum set \x80x", " NG Unprintable text."}};
    for (const auto& [line, refusal] : cases) {
        SCOPED_TRACE(testing::PrintToString(line));
        const Lines lines = Answer(line);
        // One line means that the refusal came without a datum report. It has to be an assertion,
        // because the next check reads the first element.
        ASSERT_EQ(1U, lines.size());
        EXPECT_NE(std::string::npos, lines[0].find(refusal)) << lines[0];
    }
    // Runs one more line through the dispatcher before the journal is examined. Answer stops at
    // the first of the two zzz replies here, so nothing further should be read from this client
    // afterwards.
    Answer("zzz");
    EXPECT_TRUE(board.sim.Journal().empty());
}

TEST_F(UserDatumTest, WithoutABoardOnlyTheAcknowledgement) {
    // No device was stored, so there is no datum to report, yet the line is still acknowledged as
    // OK.
    EXPECT_EQ(Lines{"<userdatum-set OK"}, Answer("userdatum set 1"));
}

// ---- debugcmd gnss and SetStreamFromVRS on the same simulated board

TEST_F(UserDatumTest, DebugGnssWritesTheWordsRawToTheBoardUnlessAByteIsAControl) {
    probe.gnss().store(board.device);
    EXPECT_EQ(Lines{"<debugcmd-gnss OK"}, Answer("debugcmd gnss log version"));
    ASSERT_TRUE(board.sim.WaitForJournal(1));
    // The word gnss selects the target and is not sent on; the words behind it are written with a
    // blank after each.
    EXPECT_EQ(std::vector<std::string>{"log version "}, board.sim.Commands(Sim::Line::kData));
    EXPECT_EQ(Lines{"<debugcmd-gnss NG Unprintable text."}, Answer("debugcmd gnss log\x01version"));
    EXPECT_EQ(Lines{"<debugcmd-gnss NG Unprintable text."}, Answer("debugcmd gnss freset \x7f"));
    Answer("zzz");
    // The journal still holds the one command from the start, so neither refused line reached the
    // board, not even in part.
    EXPECT_EQ(1U, board.sim.Journal().size());
}

TEST_F(UserDatumTest, StreamFromVrsReachesTheBoardOnlyForTrueOrFalse) {
    probe.gnss().store(board.device);
    // The acknowledgement does not tell whether the word was usable: "maybe" is answered OK as
    // well. Only the journal shows the difference, holding one command after the two lines.
    EXPECT_EQ(Lines{"<SetStreamFromVRS-maybe OK"}, Answer("SetStreamFromVRS maybe"));
    EXPECT_EQ(Lines{"<setstreamfromvrs-true OK"}, Answer("setstreamfromvrs true"));
    ASSERT_TRUE(board.sim.WaitForJournal(1));
    EXPECT_EQ(1U, board.sim.Journal().size());
}

}  // namespace
}  // namespace commands_test
