#include "iobase/msg.h"

#include <ctime>

namespace {

uint64_t MonotonicMs() {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

}  // namespace

CMsg::CMsg(int dst, int src) : _dst(dst), _src(src), _birth(MonotonicMs()) {}
