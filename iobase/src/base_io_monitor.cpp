#include "iobase/base_io_monitor.h"

#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "logging/logger_helper.h"

namespace {

constexpr auto kIdlePause = std::chrono::milliseconds(100);
constexpr long kSelectTimeoutS = 1;
constexpr long kCostLimitUs = 5000;

thread_local bool t_onMonitorThread = false;

// The select's time-out: 1 s, or less when a paced channel may be read
// sooner, or a link will have been quiet for the frame its parser waits for.
timeval SelectTimeout(CReadPace::Clock::time_point readAt) {
    const auto limit = std::chrono::seconds(kSelectTimeoutS);
    const auto now = CReadPace::Clock::now();
    const auto wait = readAt - now < limit ? std::max(readAt - now, CReadPace::Clock::duration::zero()) : limit;
    const auto us = std::chrono::ceil<std::chrono::microseconds>(wait).count();
    return timeval{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
}

// The calling thread's processor time, as the kernel accounts it.
std::chrono::microseconds ThreadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::seconds(now.tv_sec) +
                                                                 std::chrono::nanoseconds(now.tv_nsec));
}

// The channel's service (a link gone quiet ends the frame it waited for);
// the pool of a paced channel past its first read is charged what it cost
// this thread (taken before: a channel may delete itself inside its own
// EventCB, and log in within it).
int ServeCharged(CBaseIo& io, IoEvent event) {
    const std::shared_ptr<CReadPool> pool = io.ChargedPool();
    const auto began = pool ? ThreadCpuTime() : std::chrono::microseconds::zero();
    int result = 0;
    if (event == IO_EVENT_QUIET) {
        io.ServeQuiet();
    } else {
        result = io.EventCB(event);
    }
    if (pool) {
        pool->Charge(ThreadCpuTime() - began);
    }
    return result;
}

bool IsServiceEvent(IoEvent event) {
    return event == IO_EVENT_READ || event == IO_EVENT_WRITE || event == IO_EVENT_EXCEPT || event == IO_EVENT_QUIET;
}

// What the cost line names, taken before the service: a channel may delete
// itself inside its own EventCB.
struct CostLabel {
    explicit CostLabel(CBaseIo& io) : devt(io.GetDevt()), ioType(io.GetIoType()), logged(io.OwnLinesLogged()) {
        std::snprintf(name, sizeof name, "%s", io.GetName());
    }
    char name[32];
    int devt;
    int ioType;
    bool logged;  // the channel's own lines are logged
};

}  // namespace

struct CBaseIoMonitor::WatchSets {
    WatchSets() {
        FD_ZERO(&read);
        FD_ZERO(&write);
        FD_ZERO(&except);
    }
    fd_set read;
    fd_set write;
    fd_set except;
    int maxFd = -1;
    // When the first paced channel left out of the read set may be read.
    CReadPace::Clock::time_point readAt = CReadPace::Clock::time_point::max();
};

CBaseIoMonitor* CBaseIoMonitor::instance() {
    static CBaseIoMonitor monitor;
    return &monitor;
}

CBaseIoMonitor::CBaseIoMonitor() : _wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (_wakeFd < 0) {
        RTK_LOGE("BaseIoMonitor: no wake-up descriptor (%d), changes wait for the select time-out", errno);
    }
    _thread = std::thread([this] { threadMain(); });
}

CBaseIoMonitor::~CBaseIoMonitor() {
    stopThread();
    joinThread();
    if (_wakeFd >= 0) {
        close(_wakeFd);
    }
}

// The monitor's own thread is inside a service: its next pass collects the
// sets anew anyway, and a wake-up would only cost it a pass more (a server
// under a stream of connections made four for each).
void CBaseIoMonitor::Wake() {
    if (_wakeFd >= 0 && !t_onMonitorThread) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(_wakeFd, &one, sizeof one);
    }
}

void CBaseIoMonitor::TakeWakeUps(const WatchSets& sets) {
    if (_wakeFd >= 0 && FD_ISSET(_wakeFd, &sets.read)) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t taken = read(_wakeFd, &count, sizeof count);
    }
}

void CBaseIoMonitor::addIoRaw(CBaseIo* io) {
    {
        const std::lock_guard lock(_mutex);
        _raw.insert(io);
    }
    Wake();
}

void CBaseIoMonitor::addIoShared(const std::shared_ptr<CBaseIo>& io) {
    {
        const std::lock_guard lock(_mutex);
        _shared.push_back({io, io->OwnLinesLogged()});
    }
    Wake();
}

void CBaseIoMonitor::removeIoRaw(CBaseIo* io) {
    std::unique_lock lock(_mutex);
    _raw.erase(io);
    if (!t_onMonitorThread) {
        _serviceEnded.wait(lock, [&] { return !InService(io); });
    }
}

void CBaseIoMonitor::awaitServiceEnd(CBaseIo* io) {
    std::unique_lock lock(_mutex);
    if (!t_onMonitorThread) {
        _serviceEnded.wait(lock, [&] { return !InService(io); });
    }
}

int CBaseIoMonitor::ServeNow(CBaseIo& io, IoEvent event) {
    {
        const std::lock_guard lock(_mutex);
        _inService.push_back(&io);
    }
    const int result = ServeCharged(io, event);
    EndService(&io);
    return result;
}

bool CBaseIoMonitor::InService(const CBaseIo* io) const { return std::ranges::find(_inService, io) != _inService.end(); }

