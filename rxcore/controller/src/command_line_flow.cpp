#include "controller/command_line_flow.h"

#include <algorithm>
#include <string_view>

#include "iobase/cmd_msg.h"
#include "iobase/rtk_types.h"

namespace {

using Connection = CCommandLineFlow::Connection;

size_t LinesWaitingFrom(const CCommandLineFlow::Queue& queue, const Connection& connection) {
    return static_cast<size_t>(std::ranges::count_if(queue, [&](const auto& msg) {
        return msg->CmdId() == CMD_TEXT && CCommandLineFlow::ConnectionOf(*msg) == connection;
    }));
}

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

}  // namespace

Connection CCommandLineFlow::ConnectionOf(const CCmdMsg& line) { return {line.MsgSrc(), line.Origin()}; }

size_t CCommandLineFlow::Cost(const CCmdMsg& line) { return static_cast<size_t>(line.Size()) + kLineOverhead; }

CCommandLineFlow::Line CCommandLineFlow::Refusal(CCmdMsg& line) {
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

CCommandLineFlow::Placed CCommandLineFlow::Place(Queue& queue, Line line, const Limits& limits) {
    const Connection connection = ConnectionOf(*line);
    if (!_held.contains(connection) && LinesWaitingFrom(queue, connection) < limits.share) {
        queue.push_back(std::move(line));
        return Placed::kQueued;
    }
    Held& held = _held[connection];
    if (limits.readOn && held.bytes >= limits.heldBytes) {
        line = Refusal(*line);
    }
    held.bytes += Cost(*line);
    held.lines.push_back(std::move(line));
    const size_t stopAt = limits.readOn ? 2 * limits.heldBytes : limits.heldBytes;
    if (held.stopped || held.bytes <= stopAt) {
        return Placed::kHeld;
    }
    held.stopped = true;
    return Placed::kHeldStopReading;
}

bool CCommandLineFlow::MoveOn(Queue& queue, const Connection& connection, const Limits& limits) {
    const auto entry = _held.find(connection);
    if (entry == _held.end()) {
        return false;
    }
    Held& held = entry->second;
    for (size_t waiting = LinesWaitingFrom(queue, connection); waiting < limits.share && !held.lines.empty();
         ++waiting) {
        held.bytes -= Cost(*held.lines.front());
        queue.push_back(std::move(held.lines.front()));
        held.lines.pop_front();
    }
    const bool resume = held.stopped && held.bytes <= limits.heldBytes / 2;
    held.stopped = held.stopped && !resume;
    if (held.lines.empty()) {
        _held.erase(entry);
    }
    return resume;
}

bool CCommandLineFlow::Drop(const Connection& connection) {
    const auto entry = _held.find(connection);
    if (entry == _held.end()) {
        return false;
    }
    const bool stopped = entry->second.stopped;
    _held.erase(entry);
    return stopped;
}

std::vector<Connection> CCommandLineFlow::Holding() const {
    std::vector<Connection> connections;
    connections.reserve(_held.size());
    for (const auto& [connection, held] : _held) {
        connections.push_back(connection);
    }
    return connections;
}

size_t CCommandLineFlow::HeldBy(const Connection& connection) const {
    const auto entry = _held.find(connection);
    return entry == _held.end() ? 0 : entry->second.lines.size();
}
