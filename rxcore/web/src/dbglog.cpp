/*
 * Formats log lines and sends them to the console and to one log file that is replaced once it
 * reaches a fifth of the maximum total size. A printed line is built on the caller's stack, then
 * Deliver takes g_mutex, picks the destinations by level and hands the line to WriteFileLocked,
 * which opens the file on demand, appends and rotates. Raw data from dbgWriteFile joins at that
 * last step. Without a log path, file output is dropped, so dbgOpen normally comes first.
 */
#include "web/dbglog.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <string>

#include "dbg_state.h"
#include "taskkit/file_writer.h"

using namespace dbg_detail;

namespace {

constexpr size_t kLineSize = 4096;  // a line holds at most kLineSize - 1 characters
constexpr int kConsoleBit = 1;
constexpr int kFileBit = 2;
constexpr unsigned kErrorLevel = 1;
constexpr unsigned kMaxLevel = 6;

// Writes the time and tag prefix; its length.
size_t FormatPrefix(char* line, size_t size, const char* tag) {
    timeval now{};
    gettimeofday(&now, nullptr);
    tm utc{};
    // Times are UTC. The reentrant call matters because lines are formatted before any lock is
    // taken.
    gmtime_r(&now.tv_sec, &utc);
    const auto ms = static_cast<unsigned long>(now.tv_usec / 1000);
    const int length =
        tag ? std::snprintf(line, size, "[%02d-%02d-%02d %02d:%02d:%02d.%03lu %s] [%u]: ", utc.tm_year + 1900,
                            utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, ms, tag,
                            static_cast<unsigned>(gettid()))
            : std::snprintf(line, size, "[%02d-%02d-%02d %02d:%02d:%02d.%03lu]: ", utc.tm_year + 1900, utc.tm_mon + 1,
                            utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, ms);
    // snprintf reports the length the whole text would have had, or a negative error; the clamp
    // keeps line + length inside the buffer for the message that follows.
    return std::min(static_cast<size_t>(std::max(length, 0)), size - 1);
}

void WriteConsole(FILE* stream, const char* text, size_t length) {
    std::fwrite(text, 1, length, stream);
    std::fflush(stream);
}

// Opens the log path for appending and takes its length as the current
// size; false when there is no path or it cannot be opened.
bool OpenLogFile() {
    State& s = g_state;
    if (s.logPath[0] == '\0') {
        return false;
    }
    s.file = aht::OpenWriteStream(s.logPath, aht::WriteStart::kAppend);
    if (!s.file) {
        return false;
    }
    // Seeking to the end makes ftell give the existing length, so a file reopened after a restart
    // still counts towards its limit.
    std::fseek(s.file, 0, SEEK_END);
    s.currentSize = std::ftell(s.file);
    return true;
}

// Only dbgClose asks for the sync to storage; rotation and reopening skip that wait. The null file
// pointer makes the next write open the log path again.
void CloseLogFile(bool sync) {
    State& s = g_state;
    if (!s.file) {
        return;
    }
    std::fflush(s.file);
    if (sync) {
        fsync(fileno(s.file));
    }
    std::fclose(s.file);
    s.file = nullptr;
}

// A full file without a series to continue: kept as "<path>.1" (replacing
// the previous one) so the path starts empty again.
void MoveFullFileAside() {
    State& s = g_state;
    const std::string backup = std::string(s.logPath) + ".1";
    // If the rename fails, the path reopens still full and the next write tries again.
    std::rename(s.logPath, backup.c_str());
}

// Closes the full file and moves on to the next one.
long Rotate() {
    State& s = g_state;
    CloseLogFile(false);
    std::printf("curr file size:%ld\r\n", static_cast<long>(s.currentSize));
    std::printf("half max file size:%ld\r\n", static_cast<long>(s.maxSize / 5));
    std::fflush(stdout);
    if (s.roll && s.fileCount > 0) {
        // The choice comes back through logPath, which OpenLogFile reads below. dbgUpdFile would
        // deadlock here, since the caller already holds g_mutex.
        NextSeriesFile();
    } else {
        MoveFullFileAside();
    }
    return OpenLogFile() ? static_cast<long>(s.currentSize) : 0;
}

// The caller holds g_mutex. Returns the file position after the write, the size of the newly
// opened file after a rotation or failed write, or 0 without a file.
long WriteFileLocked(const void* data, size_t length) {
    State& s = g_state;
    if (!s.file && !OpenLogFile()) {
        return 0;
    }
    if (std::fwrite(data, 1, length, s.file) != length) {
        CloseLogFile(false);
        return OpenLogFile() ? static_cast<long>(s.currentSize) : 0;
    }
    s.currentSize += static_cast<int64_t>(length);
    // Tested after writing, so a line is never split between files and a file may pass the limit
    // by its last write. The default maximum of 524,288,000 gives 104,857,600 bytes per file.
    if (static_cast<uint64_t>(s.currentSize) < s.maxSize / 5) {
        return std::ftell(s.file);
    }
    return Rotate();
}

// The file filter is coarser than the console's: with the level set to 3, a level 4 line reaches
// the file but not stdout, and a level 5 line reaches neither.
bool ReachesFile(unsigned level) { return level == kErrorLevel || level <= 4 || g_state.level >= 5; }

void Deliver(unsigned level, const char* line, size_t length) {
    State& s = g_state;
    const int destinations = s.destinations;
    // One lock over both destinations keeps lines whole and in the same order on each.
    const std::lock_guard lock(g_mutex);
    if (destinations & kConsoleBit) {
        if (level == kErrorLevel) {
            WriteConsole(stderr, line, length);
        } else if (level <= static_cast<unsigned>(s.level.load())) {
            WriteConsole(stdout, line, length);
        }
    }
    if ((destinations & kFileBit) && ReachesFile(level)) {
        WriteFileLocked(line, length);
    }
}

}  // namespace

