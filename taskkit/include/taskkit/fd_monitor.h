#pragma once

#include <sys/epoll.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// An object with a descriptor that a CFdMonitor watches.
class CFdListener {
public:
    virtual void procListenRead() {}
    virtual void procListenWrite() = 0;
    // Error or hang-up without readability or writability. The monitor has
    // already removed the listener, so it may register again from here.
    virtual void procListenError() = 0;
    // -1 when the object has no descriptor.
    virtual int getFd() const = 0;
    virtual ~CFdListener() = default;
};

// Descriptors watched through one epoll instance. The owner calls
// procMonitor from its own loop; the monitor has no thread. Listeners run on
// that caller's thread and may add or remove listeners from their callbacks.
class CFdMonitor {
public:
    explicit CFdMonitor(const std::string& loggerName);
    virtual ~CFdMonitor();
    CFdMonitor(const CFdMonitor&) = delete;
    CFdMonitor& operator=(const CFdMonitor&) = delete;

    bool openMonitor();
    // Closes the epoll instance and forgets every listener; always true.
    bool closeMonitor();
    bool isOpenMonitor() const { return epollFd_ >= 0; }

    // Registers the listener's descriptor with an epoll event mask. A second
    // listener on the same descriptor replaces the first in the map; the
    // descriptor keeps its first event mask.
    virtual bool addListener(const std::shared_ptr<CFdListener>& listener, unsigned events);
    bool deleteListener(int fd);
    bool deleteListener(const std::shared_ptr<CFdListener>& listener);
    std::shared_ptr<CFdListener> findListener(int fd) const;
    bool isListenerAdd(int fd) const { return findListener(fd) != nullptr; }
    size_t getListenerCount() const;

    // Waits once, up to timeoutMs, and dispatches every ready descriptor.
    // Returns the number of events, 0 on time-out, -1 when interrupted by a
    // signal, -2 when the monitor is closed or its wait failed (which closes it).
    int procMonitor(int timeoutMs, epoll_event* events, int maxEvents);

private:
    void dispatch(const epoll_event& event);

    mutable std::mutex mutex_;
    std::map<int, std::shared_ptr<CFdListener>> listeners_;
    std::string name_;  // shown inside the brackets of the messages; nobody sets it
    const std::string loggerName_;
    std::atomic<int> epollFd_{-1};
};
