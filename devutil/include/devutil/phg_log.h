#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace aht {
class thread_task;
}

// Head of every record of the algorithm input dump and of the camera raw
// image log; the record's data follows it directly.
struct LogKvn_tag {
    uint16_t magic;  // 0xD2D4 (bytes D4 D2)
    uint8_t sync;    // 0xD3
    uint8_t type;    // PhgDumpTypeT
    uint32_t reserved;
    uint32_t length;  // data bytes
    uint32_t crc;     // CRC-32 of the data bytes, 0 for none
};
static_assert(sizeof(LogKvn_tag) == 16);
static_assert(offsetof(LogKvn_tag, sync) == 2 && offsetof(LogKvn_tag, type) == 3);
static_assert(offsetof(LogKvn_tag, reserved) == 4 && offsetof(LogKvn_tag, length) == 8);
static_assert(offsetof(LogKvn_tag, crc) == 12);

inline constexpr uint16_t kLogKvnMagic = 0xD2D4;
inline constexpr uint8_t kLogKvnSync = 0xD3;

// Record types of the input dump and what each holds.
enum PhgDumpTypeT : int {
    PHG_DUMP_FUSION = 16,           // FusionData_tag, 88 + 32 n bytes
    PHG_DUMP_DRCFG = 17,            // DrCfg_tag, 88
    PHG_DUMP_HWCFG = 18,            // DrHwCfg_tag, 24
    PHG_DUMP_MEASURE_STAT = 19,     // measurement-state flag 0 or 1, 1
    PHG_DUMP_CALIB_REQ = 20,        // TiltCalibReq_t, 32
    PHG_DUMP_GNSS = 21,             // PosRaw_tag, 128
    PHG_DUMP_IMU = 22,              // ImuRawData_tag, 52
    PHG_DUMP_CAMERA_FRAME = 48,     // built by the camera library's raw image log
    PHG_DUMP_FRAME_DATA = 49,       // FrameData_t, 8 + 24 m, at least 32
    PHG_DUMP_RESET = 50,            // one byte of value 1
    PHG_DUMP_VISUAL_ODOMETER = 51,  // the on/off int, 4
};

// Writes every input handed to the algorithm library into a binary file of
// LogKvn_tag records. All file work runs on one worker lent by the tilt
// calculation; callers only copy their record and queue it, so nobody waits
// for the disk. Records reach the file in queuing order. Without a worker
// every operation ends at once; with a worker but no open file records are
// dropped on the worker.
class CPhgLog {
public:
    CPhgLog();
    // Closes the dump file, then forgets the worker.
    virtual ~CPhgLog();
    CPhgLog(const CPhgLog&) = delete;
    CPhgLog& operator=(const CPhgLog&) = delete;

    // Logger name of every line; set by the adapter's Start.
    static std::string m_logName;

    // Keeps a weak reference to the worker, replacing any earlier one.
    void registerThread(const std::shared_ptr<aht::thread_task>& worker);
    void unregisterThread();
    // Recording on (the default) or off.
    void setDumpFlag(bool on);

    static uint32_t Crc32(const unsigned char* data, int length);
    // Clears the head and fills magic, sync, type, length and the data's CRC.
    static void buildLogHead(const char* data, int length, int type, LogKvn_tag& head);

    // Queues the opening of directory + "/" + name (truncated). Nothing while
    // recording is off; an open file stays in use.
    void openDump(const std::string& directory, const std::string& name);
    // Queues the closing of the open file, recording on or off.
    void closeDump();
    // Copies the record and queues it: 0 when taken (also when the worker is
    // stopping and it is dropped), -1 when refused (length < 1, type 0, null
    // data, recording off, no worker).
    int dumpData(const char* data, int length, int type);

private:
    struct DumpFile;

    // The worker, unless there is none or it is stopping.
    std::shared_ptr<aht::thread_task> RunningWorker() const;
    // The worker, unless there is none.
    std::shared_ptr<aht::thread_task> Worker() const;

    std::atomic<bool> recording_{true};
    // Touched only on the worker; shared with the queued work, so work still
    // queued when the writer goes away never outlives its file.
    std::shared_ptr<DumpFile> file_;
    // The worker is registered by the thread that starts a run while
    // others dump.
    mutable std::mutex workerMutex_;
    std::weak_ptr<aht::thread_task> worker_;
};
