/*
 * Cuts complete answers out of a byte stream and records for each command whether it was accepted.
 * Bytes left over stay in kept_ for the next call, so an answer may arrive in pieces. The marks
 * around the command and its answer come from getHead, getRspStart and getTail.
 */
#include "gnss/gnss_rsp_parser.h"

#include <string_view>

#include "taskkit/comm_func.h"

void CGnssRspParser::parseRets(const char* data, int len, std::map<std::string, OemCmdRet_t>& results) {
    if (data != nullptr && len > 0) {
        kept_.append(data, static_cast<size_t>(len));
    }
    const std::string head = getHead();
    const std::string start = getRspStart();
    const std::string tail = getTail();
    while (true) {
        DropBeforeHead(head);
        const size_t startAt = kept_.find(start, head.size());
        if (kept_.compare(0, head.size(), head) != 0 || startAt == std::string::npos) {
            return;
        }
        const size_t answerAt = startAt + start.size();
        const size_t tailAt = kept_.find(tail, answerAt);
        if (tailAt == std::string::npos) {
            return;
        }
        std::string command = kept_.substr(head.size(), startAt - head.size());
        CCommFunc::trim(command, {' ', '\r', '\n'});
        const std::string_view answer = std::string_view(kept_).substr(answerAt, tailAt - answerAt);
        const bool ok = answer.find("OK") != std::string_view::npos;
        // A command already in results keeps its first answer until the caller clears the map.
        results.try_emplace(std::move(command), OemCmdRet_t{ok ? OemCmdRet_t::kOk : OemCmdRet_t::kRefused});
        kept_.erase(0, tailAt + tail.size());
    }
}

void CGnssRspParser::DropBeforeHead(const std::string& head) {
    const size_t at = kept_.find(head);
    if (at != std::string::npos) {
        kept_.erase(0, at);
    } else if (kept_.size() >= head.size()) {
        // Keeps head.size() - 1 characters, because the head may be split between two calls: with
        // a head of 4 and 10 characters kept, 7 go and 3 stay.
        kept_.erase(0, kept_.size() - (head.size() - 1));
    }
}
