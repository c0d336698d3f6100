// The roots, the directory layout and the library's log.
#include "files/camera_file_manager.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "common/vc_common.h"
#include "common/vc_log.h"
#include "logging/sys_path.h"
#include "taskkit/file_writer.h"
#include "taskkit/regular_file.h"
#include "vc_build_info.h"

namespace vc {

namespace {

constexpr const char* kDefaultAppRoot = "/opt/korvan";
constexpr const char* kDefaultRecordRoot = "/run/media/mmcblk2p4/record/";
constexpr const char* kDefaultDebugRoot = "/run/media/mmcblk2p4/debug";
// The name is relative, so each use resolves it against the working directory of that moment:
// after a change of directory another count applies.
constexpr const char* kLogCounterFile = "vc_log_counter.txt";
constexpr mode_t kLogCounterMode = 0644;
constexpr int kLogFileSize = 52428800;  // 50 MiB
constexpr int kLogFilesKept = 10;

// The number the log counter file holds: its first four bytes in the
// processor's byte order. None for a missing or short file, and for
// anything but a regular file: a FIFO there would hold the library's start,
// and a link leads to another file. A regular file is the counter whatever
// other names it has; the next one is stored in a file of its own.
std::optional<uint32_t> ReadLogCounter() {
    const aht::RegularFile file = aht::RegularFile::Open(kLogCounterFile, O_RDONLY | O_NOFOLLOW);
    if (!file) {
        return std::nullopt;
    }
    const std::optional<std::string> head = file.ReadHead(sizeof(uint32_t));
    // A file of, say, three bytes yields a shorter head, and the copy below would read past its
    // end.
    if (!head || head->size() != sizeof(uint32_t)) {
        return std::nullopt;
    }
    uint32_t counter = 0;
    std::memcpy(&counter, head->data(), sizeof counter);
    return counter;
}

// The roots the host set (none: the device's default) and the logger.
struct FileManagerState {
    // Guards the members below. It is not recursive, so code holding it must not call AppRoot,
    // RecordRoot or DebugRoot, which lock it again.
    std::mutex mutex;
    std::optional<std::string> appRoot;
    std::optional<std::string> recordRoot;
    std::optional<std::string> debugRoot;
    std::unique_ptr<logger_helper> log;
};

FileManagerState& State() {
    static FileManagerState state;
    return state;
}

// The caller holds the state's mutex, since `root` refers into the state. The result is a copy and
// stays valid after the lock is released.
std::string RootOr(const std::optional<std::string>& root, const char* deviceDefault) {
    return root ? *root : rx::SysPath(deviceDefault);
}

// Replaces a root unless the path is empty, then creates the root in force.
void ReplaceAndCreate(std::optional<std::string>& root, const std::string& path, const char* deviceDefault) {
    std::string inForce;
    {
        // Only the choice of root happens under the lock. The directory is created afterwards from
        // the copy, so slow storage does not hold up other threads that ask for a root.
        std::lock_guard lock(State().mutex);
        if (!path.empty()) {
            root = path;
        }
        inForce = RootOr(root, deviceDefault);
    }
    CVcCommon::CreateDir(inForce.c_str());
}

}  // namespace

void CCameraFileManager::SetAppRootPath(const std::string& path) {
    std::lock_guard lock(State().mutex);
    // An empty path is stored as a set value, not as none: GetVcStatusPath then returns
    // "/vc_status.txt" and does not fall back to the default root.
    State().appRoot = path;
}

void CCameraFileManager::SetRecordDirPath(const std::string& path) {
    ReplaceAndCreate(State().recordRoot, path, kDefaultRecordRoot);
}

void CCameraFileManager::SetHlogDirPath(const std::string& path) {
    ReplaceAndCreate(State().debugRoot, path, kDefaultDebugRoot);
}

std::string CCameraFileManager::AppRoot() {
    std::lock_guard lock(State().mutex);
    return RootOr(State().appRoot, kDefaultAppRoot);
}

std::string CCameraFileManager::RecordRoot() {
    std::lock_guard lock(State().mutex);
    return RootOr(State().recordRoot, kDefaultRecordRoot);
}

std::string CCameraFileManager::DebugRoot() {
    std::lock_guard lock(State().mutex);
    return RootOr(State().debugRoot, kDefaultDebugRoot);
}

std::string CCameraFileManager::MadeDir(const std::string& root, const char* name) {
    // A root with a trailing slash yields a double one, as in "/a/record//raw". POSIX resolves
    // both spellings to the same place, but a comparison as text tells them apart.
    std::string path = root + "/" + name;
    CVcCommon::CreateDir(path.c_str());
    return path;
}

std::string CCameraFileManager::GetLogDirPath() { return DebugRoot(); }
std::string CCameraFileManager::GetPhgLogDirPath() { return MadeDir(DebugRoot(), "phg_log"); }
std::string CCameraFileManager::GetPhgBufferDirPath() { return MadeDir(DebugRoot(), "phg_buffer"); }
std::string CCameraFileManager::GetKeyFrameDirPath() { return MadeDir(RecordRoot(), "keyframe_n"); }
std::string CCameraFileManager::GetRawDirPath() { return MadeDir(RecordRoot(), "raw"); }
std::string CCameraFileManager::GetVcExportPath() { return MadeDir(RecordRoot(), "export"); }
std::string CCameraFileManager::GetVcStatusPath() { return AppRoot() + "/vc_status.txt"; }
std::string CCameraFileManager::GetCalibMarkDirPath() { return AppRoot() + "/calib"; }

void CCameraFileManager::InitHlog() {
    const std::string debugRoot = DebugRoot();
    // Without this check MadeDir would turn the empty root into "/VC", at the top of the file
    // system.
    if (debugRoot.empty()) {
        VC_LOGE("Hlog direct path is empty!");
        return;
    }
    const std::string folder = MadeDir(debugRoot, "VC");
    const int level = GetLogLevel();
    // Each call uses up a number, even when the logger is already running.
    const int counter = GetRtkLogVer();
    // Counter 42 becomes "00000042". The longest int, -2147483648, takes 11 characters and the
    // NUL, so 16 are enough.
    char number[16];
    std::snprintf(number, sizeof number, "%08d", counter);
    const std::string file = folder + "/vc_" + number + "_" + CVcCommon::GetCurrTimeStr() + ".log";
    const int position = GetLogPos();
    {
        // Taken only now because DebugRoot above locks the same mutex. The logger object is made
        // once and outlives UnInitHlog, so a later start uses it again.
        std::lock_guard lock(State().mutex);
        std::unique_ptr<logger_helper>& log = State().log;
        if (!log) {
            log = std::make_unique<logger_helper>(VC_LOG_NAME);
        }
        log->Init(file.c_str(), kLogFileSize, kLogFilesKept, logger_helper::OUT_ASYNC, position, level);
        log->FlushOn(logger_helper::OUT_DEBUG);
    }
    VC_LOGI("Init Hlog. file: %s, logPos:%d, logLevel:%d", file.c_str(), position, level);
    VC_LOGI("Version: %s, build time: %s", kVcLibVersion, kVcBuildTime);
}

void CCameraFileManager::UnInitHlog() {
    std::lock_guard lock(State().mutex);
    if (State().log) {
        State().log->UnInit();
    }
}

void CCameraFileManager::UpdateProgLogLevel(int level) {
    std::lock_guard lock(State().mutex);
    // Before the first InitHlog there is no logger and the level is dropped; InitHlog takes its
    // own from GetLogLevel.
    if (State().log) {
        State().log->SetLogLevel(static_cast<logger_helper::OutLevel>(level));
    }
}

int CCameraFileManager::GetLogLevel() {
    const int level = CVcCommon::GetEnvInt("VC_LOG_LEVEL", logger_helper::OUT_DEBUG);
    VC_LOGI("init_hlog. logLevel: %d", level);
    return level;
}

int CCameraFileManager::GetPhgLogLevel() {
    const int level = CVcCommon::GetEnvInt("PHG_LOG_LEVEL", logger_helper::OUT_TRACE);
    VC_LOGI("init_phglog. logLevel: %d", level);
    return level;
}

int CCameraFileManager::GetLogPos() {
    const char* text = std::getenv("LOG_POSITION");
    return text == nullptr ? logger_helper::OUT_FILE : CVcCommon::ParseInt(text).value_or(0);
}

int CCameraFileManager::GetRtkLogVer() {
    const std::optional<uint32_t> counter = ReadLogCounter();
    // A stored 5 makes this start number 5 and leaves 6 for the next. With no readable counter
    // this start is 0 and 1 is stored. The unsigned sum wraps from 4294967295 to 0.
    const uint32_t next = counter ? *counter + 1 : 1;
    if (!aht::ReplaceFile(kLogCounterFile, std::string_view(reinterpret_cast<const char*>(&next), sizeof next),
                          kLogCounterMode)) {
        VC_LOGE("fopen [%s] error: %s", kLogCounterFile, std::strerror(errno));
        return 0;
    }
    if (!counter) {
        VC_LOGE("read rtk log version fail");
    }
    return static_cast<int>(counter.value_or(0));
}

int CCameraFileManager::FactoryReset() {
    VC_LOGI("Factory reset");
    // A file that is already gone counts as a failure too, so a second reset in a row returns -1.
    // After a successful one the next GetRtkLogVer returns 0.
    return std::remove(kLogCounterFile) == 0 ? 0 : -1;
}

int CCameraFileManager::GlobErrFun(const char* path, int errnum) {
    VC_LOGE("glob err: %s, %s", path, std::strerror(errnum));
    // glob ends the search when its error callback returns non-zero; 0 lets it go on past the
    // unreadable directory.
    return 0;
}

}  // namespace vc
