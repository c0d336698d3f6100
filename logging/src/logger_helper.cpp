#include "logging/logger_helper.h"

#include <pthread.h>
#include <spdlog/async.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdio>

#include "logging/own_entry.h"
#include "registry_lookup.h"

namespace {

constexpr const char* kLinePattern = "[%Y-%m-%d %H:%M:%S.%e] <%t> [%^%L%$] [%s:%#,%!] %v";
constexpr size_t kAsyncQueueSlots = 102400;
constexpr auto kFlushPeriod = std::chrono::seconds(3);

// spdlog's flush_every silently replaces an existing flusher, so whether one
// runs is tracked here: one per process, from the first Init to shutdown().
class PeriodicFlusher {
public:
    static void StartOnce() {
        std::lock_guard lock(mutex_);
        if (started_) {
            std::fputs("spdlog periodic_flusher has been set\n", stderr);
            return;
        }
        spdlog::flush_every(kFlushPeriod);
        started_ = true;
    }
    static void Forget() {
        std::lock_guard lock(mutex_);
        started_ = false;
    }

private:
    static inline std::mutex mutex_;
    static inline bool started_ = false;
};

// The guard of a log file's opens. spdlog opens the file by name with
// fopen, which follows a link and waits on a FIFO; every open (rotation
// included) first removes whatever the logger did not make there, and gives
// a log that has other names one of its own, its lines kept. Where that
// copy cannot be made, the log starts anew in a file of its own, whose
// first line tells why; where nothing can be made ready, the open is
// refused with the reason (Init reports it, a rotation's failure reaches
// spdlog's error handler), so no line is ever written through another name.
spdlog::file_event_handlers OwnFileGuard() {
    auto why = std::make_shared<std::string>();  // both run under the sink's lock
    spdlog::file_event_handlers guard;
    guard.before_open = [why](const spdlog::filename_t& name) {
        if (!rx::PrepareOwnLog(name, 0666, *why)) {  // fopen's mode
            throw spdlog::spdlog_ex(*why);
        }
    };
    guard.after_open = [why](const spdlog::filename_t&, std::FILE* file) {
        if (why->empty()) {
            return;
        }
        spdlog::pattern_formatter formatter(kLinePattern);
        const spdlog::details::log_msg line(spdlog::source_loc{__FILE__, __LINE__, "OwnFileGuard"}, {},
                                            spdlog::level::warn, *why);
        spdlog::memory_buf_t text;
        formatter.format(line, text);
        std::fwrite(text.data(), 1, text.size(), file);
        std::fflush(file);
        why->clear();
    };
    return guard;
}

std::vector<spdlog::sink_ptr> MakeSinks(const char* path, int maxFileSize, int rotatedFiles, int position) {
    std::vector<spdlog::sink_ptr> sinks;
    if (position & logger_helper::OUT_CONSOLE) {
        sinks.push_back(std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic));
    }
    if (position & logger_helper::OUT_FILE) {
        sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            path ? path : "", static_cast<size_t>(maxFileSize), static_cast<size_t>(rotatedFiles), false,
            OwnFileGuard()));
    }
    return sinks;
}

}  // namespace

struct logger_helper::State {
    bool initialised = false;
    std::string name;
    std::shared_ptr<spdlog::details::thread_pool> pool;

    std::shared_ptr<spdlog::logger> MakeLogger(std::vector<spdlog::sink_ptr> sinks, int mode) {
        if (mode != OUT_ASYNC) {
            return std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
        }
        // The worker carries the logger's name; a name of 16 characters or
        // more is refused by the system and the thread keeps its own.
        auto onStart = [n = name] {
            pthread_setname_np(pthread_self(), n.c_str());
            LogConsole(OUT_INFO, "logger thread[%s]<%ld> start", n.c_str(), static_cast<long>(gettid()));
        };
        auto onStop = [n = name] { LogConsole(OUT_INFO, "logger thread[%s] stop", n.c_str()); };
        pool = std::make_shared<spdlog::details::thread_pool>(kAsyncQueueSlots, 1, onStart, onStop);
        return std::make_shared<spdlog::async_logger>(name, sinks.begin(), sinks.end(), pool,
                                                      spdlog::async_overflow_policy::block);
    }
};

logger_helper::logger_helper(const std::string& name) : state_(std::make_unique<State>()) {
    state_->name = name;
}

logger_helper::~logger_helper() {
    if (state_->initialised) {
        UnInit();
    }
}

int logger_helper::Init(const char* path, int maxFileSize, int rotatedFiles, int mode, int position, int level) {
    const char* name = state_->name.c_str();
    if (state_->initialised) {
        LogConsole(OUT_ERROR, "logger[%s] already initialized", name);
        return 0;
    }
    try {
        auto logger = state_->MakeLogger(MakeSinks(path, maxFileSize, rotatedFiles, position), mode);
        logger->set_pattern(kLinePattern);
        logger->set_level(static_cast<spdlog::level::level_enum>(level));
        logger->flush_on(spdlog::level::warn);
        PeriodicFlusher::StartOnce();
        spdlog::register_logger(logger);
        tracelog::RegistryChanged();
    } catch (const std::exception& e) {
        LogConsole(OUT_INFO, "logger[%s] initialized failed: %s", name, e.what());
        return 0;
    }
    state_->initialised = true;
    LogConsole(OUT_INFO, "logger[%s] initialized success", name);
    return 1;
}

void logger_helper::FlushOn(OutLevel level) {
    if (auto logger = tracelog::FindLogger(state_->name)) {
        logger->flush_on(static_cast<spdlog::level::level_enum>(level));
    }
}

void logger_helper::SetLogLevel(OutLevel level) {
    if (auto logger = tracelog::FindLogger(state_->name)) {
        logger->set_level(static_cast<spdlog::level::level_enum>(level));
    }
}

void logger_helper::UnInit() {
    const char* name = state_->name.c_str();
    LogConsole(OUT_INFO, "logger[%s] unInit start", name);
    state_->initialised = false;
    // Held until the asynchronous worker has ended, so that the logger and
    // its sinks go on this thread after the join, never while the worker
    // still writes or flushes them.
    std::shared_ptr<spdlog::logger> logger = spdlog::get(state_->name);
    if (logger) {
        logger->flush();
    }
    spdlog::drop(state_->name);
    tracelog::RegistryChanged();
    // Releasing the pool lets its worker write every queued message first,
    // then joins it.
    state_->pool.reset();
    logger.reset();
    LogConsole(OUT_INFO, "logger[%s] unInit end", name);
}

void logger_helper::shutdown() {
    std::fputs("logger shutdown\n", stdout);
    std::fflush(stdout);
    spdlog::shutdown();
    tracelog::RegistryChanged();
    PeriodicFlusher::Forget();
}
