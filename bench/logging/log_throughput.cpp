// Log-call throughput of logger_helper::log against calling spdlog directly
// with the same sinks and line pattern, synchronous and asynchronous.
#include <spdlog/async.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <filesystem>

#include "bench_compare.h"
#include "logging/logger_helper.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMessages = 200000;
// 64 MiB over 200000 messages leaves about 335 bytes a line; as long as lines average less, a
// round stays in one file and no rotation is timed.
constexpr int kMaxSize = 64 << 20;
// Set on the raw logger only. It has to match the layout logger_helper writes, or the two sides
// format different text and the ratio means little.
constexpr const char* kPattern = "[%Y-%m-%d %H:%M:%S.%e] <%t> [%^%L%$] [%s:%#,%!] %v";

// The name is fixed and an existing directory is accepted, so a run that was cut short doesn't
// block the next.
fs::path BenchDir() {
    fs::path dir = fs::temp_directory_path() / "rx_bench_logging";
    fs::create_directories(dir);
    return dir;
}

// The message of every call: integers and text, or with a double as well,
// which glibc's printf formats more slowly than fmt does.
enum class Message { kIntegersAndText, kWithDouble };

// Times a whole logger lifetime, from Init to UnInit, and divides it by kMessages, so setup and
// closing count, spread over 200000 calls.
double Ours(int mode, Message message, const fs::path& file) {
    return bench::BestNsPerOp(
        [&] {
            // Each round starts without the previous round's file, so its size can't build up
            // towards the rotation limit.
            fs::remove(file);
            logger_helper handle("BENCH");
            handle.Init(file.c_str(), kMaxSize, 1, mode, logger_helper::OUT_FILE, logger_helper::OUT_INFO);
            const logger_helper::SourceLoc loc{__FILE__, __LINE__, __func__};
            for (size_t i = 0; i < kMessages; ++i) {
                if (message == Message::kWithDouble) {
                    logger_helper::log("BENCH", loc, logger_helper::OUT_INFO, "epoch %zu sats %d pdop %.2f", i, 31,
                                       1.25);
                } else {
                    logger_helper::log("BENCH", loc, logger_helper::OUT_INFO, "epoch %zu sats %d fix %s", i, 31,
                                       "RTK");
                }
            }
            handle.UnInit();
        },
        kMessages);
}

double RawSpdlog(bool async, Message message, const fs::path& file) {
    return bench::BestNsPerOp(
        [&] {
            fs::remove(file);
            // The last argument turns truncation off: the sink appends, which is why the file is
            // removed first.
            auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.string(), kMaxSize, 1, false);
            std::shared_ptr<spdlog::details::thread_pool> pool;
            std::shared_ptr<spdlog::logger> logger;
            if (async) {
                // The queue holds 102400 entries, fewer than the 200000 messages; with the block
                // policy a full queue makes the caller wait for the one worker, and no line is
                // dropped.
                pool = std::make_shared<spdlog::details::thread_pool>(102400, 1);
                logger = std::make_shared<spdlog::async_logger>("RAW", sink, pool, spdlog::async_overflow_policy::block);
            } else {
                logger = std::make_shared<spdlog::logger>("RAW", sink);
            }
            logger->set_pattern(kPattern);
            const spdlog::source_loc loc{__FILE__, __LINE__, __func__};
            for (size_t i = 0; i < kMessages; ++i) {
                if (message == Message::kWithDouble) {
                    logger->log(loc, spdlog::level::info, "epoch {} sats {} pdop {:.2f}", i, 31, 1.25);
                } else {
                    logger->log(loc, spdlog::level::info, "epoch {} sats {} fix {}", i, 31, "RTK");
                }
            }
            logger->flush();
            logger.reset();
            // Destroying the pool lets its worker finish the queue and joins it, so the
            // asynchronous case is timed until its lines are handled, not merely queued.
            pool.reset();
        },
        kMessages);
}

double DisabledDebug() {
    logger_helper handle("BENCH");
    // Debug lies below the info level set here, so the loop measures only the rejected call; Init
    // stays outside the timing.
    handle.Init(nullptr, 0, 0, logger_helper::OUT_SYNC, 0, logger_helper::OUT_INFO);
    const logger_helper::SourceLoc loc{__FILE__, __LINE__, __func__};
    return bench::BestNsPerOp(
        [&] {
            for (size_t i = 0; i < kMessages; ++i) {
                logger_helper::log("BENCH", loc, logger_helper::OUT_DEBUG, "frame %zu len %d", i, 100);
            }
        },
        kMessages);
}

}  // namespace

int main() {
    const fs::path dir = BenchDir();
    const struct {
        const char* what;
        bool async;
        Message message;
    } cases[] = {
        {"file, sync, integers and text", false, Message::kIntegersAndText},
        {"file, async, integers and text", true, Message::kIntegersAndText},
        {"file, sync, with a double", false, Message::kWithDouble},
        {"file, async, with a double", true, Message::kWithDouble},
    };
    for (const auto& c : cases) {
        const int mode = c.async ? logger_helper::OUT_ASYNC : logger_helper::OUT_SYNC;
        // 1.2 is the target ratio: ours may take up to 1.2 times raw spdlog's time per message.
        // Separate files keep the two sides independent.
        bench::PrintComparison(c.what, Ours(mode, c.message, dir / "ours.log"), "raw spdlog",
                               RawSpdlog(c.async, c.message, dir / "raw.log"), 1.2);
    }
    std::printf("%-40s ours %10.1f ns/op\n", "disabled debug line", DisabledDebug());
    fs::remove_all(dir);
    return 0;
}
