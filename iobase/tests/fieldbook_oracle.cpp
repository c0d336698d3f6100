/*
 * Replays a generated session into a CKvnsParser on a simulated clock and checks the parser's
 * messages against the lines and frames the session is known to hold. Feed turns a session's
 * writes into a Fed: the messages taken, the times of early cut-offs and whether the parser still
 * waits. Judge matches those messages to the session in order of arrival, then counts what was
 * left unanswered or missed, so the message pass has to come before the line and frame passes.
 * RunSessions repeats this for each device type, adds the counts to a Tally by session kind and
 * keeps listings of a few sessions. Both the counts and their descriptions are indexed by Count,
 * so the tables here have to follow the order of that enum.
 */
#include "fieldbook_oracle.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "fieldbook_truth.h"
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

// After the session the link stays quiet: calls enough for any wait.
constexpr int kQuietForever = 100;
// How much of a long line or frame a listing shows.
constexpr size_t kShownText = 120;
constexpr size_t kShownBytes = 40;

// Flattens a parser message into a kind string and a copy of its bytes, so the judging needs no
// message classes. The strings are compared literally further down: command 8 with sub-id 0
// becomes "CMD8.0" and data type 1 becomes "DATA1". A change of spelling here has to be made in
// Judge, IsFrameMessage, FalseFrame and Missed as well.
Message ReadMessage(const CMsg& msg) {
    switch (msg.MsgType()) {
        case MSG_TYPE_CMD: {
            const auto& cmd = static_cast<const CCmdMsg&>(msg);
            const Cmd_t* record = cmd.GetCmd();
            // A command without a record gets empty bytes, so the judging sees it as a message
            // with an empty payload.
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
            // A type without a case keeps its number in the name and loses its bytes. Judge then
            // counts it among the other messages.
            return {"OTHER" + std::to_string(msg.MsgType()), {}};
    }
}

void Drain(CKvnsParser& parser, std::vector<Message>& messages) {
    while (const auto msg = parser.GetMsg()) {
        messages.push_back(ReadMessage(*msg));
    }
}

Clock::duration Duration(double seconds) {
    // The cast cuts fractions of a clock tick towards zero. The timer's wait and the cut-off test
    // both go through this conversion, so they compare equal for the same number of seconds.
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

double Seconds(Clock::time_point at) { return std::chrono::duration<double>(at.time_since_epoch()).count(); }

// A field book's link on a simulated clock from 0: the parser given each
// write at its time, the channel's quiet timer told of it and served
// whenever it falls due before the next.
class SimulatedLink {
public:
    explicit SimulatedLink(int devt) : _parser(MakeFieldBookParser(devt)), _timer(Duration(kQuietSeconds)) {}

    // The write's bytes now, and `gap` seconds before the next.
    void Write(std::string_view bytes, double gap, Fed& fed) {
        // The parser gets the bytes before the timer is told of them, and the timer is told before
        // the clock moves on. The due time therefore belongs to this write, and ServeUntil covers
        // the gap behind it.
        _parser->PutData(bytes.data(), static_cast<int>(bytes.size()));
        _lastBytes = _now;
        _timer.BytesGiven(*_parser, _now);
        _now += Duration(gap);
        ServeUntil(_now, std::numeric_limits<int>::max(), fed);
    }

    // The link stays quiet: the timer served as long as it falls due (a
    // bounded number of times), and what the parser queued taken.
    void End(Fed& fed) {
        // With the largest time point as limit, each due time that lies before it is served. The
        // same value from Due() stands for no wait at all, which ends the loop and is what the
        // next line tests.
        ServeUntil(Clock::time_point::max(), kQuietForever, fed);
        fed.stillWaiting = _timer.Due() != Clock::time_point::max();
        // The queue keeps the order in which the messages were made,
        // whenever the channel takes them.
        Drain(*_parser, fed.messages);
    }

private:
    // Serves the timer at each due time strictly before `next`, at most `most` times. A wait that
    // falls due at the very moment of the next write is left alone, so that write's bytes reach
    // the parser first.
    void ServeUntil(Clock::time_point next, int most, Fed& fed) {
        for (int i = 0; i < most && _timer.Due() < next; ++i) {
            const Clock::time_point due = _timer.Due();
            // A due time less than kQuietSeconds behind the last bytes did not come from a quiet
            // link, so it is noted as a cut-off for JudgeCutOffs. One exactly kQuietSeconds behind
            // is an ordinary quiet and is not noted.
            if (due - _lastBytes < Duration(kQuietSeconds)) {
                fed.cutOffs.push_back(Seconds(due));
            }
            // Served with the due time and not with _now, which Write has already moved to the
            // time of the next write.
            _timer.Serve(*_parser, due);
        }
    }

    std::unique_ptr<CKvnsParser> _parser;
    LinkQuietTimer _timer;
    // Starts at the clock's epoch, so Seconds() of a due time is the time since the session began,
    // the scale JudgeCutOffs compares with the frames' leadAt and lastAt.
    Clock::time_point _now{};
    Clock::time_point _lastBytes{};
};

bool IsFrameMessage(const Message& m) {
    return m.kind.starts_with("DATA") || m.kind == "KORVAN" || m.kind == "LOGB" || m.kind == "UNCB";
}

// Strips blanks, CR and LF from both ends; tabs stay. For " \r\nAB\r\n" begin is 3 and the last
// kept index is 4, so the length is 4 + 1 - 3 = 2. Text of nothing but these characters gives an
// empty view. The result points into the argument's characters, which have to outlive it.
std::string_view Trimmed(std::string_view text) {
    const size_t begin = text.find_first_not_of(" \r\n");
    return begin == std::string_view::npos ? std::string_view()
                                           : text.substr(begin, text.find_last_not_of(" \r\n") + 1 - begin);
}

// Whether the line's first word is a keyword of the protocol's commands.
bool StartsWithCommandWord(std::string_view line) {
    const std::string_view text = Trimmed(line);
    // Without a blank, find gives npos and substr takes the whole text, so a line of a single word
    // is tested too.
    return IsCommandWord(text.substr(0, text.find(' ')));
}

bool HoldsAControlByte(std::string_view line) {
    // A CR or LF inside the line counts, as Trimmed removes them at the ends alone. The cast keeps
    // bytes from 0x80 up out of the count: as a signed char they would be negative and pass the
    // test for less than 0x20.
    return std::ranges::any_of(Trimmed(line), [](char c) { return static_cast<uint8_t>(c) < 0x20 || c == 0x7F; });
}

// Quotes the text for a listing with unprintable bytes escaped, so a finding stays on one line.
// The limit applies to the source bytes, not to the escaped length: a text of 130 bytes shows its
// first 120 and ends in "... (130 bytes)".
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
            // Without the cast a negative char would be widened to an int and print as eight hex
            // digits instead of two.
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<uint8_t>(c));
            shown += hex;
        } else {
            shown += c;
        }
    }
    shown += "\"";
    return text.size() > kShownText ? shown + "... (" + std::to_string(text.size()) + " bytes)" : shown;
}

