// Drives CKvnsParser with any input: the first byte picks the device type
// and chunked input, the second seeds the piece sizes. The same bytes fed in
// pieces and in one piece must queue the same messages, and no input may
// cost the parser more than its bound of steps for each byte; the owner
// callbacks take the input as a frame too. On a field book's link the
// pieces are fed again with the link going quiet between some of them, for
// moments and for longer than a frame's rest is waited for: the bound
// holds, and once the link has stayed quiet nothing waits.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "iobase/cmd_msg.h"
#include "iobase/data_msg.h"
#include "iobase/frame_msg.h"
#include "iobase/kvns_parser.h"
#include "iobase/logb_msg.h"
#include "iobase/nmea_msg.h"
#include "iobase/rtk_types.h"
#include "iobase/text_msg.h"
#include "logging/logger_helper.h"

namespace {

using fuzz::Require;

constexpr int kDeviceTypes = 17;

// A message as comparable bytes: type, data type or command, content.
std::string Flatten(const std::shared_ptr<CMsg>& msg) {
    std::string out = std::to_string(msg->MsgType()) + ":";
    switch (msg->MsgType()) {
        case MSG_TYPE_NMEA:
            return out + static_cast<CNmeaMsg&>(*msg).GetNmea();
        case MSG_TYPE_TEXT: {
            auto& text = static_cast<CTextMsg&>(*msg);
            return out + std::string(text.GetText(), static_cast<size_t>(text.Length()));
        }
        case MSG_TYPE_DATA: {
            auto& data = static_cast<CDataMsg&>(*msg);
            return out + std::to_string(data._dataType) + ":" +
                   std::string(data.GetBuff(), static_cast<size_t>(data.Size()));
        }
        case MSG_TYPE_CMD: {
            Cmd_t* cmd = static_cast<CCmdMsg&>(*msg).GetCmd();
            return out + std::to_string(cmd->cmdId) + ":" + std::string(cmd->payload, static_cast<size_t>(cmd->size));
        }
        default: {
            auto& frame = static_cast<CFrameMsg&>(*msg);
            return out + std::string(frame.GetBuff(), static_cast<size_t>(frame.Size()));
        }
    }
}

std::vector<std::string> Drain(CKvnsParser& parser, int devt) {
    std::vector<std::string> got;
    while (auto msg = parser.GetMsg()) {
        Require(msg->MsgDst() == devt && msg->MsgSrc() == 0);
        got.push_back(Flatten(msg));
    }
    return got;
}

std::vector<std::string> Run(int devt, bool chunked, const char* data, size_t size, uint32_t seed, bool whole) {
    CKvnsParser parser(devt);
    parser.setTruncateFlag(chunked);
    for (size_t at = 0; at < size;) {
        seed = seed * 1103515245u + 12345u;
        const size_t piece = whole ? size : std::min<size_t>(size - at, 1 + (seed >> 16) % 97);
        parser.PutData(data + at, static_cast<int>(piece));
        at += piece;
    }
    Require(parser.Steps() <= CKvnsParser::StepBound(size));
    return Drain(parser, parser.Devt());
}

// The link quiet after a piece, told as a channel tells it: a moment (a
// frame cut off on a trickle), or time going on as long as the seed says.
void RunWithQuiets(int devt, const char* data, size_t size, uint32_t seed) {
    CKvnsParser parser(devt);
    auto now = CParser::Wait::Clock::time_point{} + std::chrono::hours(1);
    for (size_t at = 0; at < size;) {
        seed = seed * 1103515245u + 12345u;
        const size_t piece = std::min<size_t>(size - at, 1 + (seed >> 16) % 97);
        parser.PutData(data + at, static_cast<int>(piece));
        at += piece;
        for (int quiets = static_cast<int>(seed >> 8) % 4; quiets > 0 && parser.Waits().Any(); --quiets) {
            seed = seed * 1103515245u + 12345u;
            now += std::chrono::milliseconds(50 + (seed >> 16) % 1000);
            parser.LinkQuiet(now);
        }
    }
    parser.LinkQuiet(now += std::chrono::milliseconds(400));
    parser.LinkQuiet(now + CKvnsParser::kRestWait);
    Require(!parser.Waits().Any());
    Require(parser.Steps() <= CKvnsParser::StepBound(size));
    Drain(parser, parser.Devt());
}

void Callbacks(int devt, const char* data, size_t size) {
    CKvnsParser parser(devt);
    const auto length = static_cast<unsigned>(size);
    parser.OnRtcm3Got(data, length);
    parser.OnRtcm2Got(data, length);
    parser.OnCmrGot(data, length);
    parser.OnGnssbGot(data, length);
    parser.OnUnicbGot(data, length);
    parser.OnNmeaGot(data, length);
    Drain(parser, parser.Devt());
}

// Frame and line logs stay quiet.
bool QuietLogs() {
    static logger_helper log(RTK_LOG_NAME);
    return log.Init(nullptr, 0, 0, 0, logger_helper::OUT_CONSOLE, logger_helper::OUT_OFF) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = QuietLogs();
    (void)quiet;
    if (size < 2) {
        return 0;
    }
    const int devt = data[0] % kDeviceTypes;
    const bool chunked = data[0] >= 0xF0;
    const char* bytes = reinterpret_cast<const char*>(data + 2);
    const size_t length = size - 2;
    Require(Run(devt, chunked, bytes, length, data[1], false) == Run(devt, chunked, bytes, length, data[1], true));
    if (devt == DEVT_WIFI || devt == DEVT_BLUE) {
        RunWithQuiets(devt, bytes, length, data[1]);
    }
    // A copy of exactly the frame's size, so a read past it is seen.
    const std::vector<char> frame(bytes, bytes + length);
    Callbacks(devt, frame.data(), frame.size());
    return 0;
}
