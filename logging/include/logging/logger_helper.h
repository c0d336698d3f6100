#pragma once

#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>

// Handle of one named logger in the process-wide registry, and the static
// log calls every module uses. A name nobody registered prints on the console
// in the same line layout as the log files.
class logger_helper {
public:
    enum OutMode { OUT_SYNC = 0, OUT_ASYNC = 1 };
    enum OutPosition { OUT_CONSOLE = 1, OUT_FILE = 2 };
    enum OutLevel {
        OUT_TRACE = 0,
        OUT_DEBUG = 1,
        OUT_INFO = 2,
        OUT_WARN = 3,
        OUT_ERROR = 4,
        OUT_CRITICAL = 5,
        OUT_OFF = 6,
    };

    // Where a log call was made; line 0 means "no location".
    struct SourceLoc {
        const char* file = nullptr;
        int line = 0;
        const char* function = nullptr;
    };

    explicit logger_helper(const std::string& name);
    ~logger_helper();
    logger_helper(const logger_helper&) = delete;
    logger_helper& operator=(const logger_helper&) = delete;

    // Creates and registers the logger; 1 on success, 0 on any failure.
    // path, maxFileSize and rotatedFiles matter only with OUT_FILE set.
    int Init(const char* path, int maxFileSize, int rotatedFiles, int mode, int position, int level);
    void FlushOn(OutLevel level);
    void SetLogLevel(OutLevel level);
    void UnInit();

    // Process exit: stops the periodic flusher and drops every logger.
    static void shutdown();

    static void log(const std::string& loggerName, const SourceLoc& loc, OutLevel level, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    static void logBuffer(const std::string& loggerName, const SourceLoc& loc, OutLevel level, const char* text);
    static void LogConsole(SourceLoc loc, OutLevel level, const char* text);
    static void LogConsole(OutLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

    static std::mutex _consoleMutex;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Log with the caller's own source location.
#define RX_LOG(loggerName, level, ...) \
    logger_helper::log((loggerName), logger_helper::SourceLoc{__FILE__, __LINE__, __func__}, (level), __VA_ARGS__)

// The main program's logger, used by rxcore and the libraries it loads.
#define RTK_LOG_NAME "RTK_LOG"
#define RTK_LOGT(...) RX_LOG(RTK_LOG_NAME, logger_helper::OUT_TRACE, __VA_ARGS__)
#define RTK_LOGD(...) RX_LOG(RTK_LOG_NAME, logger_helper::OUT_DEBUG, __VA_ARGS__)
#define RTK_LOGI(...) RX_LOG(RTK_LOG_NAME, logger_helper::OUT_INFO, __VA_ARGS__)
#define RTK_LOGW(...) RX_LOG(RTK_LOG_NAME, logger_helper::OUT_WARN, __VA_ARGS__)
#define RTK_LOGE(...) RX_LOG(RTK_LOG_NAME, logger_helper::OUT_ERROR, __VA_ARGS__)
