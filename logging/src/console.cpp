/*
 * Formats one log line and writes it straight to standard output, without going through spdlog.
 * The printf-style overload renders its arguments and passes the text on with no location; the
 * other builds the whole line privately and takes the shared mutex for the write alone. Date text
 * and thread id are cached per thread, so formatting needs no lock.
 */
#include "logging/logger_helper.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

std::mutex logger_helper::_consoleMutex;

namespace {

constexpr char kLevelLetters[] = "TDIWECO";

char LevelLetter(logger_helper::OutLevel level) {
    // As unsigned, a negative level becomes a huge index, so one comparison rejects both ends; the
    // -1 leaves out the terminating zero.
    const auto index = static_cast<unsigned>(level);
    return index < sizeof kLevelLetters - 1 ? kLevelLetters[index] : '?';
}

// "[YYYY-mm-dd HH:MM:SS." of the current second, rebuilt when the second
// changes. Kept per thread, so no caller ever sees a half-built text.
class DatePrefix {
public:
    const char* For(time_t second) {
        if (second != second_) {
            struct tm local {};
            localtime_r(&second, &local);
            std::snprintf(text_, sizeof text_, "[%04d-%02d-%02d %02d:%02d:%02d.", local.tm_year + 1900,
                          local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
            second_ = second;
        }
        return text_;
    }

private:
    time_t second_ = -1;
    char text_[48] = {};
};

const char* BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void WriteAll(int fd, const std::string& line) {
    size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        // An error or a write of nothing drops the rest of the line, so a closed output cannot
        // trap the caller in this loop.
        if (n <= 0) {
            return;
        }
        written += static_cast<size_t>(n);
    }
}

}  // namespace

void logger_helper::LogConsole(SourceLoc loc, OutLevel level, const char* text) {
    thread_local DatePrefix datePrefix;
    thread_local const long threadId = gettid();

    struct timeval now {};
    gettimeofday(&now, nullptr);

    char head[128];
    int headLength = std::snprintf(head, sizeof head, "%s%03ld] <%ld> [%c] ", datePrefix.For(now.tv_sec),
                                   static_cast<long>(now.tv_usec / 1000), threadId, LevelLetter(level));
    // Even the longest prefix and thread id fit in head, so the returned length is what was really
    // written.
    std::string line(head, static_cast<size_t>(headLength));
    if (loc.line != 0) {
        line += '[';
        line += loc.file ? BaseName(loc.file) : "";
        line += ':';
        line += std::to_string(loc.line);
        line += ',';
        line += loc.function ? loc.function : "";
        line += "] ";
    }
    line += text ? text : "";
    line += '\n';

    std::lock_guard lock(_consoleMutex);
    WriteAll(STDOUT_FILENO, line);
}

void logger_helper::LogConsole(OutLevel level, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // Text beyond 511 characters is cut off here.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    LogConsole(SourceLoc{}, level, text);
}
