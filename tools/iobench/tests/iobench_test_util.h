#pragma once

// Reading what the storage benchmark left in its folders.

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/temp_dir.h"

namespace iobench_test {

using Row = std::vector<std::string>;

// The header and the rows of a CSV log; every line must end with CR LF.
struct CsvLog {
    std::string header;
    std::vector<Row> rows;
    bool crlf = true;
};

inline CsvLog ReadCsv(const std::filesystem::path& file) {
    CsvLog log;
    std::istringstream lines(testkit::ReadFile(file));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line.back() != '\r') {
            log.crlf = false;
        } else {
            line.pop_back();
        }
        if (log.header.empty()) {
            log.header = line;
            continue;
        }
        Row row;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, ',');) {
            row.push_back(field);
        }
        log.rows.push_back(row);
    }
    return log;
}

// The names of the files in a folder whose names start with the prefix,
// sorted.
inline std::vector<std::string> FilesIn(const std::filesystem::path& dir, const std::string& prefix = "") {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The newest log of a kind ("WriteLog_", "ReadLog_"): the names carry the
// start time.
inline std::filesystem::path NewestLog(const std::filesystem::path& logDir, const std::string& kind) {
    const auto names = FilesIn(logDir, kind);
    return names.empty() ? std::filesystem::path() : logDir / names.back();
}

}  // namespace iobench_test
