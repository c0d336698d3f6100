#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/disk_statistics.h"
#include "taskkit/file_stat.h"

// Usage of the storage file system against the two quotas.
struct CDiskStat {
    uint32_t usage = 0;      // used share of /oem in percent
    int64_t debugUsed = 0;   // everything on /oem that is neither recording nor INNER
    int64_t recordUsed = 0;  // allocated bytes below /oem/record
    int64_t debugFree = 0;   // debug quota minus debugUsed; negative when exceeded
    int64_t recordFree = 0;  // record quota minus recordUsed; may be negative
};

// The receiver's storage on /oem: the directory tree, one debug directory per
// run of the program ("<counter>_<YYYYmmdd_HHMMSS>" under /oem/debug, or a
// fixed one requested once through rxcore_log_path.txt) with the main log
// "RTK_LOG" and the algorithm library's log in it, the debug and record
// quotas, cleanup and the external USB disk.
//
// Every path this class takes or returns is a file-system path: system places
// (/oem, /data/misc/korvan, /run/media) are mapped into the sandbox root
// (rx::SysPath) before they are handed out, and callers map theirs before
// they pass them in. Deletions never leave /oem and never follow a symbolic
// link.
//
// Static and unlocked: Init runs on the main thread before other threads
// start; the quotas and the USB selection are set during the controller's
// start-up; the statistics and deletions run one at a time on the
// controller's command and supervision threads.
class CDiskManager {
public:
    CDiskManager() = delete;

    // ---- Start-up and logs ----

    // Reads the size of /oem (from `statistics`, the file system's own counts
    // when null), creates the storage tree, chooses and creates this run's
    // debug directory and starts the main log in it.
    static void Init(std::unique_ptr<IDiskStatistics> statistics = nullptr);
    // Stops the main log (the handle itself lives to process exit).
    static void UnInit();
    // Creates /oem/record, /oem/debug and /oem/record/static where missing.
    static void InitDir();
    // Chooses this run's debug directory (the one-shot fixed path, else the
    // next counter and the start time), creates it and returns it.
    static std::string GenerateDebugLogPath();
    // The one-shot fixed debug directory, mapped, and deletes its request
    // file; empty when there is no request.
    static std::string ReadDebugLogPath();
    // This run's counter from rxcore_log_counter.txt (1 when the file is new,
    // empty, 0 or not a number), which then holds the next one.
    static long ReadDebugCounter();
    // The decimal number that begins the last path component, up to its
    // first "_"; 0 when there is none.
    static long parseCounterOfDebug(const std::string& path);
    // Local time as "YYYYmmdd_HHMMSS"; empty when it cannot be formatted.
    static std::string GetCurrTimeStr();

    // Starts "RTK_LOG" on LOG/rxcore.log in the debug directory:
    // asynchronous, 100 MiB files, 5 rotated, flushed from debug up.
    static void InitRxcoreLog();
    // RTK_LOG_LEVEL (default 1), LOG_POSITION (default 2, 0 when not a
    // number) and PHG_LOG_LEVEL (default 0).
    static int GetLogLevel();
    static int GetLogPos();
    static int GetPhgLogLevel();
    // Starts the algorithm library's log in phg_log of the debug directory.
    static void InitPhgLog();
    // Empties phg_log (and restarts its log) once it holds 500 MiB or more;
    // returns the bytes freed.
    static uint64_t DeleteCurPhgLog();
    // Sends standard output and error to the end of log.txt in the debug
    // directory (made anew in place of anything else left there).
    static void dup();

    // ---- Paths (none is created unless said) ----

    static const std::string& GetDebugPath();
    static long GetDebugCounter();
    static std::string GetRecordLogPath();
    static std::string GetStaticPath();
    static std::string GetMainLogPath();
    static std::string GetPhgLogDirPath();
    static std::string GetPhgBufferDirPath();  // created when missing
    static std::string GetTiltDumpPath();
    static std::string GetGnssDumpPath();
    static std::string GetNtripDumpPath();
    static std::string GetRadioDumpPath();
    static std::string GetRtkDebugPath();
    static std::string GetBtDumpPath();
    static std::string GetNetDumpPath();
    static std::string GetGnssInnerPath();

    // ---- Quotas ----

    // Debug and record quotas in percent of /oem: a value outside 1..99
    // keeps its current quota; the pair is taken only when it sums to 90 or
    // less. Defaults 20 and 70.
    static void SetDiskPersent(unsigned debugPercent, unsigned recordPercent);
    // Record quota minus the bytes below /oem/record.
    static long GetRecordDirFreeSize();
    static void StatisticDisk(CDiskStat& stat);
    // Static recording may start: more than 2147483647 record bytes free.
    static bool CheckStaticStart();
    // Free record bytes under which recording stops: 1258291, plus the camera
    // library's own threshold unless recordings go to the USB disk.
    static long GetRecordStopThreshold();
    static std::string formatSize(long bytes);

    // ---- Cleanup (each returns what it really freed) ----

    // Deletes a file, or a directory tree and the directory itself, but never
    // /oem; without force neither /oem/debug nor the current run's directory
    // with its content. 0 (also when the path does not exist); -1 when it
    // cannot be examined or lies outside /oem.
    static int clearDisk(const char* path, bool force);
    // Deletes everything on /oem and the run counter, resets the camera
    // library, then recreates the storage tree.
    static void factoryReset();
    // Empties this run's RADIO, NTRIP, GNSS, BTDATA, NETWORK and TILT dumps.
    static uint64_t DeleteCurDumpFiles();
    // Static recordings, oldest modification first, until `size` bytes are
    // freed; 0 empties /oem/record/static.
    static uint64_t DeleteStaticFile(uint64_t size);
    // Earlier run directories, newer counters than the current one first,
    // then the oldest, until `size` bytes are freed and at most 200 earlier
    // runs are left; 0 empties /oem/debug, the current run included.
    static uint64_t DeleteLogFiles(uint64_t size);
    // The run directories of /oem/debug other than the current one, with
    // counters above (big) and below (small) the current counter; each
    // entry's size field holds its counter.
    static bool GetDebugDirInfo(std::vector<CFileStat>& big, std::vector<CFileStat>& small);

    // ---- External USB disk ----

    // Selects the first USB disk mounted under /run/media (not the GNSS_U
    // disk of the log download); stays deselected when there is none.
    static void SetUseExtUsb(bool use);
    static bool IsUseExtUsb();
    static std::string SearchExtUsbPath();
    // "<disk>/record", created when missing.
    static std::string GetExtUsbRecordPath();
    static bool IsExtusbExist();
    static int GetExtUsbUsage();
};
