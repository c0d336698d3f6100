#include "fieldbook_oracle.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "iobase/cmd_msg.h"
#include "iobase/data_msg.h"
#include "iobase/fieldbook_words.h"
#include "iobase/frame_msg.h"
#include "iobase/kvns_parser.h"
#include "iobase/link_quiet.h"

namespace fieldbook {

std::unique_ptr<CKvnsParser> MakeFieldBookParser(int devt) { return std::make_unique<CKvnsParser>(devt); }

namespace {

using Clock = LinkQuietTimer::Clock;

// The channel tells the parser when no byte came for this long.
constexpr double kQuietSeconds = 0.4;
// After the session the link stays quiet: calls enough for any wait.
constexpr int kQuietForever = 100;
// How much of a long line or frame a listing shows.
constexpr size_t kShownText = 120;
constexpr size_t kShownBytes = 40;

Message ReadMessage(const CMsg& msg) {
    switch (msg.MsgType()) {
        case MSG_TYPE_CMD: {
            const auto& cmd = static_cast<const CCmdMsg&>(msg);
            const Cmd_t* record = cmd.GetCmd();
            return {"CMD" + std::to_string(cmd.CmdId()) + "." + std::to_string(cmd.SubId()),
                    record ? Bytes(record->payload, static_cast<size_t>(record->size)) : Bytes()};
        }
        case MSG_TYPE_DATA: {
            const auto& data = static_cast<const CDataMsg&>(msg);
            return {"DATA" + std::to_string(data._dataType), Bytes(data.GetBuff(), static_cast<size_t>(data.Size()))};
        }
        case MSG_TYPE_KORVAN:
        case MSG_TYPE_LOGB:
        case MSG_TYPE_UNCB: {
            const auto& frame = static_cast<const CFrameMsg&>(msg);
            const char* kind = msg.MsgType() == MSG_TYPE_KORVAN ? "KORVAN"
                               : msg.MsgType() == MSG_TYPE_LOGB ? "LOGB"
                                                                : "UNCB";
            return {kind, Bytes(frame.GetBuff(), static_cast<size_t>(frame.Size()))};
        }
        default:
            return {"OTHER" + std::to_string(msg.MsgType()), {}};
    }
}

void Drain(CKvnsParser& parser, std::vector<Message>& messages) {
    while (const auto msg = parser.GetMsg()) {
        messages.push_back(ReadMessage(*msg));
    }
}

Clock::duration Duration(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The channel's timer told of the link's quiet until `next` (the next
// write), at most `most` times.
void ServeUntil(LinkQuietTimer& timer, CKvnsParser& parser, Clock::time_point next, int most) {
    for (int i = 0; i < most && timer.Due() < next; ++i) {
        timer.Serve(parser, timer.Due());
    }
}

bool IsFrameMessage(const Message& m) {
    return m.kind.starts_with("DATA") || m.kind == "KORVAN" || m.kind == "LOGB" || m.kind == "UNCB";
}

std::string_view Trimmed(std::string_view text) {
    const size_t begin = text.find_first_not_of(" \r\n");
    return begin == std::string_view::npos ? std::string_view()
                                           : text.substr(begin, text.find_last_not_of(" \r\n") + 1 - begin);
}

// Whether the line's first word is a keyword of the protocol's commands.
bool StartsWithCommandWord(std::string_view line) {
    const std::string_view text = Trimmed(line);
    return IsCommandWord(text.substr(0, text.find(' ')));
}

std::string Escaped(std::string_view text) {
    std::string shown = "\"";
    for (const char c : text.substr(0, kShownText)) {
        if (c == '\r') {
            shown += "\\r";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '"' || c == '\\') {
            shown += std::string("\\") + c;
        } else if (static_cast<uint8_t>(c) < 0x20 || static_cast<uint8_t>(c) >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<uint8_t>(c));
            shown += hex;
        } else {
            shown += c;
        }
    }
    shown += "\"";
    return text.size() > kShownText ? shown + "... (" + std::to_string(text.size()) + " bytes)" : shown;
}

std::string Hex(std::string_view bytes) {
    std::string shown = '[' + std::to_string(bytes.size()) + ']';
    for (const char c : bytes.substr(0, kShownBytes)) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", static_cast<uint8_t>(c));
        shown += hex;
    }
    return bytes.size() > kShownBytes ? shown + " ..." : shown;
}

std::string Shown(const Message& m) {
    return m.kind + " " + (m.kind.starts_with("CMD") ? Escaped(m.bytes) : Hex(m.bytes));
}

// What the parser made of one session, message by message.
class Judgement {
public:
    Judgement(const Session& session, std::vector<std::string>* findings)
        : _s(session),
          _findings(findings),
          _served(session.lines.size()),
          _refused(session.lines.size()),
          _found(session.frames.size()) {
        for (size_t i = 0; i < _s.lines.size(); ++i) {
            _byText[_s.lines[i].text].push_back(i);
            _byName[Trimmed(_s.lines[i].text)].push_back(i);
        }
    }

