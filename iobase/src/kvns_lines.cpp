// Text lines cut by the stream parser, classified by their first byte and the
// parser's device type. Keyword searches look only inside the line.
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "iobase/cmd_msg.h"
#include "iobase/cutil_text.h"
#include "iobase/data_msg.h"
#include "iobase/kvns_parser.h"
#include "iobase/nmea_msg.h"
#include "iobase/rtk_types.h"
#include "iobase/text_msg.h"
#include "logging/logger_helper.h"

namespace {

constexpr int kGnssWriteSubId = 1;

bool Contains(const char* line, int length, std::string_view word) {
    return std::string_view(line, static_cast<size_t>(length)).find(word) != std::string_view::npos;
}

bool IsBaseInfoPeer(int devt) {
    return devt == DEVT_RADIO || devt == DEVT_MODEM || devt == DEVT_BLUE || devt == DEVT_WIFI;
}

// Whether a command line holds more than line ends and blanks: the empty
// text between two lines framed as the field book frames them (CR LF, the
// line, CR LF) is no command.
bool HoldsText(const char* line, int length) {
    constexpr std::string_view kNoText(" \r\n\0", 4);
    return std::string_view(line, static_cast<size_t>(length)).find_first_not_of(kNoText) != std::string_view::npos;
}

}  // namespace

void CKvnsParser::ClassifyLine(const char* line, int length, bool fromExtractor) {
    if (length < 1) {
        return;
    }
    if (_devt == DEVT_GNSS && Contains(line, length, "DiffAge")) {
        PushMsg(std::make_shared<CTextMsg>(line, length, _devt, 0));
    }
    switch (line[0]) {
        case '$':
            ClassifyDollarLine(line, length);
            break;
        case '#':
        case '<':
            ClassifyReplyLine(line, length, fromExtractor);
            break;
        default:
            ClassifyCommandLine(line, length, fromExtractor);
            break;
    }
}

// NMEA sentences of the board; "TOP"/"BOTTOM" lines for the board from the
// external serial input; base information over the radio.
void CKvnsParser::ClassifyDollarLine(const char* line, int length) {
    const int devt = _devt;
    switch (devt) {
        case DEVT_GNSS:
            PushMsg(std::make_shared<CNmeaMsg>(line, length, devt));
            break;
        case DEVT_EXUART:
            if (Contains(line, length, "TOP") || Contains(line, length, "BOTTOM")) {
                PushMsg(std::make_shared<CCmdMsg>(CMD_GNSS_WRITE, kGnssWriteSubId, line, length, devt, 0));
            }
            break;
        case DEVT_RADIO:
            if (const auto shown = FramePassLine(std::string_view(line, static_cast<size_t>(length)))) {
                RTK_LOGD("Receive Radio Data:%s", shown->c_str());
            }
            if (Contains(line, length, "basebub")) {
                PushMsg(std::make_shared<CDataMsg>(line, length, DATA_TYPE_BASEINFO, devt, 0));
            }
            break;
        default:
            break;
    }
}

// Board replies on the GNSS port; base information from the peers that relay it.
void CKvnsParser::ClassifyReplyLine(const char* line, int length, bool fromExtractor) {
    const int devt = _devt;
    if (devt == DEVT_GNSS) {
        PushMsg(std::make_shared<CTextMsg>(line, length, devt, 0));
        return;
    }
    const bool baseInfo = Contains(line, length, "basebub") || (!fromExtractor && Contains(line, length, "baseinfo"));
    if (IsBaseInfoPeer(devt) && baseInfo) {
        if (const auto shown = FramePassLine(std::string_view(line, static_cast<size_t>(length)))) {
            RTK_LOGE("Get Basebub: %s   Len:%d ", shown->c_str(), length);
        }
        PushMsg(std::make_shared<CDataMsg>(line, length, DATA_TYPE_BASEINFO, devt, 0));
    }
}

// Field-book command lines, whole: a line holding bytes that are no
// printable text is the command's to refuse (a value cut at its first such
// byte and stored would be a wrong value).
void CKvnsParser::ClassifyCommandLine(const char* line, int length, bool fromExtractor) {
    const int devt = _devt;
    // A line for every command line, as the command's own lines are: not
    // within the budget of what the peer sends.
    if (!fromExtractor && DataLines()->On()) {
        RTK_LOGT("CKvnsParser::addChar. n: %d, _devt: %d", length, devt);
    }
    const bool client = devt == DEVT_BLUE || (!fromExtractor && devt == DEVT_WIFI);
    if (client && HoldsText(line, length)) {
        PushMsg(std::make_shared<CCmdMsg>(CMD_TEXT, CMD_TEXT_LINE, line, length, devt, 0));
    }
}

// A field book's line that held bytes of a frame that failed, or lay within
// them, never runs: what of it is the command and what the frame's cannot
// be told. It is refused, named by its text behind the last byte that is no
// printable text (a NUL among them), where the field book's command would
// be; a line of frame bytes alone is no line.
void CKvnsParser::ClassifyDamagedLine(std::string_view line) {
    const auto isText = [](char c) { return c != '\0' && CUtilText::IsStringChar(c); };
    const auto printable = std::find_if_not(line.rbegin(), line.rend(), isText).base();
    const std::string_view text = line.substr(static_cast<size_t>(printable - line.begin()));
    if (HoldsText(text.data(), static_cast<int>(text.size()))) {
        PushMsg(std::make_shared<CCmdMsg>(CMD_TEXT, CMD_TEXT_DAMAGED, text.data(), static_cast<int>(text.size()),
                                          static_cast<int>(_devt), 0));
    }
}

void CKvnsParser::OnNmeaGot(const char* frame, unsigned int length) {
    if (frame == nullptr || length == 0) {
        return;
    }
    const std::string line(frame, length);  // NUL-terminated for the log lines
    NewFrame();
    ClassifyLine(line.c_str(), static_cast<int>(line.size()), true);
}
