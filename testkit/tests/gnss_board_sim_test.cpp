// The simulated GNSS board, checked by what it writes (our own NMEA
// checksum, the receiver's log decoder and stream parser, RTKLIB's convbin)
// and by what it makes of what it is sent.
#include "testkit/gnss_board_sim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "devutil/gnss_geodesy.h"
#include "devutil/korvan_msg_helper.h"
#include "devutil/raw_input.h"
#include "iobase/cutil.h"
#include "iobase/data_msg.h"
#include "iobase/kvns_parser.h"
#include "iobase/logb_msg.h"
#include "iobase/nmea_msg.h"
#include "iobase/rtk_types.h"
#include "taskkit/unique_fd.h"
#include "testkit/peer_runner.h"
#include "testkit/run_program.h"
#include "testkit/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testkit::GnssBoardSim;
using Clock = std::chrono::steady_clock;

constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

// The far end of a line, as the receiver opens it.
class LineEnd {
public:
    // O_NOCTTY keeps the opened line from becoming the controlling terminal of the test process.
    explicit LineEnd(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}

    void Write(std::string_view bytes) const { ASSERT_TRUE(aht::WriteAll(fd_.get(), bytes.data(), bytes.size())); }

    // Everything that arrives until the line stays quiet for `quiet` (or,
    // on a line that never does, for at most `longest`).
    std::string ReadUntilQuiet(std::chrono::milliseconds quiet = 300ms, std::chrono::milliseconds longest = 10s) const {
        // The quiet time starts anew after every read, so a slow but steady sender is read to its
        // end. On a silent line the call returns an empty string after one quiet time, which is
        // how the tests show that nothing was answered.
        std::string bytes;
        char buffer[4096];
        pollfd readable{fd_.get(), POLLIN, 0};
        // The end time is looked at between reads, so the whole call can last up to one quiet time
        // longer than `longest`.
        for (const auto end = Clock::now() + longest; Clock::now() < end;) {
            if (poll(&readable, 1, static_cast<int>(quiet.count())) < 1) {
                break;
            }
            const ssize_t n = read(fd_.get(), buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            bytes.append(buffer, static_cast<size_t>(n));
        }
        return bytes;
    }

    // Everything that arrives until the bytes hold `text` (or `timeout`
    // passes), for a peer whose answer may be slow to come.
    std::string ReadUntilHolds(const std::string& text, std::chrono::milliseconds timeout = 10s) const {
        // Unlike ReadUntilQuiet, a pause does not end this read. The result may hold more than the
        // text, or lack it after a timeout or a failed read, so callers still have to check it.
        std::string bytes;
        char buffer[4096];
        pollfd readable{fd_.get(), POLLIN, 0};
        // The search runs over all the bytes gathered so far, so a text that was split between two
        // reads is found too.
        for (const auto end = Clock::now() + timeout; bytes.find(text) == std::string::npos && Clock::now() < end;) {
            if (poll(&readable, 1, 50) < 1) {
                continue;
            }
            const ssize_t n = read(fd_.get(), buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            bytes.append(buffer, static_cast<size_t>(n));
        }
        return bytes;
    }

private:
    aht::UniqueFd fd_;
};

// Commands to the board travel under message id 998, its answers under 999, which is why this
// default and the one of FramePayloads differ.
std::string Frame(std::string_view payload, unsigned short msgId = 998) {
    std::string frame;
    CKorvanMsgHelper::Pack(payload.data(), static_cast<unsigned>(payload.size()), msgId, frame);
    return frame;
}

// The payloads of the maker's frames in `bytes`, joined.
std::string FramePayloads(const std::string& bytes, unsigned short wantedId = 999) {
    // The first call to Parse hands over all the bytes, and the calls with a null pointer and
    // length 0 go on with what the helper holds. Bytes between frames, such as NMEA sentences, do
    // not show up in the result.
    CKorvanMsgHelper helper;
    std::string joined;
    unsigned short id = 0;
    const char* payload = nullptr;
    unsigned length = 0;
    for (int found = helper.Parse(bytes.data(), static_cast<unsigned>(bytes.size()), id, &payload, length); found == 1;
         found = helper.Parse(nullptr, 0, id, &payload, length)) {
        if (id == wantedId) {
            // The pointer may be null for a frame without a payload, and append must not be given
            // a null pointer.
            joined.append(payload == nullptr ? "" : payload, length);
        }
    }
    return joined;
}

GnssBoardSim::Options WithOutputs(unsigned outputs) {
    GnssBoardSim::Options options;
    options.outputs = outputs;
    return options;
}

// --- Output -------------------------------------------------------------

TEST(GnssBoardSim, NmeaSentencesCarryChecksumsOfTheirOwnCharacters) {
    // Two steps with four kinds of sentence give the eight lines expected below, and the kinds
    // repeat in the same order, hence the index modulo 4.
    GnssBoardSim sim(WithOutputs(GnssBoardSim::kNmea));
    LineEnd data(sim.dataPath());
    sim.Step();
    sim.Step();
    const std::string bytes = data.ReadUntilQuiet();
    EXPECT_EQ(sim.Written(GnssBoardSim::Line::kData), bytes);
    const std::vector<std::string> lines = testkit::SplitLines(bytes);
    ASSERT_EQ(8u, lines.size());
    const char* types[] = {"$GPGGA,", "$GPGSA,", "$GPRMC,", "$GPZDA,"};
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        EXPECT_EQ(0u, line.find(types[i % 4])) << line;
        ASSERT_GE(line.size(), 5u);
        ASSERT_EQ('\r', line.back()) << line;
        const size_t star = line.rfind('*');
        // SplitLines has removed the line feed but left the carriage return, so the line ends in
        // '*', two hex digits and '\r', which puts the star four from the end.
        ASSERT_EQ(line.size() - 4, star) << line;
        // The NMEA checksum is the XOR of the characters between '$' and '*', both left out,
        // written as two capital hex digits.
        unsigned char sum = 0;
        for (size_t c = 1; c < star; ++c) {
            sum = static_cast<unsigned char>(sum ^ static_cast<unsigned char>(line[c]));
        }
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", sum);
        EXPECT_EQ(hex, line.substr(star + 1, 2)) << line;
    }
    // GPS week 2200, 345600 s: 2022-03-10 00:00:00 GPS, 18 s ahead of UTC.
    EXPECT_EQ(0u, lines[0].find("$GPGGA,235942.00,3030.00000,N,11415.00000,E,1,")) << lines[0];
    // NMEA gives the height above the geoid and then the geoid's height above the ellipsoid. Their
    // sum is the ellipsoidal height: 57.750 - 12.250 = 45.500 m.
    EXPECT_NE(std::string::npos, lines[0].find(",57.750,M,-12.250,M,")) << lines[0];
    // The 18 seconds between GPS time and UTC put the first epoch before midnight, so the UTC date
    // is still 9 March.
    EXPECT_NE(std::string::npos, lines[2].find(",090322,")) << lines[2];
    EXPECT_EQ(0u, lines[3].find("$GPZDA,235942.00,09,03,2022,")) << lines[3];
    EXPECT_EQ(0u, lines[4].find("$GPGGA,235943.00,")) << lines[4];
}

TEST(GnssBoardSim, TheBestPositionIsWhatTheLogDecoderReads) {
    GnssBoardSim::Options options = WithOutputs(GnssBoardSim::kBestpos);
    // A place in the south and the east, so a lost sign or swapped coordinates would show in the
    // comparison.
    options.latitude = -33.875;
    options.longitude = 151.25;
    GnssBoardSim sim(options);
    LineEnd data(sim.dataPath());
    sim.Step();
    std::string log = data.ReadUntilQuiet();
    auto raw = std::make_unique<gnss::raw_t>();
    gnss::Initial_raw(raw.get(), 0);
    // The decoder takes the length by pointer, so it needs a variable of its own and not the size
    // of the string.
    int length = static_cast<int>(log.size());
    ASSERT_EQ(gnss::kRawPosition,
              gnss::input_korvanb(raw.get(), reinterpret_cast<unsigned char*>(log.data()), &length));
    // The options hold degrees and metres, while pos2ecef wants radians and metres. The position
    // is then compared as Earth-centred coordinates, to a tenth of a millimetre.
    const double geodetic[3] = {options.latitude * kDegToRad, options.longitude * kDegToRad, options.height};
    double ecef[3];
    gnss::pos2ecef(geodetic, ecef);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(ecef[i], raw->pos[i], 1e-4) << i;
    }
}

