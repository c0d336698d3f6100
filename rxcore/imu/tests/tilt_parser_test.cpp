// The link parser over one table of inner streams, in both modes, cut into
// two reads at every place; then delivery through a router and the framed
// layer's own cases.
#include "imu/tilt_parser.h"

#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "iobase/data_msg.h"
#include "iobase/logb_msg.h"
#include "iobase/nmea_msg.h"
#include "iobase/rtk_types.h"
#include "testkit/binlog_builder.h"
#include "testkit/mcu_packets.h"
#include "testkit/output_capture.h"
#include "testkit/recording_router.h"

namespace {

namespace mcu = testkit::mcu;
using Via = testkit::RecordingRouter::Via;

// These share Out::kind with the DATA_TYPE_ values, so they must differ from each of those;
// otherwise a message of the wrong class could compare as equal.
constexpr int kNmea = -1;
constexpr int kLogb = -2;

// One message as the parser delivered it: a data type, or kNmea / kLogb.
struct Out {
    int kind;
    std::string bytes;
    bool operator==(const Out&) const = default;
};

// Prints the size instead of the bytes, since a binary packet of up to 8 kB would bury the rest of
// a failure message.
void PrintTo(const Out& out, std::ostream* os) { *os << "{kind " << out.kind << ", " << out.bytes.size() << " bytes}"; }

// Copies what the tests compare, so the result outlives the message. The type alone decides the
// cast: whatever is neither NMEA nor a binary log is taken to be a CDataMsg.
Out Describe(const CMsg& msg) {
    switch (msg.MsgType()) {
        case MSG_TYPE_NMEA:
            return {kNmea, static_cast<const CNmeaMsg&>(msg).GetNmea()};
        case MSG_TYPE_LOGB: {
            const auto& log = static_cast<const CLogbMsg&>(msg);
            return {kLogb, std::string(log.GetBuff(), static_cast<size_t>(log.Size()))};
        }
        default: {
            const auto& data = static_cast<const CDataMsg&>(msg);
            // std::string must not be built from a null pointer, so an empty literal stands in for
            // it. That holds only while a null buffer comes with size 0.
            return {data._dataType,
                    std::string(data.GetBuff() ? data.GetBuff() : "", static_cast<size_t>(data.Size()))};
        }
    }
}

// Takes messages until the queue gives none, so a second call finds it empty. Messages that went
// to a router never show up here.
std::vector<Out> Drain(CParser& parser) {
    std::vector<Out> outs;
    while (const auto msg = parser.GetMsg()) {
        outs.push_back(Describe(*msg));
    }
    return outs;
}

// The packet as the controller receives it: the camera status with byte 4
// set to 1.
std::string Marked(std::string packet) {
    packet[4] = 1;
    return packet;
}

// The count is a single byte in the packet, so 255 is the largest that can be asked for.
mcu::FusionValues Samples(uint8_t n) {
    mcu::FusionValues values;
    values.samples = n;
    return values;
}

std::string Log(uint16_t id, const std::string& body) { return testkit::BinlogBuilder{}.Log(id, body); }

std::string WithBadCrc(std::string frame) {
    // XOR with a nonzero value changes the last byte whatever it held, so the CRC can never match
    // by chance. The frame must not be empty.
    frame.back() = static_cast<char>(frame.back() ^ 0x5A);
    return frame;
}

// One stream and all it should cause. The messages are compared in full and in order, each
// expected line must be logged exactly once, and log lines that are neither expected nor forbidden
// are not checked.
struct Case {
    const char* name;
    std::string stream;
    std::vector<Out> outs;
    std::vector<std::string> lines;   // log lines expected
    std::vector<std::string> absent;  // texts that must not be logged
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::string kAcc = mcu::Acc();
const std::string kGga = mcu::Nmea("GPGGA,010203.00,3030.0000,N,11415.0000,E,4,12,0.8,45.5,M,-12.2,M,1.0,0001");
const std::string kLogGood = Log(42, std::string(72, '\x11'));

std::vector<Case> Cases() {
    const std::string fusion2 = mcu::Fusion(Samples(2));
    // A packet without samples is held back until one more byte arrives. That byte is not used up:
    // when it is the start of the next packet, both packets are delivered.
    const std::string fusion0 = mcu::Fusion(Samples(0));
    // A packet takes 88 + 32 * n bytes. With 253 samples that is 8184, which fits the parser's
    // 8192; with 254 it is 8216, the length named in the overflow line.
    const std::string fusion253 = mcu::Fusion(Samples(253));
    // The trigger packet is logged instead of delivered, and the line appears even when its sum is
    // wrong.
    const std::string trigger = mcu::CameraTrigger(1, 10);
    // The packet is sent as built, while Marked(stat) is expected back: only byte 4 differs, and
    // the checksum is still the one that was sent.
    const std::string stat = mcu::CameraStat(0);
    const std::string rawImu = mcu::RawImu();
    const std::string rawGnss = mcu::RawGnss();
    const std::string msg0 = mcu::MsgData(0, 1);
    // 119 is the longest text taken. One byte more and the packet is dropped without a CRC line,
    // which tells the length check from the checksum check.
    const std::string msg119 = mcu::MsgData(119);
    const std::string kTriggerLine = "Receive Camera_Stat_t stat: trigger=1, frequency=10";
    // Part of every checksum line in this table, so listing it as absent shows that a packet was
    // dropped silently.
    const std::string kCrc = "CRC error";
    // In the lone CR rows the byte after the CR is lost with it. When that byte is the dollar
    // sign, the rest of the sentence passes as a text line and the packet behind it survives; when
    // it is the first sync byte of a packet or log, that whole message is lost. The log overflow
    // row needs 28 + 8200 = 8228 bytes, more than the 8192 of the buffer.
    return {
        {"FusionTwoSamples", fusion2, {{DATA_TYPE_FUSION, fusion2}}, {}, {}},
        {"FusionBadSumSilent", mcu::WithBadSum(fusion2), {}, {}, {kCrc}},
        {"FusionWithoutSamplesWaitsForTheNextByte", fusion0, {}, {}, {}},
        {"FusionWithoutSamplesDoneOnTheNextByte",
         fusion0 + kAcc,
         {{DATA_TYPE_FUSION, fusion0}, {DATA_TYPE_MCU_ACC, kAcc}},
         {},
         {}},
        {"FusionLargestThatFits", fusion253, {{DATA_TYPE_FUSION, fusion253}}, {}, {"Overflow"}},
        {"FusionOverflow", mcu::Fusion(Samples(254)), {}, {"Buffer Overflow, tilt msglen=8216"}, {}},
        {"Acc", kAcc, {{DATA_TYPE_MCU_ACC, kAcc}}, {}, {}},
        {"AccBadSum", mcu::WithBadSum(kAcc), {}, {"Tilt Data CRC error."}, {}},
        {"TriggerLoggedNoMessage", trigger, {}, {kTriggerLine}, {}},
        {"TriggerBadSumLoggedToo", mcu::WithBadSum(trigger), {}, {kTriggerLine}, {kCrc}},
        {"CameraStatByteFourSet", stat, {{DATA_TYPE_CAMERA_STAT, Marked(stat)}}, {}, {}},
        {"CameraStatBadSumSilent", mcu::WithBadSum(stat), {}, {}, {kCrc}},
        {"RawImu", rawImu, {{DATA_TYPE_IMU_RAW, rawImu}}, {}, {}},
        {"RawImuBadSum", mcu::WithBadSum(rawImu), {}, {"MurataRawData_t Data CRC error."}, {}},
        {"RawGnss", rawGnss, {{DATA_TYPE_GNSS_RAW, rawGnss}}, {}, {}},
        {"RawGnssBadSum",
         mcu::WithBadSum(rawGnss),
         {},
         {"GnssRawData_t Data CRC error.GnssRawData_t size:152 posraw size:128"},
         {}},
        {"MsgDataEmpty", msg0, {{DATA_TYPE_MCU_MSG, msg0}}, {}, {}},
        {"MsgDataLongest", msg119, {{DATA_TYPE_MCU_MSG, msg119}}, {}, {}},
        {"MsgDataTooLongDropped", mcu::MsgData(120), {}, {}, {kCrc}},
        {"MsgDataBadSum", mcu::WithBadSum(msg0), {}, {"MsgData_t Data CRC error."}, {}},
        {"OtherRawSubKindDropped", mcu::RawOther('g', 52), {}, {}, {kCrc}},
        {"UnknownKindDropped", std::string("\xA1\xBF\x99") + kAcc, {{DATA_TYPE_MCU_ACC, kAcc}}, {}, {}},
        {"NmeaDelivered", kGga, {{kNmea, kGga}}, {}, {}},
        {"NmeaWrongChecksumDeliveredToo",
         mcu::Nmea("GPRMC,1,2,3", false),
         {{kNmea, mcu::Nmea("GPRMC,1,2,3", false)}},
         {},
         {}},
        {"TextLinesDropped", "board ready\r\nline two\n" + kAcc, {{DATA_TYPE_MCU_ACC, kAcc}}, {}, {}},
        {"LoneCrDropsADollar", "ok\r" + kGga + kAcc, {{DATA_TYPE_MCU_ACC, kAcc}}, {}, {}},
        {"LoneCrDropsAPacketSync", "ok\r" + kAcc, {}, {}, {}},
        {"LoneCrDropsALogSync", "ok\r" + kLogGood, {}, {}, {"LogB"}},
        {"BinaryLog", kLogGood, {{kLogb, kLogGood}}, {}, {}},
        {"BinaryLogBadCrc", WithBadCrc(kLogGood), {}, {"LogB CRC error."}, {}},
        {"BinaryLogOverflow",
         Log(43, std::string(8200, '\x22')),
         {},
         {"Buffer Overflow, logb msglen=8200, hdrlen=28"},
         {}},
        {"MixedStream",
         kGga + fusion2 + "text\r\n" + kLogGood + kAcc,
         {{kNmea, kGga}, {DATA_TYPE_FUSION, fusion2}, {kLogb, kLogGood}, {DATA_TYPE_MCU_ACC, kAcc}},
         {},
         {}},
    };
}

// Cut positions: every one for short streams, a spread for long ones.
std::vector<size_t> Cuts(size_t size) {
    constexpr size_t kEvery = 600;
    std::vector<size_t> cuts;
    // Up to 600 bytes each position is tried. Beyond that the step keeps the number near a
    // hundred: 8184 bytes give 8184 / 97 = 84, so the cuts are 1, 85, 169 and so on.
    const size_t step = size <= kEvery ? 1 : size / 97;
    for (size_t at = 1; at < size; at += step) {
        cuts.push_back(at);
    }
    // The stepping may jump over the places that matter most: after the first byte, at and just
    // past the 88 bytes before a fusion packet's samples, and before the last byte. In short
    // streams these only repeat a cut.
    for (const size_t at : {size_t{1}, size_t{88}, size_t{89}, size - 1}) {
        // Also guards the unsigned size - 1: for size 0 it wraps to a huge value and for size 1 it
        // is 0, and both are refused.
        if (at > 0 && at < size) {
            cuts.push_back(at);
        }
    }
    return cuts;
}

struct Result {
    std::vector<Out> outs;
    std::string log;
};

// The stream (in one 1020 frame when framed) in reads cut at `cut` (0: one read).
Result Feed(bool framed, const std::string& stream, size_t cut) {
    // A new parser for each feed, so nothing left over from one cut can help or harm the next.
    CTiltParser parser(framed, DEVT_IMU, 8192);
    const std::string bytes = framed ? mcu::Frame(mcu::kData, stream) : stream;
    // The capture must start before the first read, because the lines are logged while the data is
    // parsed, and it is taken before anything else can print.
    testkit::OutputCapture log(STDOUT_FILENO);
    if (cut == 0) {
        parser.PutData(bytes.data(), static_cast<int>(bytes.size()));
    } else {
        parser.PutData(bytes.data(), static_cast<int>(cut));
        // The second read gets what the cut left over, so the cut must lie below the size of the
        // bytes as sent, frame included.
        parser.PutData(bytes.data() + cut, static_cast<int>(bytes.size() - cut));
    }
    std::string text = log.Take();
    return {Drain(parser), std::move(text)};
}

class TiltParserTable : public ::testing::TestWithParam<Case> {};

TEST_P(TiltParserTable, SameMessagesAndLinesInBothModesAndEveryCut) {
    const Case& c = GetParam();
    for (const bool framed : {false, true}) {
        // The size is that of the bytes actually fed. In framed mode the cuts thus fall inside the
        // frame's own header and tail too.
        const size_t size = framed ? mcu::Frame(mcu::kData, c.stream).size() : c.stream.size();
        std::vector<size_t> cuts = Cuts(size);
        // Cut 0 stands for a single read and goes first, so a stream that fails even uncut is
        // reported that way.
        cuts.insert(cuts.begin(), 0);
        for (const size_t cut : cuts) {
            SCOPED_TRACE(::testing::Message() << (framed ? "framed" : "unframed") << ", cut at " << cut);
            const Result result = Feed(framed, c.stream, cut);
            // ASSERT ends the test at the first bad cut; otherwise one fault could be reported
            // about a hundred times for each mode.
            ASSERT_EQ(result.outs, c.outs);
            for (const std::string& line : c.lines) {
                // Exactly once: a parser that started over after a cut might log the same line
                // twice.
                EXPECT_EQ(testkit::CountOf(result.log, line), 1u) << line << "\n" << result.log;
            }
            for (const std::string& text : c.absent) {
                EXPECT_EQ(result.log.find(text), std::string::npos) << text;
            }
        }
    }
}

// The case names become part of the test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Streams, TiltParserTable, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TiltParser, EveryMessageCarriesItsDestinationAndSourceZero) {
    CTiltParser parser(false, DEVT_IMU, 8192);
    const std::string stream = kAcc + kGga + kLogGood;
    parser.PutData(stream.data(), static_cast<int>(stream.size()));
    std::vector<std::pair<int, int>> stamps;
    while (const auto msg = parser.GetMsg()) {
        stamps.emplace_back(msg->MsgDst(), msg->MsgSrc());
    }
    EXPECT_EQ(stamps, (std::vector<std::pair<int, int>>{{DEVT_IMU, 0}, {DEVT_IMU, 0}, {DEVT_IMU, 0}}));
    // Null data and a zero length are refused with -1.
    EXPECT_EQ(parser.ParseData(nullptr, 3), -1);
    EXPECT_EQ(parser.ParseData(stream.data(), 0), -1);
}

TEST(TiltParser, WithARouterAnswersGoToSendDataDataToSendMsgAndNmeaStaysQueued) {
    testkit::RecordingRouter router;
    CTiltParser parser(true, DEVT_IMU, 8192);
    // The router must be set before the data goes in, since messages are handed over during
    // PutData and not when they are fetched.
    parser.MsgRouter(&router);
    const std::string stream = mcu::Frame(mcu::kGnssAnswer, "<OK\r\n") +
                               mcu::Frame(mcu::kVersionAnswer, mcu::VersionPayload(1012)) +
                               mcu::Frame(mcu::kData, kAcc + kGga + kLogGood);
    EXPECT_EQ(parser.PutData(stream.data(), static_cast<int>(stream.size())), 0);

    std::vector<Out> data;
    // Answers to commands travel apart from the data stream. They carry destination 0, where
    // messages from the data frames are stamped with the parser's own destination.
    for (const auto& arrival : router.Arrivals(Via::kSendData)) {
        data.push_back(Describe(*arrival.msg));
        EXPECT_EQ(arrival.msg->MsgDst(), 0);
        EXPECT_EQ(arrival.msg->MsgSrc(), 0);
    }
    EXPECT_EQ(data, (std::vector<Out>{{DATA_TYPE_MCU_GNSS_RSP, "<OK\r\n"},
                                      {DATA_TYPE_MCU_VERSION, mcu::VersionPayload(1012)}}));
    std::vector<Out> messages;
    for (const auto& arrival : router.Messages()) {
        messages.push_back(Describe(*arrival.msg));
    }
    EXPECT_EQ(messages, (std::vector<Out>{{DATA_TYPE_MCU_ACC, kAcc}, {kLogb, kLogGood}}));
    // With a router set, the NMEA sentence is the one message still left for GetMsg.
    EXPECT_EQ(Drain(parser), (std::vector<Out>{{kNmea, kGga}}));
}

// The same two answers with no router to take them: they join the queue in the order they arrived,
// here the version first.
TEST(TiltParser, WithoutARouterTheAnswersAreQueued) {
    CTiltParser parser(true, DEVT_IMU, 8192);
    const std::string stream =
        mcu::Frame(mcu::kVersionAnswer, mcu::VersionPayload(1012)) + mcu::Frame(mcu::kGnssAnswer, "<OK\r\n");
    parser.PutData(stream.data(), static_cast<int>(stream.size()));
    EXPECT_EQ(Drain(parser), (std::vector<Out>{{DATA_TYPE_MCU_VERSION, mcu::VersionPayload(1012)},
                                               {DATA_TYPE_MCU_GNSS_RSP, "<OK\r\n"}}));
}

TEST(TiltParser, AnUnknownFrameIdIsLoggedAndDropped) {
    CTiltParser parser(true, DEVT_IMU, 8192);
    // The unknown frame carries a complete packet. Only one packet comes out, so the frame was
    // dropped whole and its content never parsed.
    const std::string stream = mcu::Frame(1234, kAcc) + mcu::Frame(mcu::kData, kAcc);
    testkit::OutputCapture log(STDOUT_FILENO);
    parser.PutData(stream.data(), static_cast<int>(stream.size()));
    EXPECT_NE(log.Take().find("Data from MCU msgId error: 1234"), std::string::npos);
    EXPECT_EQ(Drain(parser), (std::vector<Out>{{DATA_TYPE_MCU_ACC, kAcc}}));
}

// Each data frame is parsed by itself, so the first 15 bytes are not kept for the frame that
// follows, and the tail alone yields nothing. This concerns frames, not reads: a read may be cut
// anywhere without loss, as the table shows.
TEST(TiltParser, APacketCutByAFrameBoundaryIsLostAndTheNextFrameStartsClean) {
    CTiltParser parser(true, DEVT_IMU, 8192);
    const std::string first = mcu::Acc(1);
    // Built with another argument, so that the surviving packet can be told from the lost one.
    const std::string second = mcu::Acc(2);
    const std::string stream = mcu::Frame(mcu::kData, first.substr(0, 15)) + mcu::Frame(mcu::kData, first.substr(15)) +
                               mcu::Frame(mcu::kData, second);
    parser.PutData(stream.data(), static_cast<int>(stream.size()));
    EXPECT_EQ(Drain(parser), (std::vector<Out>{{DATA_TYPE_MCU_ACC, second}}));
}

// Without frames the parser must keep its state from read to read, even within a sync or a length
// field. One-byte reads put a break at every place at once.
TEST(TiltParser, UnframedPacketsSpanReadsOfOneByte) {
    CTiltParser parser(false, DEVT_IMU, 8192);
    const std::string stream = mcu::Fusion() + kGga + kAcc;
    for (const char c : stream) {
        parser.PutData(&c, 1);
    }
    EXPECT_EQ(Drain(parser).size(), 3u);
}

TEST(TiltParser, EveryTenthFusionPacketIsLogged) {
    CTiltParser parser(false, DEVT_IMU, 8192);
    std::string stream;
    for (int i = 0; i < 11; ++i) {
        stream += mcu::Fusion();
    }
    testkit::OutputCapture log(STDOUT_FILENO);
    parser.PutData(stream.data(), static_cast<int>(stream.size()));
    const std::string text = log.Take();
    // Two lines from eleven packets place them at the first and the eleventh; counting up to the
    // tenth before logging would give only one.
    EXPECT_EQ(testkit::CountOf(text, "Tilt>> Tow:345600000, ImuCnt:2, PosType:50, McuFwVer: 1011"), 2u) << text;
    EXPECT_EQ(Drain(parser).size(), 11u);
}

}  // namespace
