/*
 * Writes numbered files at a timer's pace, reads them back at a third of that rate, and logs cost,
 * delay and disk use. A tick runs under g_tickMutex and queues jobs on a write task and a read
 * task, so file work stays off the timer's thread. The two meet in writeNumber_: the writer raises
 * it after closing a file, and the reader opens files below it. A failed write or a full disk sets
 * stopped_, disarms the timer and lets both tasks wind down. startTest does not clear stopped_, so
 * a further test needs a new object.
 */
#include "iobench.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include "logging/sys_path.h"
#include "taskkit/comm_file.h"
#include "taskkit/cost_util.h"
#include "taskkit/file_writer.h"

namespace iobench {

namespace {

using std::chrono::milliseconds;

// The columns follow the order in finishTransfer; the write log has two more, which writeFile
// appends to the same row.
constexpr char kReadHeader[] =
    "index,read len(byte),cost(us),disk free persent,disk free(k),enque time,finish time,delay(ms)\r\n";
constexpr char kWriteHeader[] =
    "index,write len(byte),cost(us),disk free persent,disk free(k),enque time,finish time,delay(ms),queuesize,"
    "speed(MB/s)\r\n";
constexpr double kMegabyte = 1048576.0;

// Timer notifications run on threads of their own and may still arrive
// while an object goes away, so they find their object here by id, under
// one lock that a tick holds while it runs.
std::mutex g_tickMutex;
std::map<int, CIobench*> g_tickTargets;
// Ids count up and are not handed out again, so a late tick of a destroyed object cannot reach one
// built after it.
int g_lastTickId = 0;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats twice, first to learn the length and then into a string of that size. The first pass
// uses up its argument list, hence the copy. A format error gives an empty string.
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(static_cast<size_t>(std::max(length, 0)), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}

void Append(CLogDump& log, const std::string& line) { log.dumpData(line.data(), static_cast<int>(line.size())); }

// Taken from the system clock, so the result can be negative if that clock is set back in between.
int MillisecondsBetween(SystemTime from, SystemTime to) {
    return static_cast<int>(std::chrono::duration_cast<milliseconds>(to - from).count());
}

// 1500 ms becomes 1 s and 500000000 ns. The remainder keeps the nanoseconds below one second, as
// timer_settime requires.
timespec ToTimespec(milliseconds duration) {
    return {static_cast<time_t>(duration.count() / 1000), static_cast<long>(duration.count() % 1000) * 1000000};
}

}  // namespace

std::optional<DiskSpace> StatvfsProbe(const std::string& path) {
    struct statvfs fs {};
    if (statvfs(path.c_str(), &fs) != 0) {
        return std::nullopt;
    }
    // f_bavail leaves out blocks reserved for privileged users, so they count as used in the
    // percentage.
    return DiskSpace{fs.f_blocks, fs.f_bavail, fs.f_bsize};
}

std::uint32_t WriteSizeOf(double megabytes) {
    // The condition is written as a negation so that NaN fails it as well. 4096 MB is 4294967296
    // bytes and gives 0; 4095 MB gives 4293918720, which leaves room for the extra byte without
    // overflow.
    const double bytes = megabytes * kMegabyte;
    // One byte more is allocated for the closing zero.
    if (!(bytes >= 1.0 && bytes < static_cast<double>(std::numeric_limits<std::uint32_t>::max()))) {
        return 0;
    }
    return static_cast<std::uint32_t>(bytes);
}

// itimerspec holds the interval first and the first expiry second, the reverse of the parameters.
// A first expiry of zero would leave the timer disarmed.
itimerspec TimerSpec(milliseconds first, milliseconds interval) { return {ToTimespec(interval), ToTimespec(first)}; }

std::string CIobench::transTime(SystemTime time, bool withMilliseconds) {
    const time_t seconds = std::chrono::system_clock::to_time_t(time);
    tm local{};
    // The reentrant form is needed because the read and write tasks both format times.
    localtime_r(&seconds, &local);
    char text[64];
    size_t length = std::strftime(text, sizeof text, "%Y-%m-%d-%H-%M-%S", &local);
    if (withMilliseconds) {
        const auto sinceSecond = time - std::chrono::system_clock::from_time_t(seconds);
        const long millis = static_cast<long>(std::chrono::duration_cast<milliseconds>(sinceSecond).count());
        // Padded to three digits, so 7 ms reads ".007" and times sort as text.
        length += static_cast<size_t>(std::snprintf(text + length, sizeof text - length, ".%03ld", millis));
    }
    return {text, length};
}

CIobench::CIobench(IobenchSettings settings)
    : settings_(std::move(settings)),
      benchDir_(rx::SysPath(kBenchDir)),
      dataDir_(rx::SysPath(kDataDir)),
      logDir_(rx::SysPath(kLogDir)),
      readTask_(std::make_unique<aht::thread_task>("ThreadRead", "", 1)),
      writeTask_(std::make_unique<aht::thread_task>("ThreadWrite", "", 1)),
      readBuffer_(kReadCapacity + 1) {
    // The id counter and the map are shared by all objects and the timer threads. No timer exists
    // yet, so registering here cannot bring in a tick early.
    const std::lock_guard lock(g_tickMutex);
    tickId_ = ++g_lastTickId;
    g_tickTargets[tickId_] = this;
}

CIobench::~CIobench() {
    // Set first, so that writes still queued return at once instead of being carried out while the
    // tasks finish.
    stopped_ = true;
    {
        // Waits for a tick that is running; later ones find nothing.
        const std::lock_guard lock(g_tickMutex);
        g_tickTargets.erase(tickId_);
    }
    // The jobs still use the tasks (a failed write stops its own), so the
    // tasks are finished before they are freed.
    writeTask_->destroy();
    readTask_->destroy();
    // Deleted after the tasks have finished, because a failing write job calls timerStop, which
    // uses timer_. The logs are closed last for a like reason: jobs append to them.
    if (timer_) {
        timerDelete();
    }
    writeLog_.closeDump();
    readLog_.closeDump();
}

void CIobench::setWriteBuffer(double megabytes) {
    // The size is read at each tick, so a change applies to writes queued from then on. A size out
    // of range is stored as 0, and ticks then queue an empty buffer.
    writeSize_ = WriteSizeOf(megabytes);
    std::printf("write buffer size = %d\n", static_cast<int>(writeSize_.load()));
}

// Directories, counters and logs are made ready before the timer is armed, since the first tick's
// jobs use them all. When the timer cannot be created the logs are already open, and the
// destructor closes them.
bool CIobench::startTest(int intervalMs) {
    CCommFile::CreateDir(benchDir_.c_str());
    unsigned long freed = 0;
    CCommFile::DeleteFilesInDir(dataDir_.c_str(), false, freed);
    CCommFile::CreateDir(dataDir_.c_str());
    writeNumber_ = 0;
    readNumber_ = 0;
    openLogDump();
    if (!timerCreate()) {
        return false;
    }
    timerStart(intervalMs);
    return true;
}

std::string CIobench::dataFile(std::uint64_t number) const {
    return dataDir_ + "/Iobench_" + std::to_string(number) + ".txt";
}

void CIobench::openLogDump() {
    CCommFile::CreateDir(logDir_.c_str());
    // One time stamp names both logs, so the read and write log of a run can be matched.
    const std::string start = transTime(std::chrono::system_clock::now(), false);
    readLog_.logDump(true, logDir_ + "/ReadLog_" + start + ".txt");
    Append(readLog_, kReadHeader);
    writeLog_.logDump(true, logDir_ + "/WriteLog_" + start + ".txt");
    Append(writeLog_, kWriteHeader);
}

bool CIobench::timerCreate() {
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD;
    event.sigev_notify_function = &CIobench::timerProc;
    // Carries the id and not the object's address, which could be stale by the time the
    // notification runs.
    event.sigev_value.sival_int = tickId_;
    timer_t timer{};
    if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
        std::printf("timer create fail: %s\n", std::strerror(errno));
        return false;
    }
    // Stored after success alone, so the destructor deletes a timer only if there is one.
    timer_ = timer;
    std::printf("timer create\n");
    return true;
}

