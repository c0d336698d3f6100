#pragma once

// Process-wide state of the small file logger, shared by its two sources.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>

namespace dbg_detail {

constexpr size_t kPathSize = 256;
constexpr uint32_t kMaxFiles = 10;

// A numbered log file of the series; number is the 1-based position while
// the entry is in use, 0 otherwise.
struct FileEntry {
    uint32_t number;
    uint64_t size;
    char path[kPathSize];
};

struct State {
    std::atomic<int> level{6};
    std::atomic<int> destinations{3};
    std::atomic<uint64_t> maxSize{524'288'000};
    FILE* file = nullptr;
    int roll = 0;
    char logPath[kPathSize] = {};
    int64_t currentSize = 0;
    FileEntry files[kMaxFiles] = {};
    uint32_t fileCount = 0;
};

inline State g_state;
inline std::mutex g_mutex;  // opening, delivery, flushing, closing

// "<base>_<number>.<extension>": number of 1 to 4 digits, at least 1;
// '_' and '.' in the last path component.
struct SeriesName {
    std::string_view base;       // up to the '_'
    std::string_view digits;     // the number's text
    std::string_view extension;  // from the '.'
    unsigned number;
};
std::optional<SeriesName> ParseSeriesName(std::string_view path);

// Copies at most kPathSize - 1 characters.
void CopyPath(char (&to)[kPathSize], const char* from);

// dbgUpdFile under the caller's lock.
const char* NextSeriesFile();

}  // namespace dbg_detail