// Gives the full length in brackets and then the first bytes, so a shortened listing still tells
// the real size: the two bytes 0x01 0xff show as "[2] 01 ff".
std::string Hex(std::string_view bytes) {
    std::string shown = '[' + std::to_string(bytes.size()) + ']';
    for (const char c : bytes.substr(0, kShownBytes)) {
        // Room for exactly a blank, two digits and the closing null, which is why the value has to
        // be cast to one byte first.
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", static_cast<uint8_t>(c));
        shown += hex;
    }
    return bytes.size() > kShownBytes ? shown + " ..." : shown;
}

std::string Shown(const Message& m) {
    return m.kind + " " + (m.kind.starts_with("CMD") ? Escaped(m.bytes) : Hex(m.bytes));
}

// What each count says in the table, and whether the goal wants it zero.
struct CountDescription {
    const char* text;
    bool goal = false;
};
constexpr bool kGoal = true;
// Indexed by Count, so the rows stand in the order of the enum and a new count needs its row at
// the same place. A row left out at the end would still compile and leave a null text for Describe
// to return.
constexpr CountDescription kDescriptions[kCounts] = {
    {"sessions"},
    {"lines"},
    {"  where the app's lines begin"},
    {"    whose first word is no command"},
    {"    holding a control byte"},
    {"  within a damaged frame's claimed bytes"},
    {"  within a false candidate's claim"},
    {"  written in a torn frame's pause"},
    {"  glued behind damage"},
    {"whole frames"},
    {"  header-only RTCM 2 messages"},
    {"  trickled within 1.6 s of their lead"},
    {"  torn by the quiet cut-off (a slow trickle)"},
    {"  torn by a pause"},
    {"  torn by two or three pauses"},
    {"  torn around a line in their pause"},
    {"  torn past the 2 s wait for their rest (may be lost)"},
    {"damaged frames (cut, bits, length, lead)"},
    {"joined tails"},
    {"text messages holding command lines"},
    {"  command lines in them"},
    {"(a) text-message lines served", kGoal},
    {"(a) frame bytes served as a command", kGoal},
    {"    a line's text with other bytes glued on"},
    {"    a piece of a line"},
    {"(a) lines within a damaged frame's claim served", kGoal},
    {"(a) lines written in a torn frame's pause served", kGoal},
    {"(a) answers to lines never sent"},
    {"    text-message lines refused"},
    {"    naming a line with other bytes glued on"},
    {"(b) lines where lines begin unanswered", kGoal},
    {"(b) lines answered under another name", kGoal},
    {"    in a damaged frame's claim, its tail from the claimed end served (allowed)"},
    {"(b) lines answered twice", kGoal},
    {"(b) lines in a torn frame's pause unanswered", kGoal},
    {"    in a pause, taken for a line behind damage, served (allowed)"},
    {"(b) lines refused that must be served", kGoal},
    {"    in a false candidate's claim, refused (allowed)"},
    {"    in a false candidate's claim, unanswered (allowed)"},
    {"    in a damaged frame's claim, refused (allowed)"},
    {"    in a damaged frame's claim, unanswered (allowed)"},
    {"    glued behind damage, refused (allowed)"},
    {"    glued behind damage, unanswered (allowed)"},
    {"(c) whole RTCM 3 frames missed", kGoal},
    {"(c) whole CMR packets missed", kGoal},
    {"(c) whole AA 44 CC frames missed", kGoal},
    {"(c) whole RTCM 2 messages missed", kGoal},
    {"(c) header-only RTCM 2 messages missed", kGoal},
    {"(c) trickled frames missed", kGoal},
    {"(c) frames torn by the cut-off missed", kGoal},
    {"(c) frames torn by a pause missed", kGoal},
    {"(c) frames torn by two or three pauses missed", kGoal},
    {"(c) frames torn around a line missed", kGoal},
    {"    RTCM 2 messages torn around a line missed (allowed)"},
    {"    frames torn past the 2 s wait missed (allowed)"},
    {"(c) frames trickled within 1.6 s cut off", kGoal},
    {"(c) frames passed twice", kGoal},
    {"(c) frames passed out of order", kGoal},
    {"    false frames"},
    {"    false RTCM 2 locks in a join or damage"},
    {"    RTCM 2 messages lost to a false lock"},
    {"(d) frame messages holding a line's byte", kGoal},
    {"    parser still waiting long after the link went quiet"},
    {"    other messages"},
};