    Counts Judge(const Fed& fed) {
        CountInputs();
        for (const Message& m : fed.messages) {
            if (m.kind == "CMD8.0") {
                Command(m);
            } else if (m.kind == "CMD8.2") {
                Refusal(m);
            } else if (IsFrameMessage(m)) {
                FrameMessage(m);
            } else {
                Fault(kOtherMessages, "a message of no kind a field book's link makes: " + Shown(m));
            }
        }
        JudgeLines();
        JudgeFrames();
        if (fed.stillWaiting) {
            Fault(kStillWaiting, "the parser still waits for a frame long after the link went quiet");
        }
        return _c;
    }

private:
    void Fault(Count count, const std::string& finding) {
        ++_c[count];
        if (_findings != nullptr) {
            _findings->push_back(finding);
        }
    }

    void CountInputs() {
        _c[kSessions] = 1;
        _c[kLines] = _s.lines.size();
        _c[kLinesThatMustBeServed] = static_cast<size_t>(std::ranges::count_if(_s.lines, &Line::mustServe));
        _c[kWholeFrames] = _s.frames.size();
        _c[kTornFrames] = static_cast<size_t>(std::ranges::count_if(_s.frames, &Frame::torn));
        _c[kJoinedTails] = _s.joined.size();
        _c[kDamagedFrames] = _s.DamagedTornOrJoined() - _c[kTornFrames] - _c[kJoinedTails];
    }

    std::string LineName(size_t i) const {
        return "line " + std::to_string(i) + " (unit " + std::to_string(_s.lines[i].unit) + ") " +
               Escaped(_s.lines[i].text);
    }

    // The line the answer belongs to: the first of those it names not yet
    // answered, else the first it names; npos when it names none.
    size_t Answered(const std::vector<size_t>* named) const {
        if (named == nullptr) {
            return std::string::npos;
        }
        const auto open = std::ranges::find_if(*named, [&](size_t i) { return _served[i] + _refused[i] == 0; });
        return open != named->end() ? *open : named->front();
    }

    template <class Map>
    const std::vector<size_t>* Named(const Map& map, std::string_view key) const {
        const auto found = map.find(key);
        return found == map.end() ? nullptr : &found->second;
    }

    // A line whose text the bytes hold with others beside it.
    bool HoldsALine(std::string_view bytes, bool trimmed) const {
        return std::ranges::any_of(_s.lines, [&](const Line& line) {
            const std::string_view text = trimmed ? Trimmed(line.text) : std::string_view(line.text);
            return bytes.size() > text.size() && bytes.find(text) != std::string_view::npos;
        });
    }

    void Command(const Message& m) {
        const size_t line = Answered(Named(_byText, m.bytes));
        if (line != std::string::npos) {
            ++_served[line];
            return;
        }
        // A keyword the command does not know runs nothing: it is answered
        // "NG Unsupported.", an answer to a line never sent.
        if (!StartsWithCommandWord(m.bytes)) {
            Fault(kAnswersToLinesNeverSent, "served as no command, but no line sent: " + Shown(m));
            return;
        }
        Fault(kFrameBytesRunAsCommand, "served, but no line sent: " + Shown(m));
        if (HoldsALine(m.bytes, false)) {
            ++_c[kGluedToALine];
        } else if (std::ranges::any_of(_s.lines, [&](const Line& l) { return l.text.find(m.bytes) != Bytes::npos; })) {
            ++_c[kPieceOfALine];
        }
    }

    void Refusal(const Message& m) {
        const size_t line = Answered(Named(_byName, Trimmed(m.bytes)));
        if (line != std::string::npos) {
            ++_refused[line];
            return;
        }
        Fault(kAnswersToLinesNeverSent, "refused, but names no line sent: " + Shown(m));
        if (HoldsALine(Trimmed(m.bytes), true)) {
            ++_c[kRefusalsNamingAGluedLine];
        }
    }

