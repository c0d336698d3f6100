/*
 * Gives RINEX writer tests a scratch file and ways to cut its output apart. A test hands fp() to a
 * writer, reads the result back through Lines(), then splits it with HeaderOf and BodyOf.
 */
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/temp_dir.h"

namespace rinextest {

// A file opened for the writers ("w+") in a temporary directory.
class RinexFile {
public:
    RinexFile() : fp_(std::fopen((dir_ / "file").c_str(), "w+")) {}
    ~RinexFile() { std::fclose(fp_); }
    RinexFile(const RinexFile&) = delete;
    RinexFile& operator=(const RinexFile&) = delete;

    FILE* fp() const { return fp_; }
    std::string Text() const {
        // The file is read back by path, not through fp_, so text still in the stdio buffer would
        // be missing without this flush.
        std::fflush(fp_);
        return testkit::ReadFile(dir_ / "file");
    }
    // Lines without their newline.
    std::vector<std::string> Lines() const {
        std::istringstream in(Text());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

private:
    // Must stay declared before fp_: the directory has to exist when fopen runs.
    testkit::TempDir dir_;
    FILE* fp_;
};

// The header lines, END OF HEADER included.
inline std::vector<std::string> HeaderOf(const std::vector<std::string>& lines) {
    std::vector<std::string> header;
    for (const std::string& line : lines) {
        header.push_back(line);
        if (line.find("END OF HEADER") != std::string::npos) {
            break;
        }
    }
    return header;
}

// Without an END OF HEADER line, HeaderOf takes every line and the body is empty.
inline std::vector<std::string> BodyOf(const std::vector<std::string>& lines) {
    return {lines.begin() + static_cast<long>(HeaderOf(lines).size()), lines.end()};
}

}  // namespace rinextest
