/*
 * Turns typed lines into benchmark runs, holding at most one CIobench at a time. A line is cut to
 * length, split at commas and echoed before its first character decides whether to quit, start or
 * wait for the next. A start line is checked in full before the running benchmark is touched, so
 * invalid input leaves that test going.
 */
#include "console.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "taskkit/comm_func.h"

namespace iobench {

namespace {

constexpr size_t kMaxLine = 1023;

bool Present(const std::vector<std::string>& fields, size_t index) {
    return fields.size() > index && !fields[index].empty();
}

// The whole text must be a number, so "4MB" fails. "inf" and "nan" parse but are not finite, and
// WriteSizeOf gives 0 for a size it cannot serve.
std::optional<double> ParseMegabytes(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(value) || WriteSizeOf(value) == 0) {
        return std::nullopt;
    }
    return value;
}

// from_chars takes no leading blank or plus sign and reports a number too large for int as an
// error, so " 5", "+5" and "5ms" are all refused.
std::optional<int> ParseInterval(const std::string& text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1) {
        return std::nullopt;
    }
    return value;
}

void Echo(const std::string& line, const std::vector<std::string>& fields) {
    std::string echo = "your input is: " + line + "/";
    for (const std::string& field : fields) {
        echo += field + "/";
    }
    std::printf("%s\n", echo.c_str());
}

}  // namespace

// Field 0 is not looked at; the caller has already matched the line's start.
std::optional<StartRequest> ParseStartRequest(const std::vector<std::string>& fields) {
    StartRequest request;
    if (Present(fields, 1)) {
        request.megabytes = ParseMegabytes(fields[1]);
        if (!request.megabytes) {
            return std::nullopt;
        }
    }
    if (Present(fields, 2)) {
        const std::optional<int> interval = ParseInterval(fields[2]);
        if (!interval) {
            return std::nullopt;
        }
        request.intervalMs = *interval;
    }
    return request;
}

int RunConsole(std::istream& input, const IobenchSettings& settings) {
    std::printf("usage: 0,$time internal(ms),$writesize(MB)\n");
    std::printf("eg: 0,4,100\n");
    std::unique_ptr<CIobench> bench;
    for (;;) {
        std::printf("wait for input data...\n");
        std::string line;
        // The end of input ends the program as "c" does.
        if (!std::getline(input, line)) {
            break;
        }
        line.resize(std::min(line.size(), kMaxLine));
        std::vector<std::string> fields;
        CCommFunc::ParseString(line, ",", fields);
        Echo(line, fields);
        if (line.starts_with('c')) {
            break;
        }
        if (!line.starts_with('0')) {
            continue;
        }
        const std::optional<StartRequest> request = ParseStartRequest(fields);
        if (!request) {
            std::printf("invalid input\n");
            continue;
        }
        std::printf("start test Io\n");
        // The old benchmark is ended before the new one is built; assigning directly would have
        // both alive at once, working in the same directories.
        bench.reset();
        bench = std::make_unique<CIobench>(settings);
        if (request->megabytes) {
            // Set before the start so that the first tick already uses this size.
            bench->setWriteBuffer(*request->megabytes);
        }
        bench->startTest(request->intervalMs);
    }
    std::printf("Iobench stop\n");
    bench.reset();
    return 0;
}

}  // namespace iobench
