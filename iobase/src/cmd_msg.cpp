#include "iobase/cmd_msg.h"

#include <algorithm>

namespace {

// Zero bytes behind a payload, so that it always reads as a C string.
constexpr size_t kPayloadPadding = 16;

}  // namespace

CCmdMsg::CCmdMsg(int cmdId, int subId, const char* payload, int length, int dst, int src)
    : CMsg(dst, src), _cmd(Cmd_t{cmdId, subId, 0, 0, nullptr}) {
    SetPayload(payload, length);
}

CCmdMsg::CCmdMsg(const Cmd_t* cmd, int dst, int src) : CMsg(dst, src) {
    if (cmd == nullptr) {
        return;
    }
    _cmd = Cmd_t{cmd->cmdId, cmd->subId, cmd->result, 0, nullptr};
    SetPayload(cmd->payload, cmd->size);
}

void CCmdMsg::SetPayload(const char* payload, int length) {
    if (payload == nullptr || length < 1) {
        return;
    }
    // Sized once: a copy grown afterwards would hold twice the line, where
    // the queues that keep lines count each at its size.
    _payload.assign(static_cast<size_t>(length) + kPayloadPadding, '\0');
    std::copy_n(payload, length, _payload.begin());
    _cmd->size = length;
    _cmd->payload = _payload.data();
}
