#include "controller/command_line_flow.h"

#include <algorithm>
#include <string_view>

#include "fieldbook/hb_client_adapter.h"
#include "iobase/cmd_msg.h"
#include "iobase/rtk_types.h"

namespace {

using Connection = CCommandLineFlow::Connection;

// The most a line costs for each byte of a read that made it.
constexpr size_t kCostPerByte =
    (CCommandLineFlow::kShortestLine + CCommandLineFlow::kLineOverhead + CCommandLineFlow::kShortestLine - 1) /
    CCommandLineFlow::kShortestLine;
// What the line carried over from earlier reads may cost.
constexpr size_t kCarriedLineCost = CCommandLineFlow::kLongestLine + CCommandLineFlow::kLineOverhead;

// The keyword and the first field of a line's text.
std::string_view KeywordAndField(std::string_view text) {
    constexpr std::string_view kBlank = " \r";
    text = text.substr(0, text.find('\n'));
    text.remove_prefix(std::min(text.find_first_not_of(kBlank), text.size()));
    const size_t keywordEnd = text.find(' ');
    if (keywordEnd != std::string_view::npos) {
        text = text.substr(0, text.find(' ', keywordEnd + 1));
    }
    return text.substr(0, text.find_last_not_of(kBlank) + 1);
}

bool LoggedIn(const CCommandLineFlow::Sender& sender) { return sender && sender->IsAuthed(); }

}  // namespace

Connection CCommandLineFlow::ConnectionOf(const CCmdMsg& line) { return {line.MsgSrc(), line.Origin()}; }

size_t CCommandLineFlow::Cost(const CCmdMsg& line) { return static_cast<size_t>(line.Size()) + kLineOverhead; }

CCommandLineFlow::Line CCommandLineFlow::Refusal(const CCmdMsg& line) {
    const Cmd_t* cmd = line.GetCmd();
    const std::string_view text = cmd != nullptr && cmd->payload != nullptr
                                      ? std::string_view(cmd->payload, static_cast<size_t>(cmd->size))
                                      : std::string_view();
    const std::string_view kept = KeywordAndField(text);
    auto refusal = std::make_shared<CCmdMsg>(CMD_TEXT, kRefusedLine, kept.data(), static_cast<int>(kept.size()),
                                             line.MsgDst(), line.MsgSrc());
    refusal->SetOrigin(line.Origin());
    return refusal;
}

size_t CCommandLineFlow::RoomFor(size_t held, const Limits& limits) {
    const size_t stopAt = limits.readOn ? 2 * limits.heldBytes : limits.heldBytes;
    return held + kCarriedLineCost < stopAt ? (stopAt - held - kCarriedLineCost) / kCostPerByte : 0;
}

void CCommandLineFlow::Enqueue(Queue& queue, Waiting& waiting, Line line) {
    ++waiting.queued;
    waiting.queuedBytes += Cost(*line);
    queue.push_back(std::move(line));
}

void CCommandLineFlow::CountBeforeLogin(Waiting& waiting, BeforeLogin before, int step) {
    size_t& count = before == BeforeLogin::kActs ? waiting.acting : waiting.logins;
    if (before != BeforeLogin::kNothing && (step > 0 || count > 0)) {
        count += static_cast<size_t>(step);
    }
}

bool CCommandLineFlow::MayStillAct(const Waiting& waiting) {
    const size_t lines = waiting.queued + waiting.held.size() + waiting.running;
    return waiting.acting > 0 || (waiting.logins > 0 && lines > waiting.logins);
}

CCommandLineFlow::Placed CCommandLineFlow::Place(Queue& queue, Line line, const Sender& sender, const Limits& limits,
                                                 BeforeLogin before) {
    Waiting& waiting = _waiting[ConnectionOf(*line)];
    if (!waiting.sender) {
        waiting.sender = sender;
    }
    if (waiting.held.empty() && waiting.queued < limits.share) {
        CountBeforeLogin(waiting, before, 1);
        Enqueue(queue, waiting, std::move(line));
        return Placed::kQueued;
    }
    if (limits.readOn && waiting.heldBytes >= limits.heldBytes) {
        line = Refusal(*line);
    } else {
        CountBeforeLogin(waiting, before, 1);
    }
    waiting.heldBytes += Cost(*line);
    waiting.held.push_back(std::move(line));
    if (waiting.stopped || RoomFor(waiting.heldBytes, limits) > 0) {
        return Placed::kHeld;
    }
    waiting.stopped = true;
    return Placed::kHeldStopReading;
}

