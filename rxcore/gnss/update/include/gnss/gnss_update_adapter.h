#pragma once

#include <memory>
#include <mutex>

#include "gnss/gnss_update_device.h"
#include "gnss/gnss_updater.h"

class CRouter;

// The board device's handle on its firmware updater: binds the updater to
// the board (its version, its reset line, its channel) and answers the
// device's firmware operations. All adapters share the bound board device.
class CGnssUpdateAdapter {
public:
    explicit CGnssUpdateAdapter(std::unique_ptr<CGnssUpdater> updater);
    // Clears the router and the shared board device.
    virtual ~CGnssUpdateAdapter();
    CGnssUpdateAdapter(const CGnssUpdateAdapter&) = delete;
    CGnssUpdateAdapter& operator=(const CGnssUpdateAdapter&) = delete;

    // Stores the board device (null unbinds it) and makes the process-wide
    // hardware reset call its HwReset while one is bound.
    void SetGnssDevice(CGnssUpdateDevice* device);
    // Stored for the owner; the adapter does not use it. Returns 0.
    int SetMsgRouter(CRouter* router);

    // The board's build, asked of the board while unknown or below the
    // package's; 0 without an updater.
    virtual int GetCurBuild();
    // The package's build; 0 without an updater.
    virtual int GetPkgBuild();
    // Whether an upgrade applies, the board's build asked first; false
    // without an updater.
    virtual bool CheckUpgrade();
    // Runs the upgrade on the bound board's channel, with the channel's
    // reading off meanwhile: the procedure's result; -1 (logged) without an
    // updater or a bound board.
    virtual int Upgrade();

private:
    static CGnssUpdateDevice* Device();

    std::unique_ptr<CGnssUpdater> updater_;
    CRouter* router_ = nullptr;

    static inline std::mutex deviceMutex_;
    static inline CGnssUpdateDevice* device_ = nullptr;
};