// The recorder of static data takes the compressed range log: one epoch of
// the five GPS satellites at the epoch's time, moving as the MSM ranges do.
TEST(GnssBoardSim, TheRangeLogIsWhatTheLogDecoderReads) {
    GnssBoardSim sim(WithOutputs(GnssBoardSim::kRangeCmp));
    LineEnd data(sim.dataPath());
    // One decoder reads both epochs, as it would in a running recorder, so what it keeps from the
    // first log is there when the second comes.
    auto raw = std::make_unique<gnss::raw_t>();
    gnss::Initial_raw(raw.get(), 0);
    std::vector<double> firstRange;
    for (int epoch = 0; epoch < 2; ++epoch) {
        sim.Step();
        std::string log = data.ReadUntilQuiet();
        int length = static_cast<int>(log.size());
        ASSERT_EQ(gnss::kRawObservation,
                  gnss::input_korvanb(raw.get(), reinterpret_cast<unsigned char*>(log.data()), &length));
        ASSERT_EQ(5, raw->obs.n);
        EXPECT_DOUBLE_EQ(345600.0 + epoch, raw->obs.time);
        firstRange.push_back(raw->obs.data[0].P[0]);
    }
    // The tolerance is ten times that of the RTCM test below, as the compressed log carries the
    // range in coarser steps.
    EXPECT_NEAR(420.0, firstRange[1] - firstRange[0], 0.5) << "the range moves 420 m a second";
}