bool MustBeZero(Count count) { return kDescriptions[count].goal; }

// What a line's answer counts as, by where the line begins (in the order of
// LineStart): served, refused, or none; kCounts where it counts nothing.
struct LineVerdicts {
    Count served;
    Count refused;
    Count unanswered;
};
// Whether an entry is a fault is not said here but by its goal flag in kDescriptions. In the
// fourth row, for example, a served line is a fault, a refused one counts nothing and an
// unanswered one is a fault; the fifth differs in that serving the line is allowed.
constexpr LineVerdicts kLineVerdicts[] = {
    {kCounts, kLinesRefusedThatMustBeServed, kLinesUnanswered},
    {kCounts, kFalseClaimLinesRefused, kFalseClaimLinesUnanswered},
    {kClaimedLinesServed, kClaimedLinesRefused, kClaimedLinesUnanswered},
    {kPauseLinesServed, kCounts, kPauseLinesUnanswered},
    {kPauseLinesMayServeServed, kCounts, kPauseLinesUnanswered},
    {kCounts, kGluedLinesRefused, kGluedLinesUnanswered},
};

// What the parser made of one session, message by message.
class Judgement {
public:
    Judgement(const Session& session, std::vector<std::string>* findings)
        : _s(session),
          _findings(findings),
          _served(session.lines.size()),
          _refused(session.lines.size()),
          _found(session.frames.size()) {
        // Lines are entered by index from the front, so each list is ascending, which Answered
        // relies on to find the earliest line. Served commands are looked up by full text, line
        // end included, and refusals by the trimmed name. Lines sent more than once share a list.
        for (size_t i = 0; i < _s.lines.size(); ++i) {
            _byText[_s.lines[i].text].push_back(i);
            _byName[Trimmed(_s.lines[i].text)].push_back(i);
        }
        // Has to be done before any message is judged, as FalseFrame reads the ranges collected
        // here.
        FindLooseRtcm2();
    }

    Counts Judge(const Fed& fed) {
        CountInputs();
        // Messages are taken in the order the parser made them. The cursors for lines and frames
        // depend on it, both to tell repeated lines apart and to notice frames out of order.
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
        // Lines and frames are judged once all messages are matched, as an answer or a frame may
        // still come with the last one. JudgeFrames also needs the false locks that FrameMessage
        // has collected by then.
        JudgeLines();
        JudgeFrames();
        JudgeCutOffs(fed);
        if (fed.stillWaiting) {
            Fault(kStillWaiting, "the parser still waits long after the link went quiet");
        }
        return _c;
    }

private:
    // The count goes up whether or not a list of findings was given, so a caller that passes null
    // gets the same counts.
    void Fault(Count count, const std::string& finding) {
        ++_c[count];
        if (_findings != nullptr) {
            _findings->push_back(finding);
        }
    }

    template <class Pred>
    size_t CountLines(Pred pred) const {
        return static_cast<size_t>(std::ranges::count_if(_s.lines, pred));
    }

    size_t CountFrames(Arrival arrival) const {
        return static_cast<size_t>(std::ranges::count(_s.frames, arrival, &Frame::arrival));
    }

    // RTCM 2 bytes of no whole message: a joined tail, a damaged message. A
    // run of them may pass as a message of its own to any reader.
    void FindLooseRtcm2() {
        for (const JoinedTail& tail : _s.joined) {
            if (tail.rtcm2) {
                _looseRtcm2.emplace_back(tail.begin, tail.end);
            }
        }
        for (const Unit& u : _s.units) {
            if (u.kind == UnitKind::kRtcm2 && u.damagedAt != std::string::npos) {
                // The search relies on frames sorted by where they begin. The loose range stops
                // where the next whole frame starts: damage at 100 in a unit that ends at 160,
                // with a whole frame from 140, gives 100 to 140. Without that stop the bytes of a
                // good frame would count as loose.
                const auto next = std::ranges::upper_bound(_s.frames, u.damagedAt, {}, &Frame::begin);
                _looseRtcm2.emplace_back(u.damagedAt, next == _s.frames.end() ? u.end : std::min(u.end, next->begin));
            }
        }
    }

