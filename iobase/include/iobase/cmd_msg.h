#pragma once

#include <optional>
#include <vector>

#include "iobase/msg.h"

// Command record shared with the controller. The command handler writes its
// return value into result.
struct Cmd_t {
    int cmdId;  // CmdIdT
    int subId;
    int result;     // 0 when built; -1 for an unknown command
    int size;       // payload bytes, 0 without payload
    char* payload;  // null without payload; otherwise NUL-terminated
};

// A message owning one command record and its payload.
class CCmdMsg : public CMsg {
public:
    // A null payload or a length below 1 gives a record without payload.
    CCmdMsg(int cmdId, int subId, const char* payload, int length, int dst, int src);
    // Copies the record (id, sub id, result and payload); a null record gives
    // a message without record.
    CCmdMsg(const Cmd_t* cmd, int dst, int src);

    int MsgType() const override { return MSG_TYPE_CMD; }
    // 0 when there is no record.
    int CmdId() const { return _cmd ? _cmd->cmdId : 0; }
    int SubId() const { return _cmd ? _cmd->subId : 0; }
    int Size() const { return _cmd ? _cmd->size : 0; }
    int Length() const { return Size(); }
    // The owned record (null without one); the receiver may write its result.
    Cmd_t* GetCmd() { return _cmd ? &*_cmd : nullptr; }
    const Cmd_t* GetCmd() const { return _cmd ? &*_cmd : nullptr; }

private:
    void SetPayload(const char* payload, int length);

    std::optional<Cmd_t> _cmd;
    std::vector<char> _payload;  // payload and zero padding
};
