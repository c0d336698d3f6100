#pragma once

// Reading the simulated modems' commands and writing their replies.

#include <cstdarg>
#include <cstdio>
#include <string>

#include "iobase/cutil.h"

namespace testkit::radiosim {

// The command without the CR and LF around it.
inline std::string Body(const std::string& command) {
    const size_t first = command.find_first_not_of("\r\n");
    if (first == std::string::npos) {
        return {};
    }
    return command.substr(first, command.find_last_not_of("\r\n") - first + 1);
}

// A command's first word and what follows the blank after it.
struct Words {
    std::string word;
    std::string argument;
    bool hasArgument;  // a blank followed the word, even with nothing after it
};

inline Words Split(const std::string& body) {
    const size_t blank = body.find(' ');
    if (blank == std::string::npos) {
        return {body, {}, false};
    }
    return {body.substr(0, blank), body.substr(blank + 1), true};
}

inline std::string Reply(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Reply(const char* format, ...) {
    char text[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return std::string(text) + "\r\n";
}

inline const std::string kOk = "OK\r\n";
inline const std::string kError = "ERROR\r\n";

// The Harxon modules listen only while the mode line (471) of the sandbox
// holds them in configuration mode.
inline bool InConfigurationMode() { return CUtil::GpioGetVal(471) == 0; }

}  // namespace testkit::radiosim
