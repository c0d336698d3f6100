#pragma once

// Feeding CKvnsParser and reading back what it queued, as comparable values.

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "devutil/korvan_msg_helper.h"
#include "devutil/raw_input.h"
#include "frame_builders.h"
#include "iobase/cmd_msg.h"
#include "iobase/data_msg.h"
#include "iobase/frame_msg.h"
#include "iobase/kvns_parser.h"
#include "iobase/logb_msg.h"
#include "iobase/nmea_msg.h"
#include "iobase/rtcm3_parser.h"
#include "iobase/text_msg.h"
#include "logging/logger_helper.h"
#include "testkit/test_data.h"

namespace iobase_test {

// One queued message: its kind ("NMEA", "TEXT", "LOGB", "UNCB", "KORVAN",
// "DATA<type>", "CMD<id>.<sub>") and its bytes.
struct Got {
    std::string kind;
    Bytes bytes;
    bool operator==(const Got& other) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Got& got) {
    return out << got.kind << "[" << got.bytes.size() << "]";
}

inline Got Describe(const CMsg& msg) {
    switch (msg.MsgType()) {
        case MSG_TYPE_NMEA:
            return {"NMEA", static_cast<const CNmeaMsg&>(msg).GetNmea()};
        case MSG_TYPE_TEXT: {
            const auto& text = static_cast<const CTextMsg&>(msg);
            return {"TEXT", Bytes(text.GetText(), static_cast<size_t>(text.Length()))};
        }
        case MSG_TYPE_LOGB:
        case MSG_TYPE_UNCB:
        case MSG_TYPE_KORVAN: {
            const auto& frame = static_cast<const CFrameMsg&>(msg);
            const char* kind = msg.MsgType() == MSG_TYPE_LOGB ? "LOGB" : msg.MsgType() == MSG_TYPE_UNCB ? "UNCB" : "KORVAN";
            return {kind, Bytes(frame.GetBuff(), static_cast<size_t>(frame.Size()))};
        }
        case MSG_TYPE_DATA: {
            const auto& data = static_cast<const CDataMsg&>(msg);
            return {"DATA" + std::to_string(data._dataType), Bytes(data.GetBuff(), static_cast<size_t>(data.Size()))};
        }
        case MSG_TYPE_CMD: {
            auto& cmd = const_cast<CCmdMsg&>(static_cast<const CCmdMsg&>(msg));
            const Cmd_t* record = cmd.GetCmd();
            return {"CMD" + std::to_string(cmd.CmdId()) + "." + std::to_string(cmd.SubId()),
                    Bytes(record->payload, static_cast<size_t>(record->size))};
        }
        default:
            return {"OTHER", {}};
    }
}

// The maker's frame around the payload.
inline Bytes Korvan(unsigned short msgId, const Bytes& payload) {
    std::string frame;
    CKorvanMsgHelper::Pack(payload.data(), static_cast<unsigned>(payload.size()), msgId, 7, frame);
    return frame;
}

// The frames of the RTCM 3 recording (MSM of four systems), as the RTCM 3
// extractor cuts them.
inline std::vector<Bytes> RecordingFrames() {
    const Bytes recording = testkit::ReadDataFile("testglo.rtcm3");
    RecordingParser reference;
    CRtcm3Parser(&reference).PutData(recording.data(), static_cast<unsigned>(recording.size()));
    return reference.rtcm3;
}

// Takes every queued message, checking destination (the device type) and
// source (0) on the way.
inline std::vector<Got> Drain(CParser& parser) {
    std::vector<Got> got;
    while (auto msg = parser.GetMsg()) {
        EXPECT_EQ(parser.Devt(), msg->MsgDst());
        EXPECT_EQ(0, msg->MsgSrc());
        got.push_back(Describe(*msg));
    }
    return got;
}

// Feeds the stream in pieces of the given size (0: whole), after its first
// bytes in one piece when a head is given.
inline std::vector<Got> Parse(int devt, const Bytes& stream, size_t piece = 0, size_t head = 0) {
    CKvnsParser parser(devt);
    const size_t step = piece == 0 ? std::max<size_t>(stream.size(), 1) : piece;
    size_t at = std::min(head, stream.size());
    parser.PutData(stream.data(), static_cast<int>(at));
    for (; at < stream.size(); at += step) {
        parser.PutData(stream.data() + at, static_cast<int>(std::min(step, stream.size() - at)));
    }
    return Drain(parser);
}

// Feeds the stream in pieces of random sizes from 1 to maxPiece.
inline std::vector<Got> ParseRandomPieces(int devt, const Bytes& stream, unsigned seed, size_t maxPiece) {
    CKvnsParser parser(devt);
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> size(1, maxPiece);
    for (size_t at = 0; at < stream.size();) {
        const size_t piece = std::min(size(random), stream.size() - at);
        parser.PutData(stream.data() + at, static_cast<int>(piece));
        at += piece;
    }
    return Drain(parser);
}

// The text without the blanks and line ends around it.
inline Bytes Trimmed(const Bytes& text) {
    const size_t begin = text.find_first_not_of(" \r\n");
    return begin == Bytes::npos ? Bytes() : text.substr(begin, text.find_last_not_of(" \r\n") + 1 - begin);
}

// Whether the message refuses the command line as holding a damaged frame's
// bytes: it names the line by the text that ends it.
inline bool RefusesAsDamaged(const Got& got, const Bytes& line) {
    const Bytes text = Trimmed(got.bytes);
    const Bytes command = Trimmed(line);
    return got.kind == "CMD8.2" && text.size() >= command.size() &&
           text.compare(text.size() - command.size(), command.size(), command) == 0;
}

// How many bytes the frame whose lead byte lies at `at` claims, as its
// header in the stream says (behind a frame cut within its header, the bytes
// that follow complete it, as any reader sees them); 0 where they make no
// header a field book's frame may have.
inline size_t ClaimedLength(const Bytes& stream, size_t at) {
    const auto byte = [&](size_t i) { return at + i < stream.size() ? static_cast<uint8_t>(stream[at + i]) : 0U; };
    switch (byte(0)) {
        case 0xD3:
            return (byte(1) & 0xFC) == 0 ? ((byte(1) & 3U) << 8 | byte(2)) + 6 : 0;
        case 0x02:
            return byte(2) == 0x93 || byte(2) == 0x94 ? byte(3) + 6 : 0;
        case 0xAA: {
            if (byte(1) != 0x44 || !(byte(2) == 0x12 || (byte(2) == 0xCC && byte(3) == 0x10))) {
                return 0;
            }
            const size_t length = byte(3) + (byte(8) | byte(9) << 8);
            return length > static_cast<size_t>(gnss::kMaxLogLength) ? 0 : length + 4;
        }
        default:
            return 0;
    }
}

// The link stays quiet until a frame kept for its rest is given up, told as
// a field book's channel tells it.
inline void QuietUntilGivenUp(CParser& parser) {
    for (auto quiet = std::chrono::milliseconds(400); parser.Waits().Any() && quiet.count() <= 4000;
         quiet += std::chrono::milliseconds(400)) {
        parser.LinkQuiet(quiet);
    }
}

// Debug lines of every frame stay out of the test output.
class QuietLog : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(1, _log.Init(nullptr, 0, 0, 0, logger_helper::OUT_CONSOLE, logger_helper::OUT_WARN)); }

private:
    logger_helper _log{RTK_LOG_NAME};
};

}  // namespace iobase_test