namespace dbg_detail {

void CopyPath(char (&to)[kPathSize], const char* from) { std::snprintf(to, kPathSize, "%s", from); }

}  // namespace dbg_detail

uint64_t initLog(unsigned level, int destinations, uint64_t maxSize) {
    dbgSetLevel(level);
    g_state.destinations = destinations;
    return dbgMaxSize(maxSize);
}

unsigned dbgSetLevel(unsigned level) {
    if (level <= kMaxLevel) {
        g_state.level = static_cast<int>(level);
    }
    // A level above 6 leaves the old one in force, yet is returned all the same.
    return level;
}

int dbgGetLevel() { return g_state.level; }

uint64_t dbgMaxSize(uint64_t size) {
    if (size == 0) {
        return g_state.maxSize;
    }
    g_state.maxSize = size;
    return size;
}

int dbgOpen(const char* path, int roll, int /*unused*/) {
    if (!path) {
        return -1;
    }
    State& s = g_state;
    const std::lock_guard lock(g_mutex);
    CloseLogFile(false);
    s.roll = roll;
    CopyPath(s.logPath, path);
    // A failed open is not reported; the next write tries the path again.
    OpenLogFile();
    return 0;
}

void dbgPrint(unsigned level, const char* tag, const char* format, ...) {
    if (!format) {
        return;
    }
    char line[kLineSize];
    size_t length = FormatPrefix(line, sizeof line, tag);
    va_list args;
    va_start(args, format);
    const int message = std::vsnprintf(line + length, sizeof line - length, format, args);
    va_end(args);
    // vsnprintf also reports the untruncated length: a 27-character prefix and a 5000-character
    // message give 5027, cut to 4095.
    length = std::min(length + static_cast<size_t>(std::max(message, 0)), kLineSize - 1);
    // The newline needs room for itself and the terminator, so a line cut at 4095 characters goes
    // out without one.
    if (length <= kLineSize - 2 && (length == 0 || line[length - 1] != '\n')) {
        line[length++] = '\n';
        line[length] = '\0';
    }
    Deliver(level, line, length);
}

long dbgWriteFile(const void* data, int length) {
    if (!data || length < 1) {
        return 0;
    }
    const std::lock_guard lock(g_mutex);
    return WriteFileLocked(data, static_cast<size_t>(length));
}

int dbgFlush() {
    const std::lock_guard lock(g_mutex);
    if (g_state.file) {
        std::fflush(g_state.file);
        fsync(fileno(g_state.file));
    }
    return 0;
}

int dbgClose() {
    const std::lock_guard lock(g_mutex);
    // The log path stays set, so a later write reopens the file.
    CloseLogFile(true);
    return 0;
}

int dbgLogFileSize() { return static_cast<int>(g_state.fileCount); }

int64_t dbgLogSize() {
    const std::lock_guard lock(g_mutex);
    return g_state.currentSize;
}
