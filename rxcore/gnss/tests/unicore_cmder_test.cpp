// Unicore's command set: each operation's commands as the simulated Unicore
// board receives them. A silent board with a short answer window makes
// every command arrive retry + 1 times, so the journal shows the retry
// counts too.
#include "gnss/unicore_cmder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include "board_rig.h"
#include "journal_case.h"
#include "taskkit/unique_fd.h"
#include "testkit/output_capture.h"
#include "testkit/wait_until.h"

namespace gnss_test {
namespace {

using testkit::OutputCapture;
using OperationCase = gnss_test::OperationCase<CUnicoreCmder>;

// Log requests as Unicore's packer writes them on COM2.
Sent Log(const std::string& keyword, const std::string& period, int retry = 0) {
    // The keyword comes first and the port second. Log("GPSEPHEMB", "30", 1) stands for "GPSEPHEMB
    // COM2 30", expected twice on a silent board.
    return Cmd(keyword + " COM2 " + period, retry);
}
// The long form puts the port before the keyword. Its default of 2 means three arrivals, whereas
// Log defaults to a single one.
Sent Hold(const std::string& keyword, const std::string& period, int retry = 2) {
    return Cmd("LOG COM2 " + keyword + " ONTIME " + period + " 0 hold", retry);
}
// The two blanks are where a port would stand. They have to stay, since the expected texts are
// compared with what the board received.
Sent Stop(const std::string& keyword) { return Cmd("UNLOG  " + keyword); }
// A command without port.
Sent Plain(const std::string& keyword, const std::string& args, int retry) { return Cmd(keyword + "  " + args, retry); }

// SBAS has its own retry count because the mode plans treat it differently: with 2 and 0 the first
// five requests arrive three times each and the SBAS one once.
std::vector<Sent> Ephemerides(const std::string& period, int retry, int sbasRetry) {
    return {Log("GPSEPHEMB", period, retry),      Log("GLOEPHEMERISB", period, retry),
            Log("BD2EPHEMB", period, retry),      Log("GALEPHEMERISB", period, retry),
            Log("QZSSEPHEMERISB", period, retry), Log("SBASEPHEMERISB", period, sbasRetry)};
}

// Shared by the rover, single and base plans, which send it right after their mode and its
// settings. It has to be defined above kRoverHead, which copies it during static initialization;
// within one source file that runs in order of definition.
const std::vector<Sent> kModeSignals = {Plain("UNMASK", "GAL", 1), Plain("UNMASK", "QZSS", 1), Plain("UNMASK", "L5", 1),
                                        Plain("UNMASK", "B2", 1), Plain("UNMASK", "E5a", 1)};

// Closes the static recording plans whatever the interval, the excluded systems or the variant;
// only what comes before it changes.
const std::vector<Sent> kStaticTail = {Plain("GPSIONB", "ONCHANGED", 2), Plain("BDSIONB", "ONCHANGED", 2),
                                       Plain("GALIONB", "ONCHANGED", 2), Hold("SATVIS2B", "60")};

// Unmasked with its ephemeris every 30 s.
std::vector<Sent> Kept(const std::string& system, const std::string& ephemeris) {
    // The unmask command goes out once and the ephemeris request up to twice. The plan logging
    // ephemerides on change can't use this helper, as its period and retry count differ.
    return {Plain("UNMASK", system, 0), Log(ephemeris, "30", 1)};
}

// The part of the rover plan that both variants share; they differ in the logs that follow it. The
// blank in front of PPS adds to the two that Plain writes, so the text has three in a row.
const std::vector<Sent> kRoverHead =
    Join({{Plain("MODE", "ROVER", 2), Plain("CONFIG", " PPS ENABLE2 GPS POSITIVE 100000 1000 0 0", 2)},
          kModeSignals,
          {Cmd("VERSIONB COM2"), Log("SATVIS2B", "2", 2), Log("RTKDATAB", "ONCHANGED", 2), Log("BASEINFOB", "5", 2),
           Hold("RANGECMPB", "1")}});

// These name COM2 alone, unlike the stops from OnBothPorts, and are expected from idle mode only
// after a base that broadcast in format 5.
const std::vector<Sent> kRtcm32Stops = {
    Cmd("UNLOG COM2 RTCM1006", 2), Cmd("UNLOG COM2 RTCM1013", 2), Cmd("UNLOG COM2 RTCM1030", 2),
    Cmd("UNLOG COM2 RTCM1033", 2), Cmd("UNLOG COM2 RTCM1074", 2), Cmd("UNLOG COM2 RTCM1084", 2),
    Cmd("UNLOG COM2 RTCM1094", 2), Cmd("UNLOG COM2 RTCM1114", 2), Cmd("UNLOG COM2 RTCM1124", 2)};

// The port is the outer loop, and the order matters to the comparison: two keywords A and B give A
// and B on COM1, then A and B on COM2.
std::vector<Sent> OnBothPorts(const std::vector<std::string>& keywords) {
    std::vector<Sent> stops;
    for (const char* port : {"COM1", "COM2"}) {
        for (const std::string& keyword : keywords) {
            stops.push_back(Cmd(std::string("UNLOG ") + port + " " + keyword, 2));
        }
    }
    return stops;
}

class UnicoreOperation : public testing::TestWithParam<OperationCase> {};

TEST_P(UnicoreOperation, SendsItsCommandsInOrderWithTheirRetries) {
    BoardRig rig(1, SilentTunables(), Sim::Family::kUnicore);
    // The last argument is the variant flag, here 0; the suite further down runs its operations
    // with 1.
    ExpectTriesOnSilentBoard(rig, GetParam(), 0);
}

// A set bit excludes a system: 0 is GPS, 6 GLO, 12 BDS, 18 GAL, 24 QZSS and 30 SBAS. SetMaskGnss
// masks an excluded system, while static recording at ordinary rates sends nothing for it. At 50
// Hz, BDS, GAL and QZSS are masked and their ephemerides stopped, excluded or not. SBAS goes off
// as well while both GPS and GLO are kept, but stays on when GLO is the only one of the two. Whole
// periods are written without decimals and others with two, so 2.0 gives "2" and 0.1 gives "0.10".
INSTANTIATE_TEST_SUITE_P(
    UnicoreCmder, UnicoreOperation,
    testing::Values(
        OperationCase{"Unlogall", [](auto& c, auto* io) { c.Unlogall(io, 3); }, {Cmd("UNLOGALL COM3 ", 2)}},
        OperationCase{"UpdateFixPos", [](auto& c, auto* io) { c.UpdateFixPos(io, 30.5, -114.25, 12.5); },
                      {Plain("MODE", "BASE 30.500000000 -114.250000000 12.500000000", 2)}},
        OperationCase{"FactoryReset", [](auto& c, auto* io) { c.FactoryRst(io); },
                      {Cmd("UNLOGALL COM2 ", 3), Plain("FRESET", "", 3)}},
        OperationCase{"MaskElevNegativeIsFiveAndAbove90SendsNothing",
                      [](auto& c, auto* io) {
                          // Three calls but two commands: 91 must leave no trace between the
                          // others, and 90 shows that the upper bound itself is still allowed.
                          c.SetMaskElev(io, -3);
                          c.SetMaskElev(io, 91);
                          c.SetMaskElev(io, 90);
                      },
                      {Plain("MASK", "5", 1), Plain("MASK", "90", 1)}},
        OperationCase{"MaskGnss", [](auto& c, auto* io) { c.SetMaskGnss(io, 1u << 6 | 1u << 18 | 1u << 30); },
                      WithRetry({Plain("UNMASK", "GPS", 0), Plain("MASK", "GLO", 0), Plain("UNMASK", "BDS", 0),
                                 Plain("MASK", "GAL", 0), Plain("UNMASK", "QZSS", 0),
                                 Plain("CONFIG", "SBAS DISABLE", 0)},
                                1)},
        OperationCase{"MaskGnssSbasOn", [](auto& c, auto* io) { c.SetMaskGnss(io, 0); },
                      WithRetry({Plain("UNMASK", "GPS", 0), Plain("UNMASK", "GLO", 0), Plain("UNMASK", "BDS", 0),
                                 Plain("UNMASK", "GAL", 0), Plain("UNMASK", "QZSS", 0),
                                 Plain("CONFIG", "SBAS ENABLE AUTO", 0)},
                                1)},
        OperationCase{"ResetRtk", [](auto& c, auto* io) { c.ResetRTK(io); }, {Plain("CONFIG", "RTK RESET", 1)}},
        OperationCase{"ImuPortOn", [](auto& c, auto* io) { c.SetImuPort(io, true, 3); },
                      {Cmd("BESTXYZB COM3 0.10", 2)}},
        OperationCase{"ImuPortOff", [](auto& c, auto* io) { c.SetImuPort(io, false, 2); },
                      {Log("BESTXYZB", "1", 2)}},
        OperationCase{"NmeaOutAtConfiguredPeriodsWithoutGll",
                      [](auto& c, auto* io) {
                          // The periods are handed over by pointer to a local, which lives through
                          // the call. The list below has no GLL entry because Unicore has no
                          // keyword for it, and the other seven still go out.
                          const nmeacfg_tag cfg = NmeaPeriods();
                          c.SetNmeaOut(io, true, &cfg);
                      },
                      WithRetry({Log("GPGGA", "0.20"), Log("GPGSV", "3"), Log("GPGSA", "5"), Log("GPGST", "3"),
                                 Log("GPRMC", "0.50"), Log("GPVTG", "0.01"), Log("GPZDA", "1")},
                                2)},
        OperationCase{"NmeaOutOffKeepsTheDefaults", [](auto& c, auto* io) { c.SetNmeaOut(io, false, nullptr); },
                      WithRetry({Log("GPGGA", "1"), Log("GPGSV", "5"), Log("GPGSA", "5"), Log("GPGST", "3"),
                                 Log("GPRMC", "1"), Log("GPVTG", "1"), Log("GPZDA", "1")},
                                2)},
        OperationCase{"StaticAt10HzUnmasksAllFiveSystems", [](auto& c, auto* io) { c.SetStaticRecd(io, 0.1, 0); },
                      Join({Kept("GPS", "GPSEPHEMB"), Kept("GLO", "GLOEPHEMERISB"), Kept("BDS", "BD2EPHEMB"),
                            Kept("GAL", "GALEPHEMERISB"), Kept("QZSS", "QZSSEPHEMERISB"),
                            {Plain("CONFIG", "SBAS ENABLE AUTO", 1), Log("SBASEPHEMERISB", "30", 1),
                             Hold("RANGECMPB", "0.10")},
                            kStaticTail})},
        OperationCase{"StaticEveryTwoSecondsLeavesExcludedSystems",
                      [](auto& c, auto* io) { c.SetStaticRecd(io, 2.0, 1 << 0 | 1 << 18 | 1 << 30); },
                      Join({Kept("GLO", "GLOEPHEMERISB"), Kept("BDS", "BD2EPHEMB"), Kept("QZSS", "QZSSEPHEMERISB"),
                            {Hold("RANGECMPB", "2")},
                            kStaticTail})},
        OperationCase{"StaticAt50HzKeepsGpsAndGlonass", [](auto& c, auto* io) { c.SetStaticRecd(io, 0.02, 0); },
                      Join({Kept("GPS", "GPSEPHEMB"), Kept("GLO", "GLOEPHEMERISB"),
                            {Plain("MASK", "BDS", 0), Stop("BD2EPHEMB"), Plain("MASK", "GAL", 0),
                             Stop("GALEPHEMERISB"), Plain("MASK", "QZSS", 0), Stop("QZSSEPHEMERISB"),
                             Plain("CONFIG", "SBAS DISABLE", 1), Stop("SBASEPHEMERISB"), Hold("RANGECMPB", "0.02")},
                            kStaticTail})},
        OperationCase{"StaticAt50HzWithOneSystemKeepsSbas",
                      [](auto& c, auto* io) { c.SetStaticRecd(io, 0.02, 1 << 0 | 1 << 12 | 1 << 18 | 1 << 24); },
                      Join({Kept("GLO", "GLOEPHEMERISB"),
                            {Plain("MASK", "BDS", 0), Stop("BD2EPHEMB"), Plain("MASK", "GAL", 0),
                             Stop("GALEPHEMERISB"), Plain("MASK", "QZSS", 0), Stop("QZSSEPHEMERISB"),
                             Plain("CONFIG", "SBAS ENABLE AUTO", 1), Log("SBASEPHEMERISB", "30", 1),
                             Hold("RANGECMPB", "0.02")},
                            kStaticTail})},
        OperationCase{"StaticOnChange", [](auto& c, auto* io) { c.SetStaticRecd(io, 0.0, 1 << 12 | 1 << 30); },
                      Join({{Plain("UNMASK", "GPS", 0), Log("GPSEPHEMB", "ONCHANGED"), Plain("UNMASK", "GLO", 0),
                             Log("GLOEPHEMERISB", "ONCHANGED"), Plain("UNMASK", "GAL", 0),
                             Log("GALEPHEMERISB", "ONCHANGED"), Plain("UNMASK", "QZSS", 0),
                             Log("QZSSEPHEMERISB", "ONCHANGED"), Hold("RANGECMPB", "1")},
                            kStaticTail})},
        OperationCase{"BroadcastRtcm3AtLevelOne", [](auto& c, auto* io) { c.SetBcastLevel(io, 4, 1); },
                      {Log("RTCM1004", "2"), Log("RTCM1006", "10"), Log("RTCM1012", "2"), Log("RTCM1013", "10"),
                       Log("RTCM1033", "10")}},
        OperationCase{"BroadcastRtdAtLevelZero", [](auto& c, auto* io) { c.SetBcastLevel(io, 6, 0); },
                      {Log("RTCM1", "1"), Log("RTCM3", "10"), Log("RTCM31", "1"), Log("RTCM32", "10")}},
        OperationCase{"BroadcastScatterSwitchAndScmrxSendNothing",
                      [](auto& c, auto* io) {
                          // Both calls must leave the journal empty, which is why the expected
                          // list has no entries.
                          c.SetBcastLevel(io, 7, 1);
                          c.SetBcastLevel(io, 2, 1);
                      },
                      {}},
        OperationCase{"RoverMode", [](auto& c, auto* io) { c.SetRoverMode(io); },
                      Join({kRoverHead,
                            {Log("BESTPOSB", "1", 2), Log("BESTVELB", "1", 2)},
                            Ephemerides("ONCHANGED", 2, 0)})},
        OperationCase{"SingleModeAfterStaticAtFiveSeconds",
                      [](auto& c, auto* io) {
                          // With a null port nothing reaches the board, but the interval is
                          // remembered. The single mode that follows therefore asks for ranges
                          // every 5 s, where a fresh commander would use 1.
                          c.SetStaticRecd(nullptr, 5.0, 0);
                          c.SetSingleMode(io);
                      },
                      Join({{Plain("MODE", "ROVER", 2), Plain("CONFIG", " PPS ENABLE2 GPS POSITIVE 10000 1000 0 0", 2)},
                            kModeSignals,
                            {Cmd("VERSIONB COM2"), Log("SATVIS2B", "2", 2), Log("BESTPOSB", "1"),
                             Hold("RANGECMPB", "5")},
                            Ephemerides("ONCHANGED", 2, 0)})},
        OperationCase{"BaseModeAtAGivenPosition", [](auto& c, auto* io) { c.SetBaseMode(io, BaseAt(1, 4, 1)); },
                      Join({{Plain("MODE", "BASE 30.500000000 114.250000000 45.125000000", 2),
                             Plain("ANTENNADELTAHEN", "1.8642 0.0 0.0", 2)},
                            kModeSignals,
                            {Cmd("VERSIONB COM2"), Log("SATVIS2B", "2", 2), Log("BESTPOSB", "1", 2),
                             Hold("RANGECMPB", "1")},
                            Ephemerides("ONCHANGED", 2, 0),
                            {Log("RTCM1004", "2"), Log("RTCM1006", "10"), Log("RTCM1012", "2"),
                             Log("RTCM1013", "10"), Log("RTCM1033", "10")}})},
        OperationCase{"BaseModeAveraging", [](auto& c, auto* io) { c.SetBaseMode(io, BaseAt(0, 2, 0)); },
                      Join({{Plain("FIX", "NONE", 2), Plain("MODE", "BASE TIME 5 1.5 2.5", 2),
                             Plain("ANTENNADELTAHEN", "0.0643 0.0 0.0", 2)},
                            kModeSignals,
                            {Cmd("VERSIONB COM2"), Log("SATVIS2B", "2", 2), Log("BESTPOSB", "1", 2),
                             Hold("RANGECMPB", "1")},
                            Ephemerides("ONCHANGED", 2, 0)})},
        OperationCase{"IdleRightAfterConstruction", [](auto& c, auto* io) { c.SetIdleMode(io); },
                      {Cmd("UNLOGALL COM1 ", 2), Cmd("UNLOGALL COM2 ", 2)}},
        OperationCase{"IdleRightAfterBaseWithRtcm32",
                      [](auto& c, auto* io) {
                          // The null port leaves only the memory of a base broadcasting in format
                          // 5. Idle mode uses it to choose its stops: first the nine broadcast
                          // messages, then the base's position log. Without a mode before it, as
                          // in the case above, it clears both ports with UNLOGALL instead.
                          c.SetBaseMode(nullptr, BaseAt(1, 5, 0));
                          c.SetIdleMode(io);
                      },
                      Join({kRtcm32Stops, OnBothPorts({"BESTPOSB"})})},
        OperationCase{"IdleAfterRover",
                      [](auto& c, auto* io) {
                          // Idle stops the position, velocity, RTK data and base information logs
                          // the rover plan started, on both ports. The ephemerides, ranges and
                          // satellite visibility that the plan also requests are not among the
                          // stops.
                          c.SetRoverMode(nullptr);
                          c.SetIdleMode(io);
                      },
                      OnBothPorts({"BESTPOSB", "BESTVELB", "RTKDATAB", "BASEINFOB"})},
        OperationCase{"IdleAfterSingle",
                      [](auto& c, auto* io) {
                          // Single mode starts neither velocity nor RTK logs, so the position log
                          // is the one thing to stop.
                          c.SetSingleMode(nullptr);
                          c.SetIdleMode(io);
                      },
                      OnBothPorts({"BESTPOSB"})}),
    [](const testing::TestParamInfo<OperationCase>& info) { return std::string(info.param.name); });

// The variant flag changes one plan of each of these operations.
class UnicoreVariantOperation : public testing::TestWithParam<OperationCase> {};

// Same check as for the plain operations, with the flag set to 1, so the two suites can be
// compared case by case.
TEST_P(UnicoreVariantOperation, SendsTheVariantPlan) {
    BoardRig rig(1, SilentTunables(), Sim::Family::kUnicore);
    ExpectTriesOnSilentBoard(rig, GetParam(), 1);
}

// What the flag changes: the IMU port carries ranges instead of BESTXYZB; recording with interval
// 0 asks for ephemerides every 30 s with two retries, not on change; the rover drops its position
// and velocity logs, and adds ionosphere logs to ephemerides every 30 s. In the static case bits
// 6, 12, 18 and 24 are set, which leaves GPS and SBAS.
INSTANTIATE_TEST_SUITE_P(
    UnicoreCmder, UnicoreVariantOperation,
    testing::Values(
        OperationCase{"ImuPortCarriesRanges",
                      [](auto& c, auto* io) { c.SetImuPort(io, true, 3); },
                      {Cmd("LOG COM3 RANGECMPB ONTIME 0.10 0 hold", 2)}},
        OperationCase{
            "StaticOnChangeLogsEphemeridesEvery30s",
            [](auto& c, auto* io) { c.SetStaticRecd(io, 0.0, 1 << 6 | 1 << 12 | 1 << 18 | 1 << 24); },
            Join({{Plain("UNMASK", "GPS", 0), Log("GPSEPHEMB", "30", 2), Plain("CONFIG", "SBAS ENABLE AUTO", 1),
                   Log("SBASEPHEMERISB", "30", 2), Hold("RANGECMPB", "1")},
                  kStaticTail})},
        OperationCase{
            "RoverLogsEphemeridesAndIonosphereEvery30s", [](auto& c, auto* io) { c.SetRoverMode(io); },
            Join({kRoverHead, Ephemerides("30", 2, 0), {Log("IONUTCB", "30", 2), Log("BD2IONUTCB", "30", 2)}})},
        OperationCase{"IdleAfterRoverStopsItsVariantLogs",
                      [](auto& c, auto* io) {
                          // The stops have to match what the variant rover started: the two
                          // ionosphere logs are in, and BESTPOSB and BESTVELB are out because that
                          // plan never asks for them. A log added to one plan needs its stop here
                          // too.
                          c.SetRoverMode(nullptr);
                          c.SetIdleMode(io);
                      },
                      OnBothPorts({"RTKDATAB", "BASEINFOB", "IONUTCB", "BD2IONUTCB"})}),
    [](const testing::TestParamInfo<OperationCase>& info) { return std::string(info.param.name); });

// COM is answered, so SAVECONFIG follows; a COM whose every write fails
// (a board that stopped reading, its line full) ends the operation.
TEST(UnicoreCmder, ComInitSavesOnlyAfterTheComCommandWent) {
    BoardRig rig(1, AnsweredTunables(), Sim::Family::kUnicore);
    CUnicoreCmder cmder(rig.sender);
    EXPECT_EQ(1, cmder.ComInit(&rig.uart, 2, 115200, 1));
    // The board answers, so neither command is repeated and the journal holds exactly these two,
    // in this order.
    EXPECT_EQ(Texts({Cmd("COM COM2 115200 \r\n"), Plain("SAVECONFIG", "", 0)}), rig.Commands());
}

TEST(UnicoreCmder, ComInitWhoseComFailsSendsNoSaveconfig) {
    GnssSendTunables quick = SilentTunables();
    // Each write has to run into this timeout before it counts as failed, so a short one keeps the
    // test quick.
    quick.writeTimeout = std::chrono::milliseconds(20);
    BoardRig rig(1, quick, Sim::Family::kUnicore);
    // Bytes now stay in the line instead of being taken by the board, which is what lets the loop
    // below fill it.
    rig.sim.SetReading(Sim::Line::kCommand, false);
    {
        // Fill the line towards the board until it takes no more, also once
        // the terminal layer has moved what it could into the board's side.
        const aht::UniqueFd filler(open(rig.sim.commandPath().c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        // The descriptor is non-blocking, so a write to a full line fails at once instead of
        // hanging the test.
        ASSERT_TRUE(filler);
        const std::string block(4096, 'x');
        // The inner loop writes until the line refuses more. The poll then waits up to 50 ms for
        // room to appear: if some does, the filling goes on, and only a line that stayed full for
        // the whole wait ends it.
        pollfd writable{filler.get(), POLLOUT, 0};
        do {
            while (write(filler.get(), block.data(), block.size()) > 0) {
            }
            writable.revents = 0;
        } while (poll(&writable, 1, 50) > 0);
    }
    CUnicoreCmder cmder(rig.sender);
    // The result 0 reports that COM could not be written. SAVECONFIG must then not follow, or the
    // board would store settings that never changed.
    EXPECT_EQ(0, cmder.ComInit(&rig.uart, 2, 115200, 1));
    // Reading again empties the line of the filler, so the next command finds room.
    rig.sim.SetReading(Sim::Line::kCommand, true);
    EXPECT_EQ(1, cmder.Unlogall(&rig.uart, 2)) << "the line took the next command";
    // Everything written before UNLOGALL has been journaled once it shows.
    ASSERT_TRUE(testkit::WaitUntil([&] {
        const std::vector<std::string> commands = rig.Commands();
        // A substring search, because the filler has no line end and may stand in front of the
        // command in the same journal entry.
        return std::ranges::any_of(commands,
                                   [](const std::string& text) { return text.find("UNLOGALL") != text.npos; });
    }));
    // The wait above makes this meaningful: checking for absence any earlier could pass just
    // because the board had not read that far. COM is looked for too, since a write reported as
    // failed must not turn up later.
    for (const std::string& text : rig.Commands()) {
        EXPECT_EQ(std::string::npos, text.find("SAVECONFIG")) << text;
        EXPECT_EQ(std::string::npos, text.find("COM COM2 115200")) << text;
    }
}

// Ids without a Unicore keyword are refused as pack errors: nothing is
// written for them, neither to start nor to stop them.
TEST(UnicoreCmder, GllAndCmrPlusAreRefusedUnsent) {
    BoardRig rig(1, AnsweredTunables(), Sim::Family::kUnicore);
    CUnicoreCmder cmder(rig.sender);
    // The refusals are visible only as printed text, so the console has to be captured before the
    // first call.
    OutputCapture out(STDOUT_FILENO);
    cmder.SetBcastLevel(&rig.uart, 1, 1);
    cmder.SetBcastLevel(&rig.uart, 1, CGnssCmder::kBcastOff);
    cmder.SetNmeaOut(&rig.uart, false, nullptr);
    const std::string console = out.Take();
    // Three different ids, each printed exactly once: a command that can't be packed is not
    // retried, although sent ones may be.
    EXPECT_EQ(1u, CountOf(console, "pack command error: cmd=21, port=2")) << console;
    EXPECT_EQ(1u, CountOf(console, "pack command error: cmd=134, port=2")) << console;
    EXPECT_EQ(1u, CountOf(console, "pack command error: cmd=10, port=2")) << console;
    const std::vector<std::string> commands = rig.Commands();
    // The seven are the NMEA requests left after GLL was refused, so one refusal doesn't end the
    // operation, and the two broadcast calls add nothing.
    EXPECT_EQ(7u, commands.size());
    for (const std::string& text : commands) {
        EXPECT_EQ(std::string::npos, text.find("GPGLL")) << text;
        EXPECT_EQ(std::string::npos, text.find("UNLOG")) << text;
    }
}

TEST(UnicoreCmder, ModesFormatsAndRatesAreRemembered) {
    // No board is needed: each call below passes a null port, so only the commander's memory
    // changes.
    CUnicoreCmder cmder(std::make_shared<CGnssCmdSenderImp>(1));
    // The starting state: idle mode, ranges every second and no broadcast format, which is -1
    // because 0 and up are left for formats.
    EXPECT_EQ(0, cmder.CurrentMode());
    EXPECT_EQ(1, cmder.ObservationPeriod());
    EXPECT_EQ(-1, cmder.BroadcastFormat());
    cmder.SetBcastLevel(nullptr, 7, 1);
    EXPECT_EQ(-1, cmder.BroadcastFormat()) << "the scatter switch is no format";
    // Base mode takes the format from its configuration, so a separate SetBcastLevel is not needed
    // for it to be remembered.
    cmder.SetBaseMode(nullptr, BaseAt(0, 4, 0));
    EXPECT_EQ(1, cmder.CurrentMode());
    EXPECT_EQ(4, cmder.BroadcastFormat());
    // Idle puts mode and format back to their starting values, so a second idle no longer knows
    // what the base broadcast.
    cmder.SetIdleMode(nullptr);
    EXPECT_EQ(0, cmder.CurrentMode());
    EXPECT_EQ(-1, cmder.BroadcastFormat());
    cmder.SetStaticRecd(nullptr, 0.02, 0);
    // Periods below a second are kept as a negative rate: 0.02 s is 50 per second, hence -50.
    // Positive values are whole seconds, so a reader has to check the sign before using the
    // number.
    EXPECT_EQ(-50, cmder.ObservationPeriod());
    cmder.SetStaticRecd(nullptr, 0.0, 0);
    // An interval of 0 means on change for the ephemerides, but ranges still need a period, and 1
    // s is used. It also replaces the -50 from before.
    EXPECT_EQ(1, cmder.ObservationPeriod());
    cmder.SetSingleMode(nullptr);
    // The mode numbers seen here are 0 for idle, 1 for base, 2 for rover and 3 for single; static
    // recording has not set one of its own.
    EXPECT_EQ(3, cmder.CurrentMode());
    cmder.SetRoverMode(nullptr);
    EXPECT_EQ(2, cmder.CurrentMode());
}

}  // namespace
}  // namespace gnss_test
