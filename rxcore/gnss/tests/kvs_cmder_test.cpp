// The maker's command set: each operation's commands as the simulated board
// receives them. A silent board with a short answer window makes every
// command arrive retry + 1 times, so the journal shows the retry counts too.
#include "gnss/kvs_cmder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "board_rig.h"
#include "journal_case.h"
#include "testkit/output_capture.h"

namespace gnss_test {
namespace {

using testkit::OutputCapture;

// A log request as the board reads it.
Sent Log(const std::string& body, int retry = 0) { return Cmd("LOG COM2 " + body, retry); }

// In the order the single, rover and base modes send them, with no retry. Base mode repeats each
// once, which its cases express with WithRetry; that works on a copy, so this list stays as it is
// for the others.
const std::vector<Sent> kEphemeridesOnChange = {
    Log("GPSEPHEMB ONCHANGED"),         Log("GLOEPHEMERISB ONCHANGED"),  Log("BDSEPHEMERISB ONCHANGED"),
    Log("GALINAVEPHEMERISB ONCHANGED"), Log("QZSSEPHEMERISB ONCHANGED"), Log("SBASEPHEMERISB ONCHANGED"),
};

// What follows the RANGECMPB request in each static recording case, whatever the period and the
// excluded systems. The last request has no retry while the three before it have two, so on a
// silent board the tail makes 3 + 3 + 3 + 1 = 10 journal entries.
const std::vector<Sent> kStaticTail = {Log("IONUTCB ONCHANGED", 2), Log("BDSIONOB ONCHANGED", 2),
                                       Log("SATVISB ONTIME 5", 2), Log("SATVISALLB ONTIME 5")};

using OperationCase = gnss_test::OperationCase<CKvsCmder>;

// Holds no state: each case builds its own rig and command set, so a mode, period or format
// remembered in one case cannot change what another one sends. A case that needs such a history
// makes it inside its own lambda.
class MakerOperation : public testing::TestWithParam<OperationCase> {};

// The whole journal is compared, so the order, the exact spacing and the number of tries all
// count. ComInit, for example, expects retries of 1, 1, 0 and 2, which makes 2 + 2 + 1 + 3 = 8
// entries. A changed retry count fails the case just as a changed text does.
TEST_P(MakerOperation, SendsItsCommandsInOrderWithTheirRetries) {
    BoardRig rig(0, SilentTunables());
    ExpectTriesOnSilentBoard(rig, GetParam());
}

// System masks have one bit per system, six apart: GPS 0, GLONASS 6, BDS 12, Galileo 18, QZSS 24,
// SBAS 30. A set bit excludes the system. SetMaskGnss sends IDLE for it, while static recording
// sends nothing about it. At 50 Hz static recording keeps just the first two systems not excluded
// and idles the rest, so mask 0 leaves GPS and GLONASS, and mask 1 leaves GLONASS and BDS. A
// period of 0 asks for ephemerides on change and for observations each second.
INSTANTIATE_TEST_SUITE_P(
    KvsCmder, MakerOperation,
    testing::Values(
        OperationCase{"ComInit", [](auto& c, auto* io) { c.ComInit(io, 2, 921600, 1); },
                      {Cmd("COM COM2 921600", 1), Cmd("assertioncontrol enable enable enable", 1),
                       Cmd("RFSPECTRUMCONTROL enable"), Cmd("SAVECONFIG ", 2)}},
        OperationCase{"Unlogall", [](auto& c, auto* io) { c.Unlogall(io, 3); }, {Cmd("UNLOGALL COM3 ", 2)}},
        OperationCase{"UpdateFixPos", [](auto& c, auto* io) { c.UpdateFixPos(io, 30.5, -114.25, 12.5); },
                      {Cmd("FIX POSITION 30.500000000 -114.250000000 12.500000000", 2)}},
        OperationCase{"ImuPortOn", [](auto& c, auto* io) { c.SetImuPort(io, true, 3); },
                      {Cmd("LOG COM3 BESTXYZB ONTIME 0.10 hold", 2)}},
        OperationCase{"ImuPortOff", [](auto& c, auto* io) { c.SetImuPort(io, false, 2); },
                      {Log("BESTXYZB ONTIME 1 hold", 2)}},
        OperationCase{"RtkQualAnyIsZero", [](auto& c, auto* io) { c.SetRtkQual(io, 255); },
                      {Cmd("RTKQUALITYLEVEL level0")}},
        OperationCase{"RtkQualAboveTwoSendsNothing",
                      [](auto& c, auto* io) {
                          // 3 and -1 are out of range and send nothing, not even a default, so the
                          // one command in the journal comes from the call with 2. The 255 of the
                          // case before is an exception to the range and is sent as level0.
                          c.SetRtkQual(io, 3);
                          c.SetRtkQual(io, -1);
                          c.SetRtkQual(io, 2);
                      },
                      {Cmd("RTKQUALITYLEVEL level2")}},
        OperationCase{"StreamFromVrs",
                      [](auto& c, auto* io) {
                          // Both calls use the same command set, and the second is sent although
                          // it only reverses the first: each call sends its own command, once, in
                          // call order.
                          c.UpdateStreamFromVRS(io, true);
                          c.UpdateStreamFromVRS(io, false);
                      },
                      {Cmd("SETSTREAMFROMVRS true"), Cmd("SETSTREAMFROMVRS false")}},
        OperationCase{"FactoryReset", [](auto& c, auto* io) { c.FactoryRst(io); },
                      {Cmd("UNLOGALL COM2 ", 2), Cmd("RFSPECTRUMCONTROL enable"), Cmd("RESET ")}},
        OperationCase{"RtcmMaskElevSendsNothing", [](auto& c, auto* io) { c.SetRTCMMaskElev(io, 15); }, {}},
        OperationCase{"MaskElev",
                      [](auto& c, auto* io) {
                          // An angle outside 0 to 90 is not dropped but sent as DEFAULT, so 95 and
                          // -1 give the same command. Both ends of the range are valid: 90 and 0
                          // go out as numbers, and 0 must not be taken for "not set".
                          c.SetMaskElev(io, 95);
                          c.SetMaskElev(io, -1);
                          c.SetMaskElev(io, 90);
                          c.SetMaskElev(io, 0);
                      },
                      {Cmd("ECUTOFF ALL DEFAULT"), Cmd("ECUTOFF ALL DEFAULT"), Cmd("ECUTOFF ALL 90"),
                       Cmd("ECUTOFF ALL 0")}},
        OperationCase{"MaskGnss", [](auto& c, auto* io) { c.SetMaskGnss(io, 1u << 6 | 1u << 18 | 1u << 30); },
                      WithRetry({Cmd("ASSIGNALL GPS AUTO"), Cmd("ASSIGNALL GLO IDLE"), Cmd("ASSIGNALL BDS AUTO"),
                                 Cmd("ASSIGNALL GAL IDLE"), Cmd("ASSIGNALL QZSS AUTO"), Cmd("ASSIGNALL SBAS IDLE")},
                                1)},
        OperationCase{"ResetRtk", [](auto& c, auto* io) { c.ResetRTK(io); }, {Cmd("RTKRESET ")}},
        OperationCase{"FlushDebug", [](auto& c, auto* io) { c.FlushDebug(io); }, {Cmd("DISKCONTROL FILE0 NEWPART")}},
        OperationCase{"PppTrackStat", [](auto& c, auto* io) { c.RequestPPPTrackStat(io); },
                      {Log("LBANDTRACKSTATB ONTIME 15"), Log("LBANDBEAMTABLEB ONTIME 60")}},
        OperationCase{"PppSolutionMode13", [](auto& c, auto* io) { c.PPPSolutionOut(io, 13); },
                      {Log("PPPSolutionb ONTIME 1"), Log("PPPSUBSCRIPTIONB ONCHANGED"), Cmd("LOG FILE SPELDDS", 2),
                       Cmd("PPPSource Ntrip disable COM2", 2), Cmd("PPPSource InmarSat enable", 2),
                       Cmd("MAXRTKPPPAGE 0", 2)}},
        OperationCase{"PppSolutionMode14", [](auto& c, auto* io) { c.PPPSolutionOut(io, 14); },
                      {Log("PPPSolutionb ONTIME 1"), Log("PPPSUBSCRIPTIONB ONCHANGED"), Cmd("LOG FILE SPELDDS", 2),
                       Cmd("PPPSource Ntrip enable COM2", 2), Cmd("PPPSource InmarSat enable", 2),
                       Cmd("MAXRTKPPPAGE 0", 2)}},
        OperationCase{"PppSolutionMode3", [](auto& c, auto* io) { c.PPPSolutionOut(io, 3); },
                      {Log("PPPSolutionb ONTIME 1"), Log("PPPSUBSCRIPTIONB ONCHANGED"), Cmd("LOG FILE SPELDDS", 2),
                       Cmd("PPPSource Ntrip disable COM2", 2), Cmd("PPPSource InmarSat enable", 2),
                       Cmd("MAXRTKPPPAGE 30", 2)}},
        OperationCase{"PppSolutionOff", [](auto& c, auto* io) { c.PPPSolutionOut(io, 0); },
                      {Cmd("UNLOG COM2 PPPSolutionb", 2), Cmd("UNLOG COM2 PPPSUBSCRIPTIONB", 2),
                       Cmd("UNLOG FILE SPELDDS", 2), Cmd("UNLOGALL FILE", 2), Cmd("PPPSource Ntrip disable COM2", 2),
                       Cmd("PPPSource InmarSat disable", 2)}},
        OperationCase{"NmeaOutAtConfiguredPeriods",
                      [](auto& c, auto* io) {
                          // Whole seconds are printed without decimals and shorter periods with
                          // two: 2.5 s becomes 3, and 0.5 s becomes 0.50. The periods of GSA
                          // (0.005 s) and GST (0) are not usable, so these two fall back to their
                          // own defaults, 5 and 3, and not to one common value.
                          const nmeacfg_tag cfg = NmeaPeriods();
                          c.SetNmeaOut(io, true, &cfg);
                      },
                      {Log("GPGGA ONTIME 0.20"), Log("GPGSV ONTIME 3"), Log("GPGSA ONTIME 5"), Log("GPGST ONTIME 3"),
                       Log("GPGLL ONTIME 10"), Log("GPRMC ONTIME 0.50"), Log("GPVTG ONTIME 0.01"),
                       Log("GPZDA ONTIME 1")}},
        OperationCase{"NmeaOutOffKeepsTheDefaults",
                      [](auto& c, auto* io) {
                          // The record holds the same periods as in the case before, but with the
                          // switch off none of them is used. The logs are still requested, not
                          // removed, at the default periods and with GPGLL after GPVTG instead of
                          // before GPRMC. A null record gives exactly the same list.
                          const nmeacfg_tag cfg = NmeaPeriods();
                          c.SetNmeaOut(io, false, &cfg);
                      },
                      {Log("GPGGA ONTIME 1"), Log("GPGSV ONTIME 5"), Log("GPGSA ONTIME 5"), Log("GPGST ONTIME 3"),
                       Log("GPRMC ONTIME 1"), Log("GPVTG ONTIME 1"), Log("GPGLL ONTIME 1"), Log("GPZDA ONTIME 1")}},
        OperationCase{"NmeaOutWithoutRecord", [](auto& c, auto* io) { c.SetNmeaOut(io, true, nullptr); },
                      {Log("GPGGA ONTIME 1"), Log("GPGSV ONTIME 5"), Log("GPGSA ONTIME 5"), Log("GPGST ONTIME 3"),
                       Log("GPRMC ONTIME 1"), Log("GPVTG ONTIME 1"), Log("GPGLL ONTIME 1"), Log("GPZDA ONTIME 1")}},
        OperationCase{"StaticEveryTwoSecondsSkipsExcludedSystems",
                      [](auto& c, auto* io) { c.SetStaticRecd(io, 2.0, 1 << 6 | 1 << 24); },
                      Join({{Cmd("ASSIGNALL GPS AUTO"), Log("GPSEPHEMB ONTIME 30", 1), Cmd("ASSIGNALL BDS AUTO"),
                             Log("BDSEPHEMERISB ONTIME 30", 1), Cmd("ASSIGNALL GAL AUTO"),
                             Log("GALINAVEPHEMERISB ONTIME 30", 1), Cmd("ASSIGNALL SBAS AUTO"),
                             Log("SBASEPHEMERISB ONTIME 30", 1), Log("RANGECMPB ONTIME 2 hold", 2)},
                            kStaticTail})},
        OperationCase{"StaticAt20HzTracksAllSystems", [](auto& c, auto* io) { c.SetStaticRecd(io, 0.05, 0); },
                      Join({{Cmd("ASSIGNALL GPS AUTO"), Log("GPSEPHEMB ONTIME 30", 1), Cmd("ASSIGNALL GLONASS AUTO"),
                             Log("GLOEPHEMERISB ONTIME 30", 1), Cmd("ASSIGNALL BDS AUTO"),
                             Log("BDSEPHEMERISB ONTIME 30", 1), Cmd("ASSIGNALL GAL AUTO"),
                             Log("GALINAVEPHEMERISB ONTIME 30", 1), Cmd("ASSIGNALL QZSS AUTO"),
                             Log("QZSSEPHEMERISB ONTIME 30", 1), Cmd("ASSIGNALL SBAS AUTO"),
                             Log("SBASEPHEMERISB ONTIME 30", 1), Log("RANGECMPB ONTIME 0.05 hold", 2)},
                            kStaticTail})},
        OperationCase{"StaticAt50HzKeepsGpsAndGlonass", [](auto& c, auto* io) { c.SetStaticRecd(io, 0.02, 0); },
                      Join({{Cmd("ASSIGNALL GPS AUTO"), Log("GPSEPHEMB ONTIME 30", 1), Cmd("ASSIGNALL GLONASS AUTO"),
                             Log("GLOEPHEMERISB ONTIME 30", 1), Cmd("ASSIGNALL BDS IDLE"), Cmd("ASSIGNALL GAL IDLE"),
                             Cmd("ASSIGNALL QZSS IDLE"), Cmd("ASSIGNALL SBAS IDLE"),
                             Log("RANGECMPB ONTIME 0.02 hold", 2)},
                            kStaticTail})},
        OperationCase{"StaticAt50HzWithoutGpsTakesBeidou", [](auto& c, auto* io) { c.SetStaticRecd(io, 0.02, 1); },
                      Join({{Cmd("ASSIGNALL GLONASS AUTO"), Log("GLOEPHEMERISB ONTIME 30", 1),
                             Cmd("ASSIGNALL BDS AUTO"), Log("BDSEPHEMERISB ONTIME 30", 1), Cmd("ASSIGNALL GAL IDLE"),
                             Cmd("ASSIGNALL QZSS IDLE"), Cmd("ASSIGNALL SBAS IDLE"),
                             Log("RANGECMPB ONTIME 0.02 hold", 2)},
                            kStaticTail})},
        OperationCase{"StaticOnChange", [](auto& c, auto* io) { c.SetStaticRecd(io, 0.0, 1 << 12 | 1 << 30); },
                      Join({{Cmd("ASSIGNALL GPS AUTO"), Log("GPSEPHEMB ONCHANGED"), Cmd("ASSIGNALL GLONASS AUTO"),
                             Log("GLOEPHEMERISB ONCHANGED"), Cmd("ASSIGNALL GAL AUTO"),
                             Log("GALINAVEPHEMERISB ONCHANGED"), Cmd("ASSIGNALL QZSS AUTO"),
                             Log("QZSSEPHEMERISB ONCHANGED"), Log("RANGECMPB ONTIME 1 hold", 2)},
                            kStaticTail})},
        OperationCase{"SingleMode", [](auto& c, auto* io) { c.SetSingleMode(io); },
                      Join({{Cmd("POSAVE OFF"), Cmd("FIX NONE"), Cmd("PPSCONTROL ENABLE POSITIVE 1000 10000"),
                             Log("VERSIONB"), Log("TEMPSENSORB ONTIME 5"), Log("SATVISB ONTIME 5"),
                             Log("SATVISALLB ONTIME 5"), Log("BESTPOSB ONTIME 1"), Log("RANGECMPB ONTIME 5 hold")},
                            kEphemeridesOnChange})},
        OperationCase{"RoverModeAfterStaticAt10Hz",
                      [](auto& c, auto* io) {
                          // With a null channel nothing is sent, but the period of 0.1 s is
                          // remembered. Rover mode then asks for RANGECMPB every 0.10 s and for
                          // the fine-time PPS setting. The journal starting at POSAVE OFF shows
                          // that the static commands never reached the board.
                          c.SetStaticRecd(nullptr, 0.1, 0);
                          c.SetRoverMode(io);
                      },
                      Join({{Cmd("POSAVE OFF"), Cmd("FIX NONE"),
                             Cmd("PPSCONTROL ENABLE_FINETIME POSITIVE 1000 100000"), Log("VERSIONB"),
                             Log("TEMPSENSORB ONTIME 5"), Log("SATVISB ONTIME 5"), Log("SATVISALLB ONTIME 5"),
                             Log("BASEANTENNAB ONTIME 20"), Log("REFSTATIONB ONTIME 5"),
                             Log("RANGECMPB ONTIME 0.10 hold", 2), Log("BESTPOSB ONTIME 1", 2),
                             Log("BESTVELB ONTIME 1")},
                            kEphemeridesOnChange, {Log("RTKINFO ONTIME 1", 2)}})},
        OperationCase{"BaseModeAtAGivenPosition", [](auto& c, auto* io) { c.SetBaseMode(io, BaseAt(1, 4, 1)); },
                      Join({{Cmd("THISANTENNATYPE ADVNULLANTENNA NONE"), Cmd("POSAVE OFF"),
                             Cmd("FIX POSITION 30.500000000 114.250000000 45.125000000"),
                             Cmd("THISANTENNASET height 1.8000 ", 2), Log("VERSIONB"), Log("TEMPSENSORB ONTIME 5"),
                             Log("SATVISB ONTIME 5"), Log("SATVISALLB ONTIME 5"), Log("BESTPOSB ONTIME 1", 2),
                             Log("RANGECMPB ONTIME 5 hold")},
                            WithRetry(kEphemeridesOnChange, 1),
                            {Log("RTCM1004 ONTIME 2"), Log("RTCM1006 ONTIME 10"), Log("RTCM1012 ONTIME 2"),
                             Log("RTCM1013 ONTIME 10"), Log("RTCM1033 ONTIME 10")}})},
        OperationCase{"BaseModeAveragingWithAnotherAntenna",
                      [](auto& c, auto* io) {
                          // With fixed at 0 the position in the record is not sent: the board gets
                          // FIX NONE and is told to average with POSAVE ON. BaseAt then leaves the
                          // antenna height at 0, which is still sent as 0.0000. Format 2 has no
                          // messages of its own, so the list ends with the ephemerides, unlike
                          // format 4 in the case before.
                          GnssBaseModeParam param = BaseAt(0, 2, 0);
                          // Takes the place of ADVNULLANTENNA, the name sent when the record has
                          // none.
                          param.antennaName = "TRM55971.00";
                          c.SetBaseMode(io, param);
                      },
                      Join({{Cmd("THISANTENNATYPE TRM55971.00 NONE"), Cmd("FIX NONE"), Cmd("POSAVE ON 0.01  1.5 2.5"),
                             Cmd("THISANTENNASET height 0.0000 ", 2), Log("VERSIONB"), Log("TEMPSENSORB ONTIME 5"),
                             Log("SATVISB ONTIME 5"), Log("SATVISALLB ONTIME 5"), Log("BESTPOSB ONTIME 1", 2),
                             Log("RANGECMPB ONTIME 5 hold")},
                            WithRetry(kEphemeridesOnChange, 1)})},
        OperationCase{"FixedPositionLessTheOffsetOfANamedAntenna",
                      [](auto& c, auto* io) {
                          // The same position as in BaseModeAtAGivenPosition, where no antenna is
                          // named and the height goes out unchanged as 45.125.
                          GnssBaseModeParam param = BaseAt(1, 2, 0);
                          // Naming the antenna lowers the height sent in FIX POSITION by that
                          // antenna's offset: 45.125 - 0.06425 = 45.06075 m. The antenna height of
                          // 1.8 m is not part of this sum; it goes to the board separately in
                          // THISANTENNASET.
                          param.antennaName = "TRM55971.00";
                          c.SetBaseMode(io, param);
                      },
                      Join({{Cmd("THISANTENNATYPE TRM55971.00 NONE"), Cmd("POSAVE OFF"),
                             Cmd("FIX POSITION 30.500000000 114.250000000 45.060750000"),
                             Cmd("THISANTENNASET height 1.8000 ", 2), Log("VERSIONB"), Log("TEMPSENSORB ONTIME 5"),
                             Log("SATVISB ONTIME 5"), Log("SATVISALLB ONTIME 5"), Log("BESTPOSB ONTIME 1", 2),
                             Log("RANGECMPB ONTIME 5 hold")},
                            WithRetry(kEphemeridesOnChange, 1)})},
        OperationCase{"IdleRightAfterConstruction", [](auto& c, auto* io) { c.SetIdleMode(io); },
                      {Cmd("POSAVE OFF"), Cmd("FIX NONE"), Cmd("SAVECONFIG ", 2)}},
        OperationCase{"IdleTwiceStopsEverything",
                      [](auto& c, auto* io) {
                          // Sends nothing, but takes the command set from its starting mode to
                          // idle. Without this call the next one would behave as in
                          // IdleRightAfterConstruction and stop no logs.
                          c.SetIdleMode(nullptr);
                          // What idle mode stops depends on the mode it leaves. Leaving idle
                          // itself, it has no particular logs to name and clears both ports with
                          // UNLOGALL before the configuration is saved.
                          c.SetIdleMode(io);
                      },
                      {Cmd("POSAVE OFF"), Cmd("FIX NONE"), Cmd("UNLOGALL COM1 ", 2), Cmd("UNLOGALL COM2 ", 2),
                       Cmd("SAVECONFIG ", 2)}},
        OperationCase{"IdleAfterRover",
                      [](auto& c, auto* io) {
                          // Makes rover the mode to leave without putting its commands in the
                          // journal.
                          c.SetRoverMode(nullptr);
                          // Coming from rover mode, only the logs that belong to a rover are
                          // stopped, on COM1 as well as COM2, so other logs on the ports go on.
                          // SAVECONFIG has to come last to store the result.
                          c.SetIdleMode(io);
                      },
                      {Cmd("POSAVE OFF"), Cmd("FIX NONE"), Cmd("UNLOG COM1 BASEANTENNAB", 2),
                       Cmd("UNLOG COM1 REFSTATIONB", 2), Cmd("UNLOG COM1 BESTVELB", 2), Cmd("UNLOG COM2 BASEANTENNAB", 2),
                       Cmd("UNLOG COM2 REFSTATIONB", 2), Cmd("UNLOG COM2 BESTVELB", 2), Cmd("SAVECONFIG ", 2)}},
        OperationCase{"IdleAfterBaseStopsItsCorrections",
                      [](auto& c, auto* io) {
                          // The null channel keeps the base commands out of the journal, while
                          // format 6 is remembered. Idle mode needs it to know which messages to
                          // stop.
                          c.SetBaseMode(nullptr, BaseAt(1, 6, 0));
                          // The corrections are removed one by one and on COM2 alone, not on both
                          // ports as after rover mode.
                          c.SetIdleMode(io);
                      },
                      {Cmd("POSAVE OFF"), Cmd("FIX NONE"), Cmd("UNLOG COM2 RTCM1", 2), Cmd("UNLOG COM2 RTCM3", 2),
                       Cmd("UNLOG COM2 RTCM31", 2), Cmd("UNLOG COM2 RTCM32", 2), Cmd("SAVECONFIG ", 2)}},
        OperationCase{"BroadcastRtcm32", [](auto& c, auto* io) { c.SetBcastLevel(io, 5, 0); },
                      {Log("RTCM1006 ONTIME 10"), Log("RTCM1013 ONTIME 10"), Log("RTCM1030 ONTIME 10"),
                       Log("RTCM1033 ONTIME 10"), Log("RTCM1074 ONTIME 1"), Log("RTCM1084 ONTIME 1"),
                       Log("RTCM1094 ONTIME 1"), Log("RTCM1114 ONTIME 1"), Log("RTCM1124 ONTIME 1"),
                       Cmd("ASSIGNFREQ rtcm BDS B2 idle", 2)}},
        OperationCase{"BroadcastRtcm32Off", [](auto& c, auto* io) { c.SetBcastLevel(io, 5, CGnssCmder::kBcastOff); },
                      WithRetry({Cmd("UNLOG COM2 RTCM1006"), Cmd("UNLOG COM2 RTCM1013"), Cmd("UNLOG COM2 RTCM1030"),
                                 Cmd("UNLOG COM2 RTCM1033"), Cmd("UNLOG COM2 RTCM1074"), Cmd("UNLOG COM2 RTCM1084"),
                                 Cmd("UNLOG COM2 RTCM1094"), Cmd("UNLOG COM2 RTCM1114"), Cmd("UNLOG COM2 RTCM1124")},
                                2)},
        OperationCase{"BroadcastCmrAtLevelThree", [](auto& c, auto* io) { c.SetBcastLevel(io, 0, 3); },
                      {Log("CMROBS ONTIME 4"), Log("CMRGLOOBS ONTIME 4"), Log("CMRREF ONTIME 10"),
                       Log("CMRDESC ONTIME 10")}},
        OperationCase{"BroadcastCmrPlus", [](auto& c, auto* io) { c.SetBcastLevel(io, 1, 1); },
                      {Log("CMRPLUS ONTIME 2")}},
        OperationCase{"BroadcastRtcm23", [](auto& c, auto* io) { c.SetBcastLevel(io, 3, 2); },
                      {Log("RTCM3 ONTIME 10"), Log("RTCM1819 ONTIME 3")}},
        OperationCase{"BroadcastScmrxSendsNothing", [](auto& c, auto* io) { c.SetBcastLevel(io, 2, 1); }, {}},
        OperationCase{"ScatterSwitch",
                      [](auto& c, auto* io) {
                          // Format 7 is a switch and has no messages: any level shown here other
                          // than kBcastOff turns it on. For the formats with messages the level
                          // sets the period of the observations, one second more than the level:
                          // level 0 gives 1 s, level 3 gives 4 s. Their station messages stay at
                          // 10 s.
                          c.SetBcastLevel(io, 7, 1);
                          c.SetBcastLevel(io, 7, CGnssCmder::kBcastOff);
                      },
                      {Cmd("SCATTERMSG TRUE", 2), Cmd("SCATTERMSG FALSE", 2)}}),
    [](const testing::TestParamInfo<OperationCase>& info) { return std::string(info.param.name); });

// Unlogall passes on what the send returned, 1 for an answering board and -1 for a null channel.
// The other operations checked here return 0 even when the board refuses each command, so a caller
// cannot learn from them whether the board took the settings.
TEST(KvsCmder, OperationsReturnZeroAndUnlogallTheSendResult) {
    BoardRig rig;
    CKvsCmder cmder(rig.sender);
    EXPECT_EQ(1, cmder.Unlogall(&rig.uart, 2));
    EXPECT_EQ(-1, cmder.Unlogall(nullptr, 2));
    Sim::Script refused;
    refused.reply = Sim::Reply::kError;
    // Set only after the Unlogall checks, which need a board that answers OK.
    rig.sim.SetDefaultScript(refused);
    EXPECT_EQ(0, cmder.ComInit(&rig.uart, 2, 115200, 0));
    EXPECT_EQ(0, cmder.SetSingleMode(&rig.uart));
    EXPECT_EQ(0, cmder.SetBcastLevel(&rig.uart, 5, 0));
}

// The retry count is a limit, not a number of repeats: an answer ends the tries.
TEST(KvsCmder, AnsweredCommandsAreSentOnceEach) {
    BoardRig rig;
    CKvsCmder cmder(rig.sender);
    // In the silent case the last argument is 1 and the first two commands arrive twice. Here it
    // is 3, and still each arrives once.
    cmder.ComInit(&rig.uart, 2, 921600, 3);
    // The commands are built with the default retry of 0, so Tries yields each text a single time.
    EXPECT_EQ(Tries({Cmd("COM COM2 921600"), Cmd("assertioncontrol enable enable enable"),
                     Cmd("RFSPECTRUMCONTROL enable"), Cmd("SAVECONFIG ")}),
              rig.Commands());
}

// A log without a keyword fails while its command is being packed, so it shows on the console and
// not in the journal. The operation goes on with its remaining commands.
TEST(KvsCmder, LogsWithoutKeywordAreRefusedAsPackErrors) {
    BoardRig rig(0, SilentTunables());
    CKvsCmder cmder(rig.sender);
    // Has to stand before the two calls, since it collects what is written to standard output from
    // here until Take.
    OutputCapture out(STDOUT_FILENO);
    cmder.SetRoverMode(&rig.uart);
    // Must follow rover mode: idle mode stops a rover's logs on both ports, which is why the same
    // cmd is reported for port 1 and for port 2.
    cmder.SetIdleMode(&rig.uart);
    const std::string console = out.Take();
    // Exactly one report for each, so a command that cannot be packed is not tried again.
    EXPECT_EQ(1u, CountOf(console, "pack command error: cmd=125, port=2")) << console;
    EXPECT_EQ(1u, CountOf(console, "pack command error: cmd=134, port=1")) << console;
    EXPECT_EQ(1u, CountOf(console, "pack command error: cmd=134, port=2")) << console;
    // A refused command must not reach the board as an empty text either.
    for (const std::string& text : rig.Commands()) {
        EXPECT_NE("", text);
    }
}

// The state is kept by the command set and changes even when nothing can be sent, so null channels
// are enough here. The modes are 3 at the start, 0 idle, 1 base and 2 rover; a format of -1 means
// none.
TEST(KvsCmder, ModesAndFormatsAreRemembered) {
    CKvsCmder cmder(std::make_shared<CGnssCmdSenderImp>(0));
    EXPECT_EQ(3, cmder.CurrentMode());
    EXPECT_EQ(5, cmder.ObservationPeriod());
    EXPECT_EQ(-1, cmder.BroadcastFormat());
    // Format 2 is remembered although it sends no command, as BroadcastScmrxSendsNothing shows.
    cmder.SetBcastLevel(nullptr, 2, 1);
    EXPECT_EQ(2, cmder.BroadcastFormat());
    cmder.SetBcastLevel(nullptr, 7, 1);
    EXPECT_EQ(2, cmder.BroadcastFormat()) << "the scatter switch is no format";
    // Base mode brings its own format, and 4 replaces the 2 set before.
    cmder.SetBaseMode(nullptr, BaseAt(0, 4, 0));
    EXPECT_EQ(1, cmder.CurrentMode());
    EXPECT_EQ(4, cmder.BroadcastFormat());
    // Forgets the format as well, so going idle once more has no corrections left to stop.
    cmder.SetIdleMode(nullptr);
    EXPECT_EQ(0, cmder.CurrentMode());
    EXPECT_EQ(-1, cmder.BroadcastFormat());
    // A period of 0 is stored as 1 s, in place of the 5 s a new command set starts with.
    cmder.SetStaticRecd(nullptr, 0.0, 0);
    EXPECT_EQ(1, cmder.ObservationPeriod());
    // Periods below a second are stored as a negative rate: 1 / 0.02 s = 50 per second, so -50.
    cmder.SetStaticRecd(nullptr, 0.02, 0);
    EXPECT_EQ(-50, cmder.ObservationPeriod());
    cmder.SetRoverMode(nullptr);
    EXPECT_EQ(2, cmder.CurrentMode());
}

// The answer is returned as text instead of being judged as OK or refused. The request goes out
// bare, without the CR LF pairs around other commands.
TEST(KvsCmder, UserDatumIsReadStraightFromTheChannel) {
    BoardRig rig;
    CKvsCmder cmder(rig.sender);
    const std::string datum = cmder.GetUserDatumInfo(&rig.uart);
    // Position 0 means the text starts with the answer itself, with nothing read before it.
    EXPECT_EQ(0u, datum.find("USERDATUM ")) << datum;
    // Read watching is on again after the direct read; if it stayed off, later answers would not
    // be picked up.
    EXPECT_EQ(IO_WAIT_READ, rig.uart.GetAsync());
    const auto journal = rig.sim.Journal();
    ASSERT_FALSE(journal.empty());
    EXPECT_LE(journal.size(), 2u) << "at most the second try";
    for (const auto& entry : journal) {
        EXPECT_EQ(Sim::Entry::Kind::kText, entry.kind);
        EXPECT_EQ("USERDATUM", entry.bytes);
    }
}

// Each of the two tries has to run out before the empty text is returned, and the channel must be
// left as it was found even then.
TEST(KvsCmder, UserDatumIsEmptyAfterTwoSilentReadsAndWatchingIsRestored) {
    BoardRig rig;
    Sim::Script silent;
    silent.reply = Sim::Reply::kSilent;
    rig.sim.SetScript("USERDATUM", silent);
    // Adds write watching to the usual read watching. Code that simply turned reading back on
    // would pass with reading alone, but not with both flags set.
    rig.uart.SetAsync(IO_WAIT_WRITE, true);
    CKvsCmder cmder(rig.sender);
    EXPECT_EQ("", cmder.GetUserDatumInfo(&rig.uart));
    EXPECT_EQ(IO_WAIT_READ | IO_WAIT_WRITE, rig.uart.GetAsync());
    ASSERT_TRUE(rig.sim.WaitForJournal(2));
    EXPECT_EQ(std::vector<std::string>(2, "USERDATUM"), rig.Commands());
    // A null channel gives the same empty text as a silent board, so a caller cannot tell the two
    // apart.
    EXPECT_EQ("", cmder.GetUserDatumInfo(nullptr));
}

}  // namespace
}  // namespace gnss_test