void CIobench::timerStart(int intervalMs) {
    std::printf("timer interval = %d ms\n", intervalMs);
    const itimerspec spec = TimerSpec(settings_.firstTick, milliseconds(intervalMs));
    // Flags of 0 make the first expiry relative to now. The timer must have been created, as
    // timer_ is used unchecked.
    timer_settime(*timer_, 0, &spec, nullptr);
    std::printf("timer start\n");
}

void CIobench::timerStop() {
    // A first expiry of zero disarms the timer; it still exists until timerDelete.
    const itimerspec disarmed{};
    timer_settime(*timer_, 0, &disarmed, nullptr);
    std::printf("timer end\n");
}

void CIobench::timerDelete() {
    timer_delete(*timer_);
    timer_.reset();
    std::printf("timer delete\n");
}

void CIobench::timerProc(sigval value) {
    // Held through handleTimer, which keeps the object alive during the tick and lets overlapping
    // notifications run one after another, so readTicks_ needs no lock of its own.
    const std::lock_guard lock(g_tickMutex);
    const auto target = g_tickTargets.find(value.sival_int);
    if (target != g_tickTargets.end()) {
        target->second->handleTimer();
    }
}

void CIobench::handleTimer() {
    if (!writeTask_->isStopThread()) {
        const SystemTime queued = std::chrono::system_clock::now();
        const std::uint32_t size = writeSize_;
        aht::unique_buffer buffer;
        if (size > 0) {
            buffer = aht::unique_buffer(size + 1);
            std::memset(buffer.data(), 'A', size);
            // writeFile writes length() bytes, so the extra byte allocated above stays out of the
            // file.
            buffer.set_length(size);
        }
        // Refused once the task stopped: the buffer goes with the job.
        writeTask_->submit([this, queued, buffer = std::move(buffer)] { writeJob(queued, buffer); });
    }
    // After a read the count restarts at 0, the next two ticks raise it to 1 and 2, and the third
    // queues a read: one read for three writes.
    if (readTicks_ == 2) {
        readTicks_ = 0;
        if (!readTask_->isStopThread()) {
            const SystemTime queued = std::chrono::system_clock::now();
            readTask_->submit([this, queued] { readJob(queued); });
        }
    } else {
        ++readTicks_;
    }
}