void CCommandLineFlow::Taken(const CCmdMsg& line) {
    const auto entry = _waiting.find(ConnectionOf(line));
    if (entry == _waiting.end() || entry->second.queued == 0) {
        return;
    }
    Waiting& waiting = entry->second;
    --waiting.queued;
    waiting.queuedBytes -= Cost(line);
    ++waiting.running;
}

CCommandLineFlow::Sender CCommandLineFlow::Ran(Queue& queue, const CCmdMsg& line, BeforeLogin before) {
    const auto entry = _waiting.find(ConnectionOf(line));
    if (entry == _waiting.end() || entry->second.running == 0) {
        return nullptr;
    }
    Waiting& waiting = entry->second;
    --waiting.running;
    CountBeforeLogin(waiting, before, -1);
    if (waiting.kept != Kept::kOpen && !MayStillAct(waiting) && !LoggedIn(waiting.sender)) {
        return Forget(queue, entry).released;
    }
    if (waiting.queued > 0 || !waiting.held.empty() || waiting.running > 0) {
        return nullptr;
    }
    Sender sender = std::move(waiting.sender);
    _waiting.erase(entry);
    return sender;
}

std::vector<CCommandLineFlow::Sender> CCommandLineFlow::MoveOn(Queue& queue, const LimitsOf& limitsOf) {
    std::vector<Sender> resumed;
    for (auto& [connection, waiting] : _waiting) {
        if (waiting.held.empty()) {
            continue;
        }
        const Limits limits = limitsOf(waiting.sender);
        while (waiting.queued < limits.share && !waiting.held.empty()) {
            waiting.heldBytes -= Cost(*waiting.held.front());
            Enqueue(queue, waiting, std::move(waiting.held.front()));
            waiting.held.pop_front();
        }
        if (waiting.stopped && waiting.heldBytes <= limits.heldBytes / 2) {
            waiting.stopped = false;
            resumed.push_back(waiting.sender);
        }
    }
    return resumed;
}

size_t CCommandLineFlow::ReadRoom(const Connection& connection, const Limits& limits) const {
    const auto entry = _waiting.find(connection);
    if (entry == _waiting.end()) {
        return RoomFor(0, limits);
    }
    return entry->second.stopped ? 0 : RoomFor(entry->second.heldBytes, limits);
}

CCommandLineFlow::Ended CCommandLineFlow::End(Queue& queue, const Connection& connection, const EndLimits& limits) {
    const auto entry = _waiting.find(connection);
    if (entry == _waiting.end() || entry->second.kept != Kept::kOpen) {
        return {};
    }
    Waiting& waiting = entry->second;
    const bool loggedIn = LoggedIn(waiting.sender);
    if (!loggedIn && !MayStillAct(waiting)) {
        return {Forget(queue, entry).released, 0};
    }
    const Kept kept = loggedIn ? Kept::kLoggedIn : Kept::kOther;
    if (KeptBytes(kept) + kKeptConnection + BytesOf(waiting) > (loggedIn ? limits.loggedIn : limits.others)) {
        return Forget(queue, entry);
    }
    waiting.kept = kept;
    return {};
}

CCommandLineFlow::Ended CCommandLineFlow::Forget(Queue& queue, Entry entry) {
    Waiting& waiting = entry->second;
    const Connection connection = entry->first;
    const size_t queued = std::erase_if(
        queue, [&](const Line& line) { return line->CmdId() == CMD_TEXT && ConnectionOf(*line) == connection; });
    Ended ended{std::move(waiting.sender), queued + waiting.held.size()};
    _waiting.erase(entry);
    return ended;
}

size_t CCommandLineFlow::BytesOf(const Waiting& waiting) { return waiting.queuedBytes + waiting.heldBytes; }

size_t CCommandLineFlow::KeptBytes(Kept kept) const {
    size_t bytes = 0;
    for (const auto& [connection, waiting] : _waiting) {
        bytes += waiting.kept == kept ? kKeptConnection + BytesOf(waiting) : 0;
    }
    return bytes;
}

size_t CCommandLineFlow::HeldBy(const Connection& connection) const {
    const auto entry = _waiting.find(connection);
    return entry == _waiting.end() ? 0 : entry->second.held.size();
}

size_t CCommandLineFlow::HeldBytesOf(const Connection& connection) const {
    const auto entry = _waiting.find(connection);
    return entry == _waiting.end() ? 0 : entry->second.heldBytes;
}
