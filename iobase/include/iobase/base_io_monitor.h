#pragma once

#include <sys/select.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "iobase/base_io.h"
#include "logging/line_budget.h"

// The process-wide event loop of all channels. Its thread "BaseIoMonitor"
// waits with select (1 s time-out, less while a paced channel waits for its
// pool or a link for its quiet time) on every registered channel and
// serves exactly one ready channel per pass (a link gone quiet is one: it
// is served by CBaseIo::ServeQuiet), the ready ones taking turns: the one
// served longest ago first, one never served before any, ties in this
// order: channels registered by plain pointer first, in address order,
// then shared ones in registration order. Every channel read, stream
// parser and hand-over to a router runs on it; a service taking more than
// 5 ms is logged. A paced channel's service, on the pass or off it
// (ServeNow), is charged to its pool at what it cost the thread
// (CReadPool).
//
// Lock order: the monitor mutex before a channel's own. EventCB runs with no
// monitor lock held, so a handler may register and remove channels.
class CBaseIoMonitor {
public:
    // The one monitor; the first call starts its thread.
    static CBaseIoMonitor* instance();

    // A monitor still running at process exit is stopped and joined here, so
    // its thread never touches freed registries.
    ~CBaseIoMonitor();
    CBaseIoMonitor(const CBaseIoMonitor&) = delete;
    CBaseIoMonitor& operator=(const CBaseIoMonitor&) = delete;

    // Watches the channel by plain pointer; an address is held once.
    void addIoRaw(CBaseIo* io);
    // Watches the channel through a weak reference until its descriptor
    // closes or its owners let go.
    void addIoShared(const std::shared_ptr<CBaseIo>& io);
    // Stops watching the channel. Returns once the monitor is not inside its
    // EventCB (at once when called on the monitor thread itself); the
    // monitor never touches the pointer afterwards.
    void removeIoRaw(CBaseIo* io);
    // Returns once the monitor is not inside the channel's EventCB (at once
    // on the monitor thread itself), through its own pass or ServeNow. A
    // channel whose wait mask was cleared before is not read afterwards:
    // the monitor picks a channel only for the events its mask asks for at
    // that moment.
    void awaitServiceEnd(CBaseIo* io);
    // Serves the channel's event off the monitor's own pass, inside the
    // service of another channel (a server that has what the holders of its
    // slots sent read before it closes one for a newcomer): the channel is
    // in service meanwhile, as on the monitor's pass, so that a close from
    // another thread waits until what the read took has been handed on.
    // EventCB's result.
    int ServeNow(CBaseIo& io, IoEvent event);

    // Ends the loop after the pass in progress (at the latest after the 1 s
    // select time-out) and forgets the raw channels. Returns at once; a
    // stopped monitor is not restarted.
    void stopThread();
    // Waits for the thread; 0, also when there is nothing (more) to join.
    int joinThread();

    // Ends the select in progress so the next pass sees registrations,
    // wait masks and descriptors as they are now, not up to a second later;
    // nothing on the monitor's own thread, whose next pass sees them.
    void Wake();

private:
    // One channel chosen for service; shared channels are kept alive by it.
    struct Service {
        CBaseIo* io = nullptr;
        std::shared_ptr<CBaseIo> keep;
        IoEvent event = IO_EVENT_NONE;
    };
    struct WatchSets;

    CBaseIoMonitor();
    void threadMain();
    void Pass();
    // Fills the sets from the registries; false when nothing is watched.
    bool CollectWatched(WatchSets& sets);
    Service ChooseReady(const WatchSets& sets);
    void Serve(const Service& service);
    // The channel leaves the channels in service (once).
    void EndService(const CBaseIo* io);
    // Whether the channel is in service; called with the mutex held.
    bool InService(const CBaseIo* io) const;

    // Drains the wake-up counter when select reported it.
    void TakeWakeUps(const WatchSets& sets);

    std::atomic<bool> _running{true};
    const int _wakeFd;  // eventfd, always in the read set
    std::thread _thread;
    std::mutex _mutex;  // guards both registries and the channels in service
    std::condition_variable _serviceEnded;
    std::set<CBaseIo*> _raw;
    struct SharedEntry {
        std::weak_ptr<CBaseIo> io;
        // Whether the channel logged its own lines when last seen alive.
        bool linesLogged;
    };
    std::list<SharedEntry> _shared;
    // The channel the pass serves, and those served off it meanwhile
    // (ServeNow); a channel may be there more than once.
    std::vector<const CBaseIo*> _inService;
    // The passes that served a channel, counted so that ready channels take
    // turns (CBaseIo::LastServedPass).
    uint64_t _passes = 0;
    // Slow services are logged within a budget: a flood of connections, or
    // a loaded machine, slows every one of them.
    CLineBudget _slowServiceLines{"Lines about slow services", CLineBudget::kOutsiderLimits};
};
