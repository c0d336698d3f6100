// Drives the AT reply parser with any bytes, fed in pieces whose sizes the
// first input byte seeds. Whole and in pieces it must queue the same
// messages, none longer than its buffer, and every message must be a line of
// the input (CR bytes dropped) or an echoed IMEI request, a colon and the
// line after it.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "logging/logger_helper.h"
#include "net/at_msg.h"
#include "net/at_parser.h"

namespace {

using fuzz::Require;

constexpr int kDevt = 3;
constexpr int kTag = 9;

bool QuietLogs() {
    static logger_helper log(RTK_LOG_NAME);
    return log.Init(nullptr, 0, 0, 0, logger_helper::OUT_CONSOLE, logger_helper::OUT_OFF) == 1;
}

std::vector<std::string> Run(const char* data, size_t size, uint32_t seed, bool whole) {
    CAtParser parser(kDevt, kTag);
    for (size_t at = 0; at < size;) {
        seed = seed * 1103515245u + 12345u;
        const size_t piece = whole ? size : std::min<size_t>(size - at, 1 + (seed >> 16) % 301);
        Require(parser.PutData(data + at, static_cast<int>(piece)) == 0);
        at += piece;
    }
    std::vector<std::string> texts;
    while (const auto msg = parser.GetMsg()) {
        const auto& reply = dynamic_cast<const CAtMsg&>(*msg);
        Require(reply.MsgType() == MSG_TYPE_AT && reply.MsgDst() == kDevt && reply.Tag() == kTag);
        Require(reply.ReplyType() >= 1 && reply.ReplyType() <= CAtMsg::kMaxReplyType);
        Require(reply.Size() >= 2 && reply.Size() <= CAtParser::kBufferSize);
        Require(reply.GetBuff()[reply.Size() - 1] == '\0');
        texts.emplace_back(reply.GetBuff(), static_cast<size_t>(reply.Size() - 1));
    }
    return texts;
}

// The input's lines: split at LF, CR bytes dropped.
std::set<std::string> Lines(std::string_view input) {
    std::set<std::string> lines{""};
    std::string line;
    for (const char byte : input) {
        if (byte == '\n') {
            lines.insert(line);
            line.clear();
        } else if (byte != '\r') {
            line += byte;
        }
    }
    return lines;
}

bool IsLineOrJoinedEcho(const std::string& text, const std::set<std::string>& lines) {
    if (lines.contains(text)) {
        return true;
    }
    for (size_t colon = text.find(':'); colon != std::string::npos; colon = text.find(':', colon + 1)) {
        const std::string echo = text.substr(0, colon);
        if ((echo.starts_with("AT+CGSN") || echo.starts_with("AT+GSN")) && lines.contains(echo) &&
            lines.contains(text.substr(colon + 1))) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = QuietLogs();
    (void)quiet;
    if (size < 1 || size > 1 << 16) {
        return 0;
    }
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    const std::vector<std::string> whole = Run(bytes, length, data[0], true);
    Require(whole == Run(bytes, length, data[0], false));
    const std::set<std::string> lines = Lines(std::string_view(bytes, length));
    for (const std::string& text : whole) {
        Require(IsLineOrJoinedEcho(text, lines));
    }
    return 0;
}