void CIobench::writeJob(SystemTime queued, const aht::unique_buffer& buffer) {
    // Once writing has stopped, the writes still queued are dropped.
    if (stopped_) {
        return;
    }
    // Runs on the write task itself, so it asks that task to stop and leaves finishing it to the
    // destructor. With stopped_ set, the next read job closes its own log too.
    if (!writeFile(queued, buffer)) {
        writeLog_.closeDump();
        stopped_ = true;
        timerStop();
        writeTask_->stop();
    }
}

void CIobench::readJob(SystemTime queued) {
    // The read comes before the check, so a job already queued when writing stops still reads one
    // file. If no read job follows, the destructor closes the log.
    readFile(queued);
    if (stopped_) {
        readLog_.closeDump();
        readTask_->stop();
    }
}

bool CIobench::writeFile(SystemTime queued, const aht::unique_buffer& buffer) {
    const std::uint64_t number = writeNumber_;
    const std::string path = dataFile(number);
    CCostUtil meter;
    meter.setStart();
    std::FILE* file = aht::OpenWriteStream(path, aht::WriteStart::kEmpty);
    if (file == nullptr) {
        std::printf("write file fail: %s, errno: %d\n", path.c_str(), errno);
        return false;
    }
    // Every byte must reach the file: a short write, or a failed flush or
    // close, is a failed write.
    bool written = std::fwrite(buffer.data(), 1, buffer.length(), file) == buffer.length() && std::fflush(file) == 0;
    // errno is saved before fclose can change it, and an earlier error is kept over one from
    // closing.
    int error = written ? 0 : errno;
    if (std::fclose(file) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        std::printf("write[%ld] error: %d, %s\n", static_cast<long>(number), error, std::strerror(error));
    }
    const int cost = meter.setEnd();
    const Transfer done = finishTransfer(number, buffer.length(), cost, queued);
    // The cost is in microseconds: 4 MB in 50000 us is 4 / 0.05 = 80 MB/s.
    const double speed = (buffer.length() / kMegabyte) / (cost / 1000000.0);
    Append(writeLog_, done.columns + Format(",%u,%f\r\n", static_cast<unsigned>(writeTask_->getTaskSize()), speed));
    // Checked after the row is logged, so the write that filled the disk still appears. Returning
    // here leaves writeNumber_ as it was, and the reader does not go on to this file.
    if (done.usedPercent > kFullPercent) {
        std::printf("write full, break\n");
        return false;
    }
    // Raised once the file is closed, which is what opens it to the reader.
    ++writeNumber_;
    return written;
}