    bool IsFrame(const Frame& f, const Message& m) const {
        return m.kind == f.kind && m.bytes.size() == f.end - f.begin &&
               std::memcmp(m.bytes.data(), _s.bytes.data() + f.begin, m.bytes.size()) == 0;
    }

    std::string FrameName(size_t j) const {
        const Frame& f = _s.frames[j];
        return "frame " + std::to_string(j) + " (unit " + std::to_string(f.unit) + ", " + Name(_s.units[f.unit].kind) +
               (f.torn ? ", torn" : "") + ") " + Hex(std::string_view(_s.bytes).substr(f.begin, f.end - f.begin));
    }

    // Whole frames are matched in order; one found again, or found behind
    // a later one, is counted as such; any other is no frame sent.
    void FrameMessage(const Message& m) {
        for (size_t j = _cursor; j < _s.frames.size(); ++j) {
            if (!_found[j] && IsFrame(_s.frames[j], m)) {
                _found[j] = true;
                _cursor = j + 1;
                return;
            }
        }
        for (size_t j = 0; j < _cursor; ++j) {
            if (IsFrame(_s.frames[j], m)) {
                Fault(_found[j] ? kFramesTwice : kFramesOutOfOrder,
                      (_found[j] ? "passed twice: " : "passed out of order: ") + FrameName(j));
                _found[j] = true;
                return;
            }
        }
        FalseFrame(m);
    }

    void FalseFrame(const Message& m) {
        const size_t at = m.bytes.empty() ? Bytes::npos : _s.bytes.find(m.bytes);
        if (at == Bytes::npos) {
            Fault(kFalseFrames, "no whole frame sent, and no bytes of the session: " + Shown(m));
            return;
        }
        const size_t end = at + m.bytes.size();
        const std::string where = " at bytes " + std::to_string(at) + "-" + std::to_string(end);
        if (std::any_of(_s.lineByte.begin() + static_cast<ptrdiff_t>(at),
                        _s.lineByte.begin() + static_cast<ptrdiff_t>(end), [](uint8_t b) { return b != 0; })) {
            Fault(kLineBytesToTheBoard, "holds bytes of a line:" + where + " " + Shown(m));
        }
        const bool atAJoin = m.kind == "DATA1" && std::ranges::any_of(_s.joined, [&](const JoinedTail& t) {
                                 return t.rtcm2 && at < t.end && end > t.begin;
                             });
        if (atAJoin) {
            _falseLocks.emplace_back(at, end);
            Fault(kFalseLocks, "false lock at a join:" + where + " " + Shown(m));
        } else {
            Fault(kFalseFrames, "no whole frame sent:" + where + " " + Shown(m));
        }
    }

    void JudgeLines() {
        for (size_t i = 0; i < _s.lines.size(); ++i) {
            const int answers = _served[i] + _refused[i];
            if (answers == 0) {
                Fault(kLinesUnanswered, "unanswered: " + LineName(i));
            } else if (answers > 1) {
                Fault(kLinesAnsweredTwice, "answered " + std::to_string(answers) + " times: " + LineName(i));
            }
            if (_refused[i] > 0 && _s.lines[i].mustServe) {
                Fault(kLinesRefusedThatMustBeServed, "refused, but must be served: " + LineName(i));
            } else if (_refused[i] > 0) {
                ++_c[kLinesRefusedBehindDamage];
            }
        }
    }

    Count Missed(const Frame& f) const {
        if (f.torn) {
            return kMissedTorn;
        }
        switch (_s.units[f.unit].kind) {
            case UnitKind::kRtcm3:
                return kMissedRtcm3;
            case UnitKind::kCmr:
                return kMissedCmr;
            case UnitKind::kKorvan:
                return kMissedKorvan;
            default:
                return kMissedRtcm2;
        }
    }

    void JudgeFrames() {
        for (size_t j = 0; j < _s.frames.size(); ++j) {
            if (_found[j]) {
                continue;
            }
            const Frame& f = _s.frames[j];
            const bool behindFalseLock = std::ranges::any_of(
                _falseLocks, [&](const auto& lock) { return lock.first < f.end && lock.second > f.begin; });
            Fault(behindFalseLock ? kRtcm2LostToAFalseLock : Missed(f), "missed: " + FrameName(j));
        }
    }

