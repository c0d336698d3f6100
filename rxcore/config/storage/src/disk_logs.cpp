// The main log and the algorithm library's log in this run's debug directory.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "built_in_version.h"
#include "config/disk_manager.h"
#include "devutil/phg_adapter.h"
#include "disk_state.h"
#include "taskkit/comm_func.h"
#include "taskkit/file_writer.h"
#include "taskkit/unique_fd.h"

using rx::config::DiskState;

namespace {

constexpr int kMainLogFileSize = 104857600;  // 100 MiB
constexpr int kMainLogRotatedFiles = 5;
// Compared with the size of the whole log directory, not of a single file.
constexpr uint64_t kPhgLogLimit = 524288000;  // 500 MiB

// The decimal int in an environment variable (leading blanks and a sign
// allowed, reading stops at the first non-digit): `unset` when the variable
// is not set, `invalid` when it holds no number in the int range.
int EnvInt(const char* name, int unset, int invalid) {
    // "12abc" gives 12 and "abc" gives the invalid value. errno is cleared first because strtol
    // sets it on overflow but never resets it, so an old ERANGE would otherwise reject a good
    // number. The explicit range check matters where long is wider than int.
    const char* text = std::getenv(name);
    if (text == nullptr) {
        return unset;
    }
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        return invalid;
    }
    return static_cast<int>(value);
}

}  // namespace

// The number is passed on as it stands, without a check that it is one of the logger's levels.
int CDiskManager::GetLogLevel() {
    const int level = EnvInt("RTK_LOG_LEVEL", logger_helper::OUT_DEBUG, logger_helper::OUT_DEBUG);
    RTK_LOGI("init_rtklog. logLevel: %d", level);
    return level;
}

int CDiskManager::GetPhgLogLevel() {
    const int level = EnvInt("PHG_LOG_LEVEL", 0, 0);
    RTK_LOGI("init_phglog. logLevel: %d", level);
    return level;
}

// The two fallbacks differ: an unset variable gives OUT_FILE, while one without a usable number
// gives 0.
int CDiskManager::GetLogPos() { return EnvInt("LOG_POSITION", logger_helper::OUT_FILE, 0); }

// Needs debugPath, so it runs after GenerateDebugLogPath. The logger object is made on the first
// call and initialised again on later ones.
void CDiskManager::InitRxcoreLog() {
    rx::config::DiskManagerState& state = DiskState();
    const std::string directory = GetMainLogPath();
    rx::config::CreateStorageDir(directory);
    const int position = GetLogPos();
    const int level = GetLogLevel();
    const std::string file = directory + "/rxcore.log";
    if (!state.log) {
        state.log = std::make_unique<logger_helper>(RTK_LOG_NAME);
    }
    state.log->Init(file.c_str(), kMainLogFileSize, kMainLogRotatedFiles, logger_helper::OUT_ASYNC, position, level);
    state.log->FlushOn(logger_helper::OUT_DEBUG);
    RTK_LOGI("Init RtkHlog. file: %s, logPos:%d, logLevel:%d", file.c_str(), position, level);
    RTK_LOGI("rxcore version: %s", rx::config::kBuiltInSwVersion);
}

// The logger object itself is kept, so InitRxcoreLog can start it again.
void CDiskManager::UnInit() {
    if (DiskState().log) {
        DiskState().log->UnInit();
    }
}

void CDiskManager::InitPhgLog() {
    const std::string directory = GetPhgLogDirPath();
    rx::config::CreateStorageDir(directory);
    const int level = GetPhgLogLevel();
    const int result = CPhgAdapter::instance()->PtrPhgLibLogInit(directory.c_str(), level, 0);
    RTK_LOGD("PtrPhglibLogInit Init path:%s  level:%d stderr:%d  ret:%d", directory.c_str(), level, 0, result);
}

// Does nothing below the limit: 524287999 bytes return 0 with the log untouched, 524288000 bytes
// clear it.
uint64_t CDiskManager::DeleteCurPhgLog() {
    const std::string directory = GetPhgLogDirPath();
    const uint64_t size = DiskState().statistics->GetTotalSize(directory);
    if (size < kPhgLogLimit) {
        RTK_LOGD("DeleteCurPhgLog return, size=%s", CCommFunc::formatSize(static_cast<long>(size)).c_str());
        return 0;
    }
    // The library's log is shut down before its directory is emptied and started again by
    // InitPhgLog afterwards, so the library is not logging into files that are being removed.
    CPhgAdapter::instance()->PtrPhgLibLogShutdown();
    RTK_LOGD("PtrPhgLibLogShutdown");
    const uint64_t freed = rx::config::EmptyStorageDir(directory);
    RTK_LOGD("DeleteCurPhgLog: size=%s", CCommFunc::formatSize(static_cast<long>(freed)).c_str());
    InitPhgLog();
    return freed;
}

// Sends standard output and standard error to log.txt in this run's directory. The duplicates stay
// open after the UniqueFd closes its own descriptor on return. If the file cannot be opened, both
// streams stay where they were.
void CDiskManager::dup() {
    const std::string file = DiskState().debugPath + "/log.txt";
    const aht::UniqueFd log = aht::OpenWriteFile(file, aht::WriteStart::kAppend, 0600);
    if (log) {
        ::dup2(log.get(), STDOUT_FILENO);
        ::dup2(log.get(), STDERR_FILENO);
    }
}
