// The command set interface: what every family inherits.
#include "gnss/gnss_cmder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <thread>

#include "board_rig.h"
#include "gnss/gnss_board.h"
#include "gnss/gnss_cmd_table.h"
#include "gnss/gnss_helper.h"
#include "testkit/output_capture.h"

namespace gnss_test {
namespace {

using testkit::OutputCapture;

// A family that overrides only what it must.
class BareCmder : public CGnssCmder {
public:
    // The family only chooses the packer. GNSS_BOARD_NOVATEL yields a set that cannot pack, which
    // SendingNeedsPackerSenderAndChannel relies on; the default 0 yields one that can.
    explicit BareCmder(const std::shared_ptr<CGnssCmdSendInterface>& sender, int family = 0)
        : CGnssCmder(sender, CGnssHelper::CreateGnssCmdPackerPtr(family)) {}
    int SetBaseMode(CBaseIo*, const GnssBaseModeParam&) override { return 0; }
    int UpdateFixPos(CBaseIo*, double, double, double) override { return 0; }
    int SetRoverMode(CBaseIo*) override { return 0; }
    int SetStaticRecd(CBaseIo*, double, int) override { return 0; }
    int Unlogall(CBaseIo*, int) override { return 0; }
};

// A refusal returns -1 and prints one line with the id and the port. Each id goes through both
// SendCommand and SetOutput, so its line is expected twice.
TEST(CGnssCmder, UnknownOrUnsupportedIdsAreRefusedUnwritten) {
    BoardRig rig;
    BareCmder cmder(rig.sender);
    OutputCapture out(STDOUT_FILENO);
    for (const int id : {0, 173, 500, 1, 125}) {
        EXPECT_EQ(-1, cmder.SendCommand(&rig.uart, id, 2, 0, "")) << id;
        EXPECT_EQ(-1, cmder.SetOutput(&rig.uart, id, 1, 2, 0, false)) << id;
    }
    // A null format is refused even for a known id. This is the one call with port -1 here, and it
    // accounts for the cmd=128 line counted below.
    EXPECT_EQ(-1, cmder.SendCommand(&rig.uart, GNSS_CMD_SAVECONFIG, -1, 0, nullptr)) << "no format";
    const std::string console = out.Take();
    for (const int id : {0, 173, 500, 1, 125}) {
        // The comma after the id matters: without it, the search for cmd=1 would also count the
        // lines of 125, 128 and 173.
        EXPECT_EQ(2u, CountOf(console, "pack command error: cmd=" + std::to_string(id) + ", port=2")) << console;
    }
    EXPECT_EQ(1u, CountOf(console, "pack command error: cmd=128, port=-1")) << console;
    EXPECT_EQ(1, cmder.SendCommand(&rig.uart, GNSS_CMD_RTKRESET, -1, 0, "")) << "the line still works";
    // Comparing the whole list also proves that none of the eleven refused calls wrote a byte:
    // five ids twice, plus the null format.
    EXPECT_EQ(std::vector<std::string>{"\r\nRTKRESET \r\n"}, rig.Commands());
}

// Takes away packer, sender and channel one at a time. Integer calls answer -1, while GetFwVer can
// only show the failure as an empty string.
TEST(CGnssCmder, SendingNeedsPackerSenderAndChannel) {
    BoardRig rig;
    BareCmder noPacker(rig.sender, GNSS_BOARD_NOVATEL);
    BareCmder noSender(nullptr);
    BareCmder complete(rig.sender);
    EXPECT_EQ(-1, noPacker.SendCommand(&rig.uart, GNSS_CMD_RTKRESET, -1, 0, ""));
    EXPECT_EQ(-1, noSender.SendCommand(&rig.uart, GNSS_CMD_RTKRESET, -1, 0, ""));
    EXPECT_EQ(-1, complete.SendCommand(nullptr, GNSS_CMD_RTKRESET, -1, 0, ""));
    EXPECT_EQ(-1, noPacker.SetOutput(&rig.uart, GNSS_CMD_GPGGA, 1, 2, 0, false));
    EXPECT_EQ(-1, noSender.SetOutput(&rig.uart, GNSS_CMD_GPGGA, 1, 2, 0, false));
    EXPECT_EQ(-1, complete.SetOutput(nullptr, GNSS_CMD_GPGGA, 1, 2, 0, false));
    // The format tag depends on the packer alone, so it needs no channel argument, and a set
    // without packer gives a null pointer.
    EXPECT_EQ(nullptr, noPacker.GetDataFmtTag(GNSS_CMD_GPGGA));
    EXPECT_STREQ("GPGGA", complete.GetDataFmtTag(GNSS_CMD_GPGGA));
    EXPECT_EQ("", noSender.GetFwVer(&rig.uart));
    EXPECT_EQ("", complete.GetFwVer(nullptr));
    // Gives a wrongly sent command time to reach the simulated board. Checking at once could find
    // the list empty just because the bytes were still on their way.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(rig.Commands().empty());
}

// Separates the two outcomes past packing: 1 when the bytes went out, 0 when the port did not take
// them. The -1 of a refusal comes earlier, before a write is tried.
TEST(CGnssCmder, SendResultsAreOneWhenSentAndZeroWhenTheWriteFailed) {
    BoardRig rig;
    BareCmder cmder(rig.sender);
    // The third argument is the period and the fourth the port, so 1 and 2 become "LOG COM2 GPGGA
    // ONTIME 1".
    EXPECT_EQ(1, cmder.SetOutput(&rig.uart, GNSS_CMD_GPGGA, 1, 2, 0, false));
    EXPECT_EQ(1, cmder.SendCommand(&rig.uart, GNSS_CMD_COM, 2, 0, "%d", 115200));
    EXPECT_EQ((std::vector<std::string>{"\r\nLOG COM2 GPGGA ONTIME 1\r\n", "\r\nCOM COM2 115200\r\n"}), rig.Commands());
    rig.uart.Close();
    OutputCapture out(STDOUT_FILENO);
    EXPECT_EQ(0, cmder.SendCommand(&rig.uart, GNSS_CMD_COM, 2, 0, "%d", 115200));
    EXPECT_EQ(0, cmder.SetOutput(&rig.uart, GNSS_CMD_GPGGA, 1, 2, 0, false));
    EXPECT_EQ(2u, CountOf(out.Take(), "write error"));
}

TEST(CGnssCmder, ThePppSourceCommandIsNotLogged) {
    BoardRig rig;
    BareCmder cmder(rig.sender);
    OutputCapture out(STDOUT_FILENO);
    // The command returns 1 and arrives at the board like others; just its console trace is left
    // out. RTKRESET follows as the control that shows logging itself works.
    EXPECT_EQ(1, cmder.SendCommand(&rig.uart, GNSS_CMD_PPPSOURCE, -1, 2, "InmarSat enable"));
    EXPECT_EQ(1, cmder.SendCommand(&rig.uart, GNSS_CMD_RTKRESET, -1, 2, ""));
    const std::string console = out.Take();
    EXPECT_EQ(0u, CountOf(console, "PPPSource")) << console;
    EXPECT_EQ(1u, CountOf(console, "LogCmd--->: \r\nRTKRESET \r\n")) << console;
    EXPECT_EQ(1u, CountOf(console, "LogResp<---: Input:RTKRESET\r\n")) << console;
    EXPECT_EQ(2u, rig.Commands().size());
    EXPECT_EQ("\r\nPPPSource InmarSat enable\r\n", rig.Commands().front());
}

TEST(CGnssCmder, DefaultsSendNothingAndSomeSayTheyAreNotImplemented) {
    BoardRig rig;
    BareCmder cmder(rig.sender);
    CBaseIo* io = &rig.uart;
    const nmeacfg_tag cfg{};
    OutputCapture out(STDOUT_FILENO);
    // The results are stored first and checked after the console has been taken, so the count
    // covers exactly these seven calls, one message for each.
    const int notImplemented[] = {cmder.ComInit(io, 2, 115200, 0), cmder.SetIdleMode(io),
                                  cmder.SetSingleMode(io),         cmder.FactoryRst(io),
                                  cmder.SetMaskElev(io, 10),       cmder.SetMaskGnss(io, 0),
                                  cmder.SetNmeaOut(io, true, &cfg)};
    const std::string console = out.Take();
    EXPECT_EQ(std::size(notImplemented), CountOf(console, "Method Not Implemented.")) << console;
    const int quiet[] = {
        cmder.SetImuPort(io, true, 2), cmder.SetRtkQual(io, 1),       cmder.UpdateStreamFromVRS(io, true),
        cmder.SetRTCMMaskElev(io, 10), cmder.PPPSolutionOut(io, 1),   cmder.ResetRTK(io),
        cmder.FlushDebug(io),          cmder.SetBcastLevel(io, 5, 1), cmder.RequestPPPTrackStat(io)};
    for (const int result : notImplemented) {
        EXPECT_EQ(0, result);
    }
    for (const int result : quiet) {
        EXPECT_EQ(0, result);
    }
    EXPECT_EQ("", cmder.GetUserDatumInfo(io));
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(rig.Commands().empty());
    std::string version = Sim::VersionLine();
    // GetFwVer hands back the version line without its last two characters, so the expected text
    // is shortened by the same amount.
    version.resize(version.size() - 2);
    EXPECT_EQ(version, cmder.GetFwVer(io)) << "through the sender";
}

// Periods of a second or more round to whole seconds, so 2.5 gives 3 and 1.49 gives 1. Shorter
// ones become a negative rate: 0.2 s is 5 a second, hence -5. Below 0.01 s, at zero, for negatives
// and for NaN the code is 0.
TEST(CGnssCmder, PeriodsInSecondsBecomeCodes) {
    const std::pair<double, int> periods[] = {
        {0.2, -5}, {0.005, 0},   {2.5, 3},    {1.0, 1}, {1.49, 1}, {0.999, -1},
        {0.5, -2}, {0.01, -100}, {0.0099, 0}, {0.0, 0}, {-1.0, 0}, {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& [seconds, code] : periods) {
        EXPECT_EQ(code, CGnssCmder::PeriodCode(seconds)) << seconds;
    }
    // The second argument replaces a code of 0 and nothing else: 0.005 has no code and gives 5,
    // while 0.2 keeps its -5.
    EXPECT_EQ(5, CGnssCmder::PeriodCodeOr(0.005, 5));
    EXPECT_EQ(-5, CGnssCmder::PeriodCodeOr(0.2, 5));
}

TEST(GnssBroadcastLogs, ListTheOutputsOfEachFormat) {
    // Formats outside the known range, such as 7 and -1, give an empty list and not an error;
    // format 2 is empty as well.
    const std::pair<int, size_t> counts[] = {{0, 4}, {1, 1}, {2, 0}, {3, 2}, {4, 5}, {5, 9}, {6, 4}, {7, 0}, {-1, 0}};
    for (const auto& [format, count] : counts) {
        EXPECT_EQ(count, GnssBroadcastLogs(format).size()) << format;
    }
    // The entries of one format have their own periods: for the same argument the second gives 10
    // and the first 3, so the order of the list matters here.
    EXPECT_EQ(10, GnssBroadcastLogs(4)[1].Period(2));
    EXPECT_EQ(3, GnssBroadcastLogs(4)[0].Period(2));
}

}  // namespace
}  // namespace gnss_test