// The header line of a RINEX text whose label starts with `label`.
std::string HeaderLine(const std::string& rinex, const std::string& label) {
    // RINEX puts the label of a header line after 60 columns of data, so at index 60. The size is
    // tested first because compare throws when it starts beyond the end. An empty string means
    // that no such line exists.
    for (const std::string& line : testkit::SplitLines(rinex)) {
        if (line.size() > 60 && line.compare(60, label.size(), label) == 0) {
            return line;
        }
    }
    return {};
}

TEST(GnssBoardSim, RtcmObservationsAndStationAreWhatConvbinReads) {
    GnssBoardSim::Options options = WithOutputs(GnssBoardSim::kRtcm);
    GnssBoardSim sim(options);
    LineEnd data(sim.dataPath());
    constexpr int kEpochs = 5;
    // The epochs are written before anything is read, so they wait in the line and come out
    // together in the read below.
    for (int i = 0; i < kEpochs; ++i) {
        sim.Step();
    }
    testkit::TempDir dir;
    testkit::WriteFile(dir / "board.rtcm3", data.ReadUntilQuiet());
    // convbin's exit status does not matter: it has been seen to crash at
    // exit after writing its output.
    ASSERT_NE(-1, testkit::RunProgram({"convbin", "-r", "rtcm3", "-tr", "2022/03/10", "00:00:00",
                                       (dir / "board.rtcm3").string(), "-o", (dir / "board.obs").string()}))
        << "convbin (Debian package rtklib) is needed";
    const std::string rinex = testkit::ReadFile(dir / "board.obs");
    std::vector<std::string> epochs;
    std::vector<double> g02;
    // Epoch lines start with "> " and satellite lines with the satellite's name. The first
    // observation follows the name in a field 14 characters wide, here the pseudorange of G02.
    for (const std::string& line : testkit::SplitLines(rinex)) {
        if (line.starts_with("> ")) {
            epochs.push_back(line);
        } else if (line.starts_with("G02")) {
            g02.push_back(std::strtod(line.substr(3, 14).c_str(), nullptr));
        }
    }
    ASSERT_EQ(static_cast<size_t>(kEpochs), epochs.size()) << rinex;
    // Five GPS and three GLONASS satellites.
    EXPECT_EQ(0u, epochs[0].find("> 2022 03 10 00 00 00.0000000  0  8")) << epochs[0];
    // G02 has to be in each epoch, or the differences below would span more than one second.
    ASSERT_EQ(static_cast<size_t>(kEpochs), g02.size());
    for (size_t i = 1; i < g02.size(); ++i) {
        EXPECT_NEAR(420.0, g02[i] - g02[i - 1], 0.05) << "the range moves 420 m a second";
    }
    std::istringstream xyz(HeaderLine(rinex, "APPROX POSITION XYZ").substr(0, 60));
    double position[3] = {};
    ASSERT_TRUE(xyz >> position[0] >> position[1] >> position[2]) << rinex;
    const double geodetic[3] = {options.latitude * kDegToRad, options.longitude * kDegToRad, options.height};
    double ecef[3];
    gnss::pos2ecef(geodetic, ecef);
    for (int i = 0; i < 3; ++i) {
        // RTCM 1005 carries the station in steps of 0.1 mm and RINEX prints four decimals, so two
        // roundings lie between the two values.
        EXPECT_NEAR(ecef[i], position[i], 2e-4) << i;
    }
}