    void CountInputs() {
        static constexpr std::pair<Count, LineStart> kStarts[] = {{kAppLines, LineStart::kAppLine},
                                                                  {kLinesInFalseClaims, LineStart::kInFalseClaim},
                                                                  {kLinesInClaims, LineStart::kInClaim},
                                                                  {kLinesInPauses, LineStart::kInPause},
                                                                  {kLinesInPauses, LineStart::kInPauseMayServe},
                                                                  {kGluedLines, LineStart::kGlued}};
        static constexpr std::pair<Count, Arrival> kArrivals[] = {{kTrickledFrames, Arrival::kTrickled},
                                                                  {kCutOffFrames, Arrival::kCutOff},
                                                                  {kTornFrames, Arrival::kTorn},
                                                                  {kTornSeveralTimes, Arrival::kTornSeveral},
                                                                  {kTornAroundALine, Arrival::kAroundALine},
                                                                  {kGivenUpFrames, Arrival::kGivenUp}};
        _c[kSessions] = 1;
        _c[kLines] = _s.lines.size();
        for (const auto& [count, start] : kStarts) {
            // Added and not assigned, because kLinesInPauses stands in the table twice and gathers
            // both kinds of pause lines.
            _c[count] += CountLines([&start = start](const Line& l) { return l.start == start; });
        }
        // This count and the next look at lines of the kAppLine start alone, so they are parts of
        // kAppLines and not of all lines.
        _c[kNoCommandLines] =
            CountLines([](const Line& l) { return l.start == LineStart::kAppLine && !StartsWithCommandWord(l.text); });
        _c[kControlByteLines] =
            CountLines([](const Line& l) { return l.start == LineStart::kAppLine && HoldsAControlByte(l.text); });
        _c[kWholeFrames] = _s.frames.size();
        _c[kHeaderOnlyMessages] = static_cast<size_t>(std::ranges::count_if(_s.frames, &Frame::HeaderOnly));
        for (const auto& [count, arrival] : kArrivals) {
            _c[count] = CountFrames(arrival);
        }
        _c[kJoinedTails] = _s.joined.size();
        // Counted by exclusion: a unit that is not a line and whose fate is neither whole, torn
        // nor joined is damaged. A new fate would be counted here until it is excluded too.
        _c[kDamagedFrames] = static_cast<size_t>(std::ranges::count_if(_s.units, [](const Unit& u) {
            return u.kind != UnitKind::kLine && u.fate != Fate::kWhole && u.fate != Fate::kTorn &&
                   u.fate != Fate::kJoined;
        }));
        _c[kTextMessages] =
            static_cast<size_t>(std::ranges::count_if(_s.units, [](const Unit& u) { return u.textLines > 0; }));
        for (const Unit& u : _s.units) {
            _c[kTextLines] += static_cast<size_t>(u.textLines);
        }
    }

    std::string LineName(size_t i) const {
        return "line " + std::to_string(i) + " (unit " + std::to_string(_s.lines[i].unit) + ", " +
               Name(_s.lines[i].start) + ") " + Escaped(_s.lines[i].text);
    }

