#pragma once

// The shared memory block through which the receiver publishes position and
// satellite status to the web application ("/rtkmem"). Both processes
// attach with webapi_init; a writer publishes records with webapi_update, a
// reader loops on webapi_wait and reads each record whose flag is set, which
// clears the flag. One process-shared robust mutex guards the block: a
// process that dies holding it does not block the others ("recovering
// webapi..." is logged and the next holder goes on).
//
// The process-wide state (descriptor, mapping) is not guarded: attach and
// detach from one thread while nothing else uses the block.

#include <cstdint>

#include "web/web_records.h"

// Record kinds; each kind is also its bit in the update flags.
enum WebApiKindT : unsigned {
    WEBAPI_POSINFO = 0x1,     // posinfo_tag
    WEBAPI_SVINFO = 0x2,      // svinfo_tag
    WEBAPI_DEVINFO = 0x80,    // devinfo_tag
    WEBAPI_BTINFO = 0x100,    // btconfig_tag
    WEBAPI_WIFIINFO = 0x200,  // wificfg_tag
    WEBAPI_RADIOCFG = 0x400,  // 56-byte radio settings
    WEBAPI_EVENT = 0x800,     // a flag without data
};

// The object's name, "/rtkmem" by default; set before webapi_init. -1 for
// a null or overlong name.
int webapi_set_name(const char* name);

// Attaches this process: creates the object (mode 0600) or opens the
// existing one, which must belong to this user with no group or other
// access. 0 on success (also when already attached), -1 when the object
// cannot be created, opened, sized or mapped or is not this user's alone.
int webapi_init();
// Copies the record of `kind` into the block, sets its flag and wakes the
// waiting readers. `len` must cover the whole record: -1 (nothing copied)
// when it is shorter. 0 in every other case; nothing happens when not
// attached, `rec` is null or `len` is below 1. Kinds without a record set
// no flag (WEBAPI_EVENT sets its flag) and still wake the readers.
int webapi_update(unsigned kind, const void* rec, int len);
// Copies the record of `kind` to `out` (when `out` is given and `len` is
// above 0) and clears its flag (WEBAPI_EVENT's only when `out` is given).
// -1 when not attached or `len` is shorter than the record; else 0.
int webapi_read(unsigned kind, void* out, int len);
// Waits at most one second for an update; the update flags then, 0 after a
// second without update or when not attached.
uint64_t webapi_wait();
// Detaches; the last process to detach removes the object. 0.
int webapi_destroy();
