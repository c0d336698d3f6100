// The program entry's single-instance pid file, command line, stack limit
// and power action, and the controller's power-off request.

#include "controller/process_entry.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "controller/korvan_rtk.h"
#include "logging/logger_helper.h"
#include "logging/sys_path.h"
#include "taskkit/file_writer.h"
#include "taskkit/regular_file.h"
#include "taskkit/unique_fd.h"

extern char** environ;

namespace rxentry {
namespace {

constexpr size_t kPidTextMax = 128;
constexpr mode_t kPidFileMode = 0600;
// How often the pid file may be found replaced between its open and its
// lock before the start gives up.
constexpr int kLockAttempts = 10;

// The pid the file names, 0 when it holds none; reads at most 128 bytes
// from its start.
long ReadPid(int fd, bool& empty) {
    char text[kPidTextMax + 1] = {};
    const ssize_t n = ::pread(fd, text, kPidTextMax, 0);
    empty = n <= 0;
    return empty ? 0 : std::strtol(text, nullptr, 10);
}

// A pid that is not 0, not our own and names a live process.
bool NamesOtherLiveProcess(long pid, pid_t pgid) { return pid != 0 && pid != getpid() && pgid >= 0; }

// True while the path names the open file. A file that another start
// replaced, or that a stopping instance removed, after it was opened is
// nobody's pid file any more.
bool StillAtPath(int fd, const std::string& path) {
    struct stat open {};
    struct stat entry {};
    return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &entry) == 0 && open.st_dev == entry.st_dev &&
           open.st_ino == entry.st_ino;
}

enum class Claim { kOurs, kOtherRuns, kReplaced };

// With the pid file open and exclusively locked: writes the own pid unless
// the file names another live process or is no longer at the path (the
// caller then opens what is there now).
Claim ClaimLocked(int fd, const std::string& path) {
    bool empty = true;
    const long pid = ReadPid(fd, empty);
    if (empty) {
        RTK_LOGD("read pid file empty");
    } else {
        const pid_t pgid = getpgid(static_cast<pid_t>(pid));
        RTK_LOGD("read pid=%ld, getpgid=%d, getpid=%d", pid, pgid, getpid());
        if (NamesOtherLiveProcess(pid, pgid)) {
            return Claim::kOtherRuns;
        }
    }
    // Checked after the pid: an instance that is gone removed its file
    // before it ended.
    if (!StillAtPath(fd, path)) {
        return Claim::kReplaced;
    }
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
    // A file left by an older instance keeps no wider mode than a new one.
    ::fchmod(fd, kPidFileMode);
    // Opened to append: once emptied, the pid goes to its start.
    if (::ftruncate(fd, 0) != 0 || ::write(fd, text, static_cast<size_t>(length)) != length) {
        RTK_LOGE("write pid file: %s", std::strerror(errno));
    }
    return Claim::kOurs;
}

void Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = -1;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

bool OtherInstanceRuns() {
    RTK_LOGD("getpid=%d", getpid());
    const aht::RegularFile file = aht::RegularFile::Open(rx::SysPath(kPidFile));
    if (!file) {
        RTK_LOGD("open pid file false");
        return false;
    }
    ::flock(file.fd(), LOCK_SH);
    bool empty = true;
    const long pid = ReadPid(file.fd(), empty);
    ::flock(file.fd(), LOCK_UN);
    if (empty) {
        RTK_LOGD("read pid file empty");
        return false;
    }
    const pid_t pgid = getpgid(static_cast<pid_t>(pid));
    RTK_LOGD("read pid=%ld, getpgid=%d", pid, pgid);
    if (!NamesOtherLiveProcess(pid, pgid)) {
        return false;
    }
    RTK_LOGE("Instance already exists, exit...");
    return true;
}

int LockInstance() {
    RTK_LOGD("getpid=%d", getpid());
    const std::string path = rx::SysPath(kPidFile);
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        // Opened as every file the program writes: whatever else was left at
        // the path (a link, a FIFO, a second name of a file elsewhere) is
        // replaced by a new file, never written through. Opened to append,
        // so the pid of a running instance is there to be read.
        aht::UniqueFd fd = aht::OpenWriteFile(path, aht::WriteStart::kAppend, kPidFileMode, aht::ReadBack::kYes);
        if (!fd) {
            RTK_LOGD("open pid file false");
            break;
        }
        ::flock(fd.get(), LOCK_EX);
        const Claim claim = ClaimLocked(fd.get(), path);
        ::flock(fd.get(), LOCK_UN);
        if (claim == Claim::kOurs) {
            return fd.release();
        }
        if (claim == Claim::kOtherRuns) {
            break;
        }
    }
    RTK_LOGE("Unable to lock instance, exit...");
    return -1;
}

bool DaemonFlag(int argc, const char* const* argv) { return argc == 2 && std::strncmp(argv[1], "-d", 2) == 0; }

void RaiseStackLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur >= kStackLimitBytes) {
        return;
    }
    limit.rlim_cur = kStackLimitBytes;
    ::setrlimit(RLIMIT_STACK, &limit);
}

void RunPowerAction(int runStatus) {
    if (runStatus != 1 && runStatus != 2) {
        return;
    }
    Spawn({"killall", "sysguard", "webpanel"});
    Spawn({runStatus == 1 ? "poweroff" : "reboot"});
}

}  // namespace rxentry

int CKorvanRTK::powerOff(bool reboot) {
    RTK_LOGD("power off: reboot=%d", reboot);
    if (const auto display = m_mainUI.load()) {
        display->SendEvent(UI_EVENT_POWEROFF);
    }
    SendMsg(std::make_shared<CCmdMsg>(CMD_AUDIO, AUDIO_PROMPT_POWEROFF, nullptr, 0, DEVT_AUDIO, 0));
    if (const auto led = m_led.load()) {
        led->AppStop();
    }
    const int status = reboot ? 2 : 1;
    m_runStatus = status;
    return status;
}
