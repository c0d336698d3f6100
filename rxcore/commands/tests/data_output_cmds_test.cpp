// The data outputs at a logged-in field book: the NMEA path to the field
// book and the serial output (a pseudo-terminal), the output switches and
// their store keys, the servers on loopback, and the nmeaout and datacast
// keywords with their reports.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "controller_test/configure.h"
#include "iobase/cmd_msg.h"
#include "iobase/cutil.h"
#include "iobase/data_msg.h"
#include "iobase/nmea_msg.h"
#include "net/net_server.h"
#include "radio/rtk_serial.h"
#include "testkit/peer_runner.h"
#include "testkit/pty_pair.h"

namespace commands_test {
namespace {

namespace fs = std::filesystem;
using controller_test::Configure;

// Real servers and serial outputs, on the interface the test names.
class OutputFactory : public controller_test::FakeFactory {
public:
    std::shared_ptr<CNetServer> CreateNetServer(const char* iface, unsigned short port, int kind) override {
        return std::make_shared<CNetServer>(iface, port, kind);
    }
    std::shared_ptr<CRtkSerial> CreateRtkSerial() override { return std::make_shared<CRtkSerial>(); }
};

// A sentence with its XOR checksum, computed here independently.
std::string Sentence(const std::string& body) {
    // The sum covers the characters between the dollar sign and the star, neither of them
    // included. The body "AB" gives 0x41 ^ 0x42 = 0x03, so the sentence is "$AB*03"; the width of
    // two in the format keeps the leading zero.
    unsigned char sum = 0;
    for (const char c : body) {
        sum ^= static_cast<unsigned char>(c);
    }
    // The tail needs four bytes, the star, two hex digits and the terminator, as the sum never
    // exceeds FF.
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X", sum);
    return "$" + body + tail;
}

// Sums a received line again and compares the result with the two hex digits behind its star. A
// line without the dollar sign or the star fails the check; with a star, hex digits must follow,
// since std::stoul throws when it finds none.
bool ChecksumHolds(const std::string& line) {
    const size_t star = line.find('*');
    if (line.empty() || line[0] != '$' || star == std::string::npos) {
        return false;
    }
    unsigned char sum = 0;
    for (size_t i = 1; i < star; ++i) {
        sum ^= static_cast<unsigned char>(line[i]);
    }
    return std::stoul(line.substr(star + 1, 2), nullptr, 16) == sum;
}

// Fields count from 0, the sentence's name, so in a GGA 6 is the fix quality and 9 the altitude.
// The checksum is cut off first, or it would stick to the last field; a line without a star is
// taken whole.
std::string Field(const std::string& line, int n) { return CUtil::GetField(line.substr(0, line.find('*')), n, ","); }

// Feeds the controller from both sides: Nmea() hands it sentences as the receiver board would, and
// Exchange() sends keyword lines as the field book. What comes of them is read from Waiting(), the
// pseudo-terminal, the settings store and the command queue.
class DataOutputTest : public CommandTest {
protected:
    // Messages for the devices in keptDevices stay in their queues, where a test can look at them.
    explicit DataOutputTest(std::initializer_list<int> keptDevices = {})
        : CommandTest(std::make_unique<OutputFactory>(), keptDevices) {
        // Set before a test starts a server, so that the real ones made by OutputFactory listen on
        // loopback.
        probe.outputIface() = "lo";
        journal->Clear();
    }
    // Adds the line end that the callers' sentences lack, marks the message as coming from the
    // GNSS device and returns what procNmeaMsg() returns: 0 for a sentence taken, -1 for a null
    // message.
    int Nmea(const std::string& sentence) {
        return probe.procNmeaMsg(std::make_shared<CNmeaMsg>((sentence + "\r\n").c_str(), 0, DEVT_GNSS));
    }
    // The serial output on a pseudo-terminal standing in for the user port.
    void OpenSerialOutput() {
        fs::create_directories(root.at("/dev"));
        // create_symlink throws if the name is already there, while remove accepts a missing one,
        // so the helper can run on a root that has the port or one that hasn't.
        fs::remove(root.at("/dev/ttyMSM0"));
        fs::create_symlink(line.slavePath(), root.at("/dev/ttyMSM0"));
        // The setting names the port inside the test's root and goes in before initRtkSerial(),
        // which opens the output.
        Configure({{"USER_UART", "/dev/ttyMSM0"}});
        ASSERT_GE(probe.initRtkSerial(115200, 0), 0);
    }
    // The system commands posted since the last call.
    std::vector<int> Posted() {
        // The probe gives the whole queue each time and nothing is taken out of it, so seen_ marks
        // where the last call stopped. With three commands queued and seen_ at 2, just the third
        // is returned.
        const auto queued = probe.queuedCommands();
        std::vector<int> subIds;
        for (size_t i = seen_; i < queued.size(); ++i) {
            subIds.push_back(queued[i].second);
        }
        seen_ = queued.size();
        return subIds;
    }
    // The audio prompts posted.
    std::vector<int> Prompts() {
        // Unlike Posted(), this returns the prompts from the start of the test at each call, so
        // later expectations repeat the earlier prompts.
        std::vector<int> prompts;
        for (const auto& msg : probe.msgQueueItems(DEVT_AUDIO)) {
            // Messages of other types in the audio queue give a null pointer here and are passed
            // over.
            if (const auto cmd = std::dynamic_pointer_cast<CCmdMsg>(msg)) {
                prompts.push_back(cmd->SubId());
            }
        }
        return prompts;
    }