    const Session& _s;
    std::vector<std::string>* _findings;
    Counts _c;
    std::unordered_map<std::string_view, std::vector<size_t>> _byText;
    std::unordered_map<std::string_view, std::vector<size_t>> _byName;
    std::vector<int> _served;
    std::vector<int> _refused;
    std::vector<bool> _found;
    size_t _cursor = 0;
    std::vector<std::pair<size_t, size_t>> _falseLocks;
};

// The counts the goal wants zero.
constexpr Count kMustBeZero[] = {kFrameBytesRunAsCommand,
                                 kLinesUnanswered,
                                 kLinesAnsweredTwice,
                                 kLinesRefusedThatMustBeServed,
                                 kMissedRtcm3,
                                 kMissedCmr,
                                 kMissedKorvan,
                                 kMissedRtcm2,
                                 kMissedTorn,
                                 kFramesTwice,
                                 kFramesOutOfOrder,
                                 kLineBytesToTheBoard};
// At most one answer to a line never sent for so many damaged, torn or
// joined frames.
constexpr size_t kFramesPerStrayAnswer = 10;

size_t DamagedTornOrJoined(const Counts& c) { return c[kDamagedFrames] + c[kTornFrames] + c[kJoinedTails]; }

}  // namespace

Fed Feed(const Session& session) {
    const auto parser = MakeFieldBookParser(session.devt);
    LinkQuietTimer timer(Duration(kQuietSeconds));
    Fed fed;
    Clock::time_point now{};
    size_t at = 0;
    for (const Write& write : session.writes) {
        parser->PutData(session.bytes.data() + at, static_cast<int>(write.end - at));
        at = write.end;
        timer.BytesGiven(*parser, now);
        if (&write == &session.writes.back()) {
            ServeUntil(timer, *parser, Clock::time_point::max(), kQuietForever);
        } else {
            const Clock::time_point next = now + Duration(write.gap);
            ServeUntil(timer, *parser, next, std::numeric_limits<int>::max());
            now = next;
        }
    }
    fed.stillWaiting = timer.Due() != Clock::time_point::max();
    // The queue keeps the order in which the messages were made, whenever
    // the channel takes them.
    Drain(*parser, fed.messages);
    return fed;
}

const char* Describe(Count count) {
    static constexpr const char* kNames[kCounts] = {
        "sessions",
        "lines",
        "  that must be served",
        "whole frames",
        "  torn by a pause",
        "damaged frames (cut, bits, length, lead)",
        "joined tails",
        "(a) frame bytes dispatched as a command",
        "  a line's text with other bytes glued on",
        "  a piece of a line",
        "(a) answers to lines never sent",
        "  naming a line with other bytes glued on",
        "(b) lines unanswered",
        "(b) lines answered twice",
        "(b) lines refused that must be served",
        "    lines refused behind damage (allowed)",
        "(c) whole RTCM 3 frames missed",
        "(c) whole CMR packets missed",
        "(c) whole AA 44 CC frames missed",
        "(c) whole RTCM 2 messages missed",
        "(c) torn frames missed",
        "(c) frames passed twice",
        "(c) frames passed out of order",
        "    false frames",
        "    false locks at an RTCM 2 join",
        "    RTCM 2 messages lost to a false lock",
        "(d) frame messages holding a line's byte",
        "    parser still waiting long after the link went quiet",
        "    other messages",
    };
    return kNames[count];
}

Counts& Counts::operator+=(const Counts& other) {
    for (int i = 0; i < kCounts; ++i) {
        n[static_cast<size_t>(i)] += other.n[static_cast<size_t>(i)];
    }
    return *this;
}

bool Counts::Offends() const {
    return std::ranges::any_of(kMustBeZero, [&](Count c) { return n[c] > 0; });
}

Counts Judge(const Session& session, const Fed& fed, std::vector<std::string>* findings) {
    return Judgement(session, findings).Judge(fed);
}

void Tally::Add(const Session& session, const Counts& counts) {
    _byKind[static_cast<size_t>(session.Kind())] += counts;
}

Counts Tally::Total() const {
    Counts total;
    for (const Counts& c : _byKind) {
        total += c;
    }
    return total;
}

std::string Tally::Table() const {
    static constexpr const char* kHeads[kSessionKinds] = {"one write", "+ quiet", "pieces",
                                                          "+ quiet",   "bytes",   "+ quiet"};
    std::string table;
    char cell[64];
    std::snprintf(cell, sizeof cell, "%-56s", "(+ quiet: the link goes quiet between writes at random)");
    table += cell;
    for (const char* head : kHeads) {
        std::snprintf(cell, sizeof cell, "%10s", head);
        table += cell;
    }
    table += "     total\n";
    const Counts total = Total();
    for (int i = 0; i < kCounts; ++i) {
        const auto count = static_cast<Count>(i);
        std::snprintf(cell, sizeof cell, "%-56s", Describe(count));
        table += cell;
        for (const Counts& c : _byKind) {
            std::snprintf(cell, sizeof cell, "%10zu", c[count]);
            table += cell;
        }
        std::snprintf(cell, sizeof cell, "%10zu\n", total[count]);
        table += cell;
    }
    return table;
}

std::vector<std::string> Tally::GoalMisses() const {
    std::vector<std::string> misses;
    const Counts total = Total();
    for (const Count c : kMustBeZero) {
        if (total[c] > 0) {
            misses.push_back(std::to_string(total[c]) + " " + std::string(Trimmed(Describe(c))));
        }
    }
    for (int kind = 0; kind < kSessionKinds; ++kind) {
        const Counts& c = _byKind[static_cast<size_t>(kind)];
        if (c[kAnswersToLinesNeverSent] * kFramesPerStrayAnswer > DamagedTornOrJoined(c)) {
            misses.push_back(std::to_string(c[kAnswersToLinesNeverSent]) + " answers to lines never sent for " +
                             std::to_string(DamagedTornOrJoined(c)) + " damaged, torn or joined frames in " +
                             KindName(kind));
        }
    }
    return misses;
}

std::string Show(const Session& session, const Fed& fed, const std::vector<std::string>& findings) {
    char head[160];
    std::snprintf(head, sizeof head, "session of seed 0x%016llx on device type %d, %s: %zu bytes in %zu writes\n",
                  static_cast<unsigned long long>(session.seed), session.devt, KindName(session.Kind()).c_str(),
                  session.bytes.size(), session.writes.size());
    std::string shown = head;
    for (size_t u = 0; u < session.units.size(); ++u) {
        const Unit& unit = session.units[u];
        const std::string_view bytes = std::string_view(session.bytes).substr(unit.begin, unit.end - unit.begin);
        shown += "  unit " + std::to_string(u) + " at " + std::to_string(unit.begin) + ": " + Name(unit.kind) +
                 (unit.kind == UnitKind::kLine ? "" : std::string(" ") + Name(unit.fate)) +
                 (unit.detail.empty() ? "" : " (" + unit.detail + ")") + " " +
                 (unit.kind == UnitKind::kLine ? Escaped(bytes) : Hex(bytes)) + "\n";
    }
    std::string pauses;
    for (const Write& write : session.writes) {
        if (write.gap > 0) {
            char pause[48];
            std::snprintf(pause, sizeof pause, " %.2f s after byte %zu;", write.gap, write.end);
            pauses += pause;
        }
    }
    shown += "  pauses:" + (pauses.empty() ? std::string(" none") : pauses) + "\n  messages:\n";
    for (const Message& m : fed.messages) {
        shown += "    " + Shown(m) + "\n";
    }
    shown += "  findings:\n";
    for (const std::string& finding : findings) {
        shown += "    " + finding + "\n";
    }
    return shown;
}

std::string Campaign::Summary() const {
    std::string summary;
    for (const std::string& miss : tally.GoalMisses()) {
        summary += "goal missed: " + miss + "\n";
    }
    return summary + tally.Table();
}

Campaign RunSessions(const SessionMaker& maker, const std::vector<int>& devts, size_t count, uint64_t seed,
                     size_t shown) {
    Campaign campaign;
    std::vector<std::string> stray;
    for (const int devt : devts) {
        for (size_t i = 0; i < count; ++i) {
            const Session session = maker.Make(devt, SessionSeed(seed, static_cast<uint64_t>(devt) << 32 | i));
            const Fed fed = Feed(session);
            std::vector<std::string> findings;
            const Counts counts = Judge(session, fed, &findings);
            campaign.tally.Add(session, counts);
            campaign.bytes += session.bytes.size();
            if (counts.Offends() && campaign.shown.size() < shown) {
                campaign.shown.push_back(Show(session, fed, findings));
            } else if (counts[kAnswersToLinesNeverSent] > 0 && stray.size() < shown) {
                stray.push_back(Show(session, fed, findings));
            }
        }
    }
    if (campaign.shown.empty()) {
        campaign.shown = std::move(stray);
    }
    return campaign;
}

}  // namespace fieldbook
