// The Alinco driver against its simulated module.
#include <unistd.h>

#include "driver_test_kit.h"
#include "radio/radio_alinco.h"
#include "testkit/output_capture.h"

namespace {

using namespace radio_test;
using Clock = std::chrono::steady_clock;
using Row = SlotRow<CRadioAlinco>;
using testkit::OutputCapture;

// This sequence flips the module between data and configuration mode, so the tests count its
// copies to see how many flips the driver made.
constexpr const char* kEscape = "\r\n++++\r\n";
// The driver writes these three whenever a protocol is set, whatever the id, so they appear in
// both start sequences.
const Written kLinkSettings = {"\r\nLINK UCODE 0\r\n", "\r\nLINK FLOW 01\r\n", "\r\nLINK BUFFSIZE 512\r\n"};

// The line is not attached by the fixture itself. Tests that look at fixed tables or log text skip
// Attach, and the start tests hand the line over through OpenUart.
class Alinco : public DriverTest<CRadioAlinco, testkit::AlincoSim> {
protected:
    // Leaves the module in configuration mode for the command tests. A failed assertion here
    // returns from this helper alone; the calling test body goes on.
    void Configure() {
        Attach();
        radio->SetCfgMode();
        ASSERT_TRUE(sim.InConfigMode());
    }
};

TEST_F(Alinco, BaseStartOnChannelFourAtHighPowerWithTheFullWaits) {
    // The elapsed time checked below depends on the default waits, so they are set explicitly.
    radio->SetTimings(RadioTimings{});
    StartSettings settings;
    settings.channel = 4;
    OutputCapture out(STDOUT_FILENO);
    const auto start = Clock::now();
    BaseStart(*radio, OpenUart(line), settings);
    const auto took = Clock::now() - start;
    const std::string log = out.Take();
    // The lower bound is 3000 ms for SwInit plus 200 ms for each of three link settings, 3600 ms
    // in all.
    EXPECT_GE(took, 3000ms + 3 * 200ms) << "SwInit and the three link settings";
    // The order matters as much as the content: one escape enters configuration mode, the settings
    // follow, and the last escape returns to data mode. Channel 4 is sent as 05 because the module
    // counts from 1, in two digits. A base gets PROT 13, where the rover below gets PROT 12.
    EXPECT_EQ(Join({{kEscape, "\r\nMODEM VERR\r\n", "\r\nLINK PROT 13\r\n", "\r\nLINK PWRB 27\r\n"},
                    kLinkSettings,
                    {"\r\nLINK CHAN 05\r\n", kEscape}}),
              Take());
    EXPECT_FALSE(sim.InConfigMode());
    // The common start calls these slots although this driver does not provide them. They log a
    // line and the start still runs to its end.
    for (const char* slot : {"SetFEC", "SetCompat", "SetAirBaud", "SetCallSign"}) {
        EXPECT_NE(std::string::npos, log.find(std::string("Method [") + slot + "] not implemented.")) << slot;
    }
    EXPECT_NE(std::string::npos, log.find("Set to Config Mode"));
    EXPECT_NE(std::string::npos, log.find("Set to Data Mode"));
}

TEST_F(Alinco, RoverStartOnAFrequencyWarnsAndSetsNoChannel) {
    StartSettings settings;
    // With channel 255 and a frequency the start takes the frequency path, so no LINK CHAN command
    // is expected.
    settings.channel = 255;
    settings.mhz = 351.2;
    OutputCapture out(STDOUT_FILENO);
    RoverStart(*radio, OpenUart(line), settings);
    EXPECT_NE(std::string::npos, out.Take().find("Alinco not support RX Freq setting"));
    EXPECT_EQ(Join({{kEscape, "\r\nMODEM VERR\r\n", "\r\nLINK PROT 12\r\n"}, kLinkSettings, {kEscape}}), Take());
}

// An escape flips the mode and the reply names the new one: @00 for configuration, @02 for data.
// The driver cannot know the starting mode, so if the module was already in the wanted mode, the
// first escape leaves it and a second one brings it back.
TEST_F(Alinco, EscapesUntilTheModuleReportsTheModeWanted) {
    struct Case {
        const char* what;
        bool startInConfiguration;
        bool toConfiguration;
        size_t escapes;
        const char* logged;
    };
    Attach();
    for (const Case& c : {Case{"config from data: @00", false, true, 1, "Set to Config Mode"},
                          Case{"config from config: @02 then @00", true, true, 2, "Set to Config Mode"},
                          Case{"data from config: @02", true, false, 1, "Set to Data Mode"},
                          Case{"data from data: @00 then @02", false, false, 2, "Set to Data Mode"}}) {
        // Sets the starting mode in the simulator directly, without an escape on the line. Take
        // then drops what earlier steps wrote, so the count below covers this case alone.
        sim.SetConfigMode(c.startInConfiguration);
        Take();
        OutputCapture out(STDOUT_FILENO);
        c.toConfiguration ? radio->SetCfgMode() : radio->SetDataMode();
        EXPECT_NE(std::string::npos, out.Take().find(c.logged)) << c.what;
        EXPECT_EQ(Written(c.escapes, kEscape), Take()) << c.what;
        EXPECT_EQ(c.toConfiguration, sim.InConfigMode()) << c.what;
    }
}

// Without a reply the driver neither repeats the escape nor reports a failure. A repeat could flip
// a module that had switched silently.
TEST_F(Alinco, ASilentModuleGetsOneEscapeAndCountsAsSwitched) {
    Attach();
    sim.StaySilent();
    OutputCapture out(STDOUT_FILENO);
    const auto start = Clock::now();
    radio->SetCfgMode();
    // The driver has to wait at least a second for an answer before it gives up.
    EXPECT_GE(Clock::now() - start, 1s);
    EXPECT_NE(std::string::npos, out.Take().find("Set to Config Mode"));
    EXPECT_EQ(Written{kEscape}, Take());
    EXPECT_EQ(0, radio->GetChannel()) << "no reply";
}

TEST_F(Alinco, EachSlotWritesItsCommandAndReadsTheReply) {
    Configure();
    // The rows run in order on one radio and build on each other, so moving one changes what
    // others should expect. GetChannel reads the 05 left by SetChannel(4) and returns 4,
    // SetRxTx(0) returns the role 2 stored one row earlier, and each GetPower reads the level set
    // just before it. Channels run from 0 to 29; 30 and -1 are refused without a write. Power
    // level 3 is sent as 20, the same as level 0.
    RunRows({
        {"SetChannel(0)", [](CRadioAlinco& r) { return Text(r.SetChannel(0)); }, "0", {"\r\nLINK CHAN 01\r\n"}},
        {"SetChannel(29)", [](CRadioAlinco& r) { return Text(r.SetChannel(29)); }, "0", {"\r\nLINK CHAN 30\r\n"}},
        {"SetChannel(30)", [](CRadioAlinco& r) { return Text(r.SetChannel(30)); }, "-1", {}},
        {"SetChannel(-1)", [](CRadioAlinco& r) { return Text(r.SetChannel(-1)); }, "-1", {}},
        {"SetChannel(4)", [](CRadioAlinco& r) { return Text(r.SetChannel(4)); }, "0", {"\r\nLINK CHAN 05\r\n"}},
        {"GetChannel reads 05", [](CRadioAlinco& r) { return Text(r.GetChannel()); }, "4", {"\r\nLINK CHAN\r\n"}},
        {"SetRxTx(2)", [](CRadioAlinco& r) { return Text(r.SetRxTx(2)); }, "0", {"\r\nLINK PROT 13\r\n"}},
        {"SetRxTx(0)", [](CRadioAlinco& r) { return Text(r.SetRxTx(0)); }, "2", {}},
        {"SetRxTx(255)", [](CRadioAlinco& r) { return Text(r.SetRxTx(255)); }, "2", {}},
        {"SetRxTx(1)", [](CRadioAlinco& r) { return Text(r.SetRxTx(1)); }, "0", {"\r\nLINK PROT 12\r\n"}},
        {"SetPower(0)", [](CRadioAlinco& r) { return Text(r.SetPower(0)); }, "0", {"\r\nLINK PWRB 20\r\n"}},
        {"SetPower(3)", [](CRadioAlinco& r) { return Text(r.SetPower(3)); }, "0", {"\r\nLINK PWRB 20\r\n"}},
        {"SetPower(2)", [](CRadioAlinco& r) { return Text(r.SetPower(2)); }, "0", {"\r\nLINK PWRB 27\r\n"}},
        {"GetPower of 27", [](CRadioAlinco& r) { return Text(r.GetPower()); }, "2", {"\r\nLINK PWRB\r\n"}},
        {"SetPower(1)", [](CRadioAlinco& r) { return Text(r.SetPower(1)); }, "0", {"\r\nLINK PWRB 23\r\n"}},
        {"GetPower of 23", [](CRadioAlinco& r) { return Text(r.GetPower()); }, "1", {"\r\nLINK PWRB\r\n"}},
        {"SetProtocol(0)", [](CRadioAlinco& r) { return Text(r.SetProtocol(0)); }, "0", kLinkSettings},
        {"GetProtocol", [](CRadioAlinco& r) { return Text(r.GetProtocol()); }, "-1", {}},
        {"GetRevision", [](CRadioAlinco& r) { return r.GetRevision(); }, "VER 1.02\r\n", {"\r\nMODEM VERR\r\n"}},
        {"SetFreq", [](CRadioAlinco& r) { return Text(r.SetFreq(351.2)); }, "-1", {}},
        {"SetTxFreq", [](CRadioAlinco& r) { return Text(r.SetTxFreq(351.2)); }, "0", {}},
        {"SetRxFreq", [](CRadioAlinco& r) { return Text(r.SetRxFreq(351.2)); }, "0", {}},
        {"GetTxFreq", [](CRadioAlinco& r) { return Text(r.GetTxFreq()); }, "0.00000", {}},
        {"GetRxFreq", [](CRadioAlinco& r) { return Text(r.GetRxFreq()); }, "0.00000", {}},
        {"SetSerialBaud(9600)", [](CRadioAlinco& r) { return Text(r.SetSerialBaud(9600)); }, "0", {}},
        {"GetSerialBaud", [](CRadioAlinco& r) { return Text(r.GetSerialBaud()); }, "115200", {}},
        {"SetAirBaud", [](CRadioAlinco& r) { return Text(r.SetAirBaud(4800)); }, "-1", {}},
        {"SetFEC", [](CRadioAlinco& r) { return Text(r.SetFEC(0)); }, "-1", {}},
        {"SetCompat", [](CRadioAlinco& r) { return Text(r.SetCompat(0)); }, "-1", {}},
        {"GetSerial", [](CRadioAlinco& r) { return r.GetSerial(); }, "", {}},
        {"SetCallSign",
         [](CRadioAlinco& r) {
             // SetCallSign returns nothing, so the row compares an empty string and the real check
             // is that no command was written.
             r.SetCallSign(true, "AB1CD", 5);
             return std::string();
         },
         "",
         {}},
        {"MaxSpeed", [](CRadioAlinco& r) { return Text(r.MaxSpeed()); }, "400", {}},
    });
}

TEST_F(Alinco, ReplyCodesDecideTheChannelAndRoleResults) {
    Configure();
    // From here the simulator gives this one reply to whatever it is sent.
    sim.AnswerAlways("@00\r\n");
    // The channel is the number in the reply minus one, so 0 becomes -1. A missing reply gives 0
    // instead, as the silent module test shows.
    EXPECT_EQ(-1, radio->GetChannel()) << "@00 reads as 0";
    sim.AnswerAlways("@01\r\n");
    // The code 01 counts as a refusal, which the channel setter turns into -1 and the role setter
    // into the role itself.
    EXPECT_EQ(-1, radio->SetChannel(3));
    EXPECT_EQ(2, radio->SetRxTx(2)) << "refused: the role stays stored and is returned";
    EXPECT_EQ(2, radio->GetRxTx());
    EXPECT_EQ(0, radio->SetPower(2)) << "power replies are only logged";
}

TEST_F(Alinco, SerialRateWarnsOnlyForOtherRates) {
    // Both rates return 0, so the warning in the log is the one sign that 9600 was not applied.
    for (const auto& [baud, warned] : {std::pair{9600, true}, std::pair{115200, false}}) {
        OutputCapture out(STDOUT_FILENO);
        EXPECT_EQ(0, radio->SetSerialBaud(baud));
        EXPECT_EQ(warned, out.Take().find("Alinco serial baud is fixed to 115200bps") != std::string::npos) << baud;
    }
}

// Pairs are written protocol first here, the reverse of the rows in the Harxon and Satel driver
// tables.
TEST_F(Alinco, OnlyFourFskAt4800IsValid) { ExpectValidPairs({{7, 4800}}); }

// The 30 channels are 0.00625 MHz apart, starting at 351.2. Channel 8 is 351.2 + 8 * 0.00625 =
// 351.25, and channel 29 is 351.2 + 29 * 0.00625 = 351.38125, which is also the upper limit.
TEST_F(Alinco, TheFixedChannelTable) {
    EXPECT_EQ(30, radio->GetNumChans());
    EXPECT_EQ(8, radio->GetChanByFreq(351.25));
    EXPECT_DOUBLE_EQ(351.38125, radio->GetFreqByChan(29));
    EXPECT_EQ(351.2, radio->MinFreq());
    EXPECT_DOUBLE_EQ(351.38125, radio->MaxFreq());
    double values[] = {351.2};
    // Offers a one-entry list; the count staying at 30 shows that it was not taken over.
    radio->UserAddDefaultFreq(values, 1);
    EXPECT_EQ(30, radio->GetNumChans()) << "user files do not change the table";
    EXPECT_EQ(4800, radio->GetAirBaud());
}

// Pins what callers get when commands cannot be sent. The results differ by method: SetChannel
// gives -1, SetRxTx returns the role asked for, and SetPower and SetProtocol still return 0
// because they do not depend on a reply.
TEST_F(Alinco, AClosedChannelWritesNothingAndEveryCallFails) {
    Attach();
    radio->Close();
    OutputCapture out(STDOUT_FILENO);
    radio->SetCfgMode();
    // The driver logs this text when it sends an escape, so its absence shows that none was tried.
    EXPECT_EQ(std::string::npos, out.Take().find("Set Radio Config Mode...")) << "no escape without a channel";
    RunRows({
        {"SetChannel", [](CRadioAlinco& r) { return Text(r.SetChannel(4)); }, "-1", {}},
        {"GetChannel", [](CRadioAlinco& r) { return Text(r.GetChannel()); }, "0", {}},
        {"SetRxTx", [](CRadioAlinco& r) { return Text(r.SetRxTx(2)); }, "2", {}},
        {"SetPower", [](CRadioAlinco& r) { return Text(r.SetPower(2)); }, "0", {}},
        {"GetPower", [](CRadioAlinco& r) { return Text(r.GetPower()); }, "0", {}},
        {"SetProtocol", [](CRadioAlinco& r) { return Text(r.SetProtocol(7)); }, "0", {}},
        {"GetRevision", [](CRadioAlinco& r) { return r.GetRevision(); }, "", {}},
        {"SetDataMode",
         [](CRadioAlinco& r) {
             r.SetDataMode();
             return std::string();
         },
         "",
         {}},
    });
}

}  // namespace
