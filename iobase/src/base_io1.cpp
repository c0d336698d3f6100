/*
 * Gives the three timed calls of CBaseIo1 one shared body that ignores their arguments, logs an
 * error and returns 0.
 */
#include "iobase/base_io1.h"

#include "logging/logger_helper.h"

namespace {

int NotImplemented() {
    RTK_LOGE("method not implemented.");
    return 0;
}

}  // namespace

int CBaseIo1::TimedRead(char*, int, unsigned long) { return NotImplemented(); }

int CBaseIo1::TimedWrite(const char*, int, unsigned long) { return NotImplemented(); }

int CBaseIo1::TimedWR(char*, int, int, unsigned long, unsigned long, unsigned long) { return NotImplemented(); }
