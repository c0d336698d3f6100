#pragma once

#include <mutex>

#include "iobase/router.h"

// The router of code that runs on threads its owner neither starts nor
// joins, such as a library's callbacks. Post hands the router to a function
// while one is set; Set (null detaches) returns only once no function runs
// on the router it replaced, so the router may go away right after it is
// detached. Posts run one at a time and must not post through the same gate.
class CRouterGate {
public:
    void Set(CRouter* router) {
        std::lock_guard lock(mutex_);
        router_ = router;
    }
    CRouter* Get() const {
        std::lock_guard lock(mutex_);
        return router_;
    }
    // post(CRouter&) while a router is set; whether one was.
    template <class Poster>
    bool Post(Poster&& post) {
        std::lock_guard lock(mutex_);
        if (router_ == nullptr) {
            return false;
        }
        post(*router_);
        return true;
    }

private:
    mutable std::mutex mutex_;
    CRouter* router_ = nullptr;
};