    // The line the answer belongs to, as lines are answered in the order
    // they were sent: the first of those it names not yet answered behind
    // the last line answered, else the first not yet answered, else the
    // first it names; npos when it names none.
    size_t Answered(const std::vector<size_t>* named) {
        if (named == nullptr) {
            return std::string::npos;
        }
        const auto open = [&](size_t i) { return _served[i] + _refused[i] == 0; };
        auto line = std::ranges::find_if(*named, [&](size_t i) { return i >= _lineCursor && open(i); });
        if (line == named->end()) {
            line = std::ranges::find_if(*named, open);
        }
        // When each line of that text has its answer, the extra one is booked on the first, whose
        // sum then passes 1 and makes JudgeLines report it. The cursor follows the chosen line and
        // so may step back.
        const size_t answered = line != named->end() ? *line : named->front();
        _lineCursor = answered + 1;
        return answered;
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

    // A line of which the text is a piece behind its first byte: a line
    // answered under another name. Not where the text stands in the
    // session's bytes outside every line as well (a cut frame's last byte
    // and a line's line end, say): frame bytes may have been served then.
    const Line* PieceOf(std::string_view text) const {
        // The search starts at index 1, so a match at the line's very start is no piece. In
        // "ABCD\r\n" the text "CD\r\n" is found at 2, while "AB" is not found. An empty text is
        // ruled out, as find would report it in any line of at least one byte.
        const auto holds = [&](const Line& l) { return !text.empty() && l.text.find(text, 1) != Bytes::npos; };
        const auto found = std::ranges::find_if(_s.lines, holds);
        if (found == _s.lines.end() || StandsOutsideLines(text)) {
            return nullptr;
        }
        return &*found;
    }

    // The tail of a line begun within a damaged frame's claim, from where
    // the claim ends, where nothing in front told the app's line: no word
    // and a blank, no command word across the end. A reader holding the
    // frame's length takes it for the line behind the frame.
    bool TailFromDamagedEnd(const Line& line, std::string_view tail) const {
        const size_t offset = line.text.find(tail, 1);
        const size_t at = line.begin + offset;
        if (line.start != LineStart::kInClaim ||
            std::ranges::none_of(_s.claims, [at](const Claim& c) { return c.damaged && c.end == at; })) {
            return false;
        }
        const std::string_view text(line.text);
        // A blank behind a word letter, up to and including the place where the claim ends, means
        // that the line's first word was complete in front of the tail. The tail is then no
        // allowed answer.
        for (size_t i = 1; i <= offset && i < text.size(); ++i) {
            if (text[i] == ' ' && fieldbook::IsWordLetter(text[i - 1])) {
                return false;
            }
        }
        // Goes back to the start of the word that runs up to the claimed end, then tries each
        // start from there on. A keyword with other letters directly in front of it is found that
        // way too. With no word letter in front of the end, both loops do nothing.
        size_t word = offset;
        while (word > 0 && fieldbook::IsWordLetter(text[word - 1])) {
            --word;
        }
        for (; word < offset; ++word) {
            if (StartsWithCommandWord(text.substr(word))) {
                return false;
            }
        }
        return true;
    }

    // Steps on by one byte after each hit, so overlapping places are seen as well. A place counts
    // as inside when a single line holds it completely; one that crosses a line's edge is outside,
    // as it includes bytes that are not the line's.
    bool StandsOutsideLines(std::string_view text) const {
        const std::string_view bytes(_s.bytes);
        for (size_t at = bytes.find(text); at != std::string_view::npos; at = bytes.find(text, at + 1)) {
            const bool inLine = std::ranges::any_of(_s.lines, [&](const Line& l) {
                return l.begin <= at && at + text.size() <= l.begin + l.text.size();
            });
            if (!inLine) {
                return true;
            }
        }
        return false;
    }

    // Sorts a served command by the first test that fits, so the order matters. A sent line comes
    // first. The text-message marker goes before the command word, or such a line would count as
    // frame bytes. A piece of a line comes after the command word, since bytes that begin with a
    // keyword may have run as a command.
    void Command(const Message& m) {
        const size_t line = Answered(Named(_byText, m.bytes));
        if (line != std::string::npos) {
            ++_served[line];
            return;
        }
        if (m.bytes.find(kTextLineMarker) != Bytes::npos) {
            Fault(kTextLinesRun, "served a line of a base's text message: " + Shown(m));
            return;
        }
        if (StartsWithCommandWord(m.bytes)) {
            Fault(kFrameBytesRunAsCommand, "served, but no line sent: " + Shown(m));
            // These two counts break down the fault just recorded, so they are raised directly and
            // add no second finding.
            if (HoldsALine(m.bytes, false)) {
                ++_c[kGluedToALine];
            } else if (PieceOf(m.bytes) != nullptr) {
                ++_c[kPieceOfALine];
            }
            return;
        }
        if (const Line* whole = PieceOf(m.bytes)) {
            if (TailFromDamagedEnd(*whole, m.bytes)) {
                ++_c[kClaimedTailsServed];
                return;
            }
            Fault(kLinesUnderAnotherName, "served a piece of a line: " + Shown(m) + " of " + Escaped(whole->text));
            return;
        }
        // A keyword the command does not know runs nothing: it is answered
        // "NG Unsupported.", an answer to a line never sent.
        Fault(kAnswersToLinesNeverSent, "served as no command, but no line sent: " + Shown(m));
    }

    // Refusals are looked up by trimmed name, so a name without its line end still finds its line.
    // What matches no line is a fault against the goal if it is a piece of an app line or of a
    // line in a pause. Pieces of other lines fall through to the answers to lines never sent,
    // which are held to a rate in GoalMisses and not to zero.
    void Refusal(const Message& m) {
        const std::string_view name = Trimmed(m.bytes);
        const size_t line = Answered(Named(_byName, name));
        if (line != std::string::npos) {
            ++_refused[line];
            return;
        }
        const Line* whole = PieceOf(name);
        if (whole != nullptr && (whole->start == LineStart::kAppLine || whole->start == LineStart::kInPause ||
                                 whole->start == LineStart::kInPauseMayServe)) {
            Fault(kLinesUnderAnotherName, "refused a piece of a line: " + Shown(m) + " of " + Escaped(whole->text));
            return;
        }
        Fault(kAnswersToLinesNeverSent, "refused, but names no line sent: " + Shown(m));
        if (name.find(kTextLineMarker) != std::string_view::npos) {
            ++_c[kTextLinesRefused];
        } else if (HoldsALine(name, true)) {
            ++_c[kRefusalsNamingAGluedLine];
        }
    }

    // Compares in two parts where a frame was torn around other bytes, as the message does not
    // hold those. With the frame at 100 to 150 and a hole at 110 to 130, the first 10 bytes are
    // compared from 100 and the other 20 from 130. Without a hole the first part covers the whole
    // frame and the second has length zero.
    bool IsFrame(const Frame& f, const Message& m) const {
        // The size test protects the comparisons below: a message shorter than the head would be
        // read past its end.
        if (m.kind != f.kind || m.bytes.size() != f.Size()) {
            return false;
        }
        const size_t head = (f.holeEnd > f.holeBegin ? f.holeBegin : f.end) - f.begin;
        const char* const bytes = _s.bytes.data();
        return std::memcmp(m.bytes.data(), bytes + f.begin, head) == 0 &&
               std::memcmp(m.bytes.data() + head, bytes + f.begin + head + (f.holeEnd - f.holeBegin),
                           m.bytes.size() - head) == 0;
    }

    std::string FrameName(size_t j) const {
        const Frame& f = _s.frames[j];
        // Shows the bytes from begin to end with any hole in between, so for a frame torn around a
        // line the length is larger than that of its message.
        return "frame " + std::to_string(j) + " (unit " + std::to_string(f.unit) + ", " + Name(_s.units[f.unit].kind) +
               ", " + Name(f.arrival) + ") " + Hex(std::string_view(_s.bytes).substr(f.begin, f.end - f.begin));
    }

    // Whole frames are matched in order; one found again, or found behind
    // a later one, is counted as such; any other is no frame sent.
    void FrameMessage(const Message& m) {
        // Searching from the cursor first gives equal frames one message each. If frames 0, 2 and
        // 1 arrive in that order, the cursor goes to 1 and then to 3, and frame 1 is found by the
        // second loop as out of order.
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
                // Marks a late frame as found, so JudgeFrames does not report it as missed on top
                // of being out of order.
                _found[j] = true;
                return;
            }
        }
        FalseFrame(m);
    }

    void FalseFrame(const Message& m) {
        // Takes the first place where the bytes stand in the session, and the ranges tested below
        // are relative to that place. Empty bytes are kept out, as they would be found at 0.
        const size_t at = m.bytes.empty() ? Bytes::npos : _s.bytes.find(m.bytes);
        if (at == Bytes::npos) {
            Fault(kFalseFrames, "no whole frame sent, and no bytes of the session: " + Shown(m));
            return;
        }
        const size_t end = at + m.bytes.size();
        const std::string where = " at bytes " + std::to_string(at) + "-" + std::to_string(end);
        // Recorded in addition to the false lock or false frame below, so one message can raise
        // two counts.
        if (std::any_of(_s.lineByte.begin() + static_cast<ptrdiff_t>(at),
                        _s.lineByte.begin() + static_cast<ptrdiff_t>(end), [](uint8_t b) { return b != 0; })) {
            Fault(kLineBytesToTheBoard, "holds bytes of a line:" + where + " " + Shown(m));
        }
        // Both ranges are half-open and one shared byte is enough: a message at 90 to 110 touches
        // loose bytes at 100 to 140, while one that ends at 100 does not.
        const bool lock = m.kind == "DATA1" && std::ranges::any_of(_looseRtcm2, [&](const auto& loose) {
                              return at < loose.second && end > loose.first;
                          });
        if (lock) {
            // Kept for JudgeFrames, which puts a missed frame overlapping this range down to the
            // lock.
            _falseLocks.emplace_back(at, end);
            Fault(kFalseLocks, "false lock in RTCM 2 bytes of no whole message:" + where + " " + Shown(m));
        } else {
            Fault(kFalseFrames, "no whole frame sent:" + where + " " + Shown(m));
        }
    }

    // What the line's answer counts as, by where it begins.
    void JudgeLine(size_t i) {
        const LineVerdicts& verdicts = kLineVerdicts[static_cast<size_t>(_s.lines[i].start)];
        // A line both served and refused counts as served here; that it had two answers is
        // reported by JudgeLines.
        const Count count = _served[i] > 0 ? verdicts.served : _refused[i] > 0 ? verdicts.refused : verdicts.unanswered;
        if (count == kCounts) {
            return;
        }
        // Faults are written out with the line's name. Allowed outcomes are counted alone, so the
        // findings list what speaks against the goal.
        if (MustBeZero(count)) {
            Fault(count, std::string(Trimmed(Describe(count))) + ": " + LineName(i));
        } else {
            ++_c[count];
        }
    }

    void JudgeLines() {
        for (size_t i = 0; i < _s.lines.size(); ++i) {
            if (const int answers = _served[i] + _refused[i]; answers > 1) {
                Fault(kLinesAnsweredTwice, "answered " + std::to_string(answers) + " times: " + LineName(i));
            }
            JudgeLine(i);
        }
    }

    // A header-only message as such, another frame that came at once by its
    // kind, any other by how it came.
    Count Missed(const Frame& f) const {
        static constexpr std::pair<Arrival, Count> kByArrival[] = {{Arrival::kTrickled, kMissedTrickled},
                                                                   {Arrival::kCutOff, kMissedCutOff},
                                                                   {Arrival::kTorn, kMissedTorn},
                                                                   {Arrival::kTornSeveral, kMissedTornSeveralTimes},
                                                                   {Arrival::kAroundALine, kMissedAroundALine},
                                                                   {Arrival::kGivenUp, kMissedGivenUp}};
        if (f.HeaderOnly()) {
            return kMissedHeaderOnly;
        }
        // An RTCM 2 message holds 6-of-8 bytes alone: a line written within
        // it ends it.
        if (f.arrival == Arrival::kAroundALine && std::string_view(f.kind) == "DATA1") {
            return kMissedRtcm2AroundALine;
        }
        if (const auto found = std::ranges::find(kByArrival, f.arrival, &std::pair<Arrival, Count>::first);
            found != std::end(kByArrival)) {
            return found->second;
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
            // A whole frame that shares bytes with a false lock is counted as lost to it, whatever
            // its kind or arrival. A lock at 120 to 150 covers the beginning of a frame at 140 to
            // 200, for example.
            const bool behindFalseLock = std::ranges::any_of(
                _falseLocks, [&](const auto& lock) { return lock.first < f.end && lock.second > f.begin; });
            Fault(behindFalseLock ? kRtcm2LostToAFalseLock : Missed(f), "missed: " + FrameName(j));
        }
    }

    // A cut-off told while a frame that arrives within 1.6 s of its lead
    // byte came, no candidate claiming the bytes in front of it (one that
    // does holds them until it is cut off itself, 1.6 s from its own lead,
    // whatever whole frames lie among them): the frame was cut.
    void JudgeCutOffs(const Fed& fed) {
        // Tells whether a candidate that began before the frame reaches past the frame's first
        // byte. The end is the one ClaimedEnd works out from the bytes at the lead, or the claim's
        // recorded end where it gives none.
        const auto held = [&](size_t at) {
            return std::ranges::any_of(_s.claims, [&](const Claim& c) {
                return c.lead < at && at < ClaimedEnd(_s.bytes, c.lead).value_or(c.end);
            });
        };
        for (const double at : fed.cutOffs) {
            for (size_t j = 0; j < _s.frames.size(); ++j) {
                const Frame& f = _s.frames[j];
                // The time has to lie from the lead byte up to, but not including, the last byte.
                // At the last byte's own time the frame is complete and nothing of it is cut. One
                // cut-off is checked against each frame.
                if (f.arrival == Arrival::kTrickled && f.leadAt <= at && at < f.lastAt && !held(f.begin)) {
                    char when[48];
                    std::snprintf(when, sizeof when, "cut off at %.2f s: ", at);
                    Fault(kTrickledFramesCutOff, when + FrameName(j));
                }
            }
        }
    }

    const Session& _s;
    std::vector<std::string>* _findings;
    // Indexed by Count and returned by Judge as the result.
    Counts _c;
    // The keys are views into the texts of the session's lines, which may not change or move while
    // this object is in use.
    std::unordered_map<std::string_view, std::vector<size_t>> _byText;
    std::unordered_map<std::string_view, std::vector<size_t>> _byName;
    // Numbers of answers per line and not flags, so that a second answer can be noticed.
    std::vector<int> _served;
    std::vector<int> _refused;
    std::vector<bool> _found;
    size_t _lineCursor = 0;
    // One behind the last frame matched in order. Frames before it that are still not found were
    // skipped, and can yet turn up out of order.
    size_t _cursor = 0;
    std::vector<std::pair<size_t, size_t>> _looseRtcm2;
    std::vector<std::pair<size_t, size_t>> _falseLocks;
};

