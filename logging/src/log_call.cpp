#include "logging/logger_helper.h"

#include <cstdio>
#include <spdlog/spdlog.h>

#include "registry_lookup.h"

using tracelog::FindLogger;

namespace {

constexpr size_t kStackMessageSize = 512;

void Deliver(const std::shared_ptr<spdlog::logger>& logger, const logger_helper::SourceLoc& loc,
             logger_helper::OutLevel level, const char* text) {
    if (!logger) {
        // The console path applies no level filter.
        logger_helper::LogConsole(loc, level, text);
        return;
    }
    // A thread may still hold a logger whose asynchronous pool another thread
    // is releasing in UnInit; spdlog then throws from this unformatted call.
    // Log calls run in destructors, so the line goes to the console instead.
    try {
        logger->log(spdlog::source_loc{loc.file, loc.line, loc.function},
                    static_cast<spdlog::level::level_enum>(level), spdlog::string_view_t(text));
    } catch (const spdlog::spdlog_ex&) {
        logger_helper::LogConsole(loc, level, text);
    }
}

}  // namespace

void logger_helper::log(const std::string& loggerName, const SourceLoc& loc, OutLevel level, const char* format,
                        ...) {
    auto logger = FindLogger(loggerName);
    // A disabled level costs a look-up only: the message is never formatted.
    if (logger && !logger->should_log(static_cast<spdlog::level::level_enum>(level))) {
        return;
    }

    char stackText[kStackMessageSize];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(stackText, sizeof stackText, format, args);
    va_end(args);
    if (length < 0) {
        return;
    }
    if (static_cast<size_t>(length) < sizeof stackText) {
        Deliver(logger, loc, level, stackText);
        return;
    }
    auto heapText = std::make_unique<char[]>(static_cast<size_t>(length) + 1);
    va_start(args, format);
    std::vsnprintf(heapText.get(), static_cast<size_t>(length) + 1, format, args);
    va_end(args);
    Deliver(logger, loc, level, heapText.get());
}

void logger_helper::logBuffer(const std::string& loggerName, const SourceLoc& loc, OutLevel level,
                              const char* text) {
    Deliver(FindLogger(loggerName), loc, level, text);
}
