#pragma once

// Helpers of the link tests: the recording's RTCM 3 frames, what a recording
// router saw of a channel, waiting for conditions, and the controller's part
// of bringing a link up.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "iobase/cmd_msg.h"
#include "iobase/data_msg.h"
#include "iobase/parser.h"
#include "iobase/rtcm3_parser.h"
#include "iobase/rtk_types.h"
#include "net/ntrip_link.h"
#include "testkit/test_data.h"
#include "testkit/output_capture.h"
#include "testkit/recording_router.h"
#include "testkit/tcp_peers.h"
#include "testkit/wait_until.h"

namespace net_test {

using testkit::RecordingRouter;
using Via = RecordingRouter::Via;

using testkit::WaitUntil;

inline std::string ReadTestData(const std::string& name) { return testkit::ReadDataFile(name); }

inline std::string Concat(const std::vector<std::string>& parts, size_t from = 0, size_t to = SIZE_MAX) {
    std::string joined;
    for (size_t i = from; i < std::min(to, parts.size()); ++i) {
        joined += parts[i];
    }
    return joined;
}

// The RTCM 3 frames of a stream, cut by the independent frame extractor.
class FrameCollector : public CParser {
public:
    FrameCollector() : CParser(0, 0) {}
    int PutData(const char*, int length) override { return length; }
    void OnRtcm3Got(const char* frame, unsigned int length) override { frames.emplace_back(frame, length); }
    std::vector<std::string> frames;
};

inline std::vector<std::string> Rtcm3Frames(const std::string& stream) {
    FrameCollector collector;
    CRtcm3Parser(&collector).PutData(stream.data(), static_cast<unsigned>(stream.size()));
    return collector.frames;
}

// The RTCM 3 frames of testglo.rtcm3.
inline const std::vector<std::string>& RecordingFrames() {
    static const std::vector<std::string> frames = Rtcm3Frames(ReadTestData("testglo.rtcm3"));
    return frames;
}

// One network event a channel posted.
struct NetEvent {
    int subId;
    int source;
    int destination;
    std::string thread;
    bool operator==(const NetEvent&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const NetEvent& event) {
    return out << "{sub " << event.subId << ", src " << event.source << ", dst " << event.destination << ", "
               << event.thread << "}";
}

inline std::vector<NetEvent> NetEvents(const RecordingRouter& router) {
    std::vector<NetEvent> events;
    for (const auto& arrival : router.Arrivals(Via::kSendCmdNB)) {
        auto& cmd = static_cast<CCmdMsg&>(*arrival.msg);
        EXPECT_EQ(CMD_NET, cmd.CmdId());
        events.push_back({cmd.SubId(), cmd.MsgSrc(), cmd.MsgDst(), arrival.thread});
    }
    return events;
}

inline bool WaitForNetEvent(const RecordingRouter& router, int subId) {
    return WaitUntil([&] {
        for (const NetEvent& event : NetEvents(router)) {
            if (event.subId == subId) {
                return true;
            }
        }
        return false;
    });
}

// The payloads of the data messages of one type, with their sources.
struct Received {
    std::vector<std::string> frames;
    std::vector<int> sources;
};

inline Received DataMessages(const RecordingRouter& router, int dataType) {
    Received received;
    for (const auto& arrival : router.Messages()) {
        const auto* data = dynamic_cast<const CDataMsg*>(arrival.msg.get());
        if (data != nullptr && data->_dataType == dataType) {
            received.frames.emplace_back(data->GetBuff(), static_cast<size_t>(data->Size()));
            received.sources.push_back(data->MsgSrc());
        }
    }
    return received;
}

inline bool WaitForFrames(const RecordingRouter& router, size_t count) {
    return WaitUntil([&] { return DataMessages(router, DATA_TYPE_RTCM3).frames.size() >= count; });
}

// The controller's part of bringing a link up: connect, then start the
// stream at once or when the channel reports the connection.
template <class Link>
int ConnectAndStart(Link& link, const RecordingRouter& router) {
    if (link.Connect() == 0) {
        return link.StartStream();
    }
    if (link.GetStat() != NTRIP_STAT_IO_OPEN || !WaitForNetEvent(router, NET_CMD_CONNECTED)) {
        return -2;
    }
    return link.StartStream();
}

// The peer's port of a connected socket.
inline uint16_t PeerPortOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    EXPECT_EQ(0, getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length));
    return ntohs(address.sin_port);
}

// The text every bad credential of the cases holds: no log line may show it.
inline constexpr const char* kSecretMark = "S3cr";

// Brings the link up against the caster and checks that its credentials are
// refused before a byte is sent: -1, state 0, the connection closed with
// nothing received, an error line holding `logLine` and no credential in the
// log.
template <class Link>
void ExpectRefusedBeforeSending(Link& link, const RecordingRouter& router, const testkit::ScriptedCaster& caster,
                                const std::string& logLine) {
    testkit::OutputCapture log(STDOUT_FILENO);
    EXPECT_EQ(-1, ConnectAndStart(link, router));
    EXPECT_EQ(NTRIP_STAT_CLOSED, link.GetStat());
    ASSERT_TRUE(caster.WaitForEnded(1)) << "the link closed";
    EXPECT_EQ("", caster.Received());
    const std::string text = log.Take();
    EXPECT_NE(std::string::npos, text.find(logLine)) << text;
    EXPECT_EQ(std::string::npos, text.find(kSecretMark)) << text;
}

}  // namespace net_test
