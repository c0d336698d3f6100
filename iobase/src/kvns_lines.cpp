// Text lines cut by the stream parser, classified by their first byte and the
// parser's device type. Keyword searches look only inside the line.
#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "fieldbook_pieces.h"
#include "kvns_claims.h"
#include "iobase/cmd_msg.h"
#include "iobase/cutil_text.h"
#include "iobase/data_msg.h"
#include "iobase/fieldbook_words.h"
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
    return std::any_of(line, line + length, [](char c) { return c != ' ' && c != '\r' && c != '\n' && c != '\0'; });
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

// A field book's piece at its line feed: the line it holds (the app's, or
// its command written right behind frame bytes) goes on, frame bytes alone
// are dropped and told. A piece of line ends and blanks alone (the app's
// CR LF in front of its line) tells nothing.
void CKvnsParser::JudgePiece(std::string_view piece) {
    if (!HoldsText(piece.data(), static_cast<int>(piece.size()))) {
        return;
    }
    const uint64_t from = _input.FrameAt();
    _claims->ReachOf(from, piece, _steps);
    std::array<size_t, ClaimedBytes::kMost + TornFrames::kMost> ends;
    bool withinClaim = false;
    size_t count = _claims->EndsWithin(from, from + piece.size(), ends, withinClaim);
    if (_torn && !_torn->Empty()) {
        for (const uint64_t end : _torn->ClaimedEnds()) {
            if (end > from && end < from + piece.size()) {
                ends[count++] = static_cast<size_t>(end - from);
            }
        }
        std::sort(ends.begin(), ends.begin() + static_cast<std::ptrdiff_t>(count));
    }
    withinClaim = withinClaim || (_torn && !_torn->Empty() && _torn->WithinClaimed(from));
    const fieldbook::Verdict verdict =
        fieldbook::Judge(piece, {_pieceStartsLine, !_pieceNotTyped, withinClaim, std::span(ends.data(), count)});
    _steps += verdict.steps;
    if (count > 0) {
        NoteLengthsHeld(piece, std::span(ends.data(), count), verdict);
    }
    if (verdict.kind != fieldbook::Verdict::Kind::kNone) {
        PassLine(verdict.text, from + verdict.at, verdict.kind == fieldbook::Verdict::Kind::kGlued);
        return;
    }
    // Told at the first, second, fourth... of them: a stream of such pieces
    // costs the log's budget next to nothing.
    ++_droppedPieces;
    if ((_droppedPieces & (_droppedPieces - 1)) == 0 && FrameLinePasses()) {
        RTK_LOGD("[DAMAGED]<dev-%d> %zu bytes that are no frame and no command line: dropped (%zu so far)",
                 static_cast<int>(_devt), piece.size(), _droppedPieces);
    }
}

// Where the piece holds an outer candidate's claimed end, and the app's line
// (beginning with a word, as its lines do) or its line end begins right
// there, that candidate's length held.
void CKvnsParser::NoteLengthsHeld(std::string_view piece, std::span<const size_t> ends,
                                  const fieldbook::Verdict& verdict) {
    const uint64_t from = _input.FrameAt();
    for (const size_t end : ends) {
        const bool lineThere = verdict.kind == fieldbook::Verdict::Kind::kLine && verdict.at >= end &&
                               piece.find_first_not_of("\r ", end) == verdict.at &&
                               fieldbook::IsWordLetter(piece[verdict.at]);
        const bool lineEndThere = piece.find_first_not_of("\r ", end) == piece.size() - 1;
        if (!(lineThere || lineEndThere)) {
            continue;
        }
        // The frames kept within it were false starts among its bytes; one
        // kept from its own lead byte waits for its check all the same.
        if (const auto held = _claims->Held(from + end); held && _torn) {
            _torn->ForgetWithin({held->begin + 1, held->end});
        }
    }
}

// A line written right behind frame bytes, or within the bytes a failed
// frame claimed, is refused; one within a kept frame's bytes waits for its
// check, and the lines behind it with it.
void CKvnsParser::PassLine(std::string_view text, uint64_t at, bool glued) {
    const bool refused = glued || _claims->Refuses(at);
    const bool waits = _torn && _torn->Holds(at);
    if (!waits && _waiting->Empty()) {
        EmitLine(text, refused);
        return;
    }
    _waiting->Add(text, at, refused ? WaitingLines::Verdict::kRefuse : WaitingLines::Verdict::kServe, waits);
    ReleaseLines();
}

void CKvnsParser::EmitLine(std::string_view text, bool refused) {
    if (refused) {
        PushMsg(std::make_shared<CCmdMsg>(CMD_TEXT, CMD_TEXT_DAMAGED, text.data(), static_cast<int>(text.size()),
                                          static_cast<int>(_devt), 0));
    } else {
        ClassifyLine(text.data(), static_cast<int>(text.size()), false);
    }
}

void CKvnsParser::ReleaseLines() {
    _waiting->Release([this](uint64_t at) { return _torn && _torn->Holds(at); },
                      [this](const WaitingLines::Line& line) {
                          NewFrame();
                          EmitLine(line.text, line.verdict == WaitingLines::Verdict::kRefuse);
                      });
}

void CKvnsParser::RefuseLinesIn(std::string_view text, uint64_t at, uint64_t answeredTo) {
    for (size_t begin = answeredTo > at ? std::min<size_t>(answeredTo - at, text.size()) : 0; begin < text.size();) {
        const size_t end = std::min(text.find('\n', begin), text.size() - 1) + 1;
        const std::string_view line = text.substr(begin, end - begin);
        if (HoldsText(line.data(), static_cast<int>(line.size()))) {
            const size_t lead = line.find_first_not_of("\r ");
            _waiting->Add(line.substr(lead), at + begin + lead, WaitingLines::Verdict::kRefuse, false);
        }
        begin = end;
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
