/*
 * Turns a held power key into a power-off command. EventCB reads a record when the device is
 * readable, Dispatch arms a timer on a press and disarms it on any other power-key value, and
 * RunExpiries waits on its own thread and sends the command if a timer runs out. The timers live
 * in a block that the object and that thread share, and keyMutex_ guards the object's pointer to
 * it. Close ends both the device and the timers, while reopening keeps existing timers and only
 * disarms them.
 */
#include "panel/input.h"

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "iobase/cmd_msg.h"
#include "iobase/router.h"
#include "iobase/rtk_types.h"
#include "logging/logger_helper.h"
#include "logging/sys_path.h"
#include "taskkit/unique_fd.h"

using aht::UniqueFd;

namespace {

constexpr int kRecordSize = sizeof(InputEventRecord);
constexpr int kReadBufferSize = 10 * kRecordSize;
constexpr int kKeyPressed = 1;

struct KeyTimerInfo {
    const char* name;  // in the log lines
    int command;       // sub id of the CMD_BTN command sent on expiry
    const char* expiryLine;
};

// Indexed by KeyTimer, so the rows must keep the order of its values: the timer number picks the
// log texts and the command.
constexpr KeyTimerInfo kKeyTimers[] = {
    {"PWR", UI_EVENT_POWEROFF, "PWR Timer Expires, Poweroff."},
    {"FN", UI_EVENT_STATIC_RECD, "FN Timer Expires, Set Static Recording...."},
};

// Gives an absolute monotonic deadline. At 10.8 s with a 500 ms hold, due is 11.3 s, split into 11
// s and 300000000 ns, which keeps tv_nsec below one second as timerfd_settime demands. The
// interval stays zero, so the timer fires once.
itimerspec OneShotAt(std::chrono::nanoseconds fromNow) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto due = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) + fromNow;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(due);
    itimerspec spec{};
    spec.it_value.tv_sec = seconds.count();
    spec.it_value.tv_nsec = (due - seconds).count();
    return spec;
}

}  // namespace

// Owned jointly by the CInput and its expiry thread, so the descriptors stay valid for the thread
// even after the object has dropped them.
struct CInput::Timers {
    std::array<UniqueFd, kTimerCount> timer;
    UniqueFd wake;  // eventfd: the expiry thread leaves
    // Atomic because the expiry thread reads it without taking keyMutex_.
    std::atomic<bool> deleted{false};
};

CInput::CInput(const std::string& path, std::chrono::milliseconds holdTime)
    : CBaseIo(IO_TYPE_KEY, 0, false), holdTime_(holdTime) {
    _path = path;
    SetName("Input");
    SetAsync(IO_WAIT_READ, true);
}

// Close has to run before the members go: the expiry thread holds a plain pointer to this object,
// and Close joins it unless called on that very thread.
CInput::~CInput() {
    RemoveFromIoList();
    Close();
}

