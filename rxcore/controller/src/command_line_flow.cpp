#include "controller/command_line_flow.h"

#include <algorithm>

#include "iobase/cmd_msg.h"
#include "iobase/rtk_types.h"

namespace {

size_t LinesWaitingFrom(const CCommandLineFlow::Queue& queue, int client) {
    return static_cast<size_t>(std::ranges::count_if(
        queue, [client](const auto& msg) { return msg->CmdId() == CMD_TEXT && msg->MsgSrc() == client; }));
}

}  // namespace

CCommandLineFlow::Placed CCommandLineFlow::Place(Queue& queue, Line line, size_t share) {
    const int client = line->MsgSrc();
    if (const auto held = _held.find(client); held != _held.end()) {
        held->second.push_back(std::move(line));
        return Placed::kHeld;
    }
    if (LinesWaitingFrom(queue, client) < share) {
        queue.push_back(std::move(line));
        return Placed::kQueued;
    }
    _held[client].push_back(std::move(line));
    return Placed::kHeldFirst;
}

bool CCommandLineFlow::MoveOn(Queue& queue, int client, size_t share) {
    const auto held = _held.find(client);
    if (held == _held.end()) {
        return true;
    }
    for (size_t waiting = LinesWaitingFrom(queue, client); waiting < share && !held->second.empty(); ++waiting) {
        queue.push_back(std::move(held->second.front()));
        held->second.pop_front();
    }
    if (!held->second.empty()) {
        return false;
    }
    _held.erase(held);
    return true;
}

void CCommandLineFlow::Drop(int client) { _held.erase(client); }

std::vector<int> CCommandLineFlow::Holding() const {
    std::vector<int> clients;
    clients.reserve(_held.size());
    for (const auto& [client, lines] : _held) {
        clients.push_back(client);
    }
    return clients;
}

size_t CCommandLineFlow::HeldBy(int client) const {
    const auto held = _held.find(client);
    return held == _held.end() ? 0 : held->second.size();
}
