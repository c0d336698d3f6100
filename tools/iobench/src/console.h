#pragma once

// The benchmark's console: reads commands from standard input, one line at
// a time, and runs one benchmark at a time.

#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "iobench.h"

namespace iobench {

// A test as a line starting with "0" asks for it: "0[,megabytes[,interval ms]]".
struct StartRequest {
    std::optional<double> megabytes;  // absent or empty: the default size
    int intervalMs = kDefaultIntervalMs;
};

// The request of the split line; nothing when field 1 is no number or a
// size outside 1 byte .. 4096 MB, or field 2 no whole number of at least
// one millisecond.
std::optional<StartRequest> ParseStartRequest(const std::vector<std::string>& fields);

// The main loop: "0..." starts a new test (ending the one running), "c" or
// the end of input ends the program, any other line is only echoed. The
// exit status.
int RunConsole(std::istream& input, const IobenchSettings& settings = {});

}  // namespace iobench