void CBaseIoMonitor::stopThread() {
    {
        const std::lock_guard lock(_mutex);
        _running = false;
        _raw.clear();
    }
    Wake();
}

int CBaseIoMonitor::joinThread() {
    if (t_onMonitorThread) {
        return EDEADLK;
    }
    if (_thread.joinable()) {
        _thread.join();
    }
    return 0;
}

void CBaseIoMonitor::threadMain() {
    t_onMonitorThread = true;
    pthread_setname_np(pthread_self(), "BaseIoMonitor");
    int policy = 0;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    RTK_LOGI("Thread BaseIoMonitor<%ld> Created. policy=%d, pri=%d", static_cast<long>(gettid()), policy,
             param.sched_priority);
    while (_running) {
        Pass();
    }
    RTK_LOGD("BaseIoMonitor Thread Exit.");
}

void CBaseIoMonitor::Pass() {
    WatchSets sets;
    const bool watching = CollectWatched(sets);
    if (!watching && _wakeFd < 0) {
        std::this_thread::sleep_for(kIdlePause);
        return;
    }
    if (_wakeFd >= 0) {
        FD_SET(_wakeFd, &sets.read);
        sets.maxFd = std::max(sets.maxFd, _wakeFd);
    }
    timeval timeout = watching ? SelectTimeout(sets.readAt)
                               : timeval{0, static_cast<suseconds_t>(std::chrono::microseconds(kIdlePause).count())};
    // A time-out leaves the sets empty: a link that has gone quiet is served
    // all the same.
    const int ready = select(sets.maxFd + 1, &sets.read, &sets.write, &sets.except, &timeout);
    if (ready < 0 || (ready == 0 && sets.readAt > CReadPace::Clock::now())) {
        return;
    }
    TakeWakeUps(sets);
    const Service service = ChooseReady(sets);
    if (service.io != nullptr) {
        Serve(service);
        EndService(service.io);
    }
    sched_yield();
}

bool CBaseIoMonitor::CollectWatched(WatchSets& sets) {
    const std::lock_guard lock(_mutex);
    int added = 0;
    for (CBaseIo* io : _raw) {
        added += io->SetFdSet(&sets.read, &sets.write, &sets.except, sets.maxFd, &sets.readAt) ? 1 : 0;
    }
    for (auto entry = _shared.begin(); entry != _shared.end();) {
        const std::shared_ptr<CBaseIo> io = entry->io.lock();
        if (!io) {
            if (entry->linesLogged) {
                RTK_LOGD("BaseIoMonitor remove expired io from monitor, destroyed.");
            }
            entry = _shared.erase(entry);
        } else if (io->SetFdSet(&sets.read, &sets.write, &sets.except, sets.maxFd, &sets.readAt)) {
            entry->linesLogged = io->OwnLinesLogged();
            ++added;
            ++entry;
        } else {
            if (io->OwnLinesLogged()) {
                RTK_LOGD("BaseIoMonitor remove io[%d-%d-%s] from monitor, closed.", io->GetIoType(), io->GetConnId(),
                         io->GetName());
            }
            entry = _shared.erase(entry);
        }
    }
    return added > 0;
}

// Ready channels take turns: the one served longest ago, one never served
// first, ties in the registries' order. Otherwise a channel that is always
// ready (a listening socket under a stream of connections) would keep the
// others from being served, and a channel ready only now and then (one whose
// pool allows a read) would wait behind those served between its turns.
CBaseIoMonitor::Service CBaseIoMonitor::ChooseReady(const WatchSets& sets) {
    const std::lock_guard lock(_mutex);
    Service chosen;
    const auto consider = [&](CBaseIo* io, std::shared_ptr<CBaseIo> keep) {
        const IoEvent event = io->GetIoEvent(&sets.read, &sets.write, &sets.except);
        if (IsServiceEvent(event) && (chosen.io == nullptr || io->LastServedPass() < chosen.io->LastServedPass())) {
            chosen = {io, std::move(keep), event};
        }
    };
    for (CBaseIo* io : _raw) {
        consider(io, nullptr);
    }
    for (auto entry = _shared.begin(); entry != _shared.end();) {
        std::shared_ptr<CBaseIo> io = entry->io.lock();
        if (!io) {
            entry = _shared.erase(entry);
            continue;
        }
        CBaseIo* const channel = io.get();
        consider(channel, std::move(io));
        ++entry;
    }
    if (chosen.io != nullptr) {
        _inService.push_back(chosen.io);
        chosen.io->ServedIn(++_passes);
    }
    return chosen;
}

void CBaseIoMonitor::Serve(const Service& service) {
    CBaseIo& io = *service.io;
    if (!io.IsOpen()) {
        return;
    }
    const CostLabel label(io);
    // The monotonic clock: the system clock is stepped from GNSS time.
    const auto start = std::chrono::steady_clock::now();
    ServeCharged(io, service.event);
    const long costUs = static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
    if (costUs > kCostLimitUs && label.logged && _slowServiceLines.Admit()) {
        RTK_LOGE("BaseIo cost: [%s]%d %d cost %ld", label.name, label.devt, label.ioType, costUs);
    }
}

void CBaseIoMonitor::EndService(const CBaseIo* io) {
    {
        const std::lock_guard lock(_mutex);
        _inService.erase(std::ranges::find(_inService, io));
    }
    _serviceEnded.notify_all();
}
