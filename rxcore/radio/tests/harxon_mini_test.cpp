// The Harxon mini driver against its simulated module.
#include "driver_test_kit.h"
#include "radio/radio_harxon_mini.h"

namespace {

using namespace radio_test;
using Clock = std::chrono::steady_clock;
using Row = SlotRow<CRadioHarxonM>;

// Runs the mini driver over a pseudo-terminal against a simulated module and checks both what each
// call returns and the exact bytes it writes. Whole start sequences come first, then the frequency
// and channel logic, tables of single calls, reply parsing, throughput and refusals. The driver's
// stored frequencies and rates and the simulator's own settings carry over from call to call, so
// the order within a test matters. Take empties the simulator's list of commands, so each command
// counts for the first check after it.
class HarxonMini : public DriverTest<CRadioHarxonM, testkit::HarxonMiniSim> {
protected:
    // The line is attached before the mode switch, so the driver has a channel when it switches.
    // Tests that compare bytes then call Take, directly or through RunRows, to start from an empty
    // list.
    void Configure() {
        Attach();
        radio->SetCfgMode();
    }
};

// SetChannel(2) sets the two frequencies one after the other, yet each ATP0 carries both. The
// first sends the new transmit value 458.55 with the slot's stored receive value 457.55; the
// second sends the new receive value with the transmit value just accepted. ATS131 and ATS132 then
// carry the channel number.
const Written kChannelTwo = {"ATP0=2 458.55000 457.55000\r\n", "ATP0=2 458.55000 458.55000\r\n", "ATS131=2\r\n",
                             "ATS132=2\r\n"};

TEST_F(HarxonMini, BaseStartWritesTheSettingsInTheControllersOrderWithTheFullWaits) {
    // SetUp shortened the waits, so the defaults must go back in before the time is measured. Two
    // switches at 500 ms make 1000 ms, which leaves 1500 ms of the bound for draining.
    radio->SetTimings(RadioTimings{});
    const auto start = Clock::now();
    BaseStart(*radio, OpenUart(line), StartSettings{});
    EXPECT_GE(Clock::now() - start, 2500ms) << "drain, then 500 ms after each switch";
    // Role 2 goes out as ATS300=1, power 2 as H, and protocol 0 needs both ATS127 and ATS186.
    // StartSettings has no call sign interval, so the sign is turned off: MORSE with nothing after
    // it, and no INTERV.
    EXPECT_EQ(Join({{"\r\nAT&V\r\n", "ATS300=1\r\n", "ATS108=H\r\n", "ATS127=0\r\n", "ATS186=5\r\n", "FEC OFF\r\n",
                     "ATS226=0\r\n"},
                    kChannelTwo,
                    {"ATS103=2\r\n", "\r\nMORSE \r\n"}}),
              Take());
    EXPECT_EQ(1, root.Line(CRadio::kModeLine));
    EXPECT_EQ(500, radio->MaxSpeed());
}

// Role 1 goes out as ATS300=2, the reverse of the base's numbers. The receiver still gets a
// transmit frequency, because SetChannel writes the same four commands in either role.
TEST_F(HarxonMini, RoverStartLeavesOutPowerAndCallSign) {
    RoverStart(*radio, OpenUart(line), StartSettings{});
    EXPECT_EQ(Join({{"\r\nAT&V\r\n", "ATS300=2\r\n", "ATS127=0\r\n", "ATS186=5\r\n", "FEC OFF\r\n", "ATS226=0\r\n"},
                    kChannelTwo,
                    {"ATS103=2\r\n"}}),
              Take());
}

TEST_F(HarxonMini, AFrequencyIsCutToFiveDecimalsAndSentWithTheSlotsOtherOne) {
    Configure();
    Take();
    // Rounding to five decimals would give 460.12346; the expected 460.12345 shows that the
    // surplus digits are dropped.
    EXPECT_EQ(0, radio->SetTxFreq(460.123459));
    EXPECT_EQ(Written{"ATP0=0 460.12345 457.55000\r\n"}, Take()) << "slot 0 with the first channel's frequency";
    EXPECT_EQ(0, radio->SetRxFreq(461.0));
    EXPECT_EQ(Written{"ATP0=0 460.12345 461.00000\r\n"}, Take()) << "the new transmit frequency was stored";
    // The refused 462.0 is written but must not be stored. The next accepted command reveals this:
    // it carries 460.12345 as its transmit value. Both commands are collected by the single Take
    // below.
    sim.AnswerAlways("ERROR\r\n");
    EXPECT_EQ(-1, radio->SetTxFreq(462.0));
    sim.AnswerByRules();
    EXPECT_EQ(0, radio->SetRxFreq(462.5));
    EXPECT_EQ((Written{"ATP0=0 462.00000 461.00000\r\n", "ATP0=0 460.12345 462.50000\r\n"}), Take())
        << "a refused frequency is not stored";
}

// The shortened timings leave the exchange time-out alone, so four unanswered commands cost a
// second each. Without a reply the new transmit frequency is not stored, and the second ATP0
// therefore still shows 457.55 where kChannelTwo has 458.55.
TEST_F(HarxonMini, ASilentModuleStillGetsAllFourChannelCommands) {
    Configure();
    Take();
    sim.StaySilent();
    const auto start = Clock::now();
    // The result is the channel number asked for, even though no command was confirmed, so it says
    // nothing about success.
    EXPECT_EQ(2, radio->SetChannel(2));
    EXPECT_GE(Clock::now() - start, 4s) << "a second for each";
    EXPECT_EQ(
        (Written{"ATP0=2 458.55000 457.55000\r\n", "ATP0=2 457.55000 458.55000\r\n", "ATS131=2\r\n", "ATS132=2\r\n"}),
        Take())
        << "the second carries the old transmit frequency";
}

TEST_F(HarxonMini, EachSlotWritesItsCommandAndReadsTheReply) {
    Configure();
    // The rows run in order on one driver and one simulator, so a query can read what an earlier
    // row set. SetPower and GetPower number the levels differently: 1 is sent as L and reads back
    // as 0, 3 is sent as H and reads back as 2. SetRxTx reports failure as 2, not -1. Channel 10
    // has no frequency, so only the two channel numbers go out, without ATP0.
    RunRows({
        {"SetChannel(2)", [](CRadioHarxonM& r) { return Text(r.SetChannel(2)); }, "2", kChannelTwo},
        {"SetChannel on the trailing 0.0 channel",
         [](CRadioHarxonM& r) { return Text(r.SetChannel(10)); },
         "10",
         {"ATS131=10\r\n", "ATS132=10\r\n"}},
        {"SetChannel(-1)",
         [](CRadioHarxonM& r) { return Text(r.SetChannel(-1)); },
         "-1",
         {"ATS131=-1\r\n", "ATS132=-1\r\n"}},
        {"SetProtocol(13)",
         [](CRadioHarxonM& r) { return Text(r.SetProtocol(13)); },
         "0",
         {"ATS127=1\r\n", "ATS186=5\r\n"}},
        {"SetProtocol(0)",
         [](CRadioHarxonM& r) { return Text(r.SetProtocol(0)); },
         "0",
         {"ATS127=0\r\n", "ATS186=5\r\n"}},
        {"SetProtocol(4)", [](CRadioHarxonM& r) { return Text(r.SetProtocol(4)); }, "0", {"ATS186=13\r\n"}},
        {"SetProtocol(2)", [](CRadioHarxonM& r) { return Text(r.SetProtocol(2)); }, "-1", {}},
        {"SetProtocol(14)", [](CRadioHarxonM& r) { return Text(r.SetProtocol(14)); }, "0", {"ATS186=26\r\n"}},
        {"SetTranspMod(5)", [](CRadioHarxonM& r) { return Text(r.SetTranspMod(5)); }, "-1", {}},
        {"SetRxTx(2)", [](CRadioHarxonM& r) { return Text(r.SetRxTx(2)); }, "0", {"ATS300=1\r\n"}},
        {"SetRxTx(0)", [](CRadioHarxonM& r) { return Text(r.SetRxTx(0)); }, "2", {}},
        {"SetRxTx(255)", [](CRadioHarxonM& r) { return Text(r.SetRxTx(255)); }, "0", {"ATS300=0\r\n"}},
        {"SetAirBaud(4800)", [](CRadioHarxonM& r) { return Text(r.SetAirBaud(4800)); }, "0", {"ATS103=0\r\n"}},
        {"SetAirBaud(16000)", [](CRadioHarxonM& r) { return Text(r.SetAirBaud(16000)); }, "0", {"ATS103=3\r\n"}},
        {"SetSerialBaud(115200)",
         [](CRadioHarxonM& r) { return Text(r.SetSerialBaud(115200)); },
         "0",
         {"ATS102=1\r\n"}},
        {"SetSerialBaud(4800)", [](CRadioHarxonM& r) { return Text(r.SetSerialBaud(4800)); }, "0", {"ATS102=0\r\n"}},
        {"GetSerialBaud", [](CRadioHarxonM& r) { return Text(r.GetSerialBaud()); }, "115200", {"\r\nSBAUD\r\n"}},
        {"SetPower(1)", [](CRadioHarxonM& r) { return Text(r.SetPower(1)); }, "0", {"ATS108=L\r\n"}},
        {"GetPower after L", [](CRadioHarxonM& r) { return Text(r.GetPower()); }, "0", {"\r\nPWR\r\n"}},
        {"SetPower(3)", [](CRadioHarxonM& r) { return Text(r.SetPower(3)); }, "0", {"ATS108=H\r\n"}},
        {"GetPower after H", [](CRadioHarxonM& r) { return Text(r.GetPower()); }, "2", {"\r\nPWR\r\n"}},
        {"SetFEC(1)", [](CRadioHarxonM& r) { return Text(r.SetFEC(1)); }, "0", {"FEC ON\r\n"}},
        {"SetFEC(0)", [](CRadioHarxonM& r) { return Text(r.SetFEC(0)); }, "0", {"FEC OFF\r\n"}},
        {"SetFEC(2)", [](CRadioHarxonM& r) { return Text(r.SetFEC(2)); }, "-1", {}},
        {"SetCompat(3)", [](CRadioHarxonM& r) { return Text(r.SetCompat(3)); }, "0", {"ATS226=3\r\n"}},
        {"GetRevision", [](CRadioHarxonM& r) { return r.GetRevision(); }, "HX MINI V1.0\r\n", {"\r\nAT&V\r\n"}},
        {"GetSerial", [](CRadioHarxonM& r) { return r.GetSerial(); }, "SER 0123456789\r\n", {"\r\nSER\r\n"}},
        {"SetCallSign(true, ABC, 0)",
         [](CRadioHarxonM& r) {
             // An interval of 0 is sent as 1. The lambda returns an empty text only because a row
             // must compare something; the bytes written are the real check.
             r.SetCallSign(true, "ABC", 0);
             return std::string();
         },
         "",
         {"\r\nMORSE ABC\r\n", "\r\nINTERV 1\r\n"}},
        {"SetCallSign(false, null, 0)",
         [](CRadioHarxonM& r) {
             // Switching the sign off sends a bare MORSE and leaves the interval untouched.
             r.SetCallSign(false, nullptr, 0);
             return std::string();
         },
         "",
         {"\r\nMORSE \r\n"}},
        {"GetChannel", [](CRadioHarxonM& r) { return Text(r.GetChannel()); }, "-1", {}},
        {"GetProtocol", [](CRadioHarxonM& r) { return Text(r.GetProtocol()); }, "-1", {}},
    });
}

TEST_F(HarxonMini, QueriesParseOnlyRepliesThatBeginWithTheirWord) {
    // One reply is given to both queries, so each case also shows that the query it does not
    // belong to falls back to 0.
    struct Case {
        const char* reply;
        double txMhz;
        int power;
    };
    Configure();
    // The word must stand at the very first byte: a leading line break makes the same reply
    // unreadable. A power of 0 is ambiguous, since both L and an unreadable reply give it.
    for (const Case c :
         {Case{"TX 460.55 MHz\r\n", 460.55, 0}, Case{"\r\nTX 460.55 MHz\r\n", 0.0, 0}, Case{"H\r\n", 0.0, 2},
          Case{"M\r\n", 0.0, 1}, Case{"L\r\n", 0.0, 0}, Case{"\r\nH\r\n", 0.0, 0}}) {
        sim.AnswerAlways(c.reply);
        EXPECT_EQ(c.txMhz, radio->GetTxFreq()) << c.reply;
        EXPECT_EQ(c.power, radio->GetPower()) << c.reply;
    }
}

TEST_F(HarxonMini, ThroughputFollowsRateAndProtocol) {
    // Throughput is looked up from the stored air rate, so before SetAirBaud succeeds there is
    // nothing to report.
    EXPECT_EQ(0, radio->MaxSpeed()) << "no rate set yet";
    Configure();
    // Each row is set through the driver before the speed is read. Some rows, such as protocol 0
    // at 19200 with 1000 bytes per second, are missing from the valid pairs below: the setters
    // accept a pair that CheckProtBaud rejects.
    ExpectThroughput({{4800, 0, 260},
                      {4800, 1, 320},
                      {4800, 3, 408},
                      {9600, 4, 300},
                      {9600, 0, 500},
                      {9600, 3, 500},
                      {9600, 13, 500},
                      {9600, 1, 610},
                      {9600, 5, 816},
                      {19200, 4, 750},
                      {19200, 0, 1000},
                      {19200, 3, 1000},
                      {19200, 5, 1800},
                      {19200, 14, 1632},
                      {8000, 14, 475},
                      {16000, 0, 951},
                      {11000, 14, 654},
                      {18000, 14, 1071}});
}

TEST_F(HarxonMini, ValidProtocolAndRatePairs) {
    // The helper tries 12 rates with 17 protocols, 204 pairs in all. These 17 must be accepted and
    // the other 187 rejected, so a new pair in the driver needs an entry here.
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
                      {5, 19200},
                      {14, 8000},
                      {14, 11000},
                      {14, 12000},
                      {14, 15000},
                      {14, 16000},
                      {14, 18000}});
}