// What the receiver's stream parser makes of an epoch, one label a frame.
std::vector<std::string> EpochContent(const std::string& bytes) {
    // All bytes go in at once and the messages are drawn until none is left. The labels keep the
    // order of the stream, so the tests check order as well as content.
    CKvnsParser parser(DEVT_GNSS);
    parser.PutData(bytes.data(), static_cast<int>(bytes.size()));
    std::vector<std::string> labels;
    for (auto msg = parser.GetMsg(); msg; msg = parser.GetMsg()) {
        if (msg->MsgType() == MSG_TYPE_NMEA) {
            labels.push_back(static_cast<const CNmeaMsg&>(*msg).GetNmea().substr(1, 5));
        } else if (msg->MsgType() == MSG_TYPE_LOGB) {
            labels.push_back("log" + std::to_string(static_cast<const CLogbMsg&>(*msg).MsgId()));
        } else if (msg->MsgType() == MSG_TYPE_DATA) {
            const auto* frame = reinterpret_cast<const unsigned char*>(static_cast<const CDataMsg&>(*msg).GetBuff());
            // An RTCM frame starts with 24 bits of header, and the message number is the 12 bits
            // after them.
            labels.push_back("rtcm" + std::to_string(CUtil::GetBitu(frame, 24, 12)));
        } else {
            labels.push_back("other");
        }
    }
    return labels;
}

TEST(GnssBoardSim, SwitchesSelectWhatAnEpochHolds) {
    using Labels = std::vector<std::string>;
    // The order inside an epoch is NMEA, logs, MSM, then the station, however the switches are
    // combined. The range log, log140, is not part of kAllOutputs and has to be asked for.
    const std::pair<unsigned, Labels> cases[] = {
        {GnssBoardSim::kAllOutputs, {"GPGGA", "GPGSA", "GPRMC", "GPZDA", "log42", "rtcm1074", "rtcm1084", "rtcm1005"}},
        {GnssBoardSim::kGga, {"GPGGA"}},
        {GnssBoardSim::kGsa | GnssBoardSim::kZda, {"GPGSA", "GPZDA"}},
        {GnssBoardSim::kRmc | GnssBoardSim::kBestpos, {"GPRMC", "log42"}},
        {GnssBoardSim::kRtcmMsm, {"rtcm1074", "rtcm1084"}},
        {GnssBoardSim::kRtcm1005, {"rtcm1005"}},
        {GnssBoardSim::kBestpos | GnssBoardSim::kRangeCmp | GnssBoardSim::kRtcmMsm,
         {"log42", "log140", "rtcm1074", "rtcm1084"}},
        {0, {}},
    };
    // One board runs through all the cases, so each also shows that a changed switch holds from
    // the next step on and leaves nothing of the case before.
    GnssBoardSim sim(WithOutputs(0));
    LineEnd data(sim.dataPath());
    for (const auto& [outputs, labels] : cases) {
        sim.SetOutputs(outputs);
        sim.Step();
        EXPECT_EQ(labels, EpochContent(data.ReadUntilQuiet(150ms))) << outputs;
    }
    sim.SetOutputs(GnssBoardSim::kNmea);
    // EnableOutputs touches just the switches named: NMEA without GSA and RMC leaves GGA and ZDA,
    // and the station message joins them.
    sim.EnableOutputs(GnssBoardSim::kGsa | GnssBoardSim::kRmc, false);
    sim.EnableOutputs(GnssBoardSim::kRtcm1005, true);
    sim.Step();
    EXPECT_EQ((Labels{"GPGGA", "GPZDA", "rtcm1005"}), EpochContent(data.ReadUntilQuiet(150ms)));
}

