/*
 * Runs an epoll instance and passes each ready descriptor to the listener stored for it. The
 * kernel event carries just the descriptor number, and dispatch looks the listener up in
 * listeners_, so an event for a listener removed meanwhile is dropped. The mutex guards that map
 * and is not held during a callback, which may therefore add or delete listeners itself.
 */
#include "taskkit/fd_monitor.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "logging/logger_helper.h"

CFdMonitor::CFdMonitor(const std::string& loggerName) : loggerName_(loggerName) {}

CFdMonitor::~CFdMonitor() { closeMonitor(); }

bool CFdMonitor::openMonitor() {
    if (isOpenMonitor()) {
        RX_LOG(loggerName_, logger_helper::OUT_ERROR, "IoMonitor has been created");
        return false;
    }
    const int fd = epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) {
        RX_LOG(loggerName_, logger_helper::OUT_ERROR, "IoMonitor epoll create error: %d-%s", errno, strerror(errno));
        return false;
    }
    epollFd_ = fd;
    RX_LOG(loggerName_, logger_helper::OUT_INFO, "IoMonitor[%s] epoll create success: %d", name_.c_str(), fd);
    return true;
}

bool CFdMonitor::closeMonitor() {
    // Taking the descriptor and leaving -1 in one step means a repeated close, such as the
    // destructor's after a failed wait, finds nothing to close twice.
    const int fd = epollFd_.exchange(-1);
    if (fd >= 0) {
        close(fd);
        RX_LOG(loggerName_, logger_helper::OUT_INFO, "IoMonitor[%s] epoll close success", name_.c_str());
    }
    std::lock_guard lock(mutex_);
    listeners_.clear();
    return true;
}

bool CFdMonitor::addListener(const std::shared_ptr<CFdListener>& listener, unsigned events) {
    if (!listener) {
        return false;
    }
    const int fd = listener->getFd();
    if (!isOpenMonitor() || fd == -1) {
        RX_LOG(loggerName_, logger_helper::OUT_ERROR, "IoMoniter add listener error: not create");
        return false;
    }
    {
        // Stored before epoll learns of the descriptor, so an event that fires at once already
        // finds its listener.
        std::lock_guard lock(mutex_);
        listeners_[fd] = listener;
    }
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    // A descriptor epoll already knows counts as success: the map now holds the new listener,
    // while epoll keeps the event mask it had.
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0 && errno != EEXIST) {
        RX_LOG(loggerName_, logger_helper::OUT_INFO, "IoMoniter[%s] add listener fail: %d, errno=%d", name_.c_str(),
               fd, errno);
        return false;
    }
    RX_LOG(loggerName_, logger_helper::OUT_INFO, "IoMoniter[%s] add listener success: %d", name_.c_str(), fd);
    return true;
}

bool CFdMonitor::deleteListener(int fd) {
    if (fd == -1) {
        return true;
    }
    if (isOpenMonitor()) {
        epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    }
    std::lock_guard lock(mutex_);
    listeners_.erase(fd);
    return true;
}

bool CFdMonitor::deleteListener(const std::shared_ptr<CFdListener>& listener) {
    return listener && deleteListener(listener->getFd());
}

std::shared_ptr<CFdListener> CFdMonitor::findListener(int fd) const {
    std::lock_guard lock(mutex_);
    const auto found = listeners_.find(fd);
    return found == listeners_.end() ? nullptr : found->second;
}

size_t CFdMonitor::getListenerCount() const {
    std::lock_guard lock(mutex_);
    return listeners_.size();
}

// Returns the number of events handled, 0 on a timeout, -1 when a signal cut the wait short, and
// -2 when the monitor is closed or had to be closed after an error. The caller owns the event
// buffer, which needs room for maxEvents entries.
int CFdMonitor::procMonitor(int timeoutMs, epoll_event* events, int maxEvents) {
    if (!isOpenMonitor()) {
        return -2;
    }
    const int count = epoll_wait(epollFd_, events, maxEvents, timeoutMs);
    if (count < 0) {
        if (errno == EINTR) {
            return -1;
        }
        RX_LOG(loggerName_, logger_helper::OUT_ERROR, "IoMonitor epoll wait error: %d-%s", errno, strerror(errno));
        closeMonitor();
        return -2;
    }
    for (int i = 0; i < count; ++i) {
        dispatch(events[i]);
    }
    return count;
}

void CFdMonitor::dispatch(const epoll_event& event) {
    const int fd = event.data.fd;
    // The shared reference keeps the listener alive through its callback.
    const std::shared_ptr<CFdListener> listener = findListener(fd);
    if (!listener) {
        return;
    }
    const bool readable = event.events & EPOLLIN;
    const bool writable = event.events & EPOLLOUT;
    if (readable) {
        listener->procListenRead();
    }
    if (writable) {
        listener->procListenWrite();
    }
    // An error or hang-up that comes with EPOLLIN or EPOLLOUT is left to those callbacks. One that
    // comes alone removes the listener first, otherwise epoll would report it again on every wait.
    if (!readable && !writable) {
        deleteListener(fd);
        listener->procListenError();
    }
}
