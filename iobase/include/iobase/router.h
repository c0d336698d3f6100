#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "iobase/cmd_msg.h"
#include "iobase/data_msg.h"
#include "iobase/msg.h"

// The sink of everything channels, parsers and other producers build. An
// implementer overrides only what it receives; every other operation drops
// the item and returns 0, so a producer may call any of them on any router.
class CRouter {
public:
    virtual ~CRouter() = default;

    // A message for the worker of its destination device type.
    virtual int SendMsg(std::shared_ptr<CMsg> /*msg*/) { return 0; }
    // Runs a command on the caller's thread and returns its result.
    virtual int SendCmd(Cmd_t* /*cmd*/) { return 0; }
    // Queues a command for the command thread.
    virtual int SendCmdNB(std::shared_ptr<CCmdMsg> /*cmd*/) { return 0; }
    virtual int SendCmdNB(Cmd_t* /*cmd*/) { return 0; }
    // Queues data for the data thread.
    virtual int SendData(std::shared_ptr<CDataMsg> /*data*/) { return 0; }
    virtual int SendData(const char* /*data*/, int /*length*/) { return 0; }

    // Connections that send command lines (source and origin as their
    // messages carry them, CMsg::Origin):
    // How many bytes the connection's channel may read now: the lines they
    // make must fit in what the connection may still hold. Unlimited unless
    // the router bounds it.
    virtual size_t ReadRoom(int /*source*/, uint64_t /*origin*/) { return SIZE_MAX; }
    // The connection has ended, on the thread that ended it, before its end
    // is reported: what it left waiting and can only be refused may go.
    virtual void ConnectionEnded(int /*source*/, uint64_t /*origin*/) {}
};
