#include "controller/stack_trace.h"

#include <execinfo.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "logging/logger_helper.h"

namespace rxentry {
namespace {

struct Frames {
    void* at[kStackTraceFrames];
    int count;
};

Frames Capture() {
    Frames frames{};
    frames.count = backtrace(frames.at, kStackTraceFrames);
    return frames;
}

// Straight to the descriptor, without allocating: also usable in a signal
// handler. What stdio still holds goes out first to keep the order.
void PrintFrames(const Frames& frames) {
    std::fflush(stdout);
    backtrace_symbols_fd(frames.at, frames.count, STDOUT_FILENO);
}

}  // namespace

void print_stacktrace1() { PrintFrames(Capture()); }

void print_stacktrace() {
    const Frames frames = Capture();
    const std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames.at, frames.count), &std::free);
    if (!symbols) {
        return;
    }
    for (int frame = 0; frame < frames.count; ++frame) {
        RTK_LOGE("%s", symbols.get()[frame]);
    }
}

void dump_backtrace(int signal) {
    RTK_LOGE("dump_backtrace on signal:%d", signal);
    std::signal(signal, SIG_DFL);
    PrintFrames(Capture());
}

}  // namespace rxentry