TEST_F(HarxonMini, AClosedChannelWritesNothingAndEveryCallFails) {
    EXPECT_EQ("", radio->GetRevision()) << "no channel";
    EXPECT_EQ("", radio->GetSerial());
    Attach();
    radio->Close();
    // The switch comes after Close on purpose, to show that the mode line does not depend on an
    // open channel.
    radio->SetCfgMode();
    EXPECT_EQ(0, root.Line(CRadio::kModeLine)) << "the mode line moves all the same";
    // Failure looks different from slot to slot: most setters give -1, SetRxTx gives 2, SetChannel
    // returns its argument, and queries give 0 or an empty string.
    RunRows({
        {"SetRxTx", [](CRadioHarxonM& r) { return Text(r.SetRxTx(2)); }, "2", {}},
        {"SetAirBaud", [](CRadioHarxonM& r) { return Text(r.SetAirBaud(9600)); }, "-1", {}},
        {"SetSerialBaud", [](CRadioHarxonM& r) { return Text(r.SetSerialBaud(9600)); }, "-1", {}},
        {"GetSerialBaud", [](CRadioHarxonM& r) { return Text(r.GetSerialBaud()); }, "0", {}},
        {"SetChannel", [](CRadioHarxonM& r) { return Text(r.SetChannel(2)); }, "2", {}},
        {"SetTxFreq", [](CRadioHarxonM& r) { return Text(r.SetTxFreq(460.0)); }, "-1", {}},
        {"GetTxFreq", [](CRadioHarxonM& r) { return Text(r.GetTxFreq()); }, "0.00000", {}},
        {"SetRxFreq", [](CRadioHarxonM& r) { return Text(r.SetRxFreq(460.0)); }, "-1", {}},
        {"GetRxFreq", [](CRadioHarxonM& r) { return Text(r.GetRxFreq()); }, "0.00000", {}},
        {"SetPower", [](CRadioHarxonM& r) { return Text(r.SetPower(2)); }, "-1", {}},
        {"GetPower", [](CRadioHarxonM& r) { return Text(r.GetPower()); }, "0", {}},
        {"SetProtocol", [](CRadioHarxonM& r) { return Text(r.SetProtocol(0)); }, "-1", {}},
        {"SetFEC", [](CRadioHarxonM& r) { return Text(r.SetFEC(1)); }, "-1", {}},
        {"SetCompat", [](CRadioHarxonM& r) { return Text(r.SetCompat(0)); }, "-1", {}},
        {"GetRevision", [](CRadioHarxonM& r) { return r.GetRevision(); }, "", {}},
        {"GetSerial", [](CRadioHarxonM& r) { return r.GetSerial(); }, "", {}},
    });
}

TEST_F(HarxonMini, CallSignsThatCouldCarryCommandsAreRefused) {
    Configure();
    // Neither MORSE nor INTERV may go out for a refused sign, although the call switches the sign
    // on with a usable interval of 5.
    ExpectCallSignsRefused();
}

}  // namespace
