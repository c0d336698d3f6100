#pragma once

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
};
