#pragma once

// The storage benchmark: on a periodic timer it writes data files of a
// chosen size under /oem/IOBENCH/DATA on one worker and, every third tick,
// reads the oldest unread one back on another, logging each transfer with
// its duration, the disk usage and the queueing delay as CSV lines.

#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "iobase/log_dump.h"
#include "taskkit/thread_task.h"
#include "taskkit/unique_buffer.h"

namespace iobench {

inline constexpr char kBenchDir[] = "/oem/IOBENCH";
inline constexpr char kDataDir[] = "/oem/IOBENCH/DATA";
inline constexpr char kLogDir[] = "/oem/IOBENCH/LOG";
inline constexpr std::uint32_t kDefaultWriteSize = 4194304;
inline constexpr std::uint32_t kReadCapacity = 4194304;
inline constexpr int kDefaultIntervalMs = 100;
inline constexpr int kFullPercent = 95;  // writing stops above this usage

// What statvfs reports of the file system: f_blocks, f_bavail, f_bsize.
struct DiskSpace {
    std::uint64_t blocks = 0;
    std::uint64_t available = 0;
    std::uint64_t blockSize = 0;
};
using DiskProbe = std::function<std::optional<DiskSpace>(const std::string& path)>;
std::optional<DiskSpace> StatvfsProbe(const std::string& path);

struct IobenchSettings {
    std::chrono::milliseconds firstTick{1000};  // the timer's first expiry after the start
    DiskProbe diskProbe = StatvfsProbe;
};

// The write size of a number of megabytes (truncated to whole bytes); 0
// when the value gives no byte or the size with its closing zero byte would
// not fit 32 bits.
std::uint32_t WriteSizeOf(double megabytes);

// The timer setting: first expiry, then every interval.
itimerspec TimerSpec(std::chrono::milliseconds first, std::chrono::milliseconds interval);

using SystemTime = std::chrono::system_clock::time_point;

class CIobench {
public:
    explicit CIobench(IobenchSettings settings = {});
    // Stops the timer, finishes both tasks (a tick already running included),
    // then closes the logs and frees the buffers.
    ~CIobench();
    CIobench(const CIobench&) = delete;
    CIobench& operator=(const CIobench&) = delete;

    // Sets the write size from megabytes (see WriteSizeOf).
    void setWriteBuffer(double megabytes);
    // Empties the data folder, opens new logs and starts the timer.
    bool startTest(int intervalMs);

    std::uint64_t writeNumber() const { return writeNumber_; }
    std::uint64_t readNumber() const { return readNumber_; }

    // Local time as "%Y-%m-%d-%H-%M-%S", with ".mmm" appended on request.
    static std::string transTime(SystemTime time, bool withMilliseconds);

private:
    static void timerProc(sigval value);
    void handleTimer();
    void writeJob(SystemTime queued, const aht::unique_buffer& buffer);
    void readJob(SystemTime queued);
    bool writeFile(SystemTime queued, const aht::unique_buffer& buffer);
    bool readFile(SystemTime queued);
    // The columns every log line starts with, taken when a transfer ends:
    // number, length, duration, disk usage, queued and finished time, delay.
    struct Transfer {
        int usedPercent = 0;
        std::string columns;
    };
    Transfer finishTransfer(std::uint64_t number, std::size_t length, int cost, SystemTime queued) const;
    bool getDiskUsage(int& used, std::string& text) const;
    void openLogDump();
    bool timerCreate();
    void timerStart(int intervalMs);
    void timerStop();
    void timerDelete();
    std::string dataFile(std::uint64_t number) const;

    const IobenchSettings settings_;
    const std::string benchDir_;
    const std::string dataDir_;
    const std::string logDir_;
    std::unique_ptr<aht::thread_task> readTask_;
    std::unique_ptr<aht::thread_task> writeTask_;
    aht::unique_buffer readBuffer_;
    std::atomic<std::uint32_t> writeSize_{kDefaultWriteSize};
    std::atomic<std::uint64_t> writeNumber_{1};
    std::atomic<std::uint64_t> readNumber_{1};
    CLogDump writeLog_{"w"};
    CLogDump readLog_{"r"};
    std::atomic<bool> stopped_{false};
    std::uint32_t readTicks_ = 0;  // only touched by ticks, which run one at a time
    int tickId_ = 0;               // how timer notifications find this object
    std::optional<timer_t> timer_;
};

}  // namespace iobench
