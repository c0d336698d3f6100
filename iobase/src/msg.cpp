/*
 * Constructs a message and stamps its birth from getMonotonicMs().
 */
#include "iobase/msg.h"

#include "taskkit/comm_func.h"

CMsg::CMsg(int dst, int src) : _dst(dst), _src(src), _birth(CCommFunc::getMonotonicMs()) {}
