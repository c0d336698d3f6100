// The Harxon driver against its simulated module.
#include "driver_test_kit.h"
#include "radio/radio_harxon.h"

namespace {

using namespace radio_test;
using Clock = std::chrono::steady_clock;
using Row = SlotRow<CRadioHarxon>;

// Runs the Harxon driver over a pseudo-terminal against a simulated module that answers only in
// configuration mode. Start sequences are compared as whole command lists; single calls run as
// tables in which later rows read back what earlier rows set, either from the module or from
// values the driver keeps. Further tests cover error replies, a closed channel and a module left
// in data mode, where calls must fail in their own fixed ways. The last ones check call signs and
// the built-in lists, which need no module.
class Harxon : public DriverTest<CRadioHarxon, testkit::HarxonSim> {
protected:
    // Channel open and the module in configuration mode, where it answers.
    void Configure() {
        Attach();
        radio->SetCfgMode();
    }
};

// Commands here are words framed by line breaks, with frequencies to four decimals. The controller
// also calls SetFEC and SetCompat, but this driver writes nothing for them, so they leave no gap
// in the list. The bare MORSE must stay last, because the call sign test replaces the final entry.
const Written kBaseStart = {
    "\r\nSREV\r\n",        "\r\nMODE TXONLY\r\n", "\r\nPWR H\r\n",     "\r\nPRT TRANSEOT\r\n",
    "\r\nTX 458.5500\r\n", "\r\nRX 458.5500\r\n", "\r\nBAUD 9600\r\n", "\r\nMORSE \r\n",
};

TEST_F(Harxon, BaseStartWritesTheSettingsInTheControllersOrderWithTheFullWaits) {
    // The bound of 2200 ms is 2000 ms for entering configuration mode plus 200 ms for leaving it,
    // so the default timings must replace the short ones from SetUp.
    radio->SetTimings(RadioTimings{});
    const auto start = Clock::now();
    BaseStart(*radio, OpenUart(line), StartSettings{});
    EXPECT_GE(Clock::now() - start, 2200ms) << "2 s to enter configuration mode, 200 ms to leave it";
    EXPECT_EQ(kBaseStart, Take());
    EXPECT_EQ(1, root.Line(CRadio::kModeLine)) << "back in data mode";
    // The rate comes from the driver's memory, not from a query, so it can be read although the
    // module is back in data mode.
    EXPECT_EQ(9600, radio->GetAirBaud());
    EXPECT_EQ(500, radio->MaxSpeed());
}

TEST_F(Harxon, RoverStartSetsTheReceiveRoleAndNoPower) {
    StartSettings settings;
    settings.protocol = 4;
    // With 255 the rover start calls SetRxFreq in place of SetChannel, so one RX command goes out
    // and no TX. A listed channel would write both.
    settings.channel = 255;
    settings.mhz = 461.125;
    RoverStart(*radio, OpenUart(line), settings);
    EXPECT_EQ((Written{"\r\nSREV\r\n", "\r\nMODE RXONLY\r\n", "\r\nPRT SATEL\r\n", "\r\nRX 461.1250\r\n",
                       "\r\nBAUD 9600\r\n"}),
              Take());
}

TEST_F(Harxon, BaseStartWithACallSign) {
    StartSettings settings;
    settings.callSign = "DL1ABC/P";
    // BaseStart passes the sign on only when the interval is nonzero and a sign is given; with
    // either one absent it switches the sign off.
    settings.interval = 10;
    BaseStart(*radio, OpenUart(line), settings);
    Written expected = kBaseStart;
    // The sign takes the place of the bare MORSE, and the interval follows as a command of its
    // own. The slash shows that signs are not limited to letters and digits.
    expected.back() = "\r\nMORSE DL1ABC/P\r\n";
    expected.push_back("\r\nINTERV 10\r\n");
    EXPECT_EQ(expected, Take());
}

TEST_F(Harxon, EachSlotWritesItsCommandAndReadsTheReply) {
    Configure();
    // Rows depend on those before them: the TX query returns the 460.55 set in the first row, and
    // MaxSpeed gives 1800 because 19200 and protocol 5 were set just before. Protocol 2 is refused
    // before anything is written, and the speed stays at 1800. Power is clamped at both ends, 3 to
    // H and -1 to L, with 1 as M. Channel 5 sets both frequencies to 460.55, while 10 and -1 write
    // nothing and still return their number.
    RunRows({
        {"SetTxFreq", [](CRadioHarxon& r) { return Text(r.SetTxFreq(460.55)); }, "0", {"\r\nTX 460.5500\r\n"}},
        {"SetRxFreq", [](CRadioHarxon& r) { return Text(r.SetRxFreq(458.05)); }, "0", {"\r\nRX 458.0500\r\n"}},
        {"GetTxFreq", [](CRadioHarxon& r) { return Text(r.GetTxFreq()); }, "460.55000", {"\r\nTX\r\n"}},
        {"GetRxFreq", [](CRadioHarxon& r) { return Text(r.GetRxFreq()); }, "458.05000", {"\r\nRX\r\n"}},
        {"SetFreq",
         [](CRadioHarxon& r) { return Text(r.SetFreq(455.125)); },
         "0",
         {"\r\nTX 455.1250\r\n", "\r\nRX 455.1250\r\n"}},
        {"SetSerialBaud", [](CRadioHarxon& r) { return Text(r.SetSerialBaud(38400)); }, "0", {"\r\nSBAUD 38400\r\n"}},
        {"GetSerialBaud", [](CRadioHarxon& r) { return Text(r.GetSerialBaud()); }, "38400", {"\r\nSBAUD\r\n"}},
        {"SetAirBaud", [](CRadioHarxon& r) { return Text(r.SetAirBaud(19200)); }, "0", {"\r\nBAUD 19200\r\n"}},
        {"GetAirBaud", [](CRadioHarxon& r) { return Text(r.GetAirBaud()); }, "19200", {}},
        {"SetPower(3) is High", [](CRadioHarxon& r) { return Text(r.SetPower(3)); }, "0", {"\r\nPWR H\r\n"}},
        {"SetPower(-1) is Low", [](CRadioHarxon& r) { return Text(r.SetPower(-1)); }, "0", {"\r\nPWR L\r\n"}},
        {"SetPower(1)", [](CRadioHarxon& r) { return Text(r.SetPower(1)); }, "0", {"\r\nPWR M\r\n"}},
        {"GetPower", [](CRadioHarxon& r) { return Text(r.GetPower()); }, "1", {"\r\nPWR\r\n"}},
        {"GetSerial", [](CRadioHarxon& r) { return r.GetSerial(); }, "SER 0123456789\r\n", {"\r\nSER\r\n"}},
        {"GetRevision", [](CRadioHarxon& r) { return r.GetRevision(); }, "REV 2.10\r\n", {"\r\nSREV\r\n"}},
        {"SetProtocol(5)", [](CRadioHarxon& r) { return Text(r.SetProtocol(5)); }, "0", {"\r\nPRT TRIMMK3\r\n"}},
        {"MaxSpeed at 19200 with 5", [](CRadioHarxon& r) { return Text(r.MaxSpeed()); }, "1800", {}},
        {"SetProtocol(2) is refused", [](CRadioHarxon& r) { return Text(r.SetProtocol(2)); }, "-1", {}},
        {"and keeps the protocol", [](CRadioHarxon& r) { return Text(r.MaxSpeed()); }, "1800", {}},
        {"SetProtocol(1)", [](CRadioHarxon& r) { return Text(r.SetProtocol(1)); }, "0", {"\r\nPRT TRIMTALK\r\n"}},
        {"SetProtocol(3)", [](CRadioHarxon& r) { return Text(r.SetProtocol(3)); }, "0", {"\r\nPRT SOUTH\r\n"}},
        {"SetRxTx(2)", [](CRadioHarxon& r) { return Text(r.SetRxTx(2)); }, "0", {"\r\nMODE TXONLY\r\n"}},
        {"SetRxTx(0) keeps the role", [](CRadioHarxon& r) { return Text(r.SetRxTx(0)); }, "2", {}},
        {"SetRxTx(255)", [](CRadioHarxon& r) { return Text(r.SetRxTx(255)); }, "0", {"\r\nMODE DUPLEX\r\n"}},
        {"SetRxTx(1)", [](CRadioHarxon& r) { return Text(r.SetRxTx(1)); }, "0", {"\r\nMODE RXONLY\r\n"}},
        {"SetChannel(5)",
         [](CRadioHarxon& r) { return Text(r.SetChannel(5)); },
         "5",
         {"\r\nTX 460.5500\r\n", "\r\nRX 460.5500\r\n"}},
        {"SetChannel on the trailing 0.0 channel", [](CRadioHarxon& r) { return Text(r.SetChannel(10)); }, "10", {}},
        {"SetChannel(-1)", [](CRadioHarxon& r) { return Text(r.SetChannel(-1)); }, "-1", {}},
        {"SetCallSign with interval 0",
         [](CRadioHarxon& r) {
             // An interval of 0 is raised to 1 on the way out.
             r.SetCallSign(true, "AB1CD", 0);
             return std::string();
         },
         "",
         {"\r\nMORSE AB1CD\r\n", "\r\nINTERV 1\r\n"}},
        {"SetCallSign off",
         [](CRadioHarxon& r) {
             // The switch wins over the other arguments: a sign and an interval are given, yet
             // only the bare MORSE is sent.
             r.SetCallSign(false, "AB1CD", 5);
             return std::string();
         },
         "",
         {"\r\nMORSE \r\n"}},
        {"SetCallSign without a sign",
         [](CRadioHarxon& r) {
             // A null sign is treated like switching off, so no INTERV follows.
             r.SetCallSign(true, nullptr, 5);
             return std::string();
         },
         "",
         {"\r\nMORSE \r\n"}},
        {"GetChannel", [](CRadioHarxon& r) { return Text(r.GetChannel()); }, "-1", {}},
        {"SetFEC", [](CRadioHarxon& r) { return Text(r.SetFEC(1)); }, "-1", {}},
        {"SetCompat", [](CRadioHarxon& r) { return Text(r.SetCompat(0)); }, "-1", {}},
        {"GetProtocol", [](CRadioHarxon& r) { return Text(r.GetProtocol()); }, "-1", {}},
    });
}

TEST_F(Harxon, RepliesWithoutOkFailTheSettersButKeepWhatIsStoredBeforeTheCommand) {
    Configure();
    // The rate must be accepted before the errors begin, because the speed check below relies on
    // it: 750 belongs to protocol 4 at 19200, whereas 9600 would give 300.
    radio->SetAirBaud(19200);
    sim.AnswerAlways("ERROR\r\n");
    // The two setters differ in order. SetProtocol stores its value and then sends, so a refused
    // protocol 4 still changes MaxSpeed; SetAirBaud stores only after OK, so 19200 survives the
    // refused 9600. Queries answered with an error give 0, which for GetPower is also the lowest
    // level.
    RunRows({
        {"SetProtocol(4)", [](CRadioHarxon& r) { return Text(r.SetProtocol(4)); }, "-1", {"\r\nPRT SATEL\r\n"}},
        {"the protocol is stored", [](CRadioHarxon& r) { return Text(r.MaxSpeed()); }, "750", {}},
        {"SetAirBaud", [](CRadioHarxon& r) { return Text(r.SetAirBaud(9600)); }, "-1", {"\r\nBAUD 9600\r\n"}},
        {"the rate is not", [](CRadioHarxon& r) { return Text(r.GetAirBaud()); }, "19200", {}},
        {"SetRxTx", [](CRadioHarxon& r) { return Text(r.SetRxTx(2)); }, "2", {"\r\nMODE TXONLY\r\n"}},
        {"GetPower", [](CRadioHarxon& r) { return Text(r.GetPower()); }, "0", {"\r\nPWR\r\n"}},
        {"GetTxFreq", [](CRadioHarxon& r) { return Text(r.GetTxFreq()); }, "0.00000", {"\r\nTX\r\n"}},
        {"GetSerialBaud", [](CRadioHarxon& r) { return Text(r.GetSerialBaud()); }, "0", {"\r\nSBAUD\r\n"}},
    });
}

TEST_F(Harxon, ThroughputFollowsRateAndProtocol) {
    Configure();
    // Speed does not simply scale with the rate: protocol 4 gives 300 at 9600 but 408 at 4800.
    // Rows such as protocol 5 at 9600 are not in the valid pairs, so the setters do not enforce
    // that list.
    ExpectThroughput({{4800, 0, 260},
                      {4800, 1, 320},
                      {4800, 3, 408},
                      {4800, 4, 408},
                      {4800, 5, 408},
                      {9600, 0, 500},
                      {9600, 3, 500},
                      {9600, 4, 300},
                      {9600, 1, 610},
                      {9600, 5, 816},
                      {19200, 0, 1000},
                      {19200, 3, 1000},
                      {19200, 4, 750},
                      {19200, 5, 1800},
                      {19200, 1, 1632}});
}

TEST_F(Harxon, ValidProtocolAndRatePairs) {
    // Out of the 204 pairs the helper tries, these 11 are accepted and 193 must be rejected.
    // Protocol 5 is valid at 19200 only.
    ExpectValidPairs({{0, 4800},
                      {1, 4800},
                      {3, 4800},
                      {4, 4800},
                      {0, 9600},
                      {1, 9600},
                      {3, 9600},
                      {4, 9600},
                      {3, 19200},
                      {4, 19200},
                      {5, 19200}});
}

TEST_F(Harxon, AClosedChannelWritesNothingAndEveryCallFails) {
    Attach();
    radio->SetCfgMode();
    // The module is already in configuration mode, so the failures below come from the closed
    // channel and not from a module that is not listening.
    radio->Close();
    RunRows({
        {"SetTxFreq", [](CRadioHarxon& r) { return Text(r.SetTxFreq(460.55)); }, "-1", {}},
        {"SetRxFreq", [](CRadioHarxon& r) { return Text(r.SetRxFreq(460.55)); }, "-1", {}},
        {"GetTxFreq", [](CRadioHarxon& r) { return Text(r.GetTxFreq()); }, "0.00000", {}},
        {"GetRxFreq", [](CRadioHarxon& r) { return Text(r.GetRxFreq()); }, "0.00000", {}},
        {"SetSerialBaud", [](CRadioHarxon& r) { return Text(r.SetSerialBaud(9600)); }, "-1", {}},
        {"GetSerialBaud", [](CRadioHarxon& r) { return Text(r.GetSerialBaud()); }, "0", {}},
        {"SetAirBaud", [](CRadioHarxon& r) { return Text(r.SetAirBaud(9600)); }, "-1", {}},
        {"SetPower", [](CRadioHarxon& r) { return Text(r.SetPower(2)); }, "-1", {}},
        {"GetPower", [](CRadioHarxon& r) { return Text(r.GetPower()); }, "0", {}},
        {"SetProtocol", [](CRadioHarxon& r) { return Text(r.SetProtocol(0)); }, "-1", {}},
        {"SetRxTx", [](CRadioHarxon& r) { return Text(r.SetRxTx(2)); }, "2", {}},
        {"SetChannel", [](CRadioHarxon& r) { return Text(r.SetChannel(2)); }, "2", {}},
        {"GetSerial", [](CRadioHarxon& r) { return r.GetSerial(); }, "", {}},
        {"GetRevision", [](CRadioHarxon& r) { return r.GetRevision(); }, "", {}},
        {"SetCallSign",
         [](CRadioHarxon& r) {
             // The same sign is accepted on an open channel, so the empty list shows that it is
             // the channel that stops it.
             r.SetCallSign(true, "AB1CD", 3);
             return std::string();
         },
         "",
         {}},
    });
}

TEST_F(Harxon, AModuleInDataModeStaysSilentForASecond) {
    Attach();
    // The channel is open here, unlike in the test above: the query does go out, no reply comes,
    // and the driver gives up after its one-second time-out, which the short timings leave
    // unchanged.
    radio->SetDataMode();
    const auto start = Clock::now();
    EXPECT_EQ(0.0, radio->GetTxFreq());
    EXPECT_GE(Clock::now() - start, 1s);
    EXPECT_EQ((Written{"\r\nTX\r\n"}), Take()) << "written, but the module was not listening";
}

TEST_F(Harxon, CallSignsThatCouldCarryCommandsAreRefused) {
    Configure();
    ExpectCallSignsRefused();
    // This is the upper limit; the refused list holds a sign of 17 letters, one more.
    radio->SetCallSign(true, "ABCDEFGHIJKLMNOP", 5);
    EXPECT_EQ((Written{"\r\nMORSE ABCDEFGHIJKLMNOP\r\n", "\r\nINTERV 5\r\n"}), Take()) << "16 characters are fine";
}

TEST_F(Harxon, BuiltInListsAndRange) {
    EXPECT_EQ(410.0, radio->MinFreq());
    EXPECT_EQ(470.0, radio->MaxFreq());
    // The count includes the trailing 0.0 entry: channels run from 0 to 10, and 10 is the one
    // without a frequency.
    EXPECT_EQ(11, radio->GetNumChans());
    // The lookup allows a small difference: 460.55004 is 0.00004 MHz away from channel 5 at
    // 460.55.
    EXPECT_EQ(5, radio->GetChanByFreq(460.55004));
    int protocols[8] = {};
    // The result is the number of entries written. The array has room for 8, so only the first 5
    // are compared; ASSERT stops the test before a wrong count is used.
    ASSERT_EQ(5, radio->GetProtList(protocols, 8));
    EXPECT_EQ((std::vector<int>{0, 1, 3, 4, 5}), std::vector<int>(protocols, protocols + 5));
    int bauds[8] = {};
    ASSERT_EQ(3, radio->GetAirbaudList(bauds, 8));
    EXPECT_EQ((std::vector<int>{4800, 9600, 19200}), std::vector<int>(bauds, bauds + 3));
}

}  // namespace
