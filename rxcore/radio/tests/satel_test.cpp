// The Satel driver against its simulated modem, and the simulator run as a
// program on a linked serial line.
#include <filesystem>
#include <regex>

#include "driver_test_kit.h"
#include "radio/radio_satel.h"
#include "testkit/peer_runner.h"

namespace {

using namespace radio_test;
using Clock = std::chrono::steady_clock;
using Row = SlotRow<CRadioSatel>;

// Ties the Satel driver to its simulated modem. The start tests hand the serial line to BaseStart
// or RoverStart themselves, while tests that call single slots run Attach first. Expected commands
// are compared as the exact bytes written, in order, so a reordered or extra command fails a test.
class Satel : public DriverTest<CRadioSatel, testkit::SatelSim> {};

TEST_F(Satel, BaseStartWithACallSignAndTheFullWaits) {
    // Default timings bring the full waits, on which the three-second lower bound below depends.
    radio->SetTimings(RadioTimings{});
    StartSettings settings;
    settings.protocol = 4;
    settings.callSign = "DL1ABC";
    settings.interval = 10;
    const auto start = Clock::now();
    BaseStart(*radio, OpenUart(line), settings);
    EXPECT_GE(Clock::now() - start, 3s) << "SwInit";
    // Protocol 4 goes out as SL@S=0, and interval 10 with the call sign becomes SL@C=1,10,DL1ABC.
    // A base start writes both the transmit and the receive frequency.
    EXPECT_EQ((Written{"SL%V?", "SL@P=1000\r\n", "SL@S=0\r\n", "SL&FT=458.55000\r\n", "SL&FR=458.55000\r\n",
                       "SL@C=1,10,DL1ABC\r\n"}),
              Take());
    // 816 is 8.5 % of 9600, the rate paired with protocol 4; the same share of 14400 gives the
    // 1224 expected for protocol 10 further down.
    EXPECT_EQ(816, radio->MaxSpeed()) << "the protocol set the air baud rate";
    EXPECT_EQ(0, radio->GetRxTx()) << "the base role setter does not take 2";
}

// Channel 255 selects the explicit frequency, so 433.125 appears in the command with five
// decimals. A rover start writes only the receive frequency, and no power or call-sign command.
TEST_F(Satel, RoverStartWithoutPowerOrCallSign) {
    StartSettings settings;
    settings.protocol = 10;
    settings.channel = 255;
    settings.mhz = 433.125;
    RoverStart(*radio, OpenUart(line), settings);
    EXPECT_EQ((Written{"SL%V?", "SL@S=20\r\n", "SL&FR=433.12500\r\n"}), Take());
}

// The order of the rows matters, since several read what an earlier one left. GetTxFreq returns
// the 460.55 just set, GetPower the 500 from SetPower(1), and MaxSpeed must give 0 before the
// first SetProtocol row. Channels 0 to 9 hold the ten built-in frequencies, so 10 meets the
// closing 0.0 entry: SetChannel then returns the channel number instead of 0 and writes nothing.
TEST_F(Satel, EachSlotWritesItsCommandAndReadsTheReply) {
    Attach();
    radio->SetCfgMode();
    RunRows({
        {"SetTxFreq", [](CRadioSatel& r) { return Text(r.SetTxFreq(460.55)); }, "0", {"SL&FT=460.55000\r\n"}},
        {"GetTxFreq", [](CRadioSatel& r) { return Text(r.GetTxFreq()); }, "460.55000", {"SL&FT?\r\n"}},
        {"SetRxFreq", [](CRadioSatel& r) { return Text(r.SetRxFreq(459.05)); }, "0", {"SL&FR=459.05000\r\n"}},
        {"GetRxFreq", [](CRadioSatel& r) { return Text(r.GetRxFreq()); }, "459.05000", {"SL&FR?\r\n"}},
        {"SetFreq",
         [](CRadioSatel& r) { return Text(r.SetFreq(410.5)); },
         "0",
         {"SL&FT=410.50000\r\n", "SL&FR=410.50000\r\n"}},
        {"SetChannel(0)",
         [](CRadioSatel& r) { return Text(r.SetChannel(0)); },
         "0",
         {"SL&FT=457.55000\r\n", "SL&FR=457.55000\r\n"}},
        {"SetChannel on the trailing 0.0 channel", [](CRadioSatel& r) { return Text(r.SetChannel(10)); }, "10", {}},
        {"SetPower(3)", [](CRadioSatel& r) { return Text(r.SetPower(3)); }, "0", {"SL@P=100\r\n"}},
        {"SetPower(0)", [](CRadioSatel& r) { return Text(r.SetPower(0)); }, "0", {"SL@P=100\r\n"}},
        {"SetPower(2)", [](CRadioSatel& r) { return Text(r.SetPower(2)); }, "0", {"SL@P=1000\r\n"}},
        {"SetPower(1)", [](CRadioSatel& r) { return Text(r.SetPower(1)); }, "0", {"SL@P=500\r\n"}},
        {"GetPower reads 500mW", [](CRadioSatel& r) { return Text(r.GetPower()); }, "500", {"SL@P?\r\n"}},
        {"MaxSpeed before any protocol", [](CRadioSatel& r) { return Text(r.MaxSpeed()); }, "0", {}},
        {"SetProtocol(2)", [](CRadioSatel& r) { return Text(r.SetProtocol(2)); }, "0", {"SL@S=0\r\n"}},
        {"code 0 is the Satel protocol at 9600", [](CRadioSatel& r) { return Text(r.MaxSpeed()); }, "816", {}},
        {"SetProtocol(10)", [](CRadioSatel& r) { return Text(r.SetProtocol(10)); }, "0", {"SL@S=20\r\n"}},
        {"8FSK at 14400", [](CRadioSatel& r) { return Text(r.MaxSpeed()); }, "1224", {}},
        {"SetProtocol(7)", [](CRadioSatel& r) { return Text(r.SetProtocol(7)); }, "0", {"SL@S=1\r\n"}},
        {"PCC4FSK at 9600", [](CRadioSatel& r) { return Text(r.MaxSpeed()); }, "816", {}},
        {"SetProtocol(12)", [](CRadioSatel& r) { return Text(r.SetProtocol(12)); }, "0", {"SL@S=22\r\n"}},
        {"SetProtocol(1)", [](CRadioSatel& r) { return Text(r.SetProtocol(1)); }, "0", {"SL@S=3\r\n"}},
        {"SetSerialBaud", [](CRadioSatel& r) { return Text(r.SetSerialBaud(38400)); }, "0", {"SL%B=38400,8,N,1\r\n"}},
        {"GetSerialBaud", [](CRadioSatel& r) { return Text(r.GetSerialBaud()); }, "38400", {"SL%B?\r\n"}},
        {"GetRevision", [](CRadioSatel& r) { return r.GetRevision(); }, "SATEL V07.22\r\n", {"SL%V?"}},
        {"GetSerial", [](CRadioSatel& r) { return r.GetSerial(); }, "208012345\r\n", {"SL%S?"}},
        {"SetCallSign(true, sign, 0)",
         [](CRadioSatel& r) {
             // An interval of 0 is sent as 1. The lambda returns an empty string, so the row
             // checks only the command written.
             r.SetCallSign(true, "AB1CD", 0);
             return std::string();
         },
         "",
         {"SL@C=1,1,AB1CD\r\n"}},
        {"SetCallSign(true, null, 5)",
         [](CRadioSatel& r) {
             // A null sign switches the call sign off even though the first argument is true, and
             // the interval 5 is dropped.
             r.SetCallSign(true, nullptr, 5);
             return std::string();
         },
         "",
         {"SL@C=0\r\n"}},
        {"SetRxTx", [](CRadioSatel& r) { return Text(r.SetRxTx(2)); }, "0", {}},
        {"SetAirBaud", [](CRadioSatel& r) { return Text(r.SetAirBaud(9600)); }, "-1", {}},
        {"SetFEC", [](CRadioSatel& r) { return Text(r.SetFEC(0)); }, "-1", {}},
        {"SetCompat", [](CRadioSatel& r) { return Text(r.SetCompat(0)); }, "-1", {}},
        {"GetChannel", [](CRadioSatel& r) { return Text(r.GetChannel()); }, "-1", {}},
    });
}

TEST_F(Satel, RepliesAreReadByTheirFormsAndSettersNeverFail) {
    Attach();
    // The getter takes the number before the first comma and ignores the framing fields after it.
    sim.AnswerAlways("115200,8,N,1\r\n");
    EXPECT_EQ(115200, radio->GetSerialBaud());
    sim.AnswerAlways("ERROR\r\n");
    EXPECT_EQ(0, radio->GetPower());
    EXPECT_EQ(0.0, radio->GetTxFreq());
    // Setters return 0 even when the modem answers ERROR, so a caller cannot take 0 as proof that
    // the setting was accepted.
    EXPECT_EQ(0, radio->SetTxFreq(460.0));
    EXPECT_EQ(0, radio->SetPower(2));
}

// Protocols 10 to 12 pair with 14400 and the others listed with 9600. Protocol 2 is not in the
// list, although SetProtocol(2) returns 0 and writes SL@S=0 in the slot test.
TEST_F(Satel, ValidProtocolAndRatePairs) {
    ExpectValidPairs(
        {{1, 9600}, {4, 9600}, {6, 9600}, {7, 9600}, {8, 9600}, {9, 9600}, {10, 14400}, {11, 14400}, {12, 14400}});
}

TEST_F(Satel, AClosedChannelWritesNothingAndGettersReturnTheirEmptyValues) {
    Attach();
    // After Close the setters here still return 0, except SetChannel, which gives back its
    // argument: 1 for channel 1, where an open line gives 0 for a valid channel.
    radio->Close();
    RunRows({
        {"SetTxFreq", [](CRadioSatel& r) { return Text(r.SetTxFreq(460.55)); }, "0", {}},
        {"GetTxFreq", [](CRadioSatel& r) { return Text(r.GetTxFreq()); }, "0.00000", {}},
        {"GetRxFreq", [](CRadioSatel& r) { return Text(r.GetRxFreq()); }, "0.00000", {}},
        {"SetPower", [](CRadioSatel& r) { return Text(r.SetPower(1)); }, "0", {}},
        {"GetPower", [](CRadioSatel& r) { return Text(r.GetPower()); }, "0", {}},
        {"SetProtocol", [](CRadioSatel& r) { return Text(r.SetProtocol(4)); }, "0", {}},
        {"GetSerialBaud", [](CRadioSatel& r) { return Text(r.GetSerialBaud()); }, "0", {}},
        {"SetSerialBaud", [](CRadioSatel& r) { return Text(r.SetSerialBaud(9600)); }, "0", {}},
        {"GetRevision", [](CRadioSatel& r) { return r.GetRevision(); }, "", {}},
        {"GetSerial", [](CRadioSatel& r) { return r.GetSerial(); }, "", {}},
        {"SetChannel", [](CRadioSatel& r) { return Text(r.SetChannel(1)); }, "1", {}},
    });
}

TEST_F(Satel, ASilentModemLeavesTheGetterAtItsEmptyValueAfterASecond) {
    Attach();
    sim.StaySilent();
    const auto start = Clock::now();
    EXPECT_EQ("", radio->GetRevision());
    EXPECT_GE(Clock::now() - start, 1s);
    // A single entry shows that the driver asks once and does not repeat the question after the
    // time-out.
    EXPECT_EQ(Written{"SL%V?"}, Take());
}

TEST_F(Satel, CallSignsThatCouldCarryCommandsAreRefused) {
    Attach();
    ExpectCallSignsRefused();
}

TEST(RadioSimProgram, ServesADriverOnTheLinkedLineAndJournalsEachCommand) {
    RadioRoot root;
    const std::string link = root.at("/dev/ttyRADIO").string();
    // The directory has to exist before the program starts, because the program creates its link
    // there.
    std::filesystem::create_directories(root.at("/dev"));
    const auto journal = root / "journal.txt";
    testkit::PeerProgram sim({RADIOSIM_PATH, "satel", link, journal.string()}, root / "radiosim.log");
    // The link marks the line as ready; opening it earlier could fail.
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::is_symlink(link); }));

    CRadioSatel* radio = CRadioSatel::GetInstance();
    auto* uart = new CUart(link);
    ASSERT_EQ(0, uart->Open());
    radio->SetDataIo(uart);
    // The driver waits a second for an answer: a program started on a
    // loaded machine may take longer for its first, so the question may go
    // again.
    EXPECT_TRUE(WaitUntil([&] { return radio->GetPower() == 500; }));
    // The power of 500 was read without being set, so it is the simulator's starting value. This
    // setter then adds the second kind of command to the journal.
    radio->SetTxFreq(460.55);
    // The frequency's command after the power question, as often as it went.
    const std::regex journalled(R"((SL@P\?\\r\\n\n)+SL&FT=460\.55000\\r\\n\n)");
    // The journal spells CR and LF as backslash escapes and ends each entry with a real newline.
    // The whole file must match, so any other command fails the test; polling allows for the other
    // process writing late.
    EXPECT_TRUE(WaitUntil([&] { return std::regex_match(testkit::ReadFile(journal), journalled); }))
        << testkit::ReadFile(journal);
    // The driver instance outlives this test, so it is detached from the line before the simulator
    // stops.
    radio->SetDataIo(nullptr);
    EXPECT_EQ(0, sim.Stop());
    // symlink_status looks at the link itself. Following it would also report a dangling link as
    // absent and hide one left behind.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link))) << "the link goes with the program";
}

}  // namespace
