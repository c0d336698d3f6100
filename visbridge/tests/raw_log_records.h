/*
 * Reads raw image logs back for checking: lists a folder's ".bag" files and splits one into
 * records, each a head followed by the data length it names.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "devutil/phg_log.h"
#include "testkit/temp_dir.h"

// One record of a raw image log file.
struct RawLogRecord {
    LogKvn_tag head;
    std::vector<uint8_t> data;
};

inline std::vector<RawLogRecord> ReadRecords(const std::filesystem::path& path) {
    const std::string bytes = testkit::ReadFile(path);
    std::vector<RawLogRecord> records;
    size_t at = 0;
    // A rest shorter than a head ends the reading and is dropped.
    while (at + sizeof(LogKvn_tag) <= bytes.size()) {
        RawLogRecord record{};
        std::memcpy(&record.head, bytes.data() + at, sizeof record.head);
        at += sizeof record.head;
        // A record cut off at the end keeps what is there: a length of 100 with 40 bytes left
        // gives 40.
        const size_t length = std::min<size_t>(record.head.length, bytes.size() - at);
        record.data.assign(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + length));
        at += length;
        records.push_back(std::move(record));
    }
    return records;
}

// The ".bag" files of the raw folder, by name.
inline std::vector<std::filesystem::path> LogFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::exists(folder)) {
        for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() == ".bag") {
                files.push_back(entry.path());
            }
        }
    }
    // Directory iteration has no fixed order, so sorting makes results repeatable.
    std::sort(files.begin(), files.end());
    return files;
}