int CInput::Open() {
    CloseDevice();
    // Non-blocking, so a readiness event with nothing to read ends in EAGAIN in EventCB and does
    // not stall the calling thread.
    const int fd = ::open(rx::SysPath(_path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        RTK_LOGE("Input open fail");
        return -1;
    }
    // The timers come first: the event monitor reads the device as soon as
    // it is watched, and a press already waiting in it must start the hold.
    CreateTimers();
    SetHandle(fd);
    RTK_LOGI("Input open success: %d", fd);
    return fd;
}

// Can be repeated: a second call finds neither a handle nor timers and still returns 0.
int CInput::Close() {
    CloseDevice();
    DeleteTimers();
    return 0;
}

int CInput::Read(char* buffer, int length) {
    const int fd = GetHandle();
    if (fd < 0 || buffer == nullptr || length < kRecordSize) {
        return -1;
    }
    // Takes one record at most, however large the buffer is; further records stay queued in the
    // device and keep it readable.
    return static_cast<int>(::read(fd, buffer, kRecordSize));
}

int CInput::Write(const char* /*data*/, int /*length*/) { return -1; }

int CInput::EventCB(IoEvent event) {
    if (event == IO_EVENT_CLOSE || event == IO_EVENT_EXCEPT) {
        RTK_LOGE("Recieve Bad Event %d.", event);
        Close();
        return -1;
    }
    if (event != IO_EVENT_READ) {
        RTK_LOGE("Recieve Unknown Event %d.", event);
        return -1;
    }
    std::array<char, kReadBufferSize> buffer{};
    // Read can return -1 without a system call, for instance with no handle. A leftover EAGAIN
    // would then pass for a harmless retry.
    errno = 0;
    const int count = Read(buffer.data(), kReadBufferSize);
    const int error = errno;
    if (count > 0) {
        Dispatch(buffer.data(), count);
        return count;
    }
    if (count < 0 && (error == EAGAIN || error == EINTR)) {
        return count;
    }
    // End of file too: the device is gone, and it would stay readable.
    RTK_LOGE("Read failed, close.");
    Close();
    return count;
}

// Handles whole records and ignores a cut-off tail. With 24-byte records, 50 bytes give records at
// offsets 0 and 24; the next would end at 72, so the last 2 bytes are dropped.
int CInput::Dispatch(const char* data, int length) {
    if (data == nullptr || length < 1) {
        return -1;
    }
    for (int offset = 0; offset + kRecordSize <= length; offset += kRecordSize) {
        InputEventRecord record{};
        // Copied out because the byte buffer need not be aligned for the record type.
        std::memcpy(&record, data + offset, kRecordSize);
        RTK_LOGD("Get Input Event: type->%d, code->%d, value->%d", record.type, record.code, record.value);
        if (record.type != EV_KEY || record.code != KEY_POWER) {
            continue;
        }
        // StartTimer and StopTimer read timers_ without locking, so the caller must hold the
        // mutex.
        const std::lock_guard lock(keyMutex_);
        if (record.value == kKeyPressed) {
            StartTimer(kPowerTimer);
        } else {
            // Reached by a release (0) and also by auto-repeat (2): just the value 1 keeps a hold
            // running.
            StopTimer(kPowerTimer);
        }
    }
    return 0;
}

void CInput::CloseDevice() {
    if (const int fd = TakeHandle(); fd >= 0) {
        RTK_LOGI("close fd: %d", fd);
        ::close(fd);
    }
}

void CInput::CreateTimers() {
    const std::lock_guard lock(keyMutex_);
    if (timers_) {
        StopTimer(kPowerTimer);
        StopTimer(kFunctionTimer);
        return;
    }
    auto timers = std::make_shared<Timers>();
    for (UniqueFd& timer : timers->timer) {
        timer = UniqueFd(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    }
    timers->wake = UniqueFd(eventfd(0, EFD_CLOEXEC));
    // All or nothing: timers_ is set only when the three descriptors exist. Otherwise it stays
    // empty and starting or stopping a timer does nothing.
    if (!timers->timer[kPowerTimer] || !timers->timer[kFunctionTimer] || !timers->wake) {
        RTK_LOGE("Input timer create fail: %s", std::strerror(errno));
        return;
    }
    timers_ = timers;
    // The thread gets its own reference to the timers but only a plain pointer to the object.
    expiryThread_ = std::thread(&CInput::RunExpiries, std::move(timers), this);
}

// Moves timers and thread out under the lock but joins after releasing it. A command handler on
// the expiry thread may call TimerArmed, which needs the same mutex, and joining with it held
// would deadlock.
void CInput::DeleteTimers() {
    std::shared_ptr<Timers> timers;
    std::thread thread;
    {
        const std::lock_guard lock(keyMutex_);
        timers = std::move(timers_);
        thread = std::move(expiryThread_);
    }
    if (!timers) {
        return;
    }
    timers->deleted = true;
    // Nothing reads the eventfd back, so it stays readable and the poll without timeout cannot
    // sleep through the deletion.
    eventfd_write(timers->wake.get(), 1);
    if (thread.get_id() == std::this_thread::get_id()) {
        // Closed from an expiry procedure: the thread leaves once it returns
        // and touches only the timers it shares.
        thread.detach();
    } else {
        thread.join();
    }
}

// Needs keyMutex_ held. Setting a running timer replaces its deadline, so a second press starts
// the hold anew.
void CInput::StartTimer(KeyTimer timer) {
    if (!timers_) {
        return;
    }
    const itimerspec due = OneShotAt(holdTime_);
    timerfd_settime(timers_->timer[timer].get(), TFD_TIMER_ABSTIME, &due, nullptr);
    RTK_LOGD("Start %s Timer.", kKeyTimers[timer].name);
}

void CInput::StopTimer(KeyTimer timer) {
    if (!timers_) {
        return;
    }
    // An all-zero it_value is how timerfd_settime disarms a timer.
    const itimerspec disarmed{};
    timerfd_settime(timers_->timer[timer].get(), 0, &disarmed, nullptr);
    RTK_LOGD("Stop %s Timer.", kKeyTimers[timer].name);
}

// True only while a hold is being timed: the time left reads zero when the timer is disarmed or
// its single expiry has passed.
bool CInput::TimerArmed(KeyTimer timer) {
    const std::lock_guard lock(keyMutex_);
    itimerspec left{};
    return timers_ && timerfd_gettime(timers_->timer[timer].get(), &left) == 0 &&
           (left.it_value.tv_sec != 0 || left.it_value.tv_nsec != 0);
}

void CInput::RunExpiries(std::shared_ptr<Timers> timers, CInput* input) {
    pthread_setname_np(pthread_self(), "InputTimer");
    std::array<pollfd, kTimerCount + 1> watched{};
    for (int t = 0; t < kTimerCount; ++t) {
        watched[t] = {timers->timer[t].get(), POLLIN, 0};
    }
    watched[kTimerCount] = {timers->wake.get(), POLLIN, 0};
    while (!timers->deleted) {
        // An interrupted wait goes on to the timers below. They are non-blocking, so reading one
        // that has not expired returns at once.
        if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) {
            RTK_LOGE("Input timer wait fail: %s", std::strerror(errno));
            return;
        }
        // The flag is tested before each timer because the previous one's command may have closed
        // the input, after which the object pointer must not be used.
        for (int t = 0; t < kTimerCount && !timers->deleted; ++t) {
            uint64_t expirations = 0;
            // A timer disarmed since the wait reads nothing.
            if ((watched[t].revents & POLLIN) != 0 &&
                ::read(watched[t].fd, &expirations, sizeof expirations) == sizeof expirations) {
                input->TimerExpired(static_cast<KeyTimer>(t));
            }
        }
    }
}

// Runs on the expiry thread without keyMutex_, so the command's receiver may close this input.
// With no router set, the expiry is only logged.
void CInput::TimerExpired(KeyTimer timer) {
    RTK_LOGD("%s", kKeyTimers[timer].expiryLine);
    if (CRouter* router = MsgRouter()) {
        Cmd_t command{CMD_BTN, kKeyTimers[timer].command, 0, 0, nullptr};
        router->SendCmd(&command);
    }
}