bool CIobench::readFile(SystemTime queued) {
    const std::uint64_t number = readNumber_;
    // The reader has caught up with the writer; having nothing to read is no failure.
    if (number >= writeNumber_) {
        return true;
    }
    const std::string path = dataFile(number);
    CCostUtil meter;
    meter.setStart();
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) {
        std::printf("read file fail: %s, errno: %d\n", path.c_str(), errno);
        // Moves past a file that cannot be opened, so the reader does not try the same one again
        // at every turn.
        ++readNumber_;
        return false;
    }
    // One read of at most kReadCapacity bytes: for a longer file the cost and length cover its
    // beginning alone.
    const size_t length = std::fread(readBuffer_.data(), 1, kReadCapacity, file);
    // An empty file counts as read, and so does a read that fails after delivering some bytes.
    const bool read = length > 0 || !std::ferror(file);
    if (!read) {
        std::printf("read[%ld] error: %d, %s\n", static_cast<long>(number), errno, std::strerror(errno));
    }
    std::fclose(file);
    const int cost = meter.setEnd();
    Append(readLog_, finishTransfer(number, length, cost, queued).columns + "\r\n");
    ++readNumber_;
    return read;
}

CIobench::Transfer CIobench::finishTransfer(std::uint64_t number, std::size_t length, int cost,
                                            SystemTime queued) const {
    Transfer done;
    std::string disk;
    getDiskUsage(done.usedPercent, disk);
    // Taken after the disk probe, so the delay covers the wait in the queue, the transfer and the
    // probe.
    const SystemTime finished = std::chrono::system_clock::now();
    done.columns = Format("%lu,%d,%d,%s,%s,%s,%d", static_cast<unsigned long>(number), static_cast<int>(length), cost,
                          disk.c_str(), transTime(queued, true).c_str(), transTime(finished, true).c_str(),
                          MillisecondsBetween(queued, finished));
    return done;
}

bool CIobench::getDiskUsage(int& used, std::string& text) const {
    const std::optional<DiskSpace> space = settings_.diskProbe(benchDir_);
    if (!space) {
        return false;
    }
    // With 255 of 1000 blocks available the division gives 25, so 75 percent counts as used:
    // fractions round towards full. A file system of 0 blocks counts as 100 percent used.
    const std::uint64_t availablePercent = space->blocks == 0 ? 0 : space->available * 100 / space->blocks;
    used = availablePercent <= 100 ? 100 - static_cast<int>(availablePercent) : 0;
    text = Format("%d%%,%llu", used, static_cast<unsigned long long>(space->available * space->blockSize / 1024));
    return true;
}

}  // namespace iobench
