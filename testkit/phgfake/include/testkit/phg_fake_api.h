#pragma once

// The control entries of the scripted algorithm plug-in (libphgfake.so),
// found by dlsym; testkit::PhgFake (phg_fake.h) wraps them for C++ tests.
//
// The plug-in exports every entry of PHG_LIB_ENTRIES. Each call is recorded
// with its inputs and the name of the calling thread, answers with its
// scripted result (0 unless scripted) and writes its scripted out-values.
// Callbacks handed to it are kept (the last one of each kind) and fired on
// demand on the caller's thread. PhgLibPostboxInit creates the ring from the
// camera library (11) to the algorithm library (10) and records what
// arrives there whenever the test drains it.
//
// Recorded inputs, per argument: a number's own bytes; a text's characters
// (no NUL); a record's bytes: a fusion packet 88 + 32 n, an image group
// 176 + 368 max(n, 1), an image its 32-byte record followed by its pixels
// (width x height x 3, kept for the latest image call only), the double
// arrays of CalibStart (3) and GetTargetPose (16); a callback its address;
// nothing for an output buffer (double*, char*).
//
// Automatic mode (environment PHG_FAKE_AUTO=1 when the plug-in is first
// used), for processes a test cannot reach: nothing is recorded; every
// fusion packet is answered on the plug-in's own thread "PhgFakeAuto" by a
// valid tilt status carrying its time and position, and every calibration by
// progress 50 and then the result: three angles (0.01, -0.02, 0.03).
// PhgLibDestroy closes the answers as a library's close does: those not yet
// given are dropped, one under way has ended when it returns, and none
// follows until PhgLibInit.

#include <climits>

#include "devutil/phg_lib.h"

extern "C" {

// What a fire entry answers when no callback of its kind is kept.
#define PHG_FAKE_NO_CALLBACK INT_MIN
// What PhgFakeCallArg answers for a null pointer argument.
#define PHG_FAKE_NULL_ARG (-2)

// ---- Recorded calls (entry: the name without "PhgLib", e.g. "SetImu") ----

// Calls of one entry, or of all for a null name.
int PhgFakeCallCount(const char* entry);
// Name of the index-th call of all (0 first) into name; its length, or -1.
int PhgFakeCallName(int index, char* name, int room);
// Bytes of argument `arg` of the call-th call of the entry (copied up to
// room); their length, PHG_FAKE_NULL_ARG for a null pointer, -1 for no such
// call or argument.
int PhgFakeCallArg(const char* entry, int call, int arg, void* out, int room);
// Name of the thread that made the call; its length, or -1.
int PhgFakeCallThread(const char* entry, int call, char* name, int room);
void PhgFakeClearCalls(void);

// ---- Scripts ----

// Results of the next calls in order, the last one repeating; none: 0 again.
void PhgFakeSetResults(const char* entry, const int* results, int count);
// The result of calls whose first argument (a number) equals key; it wins
// over the list.
void PhgFakeSetResultFor(const char* entry, long key, int result);
// Bytes every later call writes through its pointer argument `arg` (when
// not null; a record is written up to its own size). Length 0 removes them.
void PhgFakeSetOut(const char* entry, int arg, const void* bytes, int length);

// ---- Callbacks, fired on the caller's thread ----

// X(kind, callback type, parameters, arguments)
#define PHG_FAKE_CALLBACKS(X)                                                                                    \
    X(TiltStat, PhgTiltStatCB, (TiltStat_tag * stat), (stat))                                                    \
    X(CalibProgress, PhgCalibProgressCB, (int code, char* data, int length), (code, data, length))               \
    X(MemoryTransfer, PhgMemoryTransferCB, (unsigned long id, int length, const void* data), (id, length, data)) \
    X(FrameData, PhgFrameDataCB, (const FrameData_t* frame), (frame))                                            \
    X(ImageGroup, PhgImageGroupInfoCB, (const ImageGroupInfo_t* group), (group))                                 \
    X(ImageInfo, PhgImageInfoCB, (unsigned int time, unsigned char flag), (time, flag))

// int PhgFakeFire<kind>(the callback's parameters): its result, or
// PHG_FAKE_NO_CALLBACK.
#define PHG_FAKE_FIRE_DECLARE(kind, type, params, args) int PhgFakeFire##kind params;
PHG_FAKE_CALLBACKS(PHG_FAKE_FIRE_DECLARE)
#undef PHG_FAKE_FIRE_DECLARE

// ---- Postbox ring [11][10] ----

// Hands what waits in the ring to the recorder on the caller's thread (the
// ring's one consumer); returns the arrivals recorded so far.
int PhgFakePostboxDrain(void);
// Type and payload of the index-th arrival (payload copied up to room);
// the payload length, or -1.
int PhgFakePostboxArrival(int index, int* type, void* payload, int room);
}