    // Each line is answered NG, and none stores a setting or posts a reload.
    void ExpectRefusedStoringNothing(std::initializer_list<const char*> lines) {
        // The file is compared as a whole, so a change to any setting shows, not just to those the
        // lines name.
        const std::string before = testkit::ReadFile(root.at("/data/misc/korvan/rtk.conf"));
        // Called for its side effect: it moves the mark past commands posted earlier, so that the
        // check at the end sees just those of these lines.
        Posted();
        for (const char* line : lines) {
            const Lines answer = Exchange(line);
            // Fatal, because the next check reads answer[0], which an empty answer doesn't have.
            ASSERT_EQ(1U, answer.size()) << line;
            EXPECT_TRUE(answer[0].ends_with(" NG Invalid Param")) << line << ": " << answer[0];
        }
        EXPECT_EQ(before, testkit::ReadFile(root.at("/data/misc/korvan/rtk.conf"))) << "nothing stored";
        EXPECT_TRUE(Posted().empty()) << "no reload";
    }

    // The store is a single instance, so a test reads here what the commands have just written.
    CRtkCfg* cfg = CRtkCfg::GetInstance();
    // The controller opens the slave side through the symlink, and the test reads what it sent
    // from this object.
    testkit::PtyPair line;

private:
    // How many queued commands Posted() has already returned.
    size_t seen_ = 0;
};

// Output periods of GGA and GSA, every other sentence off.
nmeacfg_tag Periods(double gga, double gsa) {
    // The braces set every period to zero, which is what switches the other sentences off.
    nmeacfg_tag periods{};
    periods.gga = gga;
    periods.gsa = gsa;
    return periods;
}

// The twelve satellite slots hold three numbers and nine blanks; behind them come PDOP 1.7, HDOP
// 0.9 and VDOP 1.4. The first is what the test of the periods expects in posInfo().
const std::string kGsa = Sentence("GNGSA,A,3,01,02,03,,,,,,,,,,1.7,0.9,1.4");
const std::string kGsv = Sentence("GPGSV,1,1,01,01,45,090,40");

// ---- NMEA path

TEST_F(DataOutputTest, FieldBookTakesEveryFifthGsaAtPeriodsOneAndFive) {
    // The first periods are the board's, the second the field book's. At 1 and 5 one GSA in five
    // passes, so ten sentences leave two.
    probe.nmeaCfg(Periods(1, 1));
    probe.hbNmeaCfg(Periods(1, 5));
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(0, Nmea(kGsa));
    }
    EXPECT_EQ((Lines{kGsa, kGsa}), Waiting(loggedIn));
    EXPECT_DOUBLE_EQ(1.7, probe.posInfo().pdop);
    // The field book's period is still 5 here, yet all three sentences pass, fewer than a count of
    // five would need.
    probe.nmeaCfg(Periods(1, 0));
    for (int i = 0; i < 3; ++i) {
        Nmea(kGsa);
    }
    EXPECT_EQ((Lines{kGsa, kGsa, kGsa}), Waiting(loggedIn)) << "a board period of 0 passes every GSA";
    EXPECT_EQ(Lines{}, Waiting(stranger)) << "only logged-in clients";
    EXPECT_EQ(-1, probe.procNmeaMsg(nullptr));
}

TEST_F(DataOutputTest, SentencesReachTheSerialOutputOnlyByTheirMaskBit) {
    OpenSerialOutput();
    probe.outSerial() = 1;
    // The bit number is the sentence's id, so this mask holds GGA and leaves out GSV, which is
    // sent first to show the difference.
    probe.outMask() = 1u << NMEA_GGA;
    const std::string gga = Sentence("GPGGA,120000.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    Nmea(kGsv);
    Nmea(gga);
    EXPECT_EQ((Lines{kGsv, gga}), Waiting(loggedIn)) << "GSV goes to the field book regardless of the mask";
    // The two extra bytes are the CR LF, which the serial output keeps and the lines from
    // Waiting() don't show.
    EXPECT_EQ(gga + "\r\n", line.Read(gga.size() + 2));
    EXPECT_EQ("", line.Read(1, std::chrono::milliseconds(100))) << "no GSV on the serial output";

    // The GGA bit and the serial switch are still set, so it is the base mode with this link that
    // keeps the sentence off the port. The field book gets it all the same.
    probe.workMode() = WORK_MODE_BASE;
    probe.baseLink() = 4;
    Nmea(gga);
    EXPECT_EQ("", line.Read(1, std::chrono::milliseconds(100))) << "the port carries the base's corrections";
    EXPECT_EQ(Lines{gga}, Waiting(loggedIn));

    probe.hbProtocol2() = 1;
    Nmea(Sentence("GPVTG,,T,,M,0.0,N,0.0,K,A"));
    // The GSV sent behind the VTG shows that the path still works, so the missing VTG was dropped
    // and not merely held up.
    Nmea(kGsv);
    EXPECT_EQ(Lines{kGsv}, Waiting(loggedIn)) << "format 2 carries no VTG";
}

// Voice prompts wait in the audio queue for the test.
class DataOutputPromptTest : public DataOutputTest {
protected:
    // Keeping the audio device's queue is what lets Prompts() find the messages.
    DataOutputPromptTest() : DataOutputTest({DEVT_AUDIO}) {}
};

// The same fixed sentence goes through two set-ups. The first changes the altitude and leaves the
// quality, the second changes the quality and leaves the altitude; either way the checksum has to
// be made anew.
TEST_F(DataOutputPromptTest, FixedGgaIsRewrittenByBoardAndPromptsOnlyOnChange) {
    probe.hbNmeaCfg(Periods(1, 0));
    probe.nmeaCfg(Periods(1, 0));
    const std::string fixed = Sentence("GPGGA,120001.00,4807.038,N,01131.000,E,4,12,0.8,545.4,M,46.9,M,1.0,0001");

    probe.gnssBoard() = 8;
    // The delta is added to the altitude: 545.4 + 1.25 = 546.65, written with six decimals.
    probe.baseAntDelta() = 1.25;
    Nmea(fixed);
    Nmea(fixed);
    Lines got = Waiting(loggedIn);
    ASSERT_EQ(2u, got.size());
    EXPECT_TRUE(ChecksumHolds(got[0])) << got[0];
    EXPECT_EQ("546.650000", Field(got[0], 9));
    EXPECT_EQ("4", Field(got[0], 6));
    EXPECT_EQ(std::vector<int>{AUDIO_PROMPT_FIXED}, Prompts()) << "one prompt for two fixed sentences";

    // With these settings quality 4 goes out as 5. The delta of 1.25 is still set, but the
    // altitude stays 545.4 as it came.
    probe.gnssBoard() = 1;
    probe.workMode() = WORK_MODE_ROVER;
    probe.adjustPos() = 1;
    probe.onboardRtk() = 0;
    probe.lastPosType() = 34;
    Nmea(fixed);
    Nmea(fixed);
    got = Waiting(loggedIn);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("5", Field(got[1], 6));
    EXPECT_EQ("545.4", Field(got[1], 9));
    EXPECT_TRUE(ChecksumHolds(got[1])) << got[1];
    // The first prompt is the one from the part above. Two more sentences add a single float
    // prompt, as the state changed once.
    EXPECT_EQ((std::vector<int>{AUDIO_PROMPT_FIXED, AUDIO_PROMPT_FLOAT}), Prompts());
    EXPECT_EQ(5, probe.rtkStat());
    EXPECT_EQ(12u, probe.posInfo().svTracked);
}

// ZDA's day 10, month 12 and year 2024 become the number 101224, day first. GLL gives degrees and
// minutes: 4807.038 is 48 + 7.038 / 60 = 48.1173 and 01131.000 is 11 + 31 / 60 = 11.5167, both
// negative for south and west.
TEST_F(DataOutputTest, DatesAndPositionsOfZdaGllAndHdt) {
    Nmea(Sentence("GPZDA,120000.00,10,12,2024,00,00"));
    EXPECT_EQ(101224u, probe.posInfo().date);
    Nmea(Sentence("GPGLL,4807.038,S,01131.000,W,120002.00,A,A"));
    const posinfo_tag pos = probe.posInfo();
    EXPECT_NEAR(-48.1173, pos.latitude, 1e-4);
    EXPECT_NEAR(-11.5167, pos.longitude, 1e-4);
    Nmea(Sentence("GPHDT,123.4,T"));
    EXPECT_DOUBLE_EQ(123.4, probe.posInfo().heading);
}

// ---- Switches, mask and servers

TEST_F(DataOutputTest, MaskBitsFollowPeriodsAboveOneHundredth) {
    // A period of exactly 0.01 still counts as off and 0.02 as on. Bits 30 and 19 follow
    // LOGOUT_TILT and LOGOUT_DIFF, so of the two just bit 30 is expected.
    Configure({{"NMEAOUT_GSV", "0.01"}, {"NMEAOUT_GGA", "0"}, {"LOGOUT_TILT", "1"}, {"LOGOUT_DIFF", "0"}});
    uint32_t mask = probe.updateDataOutCfg(true);
    EXPECT_EQ(0u, mask & (1u << NMEA_GSV));
    EXPECT_EQ(0u, mask & (1u << NMEA_GGA));
    EXPECT_EQ(1u << 30, mask & ((1u << 30) | (1u << 19)));
    Configure({{"NMEAOUT_GSV", "0.02"}});
    mask = probe.updateDataOutCfg(true);
    EXPECT_NE(0u, mask & (1u << NMEA_GSV));
    EXPECT_DOUBLE_EQ(0.02, probe.nmeaCfg().gsv);
}

// updateDataOutCfg(true) loads the switches, periods and mask from the store, and false writes
// them back. The mask is cleared in between, which would store GSA as 0 if the periods were saved;
// with all five switches off they are not.
TEST_F(DataOutputTest, AllOutputsOffSavesOnlyTheSwitches) {
    Configure({{"NMEAOUT_GSA", "2"}, {"TCPCAST_ON", "1"}});
    probe.updateDataOutCfg(true);
    probe.outMask() = 0;
    for (const auto output : {&ControllerProbe::outHb, &ControllerProbe::outSerial, &ControllerProbe::outTcpCast,
                              &ControllerProbe::outNtripCast, &ControllerProbe::outTcpPush}) {
        (probe.*output)() = 0;
    }
    probe.updateDataOutCfg(false);
    EXPECT_EQ("0", cfg->GetCfg("TCPCAST_ON"));
    EXPECT_EQ("0", cfg->GetCfg("BTOUT_ON"));
    EXPECT_DOUBLE_EQ(2.0, std::stod(cfg->GetCfg("NMEAOUT_GSA"))) << "periods keep their values";
    // One output switched on is enough for the periods to be saved too, and GSA, being outside the
    // mask, is then stored as 0.
    probe.outHb() = 1;
    probe.updateDataOutCfg(false);
    EXPECT_DOUBLE_EQ(0.0, std::stod(cfg->GetCfg("NMEAOUT_GSA"))) << "a sentence outside the mask";
}

TEST_F(DataOutputTest, CasterOnPortZeroListensOn2101AndARepeatKeepsIt) {
    // The TCP server gets a port found free at run time, while the caster's 0 stands for its
    // default.
    Configure({{"NTRIPCAST_PORT", "0"}, {"TCPCAST_PORT", std::to_string(testkit::FreeTcpPort())}});
    EXPECT_EQ(0, probe.initNtripCast());
    const auto caster = probe.ntripCaster().load();
    ASSERT_TRUE(caster);
    EXPECT_EQ(2101, caster->SrvPort());
    EXPECT_EQ(0, probe.initNtripCast());
    // The same object is expected, not just an equal port: a second call must not replace a
    // running server, which would drop its clients.
    EXPECT_EQ(caster, probe.ntripCaster().load());
    EXPECT_EQ(0, probe.initNetSrv());
    const auto server = probe.tcpCast().load();
    ASSERT_TRUE(server);
    EXPECT_EQ(0, probe.initNetSrv());
    EXPECT_EQ(server, probe.tcpCast().load());
}

TEST_F(DataOutputTest, SerialOutputRefusedOnAFieldBookPortAndUnpacedAtSpeedZero) {
    // In this mode the port belongs to the field book, so the call fails and leaves no output
    // object behind.
    probe.serialMode() = 3;
    EXPECT_EQ(-1, probe.initRtkSerial(115200, 0));
    EXPECT_FALSE(probe.rtkSerial().load());
    probe.serialMode() = 0;
    OpenSerialOutput();
    // Holding this pointer keeps the old output alive after it is replaced. Its address can't be
    // used again, so the comparison below means something, and its GetStat() of -1 shows that it
    // was closed outright and not by its destructor.
    const auto first = probe.rtkSerial().load();
    ASSERT_TRUE(first);
    std::shared_ptr<CDataMsg> data = std::make_shared<CDataMsg>("x", 1, 0, DEVT_EXUART, 0);
    EXPECT_EQ(-1, first->SendDataMsg(data)) << "no transmit timer";
    ASSERT_GE(probe.initRtkSerial(115200, 0), 0);
    EXPECT_NE(first, probe.rtkSerial().load()) << "each call replaces the output";
    EXPECT_EQ(-1, first->GetStat()) << "the old output let go of the port";
}

// ---- nmeaout and datacast

struct CommandCase {
    const char* line;
    Lines answer;
    uint32_t mask;     // the output mask afterwards
    const char* baud;  // SERIALOUT_BAUD afterwards
    bool reloaded;     // SYS_CMD_DATAOUT_CFG posted
};

// The rows run in order on one controller, each starting from the state the last one left, so
// moving or adding a row changes what the later ones must expect. A refused row repeats the mask
// and speed of the row above it.
TEST_F(DataOutputTest, CommandLinesChangeSwitchesMaskAndStore) {
    constexpr uint32_t kTilt = 1u << 30, kDiff = 1u << 19, kGga = 1u << NMEA_GGA, kGsv = 1u << NMEA_GSV;
    // In nmeaout, speed 0 means 115200 and the listed sentences replace the earlier ones, while
    // tilt and diff stay. In datacast's single form a sentence or tilt switched on replaces the
    // others, and diff stays. The escape in the last row ends at the letter r, which is no hex
    // digit, so the user name holds one control character.
    const CommandCase cases[] = {
        {"nmeaout on 0 gga gsv:5", {"<nmeaout-on OK"}, kGga | kGsv | kTilt | kDiff, "115200", true},
        {"nmeaout on 9600 xgga:0.5", {"<nmeaout-on OK"}, kGga | kTilt | kDiff, "9600", true},
        {"nmeaout maybe", {"<nmeaout-maybe NG Invalid Param"}, kGga | kTilt | kDiff, "9600", false},
        {"datacast gga on", {"<datacast-gga OK"}, kGga | kDiff, "9600", true},
        {"datacast tilt on", {"<datacast-tilt OK"}, kTilt | kDiff, "9600", true},
        {"datacast diff ON", {"<datacast-diff OK"}, kDiff, "9600", true},
        {"datacast gsv off", {"<datacast-gsv OK"}, kDiff, "9600", true},
        {"datacast udpsrv on", {"<datacast-udpsrv OK"}, kDiff, "9600", true},
        {"datacast gga maybe", {"<datacast-gga NG Invalid Param"}, kDiff, "9600", false},
        {"datacast foo on", {"<datacast-foo NG Invalid Param"}, kDiff, "9600", false},
        {"datacast on serial:0", {"<datacast-on OK"}, kDiff, "115200", true},
        {"datacast ntripcast on 0 mnt us\x01r pw", {"<datacast-ntripcast NG Unprintable text."}, kDiff, "115200", false},
    };
    cfg->PutCfg("LOGOUT_DIFF", 1);
    probe.outMask() = kTilt | kDiff;
    for (const CommandCase& c : cases) {
        EXPECT_EQ(c.answer, Exchange(c.line)) << c.line;
        EXPECT_EQ(c.mask, probe.outMask().load()) << c.line;
        EXPECT_EQ(c.baud, cfg->GetCfg("SERIALOUT_BAUD")) << c.line;
        // Called for every row, also those that post nothing, so that each row sees just its own
        // commands: one reload or none.
        EXPECT_EQ(c.reloaded ? std::vector<int>{SYS_CMD_DATAOUT_CFG} : std::vector<int>{}, Posted()) << c.line;
    }
    EXPECT_EQ("", cfg->GetCfg("NTRIPCAST_UNAME")) << "nothing stored from a refused line";
    // The second row had set the period to 0.5, so 1.0 can't be left over from there.
    EXPECT_DOUBLE_EQ(1.0, probe.nmeaCfg().gga) << "datacast gga on without a period takes the default";
}

// The word all covers different outputs by form: "on all" includes the caster, while "off all" and
// "all on" pass it by.
TEST_F(DataOutputTest, TheListFormsAllSwitchesTheCasterOnButItsOffFormLeavesIt) {
    for (const auto output : {&ControllerProbe::outHb, &ControllerProbe::outSerial, &ControllerProbe::outTcpCast,
                              &ControllerProbe::outNtripCast, &ControllerProbe::outTcpPush}) {
        (probe.*output)() = 0;
    }
    EXPECT_EQ(Lines{"<datacast-on OK"}, Exchange("datacast on all"));
    for (const auto output : {&ControllerProbe::outHb, &ControllerProbe::outSerial, &ControllerProbe::outTcpCast,
                              &ControllerProbe::outNtripCast, &ControllerProbe::outTcpPush}) {
        EXPECT_EQ(1, (probe.*output)().load());
    }
    EXPECT_EQ("1", cfg->GetCfg("NTRIPCAST_ON"));
    EXPECT_EQ("2101", cfg->GetCfg("NTRIPCAST_PORT"));
    EXPECT_EQ("8000", cfg->GetCfg("TCPCAST_PORT"));
    EXPECT_EQ(Lines{"<datacast-off OK"}, Exchange("datacast off all"));
    EXPECT_EQ(1, probe.outNtripCast().load()) << "the off form's all leaves the caster on";
    EXPECT_EQ(0, probe.outTcpCast().load());
    // Switched off by hand, since the off form left it at 1 and the next check could not tell
    // whether "all on" had touched it.
    probe.outNtripCast() = 0;
    EXPECT_EQ(Lines{"<datacast-all OK"}, Exchange("datacast all on"));
    EXPECT_EQ(0, probe.outNtripCast().load()) << "the single form's all leaves the caster as it was";
}

TEST_F(DataOutputTest, NoOutputTakesTheReceiversOwnPortsOrAnotherOutputsPort) {
    probe.outTcpCast() = 0;
    probe.outNtripCast() = 0;
    probe.outHb() = 0;
    // The caster takes 2101 first, so the lines below that ask for 2101 clash with another output,
    // and those with 8776 and 8777 with the receiver's own ports.
    EXPECT_EQ(Lines{"<datacast-ntripcast OK"}, Exchange("datacast ntripcast on 2101 MNT"));
    ExpectRefusedStoringNothing({
        "datacast tcpcast on 8777",      "datacast tcpcast on 8776",   "datacast on tcpcast:8777:NMEA",
        "datacast tcpcast on 2101",      "datacast on bt tcpsrv:2101", "datacast ntripcast on 8777 MNT2",
        "datacast on ntripcast:8776:M2",
    });
    EXPECT_EQ(0, probe.outTcpCast().load());
    // One of the lines names bt before its refused port, so this shows that a line is checked to
    // its end before its first switch is set.
    EXPECT_EQ(0, probe.outHb().load()) << "a refused line switches nothing";
    EXPECT_EQ("MNT", cfg->NTRIPCAST_MNTPNT.Get());

    // The rule holds the other way round too: once the TCP server has 9000, the caster can't move
    // there and keeps its stored 2101.
    EXPECT_EQ(Lines{"<datacast-tcpcast OK"}, Exchange("datacast tcpcast on 9000"));
    EXPECT_EQ("9000", cfg->GetCfg("TCPCAST_PORT"));
    EXPECT_EQ(Lines{"<datacast-ntripcast NG Invalid Param"}, Exchange("datacast ntripcast on 9000"));
    EXPECT_EQ("2101", cfg->GetCfg("NTRIPCAST_PORT"));
}

TEST_F(DataOutputTest, TheTcpPushIsRefusedAtTheReceiversOwnAddressesAndServerPorts) {
    Configure({{"TCPCAST_PORT", "9100"}, {"NTRIPCAST_PORT", "9200"}});
    probe.outTcpPush() = 0;
    ExpectRefusedStoringNothing({
        "datacast tcppush on 127.0.0.1 8777 0D0A", "datacast tcppush on 127.3.4.5 8776",
        "datacast tcppush on localhost 9100",      "datacast tcppush on 0.0.0.0 9200",
        "datacast on tcppush:127.0.0.1:8777:0D0A", "datacast on bt tcpcli:127.000.000.001:9100",
    });
    EXPECT_EQ(0, probe.outTcpPush().load());

    // Either half alone is allowed: the receiver's own address with a port none of its servers
    // has, and another host with a port number the receiver uses itself.
    EXPECT_EQ(Lines{"<datacast-tcppush OK"}, Exchange("datacast tcppush on 127.0.0.1 9300"));
    EXPECT_EQ(Lines{"<datacast-tcppush OK"}, Exchange("datacast tcppush on 10.1.2.3 8777"));
    EXPECT_EQ("10.1.2.3", cfg->TCPPUSH_ADDR.Get());
}

TEST_F(DataOutputTest, NotSupportedWhileTheSerialPortCarriesTheFieldBook) {
    probe.serialMode() = 3;
    EXPECT_EQ(Lines{"<nmeaout-on NG Not support."}, Exchange("nmeaout on 115200 gga"));
    EXPECT_EQ(Lines{"<datacast-serial NG Not support."}, Exchange("datacast serial on"));
    // The line also names bt, which doesn't need the port, yet it is refused as a whole.
    EXPECT_EQ(Lines{"<datacast-on NG Not support."}, Exchange("datacast on serial bt"));
    EXPECT_EQ(0, probe.outSerial());
    EXPECT_TRUE(Posted().empty());
}

TEST_F(DataOutputTest, ReportsListOutputsAndSentences) {
    probe.outHb() = 0;
    probe.outMask() = 0;
    Exchange("datacast on serial:115200 tcpsrv:8000 gga:1");
    // Set by hand so that the reports list GGA and nothing else from the mask.
    probe.outMask() = 1u << NMEA_GGA;
    EXPECT_EQ((Lines{"<datacast OK", "#datacast,on,serial:115200,tcpsrv:8000,gga:1"}), Exchange("datacast"));
    EXPECT_EQ(Lines{}, Waiting(stranger)) << "reports go to logged-in clients only";
    EXPECT_EQ((Lines{"<nmeaout OK", "#nmeaout,on,115200,gga:1"}), Exchange("nmeaout"));
    Exchange("datacast off all");
    // With no output on, the report is the word off alone, without the sentences.
    EXPECT_EQ((Lines{"<datacast OK", "#datacast,off"}), Exchange("datacast"));
}

}  // namespace
}  // namespace commands_test