// At most one answer to a line never sent for so many damaged, torn or
// joined frames.
constexpr size_t kFramesPerStrayAnswer = 10;

// The yardstick for stray answers in GoalMisses. Trickled frames are left out, so they do not
// raise the number of stray answers allowed.
size_t DamagedTornOrJoined(const Counts& c) {
    return c[kDamagedFrames] + c[kCutOffFrames] + c[kTornFrames] + c[kTornSeveralTimes] + c[kTornAroundALine] +
           c[kGivenUpFrames] + c[kJoinedTails];
}

}  // namespace

Fed Feed(const Session& session) {
    SimulatedLink link(session.devt);
    Fed fed;
    size_t at = 0;
    // A write's end is an offset into the session's bytes and not a length: ends of 10 and 25 make
    // writes of 10 and 15 bytes. The ends therefore have to ascend.
    for (const Write& write : session.writes) {
        link.Write(std::string_view(session.bytes).substr(at, write.end - at), write.gap, fed);
        at = write.end;
    }
    // Has to come last, as this is where the messages are taken from the parser. Until then `fed`
    // holds nothing but cut-off times.
    link.End(fed);
    return fed;
}

const char* Describe(Count count) { return kDescriptions[count].text; }

Counts& Counts::operator+=(const Counts& other) {
    for (int i = 0; i < kCounts; ++i) {
        n[static_cast<size_t>(i)] += other.n[static_cast<size_t>(i)];
    }
    return *this;
}

