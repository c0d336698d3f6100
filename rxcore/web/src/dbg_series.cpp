// The numbered log file series of the small file logger: a table of at most
// ten files, oldest first, whose total size the logger keeps below its
// maximum by deleting the oldest files.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <utility>

#include "dbg_state.h"
#include "taskkit/file_writer.h"
#include "web/dbglog.h"

using namespace dbg_detail;

namespace {

constexpr int kWrapDistance = 500;  // keys this far apart keep their order
constexpr unsigned kLastNumber = 999;

// Sort key: the file number; -1 for "_" and "." without a number; 0 for a
// name lacking either.
int SortKey(const char* path) {
    if (const auto name = ParseSeriesName(path)) {
        return static_cast<int>(name->number);
    }
    const char* base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    return std::strchr(base, '_') && std::strchr(base, '.') ? -1 : 0;
}

uint64_t FileSize(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool FileExists(const char* path) { return access(path, F_OK) == 0; }

void Renumber() {
    State& s = g_state;
    for (uint32_t i = 0; i < kMaxFiles; ++i) {
        s.files[i].number = i < s.fileCount ? i + 1 : 0;
    }
}

// Deletes the files of the `count` oldest entries and moves the newer ones
// to the front.
void DropOldest(uint32_t count) {
    State& s = g_state;
    count = std::min(count, s.fileCount);
    for (uint32_t i = 0; i < count; ++i) {
        unlink(s.files[i].path);
    }
    std::move(s.files + count, s.files + s.fileCount, s.files);
    s.fileCount -= count;
    std::fill(s.files + s.fileCount, s.files + kMaxFiles, FileEntry{});
    Renumber();
}

void Append(const char* path) {
    State& s = g_state;
    FileEntry& entry = s.files[s.fileCount++];
    entry = FileEntry{};
    CopyPath(entry.path, path);
    Renumber();
}

// Measures the series from the newest file down; once the total reaches the
// maximum, that file and all older ones are deleted. The newest file is
// always kept.
void DropBeyondMaximum() {
    State& s = g_state;
    uint64_t total = 0;
    for (uint32_t i = s.fileCount; i-- > 0;) {
        FileEntry& entry = s.files[i];
        entry.size = FileSize(entry.path);
        total += entry.size;
        if (total >= s.maxSize && i + 1 < s.fileCount) {
            DropOldest(i + 1);
            return;
        }
    }
}

}  // namespace

namespace dbg_detail {

std::optional<SeriesName> ParseSeriesName(std::string_view path) {
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || dot < nameStart) {
        return std::nullopt;
    }
    const size_t underscore = path.rfind('_', dot);
    if (underscore == std::string_view::npos || underscore < nameStart) {
        return std::nullopt;
    }
    const std::string_view digits = path.substr(underscore + 1, dot - underscore - 1);
    unsigned number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || digits.size() > 4 || error != std::errc{} || end != digits.data() + digits.size() ||
        number == 0) {
        return std::nullopt;
    }
    return SeriesName{path.substr(0, underscore), digits, path.substr(dot), number};
}

const char* NextSeriesFile() {
    State& s = g_state;
    if (s.fileCount == 0) {
        return nullptr;
    }
    DropBeyondMaximum();
    const FileEntry& newest = s.files[s.fileCount - 1];
    const auto name = ParseSeriesName(newest.path);
    if (newest.size <= s.maxSize / 10 || !name) {
        CopyPath(s.logPath, newest.path);
        return s.logPath;
    }
    std::printf("tmpfile:%.*s     _%.*s%.*s       %.*s          %u\r\n", static_cast<int>(name->extension.size()),
                name->extension.data(), static_cast<int>(name->digits.size()), name->digits.data(),
                static_cast<int>(name->extension.size()), name->extension.data(), static_cast<int>(name->digits.size()),
                name->digits.data(), newest.number);
    std::printf("file num:%u\r\n", name->number);
    std::fflush(stdout);
    // The series wraps after 999; the file after it is number 2.
    const unsigned number = name->number == kLastNumber ? 1 : name->number;
    char next[kPathSize];
    std::snprintf(next, sizeof next, "%.*s_%u.log", static_cast<int>(name->base.size()), name->base.data(), number + 1);
    if (s.fileCount == kMaxFiles) {
        DropOldest(1);
    }
    Append(next);
    CopyPath(s.logPath, next);
    return s.logPath;
}

}  // namespace dbg_detail

int dbgSetFilePath(const char* path) {
    State& s = g_state;
    const int count = static_cast<int>(s.fileCount);
    if (!path || std::strstr(path, "update")) {
        return count;
    }
    if (!std::strstr(path, "common_")) {
        unlink(path);
        return count;
    }
    std::printf("set:%s\r\n", path);
    std::fflush(stdout);
    if (!FileExists(path)) {
        if (!aht::OpenWriteFile(path, aht::WriteStart::kAppend)) {
            return count;
        }
    }
    if (s.fileCount == kMaxFiles) {
        DropOldest(1);
    } else {
        dbgSort();
    }
    Append(path);
    dbgSort();
    return static_cast<int>(s.fileCount);
}

const char* dbgUpdFile() {
    const std::lock_guard lock(g_mutex);
    return NextSeriesFile();
}

void dbgSort() {
    State& s = g_state;
    for (uint32_t pass = 1; pass < s.fileCount; ++pass) {
        for (uint32_t i = 0; i + 1 < s.fileCount; ++i) {
            FileEntry& first = s.files[i];
            FileEntry& second = s.files[i + 1];
            const int a = SortKey(first.path);
            const int b = SortKey(second.path);
            if (a == -1 || (b < a && a - b < kWrapDistance)) {
                std::swap(first.path, second.path);
                std::swap(first.size, second.size);
            }
        }
    }
}
