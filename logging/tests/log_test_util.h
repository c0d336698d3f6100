/*
 * Helpers the logging tests share to split output into lines, match the head of a line and give a
 * fixed source location.
 */
#pragma once

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "logging/logger_helper.h"

// A last line without a newline counts too; an empty text gives no lines.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The head every line shares: "[date time.ms] <tid> [L] ".
inline const std::string kLineHead = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] <\d+> )";

// The folders are there to be cut off: lines show "source.cpp:88,Func".
inline logger_helper::SourceLoc Here(int line = 88) { return {"/some/dir/source.cpp", line, "Func"}; }