// Answers to lines never sent do not offend on their own, as that count has no goal flag.
// RunSessions asks for them separately.
bool Counts::Offends() const {
    for (int i = 0; i < kCounts; ++i) {
        if (const auto c = static_cast<Count>(i); MustBeZero(c) && n[c] > 0) {
            return true;
        }
    }
    return false;
}

// The findings may be null when the counts are enough.
Counts Judge(const Session& session, const Fed& fed, std::vector<std::string>* findings) {
    return Judgement(session, findings).Judge(fed);
}

void Tally::Add(const Session& session, const Counts& counts) {
    // The session's kind picks the column, and Table prints the columns in this same order.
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
    // One head for each session kind, in the order of their numbers. A new kind needs its head at
    // the matching place.
    static constexpr const char* kHeads[kSessionKinds] = {"one write", "+ quiet", "pieces",  "+ quiet",
                                                          "bytes",     "+ quiet", "trickle", "+ quiet"};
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

// Applies two rules: a goal count has to be zero over all sessions together, while answers to
// lines never sent are held to a rate within each session kind. Checking kinds one by one keeps a
// bad kind from hiding behind the many damaged frames of another.
std::vector<std::string> Tally::GoalMisses() const {
    std::vector<std::string> misses;
    const Counts total = Total();
    for (int i = 0; i < kCounts; ++i) {
        if (const auto c = static_cast<Count>(i); MustBeZero(c) && total[c] > 0) {
            misses.push_back(std::to_string(total[c]) + " " + std::string(Trimmed(Describe(c))));
        }
    }
    for (int kind = 0; kind < kSessionKinds; ++kind) {
        const Counts& c = _byKind[static_cast<size_t>(kind)];
        // Multiplying avoids the rounding of a division. Three stray answers against 25 such
        // frames give 30 > 25 and miss the goal; against 30 frames they pass. With no such frame
        // at all, a single stray answer is a miss.
        if (c[kAnswersToLinesNeverSent] * kFramesPerStrayAnswer > DamagedTornOrJoined(c)) {
            misses.push_back(std::to_string(c[kAnswersToLinesNeverSent]) + " answers to lines never sent for " +
                             std::to_string(DamagedTornOrJoined(c)) + " damaged, torn or joined frames in " +
                             KindName(kind));
        }
    }
    return misses;
}

// Sets out what was sent, how it arrived and what the parser made of it. The seed and device type
// come first, as they are the arguments RunSessions makes a session from.
std::string Show(const Session& session, const Fed& fed, const std::vector<std::string>& findings) {
    char text[160];
    std::snprintf(text, sizeof text, "session of seed 0x%016llx on device type %d, %s: %zu bytes in %zu writes\n",
                  static_cast<unsigned long long>(session.seed), session.devt, KindName(session.Kind()).c_str(),
                  session.bytes.size(), session.writes.size());
    std::string shown = text;
    for (size_t u = 0; u < session.units.size(); ++u) {
        const Unit& unit = session.units[u];
        const std::string_view bytes = std::string_view(session.bytes).substr(unit.begin, unit.end - unit.begin);
        shown += "  unit " + std::to_string(u) + " at " + std::to_string(unit.begin) + ": " + Name(unit.kind) +
                 (unit.kind == UnitKind::kLine ? "" : std::string(" ") + Name(unit.fate)) +
                 (unit.detail.empty() ? "" : " (" + unit.detail + ")") + " " +
                 (unit.kind == UnitKind::kLine ? Escaped(bytes) : Hex(bytes)) + "\n";
    }
    for (size_t i = 0; i < session.lines.size(); ++i) {
        const Line& line = session.lines[i];
        shown += "  line " + std::to_string(i) + " at " + std::to_string(line.begin) + ": " + Name(line.start) + "\n";
    }
    for (const Claim& c : session.claims) {
        std::snprintf(text, sizeof text, "  %s claim of bytes %zu-%zu, held to %zu\n",
                      c.damaged ? "a damaged frame's" : "a false candidate's", c.lead, c.end, c.held);
        shown += text;
    }
    for (size_t j = 0; j < session.frames.size(); ++j) {
        // Frames that arrived at once are left out, since their units are already listed above.
        if (const Frame& f = session.frames[j]; f.arrival != Arrival::kAtOnce) {
            shown += "  frame " + std::to_string(j) + " at " + std::to_string(f.begin) + ": " + Name(f.arrival) + "\n";
        }
    }
    std::string quiets;
    double took = 0;
    for (const Write& write : session.writes) {
        took += write.gap;
        // Lists the writes followed by a gap of at least kQuietSeconds, named by the offset where
        // the write ended. Shorter gaps go into the total time alone.
        if (write.gap >= kQuietSeconds) {
            std::snprintf(text, sizeof text, " %.2f s after byte %zu;", write.gap, write.end);
            quiets += text;
        }
    }
    std::snprintf(text, sizeof text, "  writes over %.2f s, quiets:", took);
    shown += text + (quiets.empty() ? std::string(" none") : quiets) + "\n  messages:\n";
    for (const Message& m : fed.messages) {
        shown += "    " + Shown(m) + "\n";
    }
    shown += "  findings:\n";
    for (const std::string& finding : findings) {
        shown += "    " + finding + "\n";
    }
    return shown;
}

// Misses come before the table, and with none of them the summary is the table alone.
std::string Campaign::Summary() const {
    std::string summary;
    for (const std::string& miss : tally.GoalMisses()) {
        summary += "goal missed: " + miss + "\n";
    }
    return summary + tally.Table();
}

// Runs `count` sessions for each device type and tallies them all, while `shown` limits just the
// listings kept.
Campaign RunSessions(const SessionMaker& maker, const std::vector<int>& devts, size_t count, uint64_t seed,
                     size_t shown) {
    Campaign campaign;
    std::vector<std::string> stray;
    for (const int devt : devts) {
        for (size_t i = 0; i < count; ++i) {
            // Device type and index are packed into one number, so each pair gives SessionSeed a
            // different input as long as the index stays below 2^32: type 3 and index 5 make
            // 0x300000005. A session thus does not depend on which others run before it.
            const Session session = maker.Make(devt, SessionSeed(seed, static_cast<uint64_t>(devt) << 32 | i));
            const Fed fed = Feed(session);
            std::vector<std::string> findings;
            const Counts counts = Judge(session, fed, &findings);
            campaign.tally.Add(session, counts);
            campaign.bytes += session.bytes.size();
            // Sessions that offend fill the listings first. Those with stray answers are held
            // aside, because whether there are too many is not known until all sessions are
            // tallied.
            if (counts.Offends() && campaign.shown.size() < shown) {
                campaign.shown.push_back(Show(session, fed, findings));
            } else if (counts[kAnswersToLinesNeverSent] > 0 && stray.size() < shown) {
                stray.push_back(Show(session, fed, findings));
            }
        }
    }
    // Stray answers are shown when no session offended, so a campaign that misses the goal by
    // their rate alone still has examples to look at.
    if (campaign.shown.empty()) {
        campaign.shown = std::move(stray);
    }
    return campaign;
}

}  // namespace fieldbook
