/*
 * Turns an arriving byte stream into typed messages, one per recognised reply line. PutData feeds
 * the bytes singly to Take, which gathers them in _workBuf until a line feed, so a line may span
 * several calls. CompleteLine then picks the reply type by prefix and queues the text, or drops a
 * line it does not know. _state carries over what one line means for the next: an IMEI echo waits
 * for its answer, and an overlong line is skipped to its end.
 */
#include "net/at_parser.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "logging/logger_helper.h"
#include "net/at_msg.h"

namespace {

constexpr int kLineCapacity = CAtParser::kBufferSize - 1;  // one byte stays the terminator
constexpr int kImeiReplyType = 4;

struct ReplyPrefix {
    std::string_view prefix;
    int replyType;
};

// Tried in this order; the first prefix a line begins with wins.
constexpr ReplyPrefix kReplies[] = {
    {"^HCSQ:", 2},     {"+CSQ:", 22},       {"#QSS:", 21},     {"+CREG:", 5},     {"+CGACT:", 19},
    {"+CGATT:", 20},   {"^SRVST:", 9},      {"^SIMST:", 7},    {"+QSIMSTAT:", 8}, {"IMEI:", 11},
    {"IMEI :", 11},    {"#IMEISV:", 23},    {"#CGSN:", 4},     {"^ICCID:", 13},   {"^SYSINFOEX:", 16},
    {"^NDISSTAT", 17}, {"#RNDIS:", 24},     {"+CPIN:", 12},    {"^DHCP:", 26},    {"#RNDISC:", 25},
    {"#NCM:", 27},     {"+CGCONTRDP:", 30}, {"+CGDCONT:", 29}, {"#USBCFG:", 28},  {"+QNWINFO:", 31},
};

// The module's echo of an IMEI request; its answer follows on the next line.
constexpr std::string_view kImeiEchoes[] = {"AT+CGSN", "AT+GSN"};

int ReplyTypeOf(std::string_view line) {
    for (const ReplyPrefix& reply : kReplies) {
        if (line.starts_with(reply.prefix)) {
            return reply.replyType;
        }
    }
    // No table entry uses 0, so it can stand for no match.
    return 0;
}

bool IsImeiEcho(std::string_view line) {
    return std::any_of(std::begin(kImeiEchoes), std::end(kImeiEchoes),
                       [&](std::string_view echo) { return line.starts_with(echo); });
}

}  // namespace

CAtParser::CAtParser(int devt, int tag) : CParser(devt, kBufferSize), _tag(tag) {}

int CAtParser::PutData(const char* data, int length) {
    if (data == nullptr || length < 1) {
        return -1;
    }
    if (const auto shown = PassLine(std::string_view(data, static_cast<size_t>(length)))) {
        RTK_LOGD("[ATMSG]: %s", shown->c_str());
    }
    for (int i = 0; i < length; ++i) {
        Take(data[i]);
    }
    return 0;
}

void CAtParser::Take(char byte) {
    // Dropped wherever it stands, so CR LF and plain LF endings give the same text.
    if (byte == '\r') {
        return;
    }
    if (_state == State::kSkipping) {
        if (byte == '\n') {
            _state = State::kLines;
        }
        return;
    }
    if (byte == '\n') {
        if (_tail > 0) {
            CompleteLine();
        }
        return;
    }
    // Tested before storing: a line of exactly kLineCapacity bytes still passes, as its line feed
    // is handled above; one more byte drops the whole line.
    if (_tail == kLineCapacity) {
        if (LinePasses()) {
            RTK_LOGW("AT reply line longer than %d bytes dropped", kLineCapacity);
        }
        ResetLine();
        // Must follow ResetLine, which sets kLines; otherwise the remainder of the overlong line
        // would be taken for a new line.
        _state = State::kSkipping;
        return;
    }
    _workBuf[static_cast<size_t>(_tail++)] = byte;
}

void CAtParser::CompleteLine() {
    const std::string_view line(_workBuf.data(), static_cast<size_t>(_tail));
    if (const int replyType = ReplyTypeOf(line)) {
        Queue(line, replyType);
    } else if (_state == State::kImeiFollows) {
        Queue(line, kImeiReplyType);
    } else if (IsImeiEcho(line) && _tail < kLineCapacity) {
        // Kept: the next line is appended behind a colon.
        _workBuf[static_cast<size_t>(_tail++)] = ':';
        _state = State::kImeiFollows;
        return;
    }
    ResetLine();
}

void CAtParser::Queue(std::string_view line, int replyType) {
    PushMsg(std::make_shared<CAtMsg>(line.data(), static_cast<int>(line.size()), replyType, _devt, _tag));
}

void CAtParser::ResetLine() {
    std::memset(_workBuf.data(), 0, static_cast<size_t>(_tail));
    _tail = 0;
    _state = State::kLines;
}