TEST(GnssBoardSim, TicksOncePerPeriodAndMovesOnBySecondsOfGpsTime) {
    GnssBoardSim sim(WithOutputs(GnssBoardSim::kGga));
    LineEnd data(sim.dataPath());
    sim.StartTicking(100ms);
    std::string bytes;
    const auto deadline = Clock::now() + 10s;
    // The quiet time of 50 ms is shorter than the tick, so each read returns between two epochs.
    // With the default of 300 ms the line would never seem quiet, and the read would run to its
    // limit.
    while (testkit::SplitLines(bytes).size() < 3 && Clock::now() < deadline) {
        bytes += data.ReadUntilQuiet(50ms);
    }
    sim.StopTicking();
    const auto lines = testkit::SplitLines(bytes);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(0u, lines[0].find("$GPGGA,235942.00,"));
    EXPECT_EQ(0u, lines[1].find("$GPGGA,235943.00,"));
    EXPECT_EQ(0u, lines[2].find("$GPGGA,235944.00,"));
    EXPECT_EQ(2200, sim.Week());
    // A tick takes 100 ms of real time but moves GPS time on by a second. Three epochs from 345600
    // lead to 345603, and more may have been written before the ticking stopped.
    EXPECT_GE(sim.SecondsOfWeek(), 345603.0);
}

// --- Corrections --------------------------------------------------------

TEST(GnssBoardSim, CorrectionsAreKeptByteForByteAndFramesAreNot) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::string corrections(20000, '\0');
    for (char& c : corrections) {
        c = static_cast<char>(random());
    }
    GnssBoardSim sim;
    LineEnd data(sim.dataPath());
    LineEnd command(sim.commandPath());
    const std::string frame = Frame("\r\nFIX NONE\r\n");
    // The frame goes in after 7001 bytes, in the middle of the corrections. The board has to cut
    // it out and join the two parts again without losing or adding a byte.
    data.Write(std::string_view(corrections).substr(0, 7001));
    data.Write(frame);
    data.Write(std::string_view(corrections).substr(7001));
    // The count is of corrections alone, so the bytes of the frame must not be in it.
    ASSERT_TRUE(sim.WaitForCorrections(corrections.size()));
    // Compared inside EXPECT_TRUE so that a failure does not print 20000 random bytes twice.
    EXPECT_TRUE(sim.Corrections() == corrections) << "byte for byte";
    bool framed = false;
    for (const auto& entry : sim.Journal()) {
        framed |= entry.kind == GnssBoardSim::Entry::Kind::kFrame && entry.line == GnssBoardSim::Line::kData &&
                  entry.bytes == "\r\nFIX NONE\r\n";
    }
    EXPECT_TRUE(framed);
    EXPECT_EQ("", command.ReadUntilQuiet(200ms)) << "no answers for the data line";
}

