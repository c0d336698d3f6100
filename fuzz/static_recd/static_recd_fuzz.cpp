// Arbitrary logs into a started static recorder (raw file and RINEX 3.04)
// in a temporary sandbox root. The first input byte picks the interval,
// whether each log's length and CRC are made to fit (so that mutated logs
// still reach the decoder and the writers), the replay feed, a stop-and-go
// mark and an early end; the rest is cut into logs at every sync AA 44 12.
// Whatever the logs, the recorder must not read past them, and after Stop
// it holds no file open and has counted no more than it was given. Each
// run's files are removed, so the disk use stays that of one input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "devutil/bits_crc.h"
#include "devutil/gnss_time.h"
#include "gnss/static_recd.h"
#include "logging/logger_helper.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSync("\xAA\x44\x12", 3);
constexpr size_t kHeaderAndCrc = 32, kBodyLengthAt = 8;
constexpr double kIntervals[] = {0.0, 0.5, 1.0, 5.0};

enum Option : uint8_t {
    kIntervalMask = 0x03,
    kFitLogs = 0x04,
    kReplay = 0x08,
    kStopGo = 0x10,
    kStopPrepare = 0x20,
};

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// A sandbox root for the whole run, the recorder's logger silenced, and one
// recorder, as the receiver keeps one: every input starts it afresh.
struct Sandbox {
    fs::path root;
    logger_helper logger{"RTK_LOG"};
    CStaticRecd recd;

    Sandbox() {
        std::string pattern = (fs::temp_directory_path() / "fuzz_static_recd.XXXXXX").string();
        Check(mkdtemp(pattern.data()) != nullptr);
        root = pattern;
        setenv("RX_SYSROOT", root.c_str(), 1);
        logger.Init(nullptr, 0, 0, logger_helper::OUT_SYNC, logger_helper::OUT_CONSOLE, logger_helper::OUT_OFF);
    }
    ~Sandbox() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

// The chunks from each sync to the next (and what comes before the first).
std::vector<std::string> CutAtSyncs(std::string_view stream) {
    std::vector<std::string> logs;
    size_t at = 0;
    while (at < stream.size()) {
        size_t next = stream.find(kSync, at + 1);
        if (next == std::string_view::npos) {
            next = stream.size();
        }
        logs.emplace_back(stream.substr(at, next - at));
        at = next;
    }
    return logs;
}

// Body length and CRC made to fit the chunk.
void Fit(std::string& log) {
    if (log.size() < kHeaderAndCrc || log.size() - kHeaderAndCrc > UINT16_MAX) {
        return;
    }
    const auto bodyLength = static_cast<uint16_t>(log.size() - kHeaderAndCrc);
    std::memcpy(log.data() + kBodyLengthAt, &bodyLength, sizeof bodyLength);
    const size_t crcAt = log.size() - 4;
    const uint32_t crc = gnss::crc32(reinterpret_cast<const unsigned char*>(log.data()), static_cast<int>(crcAt));
    std::memcpy(log.data() + crcAt, &crc, sizeof crc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Sandbox sandbox;
    if (size < 2) {
        return 0;
    }
    const uint8_t options = data[0];
    const size_t stopGoAfter = data[1];
    std::vector<std::string> logs = CutAtSyncs({reinterpret_cast<const char*>(data + 2), size - 2});

    gnss::g_curleap = 18;
    const fs::path dir = sandbox.root / "recording";
    CStaticRecd& recd = sandbox.recd;
    const double antenna[] = {1.5, 0.0, 0.0};
    Check(recd.Start(CStaticRecd::kFormatRaw | CStaticRecd::kFormatRinex304, 3600, antenna,
                     kIntervals[options & kIntervalMask], 9, "FZ", "", 2, dir.string(), "") == 0);
    if (options & kStopPrepare) {
        recd.StopPrepare();
    }
    long given = 0;
    for (size_t i = 0; i < logs.size(); ++i) {
        std::string& log = logs[i];
        if (options & kFitLogs) {
            Fit(log);
        }
        // Exactly the log's bytes: the sanitizer sees any read past them.
        std::vector<char> exact(log.begin(), log.end());
        const int length = static_cast<int>(exact.size());
        const int result = options & kReplay ? recd.PostWrite(exact.data(), length) : recd.Write(exact.data(), length);
        Check(result == -1 || result == 0 || result == length);
        given += result > 0 ? result : 0;
        if ((options & kStopGo) && i == stopGoAfter) {
            const double deltas[] = {2.0, 0.5, -0.5};
            recd.StopGo(1, "FUZZ", deltas);
            recd.StopGo(0, nullptr, nullptr);
        }
        recd.Flush();
    }
    Check(recd.GetLogSize() <= given);
    recd.Stop();
    Check(!recd.IsOpen() && !recd.IsStarted());
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