TEST(GnssBoardSim, ALineTheBoardDoesNotReadFillsUpAndDrainsWhenReadAgain) {
    GnssBoardSim sim;
    // Opened without blocking, so that a write to the full line fails and ends the loop below
    // instead of hanging the test.
    const int fd = open(sim.dataPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const aht::UniqueFd data(fd);
    // This has to come before the first write, or the board could already have taken some of the
    // bytes.
    sim.SetReading(GnssBoardSim::Line::kData, false);
    // A megabyte is meant to be more than the line can hold. A write may take a part of what it is
    // given, so the loop counts what was really accepted.
    const std::string corrections(1 << 20, 'c');
    size_t written = 0;
    while (written < corrections.size()) {
        const ssize_t n = write(fd, corrections.data() + written, corrections.size() - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<size_t>(n);
    }
    ASSERT_GT(written, 0u);
    EXPECT_LT(written, corrections.size()) << "the line filled up";
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ("", sim.Corrections());
    sim.SetReading(GnssBoardSim::Line::kData, true);
    // What the line accepted before it filled up must all arrive once the board reads again, no
    // more and no less, hence `written` and not the full size.
    ASSERT_TRUE(sim.WaitForCorrections(written));
    EXPECT_EQ(corrections.substr(0, written), sim.Corrections());
}

// --- Commands and answers ------------------------------------------------

GnssBoardSim::Options Family(GnssBoardSim::Family family) {
    // All outputs are off, so the answers are the only bytes on the lines.
    GnssBoardSim::Options options = WithOutputs(0);
    options.family = family;
    return options;
}

TEST(GnssBoardSim, TheMakersAndUnicoreBoardsAnswerFramedCommands) {
    // The second value is how the answer has to begin. The Unicore form goes on with a checksum
    // after the '*', which has a test of its own.
    const std::pair<GnssBoardSim::Family, std::string> families[] = {
        {GnssBoardSim::Family::kMaker, "Input:FIX NONE\r\n<OK\r\n"},
        {GnssBoardSim::Family::kUnicore, "$command,FIX NONE,response: OK*"},
    };
    for (const auto& [family, answer] : families) {
        GnssBoardSim sim(Family(family));
        LineEnd command(sim.commandPath());
        // The space after NONE is sent on purpose: the answer repeats the command without it,
        // while the journal keeps the payload exactly as it came.
        command.Write(Frame("\r\nFIX NONE \r\n"));
        const std::string text = FramePayloads(command.ReadUntilQuiet());
        EXPECT_EQ(0u, text.find(answer)) << text;
        ASSERT_TRUE(sim.WaitForJournal(1));
        const auto entry = sim.Journal().front();
        EXPECT_EQ(GnssBoardSim::Line::kCommand, entry.line);
        EXPECT_EQ(998, entry.msgId);
        EXPECT_EQ("\r\nFIX NONE \r\n", entry.bytes);
    }
}

// A board without the command line takes its commands on the data line and
// answers there, between the logs it streams.
TEST(GnssBoardSim, CommandsOnTheDataLineAreAnsweredThereBetweenTheLogs) {
    GnssBoardSim::Options options = WithOutputs(GnssBoardSim::kGga);
    options.commandLine = false;
    GnssBoardSim sim(options);
    LineEnd data(sim.dataPath());
    sim.StartTicking(20ms);
    data.Write(Frame("\r\nFIX NONE\r\n"));
    data.Write(Frame("LOG VERSIONA\r\n"));
    // With an epoch every 20 ms the line is never quiet for 300 ms, so the read lasts until its
    // limit of one second.
    const std::string bytes = data.ReadUntilQuiet(300ms, 1s);
    // FramePayloads drops the sentences between the frames, so the two answers stand alone, in the
    // order of their commands.
    EXPECT_EQ("Input:FIX NONE\r\n<OK\r\n" + GnssBoardSim::VersionLine(), FramePayloads(bytes));
    EXPECT_NE(std::string::npos, bytes.find("$GPGGA,")) << "the logs go on";
    EXPECT_EQ("", sim.Corrections()) << "commands are no corrections";
}

TEST(GnssBoardSim, UnicoreAnswersCarryTheNmeaChecksum) {
    const std::string unicore = GnssBoardSim::UnicoreAnswer("MODE  ROVER", false);
    // The last four characters are the two checksum digits and the line end. The two spaces in the
    // command have to come back unchanged.
    EXPECT_EQ("$command,MODE  ROVER,response: ERROR*", unicore.substr(0, unicore.size() - 4));
    unsigned char sum = 0;
    // The '*' is at size - 5, before the digits and the line end, and the sum stops in front of
    // it.
    for (size_t i = 1; i < unicore.size() - 5; ++i) {
        sum = static_cast<unsigned char>(sum ^ static_cast<unsigned char>(unicore[i]));
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X\r\n", sum);
    EXPECT_EQ(hex, unicore.substr(unicore.size() - 4));
}

TEST(GnssBoardSim, ScriptsRefuseDelaySplitOrSilenceAnswers) {
    GnssBoardSim sim(Family(GnssBoardSim::Family::kMaker));
    LineEnd command(sim.commandPath());
    GnssBoardSim::Script script;
    script.reply = GnssBoardSim::Reply::kError;
    sim.SetScript("RESET", script);
    // Cleared before each use, so that the reply of one script does not carry over into the next.
    script = {};
    script.reply = GnssBoardSim::Reply::kSilent;
    sim.SetScript("ECUTOFF", script);
    script = {};
    script.delay = 250ms;
    script.pieces = 3;
    // A command such as ECUTOFF ALL 10 starts with the text of both scripts. The one set last,
    // which is also the longer, has to answer it, while ECUTOFF ALL 5 fits the short one alone and
    // gets silence.
    sim.SetScript("ECUTOFF ALL 10", script);

    command.Write(Frame("\r\nRESET \r\n"));
    EXPECT_EQ("Input:RESET\r\n<ERROR\r\n", FramePayloads(command.ReadUntilQuiet()));
    command.Write(Frame("\r\nECUTOFF ALL 5\r\n"));
    EXPECT_EQ("", command.ReadUntilQuiet());
    const auto start = Clock::now();
    command.Write(Frame("\r\nECUTOFF ALL 10\r\n"));
    // The quiet time must be longer than the scripted delay of 250 ms, or the read would give up
    // before the answer starts.
    const std::string pieces = command.ReadUntilQuiet(400ms);
    EXPECT_GE(Clock::now() - start, 250ms);
    const std::string answer = "Input:ECUTOFF ALL 10\r\n<OK\r\n";
    // Each of the three pieces is a frame of its own, with its own header and CRC, so these are
    // there three times and the answer's text once.
    EXPECT_EQ(3 * (CKorvanMsgHelper::kHeaderSize + CKorvanMsgHelper::kCrcSize) + answer.size(), pieces.size());
    EXPECT_EQ(answer, FramePayloads(pieces));
}

TEST(GnssBoardSim, VersionAndDatumRequestsGetTheirOwnAnswers) {
    GnssBoardSim sim;
    LineEnd command(sim.commandPath());
    LineEnd data(sim.dataPath());
    command.Write(Frame("LOG VERSIONA\r\n"));
    const std::string answer = command.ReadUntilQuiet();
    EXPECT_EQ(GnssBoardSim::VersionLine(), FramePayloads(answer));
    // Written keeps the bytes as they went out, frame included, not just the text of the answer.
    EXPECT_EQ(answer, sim.Written(GnssBoardSim::Line::kCommand));
    // This request comes as a bare line, without a frame, and is answered in the same way on
    // whichever line it came in.
    for (const LineEnd* line : {&command, &data}) {
        line->Write("USERDATUM\r\n");
        const std::string answer = line->ReadUntilQuiet();
        EXPECT_EQ(0u, answer.find("USERDATUM ")) << "plain text: " << answer;
        EXPECT_EQ("\r\n", answer.substr(answer.size() - 2));
    }
}

TEST(GnssBoardSim, NovatelLinesAndTrimblePacketsAreOnlyJournaled) {
    GnssBoardSim sim(Family(GnssBoardSim::Family::kTrimble));
    LineEnd command(sim.commandPath());
    // The length is given because the packet holds zero bytes, at which a plain literal would end.
    const std::string packet("\x02\x00\x64\x0A\x00\x00\x00\x03\x00\x01\x01\x0A\x01\x01\x7F\x03", 16);
    // Two lines in one write become two entries in the journal, each without its line end.
    command.Write("UNLOGALL\r\nFIX NONE\r\n");
    command.Write(packet);
    command.Write("\x02\x00\x64\x01\x05\x00\x03");  // wrong checksum: no packet
    command.Write(Frame("\r\nFIX NONE\r\n"));
    ASSERT_TRUE(sim.WaitForJournal(4));
    // The journal already holds all four entries here, so the silence shows that the board took
    // the input and chose not to answer, even to the framed command.
    EXPECT_EQ("", command.ReadUntilQuiet(200ms));
    const auto journal = sim.Journal();
    ASSERT_EQ(4u, journal.size());
    using Kind = GnssBoardSim::Entry::Kind;
    EXPECT_EQ(Kind::kText, journal[0].kind);
    EXPECT_EQ("UNLOGALL", journal[0].bytes);
    EXPECT_EQ("FIX NONE", journal[1].bytes);
    EXPECT_EQ(Kind::kPacket, journal[2].kind);
    EXPECT_EQ(packet, journal[2].bytes);
    EXPECT_EQ(Kind::kFrame, journal[3].kind);
    // Entries stand in the order of their arrival. Two can fall on the same time, so equal times
    // are allowed.
    EXPECT_LE(journal[0].at, journal[3].at);
}

TEST(GnssBoardSim, AnswersNobodyAskedForGoOutAtOnce) {
    GnssBoardSim sim;
    LineEnd command(sim.commandPath());
    // No command comes before this. The text still goes out in a frame with the id of an answer,
    // on the command line.
    sim.SendAnswer("Input:X\r\n<OK\r\n");
    EXPECT_EQ("Input:X\r\n<OK\r\n", FramePayloads(command.ReadUntilQuiet()));
}

TEST(GnssBoardSim, WithoutACommandLineOnlyTheDataLineExists) {
    GnssBoardSim::Options options;
    options.commandLine = false;
    GnssBoardSim sim(options);
    EXPECT_EQ("", sim.commandPath());
    EXPECT_NE("", sim.dataPath());
}

TEST(GnssBoardSim, JournalEntriesSurviveTheirTextForm) {
    // The eight bytes cover a control character, the backslash itself, a space, both line end
    // characters, a byte above 127 and a zero. The space can stay as it is because the bytes are
    // the last field.
    const GnssBoardSim::Entry entry{GnssBoardSim::Line::kData, GnssBoardSim::Entry::Kind::kPacket, 1234ms, 0,
                                    std::string("\x02\\ a\r\n\xff\0", 8)};
    const std::string line = testkit::FormatJournalEntry(entry);
    EXPECT_EQ("1234 data packet 0 \\x02\\\\ a\\r\\n\\xFF\\x00", line);
    const auto back = testkit::ParseJournalEntry(line);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(entry.line, back->line);
    EXPECT_EQ(entry.kind, back->kind);
    EXPECT_EQ(entry.at, back->at);
    EXPECT_EQ(entry.bytes, back->bytes);
    EXPECT_EQ(998, testkit::ParseJournalEntry("5 command frame 998 \\r\\nFIX NONE\\r\\n")->msgId);
    // In turn: no fields, too few fields, a time that is no number, an unknown line, an unknown
    // escape, a hex escape with one digit and an unknown kind.
    for (const char* bad : {"", "1 data text", "x data text 0 a", "1 radio text 0 a", "1 data text 0 \\q",
                            "1 data text 0 \\x4", "1 data bytes 0 a"}) {
        EXPECT_FALSE(testkit::ParseJournalEntry(bad).has_value()) << bad;
    }
}

// --- The program ---------------------------------------------------------

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    // Looks every 10 ms and once more after the deadline, so a condition that came true during the
    // last sleep still counts, and a timeout of zero means a single look.
    for (const auto deadline = Clock::now() + timeout; Clock::now() < deadline;) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

TEST(GnssBoardSimProgram, ServesItsLinksAndWritesJournalAndCorrections) {
    testkit::TempDir dir;
    const auto dataLink = dir / "ttyHS3";
    const auto commandLink = dir / "ttyIMU";
    testkit::PeerProgram program({RX_GNSS_BOARD_SIM, "--data", dataLink.string(), "--command", commandLink.string(),
                                  "--family", "unicore", "--journal", (dir / "journal.txt").string(), "--corrections",
                                  (dir / "corrections.bin").string(), "--tick-ms", "100", "--outputs", "gga"},
                                 dir / "output.txt");
    ASSERT_TRUE(program.started());
    // The program is a separate process and makes its links some time after it starts, so opening
    // them at once could fail. The data link gets no wait of its own and has to be there by the
    // time the command link is.
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(commandLink); }));
    LineEnd data(dataLink.string());
    LineEnd command(commandLink.string());
    // Epochs every 100 ms, whole sentences from the first byte on.
    EXPECT_EQ(0u, data.ReadUntilHolds("\r\n").find("$GPGGA,"));

    command.Write(Frame("\r\nMODE  ROVER\r\n"));
    // The answer's frame ends in its checksum, after the payload.
    const std::string answer = command.ReadUntilHolds("response: OK*");
    // The read before this can stop inside the frame, as soon as the text is in. The rest is added
    // here, since a frame without its checksum would not be parsed and would give no payload.
    EXPECT_EQ(0u, FramePayloads(answer + command.ReadUntilQuiet()).find("$command,MODE  ROVER,response: OK*"))
        << answer;
    data.Write("\xD3\x00\x01\x02");
    ASSERT_TRUE(WaitFor([&] { return testkit::ReadFile(dir / "corrections.bin") == "\xD3\x00\x01\x02"; }));
    ASSERT_TRUE(WaitFor([&] { return !testkit::ReadFile(dir / "journal.txt").empty(); }));
    const auto lines = testkit::SplitLines(testkit::ReadFile(dir / "journal.txt"));
    // Corrections go to their own file and not into the journal, so the framed command is the one
    // line in it.
    ASSERT_EQ(1u, lines.size());
    const auto entry = testkit::ParseJournalEntry(lines[0]);
    ASSERT_TRUE(entry.has_value()) << lines[0];
    EXPECT_EQ("\r\nMODE  ROVER\r\n", entry->bytes);

    // The links are looked at after the program has ended, because it removes them on its way out.
    // is_symlink asks about the link itself, so one that points nowhere would be noticed too.
    EXPECT_EQ(0, program.Stop());
    EXPECT_FALSE(std::filesystem::is_symlink(dataLink)) << "links removed";
    EXPECT_FALSE(std::filesystem::is_symlink(commandLink));
}

}  // namespace
